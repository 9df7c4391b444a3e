#include "picture.h"

#include "ffapi.h"

#include <algorithm>
#include <cstring>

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
    if (toRgb_)
        av::sws_freeContext(toRgb_);
    if (fromRgb_)
        av::sws_freeContext(fromRgb_);
    toRgb_ = nullptr;
    fromRgb_ = nullptr;
    bitmap_ = TBitmap();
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
        toRgb_ = av::sws_getCachedContext(toRgb_, width, height,
                                          static_cast<AVPixelFormat>(srcFormat), width, height,
                                          AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!toRgb_)
            return false;
        av::sws_scale(toRgb_, src, srcLinesize, 0, height, picture_, linesize_);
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
    fromRgb_ = av::sws_getCachedContext(fromRgb_, bitmap.Width(), bitmap.Height(), AV_PIX_FMT_BGR24,
                                        bitmap.Width(), bitmap.Height(),
                                        static_cast<AVPixelFormat>(dstFormat), SWS_BICUBIC, nullptr,
                                        nullptr, nullptr);
    if (!fromRgb_)
        return false;
    const uint8_t* src[4] = {bitmap.Bits(), nullptr, nullptr, nullptr};
    const int srcLinesize[4] = {bitmap.RowBytes(), 0, 0, 0};
    av::sws_scale(fromRgb_, src, srcLinesize, 0, bitmap.Height(), dst, dstLinesize);
    return true;
}
