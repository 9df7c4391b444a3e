// The command-line tools as a user meets them: files they must never
// destroy, signals, pipes, bad arguments, unreadable settings and batches
// of many files. Each tool runs as a child process; every input's SHA-256
// is compared before and after where a file could be lost.
#include "fixtures.h"
#include "testutil.h"
#include "utils.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Declared here so the child's environment can be built from this process's own variables.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A tool run as a child process, its standard output and error in files.
class TChild {
public:
    // `env` entries ("NAME=value") are added to this process's environment.
    TChild(const std::vector<std::string>& argv, const std::string& folder,
           const std::vector<std::string>& env = {}, bool closedStdout = false)
        : out_(folder + "stdout." + std::to_string(++count_)),
          err_(folder + "stderr." + std::to_string(count_)) {
        // Standard input comes from /dev/null, so a tool that reads it sees end of file at once
        // instead of waiting on the test's terminal.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // The value -1 marks that no pipe was made. If pipe() fails, the branch below falls back
        // to the output file, and the cleanup after the spawn is skipped.
        int pipeEnds[2] = {-1, -1};
        if (closedStdout && pipe(pipeEnds) == 0) {
            // A reader that has gone away: writes to standard output fail.
            posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
            posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
            posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
        } else {
            // This is the normal case, and also the fallback when the pipe could not be made.
            posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // Entries from `env` go ahead of the inherited ones. A name present in both then appears
        // twice, and a lookup that scans from the front sees the test's value.
        std::vector<std::string> environment = env;
        for (char** e = environ; *e; ++e)
            environment.push_back(*e);
        // posix_spawn takes non-const char pointers, hence the casts. The strings stay owned by
        // `argv` and `environment`, which outlive the call.
        std::vector<char*> args, envp;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : environment)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // posix_spawn does no PATH search, so argv[0] must be a path to the program, as the tool
        // constants and "/bin/sh" are. A failed spawn leaves pid_ at -1.
        if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0)
            pid_ = -1;
        // The actions have been applied by the spawn, so they can be released here.
        posix_spawn_file_actions_destroy(&actions);
        // Closing the read end here is what leaves the child's standard output with no reader at
        // all.
        if (pipeEnds[0] >= 0) {
            close(pipeEnds[0]);
            close(pipeEnds[1]);
        }
    }
    // status_ stays -1 until Wait has reaped the child. A child still running after a timeout or a
    // failed assertion is killed and reaped, so no process or zombie outlives the test.
    ~TChild() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Sends the signal to the spawned process directly.
    void Signal(int signalNumber) const { kill(pid_, signalNumber); }
    // The exit status, or -1 when it did not end within `seconds` (a guard
    // against a hang, not a measure of speed) or was killed by a signal.
    int Wait(double seconds = 120) {
        // The status is polled every 20 ms with WNOHANG instead of blocking, so a hung tool can
        // only cost the deadline. Once status_ is set, later calls return it without calling
        // waitpid again. A child ended by a signal reports 128 plus its number, so SIGKILL (9)
        // gives 137.
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (status_ < 0 && std::chrono::steady_clock::now() < until) {
            int raw = 0;
            const pid_t done = waitpid(pid_, &raw, WNOHANG);
            if (done == pid_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }
    // Reads the whole capture file on each call, so it reflects everything the child has written
    // so far.
    std::string Out() const { return ReadFileBytes(out_); }
    std::string Err() const { return ReadFileBytes(err_); }

private:
    // This counter is shared by every TChild in the process and gives each child its own capture
    // files; the third child writes stdout.3 and stderr.3.
    static inline int count_ = 0;
    std::string out_, err_;
    pid_t pid_ = -1;
    int status_ = -1;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Waits for `done` for at most `seconds` (a guard against a hang).
bool WaitFor(const std::function<bool()>& done, double seconds = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// ffprobe prints a bare number such as "9.5" followed by a newline, and atof stops at the newline.
// Empty output or a non-numeric answer gives 0.0.
double Duration(const std::string& file) {
    return std::atof(
        RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + ShellQuote(file))
            .c_str());
}

// Whether the file decodes to its end without an error.
bool Decodes(const std::string& file) {
    // With -v error, ffmpeg prints only errors, and 2>&1 brings them into the captured text. The
    // text is exactly "ok\n" only when ffmpeg exits with zero and reports nothing.
    return fs::exists(file) && RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file) +
                                          " -f null - 2>&1 && echo ok") == "ok\n";
}

// A WAV file that is only its 44-byte header: no sample at all.
void WriteEmptyWav(const std::string& file) {
    // The header is assembled byte by byte with every number little-endian: 4 (RIFF) + 4 + 4
    // (WAVE) + 4 (fmt ) + 4 + 16 + 4 (data) + 4 = 44 bytes.
    std::string h = "RIFF";
    // The lowest byte goes first, so 44100 (0xAC44) is written as 0x44, 0xAC, 0x00, 0x00.
    auto u32 = [&h](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    auto u16 = [&h](uint16_t v) {
        h += static_cast<char>(v & 0xff);
        h += static_cast<char>(v >> 8);
    };
    // The RIFF size is the file length minus its first 8 bytes: 44 - 8 = 36 when there are no data
    // bytes.
    u32(36);
    h += "WAVEfmt ";
    u32(16);
    u16(1);         // PCM
    u16(2);         // channels
    u32(44100);     // sample rate
    // Bytes per second is the sample rate times the block align: 2 channels × 2 bytes = 4, and
    // 44100 × 4 = 176400.
    u32(44100 * 4); // bytes per second
    u16(4);         // block align
    u16(16);        // bits per sample
    h += "data";
    // A data chunk of length zero means the file holds no samples.
    u32(0);
    WriteFileBytes(file, h);
}

class ToolTest : public ::testing::Test {
protected:
    // Every path in these tests is folder_ with a name appended directly, so the folder string is
    // used as if it ends with a separator. The ASSERT stops the test before anything is written
    // elsewhere.
    void SetUp() override {
        folder_ = MakeTempFolder();
        ASSERT_FALSE(folder_.empty());
        fs::create_directories(folder_ + "config");
        fs::create_directories(folder_ + "home");
        fs::create_directories(folder_ + "tmp");
    }
    // This is skipped when SetUp failed to make a folder, so no rm -rf is run on an empty path.
    void TearDown() override {
        if (!folder_.empty())
            RunCommand("rm -rf " + ShellQuote(folder_));
    }
    // The environment of a fresh user, with temporary files kept here.
    std::vector<std::string> UserEnv() const {
        // XDG_CONFIG_HOME places the settings under config/, where SettingsFile points. TMPDIR
        // lets a test check that the tool left no temporary file. These entries come ahead of the
        // inherited ones.
        return {"HOME=" + folder_ + "home", "XDG_CONFIG_HOME=" + folder_ + "config",
                "TMPDIR=" + folder_ + "tmp", "SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"};
    }
    // A copy of a fixture under another name in the test's folder.
    std::string Copy(const std::string& fixture, const std::string& name) {
        // Parent folders are created as needed, so "in/3.mp3" creates in/. Overwriting lets a name
        // be copied again.
        const std::string path = folder_ + name;
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(fixtures::FixturePath(fixture), path, fs::copy_options::overwrite_existing);
        return path;
    }
    TChild Run(std::vector<std::string> args, bool closedStdout = false) {
        return TChild(args, folder_, UserEnv(), closedStdout);
    }
    // The error_code form makes a missing folder give an empty list instead of an exception.
    // Sorting makes comparisons with an expected list independent of directory order.
    std::vector<std::string> Files(const std::string& dir) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void WriteSettings(const std::string& text) {
        fs::create_directories(folder_ + "config/plumo");
        WriteFileBytes(SettingsFile(), text);
    }
    std::string SettingsFile() const { return folder_ + "config/plumo/plumozivuv4irazudize.ini"; }

    std::string folder_;
};

// These paths to the tools come from macros defined for the build, and they are spawned as given.
const std::string kTranscode = PLUMO_TRANSCODE_TOOL;
const std::string kConvert = PLUMO_CONVERT_TOOL;
const std::string kPlay = PLUMO_PLAY_TOOL;
const std::string kProbe = PLUMO_PROBE_TOOL;
const std::string kLibs = PLUMO_LIBS_TOOL;

// ---- files that must never be lost ----

TEST_F(ToolTest, TranscodeNeverWritesOverItsOwnInput) {
    // The copy sits in dir/, so a later case can reach it through other/.. and still name the same
    // file.
    const std::string source = Copy("h264_aac.mp4", "dir/v.mp4");
    fs::create_directories(folder_ + "other");
    // The link is a third name for the source, and after the loop it must still be a link.
    fs::create_symlink(source, folder_ + "link.mp4");
    const std::string before = FileSha256(source);
    struct TCase {
        std::vector<std::string> options;
        std::string output;
    } cases[] = {
        {{"-y", "-t", "1"}, source},
        {{"-y", "-t", "1"}, folder_ + "other/../dir/v.mp4"},
        {{"-y", "-t", "1"}, folder_ + "link.mp4"},
        {{"-t", "1"}, source},
        // An encoder that fails once running: the input used to be deleted.
        {{"-y", "-vcodec", "mpeg1video", "-r", "7"}, source},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {kTranscode, "-i", source};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(c.output);
        TChild child = Run(args);
        // Each case must exit with 1, report the clash naming both files as given, and leave the
        // source's hash unchanged.
        EXPECT_EQ(child.Wait(), 1) << child.Err();
        EXPECT_TRUE(Contains(child.Err(), "Output file '" + c.output +
                                              "' is the same file as input file '" + source +
                                              "': choose another name"))
            << child.Err();
        EXPECT_EQ(FileSha256(source), before);
    }
    EXPECT_TRUE(fs::is_symlink(folder_ + "link.mp4"));
}

TEST_F(ToolTest, NothingToConvertFailsWithTheReasonAndLeavesNoFile) {
    const std::string source = Copy("h264_aac.mp4", "v.mp4");
    const std::string emptyWav = folder_ + "empty.wav";
    WriteEmptyWav(emptyWav);
    const std::string wavBefore = FileSha256(emptyWav);
    struct TCase {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"-i", source, "-ss", "100"}, "the start position (ss) lies at or after the end"},
        {{"-i", source, "-t", "0"}, "the length to convert (t) is zero"},
        {{"-i", source, "-fs", "1"}, "the size limit (fs) was reached before the first packet"},
        {{"-i", emptyWav}, "the input holds no picture or sound that could be converted"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        // Each case has its own output name (out1.mp4 to out4.mp4), so a file left by one case
        // cannot be mistaken for another's.
        const std::string output = folder_ + "out" + std::to_string(++n) + ".mp4";
        SCOPED_TRACE(c.reason);
        std::vector<std::string> args = {kTranscode};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(output);
        TChild child = Run(args);
        EXPECT_EQ(child.Wait(), 1) << child.Err();
        EXPECT_TRUE(Contains(child.Err(), "Nothing was written to '" + output + "': " + c.reason))
            << child.Err();
        EXPECT_FALSE(fs::exists(output));
    }
    // The batch tool says so too, instead of "converted".
    TChild convert = Run({kConvert, "--format", "1", "--out", folder_ + "batch", emptyWav});
    EXPECT_EQ(convert.Wait(), 1) << convert.Err();
    EXPECT_TRUE(Contains(convert.Out(), "failed    " + emptyWav + ": Nothing was written to"))
        << convert.Out();
    // The check passes whether the batch folder was never made or was left empty, since Files
    // returns an empty list for both.
    EXPECT_TRUE(Files(folder_ + "batch").empty());
    EXPECT_EQ(FileSha256(emptyWav), wavBefore);
}

// ---- signals ----

TEST_F(ToolTest, TranscodeStopsCleanlyOnEveryStopSignal) {
    const std::string source = Copy("ten_seconds.mkv", "v.mkv");
    const std::string before = FileSha256(source);
    // SIGTERM appears twice with different containers, and the output name joins the signal number
    // with the extension, so every case writes a different file.
    const std::pair<int, const char*> cases[] = {
        {SIGTERM, ".mp4"}, {SIGHUP, ".mkv"}, {SIGTERM, ".avi"}, {SIGINT, ".mp4"}};
    for (const auto& [signalNumber, ext] : cases) {
        SCOPED_TRACE(std::string(strsignal(signalNumber)) + ext);
        {
            const std::string output = folder_ + "out" + std::to_string(signalNumber) + ext;
            // Read in real time, so that the signal comes in the middle.
            TChild child = Run({kTranscode, "-re", "-i", source, "-vcodec", "mpeg4", "-acodec",
                                "libmp3lame", output});
            // More than 10000 bytes of output shows the transcode is well under way before the
            // signal is sent.
            ASSERT_TRUE(WaitFor([&] { return FileSizeOf(output) > 10000; })) << child.Err();
            child.Signal(signalNumber);
            EXPECT_EQ(child.Wait(), 1) << child.Err();
            EXPECT_TRUE(Contains(child.Err(), "Stopped on request")) << child.Err();
            EXPECT_TRUE(Decodes(output)) << output;
            const double seconds = Duration(output);
            EXPECT_GT(seconds, 0.0);
            // A length under 9 seconds shows the tool stopped early instead of finishing the
            // input, while still leaving a decodable file.
            EXPECT_LT(seconds, 9.0);
        }
    }
    EXPECT_EQ(FileSha256(source), before);
}

TEST_F(ToolTest, PlayEndsOnAStopSignalWhileAPipeHasNoWriter) {
    const std::string pipe = folder_ + "pipe";
    // Opening a FIFO for reading blocks until a writer opens it, and none ever does here, so the
    // play tool waits in its open.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signalNumber));
        TChild child = Run({kPlay, pipe});
        // The half-second pause gives the tool time to reach the blocking open before the signal
        // arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        child.Signal(signalNumber);
        EXPECT_EQ(child.Wait(20), 1) << child.Err();
        EXPECT_TRUE(Contains(child.Err(), "stopped while " + pipe + " was being opened"))
            << child.Err();
    }
    // Neither stop may remove or replace the FIFO itself.
    EXPECT_TRUE(fs::is_fifo(pipe));
}

// A stop asked for while the batch is still being built leaves nothing
// behind: no empty outputs, no private settings copy.
TEST_F(ToolTest, ConvertStoppedWhileBuildingLeavesNothingBehind) {
    // Sixty inputs make the batch long enough for a stop to land while it is still running.
    std::vector<std::string> args = {kConvert, "--format", "304", "--out", folder_ + "out"};
    for (int i = 0; i < 60; ++i)
        args.push_back(Copy("tone.mp3", "in/" + std::to_string(i) + ".mp3"));
    // The folder exists beforehand, so the wait below looks only for the first output file to
    // appear.
    fs::create_directories(folder_ + "out");
    TChild child = Run(args);
    ASSERT_TRUE(WaitFor([&] { return !Files(folder_ + "out").empty(); }, 60)) << child.Err();
    child.Signal(SIGINT);
    EXPECT_EQ(child.Wait(), 1) << child.Err();
    // A file being converted when the stop came stays, complete and playable.
    for (const std::string& name : Files(folder_ + "out"))
        EXPECT_TRUE(Decodes(folder_ + "out/" + name)) << name;
    EXPECT_LT(Files(folder_ + "out").size(), 60u);
    // TMPDIR points at tmp/ for the child, so an empty folder here means no temporary copy was
    // left.
    EXPECT_TRUE(Files(folder_ + "tmp").empty());
}

TEST_F(ToolTest, ConvertGoesOnWhenItsStandardOutputIsClosed) {
    const std::string a = Copy("tone.mp3", "a.mp3");
    const std::string b = Copy("tone.mp3", "b.mp3");
    // The final `true` gives the child a standard output with no reader.
    TChild child = Run({kConvert, "--format", "304", "--out", folder_ + "out", a, b}, true);
    EXPECT_EQ(child.Wait(), 0) << child.Err();
    // Each output is named after its input's stem with "_(new)" added, so a.mp3 becomes
    // a_(new).wav.
    EXPECT_EQ(Files(folder_ + "out"), (std::vector<std::string>{"a_(new).wav", "b_(new).wav"}));
    for (const std::string& name : Files(folder_ + "out"))
        EXPECT_TRUE(Decodes(folder_ + "out/" + name)) << name;
}

// ---- pipes ----

TEST_F(ToolTest, ConvertRefusesAPipeWithoutWaitingForIt) {
    const std::string pipe = folder_ + "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // A writer waiting for its reader.
    TChild writer(
        {"/bin/sh", "-c",
         "cat " + ShellQuote(fixtures::FixturePath("tone.mp3")) + " > " + ShellQuote(pipe)},
        folder_);
    TChild child = Run({kConvert, "--format", "304", "--out", folder_ + "out", pipe});
    // The 60-second bound keeps a tool stuck on the FIFO from hanging the test.
    EXPECT_EQ(child.Wait(60), 1) << child.Err();
    EXPECT_TRUE(Contains(child.Out(), "failed    " + pipe +
                                          ": not a regular file (pipes and devices are not "
                                          "converted)"))
        << child.Out();
    EXPECT_TRUE(Contains(child.Err(), "no file to convert")) << child.Err();
}

// ---- command lines ----

TEST_F(ToolTest, EveryToolAnswersHelpAndVersion) {
    for (const std::string& tool : {kTranscode, kConvert, kPlay, kProbe, kLibs}) {
        const std::string name = fs::path(tool).filename().string();
        SCOPED_TRACE(name);
        TChild help = Run({tool, "--help"});
        EXPECT_EQ(help.Wait(), 0);
        // rfind starting at position 0 is a starts-with check: the usage text must begin the
        // output.
        EXPECT_EQ(help.Out().rfind("usage: " + name, 0), 0u) << help.Out();
        EXPECT_EQ(help.Err(), "");
        TChild version = Run({tool, "--version"});
        EXPECT_EQ(version.Wait(), 0);
        EXPECT_EQ(version.Out(), name + " (Plumo) " + PLUMO_VERSION + "\n");
    }
}

TEST_F(ToolTest, ConvertRefusesBadCommandLines) {
    const std::string a = Copy("tone.mp3", "a.mp3");
    // Each of these is an unusable command line: no input, unknown options, a missing value or a
    // non-numeric format.
    const std::vector<std::string> bad[] = {
        {kConvert},          {kConvert, "--zoom", "foo", a},   {kConvert, "--bogus", a},
        {kConvert, "--out"}, {kConvert, "--format", "12x", a},
    };
    for (const std::vector<std::string>& args : bad) {
        // The trace names the first argument, or "(nothing)" for the bare tool.
        SCOPED_TRACE(args.size() > 1 ? args[1] : "(nothing)");
        TChild child = Run(args);
        EXPECT_EQ(child.Wait(), 2) << child.Err();
        EXPECT_TRUE(Contains(child.Err(), "usage: plumo-convert")) << child.Err();
    }
    // Refused command lines must not create a Videos folder under the test's home.
    EXPECT_FALSE(fs::exists(folder_ + "home/Videos"));
}

TEST_F(ToolTest, ConvertTakesFoldersAndNamesAfterADoubleDash) {
    Copy("tone.mp3", "music/one.mp3");
    // The upper-case extension must still be taken as media, and it becomes two_(new).wav.
    // notes.txt produces no output.
    Copy("tone.mp3", "music/two.MP3");
    WriteFileBytes(folder_ + "music/notes.txt", "not media");
    fs::create_directories(folder_ + "empty");
    const std::string out = folder_ + "out";
    TChild child =
        Run({kConvert, "--format", "304", "--out", out, folder_ + "music", folder_ + "empty"});
    // The empty folder makes the exit status 1, yet the two files in music/ are still converted.
    EXPECT_EQ(child.Wait(), 1) << child.Err();
    EXPECT_TRUE(Contains(child.Out(), "failed    " + folder_ + "empty: a folder without media"))
        << child.Out();
    EXPECT_EQ(Files(out), (std::vector<std::string>{"one_(new).wav", "two_(new).wav"}));

    // After "--" a name that starts with "-" is a file (relative to the
    // working folder).
    Copy("tone.mp3", "-dash.mp3");
    // The cd makes "dashed" and "-dash.mp3" relative to the test folder. exec replaces the shell
    // with the tool, so Wait sees the tool's own exit status.
    TChild dash({"/bin/sh", "-c",
                 "cd " + ShellQuote(folder_) + " && exec " + ShellQuote(kConvert) +
                     " --format 304 --out dashed -- -dash.mp3"},
                folder_, UserEnv());
    EXPECT_EQ(dash.Wait(), 0) << dash.Err();
    EXPECT_EQ(Files(folder_ + "dashed"), (std::vector<std::string>{"-dash_(new).wav"}));
}

TEST_F(ToolTest, TranscodeReportsAMissingValueBeforeOpeningAnything) {
    const std::string source = Copy("h264_aac.mp4", "v.mp4");
    // "-vcodec" is the last argument and has nothing after it. The exact message and status 2 show
    // parsing fails before any file is touched, so out.mp4 is never created in the working folder.
    TChild missingValue = Run({kTranscode, "-i", source, "out.mp4", "-vcodec"});
    EXPECT_EQ(missingValue.Wait(), 2);
    EXPECT_EQ(missingValue.Err(), "Option -vcodec needs a value\n");
    TChild missingFile = Run({kTranscode, "-i", folder_ + "missing.mp4", folder_ + "o.mp4"});
    EXPECT_EQ(missingFile.Wait(), 1);
    EXPECT_EQ(missingFile.Err(), folder_ + "missing.mp4: No such file or directory\n");
}

// ---- settings that cannot be used ----

TEST_F(ToolTest, ConvertFailsOnAVideoEncoderItDoesNotKnow) {
    const std::string a = Copy("h264_aac.mp4", "a.mp4");
    // No --format is given, so the tool takes format 100 from these settings, and its unknown
    // encoder must make the batch fail.
    WriteSettings("[settings]\nFormatCode=100\n[formatInfo100]\nparaVideoEncoder=bogus264\n");
    TChild child = Run({kConvert, "--out", folder_ + "out", a});
    EXPECT_EQ(child.Wait(), 1) << child.Err();
    EXPECT_TRUE(Contains(child.Err(), "'bogus264'")) << child.Err();
    EXPECT_TRUE(Files(folder_ + "out").empty());
}

TEST_F(ToolTest, ConvertUsesTheShippedDefaultsWhenTheSettingsCannotBeRead) {
    const std::string a = Copy("h264_aac.mp4", "a.mp4");
    struct TCase {
        const char* what;
        std::function<void()> make;
        const char* problem;
    } cases[] = {
        {"a folder", [this] { fs::create_directories(SettingsFile()); },
         "it is not a regular file"},
        {"a link to an endless device",
         [this] {
             fs::create_directories(folder_ + "config/plumo");
             // Reading through this link would never reach an end of file.
             fs::create_symlink("/dev/zero", SettingsFile());
         },
         "it is not a regular file"},
        {"a huge file",
         [this] {
             fs::create_directories(folder_ + "config/plumo");
             // truncate makes a 64 MiB file without writing its data.
             RunCommand("truncate -s 64M " + ShellQuote(SettingsFile()));
         },
         "it is too large to be a settings file"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the settings folder first keeps each case from seeing what the previous case
        // made.
        RunCommand("rm -rf " + ShellQuote(folder_ + "config/plumo"));
        c.make();
        const std::string out = folder_ + "out" + std::to_string(++n);
        TChild child = Run({kConvert, "--format", "100", "--out", out, a});
        // Status 0 shows a settings file that cannot be read is reported but does not stop the
        // batch.
        EXPECT_EQ(child.Wait(), 0) << child.Err();
        EXPECT_TRUE(Contains(child.Err(), std::string("is not used (") + c.problem)) << child.Err();
        const std::string output = out + "/a_(new).mp4";
        // The shipped format, with its picture.
        EXPECT_EQ(RunCommand("ffprobe -v error -select_streams v -show_entries stream=codec_name "
                             "-of csv=p=0 " +
                             ShellQuote(output)),
                  "mpeg4\n");
    }
}

// ---- batches ----

TEST_F(ToolTest, RacingBatchesTakeTheNextFreeNames) {
    std::vector<std::string> args = {kConvert, "--format", "304", "--out", folder_ + "out"};
    for (int i = 0; i < 8; ++i)
        args.push_back(Copy("tone.mp3", "in/" + std::to_string(i) + ".mp3"));
    // Both processes start back to back over the same eight inputs and output folder, so they
    // compete for the same output names.
    TChild first = Run(args);
    TChild second = Run(args);
    EXPECT_EQ(first.Wait(), 0) << first.Out() << first.Err();
    EXPECT_EQ(second.Wait(), 0) << second.Out() << second.Err();
    const std::vector<std::string> outputs = Files(folder_ + "out");
    // Sixteen outputs mean neither run wrote over the other's files.
    ASSERT_EQ(outputs.size(), 16u);
    for (const std::string& name : outputs)
        EXPECT_TRUE(Decodes(folder_ + "out/" + name)) << name;
}

TEST_F(ToolTest, AnOutputThatCannotBeWrittenFailsWithItsReason) {
    // The 250-character stem makes a valid 254-byte input name (with ".mp3"), but the output name
    // is 250 + 10 for "_(new).wav" = 260 bytes, beyond the usual 255-byte limit.
    const std::string longName(250, 'n');
    const std::string source = Copy("tone.mp3", longName + ".mp3");
    const std::string good = Copy("tone.mp3", "good.mp3");
    TChild child = Run({kConvert, "--format", "304", "--out", folder_ + "out", source, good});
    EXPECT_EQ(child.Wait(), 1) << child.Err();
    EXPECT_TRUE(Contains(child.Out(), "failed    " + source + ": ")) << child.Out();
    EXPECT_TRUE(Contains(child.Out(), "File name too long")) << child.Out();
    // The failed file must not stop the batch: the short name after it is still converted.
    EXPECT_TRUE(Contains(child.Out(), "converted " + good)) << child.Out();
}

// Queued files hold no descriptors: a batch far larger than the limit of
// open files converts completely.
TEST_F(ToolTest, ABatchLargerThanTheOpenFileLimitConvertsCompletely) {
    std::string files;
    for (int i = 0; i < 80; ++i)
        files += " " + ShellQuote(Copy("tone.mp3", "in/" + std::to_string(i) + ".mp3"));
    // ulimit runs in the shell, and exec hands the limit of 48 open files to the tool for its 80
    // inputs.
    TChild child({"/bin/sh", "-c",
                  "ulimit -n 48 && exec " + ShellQuote(kConvert) + " --format 304 --out " +
                      ShellQuote(folder_ + "out") + files},
                 folder_, UserEnv());
    // The longer 300-second bound allows for the slower run over eighty files.
    EXPECT_EQ(child.Wait(300), 0) << child.Out() << child.Err();
    EXPECT_EQ(Files(folder_ + "out").size(), 80u);
    for (const std::string& name : Files(folder_ + "out"))
        EXPECT_GT(FileSizeOf(folder_ + "out/" + name), 1000) << name;
}

} // namespace
