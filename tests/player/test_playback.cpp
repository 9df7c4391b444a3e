// Whole files played by the player core with SDL's dummy audio driver and a
// host that records what would be shown.
#include "ffloader.h"
#include "fflog.h"
#include "fixtures.h"
#include "mainthread.h"
#include "playback.h"
#include "stalledpipe.h"
#include "testhost.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using fixtures::FixturePath;
using player::TPlayback;
using player::TPlaybackSettings;
using playertest::StalledPipe;
using playertest::TShown;
using playertest::TTestHost;

int ThreadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

class Playback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader().LoadLibs(PlayerLibraries)) << FFLoader().LastError();
        ASSERT_EQ(sdl::SDL_Init(SDL_INIT_AUDIO), 0) << sdl::SDL_GetError();
        // A sanitizer starts a helper thread of its own with the first
        // thread of the process; let that happen before counting.
        std::thread([] {}).join();
        threadsBefore_ = ThreadCount();
    }
    void TearDown() override {
        Close();
        sdl::SDL_Quit();
    }

    bool Open(const std::string& file, const TPlaybackSettings& settings = {}) {
        playback_ = TPlayback::Open(file, settings, host_, error_);
        if (playback_)
            host_.Start(playback_.get());
        return playback_ != nullptr;
    }
    void Close() {
        host_.StopLoop();
        if (playback_)
            playback_->Close();
    }

    bool WaitForShown(size_t count) {
        return WaitUntil([&] { return host_.Shown().size() >= count; });
    }

    TTestHost host_;
    std::unique_ptr<TPlayback> playback_;
    std::string error_;
    int threadsBefore_ = 0;
};

TEST_F(Playback, PlaysToTheEndAndLeavesNoThreadBehind) {
    ASSERT_TRUE(Open(FixturePath("mpeg4_mp3.avi"))) << error_;
    EXPECT_TRUE(playback_->HasVideo());
    EXPECT_TRUE(playback_->HasAudio());
    EXPECT_EQ(playback_->VisualisationMode(), 0);
    int width = 0, height = 0;
    playback_->VideoFrameSize(width, height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    ASSERT_TRUE(WaitUntil([&] { return playback_->EndReached() && host_.EndSeen(); }));
    EXPECT_GT(host_.Shown().size(), 25u);
    playback_->FilterOutputSize(width, height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    Close();
    EXPECT_EQ(ThreadCount(), threadsBefore_);
}

TEST_F(Playback, QueuesPicturesInPresentationOrderUpToTheLastOne) {
    // H.264 with B-frames: decoding order differs from presentation order,
    // and the decoder holds the last pictures until the input ends.
    ASSERT_TRUE(Open(FixturePath("h264_aac.mp4"))) << error_;
    ASSERT_TRUE(WaitUntil([&] { return playback_->EndReached(); }));
    ASSERT_TRUE(WaitUntil([&] {
        const auto queued = host_.Queued();
        return !queued.empty() && queued.back() >= 1.90;
    })) << "the pictures held by the decoder never came out";
    const std::vector<double> queued = host_.Queued();
    ASSERT_GT(queued.size(), 25u);
    for (size_t i = 1; i < queued.size(); ++i)
        EXPECT_LT(queued[i - 1], queued[i]) << "picture " << i;
    Close();
    EXPECT_EQ(ThreadCount(), threadsBefore_);
}

TEST_F(Playback, AudioOnlyFilePlaysWithTheWaveform) {
    ASSERT_TRUE(Open(FixturePath("aac.m4a"))) << error_;
    EXPECT_FALSE(playback_->HasVideo());
    EXPECT_EQ(playback_->VisualisationMode(), 1);
    ASSERT_TRUE(WaitUntil([&] { return playback_->EndReached() && host_.EndSeen(); }));
    EXPECT_GT(host_.Visualisations(), 0);
    EXPECT_GT(playback_->AudioClock(), 1.5) << "the audio clock followed the sound";
    std::vector<int16_t> ring;
    int index = 0, unplayed = 0;
    int64_t callbackTime = 0;
    playback_->ReadVisualisation(ring, index, unplayed, callbackTime);
    ASSERT_EQ(ring.size(), static_cast<size_t>(player::kVisualisationSamples));
    EXPECT_GT(*std::max_element(ring.begin(), ring.end()), 8000) << "the tone reached the ring";
    EXPECT_GT(callbackTime, 0);
}

TEST_F(Playback, WithoutDisplayAnAudioFileHasNoWaveform) {
    TPlaybackSettings settings;
    settings.DisableDisplay = true;
    ASSERT_TRUE(Open(FixturePath("tone.mp3"), settings)) << error_;
    EXPECT_EQ(playback_->VisualisationMode(), 0);
    EXPECT_EQ(playback_->AudioChannels(), 1);
    ASSERT_TRUE(WaitUntil([&] { return playback_->EndReached(); }));
    EXPECT_EQ(host_.Visualisations(), 0);
}

TEST_F(Playback, TextSubtitlesAreReadButNotQueued) {
    // Only bitmap subtitles are drawn; the text ones of this file are
    // decoded and let go, and the file plays on to its end.
    ASSERT_TRUE(Open(FixturePath("subtitle.mkv"))) << error_;
    EXPECT_TRUE(playback_->HasSubtitles());
    ASSERT_TRUE(WaitUntil([&] { return playback_->EndReached() && host_.EndSeen(); }));
    EXPECT_GT(host_.Shown().size(), 25u);
    EXPECT_EQ(playback_->OldestSubtitle(), nullptr);
    TPlaybackSettings noVideo;
    noVideo.DisableVideo = true;
    Close();
    playback_ = TPlayback::Open(FixturePath("subtitle.mkv"), noVideo, host_, error_);
    ASSERT_NE(playback_, nullptr) << error_;
    EXPECT_FALSE(playback_->HasVideo());
    EXPECT_FALSE(playback_->HasSubtitles()) << "no subtitles without pictures";
    playback_->Close();
    EXPECT_EQ(ThreadCount(), threadsBefore_);
}

TEST_F(Playback, OpenFailuresGiveTheirReason) {
    struct Case {
        std::string file;
        TPlaybackSettings settings;
        std::string error;
    };
    TPlaybackSettings noAudio;
    noAudio.DisableAudio = true;
    const std::string missing = FixturePath("missing.mkv");
    const std::string subtitles = FixturePath("subtitle_only.mkv");
    const std::string tone = FixturePath("tone.mp3");
    const Case cases[] = {
        {missing, {}, missing + ": No such file or directory"},
        {subtitles, {}, subtitles + ": could not open codecs, no stream to play."},
        {tone, noAudio, tone + ": could not open codecs, no stream to play."},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(TPlayback::Open(c.file, c.settings, host_, error), nullptr) << c.file;
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(ThreadCount(), threadsBefore_);
}

TEST_F(Playback, DamagedFilePlaysWhatItCanAndEnds) {
    ASSERT_TRUE(Open(FixturePath("truncated.mkv"))) << error_;
    ASSERT_TRUE(WaitUntil([&] { return playback_->EndReached() && host_.EndSeen(); }));
    EXPECT_FALSE(host_.Shown().empty());
    Close();
    EXPECT_EQ(ThreadCount(), threadsBefore_);
}

// A key frame every 8 s: a seek to 7.8 s shows the picture on screen at
// 7.8 s (decoded from the key frame at 0 s, the ones before dropped), and
// the sound goes on from there too. (The key frame before it is 7.8 s
// away; pictures come every 40 ms.)
TEST_F(Playback, SeekShowsThePictureAtTheTarget) {
    ASSERT_TRUE(Open(FixturePath("sparse_keys.mkv"))) << error_;
    ASSERT_TRUE(WaitForShown(5));
    const double frame = 1 / 25.0;
    for (const double target : {7.8, 2.5}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(playback_->RequestSeek(
            0, true, 0, playback_->FileStartTime() + static_cast<int64_t>(target * 1000000)));
        EXPECT_FALSE(playback_->SeekPending());
        const size_t before = host_.Shown().size();
        ASSERT_TRUE(WaitForShown(before + 5));
        const std::vector<TShown> shown = host_.Shown();
        const double first = shown[before].Pts;
        // The picture on screen at the target, or the next one when the
        // sound, already there, finds it late.
        EXPECT_NEAR(first, target, frame + 1e-6);
        for (size_t i = before + 1; i < shown.size(); ++i)
            EXPECT_GT(shown[i].Pts, shown[i - 1].Pts) << "no picture from before the seek";
        EXPECT_LT(std::fabs(shown.back().Pts - shown.back().AudioClock), 0.5)
            << "picture " << shown.back().Pts << " shown at sound " << shown.back().AudioClock;
    }
}

// A seek to "any frame" shows what the demuxer lands on, without decoding
// up to the target.
TEST_F(Playback, SeekToAnyFrameShowsWhereItLands) {
    ASSERT_TRUE(Open(FixturePath("sparse_keys.mkv"))) << error_;
    ASSERT_TRUE(WaitForShown(3));
    ASSERT_TRUE(playback_->RequestSeek(AVSEEK_FLAG_ANY, true, 0, playback_->FileStartTime()));
    const size_t before = host_.Shown().size();
    ASSERT_TRUE(WaitForShown(before + 1));
    EXPECT_LT(host_.Shown()[before].Pts, 0.5);
}

// Right after a seek the sound heard is still from before it; the pictures
// after the seek must not be timed to that sound (a forward seek would hold
// them back by as much as it moved), but to the sound of the new position
// once it plays.
TEST_F(Playback, AfterAForwardSeekPicturesFollowTheNewSound) {
    ASSERT_TRUE(Open(FixturePath("ten_seconds.mkv"))) << error_;
    ASSERT_TRUE(WaitForShown(3));
    for (const double target : {4.0, 6.5, 8.5}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(playback_->RequestSeek(
            0, true, 0, playback_->FileStartTime() + static_cast<int64_t>(target * 1000000)));
        const size_t before = host_.Shown().size();
        ASSERT_TRUE(WaitForShown(before + 8));
        const TShown later = host_.Shown()[before + 7];
        EXPECT_GT(later.Pts, target - 0.6);
        EXPECT_LT(std::fabs(later.Pts - later.AudioClock), 1.0)
            << "picture " << later.Pts << " shown at sound " << later.AudioClock;
    }
}

TEST_F(Playback, SeekToTheStartGoesThroughTheFallback) {
    ASSERT_TRUE(Open(FixturePath("ten_seconds.mkv"))) << error_;
    ASSERT_TRUE(WaitUntil([&] { return playback_->VideoClock() > 1.5; }));
    // Relative 1 gives bounds avformat_seek_file refuses; av_seek_frame does it.
    ASSERT_TRUE(playback_->RequestSeek(0, true, 1, playback_->FileStartTime()));
    const size_t before = host_.Shown().size();
    ASSERT_TRUE(WaitForShown(before + 1));
    EXPECT_LT(host_.Shown()[before].Pts, 0.5);
}

TEST_F(Playback, SeekRequestedWhileAnotherIsPendingIsIgnored) {
    StalledPipe pipe(FixturePath("ten_seconds.mkv"), 0.4);
    ASSERT_TRUE(Open(pipe.Path())) << error_;
    ASSERT_TRUE(WaitUntil([&] { return pipe.Written(); }));
    // All that was written has been read once the reader stays inside a read.
    int inside = 0;
    ASSERT_TRUE(WaitUntil([&] {
        inside = playback_->Reading() ? inside + 1 : 0;
        return inside >= 30;
    }));
    EXPECT_TRUE(playback_->RequestSeek(0, false, 0, 3000000));
    EXPECT_TRUE(playback_->SeekPending());
    EXPECT_FALSE(playback_->RequestSeek(0, false, 0, 1000000));
    EXPECT_FALSE(playback_->SeekDone().IsSet());
    pipe.Release(); // the read ends; the pending seek is handled
    ASSERT_TRUE(WaitUntil([&] { return playback_->SeekDone().IsSet(); }));
    EXPECT_FALSE(playback_->SeekPending());
    EXPECT_TRUE(playback_->RequestSeek(0, false, 0, 1000000)) << "a new request is taken again";
}

TEST_F(Playback, PauseHoldsTheClocksAndResumeGoesOn) {
    ASSERT_TRUE(Open(FixturePath("ten_seconds.mkv"))) << error_;
    ASSERT_TRUE(WaitForShown(10));
    playback_->TogglePause();
    EXPECT_TRUE(playback_->Paused());
    Pump(200); // what was queued or in the device buffer plays out
    const double audio = playback_->AudioClock();
    const double video = playback_->VideoClock();
    const size_t shown = host_.Shown().size();
    Pump(300);
    EXPECT_EQ(playback_->AudioClock(), audio);
    EXPECT_EQ(playback_->VideoClock(), video);
    EXPECT_EQ(host_.Shown().size(), shown);
    playback_->TogglePause();
    EXPECT_FALSE(playback_->Paused());
    ASSERT_TRUE(WaitUntil([&] { return playback_->AudioClock() > audio + 0.2; }));
    ASSERT_TRUE(WaitForShown(shown + 3));
}

TEST_F(Playback, StepShowsOnePictureThenPauses) {
    ASSERT_TRUE(Open(FixturePath("ten_seconds.mkv"))) << error_;
    ASSERT_TRUE(WaitForShown(5));
    playback_->SetStep(true);
    ASSERT_TRUE(WaitUntil([&] { return playback_->Paused(); }));
    Pump(300);
    const std::vector<double> queued = host_.Queued();
    Pump(300);
    EXPECT_EQ(host_.Queued().size(), queued.size()) << "nothing is decoded while paused";
    playback_->TogglePause(); // the next step: one more picture, paused again
    ASSERT_TRUE(WaitUntil([&] { return playback_->Paused(); }));
    Pump(300);
    EXPECT_EQ(host_.Queued().size(), queued.size() + 1);
}

// The distance between each shown picture's time and the audio clock when it
// is shown. A busy machine now and then holds up a thread (the audio
// device's or the event loop's) for tens or hundreds of milliseconds, so
// single pictures may stray; the body of the playback must stay within
// 40 ms.
TEST_F(Playback, PicturesFollowTheAudioClock) {
    ASSERT_TRUE(Open(FixturePath("ten_seconds.mkv"))) << error_;
    ASSERT_TRUE(WaitUntil([&] { return playback_->EndReached(); }));
    ASSERT_TRUE(WaitUntil([&] { return playback_->QueuedPictures() == 0; }));
    const std::vector<TShown> shown = host_.Shown();
    ASSERT_GT(shown.size(), 200u) << "most of the 250 pictures are shown";
    std::vector<double> distances;
    for (const TShown& s : shown)
        distances.push_back(std::fabs(s.Pts - s.AudioClock));
    std::sort(distances.begin(), distances.end());
    const double median = distances[distances.size() / 2];
    const double p95 = distances[distances.size() * 95 / 100];
    const double worst = distances.back();
    RecordProperty("median_av_distance_ms", static_cast<int>(std::lround(median * 1000)));
    RecordProperty("p95_av_distance_ms", static_cast<int>(std::lround(p95 * 1000)));
    RecordProperty("worst_av_distance_ms", static_cast<int>(std::lround(worst * 1000)));
    const std::string figures = "median " + std::to_string(median) + " s, 95% " +
                                std::to_string(p95) + " s, worst " + std::to_string(worst) + " s";
    EXPECT_LE(median, 0.020) << figures;
    EXPECT_LE(p95, 0.040) << figures;
    EXPECT_LE(worst, 0.5) << figures << ": a picture far from its sound";
}

} // namespace
