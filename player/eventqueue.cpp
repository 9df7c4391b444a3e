/*
 * Implements the bounded event ring that eventqueue.h describes. Post replaces or appends under
 * the mutex and wakes waiters after releasing it. Take pops the oldest event, or returns a None
 * event when the ring is empty. WaitAvailable blocks until count_ is positive.
 */
#include "eventqueue.h"

namespace player {

void TPlayerEventQueue::Post(const TPlayerEvent& event) {
    {
        std::lock_guard lock(mutex_);
        // This is the slot of the last queued event. For example, read_ 8 and count_ 3 give (8 +
        // 2) % 10 = 0. When count_ is 0 the slot is read_ - 1, but it is only used when count_ >
        // 0.
        const int newest = (read_ + count_ - 1) % kSize;
        if (count_ > 0 && ring_[static_cast<size_t>(newest)].Kind == event.Kind) {
            ring_[static_cast<size_t>(newest)] = event;
        } else {
            if (count_ == kSize) { // full: the oldest is lost
                read_ = (read_ + 1) % kSize;
                --count_;
            }
            ring_[static_cast<size_t>((read_ + count_) % kSize)] = event;
            ++count_;
        }
    }
    // The notification comes after the lock is released, so a woken waiter does not block again on
    // the mutex.
    available_.notify_all();
}

TPlayerEvent TPlayerEventQueue::Take() {
    std::lock_guard lock(mutex_);
    if (count_ == 0)
        return {};
    const TPlayerEvent event = ring_[static_cast<size_t>(read_)];
    read_ = (read_ + 1) % kSize;
    --count_;
    return event;
}

void TPlayerEventQueue::WaitAvailable() {
    std::unique_lock lock(mutex_);
    available_.wait(lock, [this] { return count_ > 0; });
}

bool TPlayerEventQueue::Empty() const {
    std::lock_guard lock(mutex_);
    return count_ == 0;
}

} // namespace player
