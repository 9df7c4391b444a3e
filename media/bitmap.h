// The project's picture type: 24-bit BGR, rows top-down, each row padded to
// a multiple of 4 bytes. The application wraps it in a QImage
// (Format_BGR888, same stride) without copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TBitmap {
public:
    TBitmap() = default;
    TBitmap(int width, int height) { SetSize(width, height); }

    // Resizes; the pixels are undefined afterwards unless the size is unchanged.
    void SetSize(int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ <= 0 || height_ <= 0; }
    // Bytes per row: width * 3 rounded up to a multiple of 4.
    int RowBytes() const { return RowBytesFor(width_); }
    static int RowBytesFor(int width) { return (width * 3 + 3) & ~3; }

    uint8_t* ScanLine(int row) { return pixels_.data() + static_cast<size_t>(row) * RowBytes(); }
    const uint8_t* ScanLine(int row) const {
        return pixels_.data() + static_cast<size_t>(row) * RowBytes();
    }
    uint8_t* Bits() { return pixels_.data(); }
    const uint8_t* Bits() const { return pixels_.data(); }
    size_t SizeBytes() const { return pixels_.size(); }

    // Pixel access for tests and small tools: blue, green, red.
    void SetPixel(int x, int y, uint8_t b, uint8_t g, uint8_t r);

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> pixels_;
};

// A new bitmap of that size.
TBitmap CreateBitmap(int width, int height);
