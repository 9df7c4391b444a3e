/*
 * Turns raw progress reports into the figures a progress window shows. TBatchProgress scales each
 * task's done time to a share of that task's weight. It then feeds two TSpeedEstimate objects: one
 * gets the current file's raw done time, the other the weighted done time of the whole batch.
 * Start must come first; Report, TaskEnded and Paused then update the state, and Figures reads it,
 * formatting times through TimeLeftText. Restart on an estimate makes its next report start a new
 * interval, so a jump in done time is never taken as speed.
 */
#include "batchestimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

void TSpeedEstimate::Report(int64_t wallUs, int64_t doneUs) {
    // Only an interval where the wall time moved forward is measured; a report at the same or an
    // earlier wall time adds nothing to the speed or to measuredUs_.
    if (haveLast_ && wallUs > lastWall_) {
        const double interval = static_cast<double>(wallUs - lastWall_);
        const double speed =
            std::max<double>(0, static_cast<double>(doneUs - lastDone_)) / interval;
        if (!haveSpeed_) {
            speed_ = speed;
            haveSpeed_ = true;
        } else {
            // An exponential average over time: a long interval weighs more
            // than a short one, whatever the reports' rhythm.
            const double weight = 1.0 - std::exp(-interval / kSmoothingUs);
            speed_ += weight * (speed - speed_);
        }
        measuredUs_ += wallUs - lastWall_;
    }
    // A report older than the last one leaves the baseline alone, so the next interval is still
    // measured from the latest wall time.
    if (!haveLast_ || wallUs >= lastWall_) {
        lastWall_ = wallUs;
        lastDone_ = doneUs;
        haveLast_ = true;
    }
}

int64_t TSpeedEstimate::TimeLeft(int64_t remainingUs) const {
    if (Estimating() || speed_ < kStalledSpeed)
        return -1;
    // For example, 10,000,000 remaining at speed 2.0 gives 5,000,000. A negative remainder counts
    // as zero.
    return static_cast<int64_t>(std::llround(std::max<int64_t>(remainingUs, 0) / speed_));
}

void TBatchProgress::Start(const std::vector<int64_t>& lengthsUs, int64_t wallUs) {
    int64_t known = 0;
    int knownCount = 0;
    for (int64_t length : lengthsUs)
        if (length > 0) {
            known += length;
            ++knownCount;
        }
    // Without any known length every task weighs a minute: the bar then
    // counts files.
    const int64_t average = knownCount > 0 ? known / knownCount : 60'000'000;
    weights_.clear();
    for (int64_t length : lengthsUs)
        weights_.push_back(length > 0 ? length : average);
    ended_.assign(weights_.size(), false);
    current_ = -1;
    currentDone_ = currentTotal_ = currentRaw_ = 0;
    file_ = TSpeedEstimate();
    batch_ = TSpeedEstimate();
    // A baseline at zero done, so the first task report already measures an interval.
    batch_.Report(wallUs, 0);
}

void TBatchProgress::Report(int task, int64_t doneUs, int64_t totalUs, int64_t wallUs) {
    // Reports for an ended task are ignored, so a late report cannot take back the full weight
    // that TaskEnded counted.
    if (task < 0 || task >= TaskCount() || ended_[task])
        return;
    if (task != current_) {
        // The next file: its done time starts again, the speed goes on.
        current_ = task;
        file_.Restart();
        batch_.Restart();
    }
    doneUs = std::max<int64_t>(doneUs, 0);
    const int64_t weight = weights_[task];
    currentTotal_ = totalUs > 0 ? totalUs : -1;
    currentRaw_ = doneUs;
    // Scales to the task's weight. For example, 30 s done of a 60 s total with a weight of 90 s
    // gives 45 s. Without a total, the raw done time is capped at the weight.
    currentDone_ = totalUs > 0
                       ? static_cast<int64_t>(static_cast<double>(std::min(doneUs, totalUs)) /
                                              totalUs * weight)
                       : std::min(doneUs, weight);
    file_.Report(wallUs, doneUs);
    // The batch estimate measures weighted done time, so its speed and time left are in weight
    // units.
    batch_.Report(wallUs, BatchDone());
}

void TBatchProgress::TaskEnded(int task) {
    if (task < 0 || task >= TaskCount())
        return;
    ended_[task] = true;
    if (task == current_) {
        current_ = -1;
        currentDone_ = currentRaw_ = 0;
        currentTotal_ = 0;
    }
    // The rest of a file that ended early was never converted: the jump is
    // not speed.
    batch_.Restart();
}

void TBatchProgress::Paused() {
    file_.Restart();
    batch_.Restart();
}

int64_t TBatchProgress::BatchDone() const {
    int64_t done = 0;
    for (size_t i = 0; i < weights_.size(); ++i)
        if (ended_[i])
            done += weights_[i];
    // Ended tasks count their whole weight, and the current task adds its scaled share.
    return done + (current_ >= 0 ? currentDone_ : 0);
}

int64_t TBatchProgress::TotalWeight() const {
    int64_t total = 0;
    for (int64_t weight : weights_)
        total += weight;
    return total;
}

namespace {

std::string SpeedText(const TSpeedEstimate& estimate) {
    if (estimate.Estimating())
        return std::string(kEstimating);
    char text[32];
    snprintf(text, sizeof text, "%.1fx", estimate.Speed());
    return text;
}

std::string LeftText(const TSpeedEstimate& estimate, int64_t remainingUs) {
    if (estimate.Estimating())
        return std::string(kEstimating);
    return TimeLeftText(estimate.TimeLeft(remainingUs));
}

} // namespace

TBatchFigures TBatchProgress::Figures() const {
    TBatchFigures figures;
    const int64_t total = TotalWeight();
    const int64_t done = BatchDone();
    figures.BatchPercent =
        total > 0 ? static_cast<int>(std::clamp<int64_t>(done * 100 / total, 0, 100)) : 0;
    figures.BatchSpeed = SpeedText(batch_);
    figures.BatchLeft = LeftText(batch_, total - done);
    figures.FileSpeed = SpeedText(file_);
    if (current_ >= 0) {
        // The file's remaining time uses its reported length when known, else its weight.
        const int64_t length = currentTotal_ > 0 ? currentTotal_ : weights_[current_];
        if (currentTotal_ > 0)
            figures.FilePercent =
                static_cast<int>(std::clamp<int64_t>(currentRaw_ * 100 / currentTotal_, 0, 100));
        figures.FileLeft = LeftText(file_, length - currentRaw_);
    } else {
        figures.FileLeft = LeftText(file_, 0);
    }
    return figures;
}

std::string TimeLeftText(int64_t us) {
    if (us < 0)
        return "unknown";
    // Rounds to the nearest second: 1,499,999 gives 1 and 1,500,000 gives 2. For example, 3,725 s
    // prints as "1:02:05".
    const int64_t seconds = (us + 500'000) / 1'000'000;
    char text[48];
    if (seconds >= 3600)
        snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                 static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                 static_cast<long long>(seconds % 60));
    return text;
}

std::string StatusLine(const TBatchFigures& figures, int task, int tasks, const std::string& name) {
    std::string line = "[" + std::to_string(task + 1) + "/" + std::to_string(tasks) + "] " + name;
    if (figures.FilePercent >= 0)
        line += "  " + std::to_string(figures.FilePercent) + "%";
    line += "  " + figures.FileSpeed;
    // Estimating texts are left out of the line. "unknown" is still shown.
    if (figures.FileLeft != kEstimating)
        line += "  " + figures.FileLeft + " left";
    line += " | batch " + std::to_string(figures.BatchPercent) + "%";
    if (figures.BatchLeft != kEstimating)
        line += "  " + figures.BatchLeft + " left";
    return line;
}
