// The picture operations against values worked out by hand from their
// formulas.
#include "effects.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// One pixel as blue, green, red, in that order. The defaulted operator== lets EXPECT_EQ compare
// whole pixels at once. The fields are int so that the table literals need no casts.
struct Bgr {
    int b, g, r;
    bool operator==(const Bgr&) const = default;
};

// The channels are narrowed to uint8_t, so callers must keep them within 0..255.
TBitmap Filled(int w, int h, Bgr c) {
    TBitmap bmp(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bmp.SetPixel(x, y, static_cast<uint8_t>(c.b), static_cast<uint8_t>(c.g),
                         static_cast<uint8_t>(c.r));
    return bmp;
}

// Assumes three bytes per pixel in blue, green, red order, the same order as SetPixel's arguments.
// x must lie inside the row.
Bgr At(const TBitmap& bmp, int x, int y) {
    const uint8_t* p = bmp.ScanLine(y) + x * 3;
    return {p[0], p[1], p[2]};
}

// Lets gtest print a failing pixel as (b,g,r) rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const Bgr& c) {
    return os << "(" << c.b << "," << c.g << "," << c.r << ")";
}

// Every pixel starts the same, and each one is checked, so a result that depended on position
// would fail. Brightness and saturation leave the colour alone at 256. 255 takes 100 down to 99,
// while 512 takes 100 to 199 and clips 200 at 255. With saturation 0 the pixel becomes the channel
// mean: (30+60+90)/3 = 60, and 255/3 = 85.
TEST(ColorEffects, HandWorkedValues) {
    const struct {
        int brightness, contrast, saturation;
        Bgr in, out;
    } rows[] = {
        {256, 0, 256, {12, 140, 250}, {12, 140, 250}}, // identity
        {255, 0, 255, {100, 100, 100}, {99, 99, 99}},  // neutral values: one step darker
        {255, 0, 255, {0, 0, 0}, {0, 0, 0}},
        {256, 100, 256, {170, 171, 169}, {170, 234, 106}}, // 100 counts as 99: k = 63.66
        {256, 99, 256, {170, 171, 169}, {170, 234, 106}},
        {256, -50, 256, {0, 100, 255}, {50, 121, 230}}, // k = cos(-50 * 0.015708)
        {256, 0, 0, {30, 60, 90}, {60, 60, 60}},        // no saturation: the mean
        {256, 0, 0, {0, 0, 255}, {85, 85, 85}},
        {512, 0, 256, {0, 100, 200}, {0, 199, 255}}, // doubled, clipped
    };
    for (const auto& r : rows) {
        TBitmap bmp = Filled(3, 2, r.in);
        ApplyColorEffects(bmp, r.brightness, r.contrast, r.saturation);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(At(bmp, x, y), r.out)
                    << r.brightness << "/" << r.contrast << "/" << r.saturation << " " << r.in;
    }
}

// Grey pixels give every channel the same value. At 40 the middle values rise (30 to 45, 100 to
// 133) while 0 and 255 stay put. At -40 they fall (30 to 14), and 0 leaves 77 unchanged.
TEST(Exposure, HandWorkedValues) {
    const struct {
        float exposure;
        int in, out;
    } rows[] = {
        {40, 0, 0},    {40, 30, 45},   {40, 100, 133},  {40, 200, 221}, {40, 255, 255},
        {-40, 30, 14}, {-40, 100, 58}, {-40, 200, 166}, {0, 77, 77},
    };
    for (const auto& r : rows) {
        TBitmap bmp = Filled(2, 2, {r.in, r.in, r.in});
        ApplyExposure(bmp, r.exposure);
        EXPECT_EQ(At(bmp, 1, 1), (Bgr{r.out, r.out, r.out})) << r.exposure << " " << r.in;
    }
}

// 30, 100 and 200 map to the same values as in the grey rows at 40, so one mapping serves all
// three channels.
TEST(Exposure, EveryChannelUsesTheSameTable) {
    TBitmap bmp = Filled(1, 1, {30, 100, 200});
    ApplyExposure(bmp, 40);
    EXPECT_EQ(At(bmp, 0, 0), (Bgr{45, 133, 221}));
}

// The overlay's position goes in the third and sixth arguments, with 128 as the fifth. At (-1,-1)
// only the overlay's lower-right pixel lands in the frame, at (0,0). At (3,2) only its upper-left
// pixel does.
TEST(Blend, ClipsAtEveryEdge) {
    const Bgr base{10, 10, 10};
    const Bgr mixed{105, 105, 105}; // (128 * 10 + 128 * 200) / 256
    const struct {
        int x, y;
        std::vector<std::pair<int, int>> changed; // destination pixels that change
    } rows[] = {
        {0, 0, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {-1, -1, {{0, 0}}},        // only the overlay's lower right pixel shows
        {3, 2, {{3, 2}}},          // a box past the right and bottom edges
        {-2, 0, {}},               // entirely left of the frame
        {4, 0, {}},                // entirely right of it
        {1, -1, {{1, 0}, {2, 0}}}, // above the top: its lower row
    };
    for (const auto& r : rows) {
        // A fresh destination for each row, so blends from earlier rows cannot add up.
        TBitmap dst = Filled(4, 3, base);
        const TBitmap overlay = Filled(2, 2, {200, 200, 200});
        BlendBitmap(dst, overlay, r.x, 1, 128, r.y);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                const bool expected = std::find(r.changed.begin(), r.changed.end(),
                                                std::make_pair(x, y)) != r.changed.end();
                EXPECT_EQ(At(dst, x, y), expected ? mixed : base)
                    << "overlay at " << r.x << "," << r.y << " pixel " << x << "," << y;
            }
    }
}

// The expected values fit weights alpha and 256 - alpha, summed and divided by 256, then
// truncated. With 64: (192*10 + 64*200)/256 = 57.5, which gives 57. With 255: 51010/256 gives 199,
// not 200.
TEST(Blend, Opacity) {
    const struct {
        int alpha;
        int out;
    } rows[] = {{0, 10}, {255, 199}, {64, 57}};
    for (const auto& r : rows) {
        TBitmap dst = Filled(3, 3, {10, 10, 10});
        BlendBitmap(dst, Filled(3, 3, {200, 200, 200}), 0, 1, r.alpha, 0);
        EXPECT_EQ(At(dst, 2, 2), (Bgr{r.out, r.out, r.out})) << r.alpha;
    }
}

} // namespace
