// The player's queue of position and state events, between the threads that
// report them and the event thread that delivers them. Ten entries; a new
// event of the same kind as the newest queued one replaces it, and when the
// ring is full the oldest event is dropped.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace player {

enum TPlayState : uint8_t { psPlay, psPause, psResume, psStep, psStop, psEnd };

enum class TPlayerEventKind : uint8_t {
    None = 0,
    Position = 1,
    State = 2,
    EndOfDelivery = 3,
};

struct TPlayerEvent {
    TPlayerEventKind Kind = TPlayerEventKind::None;
    TPlayState State = psPlay;
    int64_t Position = 0;
};

class TPlayerEventQueue {
public:
    static constexpr int kSize = 10;

    // Any thread; never blocks for long.
    void Post(const TPlayerEvent& event);
    // The oldest queued event, or one of kind None when the queue is empty.
    TPlayerEvent Take();
    // Waits until an event is queued.
    void WaitAvailable();
    bool Empty() const;

private:
    mutable std::mutex mutex_; // guards everything below
    std::condition_variable available_;
    std::array<TPlayerEvent, kSize> ring_{};
    int read_ = 0;
    int count_ = 0; // queued events, at most kSize
};

} // namespace player
