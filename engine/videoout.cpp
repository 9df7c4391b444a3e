// Video output: keeps the output frame rate against the source clock by
// dropping or repeating pictures, crops and scales, and encodes.
#include "ffapi.h"
#include "transcoder.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/video_enc_params.h>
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
    if (left + right >= frame->width || top + bottom >= frame->height)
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
    return static_cast<double>(ists_[ost.SyncIndex].Pts - settings_.StartTime) / AV_TIME_BASE;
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
    if (settings_.VideoSyncMethod != 0) {
        const double vdelta = syncIpts - static_cast<double>(ost.SyncPts);
        const bool variable =
            task_.OutputFile(ost.FileIndex).Context->oformat->flags & AVFMT_VARIABLE_FPS;
        if (vdelta < -1.1) {
            frames = 0;
        } else if (settings_.VideoSyncMethod == 2 || (settings_.VideoSyncMethod < 0 && variable)) {
            if (vdelta <= -0.6)
                frames = 0;
            else if (vdelta > 0.6)
                ost.SyncPts = llround(syncIpts);
        } else if (vdelta > 1.1) {
            frames = static_cast<int>(llround(vdelta));
        }
        if (frames == 0) {
            ++DropFrames;
            DupDropChanged = true;
            if (settings_.Verbose > 2)
                FFLogger().Log(&task_, llVerbose, "*** drop!");
        } else if (frames > 1) {
            DupFrames += frames - 1;
            DupDropChanged = true;
            if (settings_.Verbose > 2)
                FFLogger().LogFmt(&task_, llVerbose, "*** %d dup!", frames - 1);
        }
    } else {
        ost.SyncPts = llround(syncIpts);
    }
    frames = std::min(frames, settings_.MaxVideoFrames - ost.FrameNumber);
    if (frames <= 0)
        return;

    FramePtr picture(av::av_frame_clone(in));
    if (!picture)
        throw FFmpegException("av_mallocz fail");
    // A filter graph has cropped and scaled the picture already.
    if (!ost.Graph)
        FollowPictureSize(ost, ist, picture.get());
    if (!ost.Graph && ost.VideoCrop &&
        !CropPicture(picture.get(), ost.TopBand, ost.BottomBand, ost.LeftBand, ost.RightBand)) {
        if (settings_.ExitOnError)
            throw FFmpegException("error cropping picture");
        FFLogger().Log(&task_, llError, "error cropping picture");
        return;
    }
    AVFrame* source = ScaleFrame(ost, picture.get());
    const bool fixedQuantiser = enc->flags & AV_CODEC_FLAG_QSCALE;
    const bool interlaced =
        enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME);
    for (int i = 0; i < frames && !task_.StopRequested(); ++i) {
        if (i > 0) // a paused task also waits between repeated pictures
            task_.WaitWhilePaused();
        source->pts = ost.SyncPts;
        source->pict_type = AV_PICTURE_TYPE_NONE;
        // Fixed-quantiser encoders code each picture at the quality it
        // carries.
        if (fixedQuantiser)
            source->quality = PictureQuality(ost);
        // The interlaced flag stays the source picture's; the field order
        // is the one asked for.
        if (interlaced && settings_.TopFieldFirst >= 0)
            source->top_field_first = settings_.TopFieldFirst != 0;
        Encode(ost, source);
        DeliverPreview(ost, source);
        ++ost.SyncPts;
        ++ost.FrameNumber;
    }
}

void TTranscoder::FollowPictureSize(TTranscodeOutput& ost, const TTranscodeInput& ist,
                                    const AVFrame* frame) {
    if (ost.FullWidth <= 0 || ost.FullHeight <= 0) { // the decoder did not tell at set-up
        ost.FullWidth = frame->width;
        ost.FullHeight = frame->height;
    }
    if (frame->width - ost.LeftBand - ost.RightBand == ost.ResampleWidth &&
        frame->height - ost.TopBand - ost.BottomBand == ost.ResampleHeight &&
        frame->format == ost.ResamplePixFmt)
        return;
    const char* name = av::av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
    FFLogger().LogFmt(&task_, llQuiet, "Input Stream #%d.%d frame size changed to %dx%d, %s",
                      ist.FileIndex, ist.StreamIndex, frame->width, frame->height,
                      name ? name : "none");
    if (ost.VideoCrop && ost.FullWidth > 0 && ost.FullHeight > 0) {
        // The same share of the picture, in even pixels; the bands as given
        // at the size they were given for.
        auto share = [](int size, int band, int full) {
            return size == full ? band : static_cast<int>(int64_t{size} * band / full) & ~1;
        };
        ost.TopBand = share(frame->height, ost.FirstTopBand, ost.FullHeight);
        ost.BottomBand = share(frame->height, ost.FirstBottomBand, ost.FullHeight);
        ost.LeftBand = share(frame->width, ost.FirstLeftBand, ost.FullWidth);
        ost.RightBand = share(frame->width, ost.FirstRightBand, ost.FullWidth);
    }
    ost.ResampleWidth = frame->width - ost.LeftBand - ost.RightBand;
    ost.ResampleHeight = frame->height - ost.TopBand - ost.BottomBand;
    ost.ResamplePixFmt = frame->format;
}

int TTranscoder::PictureQuality(const TTranscodeOutput& ost) const {
    const AVCodecContext* enc = ost.Encoder();
    if (settings_.SameQuant) {
        const float quantiser = ists_[ost.SourceIndex].Quality;
        if (quantiser > 0)
            return static_cast<int>(std::lround(quantiser * FF_QP2LAMBDA));
        // A source that does not tell its quantiser loses nothing: the
        // finest the encoder allows, unless "qscale" names one.
        if (settings_.VideoQScale <= 0)
            return std::max(enc->qmin, 1) * FF_QP2LAMBDA;
    }
    return enc->global_quality;
}

// The decoders of MPEG-family and H.264 streams export the quantisers of
// each picture (asked for when the decoder opens). The mean over the
// picture's blocks, in the scale of the MPEG encoders' qscale.
void TTranscoder::TakeSourceQuality(TTranscodeInput& ist, const AVFrame* frame) {
    if (frame->quality > 0) {
        ist.Quality = static_cast<float>(frame->quality) / FF_QP2LAMBDA;
        return;
    }
    const AVFrameSideData* data = av::av_frame_get_side_data(frame, AV_FRAME_DATA_VIDEO_ENC_PARAMS);
    if (!data || data->size < sizeof(AVVideoEncParams))
        return;
    const auto* params = reinterpret_cast<const AVVideoEncParams*>(data->data);
    const bool h264 = params->type == AV_VIDEO_ENC_PARAMS_H264;
    double sum = 0.0;
    double area = 0.0;
    if (params->nb_blocks > 0 && params->block_size >= sizeof(AVVideoBlockParams) &&
        params->blocks_offset + params->nb_blocks * params->block_size <= data->size)
        for (unsigned i = 0; i < params->nb_blocks; ++i) {
            const auto* block = reinterpret_cast<const AVVideoBlockParams*>(
                data->data + params->blocks_offset + i * params->block_size);
            const int qp = params->qp + block->delta_qp;
            // H.264 skipped blocks carry no quantiser (they show 0).
            if (h264 && qp <= 0)
                continue;
            const double size = static_cast<double>(block->w) * block->h;
            sum += qp * size;
            area += size;
        }
    else if (params->nb_blocks == 0)
        sum = params->qp, area = 1.0;
    if (area <= 0) // nothing coded: the last picture's quantiser goes on
        return;
    const double qp = sum / area;
    double quantiser = 0.0;
    if (params->type == AV_VIDEO_ENC_PARAMS_MPEG2)
        quantiser = qp / 2; // the quantiser scale: twice the qscale code
    else if (h264)
        quantiser = std::pow(2.0, (qp - 10.0) / 6.0); // half the step, which doubles every 6 QP
    if (quantiser > 0)
        ist.Quality = static_cast<float>(std::clamp(quantiser, 1.0, 31.0));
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
