/*
 * Sets up the state that every fuzz target shares, each piece built once per process through a
 * function-local static. Init loads the engine libraries and silences the log. ScratchFolder makes
 * a private folder under the temporary directory and registers its removal at exit. SampleMedia
 * calls Init first, then writes a half-second clip with pictures and mono MP2 sound into that
 * folder. Any set-up failure goes through Die and aborts, so a broken environment never runs as if
 * it were a fuzz input.
 */
#include "fuzzenv.h"

#include "ffloader.h"
#include "fflog.h"
#include "fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fuzzenv {

namespace {

[[noreturn]] void Die(const std::string& message) {
    std::fprintf(stderr, "fuzz set-up: %s\n", message.c_str());
    std::abort();
}

void RemoveScratch() {
    // Removal errors are swallowed, since this runs from atexit and nothing is left to report them
    // to.
    std::error_code ignored;
    std::filesystem::remove_all(ScratchFolder(), ignored);
}

} // namespace

void Init() {
    // The lambda runs only on the first call; C++ guarantees that even concurrent first calls run
    // it once, and later calls only read `done`.
    static const bool done = [] {
        if (!FFLoader().LoadLibs(EngineLibraries))
            Die(FFLoader().LastError());
        FFLogger().SetTriggerEventInMainThread(false);
        RestoreLogLevel();
        return true;
    }();
    (void)done;
}

void RestoreLogLevel() {
    // The level is written only when it differs, so a run that left it alone costs one read.
    if (FFLogger().LogLevel() != llQuiet)
        FFLogger().SetLogLevel(llQuiet);
}

const std::string& ScratchFolder() {
    // Kept for the whole process: the clean-up at exit still needs it.
    static const std::string* folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "plumo-fuzz-XXXXXX").string();
        // mkdtemp creates the folder and rewrites the six X characters in place, so afterwards
        // `pattern` holds the real folder name.
        if (!mkdtemp(pattern.data()))
            Die("cannot make a scratch folder");
        auto* name = new std::string(pattern + "/");
        // Registered only after the folder exists, so the clean-up at exit never runs for a folder
        // that was never made.
        std::atexit(RemoveScratch);
        return name;
    }();
    return *folder;
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checked after close() so that a failure while flushing the last bytes is caught as well as a
    // failure to open or write.
    if (!out)
        Die("cannot write " + path);
}

const std::string& SampleMedia() {
    static const std::string path = [] {
        // Init comes first because making the fixture needs the libraries loaded, and SampleMedia
        // may be called before any target has called Init.
        Init();
        fixtures::FixtureSpec spec;
        spec.file = "sample.avi";
        spec.seconds = 0.5;
        spec.video = fixtures::VideoSpec{};
        spec.video->width = 64;
        spec.video->height = 48;
        fixtures::AudioSpec audio;
        audio.codec = "mp2";
        audio.sampleRate = 22050;
        audio.channels = 1;
        spec.audio.push_back(audio);
        std::string error;
        if (!fixtures::MakeFixture(ScratchFolder(), spec, error))
            Die("sample media: " + error);
        return ScratchFolder() + spec.file;
    }();
    return path;
}

} // namespace fuzzenv
