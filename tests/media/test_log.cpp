// The log collector: levels, line assembly per thread, delivery rules.
#include "ffapi.h"
#include "ffloader.h"
#include "fflog.h"
#include "mainthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// One delivered line as the handler saw it. inMainThread records IsMainThread() at delivery time,
// so tests can check which thread ran the handler.
struct Captured {
    uint32_t thread;
    TLogLevel level;
    std::string msg;
    bool inMainThread;
};

// Collects what the collector delivers.
class LogCapture {
public:
    // Installs a handler on the global logger that appends each delivered line under the mutex,
    // because lines can arrive from several threads at once. The handler captures this, so it has
    // to be removed before the capture is destroyed.
    LogCapture() {
        FFLogger().SetOnLog(
            [this](TFFBaseComponent*, uint32_t thread, TLogLevel level, const std::string& msg) {
                std::lock_guard lock(mutex_);
                lines_.push_back({thread, level, msg, IsMainThread()});
            });
    }
    // Clearing the handler keeps later tests from calling into a capture that no longer exists.
    ~LogCapture() { FFLogger().SetOnLog(nullptr); }
    // Returns a copy taken under the lock, so the caller can inspect it while other threads are
    // still logging.
    std::vector<Captured> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<Captured> lines_;
};

// Feeds one library message to the collector as the callback would.
void Library(void* context, int level, const char* format, ...) {
    // Packs the variadic arguments into a va_list, which is the form HandleLibraryMessage takes,
    // and ends the list only after the call has returned.
    va_list args;
    va_start(args, format);
    FFLogger().HandleLibraryMessage(context, level, format, args);
    va_end(args);
}

// Each level covers a band of eight numbers, shown by the rows: -7 to 7 map to panic, 8 to 15 to
// fatal, and so on up the table. Anything at or below -8 is quiet, and anything from 48 up, such
// as 56 or 1000, is debug.
TEST(LogLevels, ToLogLevelTruncatesAndClamps) {
    const struct {
        int number;
        TLogLevel level;
    } rows[] = {{-100, llQuiet}, {-8, llQuiet}, {-7, llPanic},  {0, llPanic},    {7, llPanic},
                {8, llFatal},    {15, llFatal}, {16, llError},  {23, llError},   {24, llWarning},
                {31, llWarning}, {32, llInfo},  {39, llInfo},   {40, llVerbose}, {47, llVerbose},
                {48, llDebug},   {56, llDebug}, {1000, llDebug}};
    for (const auto& r : rows)
        EXPECT_EQ(ToLogLevel(r.number), r.level) << r.number;
}

// The test name gives the rule (ordinal - 1) * 8. Counting quiet as ordinal 0, error as 3 and
// debug as 7, that gives (0 - 1) * 8 = -8, (3 - 1) * 8 = 16 and (7 - 1) * 8 = 48.
TEST(LogLevels, FromLogLevelIsOrdinalMinusOneTimesEight) {
    EXPECT_EQ(FromLogLevel(llQuiet), -8);
    EXPECT_EQ(FromLogLevel(llError), 16);
    EXPECT_EQ(FromLogLevel(llDebug), 48);
}

// Level names match regardless of case. Plain integers are banded the same way ToLogLevel bands
// them, so "33" becomes info, "24" warning and "100" debug.
TEST(LogLevels, SetLogLevelByName) {
    const struct {
        const char* text;
        TLogLevel level;
    } rows[] = {{"quiet", llQuiet},     {"PANIC", llPanic},     {"Fatal", llFatal},
                {"error", llError},     {"WaRnInG", llWarning}, {"info", llInfo},
                {"verbose", llVerbose}, {"DEBUG", llDebug},     {"33", llInfo},
                {"-8", llQuiet},        {"24", llWarning},      {"100", llDebug}};
    for (const auto& r : rows) {
        FFLogger().SetLogLevelByName(r.text);
        EXPECT_EQ(FFLogger().LogLevel(), r.level) << r.text;
    }
    // The level is set to a known value before the refusals, so the final check shows that a
    // thrown parse leaves the level untouched.
    FFLogger().SetLogLevel(llInfo);
    for (const char* bad : {"loud", "", "12x", "4.5"})
        EXPECT_THROW(FFLogger().SetLogLevelByName(bad), std::invalid_argument) << bad;
    EXPECT_EQ(FFLogger().LogLevel(), llInfo);
}

// The avutil library must be loaded first, because setting a level also sets the library's own log
// level. Quiet, debug and info arrive there as -8, 48 and 32.
TEST(LogLevels, LevelReachesTheLibrary) {
    ASSERT_TRUE(FFLoader().LoadLib(TLibraryId::avutil)) << FFLoader().LastError();
    FFLogger().SetLogLevel(llQuiet);
    EXPECT_EQ(av::av_log_get_level(), -8);
    EXPECT_EQ(LibraryLogLevel(), -8);
    FFLogger().SetLogLevel(llDebug);
    EXPECT_EQ(av::av_log_get_level(), 48);
    // The logger is global, so the level is put back to info for the tests that follow.
    FFLogger().SetLogLevel(llInfo);
    EXPECT_EQ(av::av_log_get_level(), 32);
}

// A fragment without a newline stays pending. "c\nd" completes one line and starts the next, so
// "d" waits until "e\n" arrives. That joined line takes the level of the fragment that ended it
// (24, warning), not the level of the one that began it.
TEST(LogAssembly, FragmentsJoinIntoLinesWithThePrefixAtLineStart) {
    LogCapture capture;
    Library(nullptr, 32, "a");
    Library(nullptr, 32, "b\n");
    Library(nullptr, 32, "c\nd");
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].msg, "ab");
    EXPECT_EQ(lines[1].msg, "c");
    EXPECT_EQ(FFLogger().PendingText(), "d");
    Library(nullptr, 24, "e\n");
    lines = capture.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].msg, "de");
    EXPECT_EQ(lines[2].level, llWarning);
    EXPECT_EQ(FFLogger().PendingText(), "");
}

// With a real codec context the library prefixes the line with the codec name and the context
// address in 16 hex digits. The debug message is dropped at the current level, so exactly one line
// arrives.
TEST(LogAssembly, RealLibraryContextGivesItsNameAndAddress) {
    ASSERT_TRUE(FFLoader().LoadLibs(EngineLibraries)) << FFLoader().LastError();
    LogCapture capture;
    AVCodecContext* ctx = av::avcodec_alloc_context3(av::avcodec_find_encoder_by_name("mpeg4"));
    ASSERT_NE(ctx, nullptr);
    av::av_log(ctx, AV_LOG_ERROR, "first ");
    av::av_log(ctx, AV_LOG_ERROR, "part %d\n", 7);
    av::av_log(ctx, AV_LOG_DEBUG, "dropped above the level\n");
    char expected[128];
    // The expected text is built before the context is freed, because it needs the pointer value.
    snprintf(expected, sizeof expected, "[mpeg4 @ %016" PRIXPTR "]first part 7",
             reinterpret_cast<uintptr_t>(ctx));
    av::avcodec_free_context(&ctx);
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].msg, expected);
    EXPECT_EQ(lines[0].level, llError);
}

// The formatted text is cut to 2047 characters, which also cuts off its trailing newline. Nothing
// is delivered until the separate "\n" completes the line.
TEST(LogAssembly, LongMessageIsCut) {
    LogCapture capture;
    const std::string longText(5000, 'x');
    Library(nullptr, 32, "%s\n", longText.c_str());
    EXPECT_EQ(FFLogger().PendingText(), std::string(2047, 'x'));
    Library(nullptr, 32, "\n");
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].msg.size(), 2047u);
}

// Main-thread delivery is switched off because the main thread sits in join here and could not run
// queued calls. Each thread's three pieces must still join into whole "tN-i" lines.
TEST(LogAssembly, ThreadsKeepSeparatePendingText) {
    LogCapture capture;
    FFLogger().SetTriggerEventInMainThread(false);
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                Library(nullptr, 32, "t%d-", t);
                Library(nullptr, 32, "%d", i);
                Library(nullptr, 32, "\n");
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // Main-thread delivery is switched back on so later tests see the default behaviour.
    FFLogger().SetTriggerEventInMainThread(true);
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    // next[t] holds the index the next line of thread t must carry. Threads may interleave with
    // each other, but the lines of any one thread must stay in order and unmixed.
    std::vector<int> next(kThreads, 0);
    for (const Captured& c : lines) {
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(c.msg.c_str(), "t%d-%d", &t, &i), 2) << c.msg;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(i, next[t]++) << "lines of one thread out of order or mixed: " << c.msg;
    }
}

// With the level at error, the expected output is the verbose, error and fatal messages, while
// info is filtered. At quiet nothing is delivered, panic included.
TEST(LogDelivery, ComponentMessagesFollowTheLevelRule) {
    LogCapture capture;
    FFLogger().SetLogLevel(llError);
    FFLogger().Log(nullptr, llVerbose, "verbose passes");
    FFLogger().Log(nullptr, llInfo, "info is filtered");
    FFLogger().Log(nullptr, llError, "error passes");
    FFLogger().LogFmt(nullptr, llFatal, "fatal %s", "passes");
    FFLogger().SetLogLevel(llQuiet);
    FFLogger().Log(nullptr, llVerbose, "nothing when quiet");
    FFLogger().Log(nullptr, llPanic, "nothing when quiet");
    FFLogger().SetLogLevel(llInfo);
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].msg, "verbose passes");
    EXPECT_EQ(lines[1].msg, "error passes");
    EXPECT_EQ(lines[2].msg, "fatal passes");
}

// The handler runs in the main thread, so the main thread keeps pumping ProcessMessages until the
// worker has logged. The line still carries the worker's thread id, not the main thread's.
TEST(LogDelivery, WorkerMessagesRunInTheMainThread) {
    LogCapture capture;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        FFLogger().Log(nullptr, llInfo, "from a worker");
        done = true;
    });
    while (!done)
        ProcessMessages();
    worker.join();
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].msg, "from a worker");
    EXPECT_TRUE(lines[0].inMainThread);
    EXPECT_NE(lines[0].thread, CurrentThreadId());
}

// With no handler installed, text still splits at each newline, and whatever follows the last
// newline stays pending.
TEST(LogDelivery, WithoutAHandlerLinesAreStillSplit) {
    FFLogger().SetOnLog(nullptr);
    Library(nullptr, 32, "one\ntwo\nthr");
    EXPECT_EQ(FFLogger().PendingText(), "thr");
}

} // namespace
