// The crop dialog's arithmetic: fitting a picture into a box, margins in
// preview and source pixels, keeping a dragged rectangle on the picture,
// and the cropped, processed output picture.
#include "cropgeometry.h"
#include "effects.h"

#include <gtest/gtest.h>

#include <cstring>

// How gtest prints the two records in failure messages.
void PrintTo(const TCropRect& r, std::ostream* os) {
    *os << "{" << r.Left << "," << r.Top << "," << r.Width << "," << r.Height << "}";
}
void PrintTo(const TCropMargins& m, std::ostream* os) {
    *os << "{up " << m.Up << ", left " << m.Left << ", right " << m.Right << ", down " << m.Down
        << "}";
}

namespace {

// A picture whose every pixel differs: a ramp in all three channels.
TBitmap Ramp(int w, int h) {
    TBitmap bmp(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bmp.SetPixel(x, y, static_cast<uint8_t>((x * 7 + y) % 256),
                         static_cast<uint8_t>((x + y * 5) % 256),
                         static_cast<uint8_t>((x * 3 + y * 3) % 256));
    return bmp;
}

TBitmap Region(const TBitmap& src, int left, int top, int w, int h) {
    TBitmap out(w, h);
    for (int y = 0; y < h; ++y)
        std::memcpy(out.ScanLine(y), src.ScanLine(top + y) + left * 3, static_cast<size_t>(w) * 3);
    return out;
}

bool SamePixels(const TBitmap& a, const TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(a.Width()) * 3) != 0)
            return false;
    return true;
}

const TCropRect kPicture{9, 1, 402, 301}; // a 640 x 480 frame in the 420 x 303 preview

} // namespace

TEST(CropGeometry, FitRect) {
    const struct {
        int w, h, boxW, boxH;
        TCropRect fit;
    } rows[] = {
        {640, 480, 420, 303, {8, 0, 404, 303}},    // full height, 8 free at each side
        {1920, 1080, 420, 303, {0, 33, 420, 237}}, // full width, 33.375 free above and below
        {420, 303, 420, 303, {0, 0, 420, 303}},    // same proportions
        {100, 100, 103, 100, {2, 0, 99, 100}},     // 1.5 rounds to 2
        {100, 100, 105, 100, {2, 0, 101, 100}},    // 2.5 rounds to the even 2
        {0, 480, 420, 303, {0, 0, 420, 303}},      // no picture: the whole box
    };
    for (const auto& r : rows)
        EXPECT_EQ(FitRect(r.w, r.h, r.boxW, r.boxH), r.fit) << r.w << "x" << r.h;
    EXPECT_EQ(ShrinkRect(FitRect(640, 480, 420, 303), 1), kPicture);
}

TEST(CropGeometry, MarginsAndRectangle) {
    const TCropMargins m{30, 11, 41, 21};
    const TCropRect r = RectFromMargins(m, kPicture);
    EXPECT_EQ(r, (TCropRect{20, 31, 350, 250}));
    EXPECT_EQ(MarginsFromRect(r, kPicture), m);
    // A rectangle lying past the picture's edges (within the tolerance)
    // gives 0, never a negative margin.
    EXPECT_EQ(MarginsFromRect(TCropRect{7, 0, 406, 304}, kPicture), TCropMargins{});
}

TEST(CropGeometry, SourceMarginsAreScaledRoundedAndEven) {
    const struct {
        TCropMargins view;
        int sw, sh;
        TCropRect picture;
        TCropMargins source;
    } rows[] = {
        // 30 * 480 / 301 = 47.8 -> 48.
        {{30, 0, 0, 0}, 640, 480, kPicture, {48, 0, 0, 0}},
        // 10 * 470 / 100 = 47, odd -> 46; 3 * 470 / 100 = 14.1 -> 14.
        {{0, 10, 3, 0}, 470, 480, {0, 0, 100, 301}, {0, 46, 14, 0}},
        // 25 * 402 / 100 = 100.5, a half -> the even 100.
        {{0, 0, 0, 25}, 640, 402, {0, 0, 100, 100}, {0, 0, 0, 100}},
        // The whole picture minus one pixel on each side, and nothing.
        {{0, 0, 0, 0}, 640, 480, kPicture, {0, 0, 0, 0}},
        // No picture yet: nothing is cut.
        {{30, 30, 30, 30}, 640, 480, {}, {0, 0, 0, 0}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(SourceMargins(r.view, r.sw, r.sh, r.picture), r.source);
    EXPECT_EQ(EvenTowardZero(47), 46);
    EXPECT_EQ(EvenTowardZero(-3), -2);
}

TEST(CropGeometry, ConfineKeepsTheRectangleOnThePicture) {
    // kPicture's right edge is 411 and its bottom edge 302.
    const struct {
        const char* what;
        TCropRect rect, saved;
        bool moving;
        TCropRect result;
    } rows[] = {
        {"move past the right edge keeps the size",
         {350, 50, 100, 80},
         {300, 50, 100, 80},
         true,
         {311, 50, 100, 80}},
        {"2 pixels past the right edge are tolerated",
         {313, 50, 100, 80},
         {300, 50, 100, 80},
         true,
         {313, 50, 100, 80}},
        {"resize past the right edge keeps the left edge",
         {300, 50, 150, 80},
         {300, 50, 100, 80},
         false,
         {300, 50, 111, 80}},
        {"move past the left edge keeps the size",
         {0, 50, 100, 80},
         {20, 50, 100, 80},
         true,
         {9, 50, 100, 80}},
        {"resize past the left edge keeps the right edge",
         {0, 50, 400, 80},
         {100, 50, 300, 80},
         false,
         {9, 50, 391, 80}},
        {"resize past the top edge keeps the bottom edge",
         {50, -10, 100, 100},
         {50, 20, 100, 70},
         false,
         {50, 1, 100, 89}},
        {"2 pixels past the bottom edge are outside",
         {50, 250, 100, 54},
         {50, 200, 100, 54},
         true,
         {50, 248, 100, 54}},
        {"1 pixel past the bottom edge is tolerated",
         {50, 249, 100, 54},
         {50, 200, 100, 54},
         true,
         {50, 249, 100, 54}},
        {"resize past the bottom edge keeps the top edge",
         {50, 200, 100, 150},
         {50, 200, 100, 60},
         false,
         {50, 200, 100, 102}},
        {"move past the right and bottom corner",
         {400, 290, 50, 40},
         {300, 200, 50, 40},
         true,
         {361, 262, 50, 40}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ConfineRect(r.rect, kPicture, r.saved, r.moving), r.result) << r.what;
}

TEST(CropOutput, NeutralAndIdentityEffectsLeaveTheCroppedFrame) {
    const TBitmap frame = Ramp(64, 48);
    const TCropMargins crop{4, 6, 10, 2};
    const TBitmap region = Region(frame, 6, 4, 64 - 16, 48 - 6);
    const struct {
        TEffectValues effects;
        bool on;
    } rows[] = {
        {{255, 0, 255, 0}, false}, // neutral: the frame as it is
        {{256, 0, 255, 0}, true},  // on, but 256 / 0 / 255 and exposure 0 change nothing
        {{256, 0, 256, 0}, true},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(EffectsOn(r.effects), r.on);
        EXPECT_TRUE(SamePixels(CropOutput(frame, crop, r.effects), region))
            << r.effects.Brightness << "/" << r.effects.Saturation;
    }
}

TEST(CropOutput, EffectsRunBothPassesOnTheKeptRegion) {
    const TBitmap frame = Ramp(64, 48);
    const TCropMargins crop{4, 6, 10, 2};
    const struct {
        TEffectValues effects;
    } rows[] = {
        {{255, 40, 255, 0}}, // contrast only: the colour pass with 255, then exposure 0
        {{255, 0, 255, 60}}, // exposure only: the colour pass with 255 darkens a step too
        {{300, -20, 128, -40}},
    };
    for (const auto& r : rows) {
        const TEffectValues& e = r.effects;
        EXPECT_TRUE(EffectsOn(e));
        // The same pixels as processing the whole frame and cropping after.
        TBitmap whole = frame;
        ApplyColorEffects(whole, e.Brightness, e.Contrast, e.Saturation);
        ApplyExposure(whole, static_cast<float>(e.Exposure));
        const TBitmap out = CropOutput(frame, crop, e);
        EXPECT_TRUE(SamePixels(out, Region(whole, 6, 4, 48, 42)))
            << e.Contrast << "/" << e.Exposure;
        EXPECT_FALSE(SamePixels(out, Region(frame, 6, 4, 48, 42)));
    }
}

TEST(CropOutput, MarginsLargerThanTheFrameLeaveAPixel) {
    const TBitmap frame = Ramp(16, 8);
    const TBitmap out = CropOutput(frame, {20, 20, 20, 20}, {});
    EXPECT_EQ(out.Width(), 1);
    EXPECT_EQ(out.Height(), 1);
    EXPECT_TRUE(CropOutput(TBitmap(), {}, {}).Empty());
}
