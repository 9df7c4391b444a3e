#include "effects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

inline int Clamp255(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Rounds to the nearest integer, halves to even (the current rounding mode,
// which the media runtime keeps at round-to-nearest).
inline int RoundEven(double v) {
    return static_cast<int>(std::nearbyint(v));
}

} // namespace

void ApplyColorEffects(TBitmap& bitmap, int32_t brightness, int32_t contrast, int32_t saturation) {
    if (contrast == 100)
        contrast = 99; // the cosine of a right angle is 0
    const double k = contrast > 0 ? 1.0 / std::cos(contrast * 0.015707963267948967)
                                  : std::cos(contrast * 0.015708);
    std::array<uint8_t, 256> contrastTable;
    for (int i = 0; i < 256; ++i)
        contrastTable[i] = static_cast<uint8_t>(Clamp255(RoundEven((i - 170) * k + 170)));

    std::array<uint8_t, 256> toneTable; // brightness, then contrast
    for (int j = 0; j < 256; ++j) {
        int64_t v = 256 - static_cast<int64_t>(brightness) + static_cast<int64_t>(brightness) * j;
        if (v < 0)
            v += 255;
        toneTable[j] = contrastTable[Clamp255(static_cast<int>(v >> 8))];
    }

    std::array<int, 256> weight; // saturation weight of a channel value
    for (int i = 0; i < 256; ++i)
        weight[i] = static_cast<int>((static_cast<int64_t>(i + 1) * saturation) >> 8);
    std::array<int, 768> grey; // grey part by channel sum
    for (int i = 0; i < 256; ++i)
        grey[3 * i] = grey[3 * i + 1] = grey[3 * i + 2] = i - weight[i];

    // grey + weight spans a range known in advance: one table over that range
    // does the clamping and the tone mapping in a single look-up.
    const auto [greyMin, greyMax] = std::minmax_element(grey.begin(), grey.end());
    const auto [weightMin, weightMax] = std::minmax_element(weight.begin(), weight.end());
    const int low = *greyMin + *weightMin;
    std::vector<uint8_t> finalTable(static_cast<size_t>(*greyMax + *weightMax - low + 1));
    for (size_t v = 0; v < finalTable.size(); ++v)
        finalTable[v] = toneTable[Clamp255(static_cast<int>(v) + low)];
    for (int& g : grey)
        g -= low; // so that grey + weight indexes finalTable from 0
    const uint8_t* out = finalTable.data();

    const int width = bitmap.Width();
    for (int y = 0; y < bitmap.Height(); ++y) {
        uint8_t* p = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x, p += 3) {
            const int b = p[0], g = p[1], r = p[2];
            const int m = grey[r + g + b];
            p[0] = out[m + weight[b]];
            p[1] = out[m + weight[g]];
            p[2] = out[m + weight[r]];
        }
    }
}

void ApplyExposure(TBitmap& bitmap, float exposure) {
    std::array<uint8_t, 256> table;
    for (int i = 0; i < 256; ++i) {
        const double e = std::exp((i / -128.0) * (static_cast<double>(exposure) / 128.0));
        const int64_t r = RoundEven(256.0 * (1.0 - e));
        int64_t v;
        if (exposure >= 0)
            v = i + ((r * (255 - i)) >> 8);
        else
            v = i - (((-r) * (255 - i)) >> 8);
        table[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    // Two bytes per look-up: a table of every byte pair (128 KiB) halves the
    // dependent loads of the per-byte mapping.
    static thread_local std::vector<uint16_t> pairs(65536);
    for (unsigned hi = 0; hi < 256; ++hi)
        for (unsigned lo = 0; lo < 256; ++lo)
            pairs[(hi << 8) | lo] = static_cast<uint16_t>((table[hi] << 8) | table[lo]);

    const size_t rowBytes = static_cast<size_t>(bitmap.Width()) * 3;
    for (int y = 0; y < bitmap.Height(); ++y) {
        uint8_t* p = bitmap.ScanLine(y);
        size_t i = 0;
        for (; i + 2 <= rowBytes; i += 2) {
            uint16_t two;
            std::memcpy(&two, p + i, 2);
            two = pairs[two];
            std::memcpy(p + i, &two, 2);
        }
        for (; i < rowBytes; ++i)
            p[i] = table[p[i]];
    }
}

void BlendBitmap(TBitmap& destination, const TBitmap& overlay, int x, int mode, int alpha, int y) {
    if (mode != 1)
        return;
    // Rows and columns of the overlay that land inside the destination.
    const int fromRow = y < 0 ? -y : 0;
    const int toRow = y < 0 ? 0 : y;
    const int rows = y < 0 ? std::min(overlay.Height() + y, destination.Height())
                           : std::min(overlay.Height(), destination.Height() - y);
    const int fromCol = x < 0 ? -x : 0;
    const int toCol = x < 0 ? 0 : x;
    const int cols = x < 0 ? std::min(overlay.Width() + x, destination.Width())
                           : std::min(overlay.Width(), destination.Width() - x);
    if (rows <= 0 || cols <= 0)
        return;
    // 16-bit arithmetic suffices (256 * 255 at most) and lets the compiler
    // work on many bytes at once.
    const uint16_t a = static_cast<uint16_t>(std::clamp(alpha, 0, 256));
    const uint16_t keep = static_cast<uint16_t>(256 - a);
    const size_t bytes = static_cast<size_t>(cols) * 3;
    for (int i = 0; i < rows; ++i) {
        uint8_t* __restrict d = destination.ScanLine(toRow + i) + toCol * 3;
        const uint8_t* __restrict o = overlay.ScanLine(fromRow + i) + fromCol * 3;
        for (size_t k = 0; k < bytes; ++k)
            d[k] = static_cast<uint8_t>(static_cast<uint16_t>(keep * d[k] + a * o[k]) >> 8);
    }
}
