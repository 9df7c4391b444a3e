// A manual-reset event: stays signalled until reset; waiters may give up
// after a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace player {

class TSyncEvent {
public:
    explicit TSyncEvent(bool signalled) : signalled_(signalled) {}

    void Set() {
        {
            std::lock_guard lock(mutex_);
            signalled_ = true;
        }
        cond_.notify_all();
    }
    void Reset() {
        std::lock_guard lock(mutex_);
        signalled_ = false;
    }
    bool IsSet() const {
        std::lock_guard lock(mutex_);
        return signalled_;
    }
    // True when the event was (or became) signalled within `timeout`.
    bool Wait(std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return cond_.wait_for(lock, timeout, [this] { return signalled_; });
    }

private:
    mutable std::mutex mutex_; // guards signalled_
    mutable std::condition_variable cond_;
    bool signalled_;
};

} // namespace player
