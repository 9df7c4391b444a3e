#include "picture.h"

#include "ffapi.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

// The planes converted belong to the caller: their buffer references must
// not free them.
void KeepPlanes(void*, uint8_t*) {
}

// Pictures this large are split over threads; smaller ones are not worth it.
constexpr int kThreadedPixels = 640 * 360;

} // namespace

TPictureConverter::TPictureConverter() = default;

TPictureConverter::~TPictureConverter() {
    Reset();
}

void TPictureConverter::Reset() {
    if (buffer_)
        av::av_free(buffer_);
    buffer_ = nullptr;
    bufferSize_ = 0;
    std::fill(std::begin(picture_), std::end(picture_), nullptr);
    std::fill(std::begin(linesize_), std::end(linesize_), 0);
    for (TConversion* conversion : {&toRgb_, &fromRgb_}) {
        if (conversion->Context)
            av::sws_freeContext(conversion->Context);
        *conversion = TConversion{};
    }
    if (srcFrame_)
        av::av_frame_free(&srcFrame_);
    if (dstFrame_)
        av::av_frame_free(&dstFrame_);
    bitmap_ = TBitmap();
}

SwsContext* TPictureConverter::Prepare(TConversion& conversion, int width, int height,
                                       int srcFormat, int dstFormat) {
    if (conversion.Context && conversion.Width == width && conversion.Height == height &&
        conversion.SrcFormat == srcFormat && conversion.DstFormat == dstFormat)
        return conversion.Context;
    if (conversion.Context)
        av::sws_freeContext(conversion.Context);
    conversion = TConversion{};
    SwsContext* context = av::sws_alloc_context();
    if (!context)
        return nullptr;
    // A colour conversion at the same size; large pictures use the
    // scaler's slice threads, one per core.
    const int threads =
        width * height >= kThreadedPixels ? std::clamp(av::av_cpu_count(), 1, 16) : 1;
    av::av_opt_set_int(context, "srcw", width, 0);
    av::av_opt_set_int(context, "srch", height, 0);
    av::av_opt_set_int(context, "src_format", srcFormat, 0);
    av::av_opt_set_int(context, "dstw", width, 0);
    av::av_opt_set_int(context, "dsth", height, 0);
    av::av_opt_set_int(context, "dst_format", dstFormat, 0);
    av::av_opt_set_int(context, "sws_flags", SWS_BICUBIC, 0);
    av::av_opt_set_int(context, "threads", threads, 0);
    if (av::sws_init_context(context, nullptr, nullptr) < 0) {
        av::sws_freeContext(context);
        return nullptr;
    }
    conversion = TConversion{context, width, height, srcFormat, dstFormat};
    return context;
}

bool TPictureConverter::Scale(SwsContext* context, const uint8_t* const src[4],
                              const int srcLinesize[4], int srcFormat, uint8_t* const dst[4],
                              const int dstLinesize[4], int dstFormat, int width, int height) {
    if (!srcFrame_)
        srcFrame_ = av::av_frame_alloc();
    if (!dstFrame_)
        dstFrame_ = av::av_frame_alloc();
    if (!srcFrame_ || !dstFrame_)
        return false;
    // The scaler threads only through whole frames, which it references:
    // describe the caller's planes as frames whose buffers free nothing.
    const auto describe = [&](AVFrame* frame, const uint8_t* const planes[4], const int linesize[4],
                              int format) {
        frame->format = format;
        frame->width = width;
        frame->height = height;
        for (int i = 0; i < 4; ++i) {
            frame->data[i] = const_cast<uint8_t*>(planes[i]);
            frame->linesize[i] = linesize[i];
        }
        frame->buf[0] = av::av_buffer_create(frame->data[0], 1, KeepPlanes, nullptr, 0);
        return frame->buf[0] != nullptr;
    };
    bool ok = describe(srcFrame_, src, srcLinesize, srcFormat) &&
              describe(dstFrame_, dst, dstLinesize, dstFormat);
    if (ok)
        ok = av::sws_scale_frame(context, dstFrame_, srcFrame_) >= 0;
    av::av_frame_unref(srcFrame_);
    av::av_frame_unref(dstFrame_);
    return ok;
}

bool TPictureConverter::FrameToBitmap(const uint8_t* const src[4], const int srcLinesize[4],
                                      int srcFormat, int height, int width) {
    if (width <= 0 || height <= 0 || !src[0])
        return false;
    bitmap_.SetSize(width, height);
    const int rowBytes = bitmap_.RowBytes();

    const uint8_t* rows = nullptr;
    int rowStride = 0;
    const bool direct = srcFormat == AV_PIX_FMT_BGR24 && width % 2 == 0 && height % 2 == 0 &&
                        srcLinesize[0] == rowBytes;
    if (direct) {
        rows = src[0];
        rowStride = srcLinesize[0];
    } else {
        const int size = av::av_image_get_buffer_size(AV_PIX_FMT_BGR24, width, height, 4);
        if (size < 0)
            return false;
        if (!buffer_ || bufferSize_ < size) {
            av::av_free(buffer_);
            buffer_ = static_cast<uint8_t*>(av::av_malloc(size));
            bufferSize_ = buffer_ ? size : 0;
            if (!buffer_)
                return false;
        }
        av::av_image_fill_arrays(picture_, linesize_, buffer_, AV_PIX_FMT_BGR24, width, height, 4);
        SwsContext* context = Prepare(toRgb_, width, height, srcFormat, AV_PIX_FMT_BGR24);
        if (!context || !Scale(context, src, srcLinesize, srcFormat, picture_, linesize_,
                               AV_PIX_FMT_BGR24, width, height))
            return false;
        rows = picture_[0];
        rowStride = linesize_[0];
    }
    // Copy at most one bitmap row per picture row: a wider source row must
    // not run past the bitmap's.
    const size_t copy = static_cast<size_t>(std::min(rowStride, rowBytes));
    for (int y = 0; y < height; ++y)
        memcpy(bitmap_.ScanLine(y), rows + static_cast<ptrdiff_t>(y) * rowStride, copy);
    return true;
}

bool TPictureConverter::BitmapToFrame(const TBitmap& bitmap, uint8_t* const dst[4],
                                      const int dstLinesize[4], int dstFormat) {
    if (bitmap.Empty() || !dst[0])
        return false;
    SwsContext* context =
        Prepare(fromRgb_, bitmap.Width(), bitmap.Height(), AV_PIX_FMT_BGR24, dstFormat);
    if (!context)
        return false;
    const uint8_t* src[4] = {bitmap.Bits(), nullptr, nullptr, nullptr};
    const int srcLinesize[4] = {bitmap.RowBytes(), 0, 0, 0};
    return Scale(context, src, srcLinesize, AV_PIX_FMT_BGR24, dst, dstLinesize, dstFormat,
                 bitmap.Width(), bitmap.Height());
}
