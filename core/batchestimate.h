// Speed and time left of a batch: smoothed from the progress reports, the
// file's and the whole batch's, with the batch's share done weighted by the
// length of each file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Source time converted per wall time, smoothed over the last seconds.
// Times are microseconds; the wall clock is any steady clock.
class TSpeedEstimate {
public:
    // `doneUs` of the source were converted by wall time `wallUs`.
    void Report(int64_t wallUs, int64_t doneUs);
    // The next report measures nothing, only starts a new interval: after a
    // pause, or when the done time jumped (a file that ended early).
    void Restart() { haveLast_ = false; }
    // Too little time measured yet for a figure worth showing.
    bool Estimating() const { return measuredUs_ < kWarmUpUs; }
    // Times real time; 0 while nothing was measured.
    double Speed() const { return speed_; }
    // Wall time for `remainingUs` of source; -1 while estimating or when
    // the work has (nearly) stalled.
    int64_t TimeLeft(int64_t remainingUs) const;

    static constexpr int64_t kWarmUpUs = 3'000'000;   // "estimating..." this long
    static constexpr double kSmoothingUs = 5'000'000; // time constant of the average
    static constexpr double kStalledSpeed = 0.001;    // slower counts as stalled

private:
    bool haveLast_ = false;
    bool haveSpeed_ = false;
    int64_t lastWall_ = 0;
    int64_t lastDone_ = 0;
    int64_t measuredUs_ = 0; // wall time inside measured intervals
    double speed_ = 0;
};

// What the progress window and the command-line status line show.
struct TBatchFigures {
    int FilePercent = -1;  // 0..100; -1 when the file's length is unknown
    int BatchPercent = 0;  // 0..100, weighted by the files' lengths
    std::string FileSpeed; // "2.4x", or "estimating..."
    std::string FileLeft;  // "1:05", "1:02:03", "estimating..." or "unknown"
    std::string BatchSpeed;
    std::string BatchLeft;
};

// The progress of one batch. Tasks are numbered from 0 in the order given.
class TBatchProgress {
public:
    // `lengthsUs`: the source length each task converts; 0 or less when
    // unknown (such a task weighs as much as the average known one).
    void Start(const std::vector<int64_t>& lengthsUs, int64_t wallUs);
    // A progress report of `task`: `doneUs` converted of `totalUs`
    // (-1: unknown; the length given at Start is used).
    void Report(int task, int64_t doneUs, int64_t totalUs, int64_t wallUs);
    // The task ended (converted, failed or stopped): its whole weight is done.
    void TaskEnded(int task);
    // Pause and resume: the time in between is not measured.
    void Paused();

    TBatchFigures Figures() const;
    int TaskCount() const { return static_cast<int>(weights_.size()); }

private:
    int64_t BatchDone() const;
    int64_t TotalWeight() const;

    std::vector<int64_t> weights_; // microseconds of source per task
    std::vector<bool> ended_;
    int current_ = -1;
    int64_t currentDone_ = 0;  // of the current task's weight
    int64_t currentTotal_ = 0; // the current task's own length (-1 unknown)
    int64_t currentRaw_ = 0;   // its done time as reported
    TSpeedEstimate file_;
    TSpeedEstimate batch_;
};

// "m:ss" below an hour, else "h:mm:ss"; negative: "unknown".
std::string TimeLeftText(int64_t us);
// The status line of plumo-convert: "[1/3] name  42%  2.4x  0:12 left |
// batch 21%  0:40 left".
std::string StatusLine(const TBatchFigures& figures, int task, int tasks, const std::string& name);

inline constexpr std::string_view kEstimating = "estimating...";
