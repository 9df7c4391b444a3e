// The player component played headless: SDL's dummy audio driver and a sink
// that records what it is given; events are pumped in the main thread.
#include "component.h"
#include "ffloader.h"
#include "fflog.h"
#include "fixtures.h"
#include "mainthread.h"
#include "probe.h"
#include "stalledpipe.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using fixtures::FixturePath;
using player::TCustomPlayer;
using player::TDisplayRect;
using player::TPlayState;
using player::TYuvPicture;

class TTestSink : public player::VideoSink {
public:
    TTestSink(int width, int height) : width_(width), height_(height) {}
    void ClientSize(int& width, int& height) override {
        width = width_;
        height = height_;
    }
    void ShowPicture(const TYuvPicture& picture, const TDisplayRect& target, int displayWidth,
                     int displayHeight) override {
        std::lock_guard lock(mutex_);
        ++pictures_;
        lastTarget_ = target;
        lastDisplay_ = {0, 0, displayWidth, displayHeight};
        lastPictureSize_ = {0, 0, picture.Width, picture.Height};
    }
    void ShowImage(const TBitmap& image) override {
        std::lock_guard lock(mutex_);
        ++images_;
        lastDisplay_ = {0, 0, image.Width(), image.Height()};
    }
    int Pictures() const {
        std::lock_guard lock(mutex_);
        return pictures_;
    }
    int Images() const {
        std::lock_guard lock(mutex_);
        return images_;
    }
    TDisplayRect LastTarget() const {
        std::lock_guard lock(mutex_);
        return lastTarget_;
    }
    TDisplayRect LastDisplay() const {
        std::lock_guard lock(mutex_);
        return lastDisplay_;
    }

private:
    const int width_, height_;
    mutable std::mutex mutex_; // guards the records below
    int pictures_ = 0;
    int images_ = 0;
    TDisplayRect lastTarget_, lastDisplay_, lastPictureSize_;
};

// What the handlers saw, in the main thread.
struct TRecord {
    std::vector<TPlayState> states;
    std::vector<int64_t> positions;
    int64_t duration = -2;
    int frameWidth = 0, frameHeight = 0;
    int count(TPlayState s) const {
        return static_cast<int>(std::count(states.begin(), states.end(), s));
    }
};

class Player : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL's dummy drivers unless the run names others: the players
        // without a panel open a window of their own.
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        ASSERT_TRUE(FFLoader().LoadLibs(PlayerLibraries)) << FFLoader().LastError();
        player_.SetOnFileOpen([this](TCustomPlayer*, int64_t duration, int32_t width,
                                     int32_t height, int32_t&, int32_t&) {
            rec_.duration = duration;
            rec_.frameWidth = width;
            rec_.frameHeight = height;
        });
        player_.SetOnState([this](TCustomPlayer*, TPlayState state) {
            EXPECT_TRUE(IsMainThread());
            rec_.states.push_back(state);
        });
        player_.SetOnPosition(
            [this](TCustomPlayer*, int64_t position) { rec_.positions.push_back(position); });
    }
    void TearDown() override { player_.Stop(true); }

    static int64_t DurationOf(const std::string& file) {
        TAVProbe probe;
        EXPECT_TRUE(probe.LoadFile(file));
        TFileStreamInfo info;
        probe.GetFileStreamInfo(info);
        return info.Duration;
    }
    bool LastState(TPlayState state) const {
        return !rec_.states.empty() && rec_.states.back() == state;
    }

    TCustomPlayer player_;
    TTestSink sink_{640, 360};
    TRecord rec_;
};

TEST_F(Player, PlaysAVideoFileToItsEndAndStops) {
    const std::string file = FixturePath("h264_aac.mp4");
    const int64_t duration = DurationOf(file);
    ASSERT_GT(duration, 0);
    ASSERT_TRUE(player_.Open(file, &sink_)) << player_.LastErrMsg();
    EXPECT_EQ(rec_.duration, duration);
    EXPECT_EQ(rec_.frameWidth, 320);
    EXPECT_EQ(rec_.frameHeight, 240);
    EXPECT_EQ(player_.ScreenWidth(), 640) << "the panel's size when none is set";
    EXPECT_GT(player_.Probe().StreamCount(), 0) << "the probe describes the file";

    ASSERT_TRUE(WaitUntil([&] { return rec_.count(player::psEnd) > 0; }));
    ASSERT_TRUE(
        WaitUntil([&] { return !rec_.positions.empty() && rec_.positions.back() == duration; }));
    Pump(300);
    EXPECT_EQ(rec_.states.front(), player::psPlay);
    EXPECT_EQ(rec_.count(player::psEnd), 1) << "a video file reports its end once";
    for (size_t i = 1; i < rec_.positions.size(); ++i)
        EXPECT_GT(std::llabs(rec_.positions[i] - rec_.positions[i - 1]), 10000) << i;
    EXPECT_GT(sink_.Pictures(), 10);
    // 4:3 in a 16:9 panel: full height, centred, even.
    EXPECT_EQ(sink_.LastTarget(), (TDisplayRect{80, 0, 480, 360}));

    player_.Stop(true);
    EXPECT_FALSE(player_.Playing());
    EXPECT_TRUE(player_.Paused()) << "nothing plays";
    ASSERT_TRUE(WaitUntil([&] { return LastState(player::psStop); }));
}

TEST_F(Player, PauseResumeAndStepReportTheirStates) {
    ASSERT_TRUE(player_.Open(FixturePath("ten_seconds.mkv"), &sink_)) << player_.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return sink_.Pictures() >= 5; }));
    player_.Pause();
    EXPECT_TRUE(player_.Paused());
    ASSERT_TRUE(WaitUntil([&] { return LastState(player::psPause); }));
    player_.Pause(); // already paused: nothing more
    player_.Resume();
    EXPECT_FALSE(player_.Paused());
    ASSERT_TRUE(WaitUntil([&] { return LastState(player::psResume); }));
    player_.Step();
    ASSERT_TRUE(WaitUntil([&] { return LastState(player::psStep); }));
    ASSERT_TRUE(WaitUntil([&] { return player_.Paused(); })) << "one picture, then paused";
    player_.Step(); // the next picture; step stays set, so no second psStep
    ASSERT_TRUE(WaitUntil([&] { return player_.Paused(); }));
    Pump(200);
    EXPECT_EQ(rec_.count(player::psStep), 1);
    player_.Resume();
    ASSERT_TRUE(WaitUntil([&] { return LastState(player::psResume); }));
}

TEST_F(Player, SeekPastTheEndGoesToTheDuration) {
    const std::string file = FixturePath("ten_seconds.mkv");
    const int64_t duration = DurationOf(file);
    ASSERT_TRUE(player_.Open(file, &sink_)) << player_.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return sink_.Pictures() >= 3; }));
    player_.Seek(0, true, duration * 3);
    ASSERT_TRUE(WaitUntil([&] { return rec_.count(player::psEnd) > 0; }));
    ASSERT_TRUE(
        WaitUntil([&] { return !rec_.positions.empty() && rec_.positions.back() == duration; }));
    EXPECT_EQ(rec_.count(player::psEnd), 1);
}

// A seek close to the end plays the rest of the file at its own pace: the
// pictures after the seek must not wait for the sound from before it (which
// held them back by as much as the seek moved, ~9 s here).
TEST_F(Player, SeekNearTheEndPlaysOnToTheEnd) {
    const std::string file = FixturePath("ten_seconds.mkv");
    const int64_t duration = DurationOf(file);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(player_.Open(file, &sink_)) << player_.LastErrMsg();
        // Events of the previous round are all delivered once Open returns.
        rec_.states.clear();
        rec_.positions.clear();
        ASSERT_TRUE(WaitUntil([&] { return sink_.Pictures() >= 3 * (round + 1); }));
        player_.Seek(0, true, duration - 400000);
        // 0.4 s of media are left: a guard far below the stall.
        ASSERT_TRUE(WaitUntil([&] { return rec_.count(player::psEnd) > 0; }, 5));
        ASSERT_TRUE(WaitUntil(
            [&] { return !rec_.positions.empty() && rec_.positions.back() == duration; }, 5));
        player_.Stop(true);
    }
}

// What the application does at the end of a file: seek to the start with
// "any frame" and pause. The first picture is shown, the snapshot is that
// picture and the position reads 0; playing on reaches the end again.
TEST_F(Player, AfterTheEndASeekToTheStartShowsTheFirstPicture) {
    const std::string file = FixturePath("h264_aac.mp4");
    ASSERT_TRUE(player_.Open(file, &sink_)) << player_.LastErrMsg();
    // Luma of the snapshot at (x, y); the fixture's bright square starts at
    // the left edge in picture 0 and moves 4 pixels per picture.
    auto luma = [](const TBitmap& frame, int x, int y) {
        const uint8_t* p = frame.ScanLine(y) + 3 * x;
        return (29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(WaitUntil([&] { return LastState(player::psEnd); }));
        int64_t time = -1;
        player_.CurrentFrame(&time);
        EXPECT_GT(time, 1500000) << "the snapshot at the end is a late picture";
        player_.Seek(4, false, 0);
        player_.Pause();
        ASSERT_TRUE(WaitUntil([&] {
            player_.CurrentFrame(&time);
            return time == 0 && !rec_.positions.empty() && rec_.positions.back() == 0;
        })) << "snapshot time "
            << time;
        Pump(300); // nothing more is shown while paused
        const TBitmap& frame = player_.CurrentFrame(&time);
        EXPECT_EQ(time, 0);
        ASSERT_EQ(frame.Width(), 320);
        EXPECT_GT(luma(frame, 20, 140), luma(frame, 216, 140) + 30) << "picture 0's square";
        EXPECT_EQ(rec_.positions.back(), 0);
        EXPECT_TRUE(player_.Paused());
        player_.Resume();
    }
}

TEST_F(Player, SeekToZeroOrBelowGoesToTheStart) {
    ASSERT_TRUE(player_.Open(FixturePath("ten_seconds.mkv"), &sink_)) << player_.LastErrMsg();
    ASSERT_TRUE(
        WaitUntil([&] { return !rec_.positions.empty() && rec_.positions.back() > 1500000; }));
    player_.Seek(0, true, -5000000);
    ASSERT_TRUE(
        WaitUntil([&] { return !rec_.positions.empty() && rec_.positions.back() < 500000; }));
}

TEST_F(Player, AudioFileShowsTheWaveformAndReportsItsEnd) {
    const std::string file = FixturePath("tone.mp3");
    const int64_t duration = DurationOf(file);
    ASSERT_TRUE(player_.Open(file, &sink_)) << player_.LastErrMsg();
    EXPECT_EQ(rec_.frameWidth, -1);
    ASSERT_TRUE(WaitUntil([&] { return rec_.count(player::psEnd) > 0; }));
    ASSERT_TRUE(
        WaitUntil([&] { return !rec_.positions.empty() && rec_.positions.back() == duration; }));
    EXPECT_GT(sink_.Images(), 0);
    EXPECT_EQ(sink_.Pictures(), 0);
    EXPECT_EQ(sink_.LastDisplay(), (TDisplayRect{0, 0, 640, 360}));
    int64_t time = 0;
    EXPECT_TRUE(player_.CurrentFrame(&time).Empty());
    EXPECT_EQ(time, -1);
}

TEST_F(Player, WithoutAStateHandlerTheEventThreadStillEnds) {
    player_.SetOnState(nullptr);
    ASSERT_TRUE(player_.Open(FixturePath("ten_seconds.mkv"), &sink_)) << player_.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return sink_.Pictures() >= 3; }));
    player_.Stop(true);
    // A second file opens only once the first one's event thread has ended.
    player_.SetOnState([this](TCustomPlayer*, TPlayState state) { rec_.states.push_back(state); });
    ASSERT_TRUE(player_.Open(FixturePath("h264_aac.mp4"), &sink_)) << player_.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return LastState(player::psPlay); }));
}

TEST_F(Player, OpenFailuresLeaveTheReason) {
    const std::string missing = "/nonexistent/plumo-missing.mkv";
    const std::string subtitles = FixturePath("subtitle_only.mkv");
    struct Case {
        std::string file;
        std::string text;
    } cases[] = {
        {subtitles, subtitles + ": could not open codecs, no stream to play."},
        {missing, missing + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(player_.Open(c.file, &sink_)) << c.file;
        EXPECT_EQ(player_.LastErrMsg(), c.text);
        EXPECT_FALSE(player_.Playing());
        // Without a panel: the same reason, and no window is left behind.
        EXPECT_FALSE(player_.Open(c.file, nullptr)) << c.file;
        EXPECT_EQ(player_.LastErrMsg(), c.text);
        EXPECT_EQ(player_.OwnWindow(), nullptr);
    }
    // Stopping a player that plays nothing is harmless.
    player_.Stop(true);
    player_.Stop(false);
}

TEST_F(Player, WithTheDisplayDisabledNothingIsDrawnButTheSoundPlays) {
    player_.DisableDisplay = true;
    ASSERT_TRUE(player_.Open(FixturePath("h264_aac.mp4"), nullptr)) << player_.LastErrMsg();
    ASSERT_TRUE(
        WaitUntil([&] { return !rec_.positions.empty() && rec_.positions.back() > 300000; }));
    int64_t time = 0;
    EXPECT_TRUE(player_.CurrentFrame(&time).Empty()) << "no video without a display";
    EXPECT_EQ(time, -1);
    player_.Stop(true); // one player plays at a time
    TCustomPlayer withSink;
    withSink.DisableDisplay = true;
    ASSERT_TRUE(withSink.Open(FixturePath("tone.mp3"), &sink_)) << withSink.LastErrMsg();
    Pump(300);
    EXPECT_EQ(sink_.Pictures() + sink_.Images(), 0);
}

TEST_F(Player, HookedPictureIsWhatTheHandlerLeft) {
    player_.Hook = true;
    std::atomic<int> hooked{0};
    player_.SetOnHook([&](TCustomPlayer*, TBitmap& bitmap, int64_t) {
        // A white rectangle in the top left quarter.
        for (int y = 0; y < bitmap.Height() / 2; ++y)
            for (int x = 0; x < bitmap.Width() / 2; ++x)
                bitmap.SetPixel(x, y, 255, 255, 255);
        ++hooked;
    });
    ASSERT_TRUE(player_.Open(FixturePath("ten_seconds.mkv"), &sink_)) << player_.LastErrMsg();
    int64_t time = 0;
    EXPECT_EQ(player_.CurrentFrame(&time).Width(), 320) << "the codec's size at once";
    ASSERT_TRUE(WaitUntil([&] { return hooked > 5; }));
    player_.Pause();
    const TBitmap& frame = player_.CurrentFrame(&time);
    ASSERT_EQ(frame.Width(), 320);
    ASSERT_EQ(frame.Height(), 240);
    EXPECT_GE(time, 0);
    auto brightness = [&](int x, int y) {
        const uint8_t* p = frame.ScanLine(y) + 3 * x;
        return p[0] + p[1] + p[2];
    };
    EXPECT_GT(brightness(40, 40), 3 * 240) << "inside the drawn rectangle";
    EXPECT_GT(brightness(100, 80), 3 * 240);
    // Outside, the fixture's own (not white) picture.
    int white = 0;
    for (int x = 170; x < 320; x += 10)
        white += brightness(x, 200) > 3 * 240;
    EXPECT_LT(white, 15);
}

TEST_F(Player, HookHandlerErrorLeavesThePictureUnhooked) {
    player_.Hook = true;
    std::mutex logMutex;
    std::vector<std::string> lines;
    FFLogger().SetOnLog(
        [&](TFFBaseComponent* sender, uint32_t, TLogLevel level, const std::string& msg) {
            if (sender == &player_ && level == llError) {
                std::lock_guard lock(logMutex);
                lines.push_back(msg);
            }
        });
    std::atomic<int> calls{0};
    player_.SetOnHook([&](TCustomPlayer*, TBitmap& bitmap, int64_t) {
        for (int y = 0; y < bitmap.Height(); ++y)
            for (int x = 0; x < bitmap.Width(); ++x)
                bitmap.SetPixel(x, y, 255, 255, 255);
        ++calls;
        throw std::runtime_error("drawing failed");
    });
    ASSERT_TRUE(player_.Open(FixturePath("ten_seconds.mkv"), &sink_)) << player_.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return calls > 5; }));
    player_.Pause();
    const TBitmap& frame = player_.CurrentFrame();
    ASSERT_EQ(frame.Width(), 320);
    int white = 0;
    for (int y = 0; y < frame.Height(); y += 20)
        for (int x = 0; x < frame.Width(); x += 20)
            white += frame.ScanLine(y)[3 * x] > 240 && frame.ScanLine(y)[3 * x + 1] > 240 &&
                     frame.ScanLine(y)[3 * x + 2] > 240;
    EXPECT_LT(white, 16 * 12 / 2) << "the picture is the decoded one";
    player_.Stop(true);
    ProcessMessages();
    FFLogger().SetOnLog(nullptr);
    std::lock_guard lock(logMutex);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Error occurs OnHook: drawing failed");
}

TEST_F(Player, StopEndsPlaybackWhileTheFileIsBeingRead) {
    ASSERT_TRUE(player_.Open(FixturePath("ten_seconds.mkv"), &sink_)) << player_.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return sink_.Pictures() >= 2; }));
    player_.Pause(); // a paused file is resumed so that its threads can end
    player_.Stop(true);
    EXPECT_FALSE(player_.Playing());
    ASSERT_TRUE(WaitUntil([&] { return LastState(player::psStop); }));
    const int shown = sink_.Pictures();
    Pump(200);
    EXPECT_EQ(sink_.Pictures(), shown) << "nothing is drawn after the stop";
}

// The reader waits inside a read of a pipe whose writer has gone quiet: the
// stop still ends the playback completely, the reading end of the pipe
// included, instead of leaving it to finish in the background.
TEST_F(Player, StopEndsPlaybackWhileTheReaderWaitsForAPipe) {
    playertest::StalledPipe pipe(FixturePath("ten_seconds.mkv"), 0.4);
    ASSERT_TRUE(player_.Open(pipe.Path(), &sink_)) << player_.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return pipe.Written() && sink_.Pictures() >= 3; }));
    Pump(200); // everything written has been read: the reader waits for more
    EXPECT_FALSE(pipe.ReaderClosed());
    player_.Stop(true);
    EXPECT_FALSE(player_.Playing());
    EXPECT_TRUE(pipe.ReaderClosed()) << "the playback has let go of the pipe";
    ASSERT_TRUE(WaitUntil([&] { return LastState(player::psStop); }));
    // The player opens the next file at once.
    ASSERT_TRUE(player_.Open(FixturePath("h264_aac.mp4"), &sink_)) << player_.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return LastState(player::psPlay); }));
}

// Without a panel the player shows the file in an SDL window of its own
// (SDL's dummy video driver in the tests), sized to the picture, and handles
// the window's events: a new size, keys for the application, closing.
TEST_F(Player, WithoutAPanelThePlayerOpensAWindowOfItsOwn) {
    std::atomic<int32_t> lastKey{0};
    player_.SetOnKey([&](TCustomPlayer*, int32_t key) { lastKey = key; });
    ASSERT_TRUE(player_.Open(FixturePath("ten_seconds.mkv"), nullptr)) << player_.LastErrMsg();
    const player::TSdlWindow* window = player_.OwnWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return window->Presented() >= 5; }));
    EXPECT_EQ(window->Title(), "RORerade");
    EXPECT_EQ(window->Width(), 320) << "the picture's size";
    EXPECT_EQ(window->Height(), 240);
    EXPECT_EQ(window->LastTarget(), (TDisplayRect{0, 0, 320, 240}));

    auto push = [](SDL_Event event) {
        ASSERT_EQ(sdl::SDL_PushEvent(&event), 1) << sdl::SDL_GetError();
    };
    SDL_Event resized{};
    resized.type = SDL_WINDOWEVENT;
    resized.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    resized.window.data1 = 640;
    resized.window.data2 = 360;
    push(resized);
    ASSERT_TRUE(WaitUntil([&] {
        return window->LastTarget() == TDisplayRect{80, 0, 480, 360};
    })) << "4:3 centred in the new 16:9 size";
    EXPECT_EQ(player_.ScreenWidth(), 640);
    EXPECT_EQ(player_.ScreenHeight(), 360);

    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_SPACE;
    push(key);
    ASSERT_TRUE(WaitUntil([&] { return lastKey == SDLK_SPACE; }));

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    push(quit);
    ASSERT_TRUE(WaitUntil([&] { return LastState(player::psStop); })) << "closing ends playback";
    EXPECT_FALSE(player_.Playing());

    // A sound file shows its waveform in a window of the default size.
    player_.SetScreenSize(0, 0);
    ASSERT_TRUE(player_.Open(FixturePath("tone.mp3"), nullptr)) << player_.LastErrMsg();
    window = player_.OwnWindow();
    ASSERT_TRUE(WaitUntil([&] { return window->Presented() >= 3; }));
    EXPECT_EQ(window->Width(), 640);
    EXPECT_EQ(window->Height(), 480);
}

// Mute and volume 0 silence what reaches the device while the audio clock
// goes on; full volume is the control. SDL's disk driver writes the device's
// output to a file.
TEST_F(Player, MuteAndVolumeZeroSilenceTheOutputWhileTheClockGoesOn) {
    const std::string folder = MakeTempFolder();
    struct Case {
        bool mute;
        int volume;
        bool silent;
    } cases[] = {{true, 128, true}, {false, 0, true}, {false, 128, false}};
    const char* driver = getenv("SDL_AUDIODRIVER");
    const std::string savedDriver = driver ? driver : "";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        const std::string sound = folder + "sound" + std::to_string(index++) + ".raw";
        setenv("SDL_DISKAUDIOFILE", sound.c_str(), 1);
        player_.SetMute(c.mute);
        player_.SetAudioVolume(c.volume);
        ASSERT_TRUE(player_.Open(FixturePath("tone.mp3"), &sink_)) << player_.LastErrMsg();
        rec_.positions.clear();
        ASSERT_TRUE(WaitUntil([&] {
            return !rec_.positions.empty() && rec_.positions.back() > 500000;
        })) << "the audio clock goes on";
        player_.Stop(true);
        const std::string bytes = ReadFileBytes(sound);
        ASSERT_GT(bytes.size(), 20000u);
        int peak = 0;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            int16_t sample;
            std::memcpy(&sample, bytes.data() + i, 2);
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
        }
        if (c.silent)
            EXPECT_EQ(peak, 0);
        else
            EXPECT_GT(peak, 8000) << "the tone";
    }
    if (savedDriver.empty())
        unsetenv("SDL_AUDIODRIVER");
    else
        setenv("SDL_AUDIODRIVER", savedDriver.c_str(), 1);
    unsetenv("SDL_DISKAUDIOFILE");
}

} // namespace
