/*
 * Sizing and pixel writes for TBitmap, the padded 24-bit BGR picture.
 */
#include "bitmap.h"

void TBitmap::SetSize(int width, int height) {
    if (width < 0)
        width = 0;
    if (height < 0)
        height = 0;
    if (width == width_ && height == height_)
        return;
    width_ = width;
    height_ = height;
    // A 5x2 bitmap gets RowBytes (15+3)&~3 = 16, so it holds 32 zeroed bytes.
    pixels_.assign(static_cast<size_t>(RowBytes()) * static_cast<size_t>(height_), 0);
}

void TBitmap::SetPixel(int x, int y, uint8_t b, uint8_t g, uint8_t r) {
    // Goes through ScanLine, so a watcher hears of row y; x and y must lie inside the bitmap.
    uint8_t* p = ScanLine(y) + x * 3;
    p[0] = b;
    p[1] = g;
    p[2] = r;
}

TBitmap CreateBitmap(int width, int height) {
    return TBitmap(width, height);
}
