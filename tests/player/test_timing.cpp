// The timing rules of the player core, each alone.
#include "playback.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using player::TFrameTimer;

TEST(TargetTime, FirstPictureIsDueAtOnceThenFollowsItsTimes) {
    TFrameTimer timer;
    timer.FrameTimer = 100.0;
    EXPECT_DOUBLE_EQ(player::NextTargetTime(timer, 0.0, NAN), 100.0);
    EXPECT_DOUBLE_EQ(player::NextTargetTime(timer, 0.04, NAN), 100.04);
    EXPECT_DOUBLE_EQ(timer.LastDelay, 0.04);
    // A jump backwards or of 10 s or more keeps the previous pace.
    EXPECT_DOUBLE_EQ(player::NextTargetTime(timer, 0.02, NAN), 100.08);
    EXPECT_DOUBLE_EQ(player::NextTargetTime(timer, 20.0, NAN), 100.12);
}

TEST(TargetTime, FollowsTheAudioClock) {
    struct Case {
        double avDiff; // video clock minus audio clock
        double expectedDelay;
    };
    const Case cases[] = {
        {0.0, 0.04},    // in step
        {0.019, 0.04},  // within the threshold (half a frame)
        {-0.019, 0.04}, //
        {0.021, 0.08},  // video ahead: wait twice as long
        {-0.021, 0.0},  // video behind: show at once
        {-0.5, 0.0},    //
        {12.0, 0.04},   // 10 s or more apart: a jump, not a drift
        {-12.0, 0.04},  //
    };
    for (const Case& c : cases) {
        TFrameTimer timer;
        timer.FrameTimer = 50.0;
        timer.LastPts = 1.0;
        timer.LastDelay = 0.04;
        const double target = player::NextTargetTime(timer, 1.04, c.avDiff);
        EXPECT_NEAR(target - 50.0, c.expectedDelay, 1e-9) << "diff " << c.avDiff;
    }
}

TEST(TargetTime, ShortFramesUseTheMinimumThreshold) {
    TFrameTimer timer;
    timer.LastPts = 1.0;
    timer.LastDelay = 0.005;
    // 5 ms frames: a 9 ms lead is below the 10 ms threshold, 11 ms is not.
    EXPECT_NEAR(player::NextTargetTime(timer, 1.005, 0.009), 0.005, 1e-9);
    EXPECT_NEAR(player::NextTargetTime(timer, 1.010, 0.011), 0.015, 1e-9);
}

TEST(PictureTime, UnknownTakesTheDecodedClockAndRepeatsLengthenTheFrame) {
    double clock = 0;
    EXPECT_DOUBLE_EQ(player::PictureTime(clock, 2.0, 0.04, 0), 2.0);
    EXPECT_DOUBLE_EQ(clock, 2.04);
    EXPECT_DOUBLE_EQ(player::PictureTime(clock, NAN, 0.04, 1), 2.04) << "no time: the clock's";
    EXPECT_DOUBLE_EQ(clock, 2.04 + 0.06) << "one repeated field: 1.5 frames";
    EXPECT_DOUBLE_EQ(player::PictureTime(clock, NAN, 0.04, 2), 2.10);
    EXPECT_DOUBLE_EQ(clock, 2.10 + 0.08);
    // Time 0 is a time like any other (the first picture, after a seek back
    // to the start), not "unknown".
    EXPECT_DOUBLE_EQ(player::PictureTime(clock, 0, 0.04, 0), 0);
    EXPECT_DOUBLE_EQ(clock, 0.04);
}

TEST(Subtitles, ExpireAtTheirEndOrWhenTheNextStarts) {
    player::TSubtitleSlot first;
    first.Pts = 1.0;
    first.Sub.start_display_time = 0;
    first.Sub.end_display_time = 500;
    player::TSubtitleSlot second;
    second.Pts = 1.2;
    second.Sub.start_display_time = 100;
    EXPECT_FALSE(player::SubtitleExpired(first, nullptr, 1.4));
    EXPECT_TRUE(player::SubtitleExpired(first, nullptr, 1.51));
    EXPECT_FALSE(player::SubtitleExpired(first, &second, 1.3));
    EXPECT_TRUE(player::SubtitleExpired(first, &second, 1.31));
}

TEST(Subtitles, PaletteBecomesYuvaWithinStudioRange) {
    struct Case {
        uint32_t rgba;
        uint32_t yuva;
    };
    const Case cases[] = {
        {0xff000000, 0xff108080}, // opaque black: Y 16, U and V 128
        {0x80ffffff, 0x80eb8080}, // half-transparent white: Y 235
        {0xffff0000, 0xff515af0}, // red: Y 81, U 90, V 240
        {0xff00ff00, 0xff913622}, // green: Y 145, U 54, V 34
        {0xff0000ff, 0xff29f06e}, // blue: Y 41, U 240, V 110
        {0x00000000, 0x00108080}, // transparent: alpha kept
    };
    for (const Case& c : cases)
        EXPECT_EQ(player::RgbaToYuva(c.rgba), c.yuva) << std::hex << c.rgba;
}

} // namespace
