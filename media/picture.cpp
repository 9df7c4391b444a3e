/*
 * Converts decoded pictures into a BGR24 TBitmap and back through cached swscale contexts, and
 * lends a picture to a handler while tracking which rows the handler changed. FrameToBitmap fills
 * bitmap_; when it watches, it registers the converter as the bitmap's write watcher.
 * RowsToBeWritten then saves each row the first time it is handed out writable. ChangedRows
 * compares only the saved rows to find the changed band, and BitmapToFrame writes that band back.
 * LendPicture runs these steps in that order, while the scaler contexts and the aligned buffer
 * persist between calls until Reset frees them.
 */
#include "picture.h"

#include "ffapi.h"

#include <algorithm>
#include <cstring>
#include <exception>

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
    toRgb_.reset();
    fromRgb_.reset();
    // The watch is dropped before the bitmap is replaced, so the bitmap stops reporting writes to
    // this converter first.
    bitmap_.Watch(nullptr);
    bitmap_ = TBitmap();
    ForgetKept();
}

bool TPictureConverter::FrameToBitmap(const uint8_t* const src[4], const int srcLinesize[4],
                                      int srcFormat, int height, int width, bool watch) {
    // The converter's own writes are not the borrower's.
    bitmap_.Watch(nullptr);
    // Kept rows belong to the previous picture. If the conversion below fails, nothing is left to
    // compare with, and ChangedRows then treats every row as changed.
    ForgetKept();
    if (width <= 0 || height <= 0 || !src[0])
        return false;
    if (!ConvertToBitmap(src, srcLinesize, srcFormat, height, width))
        return false;
    // kept_ gets room for every row, but rowKept_ starts at zero, so rows are copied lazily by
    // RowsToBeWritten. The watch starts only after the conversion, so the converter's own writes
    // are never copied.
    if (watch) {
        kept_.resize(bitmap_.SizeBytes());
        rowKept_.assign(static_cast<size_t>(height), 0);
        keptWidth_ = width;
        keptHeight_ = height;
        bitmap_.Watch(this);
    }
    return true;
}

bool TPictureConverter::ConvertToBitmap(const uint8_t* const src[4], const int srcLinesize[4],
                                        int srcFormat, int height, int width) {
    bitmap_.SetSize(width, height);
    const int rowBytes = bitmap_.RowBytes();

    // The direct copy needs the source stride to equal the bitmap's row length, so that one memcpy
    // of SizeBytes covers the whole picture.
    const bool direct = srcFormat == AV_PIX_FMT_BGR24 && width % 2 == 0 && height % 2 == 0 &&
                        srcLinesize[0] == rowBytes;
    if (direct) {
        memcpy(bitmap_.Bits(), src[0], bitmap_.SizeBytes());
        return true;
    }
    // The cached context is freed by the library when it is replaced.
    toRgb_.reset(av::sws_getCachedContext(
        toRgb_.release(), width, height, static_cast<AVPixelFormat>(srcFormat), width, height,
        AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    // A failed context leaves the bitmap sized but unfilled, and the call reports false.
    if (!toRgb_)
        return false;
    // Rows whose length suits the scaler's vector code are written straight
    // into the bitmap; others go through an aligned buffer first.
    if (rowBytes % 16 == 0) {
        uint8_t* dst[4] = {bitmap_.Bits(), nullptr, nullptr, nullptr};
        const int dstLinesize[4] = {rowBytes, 0, 0, 0};
        av::sws_scale(toRgb_.get(), src, srcLinesize, 0, height, dst, dstLinesize);
        return true;
    }
    const int size = av::av_image_get_buffer_size(AV_PIX_FMT_BGR24, width, height, 16);
    if (size < 0)
        return false;
    // The buffer only grows, so a smaller picture reuses it. On allocation failure bufferSize_
    // drops to 0, so the next call allocates again.
    if (!buffer_ || bufferSize_ < size) {
        av::av_free(buffer_);
        buffer_ = static_cast<uint8_t*>(av::av_malloc(size));
        bufferSize_ = buffer_ ? size : 0;
        if (!buffer_)
            return false;
    }
    // picture_ and linesize_ are pointed into buffer_, with each row padded to a multiple of 16
    // bytes, so linesize_[0] can exceed rowBytes.
    av::av_image_fill_arrays(picture_, linesize_, buffer_, AV_PIX_FMT_BGR24, width, height, 16);
    av::sws_scale(toRgb_.get(), src, srcLinesize, 0, height, picture_, linesize_);
    // Copy at most one bitmap row per picture row: a wider source row must
    // not run past the bitmap's.
    const size_t copy = static_cast<size_t>(std::min(linesize_[0], rowBytes));
    for (int y = 0; y < height; ++y)
        memcpy(bitmap_.ScanLine(y), picture_[0] + static_cast<ptrdiff_t>(y) * linesize_[0], copy);
    return true;
}

bool TPictureConverter::BitmapToFrame(const TBitmap& bitmap, uint8_t* const dst[4],
                                      const int dstLinesize[4], int dstFormat, int firstRow,
                                      int endRow) {
    if (bitmap.Empty() || !dst[0])
        return false;
    const AVPixFmtDescriptor* desc = av::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(dstFormat));
    if (!desc)
        return false;
    const int height = bitmap.Height();
    // end is clamped to at least first, so a reversed range becomes empty rather than negative.
    int first = std::clamp(firstRow, 0, height);
    int end = std::clamp(endRow, first, height);
    // A band is converted on its own; it starts and ends on whole chroma
    // rows so that every chroma sample it writes is made from its own rows.
    // Palette pictures are always converted whole.
    if (desc->flags & AV_PIX_FMT_FLAG_PAL) {
        first = 0;
        end = height;
    } else {
        // Example: yuv420p has log2_chroma_h 1, so step is 2, and a request for rows 3..5 becomes
        // 2..6, capped at the bitmap height.
        const int step = 1 << desc->log2_chroma_h;
        first -= first % step;
        end = std::min(height, (end + step - 1) / step * step);
    }
    // An empty band writes nothing and still counts as success.
    if (first >= end)
        return true;
    const int rows = end - first;
    // The context is built for just the band's height, so the scaler sees the band as a whole
    // picture that starts at its row 0.
    fromRgb_.reset(av::sws_getCachedContext(
        fromRgb_.release(), bitmap.Width(), rows, AV_PIX_FMT_BGR24, bitmap.Width(), rows,
        static_cast<AVPixelFormat>(dstFormat), SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!fromRgb_)
        return false;
    // Where the band starts in each plane: chroma planes hold one row per
    // chroma step.
    uint8_t* band[4] = {};
    // Only components 1 and 2 of non-RGB formats take the chroma shift. Luma, alpha and RGB planes
    // move down by first full rows, and the palette plane of a PAL format is never offset.
    for (int p = 0; p < 4; ++p) {
        if (!dst[p])
            continue;
        int shift = 0;
        for (int c = 0; c < desc->nb_components; ++c)
            if (desc->comp[c].plane == p && (c == 1 || c == 2) &&
                !(desc->flags & AV_PIX_FMT_FLAG_RGB))
                shift = desc->log2_chroma_h;
        band[p] = (desc->flags & AV_PIX_FMT_FLAG_PAL) && p == 1
                      ? dst[p]
                      : dst[p] + static_cast<ptrdiff_t>(first >> shift) * dstLinesize[p];
    }
    // The source starts at the band's first bitmap row and advances RowBytes per row.
    const uint8_t* src[4] = {bitmap.ScanLine(first), nullptr, nullptr, nullptr};
    const int srcLinesize[4] = {bitmap.RowBytes(), 0, 0, 0};
    av::sws_scale(fromRgb_.get(), src, srcLinesize, 0, rows, band, dstLinesize);
    return true;
}

void TPictureConverter::ForgetKept() {
    rowKept_.clear();
    keptWidth_ = keptHeight_ = 0;
}

TLendResult TPictureConverter::LendPicture(uint8_t* const data[4], const int linesize[4],
                                           int format, int width, int height,
                                           const std::function<bool(TBitmap&)>& handler,
                                           const std::function<bool()>& makeWritable,
                                           std::string& error) {
    // On NoBitmap the handler is never called and the picture is untouched.
    if (!FrameToBitmap(data, linesize, format, height, width, true))
        return TLendResult::NoBitmap;
    bool writeBack = false;
    try {
        writeBack = handler(bitmap_);
    } catch (const std::exception& e) {
        error = e.what();
        return TLendResult::HandlerFailed;
    } catch (...) {
        error = "unknown exception";
        return TLendResult::HandlerFailed;
    }
    int first = 0, end = 0;
    // ChangedRows ends the watch and yields the band. When the handler declines write-back, or no
    // kept row differs, nothing is written and the result is Kept.
    if (!writeBack || !ChangedRows(first, end))
        return TLendResult::Kept;
    // makeWritable runs only when something will be written. BitmapToFrame reads the data array
    // afterwards, so any planes it replaced are the ones written.
    if (makeWritable && !makeWritable())
        return TLendResult::NotWritable;
    // A handler that resized the bitmap cannot be copied back.
    if (bitmap_.Width() != width || bitmap_.Height() != height ||
        !BitmapToFrame(bitmap_, data, linesize, format, first, end))
        return TLendResult::NotWrittenBack;
    return TLendResult::WrittenBack;
}

// Stops the watch and copies the whole bitmap at once, marking every row kept, so a later
// ChangedRows compares all rows rather than just those handed out writable.
void TPictureConverter::RememberBitmap() {
    bitmap_.Watch(nullptr);
    kept_.assign(bitmap_.Bits(), bitmap_.Bits() + bitmap_.SizeBytes());
    rowKept_.assign(static_cast<size_t>(bitmap_.Height()), 1);
    keptWidth_ = bitmap_.Width();
    keptHeight_ = bitmap_.Height();
}

// Called through the write watcher before rows [first, end) are handed out writable. Only rows not
// yet kept are copied, so each copy holds what the converter wrote. Example: with only row 1 kept
// and range 0..4, row 0 is copied alone, row 1 is skipped, and rows 2..3 go in one memcpy.
void TPictureConverter::RowsToBeWritten(int first, int end) {
    // Rows are copied while they still hold what the converter wrote; a
    // bitmap resized by the borrower has nothing left to compare with.
    const TBitmap& bitmap = bitmap_;
    if (bitmap.Width() != keptWidth_ || bitmap.Height() != keptHeight_ ||
        kept_.size() != bitmap.SizeBytes())
        return;
    first = std::max(first, 0);
    // Clamping to keptHeight_ keeps the indexes inside rowKept_ and kept_.
    end = std::min(end, keptHeight_);
    const size_t rowBytes = static_cast<size_t>(bitmap.RowBytes());
    while (first < end) {
        if (rowKept_[first]) {
            ++first;
            continue;
        }
        // One copy for a run of rows not kept yet.
        int run = first;
        while (run < end && !rowKept_[run])
            rowKept_[run++] = 1;
        memcpy(kept_.data() + static_cast<size_t>(first) * rowBytes, bitmap.ScanLine(first),
               static_cast<size_t>(run - first) * rowBytes);
        first = run;
    }
}

bool TPictureConverter::ChangedRows(int& first, int& end) {
    // The watch ends here, so rows handed out after this call are no longer kept.
    bitmap_.Watch(nullptr);
    const TBitmap& bitmap = bitmap_;
    const int height = bitmap.Height();
    first = 0;
    end = height;
    // Any size mismatch, including a forgotten or never-made copy, makes the whole bitmap the
    // band. The result is true unless the bitmap has no rows.
    if (keptWidth_ != bitmap.Width() || keptHeight_ != height ||
        kept_.size() != bitmap.SizeBytes() || rowKept_.size() != static_cast<size_t>(height))
        return height > 0;
    const size_t rowBytes = static_cast<size_t>(bitmap.RowBytes());
    auto changed = [&](int y) {
        return rowKept_[y] &&
               memcmp(bitmap.ScanLine(y), kept_.data() + static_cast<size_t>(y) * rowBytes,
                      rowBytes) != 0;
    };
    // Rows never kept count as unchanged. Example: height 4 with only row 2 different: first stops
    // at 2 and end shrinks from 4 to 3, giving [2, 3).
    while (first < height && !changed(first))
        ++first;
    if (first == height)
        return false;
    while (end > first + 1 && !changed(end - 1))
        --end;
    return true;
}
