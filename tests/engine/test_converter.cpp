// The conversion component: batches run one after another, in parallel and
// in the calling thread, with the exact order of their events; pause,
// resume and stop; failures; priorities; destruction during a run; event
// dispatch; and the preview window's logic behind a recording surface.
#include "converter.h"
#include "ffloader.h"
#include "fflog.h"
#include "fixtures.h"
#include "mainthread.h"
#include "previewer.h"
#include "testutil.h"
#include "utils.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// One delivered event.
struct TEventRecord {
    char Kind = 'T'; // 'P' progress, 'T' terminate
    int TaskIndex = 0;
    bool Finished = false;
    bool Exception = false;
    std::string Msg;
    // The thread that delivered the event. It is compared with the test's own thread to tell
    // main-thread delivery from delivery in a worker.
    std::thread::id Thread;
};

// A terminate event as the tests expect it.
struct TEnd {
    // An index of -1 stands for the end of the whole batch, as BatchEnded shows.
    int TaskIndex;
    bool Finished;
    bool Exception;
};

// Container duration in seconds as ffprobe prints it. atof gives 0 when nothing is printed, as for
// a missing file, so duration checks then fail instead of crashing.
double Duration(const std::string& file) {
    return std::atof(
        RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + ShellQuote(file))
            .c_str());
}

// Each test gets a loaded engine, an empty output folder and a fresh converter. The converter's
// progress and terminate handlers append every event, with its thread, to events_.
class ConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(LoadEngineQuietly(error)) << error;
        folder_ = MakeTempFolder();
        ASSERT_FALSE(folder_.empty());
        converter_ = std::make_unique<TCustomConverter>();
        // PropertiesAndTheEmptyBatch relies on this value: it expects 100 back and shows that 50
        // is not taken.
        converter_->SetProgressInterval(100);
        // Terminate events can come from worker threads, so Record takes mutex_.
        converter_->SetOnTerminate([this](TCustomConverter*, const TTerminateInfo& info) {
            Record({'T', info.TaskIndex, info.Finished, info.Exception, info.ExceptionMsg,
                    std::this_thread::get_id()});
        });
        // The event is recorded before onProgress_ runs, so a report whose handler pauses or stops
        // the batch is still counted.
        converter_->SetOnProgress([this](TCustomConverter*, PProgressInfo info) {
            Record({'P', info->TaskIndex, false, false, "", std::this_thread::get_id()});
            if (onProgress_)
                onProgress_(*info);
        });
    }
    void TearDown() override {
        // The converter goes first. Destroying it stops the workers and waits for them, as
        // DestroyingDuringARunStopsAndWaitsForEveryWorker shows, so none still writes into the
        // folder while it is removed.
        converter_.reset();
        if (!folder_.empty())
            RunCommand("rm -rf " + ShellQuote(folder_));
    }

    void Record(const TEventRecord& record) {
        std::lock_guard lock(mutex_);
        events_.push_back(record);
    }
    // Returns a copy taken under the lock, so callers can walk it while workers keep appending.
    std::vector<TEventRecord> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<TEventRecord> Ends() {
        std::vector<TEventRecord> ends;
        for (const TEventRecord& e : Events())
            if (e.Kind == 'T')
                ends.push_back(e);
        return ends;
    }
    // Only the terminate event with TaskIndex -1 marks the end of the whole batch, and every test
    // that runs a batch waits for it.
    bool BatchEnded() {
        for (const TEventRecord& e : Events())
            if (e.Kind == 'T' && e.TaskIndex == -1)
                return true;
        return false;
    }
    // Compares the terminate events alone, in delivery order. On a count mismatch the ASSERT
    // returns from this helper only.
    void ExpectEnds(const std::vector<TEnd>& expected) {
        const std::vector<TEventRecord> ends = Ends();
        ASSERT_EQ(ends.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("event " + std::to_string(i));
            EXPECT_EQ(ends[i].TaskIndex, expected[i].TaskIndex);
            EXPECT_EQ(ends[i].Finished, expected[i].Finished);
            EXPECT_EQ(ends[i].Exception, expected[i].Exception) << ends[i].Msg;
        }
    }

    // A task converting `fixture` into MPEG-4 + AAC in Matroska; its index.
    int AddConversion(const std::string& fixture, const std::string& output,
                      const std::string& extOptions = "") {
        // AddTask answers the new index, or -1 with the reason in LastErrMsg; the index is
        // returned either way.
        const int index = converter_->AddTask(fixtures::FixturePath(fixture));
        EXPECT_GE(index, 0) << converter_->LastErrMsg();
        TOutputOptions options;
        options.VideoCodec = "mpeg4";
        options.AudioCodec = "aac";
        // Extra options as text, such as "t=0.2", which the priority test uses to cut the
        // conversion short.
        options.ExtOptions = extOptions;
        EXPECT_TRUE(converter_->SetOutputFile(index, folder_ + output, &options))
            << converter_->LastErrMsg();
        return index;
    }

    void StopFromAHandlerWhileAnotherWorkerReports(bool inMainThread);

    std::unique_ptr<TCustomConverter> converter_;
    // Optional per-test step run after each progress event is recorded. It runs in whichever
    // thread delivers the event.
    std::function<void(const TProgressInfo&)> onProgress_;
    TPathFileName folder_;
    std::mutex mutex_; // guards events_
    std::vector<TEventRecord> events_;
};

TEST_F(ConverterTest, OneAtATimeRunsTasksInOrderAndEndsTheBatchLast) {
    for (int i = 0; i < 3; ++i)
        AddConversion("h264_aac.mp4", "out" + std::to_string(i) + ".mkv");
    // Mode 1 runs the tasks one at a time in a worker, as the order and thread checks below show.
    converter_->StartTask(1);
    ASSERT_TRUE(WaitUntil([this] { return BatchEnded(); }));
    ExpectEnds({{0, true, false}, {1, true, false}, {2, true, false}, {-1, true, false}});
    // Strictly one after another: nothing of a task before the end of the one before.
    int current = 0;
    for (const TEventRecord& e : Events()) {
        // The batch end has index -1 and is already checked by ExpectEnds.
        if (e.TaskIndex < 0)
            continue;
        EXPECT_EQ(e.TaskIndex, current) << e.Kind;
        if (e.Kind == 'T')
            ++current;
    }
    // OnTerminate comes from a thread of the component, never the main one.
    for (const TEventRecord& e : Ends())
        EXPECT_NE(e.Thread, std::this_thread::get_id());
    // Each output keeps the two-second length of the fixture, within 0.2.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(Duration(folder_ + "out" + std::to_string(i) + ".mkv"), 2.0, 0.2);
    EXPECT_TRUE(converter_->AllDone());
    // Clearing is allowed once the batch is over, unlike while working.
    converter_->ClearTasks();
    EXPECT_EQ(converter_->TasksCount(), 0);
    EXPECT_FALSE(converter_->Working());
}

TEST_F(ConverterTest, UnthreadedRunsEveryTaskBeforeStartTaskReturns) {
    for (int i = 0; i < 3; ++i)
        AddConversion("tone.mp3", "out" + std::to_string(i) + ".mka");
    // Mode 0 runs the whole batch in the calling thread, so StartTask returns only after every
    // event.
    converter_->StartTask(0);
    // No waiting and no message pumping: everything has happened, here.
    ExpectEnds({{0, true, false}, {1, true, false}, {2, true, false}, {-1, true, false}});
    // Progress and terminate events alike were delivered in the test's thread.
    for (const TEventRecord& e : Events())
        EXPECT_EQ(e.Thread, std::this_thread::get_id());
}

TEST_F(ConverterTest, StopWithWaitDuringTheFirstTaskEndsTheOthersUnrun) {
    for (int i = 0; i < 3; ++i)
        AddConversion("ten_seconds.mkv", "out" + std::to_string(i) + ".mkv");
    // Held at the pause gate from its first report on, the first task is
    // certainly running when the stop comes.
    onProgress_ = [this](const TProgressInfo&) { converter_->PauseTasks(); };
    // StartTask returns at once. The first progress event pauses the worker, so the worker is held
    // mid-task when the stop comes.
    converter_->StartTask(1);
    ASSERT_TRUE(WaitUntil([this] { return !Events().empty(); }));
    // StopTasks(true) waits, so right after it returns task 0 no longer counts as working.
    converter_->StopTasks(true);
    EXPECT_FALSE(converter_->Task(0)->Working());
    ASSERT_TRUE(WaitUntil([this] { return BatchEnded(); }));
    // The unrun tasks each still get an unfinished terminate event, and the batch itself ends as
    // finished.
    ExpectEnds({{0, false, false}, {1, false, false}, {2, false, false}, {-1, true, false}});
    // The stopped output is complete up to where it stopped; the others
    // were never written, and their empty files are gone.
    const double stopped = Duration(folder_ + "out0.mkv");
    // More than zero but under 9 of the ten seconds: the stop cut the conversion short, yet the
    // file still has a duration.
    EXPECT_GT(stopped, 0.0);
    EXPECT_LT(stopped, 9.0);
    EXPECT_FALSE(FileExists(folder_ + "out1.mkv"));
    EXPECT_FALSE(FileExists(folder_ + "out2.mkv"));
}

TEST_F(ConverterTest, StopWithWaitFromAProgressHandlerDoesNotHang) {
    for (int i = 0; i < 2; ++i)
        AddConversion("ten_seconds.mkv", "out" + std::to_string(i) + ".mkv");
    // Every report calls a waiting stop from inside an event of the task being stopped. The test
    // passes only if this does not deadlock.
    onProgress_ = [this](const TProgressInfo&) { converter_->StopTasks(true); };
    converter_->StartTask(1);
    ASSERT_TRUE(WaitUntil([this] { return BatchEnded(); }));
    // Task 1, never started, ends before task 0, whose own report issued the stop; then the batch
    // ends.
    ExpectEnds({{1, false, false}, {0, false, false}, {-1, true, false}});
}

// Two workers: the first one's progress handler waits until the second is
// reporting too, then stops the batch and waits for it. The second worker
// must not be left waiting for the first one's event, wherever the events
// run; a hang here fails by the suite's time-out.
void ConverterTest::StopFromAHandlerWhileAnotherWorkerReports(bool inMainThread) {
    for (int i = 0; i < 2; ++i)
        AddConversion("ten_seconds.mkv", "out" + std::to_string(i) + ".mkv");
    // Called once with events in the main thread and once with events in the workers.
    converter_->SetTriggerEventInMainThread(inMainThread);
    std::atomic<bool> stopped{false};
    std::atomic<bool> bothReported{false};
    onProgress_ = [&, this](const TProgressInfo& info) {
        // exchange lets only the first report of task 0 do the waiting and the stop; every later
        // report returns at once.
        if (info.TaskIndex != 0 || stopped.exchange(true))
            return;
        // A status line for task 1 proves the second worker has reported while task 0's handler is
        // still held.
        bothReported.store(
            WaitUntil([this] { return !converter_->Task(1)->StatusLine().empty(); }, 20));
        converter_->StopTasks(true);
    };
    converter_->StartTask(2);
    ASSERT_TRUE(WaitUntil([this] { return BatchEnded(); }));
    EXPECT_TRUE(bothReported.load());
    const std::vector<TEventRecord> ends = Ends();
    // Two task ends and then the batch end, which comes last; neither task may have run to its
    // end.
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(ends.back().TaskIndex, -1);
    for (size_t i = 0; i + 1 < ends.size(); ++i)
        EXPECT_FALSE(ends[i].Finished) << "task " << ends[i].TaskIndex << " ran to its end";
}

TEST_F(ConverterTest, StopWithWaitFromAHandlerInTheMainThreadWithTwoWorkers) {
    StopFromAHandlerWhileAnotherWorkerReports(true);
}

TEST_F(ConverterTest, StopWithWaitFromAHandlerInAWorkerWithTwoWorkers) {
    StopFromAHandlerWhileAnotherWorkerReports(false);
}

TEST_F(ConverterTest, OperationsAreRefusedWhileWorking) {
    AddConversion("ten_seconds.mkv", "out.mkv");
    onProgress_ = [this](const TProgressInfo&) { converter_->PauseTasks(); };
    converter_->StartTask(1);
    // Each call must raise FFmpegException with exactly this text while the paused task is
    // working.
    const std::vector<std::pair<std::string, std::function<void()>>> refused = {
        {"Cannot AddTask while working.",
         [this] { converter_->AddTask(fixtures::FixturePath("tone.mp3")); }},
        {"Cannot SetOutputFile while working.",
         [this] { converter_->SetOutputFile(0, folder_ + "second.mkv"); }},
        {"Cannot RemoveTask while working.", [this] { converter_->RemoveTask(0); }},
        {"Cannot StartTask while working.", [this] { converter_->StartTask(1); }},
        {"Cannot ClearTasks while working.", [this] { converter_->ClearTasks(); }},
    };
    for (const auto& [message, call] : refused) {
        SCOPED_TRACE(message);
        try {
            call();
            // Reached only when the call returned normally.
            ADD_FAILURE() << "not refused";
        } catch (const FFmpegException& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // The refused AddTask and RemoveTask left the single task in place.
    EXPECT_EQ(converter_->TasksCount(), 1);
    converter_->StopTasks(true);
    ASSERT_TRUE(WaitUntil([this] { return BatchEnded(); }));
    converter_->ClearTasks(); // allowed once the batch is done
    // Adding tasks works again after the clear.
    EXPECT_GE(converter_->AddTask(fixtures::FixturePath("tone.mp3")), 0);
}

TEST_F(ConverterTest, PauseHoldsTheOutputUntilResumed) {
    AddConversion("ten_seconds.mkv", "out.mkv");
    std::atomic<int> reports{0};
    onProgress_ = [this, &reports](const TProgressInfo&) {
        // Only the first report pauses; otherwise the reports that follow ResumeTasks would pause
        // the task again.
        if (reports++ == 0)
            converter_->PauseTasks();
    };
    converter_->StartTask(1);
    ASSERT_TRUE(WaitUntil([&reports] { return reports.load() > 0; }));
    // The worker now waits at the gate before its next packet.
    const int64_t pausedSize = FileSizeOf(folder_ + "out.mkv");
    // After Pump(600) there is no new report and the file has not grown. This shows the worker is
    // really held, though it still counts as working.
    Pump(600);
    EXPECT_EQ(FileSizeOf(folder_ + "out.mkv"), pausedSize);
    EXPECT_EQ(reports.load(), 1);
    EXPECT_TRUE(converter_->Task(0)->Working());
    converter_->ResumeTasks();
    ASSERT_TRUE(WaitUntil([this] { return BatchEnded(); }));
    ExpectEnds({{0, true, false}, {-1, true, false}});
    EXPECT_GT(FileSizeOf(folder_ + "out.mkv"), pausedSize);
    // The resumed conversion covers the whole ten-second fixture, so nothing was lost at the gate.
    EXPECT_NEAR(Duration(folder_ + "out.mkv"), 10.0, 0.2);
}

TEST_F(ConverterTest, StopWhilePausedEndsCleanly) {
    AddConversion("ten_seconds.mkv", "out.mkv");
    onProgress_ = [this](const TProgressInfo&) { converter_->PauseTasks(); };
    converter_->StartTask(1);
    ASSERT_TRUE(WaitUntil([this] { return !Events().empty(); }));
    // This stop does not wait, so the test waits for the batch end instead.
    converter_->StopTasks(false);
    ASSERT_TRUE(WaitUntil([this] { return BatchEnded(); }));
    ExpectEnds({{0, false, false}, {-1, true, false}});
    // ffmpeg's decoding errors are captured; an empty result means the stopped file decodes
    // cleanly to its end.
    const std::string errors = RunCommand("ffmpeg -nostdin -v error -i " +
                                          ShellQuote(folder_ + "out.mkv") + " -f null - 2>&1");
    EXPECT_EQ(errors, "");
    EXPECT_GT(Duration(folder_ + "out.mkv"), 0.0);
}

TEST_F(ConverterTest, FailuresAreReportedAndTheBatchGoesOn) {
    // No output at all: the start fails.
    ASSERT_EQ(converter_->AddTask(fixtures::FixturePath("tone.mp3")), 0);
    // An encoder that refuses the frame rate: fails once running.
    const int failing = converter_->AddTask(fixtures::FixturePath("h264_aac.mp4"));
    TOutputOptions options;
    options.VideoCodec = "mpeg1video";
    options.FrameRate = "7";
    options.DisableAudio = true;
    // Neither SetOutputFile nor AddTask refuses this setup; the task fails only once running, as
    // its exception message shows.
    ASSERT_TRUE(converter_->SetOutputFile(failing, folder_ + "bad.mpg", &options));
    AddConversion("h264_aac.mp4", "good.mkv");
    converter_->StartTask(1);
    ASSERT_TRUE(WaitUntil([this] { return BatchEnded(); }));
    // Tasks 0 and 1 end with exceptions and unfinished, task 2 still runs to its end, and the
    // batch end itself is finished.
    ExpectEnds({{0, false, true}, {1, false, true}, {2, true, false}, {-1, true, false}});
    const std::vector<TEventRecord> ends = Ends();
    EXPECT_EQ(ends[0].Msg, "At least one output file must be specified");
    EXPECT_NE(ends[1].Msg.find("Error while opening encoder for output stream #0.0"),
              std::string::npos)
        << ends[1].Msg;
    // Index 3 is the batch end, which carries no message.
    EXPECT_TRUE(ends[3].Msg.empty());
    EXPECT_FALSE(FileExists(folder_ + "bad.mpg")); // nothing was written to it
    EXPECT_NEAR(Duration(folder_ + "good.mkv"), 2.0, 0.2);
}

TEST_F(ConverterTest, FilesThatCannotBeOpenedAreRefusedWithTheReason) {
    // A missing input is refused with -1 and the system's reason, and no task is added.
    EXPECT_EQ(converter_->AddTask(folder_ + "missing.avi"), -1);
    EXPECT_NE(converter_->LastErrMsg().find("No such file or directory"), std::string::npos)
        << converter_->LastErrMsg();
    EXPECT_EQ(converter_->TasksCount(), 0);

    const int index = converter_->AddTask(fixtures::FixturePath("h264_aac.mp4"));
    ASSERT_EQ(index, 0);
    WriteFileBytes(folder_ + "exists.mkv", "keep me");
    // An existing output is refused, and its bytes are left as they were.
    EXPECT_FALSE(converter_->SetOutputFile(index, folder_ + "exists.mkv"));
    EXPECT_NE(converter_->LastErrMsg().find("File already exists"), std::string::npos)
        << converter_->LastErrMsg();
    EXPECT_EQ(ReadFileBytes(folder_ + "exists.mkv"), "keep me");

    // MAX_FILES outputs per task are accepted; the next one is refused with the limit in the
    // message.
    for (int i = 0; i < MAX_FILES; ++i)
        ASSERT_TRUE(converter_->SetOutputFile(index, folder_ + std::to_string(i) + ".mkv"))
            << converter_->LastErrMsg();
    EXPECT_FALSE(converter_->SetOutputFile(index, folder_ + "one_more.mkv"));
    EXPECT_EQ(converter_->LastErrMsg(), "max output files 20 reached");
    converter_->ClearTasks();
    // ClearTasks also empties the last error.
    EXPECT_EQ(converter_->LastErrMsg(), "");
}

// Queued tasks hold no files: a batch of many keeps the descriptors of one
// task, and each task opens its files again when it starts. The names of
// the outputs stay taken (empty files) meanwhile.
TEST_F(ConverterTest, QueuedTasksLetGoOfTheirFilesUntilTheyStart) {
    AddConversion("tone.mp3", "out0.mka");
    // Descriptors open with one task queued: the baseline for the 23 tasks added after it.
    const int withOneTask = OpenFileCount();
    constexpr int kTasks = 24;
    for (int i = 1; i < kTasks; ++i)
        AddConversion("tone.mp3", "out" + std::to_string(i) + ".mka");
    // At most two descriptors above the one-task count, however many tasks are queued.
    EXPECT_LE(OpenFileCount(), withOneTask + 2);
    // Adding later tasks parked the first one; the newest one is not parked.
    EXPECT_TRUE(converter_->Task(0)->Parked());
    EXPECT_FALSE(converter_->Task(kTasks - 1)->Parked());
    // A parked task's input is closed, so it has no probe.
    EXPECT_EQ(converter_->TaskProbe(0, 0), nullptr); // its input is closed
    for (int i = 0; i < kTasks; ++i)
        EXPECT_EQ(FileSizeOf(folder_ + "out" + std::to_string(i) + ".mka"), 0) << i;
    converter_->StartTask(1);
    // A longer limit than the other tests pass, for 24 conversions.
    ASSERT_TRUE(WaitUntil([this] { return BatchEnded(); }, 120));
    const std::vector<TEventRecord> ends = Ends();
    // One end per task plus the batch end, all finished and without exception.
    ASSERT_EQ(ends.size(), kTasks + 1u);
    for (const TEventRecord& end : ends)
        EXPECT_TRUE(end.Finished && !end.Exception) << end.TaskIndex << ": " << end.Msg;
    // Every fifth output is checked for the full two seconds: tasks 0, 5, 10, 15 and 20.
    for (int i = 0; i < kTasks; i += 5)
        EXPECT_NEAR(Duration(folder_ + "out" + std::to_string(i) + ".mka"), 2.0, 0.2) << i;
    converter_->ClearTasks();
    // After the clear, no more descriptors are open than with the first task alone.
    EXPECT_LE(OpenFileCount(), withOneTask);
}

// What changed between the queueing and the start of a task fails that
// task with the reason and touches nothing; the other tasks convert.
TEST_F(ConverterTest, QueuedTasksNoticeFilesChangedBeforeTheyStart) {
    // Copies in the test's folder, so the test may delete and change them after queueing.
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"})
        std::filesystem::copy_file(fixtures::FixturePath("tone.mp3"), folder_ + name);
    for (const char* name : {"a", "b", "c", "d"}) {
        const int index = converter_->AddTask(folder_ + name + ".mp3");
        ASSERT_GE(index, 0) << converter_->LastErrMsg();
        ASSERT_TRUE(converter_->SetOutputFile(index, folder_ + name + ".mka"))
            << converter_->LastErrMsg();
    }
    AddConversion("tone.mp3", "last.mka"); // parks the four
    // b's input disappears, c's input grows by four bytes, and d's reserved output is replaced by
    // a foreign file.
    std::filesystem::remove(folder_ + "b.mp3");
    const std::string changed = ReadFileBytes(folder_ + "c.mp3") + "more";
    WriteFileBytes(folder_ + "c.mp3", changed);
    std::filesystem::remove(folder_ + "d.mka");
    WriteFileBytes(folder_ + "d.mka", "someone else's");
    converter_->StartTask(1);
    ASSERT_TRUE(WaitUntil([this] { return BatchEnded(); }));
    // Tasks 1 to 3 fail with an exception; tasks 0 and 4 are untouched by the changes and finish.
    ExpectEnds({{0, true, false},
                {1, false, true},
                {2, false, true},
                {3, false, true},
                {4, true, false},
                {-1, true, false}});
    const std::vector<TEventRecord> ends = Ends();
    EXPECT_EQ(ends[1].Msg, folder_ + "b.mp3: No such file or directory");
    EXPECT_EQ(ends[2].Msg, folder_ + "c.mp3: the file was changed after it was added to the batch");
    EXPECT_EQ(ends[3].Msg, folder_ + "d.mka: File already exists");
    // The failed tasks altered neither the changed input nor the foreign output.
    EXPECT_EQ(ReadFileBytes(folder_ + "c.mp3"), changed);
    EXPECT_EQ(ReadFileBytes(folder_ + "d.mka"), "someone else's");
    // The failed tasks gave back their reserved empty outputs.
    EXPECT_FALSE(FileExists(folder_ + "b.mka"));
    EXPECT_FALSE(FileExists(folder_ + "c.mka"));
    EXPECT_NEAR(Duration(folder_ + "a.mka"), 2.0, 0.2);
}

// Tasks that never run give back the names they kept.
TEST_F(ConverterTest, ClearingQueuedTasksRemovesTheirEmptyOutputs) {
    for (int i = 0; i < 3; ++i)
        AddConversion("tone.mp3", "out" + std::to_string(i) + ".mka");
    // With three tasks queued, the first is already parked and holds only its empty output.
    ASSERT_TRUE(converter_->Task(0)->Parked());
    converter_->ClearTasks();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(FileExists(folder_ + "out" + std::to_string(i) + ".mka")) << i;
}

TEST_F(ConverterTest, TaskProbeDescribesTheOpenedInput) {
    // A typed null pointer picks the AddTask overload that takes input options, and passes none.
    const TInputOptions* none = nullptr;
    const int index = converter_->AddTask(fixtures::FixturePath("mpeg4_vorbis.mkv"), none);
    ASSERT_EQ(index, 0);
    TAVProbe* probe = converter_->TaskProbe(index, 0);
    ASSERT_NE(probe, nullptr);
    // The probe works on the same input context the task opened.
    EXPECT_EQ(probe->FormatContext(), converter_->Task(index)->InputContext(0));
    TVideoStreamInfo video;
    ASSERT_TRUE(probe->GetVideoStreamInfo(-1, video));
    EXPECT_EQ(video.Width, 352);
    EXPECT_EQ(video.Height, 288);
    // There is no input 1 and no task 5, and both answer null instead of failing.
    EXPECT_EQ(converter_->TaskProbe(index, 1), nullptr);
    EXPECT_EQ(converter_->TaskProbe(5, 0), nullptr);
}

TEST_F(ConverterTest, ParallelTasksRunTogetherAndKeepTheirOrder) {
    constexpr int kTasks = 4;
    for (int i = 0; i < kTasks; ++i)
        AddConversion("h264_aac.mp4", "out" + std::to_string(i) + ".mkv");
    // Events run in the reporting worker, so holding task 0's handler keeps only its own worker
    // waiting.
    converter_->SetTriggerEventInMainThread(false);
    // The first task holds its first report until the second has reached
    // its own first report (the event itself waits for the progress lock):
    // only a second worker running beside it gets there.
    std::atomic<bool> bothRan{false};
    std::atomic<bool> held{false};
    std::atomic<int> mostWorking{0};
    onProgress_ = [&, this](const TProgressInfo& info) {
        // Counts the tasks working at this report; the highest count seen is kept in mostWorking.
        int working = 0;
        for (int i = 0; i < kTasks; ++i)
            working += converter_->Task(i)->Working() ? 1 : 0;
        int seen = mostWorking.load();
        // A failed compare_exchange_weak reloads seen, so the loop stops once seen is at least
        // working. Example: seen 1 and working 2 stores 2, while seen 2 and working 1 leaves it at
        // 2.
        while (working > seen && !mostWorking.compare_exchange_weak(seen, working)) {
        }
        if (info.TaskIndex == 0 && !held.exchange(true))
            bothRan.store(
                WaitUntil([this] { return !converter_->Task(1)->StatusLine().empty(); }, 20));
    };
    converter_->StartTask(2);
    ASSERT_TRUE(WaitUntil([this] { return BatchEnded(); }));
    EXPECT_TRUE(bothRan.load());
    // Mode 2 ran two workers at once, and never a third.
    EXPECT_EQ(mostWorking.load(), 2);
    const std::vector<TEventRecord> events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().Kind, 'T');
    EXPECT_EQ(events.back().TaskIndex, -1);
    // Per task: reports, then exactly one end, which says it finished.
    std::set<int> ended;
    for (const TEventRecord& e : events) {
        if (e.TaskIndex < 0)
            continue;
        // Nothing of a task may arrive after its own end.
        EXPECT_EQ(ended.count(e.TaskIndex), 0u) << "event after the end of task " << e.TaskIndex;
        if (e.Kind == 'T') {
            EXPECT_TRUE(e.Finished);
            ended.insert(e.TaskIndex);
        }
    }
    EXPECT_EQ(ended.size(), static_cast<size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i)
        EXPECT_NEAR(Duration(folder_ + "out" + std::to_string(i) + ".mkv"), 2.0, 0.2);
}

TEST_F(ConverterTest, WorkersRunAtTheChosenPriority) {
    struct TCase {
        TThreadPriority Priority;
        int Policy;
        int Nice;
    };
    // Expected scheduling policy and nice value for each priority; -100 marks a case whose nice
    // value is not checked.
    const TCase cases[] = {
        {tpLowest, SCHED_OTHER, 10}, {tpLower, SCHED_OTHER, 5}, {tpIdle, SCHED_IDLE, -100}};
    converter_->SetTriggerEventInMainThread(false);
    // Raising a thread above the process's own priority needs privileges.
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Priority));
        // Tasks and events are cleared between cases, so BatchEnded does not see the end of the
        // previous case.
        converter_->ClearTasks();
        {
            std::lock_guard lock(mutex_);
            events_.clear();
        }
        // A fifth of a second: an idle-priority worker runs only on a free
        // core, which a busy machine may seldom have.
        AddConversion("h264_aac.mp4", "out" + std::to_string(c.Priority) + ".mkv", "t=0.2");
        std::atomic<int> policy{-1}, nice{-100};
        onProgress_ = [&](const TProgressInfo&) {
            // Both calls read the policy and nice value of the thread delivering the event, which
            // is the worker.
            policy.store(sched_getscheduler(0));
            if (c.Nice != -100)
                nice.store(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
        };
        converter_->SetThreadPriority(c.Priority);
        converter_->StartTask(1);
        ASSERT_TRUE(WaitUntil([this] { return BatchEnded(); }, 120));
        EXPECT_EQ(policy.load(), c.Policy);
        // Example: with base 0, tpLowest expects nice 10; with base 12 it expects 12. For tpIdle
        // the -100 must be left unchanged.
        EXPECT_EQ(nice.load(), c.Nice == -100 ? -100 : std::max(c.Nice, base));
    }
    // The main thread keeps its own priority.
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), base);
}

TEST_F(ConverterTest, DestroyingDuringARunStopsAndWaitsForEveryWorker) {
    for (int i = 0; i < 3; ++i)
        AddConversion("ten_seconds.mkv", "out" + std::to_string(i) + ".mkv");
    std::atomic<int> reports{0};
    onProgress_ = [&reports](const TProgressInfo&) { ++reports; };
    converter_->StartTask(2);
    ASSERT_TRUE(WaitUntil([&reports] { return reports.load() > 0; }));
    // Destroyed while two workers run and the third task still waits.
    converter_.reset();
    // Every worker has ended and closed its output; no event came after.
    const size_t eventCount = Events().size();
    // Only progress events arrived, so the destruction delivered no terminate event, neither for
    // the tasks nor for the batch.
    for (const TEventRecord& e : Events())
        EXPECT_EQ(e.Kind, 'P');
    // Only the first two tasks had started, and any output they left must decode without errors.
    for (int i = 0; i < 2; ++i) {
        const std::string file = folder_ + "out" + std::to_string(i) + ".mkv";
        if (FileExists(file)) {
            EXPECT_EQ(
                RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file) + " -f null - 2>&1"),
                "");
        }
    }
    // Events queued before the destruction must not arrive later either.
    Pump(100);
    EXPECT_EQ(Events().size(), eventCount);
}

TEST_F(ConverterTest, PropertiesAndTheEmptyBatch) {
    EXPECT_EQ(converter_->ProgressInterval(), 100);
    // 50 is not taken and the interval stays 100, while 250 is taken.
    converter_->SetProgressInterval(50);
    EXPECT_EQ(converter_->ProgressInterval(), 100);
    converter_->SetProgressInterval(250);
    EXPECT_EQ(converter_->ProgressInterval(), 250);
    // The published component keeps the defaults.
    EXPECT_STREQ(DUZudivUZU::Version(), "3.3");
    EXPECT_EQ(DUZudivUZU().ThreadPriority(), tpNormal);
    EXPECT_TRUE(DUZudivUZU().TriggerEventInMainThread());
    EXPECT_EQ(DUZudivUZU().ProgressInterval(), 500);
    // A batch without tasks still ends.
    converter_->StartTask(1);
    ASSERT_TRUE(WaitUntil([this] { return BatchEnded(); }));
    ExpectEnds({{-1, true, false}});
}

// ---- event dispatch ----

TEST_F(ConverterTest, HookEventsRunInTheWorkerWithTheTaskIndex) {
    // A first task, so the hooked one has a non-zero index to check.
    AddConversion("tone.mp3", "first.mka");
    const int index = converter_->AddTask(fixtures::FixturePath("h264_aac.mp4"));
    TOutputOptions options;
    options.CustomHook = true;
    ASSERT_TRUE(converter_->SetOutputFile(index, folder_ + "hooked.mkv", &options));
    TFFmpeg* task = converter_->Task(index);
    // CustomHook in the options installs the task's hook callback.
    ASSERT_TRUE(task->OnCustomHook);
    TBitmap bitmap(4, 2);
    THookInfo info;
    info.Bitmap = &bitmap;
    info.FrameNumber = 7;
    info.PTS = 280000;
    // Without a handler the picture is left alone.
    task->OnCustomHook(info);
    EXPECT_TRUE(info.Update);
    EXPECT_FALSE(info.StopHook);

    THookInfo seen;
    std::thread::id handlerThread;
    // The handler changes the picture and both flags, to check that its changes reach the caller.
    converter_->SetOnCustomHook([&](TCustomConverter* sender, PHookInfo hook) {
        EXPECT_EQ(sender, converter_.get());
        seen = *hook;
        handlerThread = std::this_thread::get_id();
        hook->Bitmap->SetPixel(0, 0, 1, 2, 3);
        hook->Update = false;
        hook->StopHook = true;
    });
    // Called from a new thread, as a worker would be; the handler must run in that same thread.
    std::thread worker([&] { task->OnCustomHook(info); });
    const std::thread::id workerId = worker.get_id();
    worker.join();
    EXPECT_EQ(seen.TaskIndex, index);
    EXPECT_EQ(seen.Bitmap, &bitmap);
    EXPECT_EQ(seen.FrameNumber, 7);
    EXPECT_EQ(seen.PTS, 280000);
    // seen copies the info as it arrived, so the flags the handler then set are not in it but are
    // in info.
    EXPECT_TRUE(seen.Update);
    EXPECT_FALSE(seen.StopHook);
    EXPECT_EQ(handlerThread, workerId);
    EXPECT_FALSE(info.Update);
    EXPECT_TRUE(info.StopHook);
    // SetPixel(0, 0, 1, 2, 3) wrote into the caller's bitmap, and the third byte of row 0 holds
    // the 3.
    EXPECT_EQ(bitmap.ScanLine(0)[2], 3);
}

TEST_F(ConverterTest, PreviewBitmapsReachTheMainThreadOrTheWorker) {
    // A first task, so the previewed one has index 1.
    AddConversion("tone.mp3", "first.mka");
    const int index = AddConversion("h264_aac.mp4", "second.mkv");
    TFFmpeg* task = converter_->Task(index);
    TBitmap bitmap(8, 6);
    TPreviewInfo info;
    info.Bitmap = &bitmap;
    info.FrameNumber = 3;
    info.PTS = 120000;
    std::vector<std::pair<int, std::thread::id>> seen;
    converter_->SetOnPreviewBitmap([&](TCustomConverter*, const TPreviewInfo& preview) {
        EXPECT_EQ(preview.Bitmap, &bitmap);
        EXPECT_EQ(preview.FrameNumber, 3);
        EXPECT_EQ(preview.PTS, 120000);
        seen.emplace_back(preview.TaskIndex, std::this_thread::get_id());
    });
    // Once with main-thread delivery and once in the worker; the handler's thread must follow the
    // setting.
    for (bool inMainThread : {true, false}) {
        converter_->SetTriggerEventInMainThread(inMainThread);
        std::atomic<bool> done{false};
        std::thread worker([&] {
            task->OnPreviewBitmap(info);
            done.store(true);
        });
        const std::thread::id workerId = worker.get_id();
        // The test waits before joining, so a main-thread delivery can run while the worker is
        // still inside OnPreviewBitmap.
        ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
        worker.join();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().first, index);
        EXPECT_EQ(seen.back().second, inMainThread ? std::this_thread::get_id() : workerId);
    }
    // Exactly one event per mode.
    EXPECT_EQ(seen.size(), 2u);
}

// ---- the preview window ----

// A surface that records what the previewer asks of it.
struct TSurfaceLog {
    int Opened = 0;
    int Width = 0, Height = 0;
    std::string Caption;
    int Draws = 0;
    int LastDrawWidth = 0;
    bool SystemMove = false; // what StartSystemMove answers
    int SystemMoves = 0;
    // The window's starting position, as Position reports it.
    int X = 100, Y = 50;
    bool Destroyed = false;
    // The previewer's event sink, set by the surface's constructor; tests call it to act as the
    // user.
    PreviewSurfaceEvents* Events = nullptr;
};

class TRecordingSurface : public PreviewSurface {
public:
    TRecordingSurface(TSurfaceLog& log, PreviewSurfaceEvents& events) : log_(log) {
        log_.Events = &events;
    }
    ~TRecordingSurface() override { log_.Destroyed = true; }
    void Open(int width, int height) override {
        ++log_.Opened;
        log_.Width = width;
        log_.Height = height;
    }
    void SetCaption(const std::string& caption) override { log_.Caption = caption; }
    void Draw(const TBitmap& picture) override {
        ++log_.Draws;
        log_.LastDrawWidth = picture.Width();
    }
    bool StartSystemMove() override {
        ++log_.SystemMoves;
        return log_.SystemMove;
    }
    void Position(int& x, int& y) const override {
        x = log_.X;
        y = log_.Y;
    }
    void MoveTo(int x, int y) override {
        log_.X = x;
        log_.Y = y;
    }

private:
    TSurfaceLog& log_;
};

class PreviewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every TPreviewer made in these tests draws on a recording surface that writes into log_;
        // TearDown removes the factory again.
        SetPreviewSurfaceFactory([this](PreviewSurfaceEvents& events) {
            return std::make_unique<TRecordingSurface>(log_, events);
        });
    }
    void TearDown() override { SetPreviewSurfaceFactory(nullptr); }

    // A frame delivered from another thread, as the worker does.
    bool FrameFromWorker(TPreviewer& previewer, const TBitmap& bitmap, int64_t pts) {
        std::atomic<bool> done{false};
        bool result = false;
        // Frame runs in another thread, as it does in a worker, while the test waits for it.
        std::thread worker([&] {
            result = previewer.Frame(bitmap, 1, pts);
            done.store(true);
        });
        const bool finished = WaitUntil([&] { return done.load(); });
        worker.join();
        EXPECT_TRUE(finished);
        return result;
    }

    TSurfaceLog log_;
};

TEST_F(PreviewerTest, TheFirstFrameFixesTheWindowAndTheCaptionShowsTheTime) {
    TPreviewer previewer;
    EXPECT_EQ(log_.Opened, 0);
    // 3723004000 is shown as 01:02:03.004, that is 3723.004 seconds, so the time is counted in
    // millionths of a second.
    EXPECT_TRUE(FrameFromWorker(previewer, TBitmap(320, 240), 3723004000));
    EXPECT_EQ(log_.Opened, 1);
    EXPECT_EQ(log_.Width, 320);
    EXPECT_EQ(log_.Height, 240);
    EXPECT_EQ(log_.Caption, "01:02:03.004");
    // A picture of another size is drawn as it is; the window keeps its size.
    EXPECT_TRUE(FrameFromWorker(previewer, TBitmap(640, 480), kNoTime));
    EXPECT_EQ(log_.Opened, 1);
    EXPECT_EQ(log_.Width, 320);
    EXPECT_EQ(log_.Draws, 2);
    EXPECT_EQ(log_.LastDrawWidth, 640);
    EXPECT_EQ(log_.Caption, "N/A");
    EXPECT_EQ(previewer.WindowWidth(), 320);
}

TEST_F(PreviewerTest, ClosingTheWindowRefusesFurtherFrames) {
    TPreviewer previewer;
    ASSERT_TRUE(FrameFromWorker(previewer, TBitmap(16, 16), 0));
    // Acts as the user closing the window.
    log_.Events->CloseRequested();
    EXPECT_TRUE(previewer.Closed());
    // Frames after the close return false and are not drawn.
    EXPECT_FALSE(FrameFromWorker(previewer, TBitmap(16, 16), 40000));
    EXPECT_EQ(log_.Draws, 1);
}

TEST_F(PreviewerTest, TheWindowIsDraggedByAnyPoint) {
    TPreviewer previewer;
    ASSERT_TRUE(FrameFromWorker(previewer, TBitmap(16, 16), 0));
    PreviewSurfaceEvents& events = *log_.Events;
    // The window system moves it when it can.
    log_.SystemMove = true;
    events.PointerPressed(PreviewSurfaceEvents::mbLeft, 110, 60);
    events.PointerMoved(150, 90);
    // The system took the move, so the previewer left the position at 100.
    EXPECT_EQ(log_.SystemMoves, 1);
    EXPECT_EQ(log_.X, 100);
    // Otherwise the previewer follows the pointer itself.
    log_.SystemMove = false;
    // Press at (110, 60) with the window at (100, 50), then move to (150, 90). The window follows
    // by 40 and 30, to (140, 80).
    events.PointerPressed(PreviewSurfaceEvents::mbLeft, 110, 60);
    events.PointerMoved(150, 90);
    EXPECT_EQ(log_.X, 140);
    EXPECT_EQ(log_.Y, 80);
    events.PointerReleased(PreviewSurfaceEvents::mbLeft);
    // After the release, pointer moves no longer move the window.
    events.PointerMoved(300, 300);
    EXPECT_EQ(log_.X, 140);
    // Other buttons do not drag.
    events.PointerPressed(PreviewSurfaceEvents::mbRight, 150, 90);
    events.PointerMoved(10, 10);
    EXPECT_EQ(log_.X, 140);
    // Only the two left presses asked the system to move.
    EXPECT_EQ(log_.SystemMoves, 2);
}

TEST_F(PreviewerTest, WithoutASurfaceFramesAreAccepted) {
    // With no factory there is no window, yet frames are accepted and their size is still noted.
    SetPreviewSurfaceFactory(nullptr);
    TPreviewer previewer;
    EXPECT_TRUE(FrameFromWorker(previewer, TBitmap(16, 16), 0));
    EXPECT_EQ(previewer.WindowWidth(), 16);
    EXPECT_EQ(log_.Opened, 0);
}

TEST_F(PreviewerTest, SwitchingPreviewOffClosesTheWindowOfEveryTask) {
    // This test builds a real converter, so it loads the libraries itself.
    ASSERT_TRUE(FFLoader().LoadLibs(EngineLibraries)) << FFLoader().LastError();
    TCustomConverter converter;
    converter.SetPreview(true);
    const int index = converter.AddTask(fixtures::FixturePath("h264_aac.mp4"));
    ASSERT_EQ(index, 0);
    TFFmpeg* task = converter.Task(index);
    // SetPreview made before AddTask still marks the new task for a preview window.
    EXPECT_EQ(task->PreviewFlags(), TCustomFFmpeg::PreviewWindowBit);
    TBitmap bitmap(16, 16);
    TPreviewInfo info;
    info.Bitmap = &bitmap;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        EXPECT_TRUE(task->OnPreviewWindow(info));
        done.store(true);
    });
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(log_.Opened, 1);
    EXPECT_FALSE(log_.Destroyed);
    // Switching off frees the task's window at once and clears its preview flags.
    converter.SetPreview(false);
    EXPECT_TRUE(log_.Destroyed);
    EXPECT_EQ(task->PreviewFlags(), 0);
    // Bitmap previews set their own bit alone.
    converter.SetPreviewBitmap(true);
    EXPECT_EQ(task->PreviewFlags(), TCustomFFmpeg::PreviewBitmapBit);
}

// ---- hook and previews of real conversions ----

TEST_F(ConverterTest, HookAndPreviewBitmapsOfARealConversion) {
    AddConversion("tone.mp3", "first.mka");
    const int index = converter_->AddTask(fixtures::FixturePath("h264_aac.mp4"));
    TOutputOptions options;
    options.VideoCodec = "mpeg4";
    options.CustomHook = true;
    ASSERT_TRUE(converter_->SetOutputFile(index, folder_ + "hooked.mkv", &options));
    converter_->SetPreviewBitmap(true);
    std::mutex seenMutex;
    std::vector<THookInfo> hooks;
    std::set<std::thread::id> hookThreads;
    converter_->SetOnCustomHook([&](TCustomConverter*, PHookInfo hook) {
        std::lock_guard lock(seenMutex);
        hooks.push_back(*hook);
        hookThreads.insert(std::this_thread::get_id());
        // Asking to stop at the fifth call leaves exactly five hook calls.
        hook->StopHook = hooks.size() == 5;
    });
    std::vector<TPreviewInfo> previews;
    bool previewsInMain = true;
    converter_->SetOnPreviewBitmap([&](TCustomConverter*, const TPreviewInfo& preview) {
        previewsInMain = previewsInMain && IsMainThread();
        TPreviewInfo copy = preview;
        // The stored copy drops the bitmap pointer; the bitmap's size is checked here, during the
        // event.
        copy.Bitmap = nullptr;
        EXPECT_EQ(preview.Bitmap->Width(), 320);
        EXPECT_EQ(preview.Bitmap->Height(), 240);
        previews.push_back(copy);
    });
    converter_->StartTask(1);
    ASSERT_TRUE(WaitUntil([this] { return BatchEnded(); }));
    ExpectEnds({{0, true, false}, {1, true, false}, {-1, true, false}});
    // The hook ran in the worker for the hooked task until it said stop.
    ASSERT_EQ(hooks.size(), 5u);
    // One thread, and not the test's: the hook ran in the worker.
    EXPECT_EQ(hookThreads.size(), 1u);
    EXPECT_EQ(hookThreads.count(std::this_thread::get_id()), 0u);
    for (size_t i = 0; i < hooks.size(); ++i) {
        EXPECT_EQ(hooks[i].TaskIndex, index);
        // Frame numbers start at 1.
        EXPECT_EQ(hooks[i].FrameNumber, static_cast<int>(i) + 1);
    }
    // Previews of the video task came to the main thread.
    ASSERT_FALSE(previews.empty());
    EXPECT_TRUE(previewsInMain);
    for (const TPreviewInfo& preview : previews)
        EXPECT_EQ(preview.TaskIndex, index);
    EXPECT_NEAR(Duration(folder_ + "hooked.mkv"), 2.0, 0.2);
}

TEST_F(ConverterTest, PreviewWindowOfARealConversion) {
    TSurfaceLog log;
    SetPreviewSurfaceFactory([&log](PreviewSurfaceEvents& events) {
        return std::make_unique<TRecordingSurface>(log, events);
    });
    converter_->SetPreview(true);
    AddConversion("h264_aac.mp4", "out.mkv");
    converter_->StartTask(1);
    ASSERT_TRUE(WaitUntil([this] { return BatchEnded(); }));
    // The factory is removed before the checks, so no later test gets this surface.
    SetPreviewSurfaceFactory(nullptr);
    ExpectEnds({{0, true, false}, {-1, true, false}});
    // One window, sized by the first frame at 320 by 240.
    EXPECT_EQ(log.Opened, 1);
    EXPECT_EQ(log.Width, 320);
    EXPECT_EQ(log.Height, 240);
    EXPECT_GE(log.Draws, 1);
    EXPECT_FALSE(log.Caption.empty());
    EXPECT_TRUE(log.Destroyed); // the task's end frees its window
}

} // namespace
