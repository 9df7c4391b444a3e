/*
 * Runs playback events on a thread of its own, one at a time in posting order, and records each
 * shown picture and hooked time under one mutex so the test thread can read copies. Events posted
 * before Start wait in the queue until the loop begins.
 */
#include "testhost.h"

namespace playertest {

void TTestHost::Start(player::TPlayback* playback) {
    playback_ = playback;
    loop_ = std::thread(&TTestHost::Loop, this);
}

void TTestHost::StopLoop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cond_.notify_all();
    if (loop_.joinable())
        loop_.join();
}

void TTestHost::PostPlaybackEvent(player::TPlaybackEvent event) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    cond_.notify_all();
}

void TTestHost::Loop() {
    for (;;) {
        player::TPlaybackEvent event;
        {
            std::unique_lock lock(mutex_);
            cond_.wait(lock, [this] { return stop_ || !events_.empty(); });
            // Stop is checked before the queue, so events still waiting when StopLoop runs are
            // dropped, not handled.
            if (stop_)
                return;
            event = events_.front();
            events_.pop_front();
        }
        player::TPlayback* playback = playback_;
        // Every event other than Refresh allocates a picture.
        if (event == player::TPlaybackEvent::Refresh)
            playback->OnRefreshEvent();
        else
            playback->AllocatePicture();
    }
}

void TTestHost::ReportPosition() {
    player::TPlayback* playback = playback_;
    // Once set, endSeen_ is never cleared.
    if (playback && playback->EndReached())
        endSeen_ = true;
}

void TTestHost::DisplayPicture(player::TPictureSlot* slot) {
    if (!slot)
        return;
    // Reads the audio clock outside the lock; needs Start to have set the playback.
    const TShown shown{slot->Pts, playback_.load()->AudioClock()};
    std::lock_guard lock(mutex_);
    shown_.push_back(shown);
}

void TTestHost::HookPicture(AVFrame* /*picture*/, double time) {
    std::lock_guard lock(mutex_);
    queued_.push_back(time);
}

std::vector<TShown> TTestHost::Shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

std::vector<double> TTestHost::Queued() const {
    std::lock_guard lock(mutex_);
    return queued_;
}

} // namespace playertest
