// Frame pre-processing and previews: every decoded picture may pass through
// the application's hook (as a 24-bit bitmap) or the frame-hook plug-ins
// before it reaches the outputs; encoded pictures are offered as previews.
#include "ffapi.h"
#include "transcoder.h"
#include "utils.h"

#include <exception>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

} // namespace

void TTranscoder::StopHooks() {
    hooksStopped_ = true;
}

// Deinterlacing comes before the hooks, so that what they draw is never
// taken for combing. The deinterlacer holds one picture back (it looks at
// the next one); each picture it gives goes on at its own time.
void TTranscoder::Deinterlace(TTranscodeInput& ist, AVFrame* frame) {
    const int64_t pts = ist.Pts; // the picture's own time (draining moves ist.Pts)
    if (frame &&
        (!ist.Deinterlacer || frame->width != ist.DeinterlaceWidth ||
         frame->height != ist.DeinterlaceHeight || frame->format != ist.DeinterlaceFormat)) {
        if (ist.Deinterlacer) { // pictures of the old size first
            Deinterlace(ist, nullptr);
            ist.Pts = pts;
        }
        if (!ConfigureDeinterlacer(ist, frame)) {
            FFLogger().Log(&task_, llError, "Deinterlacing failed.");
            ist.DeinterlaceFailed = true;
            OutputFrame(ist, frame);
            return;
        }
    }
    if (!ist.Deinterlacer)
        return;
    if (frame)
        frame->pts = pts; // the graph counts in microseconds
    int ret =
        av::av_buffersrc_add_frame_flags(ist.DeinterlaceSource, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (ret < 0) {
        FFLogger().Log(&task_, llError, "Deinterlacing failed.");
        if (frame)
            OutputFrame(ist, frame);
        return;
    }
    // The deinterlacer may count in a finer clock than it was given.
    const AVRational timeBase = av::av_buffersink_get_time_base(ist.DeinterlaceSink);
    AVFrame* out = ist.Deinterlaced.get();
    while ((ret = av::av_buffersink_get_frame(ist.DeinterlaceSink, out)) >= 0) {
        if (out->pts != AV_NOPTS_VALUE)
            ist.Pts = av::av_rescale_q(out->pts, timeBase, kMicroseconds);
        OutputFrame(ist, out);
        av::av_frame_unref(out);
    }
    if (!frame) { // drained: a later picture starts a new graph
        ist.DeinterlaceSource = ist.DeinterlaceSink = nullptr;
        ist.Deinterlacer.reset();
    }
}

void TTranscoder::PreprocessFrame(TTranscodeInput& ist, AVFrame* frame) {
    ++frameCounter_;
    if (hooksStopped_)
        return;
    const bool customHook = task_.CustomHook && task_.OnCustomHook;
    if (!customHook && !task_.UsingFrameHooks())
        return;
    if (customHook) {
        RunCustomHook(ist, frame);
        return;
    }
    // The decoder may still reference the picture; the plug-ins get their own.
    if (!MakeWritable(frame))
        return;
    PlumoPicture picture{};
    for (int p = 0; p < 4; ++p) {
        picture.data[p] = frame->data[p];
        picture.linesize[p] = frame->linesize[p];
    }
    ProcessFrameHooks(&task_.FrameHooks(), &picture, frame->format, frame->width, frame->height,
                      ist.Pts);
}

bool TTranscoder::MakeWritable(AVFrame* frame) {
    if (av::av_frame_make_writable(frame) >= 0)
        return true;
    FFLogger().Log(&task_, llError, "hook buf malloc error.");
    return false;
}

void TTranscoder::RunCustomHook(TTranscodeInput& ist, AVFrame* frame) {
    THookInfo info;
    info.FrameNumber = frameCounter_;
    info.PTS = ist.Pts;
    info.Update = true;
    info.StopHook = false;
    const auto handler = [&](TBitmap& bitmap) {
        info.Bitmap = &bitmap;
        task_.OnCustomHook(info);
        return info.Update;
    };
    // Only the rows the handler changed go back into the picture: the others
    // keep the decoded samples exactly, and a handler that changes nothing
    // costs no copy at all.
    std::string error;
    switch (hookConverter_.LendPicture(
        frame->data, frame->linesize, frame->format, frame->width, frame->height, handler,
        [&] { return MakeWritable(frame); }, error)) {
    case TLendResult::NoBitmap:
        FFLogger().Log(&task_, llError, "Cannot initialize the toRGB conversion context");
        StopHooks();
        return;
    case TLendResult::HandlerFailed:
        // The picture stays as decoded; the hook stays on.
        FFLogger().Log(&task_, llError, "Error occurs OnCustomHook: " + error);
        return;
    case TLendResult::NotWritable:
        return;
    case TLendResult::NotWrittenBack:
        FFLogger().Log(&task_, llError, "Cannot initialize the fromRGB conversion context");
        StopHooks();
        break;
    case TLendResult::Kept:
    case TLendResult::WrittenBack:
        break;
    }
    if (info.StopHook)
        StopHooks();
}

void TTranscoder::DeliverPreview(const TTranscodeOutput& ost, const AVFrame* picture) {
    const int flags = task_.PreviewFlags();
    const bool bitmapEvent =
        (flags & TCustomFFmpeg::PreviewBitmapBit) && static_cast<bool>(task_.OnPreviewBitmap);
    const bool window =
        (flags & TCustomFFmpeg::PreviewWindowBit) && static_cast<bool>(task_.OnPreviewWindow);
    if (!bitmapEvent && !window)
        return;
    if (lastPreview_ != INT64_MIN && av::av_gettime_relative() - lastPreview_ <= kPreviewIntervalUs)
        return;
    const int clearBit =
        bitmapEvent ? TCustomFFmpeg::PreviewBitmapBit : TCustomFFmpeg::PreviewWindowBit;
    if (!previewConverter_.FrameToBitmap(picture->data, picture->linesize, picture->format,
                                         picture->height, picture->width)) {
        FFLogger().Log(&task_, llError, "Cannot initialize the toRGB conversion context");
        task_.ClearPreviewFlags(clearBit);
        return;
    }
    TPreviewInfo info;
    info.Bitmap = &previewConverter_.Bitmap();
    info.FrameNumber = frameCounter_;
    info.PTS = picture->pts != AV_NOPTS_VALUE
                   ? av::av_rescale_q(picture->pts, ost.Encoder()->time_base, kMicroseconds)
                   : 0;
    // Stamped right before the call: the handlers see at least the interval
    // between two previews.
    lastPreview_ = av::av_gettime_relative();
    // The handlers run without the preview lock: the component may wait in
    // the main thread for the lock while the handler waits for the main
    // thread.
    if (bitmapEvent) {
        task_.OnPreviewBitmap(info);
    } else if (!task_.OnPreviewWindow(info)) {
        task_.ClearPreviewFlags(clearBit);
    }
}
