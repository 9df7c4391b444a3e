// When pictures are shown: the target display times, the refresh routine
// with late-picture dropping, and the refresh thread that drives it.
#include "playback.h"

#include <algorithm>

namespace player {

namespace {
constexpr double kSyncThreshold = 0.01; // seconds
constexpr double kNoSyncBeyond = 10.0;  // seconds of A/V distance treated as a jump
constexpr double kMaxLateness = 0.5;    // seconds late before a lone picture is dropped
constexpr float kSkipGrowth = 1.05f;
constexpr int kRefreshPeriodMs = 5;
constexpr int kVisualisationPeriodMs = 20;
constexpr double kAudioStalledAfter = 0.1; // seconds without sound: the audio has stopped
} // namespace

double SyncThreshold(double frameDelay) {
    return std::max(kSyncThreshold, frameDelay / 2);
}

double NextTargetTime(TFrameTimer& timer, double pts, double avDiff) {
    double delay = pts - timer.LastPts; // NaN before the first picture
    if (std::isnan(delay) || delay <= 0 || delay >= kNoSyncBeyond)
        delay = timer.LastDelay; // a jump in time: keep the previous pace
    else
        timer.LastDelay = delay;
    timer.LastPts = pts;
    if (!std::isnan(avDiff) && std::fabs(avDiff) < kNoSyncBeyond) {
        // Pictures behind the audio go at once; ahead of it, they wait twice
        // as long. Either moves the picture by one frame, so half a frame of
        // distance is corrected without swinging to the other side.
        const double threshold = SyncThreshold(delay);
        if (avDiff <= -threshold)
            delay = 0;
        else if (avDiff >= threshold)
            delay = 2 * delay;
    }
    timer.FrameTimer += delay;
    return timer.FrameTimer;
}

double PictureTime(double& decodedClock, double pts, double frameDuration, int repeat) {
    if (!std::isnan(pts))
        decodedClock = pts;
    else
        pts = decodedClock;
    decodedClock += frameDuration * (1 + repeat * 0.5);
    return pts;
}

bool SubtitleExpired(const TSubtitleSlot& oldest, const TSubtitleSlot* next, double videoPts) {
    if (videoPts > oldest.Pts + oldest.Sub.end_display_time / 1000.0)
        return true;
    return next && videoPts > next->Pts + next->Sub.start_display_time / 1000.0;
}

void TPlayback::RefreshThread() {
    while (!abort_) {
        if (!refreshPending_.exchange(true))
            host_.PostPlaybackEvent(TPlaybackEvent::Refresh);
        const bool visualising = HasAudio() && !paused_ && visualisationMode_ != 0;
        SleepUnlessAborted(visualising ? kVisualisationPeriodMs : kRefreshPeriodMs);
    }
}

void TPlayback::OnRefreshEvent() {
    Refresh(true);
    refreshPending_ = false;
}

void TPlayback::Refresh(bool advance) {
    bool dropped = false;
    if (HasVideo()) {
        if (!RefreshVideo(advance, dropped))
            return; // the next picture is not due yet
    } else if (HasAudio() && visualisationMode_ != 0) {
        host_.DisplayVisualisation();
    }
    if (!dropped)
        host_.ReportPosition();
}

// Returns false when the next picture is not due yet.
bool TPlayback::RefreshVideo(bool advance, bool& dropped) {
    TPictureSlot* shown = nullptr;
    double shownPts = 0;
    {
        std::lock_guard lock(pictureMutex_);
        while (pictureSize_ > 0) {
            const bool seeked = seeked_; // every queued picture predates the seek
            TPictureSlot& slot = pictures_[static_cast<size_t>(pictureRead_)];
            const double now = Now();
            if (!seeked && now < slot.TargetTime)
                return false;
            if (!seeked && WaitForAudio(slot.Pts, now))
                return false;
            currentPts_ = slot.Pts;
            currentPtsDrift_ = slot.Pts - now;
            currentPos_ = slot.Pos;
            shownSerial_ = slot.Serial;
            const double nextTarget =
                pictureSize_ > 1
                    ? pictures_[static_cast<size_t>((pictureRead_ + 1) % kPictureQueueSize)]
                          .TargetTime
                    : slot.TargetTime + decodedVideoClock_ - slot.Pts;
            if (settings_.DropLatePictures && (now > nextTarget || seeked)) {
                skipRatio_ *= kSkipGrowth;
                if (pictureSize_ > 1 || now > nextTarget + kMaxLateness || seeked) {
                    pictureRead_ = (pictureRead_ + 1) % kPictureQueueSize;
                    --pictureSize_;
                    pictureCond_.notify_all();
                    dropped = true;
                    continue;
                }
            }
            shown = &slot;
            shownPts = slot.Pts;
            break;
        }
    }
    if (!shown) {
        if (!advance)
            host_.DisplayPicture(nullptr);
        return true;
    }
    PruneSubtitles(shownPts);
    host_.DisplayPicture(shown);
    if (advance)
        ConsumePicture();
    return true;
}

void TPlayback::ConsumePicture() {
    std::lock_guard lock(pictureMutex_);
    pictureRead_ = (pictureRead_ + 1) % kPictureQueueSize;
    --pictureSize_;
    pictureCond_.notify_all();
}

// The target times are set when a picture is queued, up to two frames
// ahead. When the sound has stalled meanwhile (its device thread held up),
// the queued pictures and the frame timer move later by as much as the due
// picture is ahead of the sound, so that it waits for it and the pictures
// after it keep their pace. A sound that has stopped (paused, ended) holds
// nothing back. Returns true when the due picture has to wait.
bool TPlayback::WaitForAudio(double pts, double now) {
    if (paused_ || !AudioPlaying(now))
        return false;
    const double lead = pts - AudioClock();
    if (lead <= SyncThreshold(timer_.LastDelay) || lead >= kNoSyncBeyond)
        return false;
    const double shift = now + lead - pictures_[static_cast<size_t>(pictureRead_)].TargetTime;
    for (int i = 0; i < pictureSize_; ++i)
        pictures_[static_cast<size_t>((pictureRead_ + i) % kPictureQueueSize)].TargetTime += shift;
    timer_.FrameTimer += shift;
    return true;
}

// Sound of the current seek has been handed to the device lately. Once it
// stops (paused, or the audio stream has ended before the pictures) it is no
// clock to follow; nor is the sound from before a seek, which the device
// still plays until the first buffer decoded after the seek.
bool TPlayback::AudioPlaying(double now) const {
    if (!HasAudio())
        return false;
    std::lock_guard lock(audioMutex_);
    return audioCallbackTime_ != 0 && audioClockSerial_ == serial_ &&
           now - static_cast<double>(audioCallbackTime_) / 1000000.0 <= kAudioStalledAfter;
}

TPictureSlot& TPlayback::SlotAtReadIndex() {
    return pictures_[static_cast<size_t>(pictureRead_)];
}

TPictureSlot& TPlayback::SlotForSnapshot() {
    const int index = pictureSize_ > 0 ? pictureRead_
                                       : (pictureRead_ + kPictureQueueSize - 1) % kPictureQueueSize;
    return pictures_[static_cast<size_t>(index)];
}

int TPlayback::QueuedPictures() const {
    std::lock_guard lock(pictureMutex_);
    return pictureSize_;
}

} // namespace player
