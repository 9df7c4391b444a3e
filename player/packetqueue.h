// The per-stream packet FIFO between the read thread and a decoder.
//
// A FIFO owns copies of the packets put into it. Besides media packets it
// carries two markers: the flush packet (the decoder resets itself; put when
// the FIFO starts and after every seek) and, for video, the empty packet
// that tells the decoder the input has ended.
#pragma once

#include "avhandles.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace player {

// Bytes a queued packet costs besides its payload; part of ByteSize().
inline constexpr int kPacketNodeOverhead = 72;

// A new flush packet: no payload buffer, its data pointer the shared marker
// text "FLUSH", and `serial` (the seek it follows) in its pos field. Null
// when memory runs out.
PacketPtr MakeFlushPacket(int serial = 0);
// The serial a flush packet carries.
int FlushSerial(const AVPacket* packet);
// True for a packet made by MakeFlushPacket (recognised by its data pointer).
bool IsFlushPacket(const AVPacket* packet);
// True for the end-of-input packet: no data and size 0.
bool IsEndOfInputPacket(const AVPacket* packet);

class TPacketFifo {
public:
    TPacketFifo() = default;
    ~TPacketFifo() { Flush(); }
    TPacketFifo(const TPacketFifo&) = delete;
    TPacketFifo& operator=(const TPacketFifo&) = delete;

    // Queues `packet` itself, taking ownership. Returns 0, or -1 for null
    // (a packet that could not be made).
    int Put(PacketPtr packet);
    // Takes the oldest packet: 1 with `packet` set, 0 when empty and not
    // blocking, -1 once aborted. With `block`, waits for a packet or abort.
    int Get(PacketPtr& packet, bool block);
    // Drops every queued packet.
    void Flush();
    // Wakes every waiter; Get returns -1 from now on.
    void Abort();
    // Clears the abort flag and drops what is queued (a FIFO for a new stream).
    void Start();

    bool Aborted() const;
    int Count() const;
    // Sum of the payload sizes plus kPacketNodeOverhead per packet.
    int64_t ByteSize() const;

private:
    mutable std::mutex mutex_; // guards everything below
    std::condition_variable cond_;
    std::deque<PacketPtr> packets_;
    int64_t byteSize_ = 0;
    bool aborted_ = false;
};

} // namespace player
