// The video thread: decodes pictures, passes them through the filter graph
// (a "buffer" source straight into a "buffersink" that accepts only YUV
// 4:2:0, so the library converts whatever the decoder gives), and queues
// them with the time each is due.
#include "playback.h"

#include "fflog.h"
#include "utils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace player {

void TPlayback::VideoThread() {
    FramePtr decoded(av::av_frame_alloc());
    if (!decoded)
        return;
    for (;;) {
        while (paused_ && !videoq_.Aborted() && !pausedAtSeek_)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int got = DecodePicture(decoded.get());
        if (got < 0)
            break;
        if (got > 0 && FilterAndQueue(decoded.get()) < 0)
            break;
        av::av_frame_unref(decoded.get());
    }
    filterGraph_.reset();
    filterSource_ = filterSink_ = nullptr;
}

// Takes packets until a picture is due. Returns 1 with `frame` holding it
// (its pts the best-effort time the decoder chose), 0 when a flush packet
// came instead, -1 once the FIFO is aborted.
int TPlayback::DecodePicture(AVFrame* frame) {
    AVCodecContext* codec = videoCodec_.get();
    for (;;) {
        int ret = av::avcodec_receive_frame(codec, frame);
        if (ret >= 0) {
            frame->pts = frame->best_effort_timestamp;
            if (EndsBeforeSeekTarget(frame)) {
                av::av_frame_unref(frame);
                continue;
            }
            bool deliver = false;
            {
                // Under pressure the skip ratio rises above 1 and some
                // pictures are never filtered or shown.
                std::lock_guard lock(pictureMutex_);
                skipAccumulator_ += 1;
                if (skipAccumulator_ >= skipRatio_) {
                    skipAccumulator_ -= std::max(skipRatio_, 1.0f);
                    deliver = true;
                }
            }
            if (deliver)
                return 1;
            av::av_frame_unref(frame);
            continue;
        }
        if (ret == AVERROR_EOF)
            videoDrained_ = true;
        PacketPtr packet;
        if (videoq_.Get(packet, true) < 0)
            return -1;
        if (IsFlushPacket(packet.get())) {
            HandleVideoFlush(FlushSerial(packet.get()));
            return 0;
        }
        if (IsEndOfInputPacket(packet.get())) {
            if (!endReported_)
                host_.ReportPosition();
            av::avcodec_send_packet(codec, nullptr); // drain; repeated ends are harmless
            continue;
        }
        // A damaged packet is skipped; the decoder conceals what it can.
        av::avcodec_send_packet(codec, packet.get());
    }
}

// After a seek by time the pictures from the key frame up to the target
// are decoded (the target's picture needs them) but not shown: the first
// one shown is the one on screen at the target.
bool TPlayback::EndsBeforeSeekTarget(const AVFrame* frame) {
    if (std::isnan(videoDropUntil_) || frame->pts == AV_NOPTS_VALUE)
        return false;
    const double timeBase = av_q2d(videoStream_->time_base);
    const double start = static_cast<double>(frame->pts) * timeBase;
    double duration = static_cast<double>(frame->pkt_duration) * timeBase;
    if (duration <= 0) {
        const AVRational rate = av::av_guess_frame_rate(format_.get(), videoStream_, nullptr);
        duration = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0;
    }
    if (start + duration <= videoDropUntil_ + 1e-6)
        return true;
    videoDropUntil_ = NAN; // from here on every picture counts
    return false;
}

// After a seek: forget the decoder's pictures, let the refresh drop the
// queued ones, and start timing afresh.
void TPlayback::HandleVideoFlush(int serial) {
    av::avcodec_flush_buffers(videoCodec_.get());
    videoDrained_ = false;
    videoSerial_ = serial;
    videoDropUntil_ = accurateSerial_ == serial ? accurateTarget_.load() : NAN;
    {
        std::unique_lock lock(pictureMutex_);
        for (TPictureSlot& slot : pictures_)
            slot.TargetTime = 0;
        pictureCond_.wait(lock, [this] { return pictureSize_ == 0 || videoq_.Aborted(); });
        currentPos_ = -1;
        timer_.LastPts = NAN;
        timer_.LastDelay = 0;
        timer_.FrameTimer = Now();
        skipRatio_ = 1;
        skipAccumulator_ = 0;
    }
    flushed_ = true;
}

// Builds the graph for the decoder's current output; rebuilt whenever the
// picture size or format changes.
bool TPlayback::ConfigureFilters(const AVFrame* frame) {
    if (filterGraph_ && frame->width == filterInWidth_ && frame->height == filterInHeight_ &&
        frame->format == filterInFormat_)
        return true;
    filterGraph_.reset();
    filterSource_ = filterSink_ = nullptr;
    FilterGraphPtr graph(av::avfilter_graph_alloc());
    if (!graph)
        return false;
    char text[256];
    snprintf(text, sizeof text, "flags=%d", settings_.ScalerFlags);
    graph->scale_sws_opts = av::av_strdup(text);
    const AVRational timeBase = videoStream_->time_base;
    const AVRational aspect = frame->sample_aspect_ratio;
    snprintf(text, sizeof text, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
             frame->width, frame->height, frame->format, timeBase.num, timeBase.den,
             std::max(aspect.num, 0), std::max(aspect.den, 1));
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P};
    int ret = av::avfilter_graph_create_filter(&source, av::avfilter_get_by_name("buffer"), "src",
                                               text, nullptr, graph.get());
    if (ret >= 0)
        ret = av::avfilter_graph_create_filter(&sink, av::avfilter_get_by_name("buffersink"), "out",
                                               nullptr, nullptr, graph.get());
    if (ret >= 0)
        ret = av::av_opt_set_bin(sink, "pix_fmts", reinterpret_cast<const uint8_t*>(formats),
                                 sizeof formats, AV_OPT_SEARCH_CHILDREN);
    if (ret >= 0)
        ret = av::avfilter_link(source, 0, sink, 0);
    if (ret >= 0)
        ret = av::avfilter_graph_config(graph.get(), nullptr);
    if (ret < 0) {
        Log(llError, ErrorText("Cannot set up the video filter graph", ret));
        return false;
    }
    filterGraph_ = std::move(graph);
    filterSource_ = source;
    filterSink_ = sink;
    filterInWidth_ = frame->width;
    filterInHeight_ = frame->height;
    filterInFormat_ = frame->format;
    std::lock_guard lock(pictureMutex_);
    filterOutWidth_ = av::av_buffersink_get_w(sink);
    filterOutHeight_ = av::av_buffersink_get_h(sink);
    return true;
}

// Pushes a decoded picture through the graph and queues what comes out.
// Returns -1 when the video thread has to end.
int TPlayback::FilterAndQueue(AVFrame* decoded) {
    if (!ConfigureFilters(decoded))
        return -1;
    const int64_t pos = decoded->pkt_pos;
    int ret = av::av_buffersrc_add_frame_flags(filterSource_, decoded, 0);
    if (ret < 0) {
        Log(llError, ErrorText("Cannot filter the picture", ret));
        return -1;
    }
    FramePtr filtered(av::av_frame_alloc());
    if (!filtered)
        return -1;
    const AVRational timeBase = av::av_buffersink_get_time_base(filterSink_);
    while ((ret = av::av_buffersink_get_frame(filterSink_, filtered.get())) >= 0) {
        const bool firstAfterSeek = seeked_ && flushed_;
        if (firstAfterSeek) {
            seeked_ = false;
            pausedAtSeek_ = false;
        }
        // While paused nothing enters the queue but the picture a seek lands
        // on: a picture decoded as the pause came waits here.
        while (paused_ && !firstAfterSeek && !pausedAtSeek_ && !videoq_.Aborted())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const AVRational rate =
            av::av_guess_frame_rate(format_.get(), videoStream_, filtered.get());
        const double frameDuration = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0;
        double pts = filtered->pts == AV_NOPTS_VALUE
                         ? NAN
                         : static_cast<double>(filtered->pts) * av_q2d(timeBase);
        {
            std::lock_guard lock(pictureMutex_);
            pts = PictureTime(decodedVideoClock_, pts, frameDuration, filtered->repeat_pict);
        }
        if (OutputPicture(filtered.get(), pts, pos) < 0)
            return -1;
        av::av_frame_unref(filtered.get());
        frameAfterSeek_.Set();
        endReported_ = false;
        if (step_)
            TogglePause(); // one picture per step
    }
    return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF ? 0 : -1;
}

// Copies a filtered picture into the write slot of the picture queue and
// gives it its target time. Returns -1 once the FIFO is aborted.
int TPlayback::OutputPicture(AVFrame* picture, double pts, int64_t pos) {
    std::unique_lock lock(pictureMutex_);
    if (pictureSize_ > 1 && !refreshPending_)
        skipRatio_ = std::max(0.95f, skipRatio_ * 0.95f);
    pictureCond_.wait(lock,
                      [this] { return pictureSize_ < kPictureQueueSize || videoq_.Aborted(); });
    if (videoq_.Aborted())
        return -1;
    TPictureSlot& slot = pictures_[static_cast<size_t>(pictureWrite_)];
    if (!WaitForOverlay(lock, slot))
        return -1;
    if (!slot.Overlay)
        return 0; // no picture could be allocated for this size
    lock.unlock();
    {
        std::lock_guard overlay(slot.OverlayMutex);
        av::av_image_copy(slot.Overlay->data, slot.Overlay->linesize,
                          const_cast<const uint8_t**>(picture->data), picture->linesize,
                          AV_PIX_FMT_YUV420P, slot.Width, slot.Height);
        host_.HookPicture(slot.Overlay.get(), pts);
    }
    lock.lock();
    slot.Pts = pts;
    slot.Pos = pos;
    slot.Serial = videoSerial_;
    slot.SampleAspect = picture->sample_aspect_ratio;
    pictureWrite_ = (pictureWrite_ + 1) % kPictureQueueSize;
    // Both clocks must describe the playback since the last seek: right
    // after one, the picture on show and the sound heard are still from
    // before it.
    const double avDiff =
        AudioPlaying(Now()) && shownSerial_ == serial_ ? VideoClockLocked() - AudioClock() : NAN;
    slot.TargetTime = NextTargetTime(timer_, pts, avDiff);
    ++pictureSize_;
    return 0;
}

// Makes sure the slot has a picture of the filter output size (rounded down
// to even), asking the event loop to allocate it. False once aborted.
bool TPlayback::WaitForOverlay(std::unique_lock<std::mutex>& lock, TPictureSlot& slot) {
    const int width = filterOutWidth_ & ~1;
    const int height = filterOutHeight_ & ~1;
    if (slot.Overlay && slot.Width == width && slot.Height == height)
        return true;
    slot.Allocated = false;
    host_.PostPlaybackEvent(TPlaybackEvent::Alloc);
    pictureCond_.wait(lock, [this, &slot] { return slot.Allocated || videoq_.Aborted(); });
    return !videoq_.Aborted();
}

void TPlayback::AllocatePicture() {
    std::lock_guard lock(pictureMutex_);
    TPictureSlot& slot = pictures_[static_cast<size_t>(pictureWrite_)];
    const int width = filterOutWidth_ & ~1;
    const int height = filterOutHeight_ & ~1;
    {
        std::lock_guard overlay(slot.OverlayMutex);
        slot.Overlay.reset();
        FramePtr picture(av::av_frame_alloc());
        if (picture && width > 0 && height > 0) {
            picture->format = AV_PIX_FMT_YUV420P;
            picture->width = width;
            picture->height = height;
            if (av::av_frame_get_buffer(picture.get(), 0) >= 0)
                slot.Overlay = std::move(picture);
        }
        if (!slot.Overlay)
            Log(llError, "Cannot allocate a picture of " + std::to_string(width) + "x" +
                             std::to_string(height));
    }
    slot.Width = width;
    slot.Height = height;
    slot.Allocated = true;
    pictureCond_.notify_all();
}

void TPlayback::VideoFrameSize(int& width, int& height) const {
    width = videoWidth_;
    height = videoHeight_;
}

void TPlayback::FilterOutputSize(int& width, int& height) const {
    std::lock_guard lock(pictureMutex_);
    width = filterOutWidth_;
    height = filterOutHeight_;
}

} // namespace player
