// The clocks the player follows, and the commands that move them: pause
// toggle and seek request.
#include "playback.h"

#include "mainthread.h"

#include <algorithm>
#include <chrono>

namespace player {

namespace {

constexpr std::chrono::milliseconds kCommandWait{250};

// Waits until `event` is set, 100 ms per turn; in the main thread the calls
// other threads hand over keep running meanwhile.
void WaitForEvent(const TSyncEvent& event) {
    while (!event.Wait(std::chrono::milliseconds(100)))
        if (IsMainThread())
            ProcessMessages();
}

} // namespace

double TPlayback::Now() {
    return static_cast<double>(av::av_gettime_relative()) / 1000000.0;
}

double TPlayback::AudioClock() const {
    std::lock_guard lock(audioMutex_);
    if (!HasAudio() || audioBytesPerSecond_ <= 0)
        return audioClock_;
    const double handedOver =
        audioClock_ - static_cast<double>(audioUnplayed_) / audioBytesPerSecond_;
    if (audioCallbackTime_ == 0)
        return handedOver;
    const double sinceCallback =
        static_cast<double>(av::av_gettime_relative() - audioCallbackTime_) / 1000000.0;
    const double device = static_cast<double>(audioHwBufferSize_) / audioBytesPerSecond_;
    return std::min(handedOver, handedOver - device + sinceCallback);
}

double TPlayback::VideoClockLocked() const {
    if (paused_)
        return currentPts_;
    if (currentPtsDrift_ != 0)
        return currentPtsDrift_ + Now();
    return static_cast<double>(startTime_) / 1000000.0;
}

double TPlayback::VideoClock() const {
    std::lock_guard lock(pictureMutex_);
    return VideoClockLocked();
}

double TPlayback::MasterClock() const {
    return HasAudio() ? AudioClock() : VideoClock();
}

void TPlayback::TogglePause() {
    std::lock_guard serial(pauseMutex_);
    // Pausing takes effect at once, before a pending seek is waited for: the
    // video thread then queues nothing after the picture that seek lands on
    // (a pause right after a seek stays on its picture).
    const bool pausing = !paused_;
    if (pausing)
        paused_ = true;
    // A seek still pending after this long no longer blocks the command.
    if (!seekDone_.Wait(kCommandWait))
        seekDone_.Set();
    if (!pausing) {
        {
            // The time spent paused moves every target time later (of the
            // pictures queued too), and the shown picture's clock goes on
            // from where it stopped.
            std::lock_guard lock(pictureMutex_);
            const double now = Now();
            const double pausedFor = now + currentPtsDrift_ - currentPts_;
            timer_.FrameTimer += pausedFor;
            for (int i = 0; i < pictureSize_; ++i)
                pictures_[static_cast<size_t>((pictureRead_ + i) % kPictureQueueSize)].TargetTime +=
                    pausedFor;
            if (readPauseResult_ != AVERROR(ENOSYS))
                currentPts_ = currentPtsDrift_ + now;
            currentPtsDrift_ = currentPts_ - now;
        }
        paused_ = false;
    } else if (HasVideo() && !frameAfterSeek_.Wait(kCommandWait)) {
        frameAfterSeek_.Set(); // the picture of a seek had its time
    }
}

bool TPlayback::RequestSeek(int flags, bool wait, int64_t relative, int64_t target) {
    if (seekRequest_)
        return false;
    // The picture the seek lands on is shown even when a pause comes before
    // it is decoded (the application pauses right after seeking to the
    // start at the end of a file).
    pausedAtSeek_ = true;
    seekTarget_ = target;
    seekRelative_ = relative;
    seekFlags_ = flags & 15;
    seekDone_.Reset();
    seekRequest_ = true;
    if (wait) {
        WaitForEvent(seekDone_);
        if (HasVideo())
            WaitForEvent(frameAfterSeek_);
    }
    return true;
}

} // namespace player
