// The batch's speed and time left, from recorded progress sequences.
#include "batchestimate.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kSecond = 1'000'000;

// Reports every half second from `fromUs` for `seconds` of wall time,
// converting at `speed` times real time; returns the done time reached.
int64_t Feed(TSpeedEstimate& estimate, int64_t& wall, int64_t done, double seconds, double speed) {
    for (int i = 0; i < static_cast<int>(seconds * 2); ++i) {
        wall += kSecond / 2;
        done += static_cast<int64_t>(speed * kSecond / 2);
        estimate.Report(wall, done);
    }
    return done;
}

TEST(SpeedEstimate, SteadyWorkGivesItsSpeedAfterTheFirstSeconds) {
    TSpeedEstimate estimate;
    int64_t wall = 0;
    estimate.Report(wall, 0);
    int64_t done = Feed(estimate, wall, 0, 2.5, 2.0);
    EXPECT_TRUE(estimate.Estimating());
    EXPECT_EQ(estimate.TimeLeft(10 * kSecond), -1);
    done = Feed(estimate, wall, done, 1.0, 2.0);
    EXPECT_FALSE(estimate.Estimating());
    EXPECT_NEAR(estimate.Speed(), 2.0, 1e-9);
    EXPECT_EQ(done, 7 * kSecond);
    // 40 s of source left at twice real time.
    EXPECT_NEAR(estimate.TimeLeft(40 * kSecond), 20 * kSecond, 1000);
}

TEST(SpeedEstimate, SpeedingUpRisesSmoothlyWithoutOvershooting) {
    TSpeedEstimate estimate;
    int64_t wall = 0;
    estimate.Report(wall, 0);
    int64_t done = Feed(estimate, wall, 0, 10, 1.0);
    EXPECT_NEAR(estimate.Speed(), 1.0, 1e-9);
    double previous = estimate.Speed();
    done = Feed(estimate, wall, done, 0.5, 3.0);
    // One fast report moves the figure only a little.
    EXPECT_GT(estimate.Speed(), 1.0);
    EXPECT_LT(estimate.Speed(), 1.5);
    for (int i = 0; i < 40; ++i) {
        done = Feed(estimate, wall, done, 0.5, 3.0);
        EXPECT_GE(estimate.Speed(), previous);
        EXPECT_LE(estimate.Speed(), 3.0 + 1e-9);
        previous = estimate.Speed();
    }
    EXPECT_GT(estimate.Speed(), 2.9);
}

TEST(SpeedEstimate, StalledWorkMakesTheTimeLeftGrowUntilUnknown) {
    TSpeedEstimate estimate;
    int64_t wall = 0;
    estimate.Report(wall, 0);
    const int64_t done = Feed(estimate, wall, 0, 10, 2.0);
    int64_t previous = estimate.TimeLeft(30 * kSecond);
    EXPECT_NEAR(previous, 15 * kSecond, 1000);
    for (int i = 0; i < 10; ++i) {
        Feed(estimate, wall, done, 0.5, 0.0);
        const int64_t left = estimate.TimeLeft(30 * kSecond);
        EXPECT_GT(left, previous);
        previous = left;
    }
    Feed(estimate, wall, done, 60, 0.0);
    EXPECT_EQ(estimate.TimeLeft(30 * kSecond), -1);
}

TEST(SpeedEstimate, ARestartLeavesThePauseOutOfTheSpeed) {
    TSpeedEstimate estimate;
    int64_t wall = 0;
    estimate.Report(wall, 0);
    int64_t done = Feed(estimate, wall, 0, 5, 2.0);
    estimate.Restart();
    wall += 100 * kSecond; // paused
    estimate.Report(wall, done);
    Feed(estimate, wall, done, 1, 2.0);
    EXPECT_NEAR(estimate.Speed(), 2.0, 1e-9);
}

TEST(BatchProgress, WeighsFilesByLengthAndCountsEndedOnesWhole) {
    TBatchProgress batch;
    batch.Start({60 * kSecond, 20 * kSecond, 0}, 0); // the third: unknown, weighs 40 s
    TBatchFigures f = batch.Figures();
    EXPECT_EQ(f.BatchPercent, 0);
    EXPECT_EQ(f.BatchLeft, kEstimating);
    int64_t wall = 0;
    // Reports of `task` every half second, one second of source each, up to `upTo`.
    const auto feed = [&](int task, int64_t upTo, int64_t total) {
        for (int64_t done = 0; done <= upTo; done += kSecond) {
            wall += kSecond / 2;
            batch.Report(task, done, total, wall);
        }
    };
    feed(0, 30 * kSecond, 60 * kSecond);
    f = batch.Figures();
    EXPECT_EQ(f.FilePercent, 50);
    EXPECT_EQ(f.BatchPercent, 25); // 30 of 120 s
    EXPECT_EQ(f.FileSpeed, "2.0x");
    EXPECT_EQ(f.FileLeft, "0:15");
    EXPECT_EQ(f.BatchSpeed, "2.0x");
    EXPECT_EQ(f.BatchLeft, "0:45");
    batch.TaskEnded(0); // failed half-way: its rest is not waited for
    EXPECT_EQ(batch.Figures().BatchPercent, 50);
    EXPECT_EQ(batch.Figures().BatchLeft, "0:30");
    // The next file starts at 0 without a jump in the speed.
    feed(1, 10 * kSecond, 20 * kSecond);
    f = batch.Figures();
    EXPECT_EQ(f.FilePercent, 50);
    EXPECT_EQ(f.BatchPercent, 58); // 70 of 120 s
    EXPECT_EQ(f.BatchSpeed, "2.0x");
    EXPECT_EQ(f.BatchLeft, "0:25");
    batch.TaskEnded(1);
    // A file of unknown length: no percentage of its own, its weight at most.
    wall += kSecond / 2;
    batch.Report(2, 100 * kSecond, -1, wall);
    f = batch.Figures();
    EXPECT_EQ(f.FilePercent, -1);
    EXPECT_EQ(f.BatchPercent, 100);
}

TEST(BatchProgress, ReportsOfAnEndedOrUnknownTaskAreIgnored) {
    TBatchProgress batch;
    batch.Start({10 * kSecond}, 0);
    batch.TaskEnded(0);
    batch.Report(0, 5 * kSecond, 10 * kSecond, kSecond);
    batch.Report(7, 5 * kSecond, 10 * kSecond, kSecond);
    batch.TaskEnded(-1);
    EXPECT_EQ(batch.Figures().BatchPercent, 100);
}

TEST(BatchProgress, TextsOfTimesAndTheStatusLine) {
    const std::pair<int64_t, const char*> times[] = {{-1, "unknown"},
                                                     {0, "0:00"},
                                                     {65 * kSecond, "1:05"},
                                                     {3723 * kSecond, "1:02:03"},
                                                     {59 * kSecond + 600'000, "1:00"}};
    for (const auto& [us, text] : times)
        EXPECT_EQ(TimeLeftText(us), text) << us;
    TBatchFigures f;
    f.FilePercent = 42;
    f.FileSpeed = "2.4x";
    f.FileLeft = "0:12";
    f.BatchPercent = 21;
    f.BatchSpeed = "2.1x";
    f.BatchLeft = "0:40";
    EXPECT_EQ(StatusLine(f, 0, 3, "a.wmv"),
              "[1/3] a.wmv  42%  2.4x  0:12 left | batch 21%  0:40 left");
    f.FilePercent = -1;
    f.FileSpeed = f.FileLeft = f.BatchLeft = std::string(kEstimating);
    EXPECT_EQ(StatusLine(f, 1, 3, "b.mp3"), "[2/3] b.mp3  estimating... | batch 21%");
}

} // namespace
