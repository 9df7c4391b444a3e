// Turns decoded pictures into 24-bit bitmaps and back (for hooks that draw
// into frames). Keeps its scaler contexts and buffer between calls; one
// converter per thread.
#pragma once

#include "avhandles.h"
#include "bitmap.h"

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What became of a picture lent to a hook as a bitmap (LendPicture).
enum class TLendResult {
    Kept,           // no row changed, or the handler asked for no write-back
    WrittenBack,    // the changed rows went back into the picture
    NoBitmap,       // the picture could not be turned into a bitmap
    NotWrittenBack, // the bitmap changed size, or could not be converted back
    NotWritable,    // the picture could not be made writable; nothing went back
    HandlerFailed,  // the handler threw; the picture is as it was
};

class TPictureConverter final : private TBitmap::TWriteWatcher {
public:
    TPictureConverter();
    ~TPictureConverter();
    TPictureConverter(const TPictureConverter&) = delete;
    TPictureConverter& operator=(const TPictureConverter&) = delete;

    // The bitmap that FrameToBitmap fills.
    TBitmap& Bitmap() { return bitmap_; }

    // Frees the buffer and the scaler contexts.
    void Reset();

    // Converts a `width` x `height` picture in `srcFormat` into Bitmap(). A BGR24 picture
    // of even size whose rows are laid out like the bitmap's is copied
    // directly; any other goes through the scaler. Needs avutil and swscale.
    // With `watch`, the bitmap is then lent out: each row is copied the
    // first time a writable pointer to it is handed out, and ChangedRows()
    // compares just those rows. Without it, any kept copy is forgotten.
    bool FrameToBitmap(const uint8_t* const src[4], const int srcLinesize[4], int srcFormat,
                       int height, int width, bool watch = false);

    // Converts a bitmap of the picture's size back into a picture in
    // `dstFormat` (the picture's planes must be allocated). Only the rows
    // from `firstRow` up to `endRow` (exclusive) are converted, widened to
    // whole chroma rows; the picture's other rows keep what they hold.
    bool BitmapToFrame(const TBitmap& bitmap, uint8_t* const dst[4], const int dstLinesize[4],
                       int dstFormat, int firstRow = 0, int endRow = INT_MAX);

    // Lends a W x H picture in `format` to a hook: converts it into Bitmap()
    // (watched), calls `handler` with the bitmap, and writes just the rows
    // the handler changed back into the picture when it returns true.
    // `makeWritable` (may be empty) runs before the first write and may
    // replace the picture's planes, so `data` is read again after it. With
    // HandlerFailed, `error` holds what the handler threw.
    TLendResult LendPicture(uint8_t* const data[4], const int linesize[4], int format, int width,
                            int height, const std::function<bool(TBitmap&)>& handler,
                            const std::function<bool()>& makeWritable, std::string& error);

    // Keeps a copy of every row of Bitmap() as it is now, for ChangedRows().
    void RememberBitmap();
    // The rows [first, end) of Bitmap() that differ from their kept copies
    // (rows without one are unchanged); false when no row differs. Without
    // a copy of the same size every row counts as changed. Ends the watch.
    bool ChangedRows(int& first, int& end);

private:
    bool ConvertToBitmap(const uint8_t* const src[4], const int srcLinesize[4], int srcFormat,
                         int height, int width);
    void RowsToBeWritten(int first, int end) override;
    void ForgetKept();

    TBitmap bitmap_;
    uint8_t* buffer_ = nullptr; // converted picture, library-allocated; grows only
    int bufferSize_ = 0;
    uint8_t* picture_[4] = {};
    int linesize_[4] = {};
    SwsPtr toRgb_;
    SwsPtr fromRgb_;
    std::vector<uint8_t> kept_;    // kept copies of rows, at their places
    std::vector<uint8_t> rowKept_; // per row: 1 when kept_ holds its copy
    int keptWidth_ = 0, keptHeight_ = 0;
};
