// The packet FIFO between the read thread and a decoder.
#include "ffapi.h"
#include "ffloader.h"
#include "packetqueue.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using player::TPacketFifo;

// Fixture that gives each test a fresh FIFO, with the media libraries loaded before any packet is
// made.
class PacketFifo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader().LoadLibs(PlayerLibraries)) << FFLoader().LastError();
    }
    // Builds a packet with a payload of size bytes and the given pts; av_new_packet returns 0 on
    // success.
    static PacketPtr Packet(int size, int64_t pts) {
        PacketPtr packet(av::av_packet_alloc());
        EXPECT_EQ(av::av_new_packet(packet.get(), size), 0);
        packet->pts = pts;
        return packet;
    }
    TPacketFifo fifo_;
};

TEST_F(PacketFifo, KeepsOrderAndCountsBytesWithNodeOverhead) {
    ASSERT_EQ(fifo_.Put(player::MakeFlushPacket()), 0);
    ASSERT_EQ(fifo_.Put(Packet(100, 1)), 0);
    ASSERT_EQ(fifo_.Put(Packet(30, 2)), 0);
    EXPECT_EQ(fifo_.Count(), 3);
    // The flush marker adds no payload bytes but still costs one node overhead: 0 + 100 + 30
    // payload bytes plus three overheads.
    EXPECT_EQ(fifo_.ByteSize(), 130 + 3 * player::kPacketNodeOverhead);

    PacketPtr out;
    // A non-blocking Get returns 1 when it takes a packet and 0 when the FIFO is empty.
    ASSERT_EQ(fifo_.Get(out, false), 1);
    EXPECT_TRUE(player::IsFlushPacket(out.get()));
    ASSERT_EQ(fifo_.Get(out, false), 1);
    EXPECT_FALSE(player::IsFlushPacket(out.get()));
    EXPECT_EQ(out->pts, 1);
    EXPECT_EQ(out->size, 100);
    EXPECT_EQ(fifo_.ByteSize(), 30 + player::kPacketNodeOverhead);
    ASSERT_EQ(fifo_.Get(out, false), 1);
    EXPECT_EQ(out->pts, 2);
    EXPECT_EQ(fifo_.Get(out, false), 0);
    EXPECT_EQ(fifo_.ByteSize(), 0);
}

TEST_F(PacketFifo, RecognisesTheMarkers) {
    PacketPtr flush = player::MakeFlushPacket();
    PacketPtr empty(av::av_packet_alloc());
    PacketPtr media = Packet(10, 0);
    EXPECT_TRUE(player::IsFlushPacket(flush.get()));
    EXPECT_FALSE(player::IsEndOfInputPacket(flush.get()));
    // A freshly allocated packet with no data counts as the end-of-input marker.
    EXPECT_TRUE(player::IsEndOfInputPacket(empty.get()));
    EXPECT_FALSE(player::IsFlushPacket(empty.get()));
    EXPECT_FALSE(player::IsFlushPacket(media.get()));
    EXPECT_FALSE(player::IsEndOfInputPacket(media.get()));
}

TEST_F(PacketFifo, FlushEmptiesAndAbortWakesABlockedReader) {
    fifo_.Put(Packet(10, 0));
    fifo_.Flush();
    EXPECT_EQ(fifo_.Count(), 0);
    EXPECT_EQ(fifo_.ByteSize(), 0);

    int result = 0;
    std::thread reader([&] {
        PacketPtr out;
        result = fifo_.Get(out, true);
    });
    // Whether the reader is already waiting or only calls Get afterwards, an aborted FIFO makes
    // Get return -1.
    fifo_.Abort();
    reader.join();
    EXPECT_EQ(result, -1);
    fifo_.Put(Packet(10, 0));
    PacketPtr out;
    EXPECT_EQ(fifo_.Get(out, false), -1) << "an aborted FIFO gives nothing";
    fifo_.Start();
    // The packet Put while aborted is not in the FIFO after Start.
    EXPECT_EQ(fifo_.Count(), 0);
    EXPECT_EQ(fifo_.Get(out, false), 0);
}

TEST_F(PacketFifo, BlockingGetWaitsForAPacket) {
    int64_t pts = -1;
    std::thread reader([&] {
        PacketPtr out;
        if (fifo_.Get(out, true) == 1)
            pts = out->pts;
    });
    // Put wakes the reader blocked in Get, or the reader finds the packet at once if it starts
    // later.
    fifo_.Put(Packet(5, 42));
    reader.join();
    EXPECT_EQ(pts, 42);
}

} // namespace
