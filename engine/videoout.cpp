// Video output: keeps the output frame rate against the source clock by
// dropping or repeating pictures, crops and scales, and encodes.
#include "ffapi.h"
#include "transcoder.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Moves the picture's plane pointers past the top and left bands and
// shrinks it by all four; false for formats whose planes cannot be cut so.
bool CropPicture(AVFrame* frame, int top, int bottom, int left, int right) {
    const AVPixFmtDescriptor* desc =
        av::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    if (!desc ||
        (desc->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL)))
        return false;
    int steps[4] = {};
    for (int c = 0; c < desc->nb_components; ++c)
        steps[desc->comp[c].plane] = std::max(steps[desc->comp[c].plane], desc->comp[c].step);
    for (int p = 0; p < 4 && frame->data[p]; ++p) {
        const bool chroma = p == 1 || p == 2;
        const int x = chroma ? left >> desc->log2_chroma_w : left;
        const int y = chroma ? top >> desc->log2_chroma_h : top;
        frame->data[p] += static_cast<ptrdiff_t>(y) * frame->linesize[p] + x * steps[p];
    }
    frame->width -= left + right;
    frame->height -= top + bottom;
    return true;
}

} // namespace

double TTranscoder::SyncSourceTime(const TTranscodeOutput& ost) const {
    return static_cast<double>(ists_[ost.SyncIndex].Pts - s_.StartTime) / AV_TIME_BASE;
}

void TTranscoder::VideoOut(TTranscodeOutput& ost, TTranscodeInput& ist, AVFrame* in) {
    if (ost.Graph) {
        FilterVideo(ost, ist, in);
        return;
    }
    EmitVideo(ost, ist, in, SyncSourceTime(ost));
}

// Keeps the output rate against the source clock (`syncTime`, seconds),
// then crops, scales and encodes the picture as often as that asks.
void TTranscoder::EmitVideo(TTranscodeOutput& ost, TTranscodeInput& ist, AVFrame* in,
                            double syncTime) {
    AVCodecContext* enc = ost.Encoder();
    const double syncIpts = syncTime / av_q2d(enc->time_base);
    int frames = 1;
    // The first picture goes where the source shows it, not at zero, so
    // that pictures keep their distance to the sound from the start.
    if (ost.FrameNumber == 0 && ost.SyncPts == 0 && syncIpts > 0.5)
        ost.SyncPts = llround(syncIpts);
    if (s_.VideoSyncMethod != 0) {
        const double vdelta = syncIpts - static_cast<double>(ost.SyncPts);
        const bool variable =
            task_.OutputFile(ost.FileIndex).Context->oformat->flags & AVFMT_VARIABLE_FPS;
        if (vdelta < -1.1) {
            frames = 0;
        } else if (s_.VideoSyncMethod == 2 || (s_.VideoSyncMethod < 0 && variable)) {
            if (vdelta <= -0.6)
                frames = 0;
            else if (vdelta > 0.6)
                ost.SyncPts = llround(syncIpts);
        } else if (vdelta > 1.1) {
            frames = static_cast<int>(llround(vdelta));
        }
        if (frames == 0) {
            ++DropFrames;
            if (s_.Verbose > 2)
                FFLogger().Log(&task_, llVerbose, "*** drop!");
        } else if (frames > 1) {
            DupFrames += frames - 1;
            if (s_.Verbose > 2)
                FFLogger().LogFmt(&task_, llVerbose, "*** %d dup!", frames - 1);
        }
    } else {
        ost.SyncPts = llround(syncIpts);
    }
    frames = std::min(frames, s_.MaxVideoFrames - ost.FrameNumber);
    if (frames <= 0)
        return;

    TFramePtr picture(av::av_frame_clone(in));
    if (!picture)
        throw FFmpegException("av_mallocz fail");
    // A filter graph has cropped and scaled the picture already.
    if (!ost.Graph && ost.VideoCrop &&
        !CropPicture(picture.get(), ost.TopBand, ost.BottomBand, ost.LeftBand, ost.RightBand)) {
        if (s_.ExitOnError)
            throw FFmpegException("error cropping picture");
        FFLogger().Log(&task_, llError, "error cropping picture");
        return;
    }
    if (!ost.Graph &&
        (picture->width != ost.ResampleWidth || picture->height != ost.ResampleHeight ||
         picture->format != ost.ResamplePixFmt)) {
        const char* name = av::av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture->format));
        FFLogger().LogFmt(&task_, llQuiet, "Input Stream #%d.%d frame size changed to %dx%d, %s",
                          ist.FileIndex, ist.StreamIndex, in->width, in->height,
                          name ? name : "none");
        ost.ResampleWidth = picture->width;
        ost.ResampleHeight = picture->height;
        ost.ResamplePixFmt = picture->format;
    }
    AVFrame* source = ScaleFrame(ost, picture.get());
    for (int i = 0; i < frames && !task_.StopRequested(); ++i) {
        if (i > 0) // a paused task also waits between repeated pictures
            task_.WaitWhilePaused();
        source->pts = ost.SyncPts;
        source->pict_type = AV_PICTURE_TYPE_NONE;
        Encode(ost, source);
        DeliverPreview(ost, source);
        ++ost.SyncPts;
        ++ost.FrameNumber;
    }
}

// The picture in the encoder's size and pixel format: `frame` itself when it
// has them, else scaled into the stream's own picture.
AVFrame* TTranscoder::ScaleFrame(TTranscodeOutput& ost, AVFrame* frame) {
    const AVCodecContext* enc = ost.Encoder();
    if (frame->width == enc->width && frame->height == enc->height && frame->format == enc->pix_fmt)
        return frame;
    ost.Scaler.reset(av::sws_getCachedContext(ost.Scaler.release(), frame->width, frame->height,
                                              static_cast<AVPixelFormat>(frame->format), enc->width,
                                              enc->height, enc->pix_fmt, scalerFlags_, nullptr,
                                              nullptr, nullptr));
    if (!ost.Scaler)
        throw FFmpegException("Cannot get resampling context");
    if (!ost.Scaled) {
        ost.Scaled.reset(av::av_frame_alloc());
        if (!ost.Scaled)
            throw FFmpegException("Cannot allocate temp picture, check pix fmt");
        ost.Scaled->format = enc->pix_fmt;
        ost.Scaled->width = enc->width;
        ost.Scaled->height = enc->height;
        if (av::av_frame_get_buffer(ost.Scaled.get(), 0) < 0)
            throw FFmpegException("Cannot allocate temp picture, check pix fmt");
    }
    // The encoder may still hold the previous picture.
    if (av::av_frame_make_writable(ost.Scaled.get()) < 0)
        throw FFmpegException("Cannot allocate temp picture, check pix fmt");
    av::sws_scale(ost.Scaler.get(), frame->data, frame->linesize, 0, frame->height,
                  ost.Scaled->data, ost.Scaled->linesize);
    av::av_frame_copy_props(ost.Scaled.get(), frame);
    ost.Scaled->sample_aspect_ratio = enc->sample_aspect_ratio;
    return ost.Scaled.get();
}
