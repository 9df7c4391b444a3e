// The project's picture type: 24-bit BGR, rows top-down, each row padded to
// a multiple of 4 bytes. The application wraps it in a QImage
// (Format_BGR888, same stride) without copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TBitmap {
public:
    // Told about rows [first, end) right before writable pointers to them
    // are handed out (ScanLine, Bits and SetPixel of a non-const bitmap):
    // an owner that lends the bitmap to other code learns which rows that
    // code may have changed. Such code must write only through pointers it
    // got during the loan.
    class TWriteWatcher {
    public:
        virtual void RowsToBeWritten(int first, int end) = 0;

    protected:
        ~TWriteWatcher() = default;
    };

    TBitmap() = default;
    TBitmap(int width, int height) { SetSize(width, height); }

    // Null stops watching. Copies of a bitmap are not watched.
    void Watch(TWriteWatcher* watcher) { watch_.Watcher = watcher; }

    // Resizes; the pixels are undefined afterwards unless the size is unchanged.
    void SetSize(int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ <= 0 || height_ <= 0; }
    // Bytes per row: width * 3 rounded up to a multiple of 4.
    int RowBytes() const { return RowBytesFor(width_); }
    static int RowBytesFor(int width) { return (width * 3 + 3) & ~3; }

    uint8_t* ScanLine(int row) {
        if (watch_.Watcher)
            watch_.Watcher->RowsToBeWritten(row, row + 1);
        return pixels_.data() + static_cast<size_t>(row) * RowBytes();
    }
    const uint8_t* ScanLine(int row) const {
        return pixels_.data() + static_cast<size_t>(row) * RowBytes();
    }
    uint8_t* Bits() {
        if (watch_.Watcher)
            watch_.Watcher->RowsToBeWritten(0, height_);
        return pixels_.data();
    }
    const uint8_t* Bits() const { return pixels_.data(); }
    size_t SizeBytes() const { return pixels_.size(); }

    // Pixel access for tests and small tools: blue, green, red.
    void SetPixel(int x, int y, uint8_t b, uint8_t g, uint8_t r);

private:
    // The watcher stays with its bitmap: a copy starts unwatched and an
    // assignment keeps the target's watcher.
    struct TWatch {
        TWriteWatcher* Watcher = nullptr;
        TWatch() = default;
        TWatch(const TWatch&) {}
        // Assigning keeps this watcher, so there is nothing to copy.
        TWatch& operator=(const TWatch&) { // NOLINT(bugprone-unhandled-self-assignment)
            return *this;
        }
    };

    TWatch watch_;
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> pixels_;
};

// A new bitmap of that size.
TBitmap CreateBitmap(int width, int height);
