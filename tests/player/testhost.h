// A host for the player core without a display: runs the event loop in a
// thread of its own and records what would have been shown.
#pragma once

#include "playback.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace playertest {

// One picture put on show: its time and the audio clock at that moment.
struct TShown {
    double Pts;
    double AudioClock;
};

class TTestHost : public player::IPlaybackHost, public TFFBaseComponent {
public:
    ~TTestHost() override { StopLoop(); }

    // Starts handling events for `playback` (events posted earlier wait).
    void Start(player::TPlayback* playback);
    // Ends the event loop; the playback can then be closed from the caller.
    void StopLoop();

    TFFBaseComponent* LogSender() override { return this; }
    void PostPlaybackEvent(player::TPlaybackEvent event) override;
    void ReportPosition() override;
    void DisplayPicture(player::TPictureSlot* slot) override;
    void DisplayVisualisation() override { visualisations_++; }
    void HookPicture(AVFrame* picture, double time) override;

    std::vector<TShown> Shown() const;
    std::vector<double> Queued() const;
    int Visualisations() const { return visualisations_.load(); }
    bool EndSeen() const { return endSeen_.load(); }

private:
    void Loop();

    std::atomic<player::TPlayback*> playback_{nullptr};
    std::thread loop_;
    mutable std::mutex mutex_; // guards events_, stop_, shown_, queued_
    std::condition_variable cond_;
    std::deque<player::TPlaybackEvent> events_;
    bool stop_ = false;
    std::vector<TShown> shown_;
    std::vector<double> queued_;
    std::atomic<int> visualisations_{0};
    std::atomic<bool> endSeen_{false};
};

} // namespace playertest
