/*
 * Implements the packet FIFO and its two markers. A flush packet is recognised only by its data
 * pointer being the marker's address, and it carries its serial in pos. Put and Get share one
 * mutex and condition variable. Abort wakes a blocked Get, and Start clears the abort flag again
 * for a new stream.
 */
#include "packetqueue.h"

#include "ffapi.h"

namespace player {

namespace {
// The marker text; only its address matters.
const uint8_t kFlushMarker[] = "FLUSH";
} // namespace

PacketPtr MakeFlushPacket(int serial) {
    PacketPtr packet(av::av_packet_alloc());
    if (packet) {
        // The size stays 0 but the data is not null, so IsEndOfInputPacket never takes a flush
        // packet for the end of input.
        packet->data = const_cast<uint8_t*>(kFlushMarker);
        packet->pos = serial;
    }
    return packet;
}

int FlushSerial(const AVPacket* packet) {
    return static_cast<int>(packet->pos);
}

bool IsFlushPacket(const AVPacket* packet) {
    return packet && packet->data == kFlushMarker;
}

bool IsEndOfInputPacket(const AVPacket* packet) {
    return packet && !packet->data && packet->size == 0;
}

int TPacketFifo::Put(PacketPtr packet) {
    if (!packet)
        return -1;
    {
        std::lock_guard lock(mutex_);
        // A 1000-byte packet adds 1072 to byteSize_.
        byteSize_ += packet->size + kPacketNodeOverhead;
        packets_.push_back(std::move(packet));
    }
    cond_.notify_one();
    return 0;
}

int TPacketFifo::Get(PacketPtr& packet, bool block) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The abort check comes first, so once aborted no queued packet is handed out, even when
        // some remain.
        if (aborted_)
            return -1;
        if (!packets_.empty()) {
            packet = std::move(packets_.front());
            packets_.pop_front();
            byteSize_ -= packet->size + kPacketNodeOverhead;
            return 1;
        }
        if (!block)
            return 0;
        cond_.wait(lock);
    }
}

void TPacketFifo::Flush() {
    // The packets move into a local deque and are freed when it goes out of scope, after the mutex
    // is released.
    std::deque<PacketPtr> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(packets_);
        byteSize_ = 0;
    }
}

void TPacketFifo::Abort() {
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
    }
    cond_.notify_all();
}

void TPacketFifo::Start() {
    Flush();
    std::lock_guard lock(mutex_);
    aborted_ = false;
}

bool TPacketFifo::Aborted() const {
    std::lock_guard lock(mutex_);
    return aborted_;
}

int TPacketFifo::Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(packets_.size());
}

int64_t TPacketFifo::ByteSize() const {
    std::lock_guard lock(mutex_);
    return byteSize_;
}

} // namespace player
