// The player component's output: the display area, pictures with their
// subtitles, the waveform, the picture hook and snapshots.
#include "component.h"

#include "fflog.h"
#include "guarded.h"
#include "output.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace player {

namespace {

// The value is rounded to the nearest microsecond rather than truncated. For example, 1.0000006 s
// gives 1000001.
int64_t Microseconds(double seconds) {
    return static_cast<int64_t>(std::llround(seconds * 1000000.0));
}

} // namespace

// Play thread, under the player mutex.
void TCustomPlayer::OpenDisplay(bool force) {
    // The size the user gave the window wins. Without it, the filter output size is used, rounded
    // down to even (721 x 481 gives 720 x 480). Without that, 640 x 480 is used.
    int width = screenWidth_, height = screenHeight_;
    if (width <= 0 || height <= 0) {
        int filterWidth = 0, filterHeight = 0;
        if (auto playback = Current())
            playback->FilterOutputSize(filterWidth, filterHeight);
        if (filterWidth > 0 && filterHeight > 0) {
            width = filterWidth & ~1;
            height = filterHeight & ~1;
        } else {
            width = kDefaultDisplayWidth;
            height = kDefaultDisplayHeight;
        }
    }
    // Without `force`, an open display of the same size is left alone, so each Display call does
    // not reopen the window.
    if (!force && displayOpen_ && displayWidth_ == width && displayHeight_ == height)
        return;
    displayWidth_ = width;
    displayHeight_ = height;
    // The size is recorded and the display marked open before the window opens. A failure to open
    // it is only logged.
    displayOpen_ = true;
    if (ownWindow_) {
        std::string error;
        if (!ownWindow_->Open(width, height, error))
            FFLogger().Log(this, llError, error);
    }
}

// Play thread: the user has resized our own window.
void TCustomPlayer::SetScreenSizeFromWindow(int width, int height) {
    // Negative sizes are stored as 0, which makes OpenDisplay fall back to the filter or default
    // size.
    screenWidth_ = std::max(width, 0);
    screenHeight_ = std::max(height, 0);
}

void TCustomPlayer::Display() {
    auto playback = Current();
    if (!playback)
        return;
    if (!displayOpen_)
        OpenDisplay(false);
    // With sound and a visualisation mode the waveform is drawn instead of the picture, even when
    // the file also has video.
    if (playback->HasAudio() && playback->VisualisationMode() != 0)
        DisplayVisualisation();
    else if (playback->HasVideo())
        DisplayPicture(nullptr);
}

void TCustomPlayer::DisplayPicture(TPictureSlot* slot) {
    if (!sink_ || displayDisabled_)
        return;
    // A null slot means redraw what was shown last. Before a first picture has been shown, nothing
    // is drawn.
    if (!slot)
        slot = lastShown_;
    if (!slot)
        return;
    lastShown_ = slot;
    if (!displayOpen_)
        OpenDisplay(false);
    ShowPicture(*slot);
}

void TCustomPlayer::ShowPicture(TPictureSlot& slot) {
    auto playback = Current();
    if (!playback)
        return;
    int width, height;
    double pts;
    AVRational sar;
    {
        // The slot's fields are copied under the picture mutex. That mutex is released before the
        // overlay mutex is taken, so this method never holds both.
        std::lock_guard lock(playback->PictureMutex());
        if (!slot.Allocated)
            return;
        width = slot.Width;
        height = slot.Height;
        pts = slot.Pts;
        sar = slot.SampleAspect;
    }
    const double aspect =
        PictureAspect(aspectRatio_, displayWidth_, displayHeight_, sar, width, height);
    const TDisplayRect target = PictureRect(displayWidth_, displayHeight_, aspect);

    std::lock_guard overlay(slot.OverlayMutex);
    AVFrame* picture = slot.Overlay.get();
    if (!picture)
        return;
    // Only the oldest queued subtitle is drawn, once it has started; the
    // refresh removes it when it expires.
    if (playback->HasSubtitles()) {
        if (const TSubtitleSlot* subtitle = playback->OldestSubtitle()) {
            // start_display_time is in milliseconds after Pts. For example, Pts 10 s with 500 ms
            // starts the subtitle at 10.5 s, so a picture at 10.4 s gets none.
            const double start = subtitle->Pts + subtitle->Sub.start_display_time / 1000.0;
            if (start <= pts)
                for (unsigned i = 0; i < subtitle->Sub.num_rects; ++i)
                    BlendSubtitleRect(picture->data, picture->linesize, width, height,
                                      *subtitle->Sub.rects[i]);
        }
    }
    // The overlay lock is held until the method returns, so the sink reads the planes while the
    // video thread cannot change them.
    TYuvPicture yuv;
    for (int i = 0; i < 3; ++i) {
        yuv.Planes[i] = picture->data[i];
        yuv.Linesize[i] = picture->linesize[i];
    }
    yuv.Width = width;
    yuv.Height = height;
    sink_->ShowPicture(yuv, target, displayWidth_, displayHeight_);
}

void TCustomPlayer::DisplayVisualisation() {
    if (!sink_ || displayDisabled_)
        return;
    auto playback = Current();
    if (!playback)
        return;
    if (!displayOpen_)
        OpenDisplay(false);
    int writeIndex = 0, unplayed = 0;
    int64_t callbackTime = 0;
    playback->ReadVisualisation(waveformRing_, writeIndex, unplayed, callbackTime);
    const int channels = playback->AudioChannels();
    // While paused, waveformStart_ keeps its last value, so the drawn waveform stands still.
    if (!playback->Paused())
        waveformStart_ = WaveformStart(waveformRing_, writeIndex, unplayed, callbackTime,
                                       av::av_gettime_relative(), playback->AudioSampleRate(),
                                       channels, displayWidth_);
    // The image follows the display size on every call. DrawWaveform clears it before drawing.
    waveformImage_.SetSize(displayWidth_, displayHeight_);
    DrawWaveform(waveformImage_, waveformRing_, waveformStart_, channels);
    sink_->ShowImage(waveformImage_);
}

// Video thread, with the picture's overlay locked.
void TCustomPlayer::HookPicture(AVFrame* picture, double time) {
    if (!Hook)
        return;
    const THookEvent handler = LoadGuarded(handlerMutex_, onHook_);
    if (!handler)
        return;
    // The first pictures may come before Open has taken over the playback.
    while (!opened_.Wait(std::chrono::milliseconds(100))) {
    }
    auto playback = Current();
    // The time becomes microseconds from the file's start. For example, 12.5 s with a start time
    // of 2000000 gives 10500000.
    const int64_t pts = Microseconds(time) - (playback ? playback->FileStartTime() : 0);

    // hookMutex_ serialises use of hookConverter_ across calls.
    std::lock_guard lock(hookMutex_);
    const auto call = [&](TBitmap& bitmap) {
        handler(this, bitmap, pts);
        return true;
    };
    // Only changed rows go back: a handler that only looks at the picture
    // (the editing dialogs' previews) leaves it exactly as decoded.
    std::string error;
    switch (hookConverter_.LendPicture(picture->data, picture->linesize, AV_PIX_FMT_YUV420P,
                                       picture->width, picture->height, call, {}, error)) {
    // Failures are queued through HookLog rather than logged here, for the reason given at
    // HookLog. Kept, WrittenBack and NotWritable are not reported.
    case TLendResult::NoBitmap:
        HookLog("Cannot initialize the toRGB conversion context");
        break;
    case TLendResult::HandlerFailed:
        HookLog("Error occurs OnHook: " + error);
        break;
    case TLendResult::NotWrittenBack:
        HookLog("Cannot initialize the fromRGB conversion context");
        break;
    case TLendResult::Kept:
    case TLendResult::WrittenBack:
    case TLendResult::NotWritable:
        break;
    }
}

// The hook runs with a picture locked that the main thread may be waiting
// for (CurrentFrame), and the log may be delivered in the main thread: its
// lines are kept here and logged by the play thread.
void TCustomPlayer::HookLog(const std::string& msg) {
    // Lines accumulate until the play thread calls FlushHookLog.
    std::lock_guard lock(hookLogMutex_);
    hookLog_.push_back(msg);
}

void TCustomPlayer::FlushHookLog() {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(hookLogMutex_);
        // The swap empties hookLog_ under the lock, so the logging below runs without it and the
        // hook can queue new lines meanwhile.
        lines.swap(hookLog_);
    }
    for (const std::string& line : lines)
        FFLogger().Log(this, llError, line);
}

// Main thread.
const TBitmap& TCustomPlayer::CurrentFrame(int64_t* time) {
    // The bitmap belongs to snapshotConverter_. Each call resizes and overwrites it, so an earlier
    // result changes too.
    TBitmap& bitmap = snapshotConverter_.Bitmap();
    // Without video the time stays -1.
    int64_t pictureTime = -1;
    auto playback = Current();
    if (!playback || !playback->HasVideo()) {
        bitmap.SetSize(0, 0);
    } else {
        int width = 0, height = 0;
        playback->VideoFrameSize(width, height);
        bitmap.SetSize(width, height);
        // The bitmap is zeroed first, so an unallocated slot yields a black bitmap of the video
        // frame size.
        std::memset(bitmap.Bits(), 0, bitmap.SizeBytes());
        // The lock order is the picture mutex, then the slot's overlay mutex. The hook runs with
        // the overlay held, which is why its log lines are deferred.
        std::lock_guard lock(playback->PictureMutex());
        TPictureSlot& slot = playback->SlotForSnapshot();
        // The time is taken from the slot even when it holds no allocated picture.
        pictureTime = Microseconds(slot.Pts) - playback->FileStartTime();
        if (slot.Allocated) {
            std::lock_guard overlay(slot.OverlayMutex);
            // A failed conversion leaves an empty 0 x 0 bitmap rather than a partial one.
            if (AVFrame* picture = slot.Overlay.get())
                if (!snapshotConverter_.FrameToBitmap(picture->data, picture->linesize,
                                                      AV_PIX_FMT_YUV420P, slot.Height, slot.Width))
                    bitmap.SetSize(0, 0);
        }
    }
    if (time)
        *time = pictureTime;
    return bitmap;
}

} // namespace player
