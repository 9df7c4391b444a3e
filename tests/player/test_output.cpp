// The player's drawing rules and its event queue, without threads.
#include "bitmap.h"
#include "eventqueue.h"
#include "output.h"
#include "playback.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using player::TDisplayRect;

TEST(PictureRect, CentresTheLargestEvenRectangleOfTheShape) {
    struct Case {
        int displayWidth, displayHeight;
        double aspect;
        TDisplayRect expected;
    } cases[] = {
        {640, 360, 4.0 / 3, {80, 0, 480, 360}},    // 4:3 in 16:9: full height
        {640, 480, 16.0 / 9, {0, 60, 640, 360}},   // 16:9 in 4:3: full width
        {301, 200, 1.0, {50, 0, 200, 200}},        // width rounded down to even
        {300, 300, 4.0 / 3, {0, 38, 300, 224}},    // round(225) cleared to 224
        {640, 360, 640.0 / 360, {0, 0, 640, 360}}, // the display's own shape
    };
    for (const Case& c : cases)
        EXPECT_EQ(player::PictureRect(c.displayWidth, c.displayHeight, c.aspect), c.expected)
            << c.displayWidth << "x" << c.displayHeight << " " << c.aspect;
}

TEST(PictureAspect, ForcedOwnOrFilling) {
    EXPECT_DOUBLE_EQ(player::PictureAspect(-1, 640, 360, {1, 1}, 320, 240), 640.0 / 360);
    EXPECT_DOUBLE_EQ(player::PictureAspect(2.5f, 640, 360, {1, 1}, 320, 240), 2.5);
    EXPECT_DOUBLE_EQ(player::PictureAspect(0, 640, 360, {0, 1}, 320, 240), 4.0 / 3);
    EXPECT_DOUBLE_EQ(player::PictureAspect(0, 640, 360, {-1, 1}, 320, 240), 4.0 / 3);
    EXPECT_DOUBLE_EQ(player::PictureAspect(0, 640, 360, {16, 11}, 720, 576), 16.0 / 11 * 1.25);
    // Filling needs a known display size.
    EXPECT_DOUBLE_EQ(player::PictureAspect(-1, 0, 0, {1, 1}, 320, 240), 4.0 / 3);
}

// A 6 x 4 YUV 4:2:0 picture of one colour.
struct TinyPicture {
    std::vector<uint8_t> y = std::vector<uint8_t>(24, 100);
    std::vector<uint8_t> u = std::vector<uint8_t>(6, 128);
    std::vector<uint8_t> v = std::vector<uint8_t>(6, 128);
    uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    int linesize[3] = {6, 3, 3};
};

// A subtitle rectangle of one palette colour (alpha, Y, U, V).
struct TinySubtitle {
    std::vector<uint8_t> indexes;
    uint32_t palette[1];
    AVSubtitleRect rect{};
    TinySubtitle(int x, int y, int w, int h, uint32_t ayuv) : indexes(w * h, 0) {
        palette[0] = ayuv;
        rect.type = SUBTITLE_BITMAP;
        rect.x = x;
        rect.y = y;
        rect.w = w;
        rect.h = h;
        rect.data[0] = indexes.data();
        rect.data[1] = reinterpret_cast<uint8_t*>(palette);
        rect.linesize[0] = w;
    }
};

TEST(BlendSubtitle, OpaqueBlockReplacesLumaAndChroma) {
    TinyPicture picture;
    TinySubtitle sub(0, 0, 2, 2, 0xffc83c50); // alpha 255, Y 200, U 60, V 80
    player::BlendSubtitleRect(picture.planes, picture.linesize, 6, 4, sub.rect);
    EXPECT_EQ(picture.y[0], 200);
    EXPECT_EQ(picture.y[7], 200);
    EXPECT_EQ(picture.y[2], 100) << "outside the rectangle";
    EXPECT_EQ(picture.y[12], 100);
    // Four pixels: blend(1020 / 4, 128, 240, 2) = 240 * 255 / 1020 = 60.
    EXPECT_EQ(picture.u[0], 60);
    EXPECT_EQ(picture.v[0], 80);
    EXPECT_EQ(picture.u[1], 128);
}

TEST(BlendSubtitle, PartialBlocksAndTranslucencyFollowTheIntegerRule) {
    TinyPicture picture;
    // At (1, 1), 2 x 2: one pixel in each of four chroma blocks.
    TinySubtitle sub(1, 1, 2, 2, 0x80c83c50); // alpha 128
    player::BlendSubtitleRect(picture.planes, picture.linesize, 6, 4, sub.rect);
    // Luma: (100 * 127 + 200 * 128) / 255 = 150.
    EXPECT_EQ(picture.y[7], 150);
    EXPECT_EQ(picture.y[0], 100);
    // Single pixel: blend(128 / 4, 128, 60, 0) = (128 * 223 + 60 * 32) / 255 = 119.
    EXPECT_EQ(picture.u[0], 119);
    EXPECT_EQ(picture.u[4], 119);
    EXPECT_EQ(picture.u[2], 128) << "untouched block";

    // Two pixels of a block (one row of 2 at an odd row):
    // blend(256 / 4, 128, 120, 1) = (256 * 191 + 120 * 64) / 510 = 110.
    TinyPicture second;
    TinySubtitle row(2, 1, 2, 1, 0x80c83c50);
    player::BlendSubtitleRect(second.planes, second.linesize, 6, 4, row.rect);
    EXPECT_EQ(second.u[1], 110);
}

TEST(BlendSubtitle, RectangleIsClippedIntoThePicture) {
    TinyPicture picture;
    // 8 wide at x 4 in a 6 wide picture: clipped to 6 wide at x 0.
    TinySubtitle sub(4, 3, 8, 1, 0xffc83c50);
    sub.rect.linesize[0] = 8;
    player::BlendSubtitleRect(picture.planes, picture.linesize, 6, 4, sub.rect);
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(picture.y[18 + x], 200) << x;
    EXPECT_EQ(picture.y[12], 100);
}

TEST(Waveform, StartsAtTheHeardSampleOrANearbyCrossing) {
    std::vector<int16_t> ring(player::kVisualisationSamples, 0);
    // No crossing: the heard sample, 2 display widths back.
    EXPECT_EQ(player::WaveformStart(ring, 1000, 0, 0, 0, 44100, 1, 100), 800);
    // Unplayed bytes move it further back (2 bytes per mono sample), and
    // the ring wraps.
    EXPECT_EQ(player::WaveformStart(ring, 100, 200, 0, 0, 44100, 1, 100),
              player::kVisualisationSamples - 200);
    // A sign change between positions +4 and +5 of a candidate picks it.
    ring[794] = -1;
    ring[790] = 500;
    EXPECT_EQ(player::WaveformStart(ring, 1000, 0, 0, 0, 44100, 1, 100), 790);
}

TEST(Waveform, DrawsBarsFromTheBandCentres) {
    std::vector<int16_t> ring(player::kVisualisationSamples, 0);
    TBitmap image(8, 20);
    for (int x = 0; x < 8; ++x)
        ring[static_cast<size_t>(x)] = x < 4 ? 16384 : -16384;
    player::DrawWaveform(image, ring, 0, 1);
    auto white = [&](int x, int y) { return image.ScanLine(y)[3 * x] == 255; };
    // Band 20 high: scale 9; 16384 * 9 >> 15 = 4 rows down from row 10;
    // -16384 gives -5: 5 rows up from row 9.
    for (int y = 0; y < 20; ++y) {
        EXPECT_EQ(white(0, y), y >= 10 && y < 14) << y;
        EXPECT_EQ(white(6, y), y >= 5 && y < 10) << y;
    }
    // Two channels: a separator line between the bands.
    TBitmap stereo(8, 20);
    std::vector<int16_t> silent(player::kVisualisationSamples, 0);
    player::DrawWaveform(stereo, silent, 0, 2);
    EXPECT_TRUE(stereo.ScanLine(10)[0] == 255);
    EXPECT_TRUE(stereo.ScanLine(5)[0] == 0);
}

TEST(PlayerEventQueue, MergesTheSameKindAndDropsTheOldestPastTen) {
    using player::TPlayerEvent;
    using player::TPlayerEventKind;
    player::TPlayerEventQueue queue;
    EXPECT_EQ(queue.Take().Kind, TPlayerEventKind::None);
    queue.Post({TPlayerEventKind::State, player::psPlay, 0});
    queue.Post({TPlayerEventKind::State, player::psPause, 0});
    queue.Post({TPlayerEventKind::Position, player::psPlay, 10});
    queue.Post({TPlayerEventKind::Position, player::psPlay, 20});
    TPlayerEvent first = queue.Take();
    EXPECT_EQ(first.Kind, TPlayerEventKind::State);
    EXPECT_EQ(first.State, player::psPause) << "the newest of the merged states";
    EXPECT_EQ(queue.Take().Position, 20);
    EXPECT_TRUE(queue.Empty());

    // Twelve alternating events: the first two are lost.
    for (int i = 0; i < 12; ++i)
        queue.Post(i % 2 ? TPlayerEvent{TPlayerEventKind::State, player::psStep, i}
                         : TPlayerEvent{TPlayerEventKind::Position, player::psPlay, i});
    for (int i = 2; i < 12; ++i)
        EXPECT_EQ(queue.Take().Position, i);
    EXPECT_EQ(queue.Take().Kind, TPlayerEventKind::None);
}

} // namespace
