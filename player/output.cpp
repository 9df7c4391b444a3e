/*
 * Implements the thread-free drawing rules. It picks the shape and the centred rectangle a picture
 * takes in the display, and alpha-blends palette subtitles into YUV 4:2:0 planes, averaging them
 * over each 2 x 2 chroma block. It also finds where the waveform starts in the interleaved
 * visualisation ring and draws it into a bitmap. Each function reads and writes only its
 * arguments.
 */
#include "output.h"

#include "bitmap.h"
#include "playback.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace player {

double PictureAspect(float aspectRatio, int displayWidth, int displayHeight, AVRational sar,
                     int width, int height) {
    // A negative ratio with an unknown display size falls through to the picture's own shape. For
    // example, 720 x 576 with a sample aspect of 16/15 gives 768 / 576 = 1.333.
    if (aspectRatio < 0 && displayWidth > 0 && displayHeight > 0)
        return static_cast<double>(displayWidth) / displayHeight;
    if (aspectRatio > 0)
        return aspectRatio;
    double sampleAspect = sar.den != 0 ? av_q2d(sar) : 0;
    // The negated test also replaces a NaN from av_q2d with 1.
    if (!(sampleAspect > 0))
        sampleAspect = 1;
    return height > 0 ? sampleAspect * width / height : 1;
}

TDisplayRect PictureRect(int displayWidth, int displayHeight, double aspect) {
    int height = displayHeight;
    // The full display height is tried first and the width is rounded down to even. If it is too
    // wide, the width is fitted instead: 800 x 600 at 16/9 gives 1066 > 800, so the result is 800
    // x 450 at (0, 75).
    int width = static_cast<int>(std::lround(height * aspect)) & ~1;
    if (width > displayWidth) {
        width = displayWidth;
        height = static_cast<int>(std::lround(width / aspect)) & ~1;
    }
    return {(displayWidth - width) / 2, (displayHeight - height) / 2, width, height};
}

namespace {

// `newValue` over `oldValue` with opacity `alpha` (0..255). `newValue` may
// be the sum of 2^shift values, `oldValue` is one: `oldValue` counts
// 2^shift times and the result is divided by 2^shift again.
inline uint8_t Blend(int alpha, int oldValue, int newValue, int shift) {
    // Alpha 255 gives newValue >> shift and alpha 0 gives oldValue. For example, old 100, alpha
    // 128 and shift 2 with a sum of 800 (four 200s) give (400 * 127 + 800 * 128) / 1020 = 150.
    return static_cast<uint8_t>((((oldValue << shift) * (255 - alpha)) + newValue * alpha) /
                                (255 << shift));
}

} // namespace

void BlendSubtitleRect(uint8_t* const planes[3], const int linesize[3], int width, int height,
                       const AVSubtitleRect& rect) {
    if (rect.type != SUBTITLE_BITMAP || !rect.data[0] || !rect.data[1])
        return;
    // The size is clamped first and then the position, so a rectangle that sticks out is moved
    // inside rather than cut. For example, width 720, w 200 and x 600 give x0 520.
    const int w = std::clamp(rect.w, 0, width);
    const int h = std::clamp(rect.h, 0, height);
    const int x0 = std::clamp(rect.x, 0, width - w);
    const int y0 = std::clamp(rect.y, 0, height - h);
    const auto* palette = reinterpret_cast<const uint32_t*>(rect.data[1]);
    auto entry = [&](int x, int y) { // palette entry of picture pixel (x, y)
        return palette[rect.data[0][(y - y0) * rect.linesize[0] + (x - x0)]];
    };
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            const uint32_t c = entry(x, y);
            uint8_t& luma = planes[0][y * linesize[0] + x];
            luma = Blend(static_cast<int>(c >> 24), luma, (c >> 16) & 0xff, 0);
        }
    // Chroma: each 2 x 2 block takes the sums of the pixels of the rectangle
    // that fall in it (4, 2 or 1 of them).
    for (int cy = y0 / 2; cy <= (y0 + h - 1) / 2 && h > 0; ++cy)
        for (int cx = x0 / 2; cx <= (x0 + w - 1) / 2 && w > 0; ++cx) {
            int count = 0, sumA = 0, sumU = 0, sumV = 0;
            for (int y = std::max(2 * cy, y0); y <= std::min(2 * cy + 1, y0 + h - 1); ++y)
                for (int x = std::max(2 * cx, x0); x <= std::min(2 * cx + 1, x0 + w - 1); ++x) {
                    const uint32_t c = entry(x, y);
                    sumA += static_cast<int>(c >> 24);
                    sumU += (c >> 8) & 0xff;
                    sumV += c & 0xff;
                    ++count;
                }
            // A 2 x 2 block meets a rectangle in 1, 2 or 4 pixels, never 3. Alpha is always
            // divided by four, so a block half covered by opaque pixels gets alpha 127.
            const int shift = count == 4 ? 2 : count == 2 ? 1 : 0;
            uint8_t& u = planes[1][cy * linesize[1] + cx];
            uint8_t& v = planes[2][cy * linesize[2] + cx];
            u = Blend(sumA >> 2, u, sumU, shift);
            v = Blend(sumA >> 2, v, sumV, shift);
        }
}

int WaveformStart(const std::vector<int16_t>& ring, int writeIndex, int unplayedBytes,
                  int64_t callbackTime, int64_t now, int sampleRate, int channels,
                  int displayWidth) {
    constexpr int kRing = kVisualisationSamples;
    if (channels <= 0 || static_cast<int>(ring.size()) < kRing)
        return 0;
    // Two bytes per 16-bit sample give the frames still unplayed. The frames played since the
    // callback are then taken off: for example, 8192 bytes in stereo give 2048 frames, and 10 ms
    // at 44100 Hz takes off 441.
    int64_t delay = unplayedBytes / (2 * channels);
    if (callbackTime != 0)
        delay -= static_cast<int64_t>(sampleRate) * (now - callbackTime) / 1000000;
    // The start goes back two display widths more, and at least one width, so the drawn span ends
    // before the newest samples. A width of 640 adds 1280 frames.
    delay += 2 * displayWidth;
    delay = std::max<int64_t>(delay, displayWidth);
    // The double modulo keeps negative positions inside 0..kRing-1.
    auto wrap = [](int64_t i) { return static_cast<int>(((i % kRing) + kRing) % kRing); };
    int start = wrap(writeIndex - delay * channels);
    int best = start;
    int bestScore = 0;
    bool found = false;
    // The search steps back one frame at a time over fewer than 1000 samples. A candidate counts
    // only when the frames 4 and 5 after it differ in sign. The score is its sample minus the one
    // 9 frames later, and the highest score wins. When no candidate counts, the computed start is
    // kept.
    for (int k = 0; k * channels < 1000; ++k) {
        const int i = wrap(start - static_cast<int64_t>(k) * channels);
        const int a = ring[static_cast<size_t>(wrap(i + 4 * channels))];
        const int b = ring[static_cast<size_t>(wrap(i + 5 * channels))];
        if ((a < 0) == (b < 0))
            continue;
        const int score =
            ring[static_cast<size_t>(i)] - ring[static_cast<size_t>(wrap(i + 9 * channels))];
        if (!found || score > bestScore) {
            best = i;
            bestScore = score;
            found = true;
        }
    }
    return best;
}

void DrawWaveform(TBitmap& image, const std::vector<int16_t>& ring, int start, int channels) {
    constexpr int kRing = kVisualisationSamples;
    const int width = image.Width();
    const int height = image.Height();
    std::memset(image.Bits(), 0, image.SizeBytes());
    if (channels <= 0 || width <= 0 || height <= 0 || static_cast<int>(ring.size()) < kRing)
        return;
    // The bar scale is 9/20 of a band. For example, height 480 with 2 channels gives a band of
    // 240, scale 108, and a full-scale 32767 sample reaches 107 pixels.
    const int band = height / channels;
    const int scale = band * 9 / 20;
    auto white = [&](int x, int y) {
        if (x >= 0 && x < width && y >= 0 && y < height)
            image.SetPixel(x, y, 255, 255, 255);
    };
    for (int ch = 0; ch < channels; ++ch) {
        const int centre = ch * band + band / 2;
        for (int x = 0; x < width; ++x) {
            const int v = ring[static_cast<size_t>(
                (start + ch + static_cast<int64_t>(x) * channels) % kRing)];
            const int y = (v * scale) >> 15; // arithmetic shift keeps the sign
            if (y >= 0)
                for (int k = 0; k < y; ++k)
                    white(x, centre + k);
            else
                for (int k = 0; k < -y; ++k)
                    white(x, centre - 1 - k);
        }
    }
    // Each separator is drawn on the first row of the band below it.
    for (int ch = 1; ch < channels; ++ch)
        for (int x = 0; x < width; ++x)
            white(x, ch * band);
}

} // namespace player
