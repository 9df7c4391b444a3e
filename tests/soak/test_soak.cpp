// A long batch through the conversion component: many short files of
// varied sizes, codecs and containers, converted two at a time while the
// batch is paused and resumed and single tasks are stopped at random
// points. Afterwards every finished output must decode to the end, every
// stopped output must still play, nothing outside the output folder may
// have changed, and the process must not keep memory per conversion.
//
// The size of the run comes from the environment, so that the same test is
// the short form under ctest and the full run of bench/soak.sh:
//   PLUMO_SOAK_FILES     number of files (default 12)
//   PLUMO_SOAK_RSS_FROM  the finished conversion after which the memory
//                        baseline is taken (default 4)
//   PLUMO_SOAK_SEED      seed of the random stops and pauses (default: a
//                        fresh one; it is printed, so a failing run can be
//                        repeated)
//
// Memory: the resident size is read from /proc/self/statm, after
// malloc_trim(0) has handed the allocator's free pages back, so that freed
// memory still cached by malloc does not count as growth. It is read in the
// main thread between events: the baseline once the chosen conversion has
// ended (one or two others are then running, and the tasks not yet run hold
// their opened files), the final value after the batch's end, when every
// worker has returned (a returned worker's thread is joined only when its
// task is cleared, but its stack pages are then a few kilobytes). The final
// value may not exceed the baseline by more than 10 %. For the record the
// test also prints the memory before the tasks were added and after they
// were cleared. Under a sanitizer the allocator keeps freed blocks in
// quarantine on purpose, so there the figures are printed but not checked.
#include "converter.h"
#include "ffapi.h"
#include "ffloader.h"
#include "fflog.h"
#include "fixtures.h"
#include "mainthread.h"
#include "testutil.h"
#include "utils.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

namespace {

namespace fs = std::filesystem;

int EnvInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

// Resident memory of this process in bytes, after the allocator has given
// back what it can.
long ResidentBytes() {
    malloc_trim(0);
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// ---- the inputs ----

fixtures::VideoSpec Video(const char* codec, int width, int height,
                          AVRational rate = AVRational{25, 1}) {
    fixtures::VideoSpec v;
    v.codec = codec;
    v.width = width;
    v.height = height;
    v.frameRate = rate;
    return v;
}

fixtures::AudioSpec Audio(const char* codec, int sampleRate = 44100, int channels = 2) {
    fixtures::AudioSpec a;
    a.codec = codec;
    a.sampleRate = sampleRate;
    a.channels = channels;
    return a;
}

struct TInputKind {
    const char* Extension;
    const char* Format; // muxer; "" = from the extension
    std::optional<fixtures::VideoSpec> Video;
    std::vector<fixtures::AudioSpec> Audio;
    bool Subtitle = false;
};

// The kinds of input the batch cycles through.
const std::vector<TInputKind>& InputKinds() {
    static const std::vector<TInputKind> kKinds = {
        {"mp4", "", Video("libx264", 320, 240), {Audio("aac")}},
        {"mkv", "", Video("mpeg4", 352, 288, AVRational{30000, 1001}), {Audio("libvorbis", 48000)}},
        {"avi", "", Video("mpeg4", 176, 144), {Audio("libmp3lame")}},
        {"ts", "", Video("mpeg2video", 320, 240), {Audio("mp2", 48000)}},
        {"wmv", "", Video("wmv2", 240, 180), {Audio("wmav2")}},
        {"webm", "", Video("libvpx", 320, 180), {Audio("libopus", 48000)}},
        {"mov", "", Video("mjpeg", 160, 120), {Audio("pcm_s16le", 22050, 1)}},
        {"flv", "", Video("flv", 320, 240), {Audio("libmp3lame")}},
        {"ogv", "ogg", Video("libtheora", 256, 144), {Audio("libvorbis")}},
        {"m4a", "ipod", std::nullopt, {Audio("aac", 48000)}},
        {"mp3", "", std::nullopt, {Audio("libmp3lame", 44100, 1)}},
        {"mkv", "", Video("mpeg4", 640, 360), {Audio("flac", 48000)}, true},
        {"mpg", "", Video("mpeg1video", 352, 240, AVRational{30000, 1001}), {Audio("mp2")}},
        {"wav", "", std::nullopt, {Audio("pcm_s16le", 48000)}},
    };
    return kKinds;
}

fixtures::FixtureSpec InputSpec(int index) {
    const TInputKind& kind = InputKinds()[static_cast<size_t>(index) % InputKinds().size()];
    fixtures::FixtureSpec spec;
    char name[32];
    snprintf(name, sizeof name, "in_%02d.%s", index, kind.Extension);
    spec.file = name;
    spec.format = kind.Format;
    spec.seconds = 1.0;
    spec.video = kind.Video;
    spec.audio = kind.Audio;
    if (kind.Subtitle) {
        fixtures::SubtitleSpec subtitles;
        subtitles.events = {{100, 600, "One"}, {600, 900, "Two"}};
        spec.subtitle = subtitles;
    }
    return spec;
}

// ---- the outputs ----

struct TTarget {
    const char* Extension;
    const char* VideoCodec;
    const char* AudioCodec;
};

// The targets the batch cycles through (a different cycle length from the
// inputs', so that kinds and targets meet in many pairs).
const std::vector<TTarget>& Targets() {
    static const std::vector<TTarget> kTargets = {
        {"mkv", "mpeg4", "aac"},           {"mp4", "libx264", "aac"},
        {"avi", "mpeg4", "libmp3lame"},    {"webm", "libvpx", "libvorbis"},
        {"ts", "mpeg2video", "mp2"},       {"mov", "mpeg4", "pcm_s16le"},
        {"ogg", "libtheora", "libvorbis"}, {"mka", "", "flac"},
        {"flv", "flv", "libmp3lame"},
    };
    return kTargets;
}

// ---- decoding a result ----

struct TDecoded {
    std::string Error;         // empty: opened and decoded to the end
    int Streams = 0;           // audio and video streams
    std::map<int, int> Frames; // frames per audio/video stream
};

// Opens `file` and decodes every audio and video frame to the end,
// flushing the decoders. Any read or decode error is reported.
TDecoded DecodeAll(const std::string& file) {
    TDecoded d;
    d.Error = fixtures::DecodeFile(
        file, true,
        {[&](const AVStream& stream) {
             ++d.Streams;
             d.Frames[stream.index] = 0;
         },
         [&](const AVStream& stream, const AVFrame&) { ++d.Frames[stream.index]; }});
    return d;
}

// ---- what may not change ----

struct TFileState {
    uintmax_t Size;
    fs::file_time_type Modified;
    bool operator==(const TFileState&) const = default;
};
using TSnapshot = std::map<std::string, TFileState>;

// Every entry below `folder`, with its size and modification time.
TSnapshot Snapshot(const std::string& folder) {
    TSnapshot snapshot;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const uintmax_t size = entry.is_regular_file() ? entry.file_size() : 0;
        snapshot[entry.path().string()] = {size, entry.last_write_time()};
    }
    return snapshot;
}

std::vector<std::string> Differences(const TSnapshot& before, const TSnapshot& after) {
    std::vector<std::string> changed;
    for (const auto& [name, state] : before) {
        const auto it = after.find(name);
        if (it == after.end())
            changed.push_back("removed " + name);
        else if (!(it->second == state))
            changed.push_back("changed " + name);
    }
    for (const auto& [name, state] : after)
        if (!before.count(name))
            changed.push_back("added " + name);
    return changed;
}

// ---- the test ----

struct TEnded {
    int TaskIndex;
    bool Finished;
    bool Exception;
    std::string Msg;
};

class SoakTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(LoadEngineQuietly(error)) << error;
        root_ = MakeTempFolder();
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override {
        if (!root_.empty())
            RunCommand("rm -rf " + ShellQuote(root_));
    }

    std::vector<TEnded> Ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }

    TPathFileName root_;
    std::mutex mutex_; // guards ended_ and batchEnded_
    std::vector<TEnded> ended_;
    bool batchEnded_ = false;
};

TEST_F(SoakTest, ABatchWithRandomStopsAndPausesLeavesPlayableFilesAndNoGrowth) {
    const int count = std::max(2, EnvInt("PLUMO_SOAK_FILES", 12));
    const int rssFrom = std::clamp(EnvInt("PLUMO_SOAK_RSS_FROM", 4), 1, count);
    const unsigned seed = static_cast<unsigned>(
        EnvInt("PLUMO_SOAK_SEED", static_cast<int>(std::random_device{}() & 0x7fffffff)));
    printf("soak: %d files, memory baseline after conversion %d, seed %u "
           "(PLUMO_SOAK_SEED=%u repeats this run)\n",
           count, rssFrom, seed, seed);
    std::mt19937 rng(seed);

    const std::string in = root_ + "in/", watched = root_ + "watched/";
    fs::create_directories(in);
    fs::create_directories(watched);

    // The inputs, and in the watched sibling folder files under the names
    // the outputs will have, which a write to the wrong place would hit.
    std::vector<std::string> inputs, outputs;
    std::vector<bool> hasVideo;
    for (int i = 0; i < count; ++i) {
        const fixtures::FixtureSpec spec = InputSpec(i);
        std::string error;
        ASSERT_TRUE(fixtures::MakeFixture(in, spec, error)) << spec.file << ": " << error;
        inputs.push_back(in + spec.file);
        hasVideo.push_back(spec.video.has_value());
        char name[32];
        snprintf(name, sizeof name, "out_%02d.%s", i,
                 Targets()[static_cast<size_t>(i) % Targets().size()].Extension);
        outputs.push_back(name);
        WriteFileBytes(watched + name, "not to be touched " + std::to_string(i));
    }
    const TSnapshot inBefore = Snapshot(in), watchedBefore = Snapshot(watched);
    const long idleBefore = ResidentBytes();

    // The batch of every input into `out`; `idleAfter`: resident memory
    // once its tasks are cleared.
    auto runBatch = [&](const std::string& out, long& idleAfter) {
        fs::create_directories(out);
        ended_.clear();
        batchEnded_ = false;
        auto converter = std::make_unique<TCustomConverter>();
        converter->SetProgressInterval(100);
        converter->SetOnTerminate([this](TCustomConverter*, const TTerminateInfo& info) {
            std::lock_guard lock(mutex_);
            if (info.TaskIndex < 0)
                batchEnded_ = true;
            else
                ended_.push_back(
                    {info.TaskIndex, info.Finished, info.Exception, info.ExceptionMsg});
        });
        for (int i = 0; i < count; ++i) {
            const int index = converter->AddTask(inputs[static_cast<size_t>(i)]);
            ASSERT_EQ(index, i) << converter->LastErrMsg();
            const TTarget& target = Targets()[static_cast<size_t>(i) % Targets().size()];
            TOutputOptions options;
            options.VideoCodec = target.VideoCodec;
            options.AudioCodec = target.AudioCodec;
            options.DisableVideo = *target.VideoCodec == '\0';
            options.DisableSubtitle = true;
            ASSERT_TRUE(
                converter->SetOutputFile(index, out + outputs[static_cast<size_t>(i)], &options))
                << outputs[static_cast<size_t>(i)] << ": " << converter->LastErrMsg();
        }
        printf("soak: resident memory with %d tasks set up: %.1f MiB\n", count,
               ResidentBytes() / 1048576.0);

        const auto started = std::chrono::steady_clock::now();
        // Generous: a hang, not slowness, is what this guards against.
        const auto limit = started + std::chrono::seconds(60 + 30 * count);
        converter->StartTask(2);
        std::uniform_int_distribution<int> tick(20, 200), percent(0, 99), pauseFor(30, 400);
        int pauses = 0, stopRequests = 0;
        long baseline = -1;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (batchEnded_)
                    break;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), limit)
                << "the batch did not end (seed " << seed << ")";
            Pump(tick(rng));
            const std::vector<TEnded> ended = Ended();
            if (baseline < 0 && static_cast<int>(ended.size()) >= rssFrom) {
                baseline = ResidentBytes();
                printf("soak: resident memory after conversion %zu: %.1f MiB\n", ended.size(),
                       baseline / 1048576.0);
            }
            // Until one stop has taken effect, a third of the way in every tick
            // stops a task: the stopped-output checks below always have work.
            bool stoppedOne = false;
            for (const TEnded& e : ended)
                stoppedOne = stoppedOne || !e.Finished;
            const bool forceStop = !stoppedOne && static_cast<int>(ended.size()) >= count / 3;
            const int draw = percent(rng);
            if (draw < 5 || forceStop) {
                std::vector<int> working;
                for (int i = 0; i < count; ++i)
                    if (converter->Task(i)->Working())
                        working.push_back(i);
                if (!working.empty()) {
                    std::uniform_int_distribution<size_t> pick(0, working.size() - 1);
                    converter->Task(working[pick(rng)])->Stop(false);
                    ++stopRequests;
                }
            } else if (draw < 15) {
                converter->PauseTasks();
                ++pauses;
                Pump(pauseFor(rng));
                converter->ResumeTasks();
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Every worker has returned; the ended tasks still hold their records
        // (not their files) until they are cleared, which also joins the
        // workers' threads. The check below uses the value before clearing, so
        // that what ended tasks keep counts as growth.
        const long final = ResidentBytes();
        converter->ClearTasks();
        idleAfter = ResidentBytes();
        printf("soak: resident memory before the tasks %.1f MiB, after clearing them %.1f MiB\n",
               idleBefore / 1048576.0, idleAfter / 1048576.0);

        // Every task ended once, none with an error.
        const std::vector<TEnded> ended = Ended();
        ASSERT_EQ(static_cast<int>(ended.size()), count);
        std::set<int> seen;
        int finished = 0, stopped = 0;
        for (const TEnded& e : ended) {
            SCOPED_TRACE(outputs[static_cast<size_t>(e.TaskIndex)] + " (seed " +
                         std::to_string(seed) + ")");
            EXPECT_TRUE(seen.insert(e.TaskIndex).second);
            EXPECT_FALSE(e.Exception) << e.Msg;
            const std::string file = out + outputs[static_cast<size_t>(e.TaskIndex)];
            if (e.Exception)
                continue;
            if (e.Finished) {
                ++finished;
                const TDecoded d = DecodeAll(file);
                EXPECT_EQ(d.Error, "");
                EXPECT_GE(d.Streams, 1);
                for (const auto& [stream, frames] : d.Frames)
                    EXPECT_GT(frames, 0) << "stream " << stream;
                const TTarget& target =
                    Targets()[static_cast<size_t>(e.TaskIndex) % Targets().size()];
                const bool videoOut =
                    hasVideo[static_cast<size_t>(e.TaskIndex)] && *target.VideoCodec;
                EXPECT_EQ(d.Streams, videoOut ? 2 : 1);
            } else {
                ++stopped;
                // Stopped before anything was written, the output is deleted;
                // otherwise what was written plays to its end.
                if (FileExists(file)) {
                    const TDecoded d = DecodeAll(file);
                    EXPECT_EQ(d.Error, "") << fs::file_size(file) << " bytes";
                }
            }
        }
        EXPECT_GE(stopped, 1) << "no stop took effect";
        printf("soak: %d finished, %d stopped (%d stop requests, %d pauses) in %.1f s\n", finished,
               stopped, stopRequests, pauses, seconds);
        // Nothing but the outputs was written.
        const std::vector<std::string> inChanges = Differences(inBefore, Snapshot(in));
        const std::vector<std::string> watchedChanges =
            Differences(watchedBefore, Snapshot(watched));
        EXPECT_TRUE(inChanges.empty()) << inChanges.front();
        EXPECT_TRUE(watchedChanges.empty()) << watchedChanges.front();
        const std::set<std::string> expected(outputs.begin(), outputs.end());
        for (const fs::directory_entry& entry : fs::directory_iterator(out))
            EXPECT_TRUE(expected.count(entry.path().filename().string()))
                << "stray file " << entry.path();
        printf(
            "soak: resident memory after conversion %d: %.1f MiB (baseline %.1f MiB, %+.1f %%)\n",
            count, final / 1048576.0, baseline / 1048576.0,
            baseline > 0 ? 100.0 * (final - baseline) / baseline : 0.0);
        ASSERT_GT(baseline, 0);
        if (kSanitized)
            printf("soak: memory not checked under a sanitizer\n");
        else
            EXPECT_LE(final, baseline + baseline / 10)
                << "memory grew from conversion " << rssFrom << " to " << count;
    };

    long idleAfter = 0;
    ASSERT_NO_FATAL_FAILURE(runBatch(root_ + "out/", idleAfter));

    std::set<std::string> rootEntries;
    for (const fs::directory_entry& entry : fs::directory_iterator(root_))
        rootEntries.insert(entry.path().filename().string());
    EXPECT_EQ(rootEntries, (std::set<std::string>{"in", "out", "watched"}));
}

// A batch of many short files under a low limit of open files: queued
// tasks hold no files, so every file converts, the descriptors in use stay
// those of the running task, and the memory does not grow per conversion.
//   PLUMO_SOAK_MANY          number of files (default 120)
//   PLUMO_SOAK_MANY_RSS_FROM the finished conversion after which the memory
//                            baseline is taken (default 40)
//   PLUMO_SOAK_MANY_FDS      the limit of open files (default 64)
TEST_F(SoakTest, ManyShortFilesConvertUnderALowOpenFileLimit) {
    const int count = std::max(2, EnvInt("PLUMO_SOAK_MANY", 120));
    const int rssFrom = std::clamp(EnvInt("PLUMO_SOAK_MANY_RSS_FROM", 40), 1, count);
    const int fdLimit = std::max(32, EnvInt("PLUMO_SOAK_MANY_FDS", 64));
    const std::string in = root_ + "in/", out = root_ + "out/";
    fs::create_directories(in);
    fs::create_directories(out);
    fixtures::FixtureSpec spec;
    spec.file = "short.mp4";
    spec.seconds = 0.3;
    spec.video = Video("mpeg4", 160, 120);
    spec.audio = {Audio("aac")};
    std::string error;
    ASSERT_TRUE(fixtures::MakeFixture(root_, spec, error)) << error;
    std::vector<std::string> inputs;
    for (int i = 0; i < count; ++i) {
        inputs.push_back(in + "clip_" + std::to_string(i) + ".mp4");
        fs::copy_file(root_ + spec.file, inputs.back());
    }

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(fdLimit), saved.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    struct TRestore {
        rlimit limit;
        ~TRestore() { setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};

    const int fdsBefore = OpenFileCount();
    const long idleBefore = ResidentBytes();
    auto converter = std::make_unique<TCustomConverter>();
    converter->SetOnTerminate([this](TCustomConverter*, const TTerminateInfo& info) {
        std::lock_guard lock(mutex_);
        if (info.TaskIndex < 0)
            batchEnded_ = true;
        else
            ended_.push_back({info.TaskIndex, info.Finished, info.Exception, info.ExceptionMsg});
    });
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        const int index = converter->AddTask(inputs[static_cast<size_t>(i)]);
        ASSERT_EQ(index, i) << converter->LastErrMsg();
        TOutputOptions options;
        options.VideoCodec = "mpeg4";
        options.AudioCodec = "aac";
        ASSERT_TRUE(converter->SetOutputFile(index, out + std::to_string(i) + ".mkv", &options))
            << converter->LastErrMsg();
    }
    const int fdsQueued = OpenFileCount();
    const long queued = ResidentBytes();
    converter->StartTask(1);
    long baseline = -1;
    int fdsMost = fdsQueued;
    const auto limit = started + std::chrono::seconds(120 + 2 * count);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (batchEnded_)
                break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the batch did not end";
        Pump(20);
        fdsMost = std::max(fdsMost, OpenFileCount());
        if (baseline < 0 && static_cast<int>(Ended().size()) >= rssFrom)
            baseline = ResidentBytes();
    }
    const long final = ResidentBytes();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    converter->ClearTasks();
    const std::vector<TEnded> ended = Ended();
    int converted = 0;
    for (const TEnded& e : ended) {
        EXPECT_TRUE(e.Finished && !e.Exception) << e.TaskIndex << ": " << e.Msg;
        converted += e.Finished && !e.Exception;
    }
    EXPECT_EQ(static_cast<int>(ended.size()), count);
    for (int i = 0; i < count; i += std::max(1, count / 20))
        EXPECT_EQ(DecodeAll(out + std::to_string(i) + ".mkv").Error, "") << i;
    printf("soak: %d of %d short files converted in %.1f s under a limit of %d open files\n",
           converted, count, seconds, fdLimit);
    printf("soak: open files: %d before, %d with every task queued, at most %d while "
           "converting\n",
           fdsBefore, fdsQueued, fdsMost);
    printf("soak: resident memory: %.1f MiB before, %.1f MiB with every task queued, %.1f MiB "
           "after conversion %d, %.1f MiB after the last (%+.1f %%)\n",
           idleBefore / 1048576.0, queued / 1048576.0, baseline / 1048576.0, rssFrom,
           final / 1048576.0, baseline > 0 ? 100.0 * (final - baseline) / baseline : 0.0);
    ASSERT_GT(baseline, 0);
    if (kSanitized)
        printf("soak: memory not checked under a sanitizer\n");
    else
        EXPECT_LE(final, baseline + baseline / 5)
            << "memory grew from conversion " << rssFrom << " to " << count;
}

} // namespace
