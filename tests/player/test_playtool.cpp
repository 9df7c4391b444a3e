// plumo-play as a user runs it, headless: SDL's dummy video driver and its
// disk audio driver, which writes the sound to a file in real time.
#include "fixtures.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

using fixtures::FixturePath;

// The media libraries' own threads, which ThreadSanitizer cannot follow
// (tsan_suppressions.cpp): handed to the tool in a file.
extern "C" const char* __tsan_default_suppressions();

// Runs plumo-play with `arguments` (already quoted); the exit status is
// appended to what it wrote on standard error. Under ThreadSanitizer the
// tool leaves out what the test suites leave out; under AddressSanitizer its
// exit skips the leak check: SDL's video start loads and unloads libudev,
// whose leftovers would fail it (the player component's own tests check for
// leaks, with those left out).
std::string RunPlay(const std::string& environment, const std::string& arguments) {
    static const std::string suppressions = [] {
        const std::string file = MakeTempFolder() + "tsan.supp";
        WriteFileBytes(file, __tsan_default_suppressions());
        return file;
    }();
    return RunCommand(
        "ASAN_OPTIONS=detect_leaks=0 TSAN_OPTIONS=suppressions=" + ShellQuote(suppressions) + " " +
        environment + " " + ShellQuote(PLUMO_PLAY_TOOL) + " " + arguments +
        " 2>&1 >/dev/null; echo \"exit=$?\"");
}

// Root mean square of 16-bit samples in native byte order.
double Rms(const std::string& bytes) {
    const size_t count = bytes.size() / 2;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        int16_t sample;
        std::memcpy(&sample, bytes.data() + 2 * i, 2);
        sum += static_cast<double>(sample) * sample;
    }
    return count ? std::sqrt(sum / static_cast<double>(count)) : 0;
}

TEST(PlumoPlay, PlaysAFileHeadlessToItsEndWritingTheSound) {
    const std::string sound = MakeTempFolder() + "sound.raw";
    const std::string output =
        RunPlay("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + ShellQuote(sound),
                ShellQuote(FixturePath("h264_aac.mp4")));
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
    EXPECT_NE(output.find("00:00:02.000 / 00:00:02.000"), std::string::npos)
        << "the position reached the end: " << output;
    const std::string bytes = ReadFileBytes(sound);
    // Two seconds of 44.1 kHz stereo 16-bit sound are 352800 bytes.
    EXPECT_GE(bytes.size(), 352800u * 9 / 10);
    EXPECT_GT(Rms(bytes), 1000) << "the tone, not silence";
}

TEST(PlumoPlay, RefusesWhatItCannotPlay) {
    const std::string missing = "/nonexistent/plumo-missing.mkv";
    const std::string output =
        RunPlay("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy", ShellQuote(missing));
    EXPECT_NE(output.find(missing + ": No such file or directory"), std::string::npos) << output;
    EXPECT_NE(output.find("exit=1"), std::string::npos) << output;
    EXPECT_NE(RunPlay("", "").find("exit=2"), std::string::npos) << "usage";
}

} // namespace
