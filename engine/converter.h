// The conversion component: a list of conversion tasks built from option
// records, run one after another (or a bounded number at a time) in worker
// threads, with pause, resume and stop for the whole batch and four events:
// OnProgress, OnCustomHook, OnPreviewBitmap and OnTerminate.
//
// Threads:
//   main thread    every component operation; OnProgress and OnPreviewBitmap
//                  while TriggerEventInMainThread is on (the worker waits);
//   worker         one per running task (TFFmpeg::Run): the transcode,
//                  OnCustomHook, and the events when not in the main thread;
//   event thread   one per component: delivers OnTerminate in order in
//                  threaded mode and starts the next task of the batch, so
//                  that workers are always created at normal priority;
//   end threads    short-lived, one per never-started task that a stop ends.
//
// Locks: hookLock_ and terminateLock_ serialise the events of their kind
// (each shares one record); previewTurn_ and progressTurn_ serialise the
// preview and progress events a worker delivers in its own thread, and are
// never held while an event waits for the main thread; handlerMutex_ guards
// the four handlers; batchMutex_ the batch counters; listMutex_ the task
// list; eventMutex_ the event thread's queue. A task's own state is under
// its stateMutex_. Never take listMutex_ or batchMutex_ around a call that
// can wait for a thread.
#pragma once

#include "ffmpegtask.h"
#include "previewer.h"
#include "probe.h"
#include "taskrecords.h"
#include "types.h"

#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

enum TThreadPriority : uint8_t {
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical
};

// Gives thread `tid` (0: the calling thread) a work priority: idle runs
// under SCHED_IDLE, lowest at nice 10, lower at nice 5, normal and above at
// nice 0 (raising a thread above the others needs privileges a desktop
// program does not have). False when the system refused.
bool ApplyThreadPriority(pid_t tid, TThreadPriority priority);

// A manual-reset event.
class TTaskEvent {
public:
    explicit TTaskEvent(bool set) : set_(set) {}
    void Set();
    void Reset();
    bool IsSet() const;
    // Waits at most `milliseconds`; true when set.
    bool WaitFor(int milliseconds) const;

private:
    mutable std::mutex mutex_; // guards set_
    mutable std::condition_variable changed_;
    bool set_;
};

class TCustomConverter;

// A task of the component: the engine task with a media probe per input,
// the option records it was built from, and its run state.
class TFFmpeg : public TCustomFFmpeg {
public:
    TFFmpeg();
    // Stops a running task and waits for its worker; frees its files and
    // preview window. A task never started ends without an event.
    ~TFFmpeg() override;

    // Ends a run or a stopped task; connected by the component.
    std::function<void(TFFmpeg& task)> OnFinish;

    // Starts the task: in a new worker thread (`threaded`) with `priority`,
    // or now in the calling thread (returning when it has ended). Does
    // nothing for a task that is working or has ended. A task without an
    // output or input fails at once: its end is delivered in the calling
    // thread with the reason. True when a worker was created.
    bool Start(bool threaded, TThreadPriority priority);
    // Asks a working task to stop and, with `wait`, waits for its run to
    // end. A task never started is ended by a short-lived thread of its own
    // (waited for with `wait`). Waiting in the main thread runs its pending
    // calls meanwhile.
    void Stop(bool wait);

    bool Working() const;
    bool Terminated() const;
    // The end of the last run: an exception and its message.
    bool ExceptionRaised() const;
    std::string ExceptionMsg() const;
    // Applies a priority to the running worker.
    void SetWorkerPriority(TThreadPriority priority);

    TAVProbe* Probe(int input) const;
    TStoredRecords& Records() { return *records_; }

    // The preview window's side of preview delivery (worker thread): shows
    // the picture, creating the window on the first one. False once the
    // user closed it.
    bool ShowPreview(const TPreviewInfo& info);
    // Frees the preview window (any thread).
    void ReleasePreviewer();

    // Attaches a probe to input `input`, which must be open.
    void AttachProbe(int input);

    // ---- parking ----
    // A queued task need not hold its files open: parked, it keeps only the
    // steps it was built with (the options given, in order, and the files
    // opened, with what they were) and lets go of its files, streams and
    // option contexts; the output file it created stays, empty, to keep
    // the name. When it starts, its worker rebuilds it from those steps: an
    // input that vanished or changed meanwhile, or an output file put in
    // place of the kept one, fails the task with the reason.

    // Starts recording the build steps (the component calls it on a fresh task).
    void BeginBuild();
    // Parks an idle task whose inputs are local regular files and whose
    // outputs are local files or write no file; false (and nothing changes)
    // for any other task.
    bool Park();
    bool Parked() const { return parked_; }

    // Recorded as build steps, then carried out.
    void Dispatch(const std::string& name, const std::string& value) override;
    void ApplyTarget(const std::string& type, const std::string& norm,
                     const std::string& defaultNorm) override;
    bool OpenInputFile(const TPathFileName& fileName) override;
    int OpenOutputFile(const TPathFileName& fileName, bool join) override;

    // The engine's text of the last progress report (a status line in the
    // manner of a command-line transcoder), for tools that show it.
    std::string StatusLine() const;
    void SetStatusLine(const std::string& line);

private:
    friend class TCustomConverter;
    enum class TRunState : uint8_t { Idle, Working, Ending, Ended };

    // One step of the task's building.
    struct TBuildStep {
        enum class TKind : uint8_t { Option, Target, Input, Output };
        TKind Kind = TKind::Option;
        std::string Name;  // option name; target type; file name
        std::string Value; // option value; target norm
        std::string Extra; // target default norm
        bool Join = false; // output: joins the inputs
        int OutputIndex = -1;
        // Input: the file as it was opened. Output: while parked, the file
        // the output created (kept, empty, until the task runs or goes).
        TFileIdentity File;

        static TBuildStep Make(TKind kind, std::string name, std::string value = {}) {
            TBuildStep step;
            step.Kind = kind;
            step.Name = std::move(name);
            step.Value = std::move(value);
            return step;
        }
    };
    // Scope of a call that may be a build step: calls made inside another
    // one (a target setting its options) are not steps of their own.
    class TStepScope;
    bool RecordingSteps() const { return recording_ && stepDepth_ == 0 && !rebuilding_; }
    void Rebuild(); // the worker's first act for a parked task; throws FFmpegException
    void CheckInputUnchanged(const TBuildStep& step) const;
    // Deletes the output files kept while parked (still empty, still ours).
    void ReleaseReservations();

    void Run();     // the run of a started task, in its worker or the caller
    void CleanUp(); // closes the files; the probes let go of them first
    void Finish();  // marks the end and reports it
    void Fail(const std::string& message);
    void RecordException(const std::string& message);
    void WaitForEvent(const TTaskEvent& event) const;
    void JoinThreads();
    // Joins the worker of an ended task (from another thread of the component).
    void JoinWorker();

    mutable std::mutex stateMutex_; // guards the fields down to endThread_
    TRunState state_ = TRunState::Idle;
    bool exception_ = false;
    std::string exceptionMsg_;
    std::thread worker_;
    std::thread endThread_;
    std::atomic<pid_t> workerTid_{0};
    TTaskEvent runFinished_{true};
    TTaskEvent terminated_{true};

    // Build steps and parking; touched by the thread that owns the task
    // (the main thread while it is idle, its worker once started).
    std::vector<TBuildStep> steps_;
    TTaskSettings buildStart_; // the settings when the first step was recorded
    bool recording_ = false;
    int stepDepth_ = 0;
    bool rebuilding_ = false;
    bool parked_ = false;
    bool parkedCustomHook_ = false;

    std::array<std::unique_ptr<TAVProbe>, MAX_FILES> probes_;
    std::unique_ptr<TStoredRecords> records_;

    mutable std::mutex statusMutex_; // guards statusLine_
    std::string statusLine_;

    std::mutex previewerMutex_; // guards previewer_ (the pointer, not its use)
    std::shared_ptr<TPreviewer> previewer_;
};

using TFFmpegList = std::vector<std::unique_ptr<TFFmpeg>>;

using TCustomHookEvent = std::function<void(TCustomConverter* Sender, PHookInfo AHookInfo)>;
using TPreviewBitmapEvent =
    std::function<void(TCustomConverter* Sender, const TPreviewInfo& APreviewInfo)>;
using TProgressEvent = std::function<void(TCustomConverter* Sender, PProgressInfo AProgressInfo)>;
using TTerminateEvent =
    std::function<void(TCustomConverter* Sender, const TTerminateInfo& ATerminateInfo)>;

class TCustomConverter : public TFFBaseComponent {
public:
    TCustomConverter();
    // Disconnects the handlers, stops every task and waits for every
    // thread of the component (running the main thread's pending calls
    // meanwhile when destroyed in the main thread).
    ~TCustomConverter() override;

    // ---- operations ----
    // Loads the conversion libraries from `folder` first; false with
    // LastErrMsg on failure.
    bool LoadLibraries(const TPathFileName& folder);
    // A new task with the input `fileName` (options from `inputOptions`,
    // copied). `setup`, when given, receives the fresh task before the
    // record is applied, for options given by name; what it throws fails
    // the call. The task's index, or -1 with LastErrMsg.
    int AddTask(const TPathFileName& fileName, const TInputOptions* inputOptions = nullptr,
                const std::function<void(TFFmpeg& task)>& setup = nullptr);
    // Another input for task `taskIndex`; false with LastErrMsg.
    bool AddInput(int taskIndex, const TPathFileName& fileName,
                  const TInputOptions* inputOptions = nullptr);
    // Opens output `fileName` for task `taskIndex` from `outputOptions`
    // (copied); without a record the task's own settings apply. False with
    // LastErrMsg.
    bool SetOutputFile(int taskIndex, const TPathFileName& fileName,
                       const TOutputOptions* outputOptions = nullptr);
    void RemoveTask(int taskIndex);
    void ClearTasks();
    // Starts the batch: up to `maxParallel` workers at a time, or every
    // task in the calling thread when `maxParallel` <= 0.
    void StartTask(int maxParallel);
    void PauseTasks();
    void ResumeTasks();
    // Ends the batch: running tasks stop, tasks not started end unrun.
    // With `wait`, returns when they all have.
    void StopTasks(bool wait);

    int TasksCount() const;
    // The task itself, for options beyond the records (null when out of range).
    TFFmpeg* Task(int taskIndex) const;
    // The probe attached to input `inputIndex` of a task while its input is
    // open (null otherwise).
    TAVProbe* TaskProbe(int taskIndex, int inputIndex) const;
    // A probe for the application's own use.
    TAVProbe& Probe() { return *probe_; }
    std::string LastErrMsg() const;
    // True from StartTask until ClearTasks.
    bool Working() const;
    // The batch has delivered its end.
    bool AllDone() const;

    // ---- properties ----
    static const char* Version() { return "3.3"; }
    std::string About;
    // Given to every new task and again when it starts ("v").
    std::atomic<int> Verbosity{1};

    bool Preview() const { return preview_.load(); }
    void SetPreview(bool value);
    bool PreviewBitmap() const { return previewBitmap_.load(); }
    void SetPreviewBitmap(bool value);
    int ProgressInterval() const { return progressInterval_.load(); }
    void SetProgressInterval(int milliseconds); // at least 100
    TThreadPriority ThreadPriority() const { return threadPriority_.load(); }
    void SetThreadPriority(TThreadPriority value);
    bool TriggerEventInMainThread() const { return inMainThread_.load(); }
    void SetTriggerEventInMainThread(bool value) { inMainThread_.store(value); }

    void SetOnCustomHook(TCustomHookEvent handler);
    void SetOnPreviewBitmap(TPreviewBitmapEvent handler);
    void SetOnProgress(TProgressEvent handler);
    void SetOnTerminate(TTerminateEvent handler);

private:
    void CheckNotWorking(const char* operation) const;
    void ParkQueuedTasks();
    // Logs a failure with the component as sender and keeps it in LastErrMsg.
    void ReportError(const std::string& msg);
    void Connect(TFFmpeg& task);
    int IndexOf(const TFFmpeg& task) const;
    int PreviewFlagBits() const;
    void ApplyPreviewFlags();
    bool StartNext();
    void EndBatch(bool threaded);

    // Dispatch of the task callbacks.
    void HookDispatch(TFFmpeg& task, THookInfo& info);
    void PreviewDispatch(TFFmpeg& task, const TPreviewInfo& info);
    void ProgressDispatch(TFFmpeg& task, const TProgressInfo& info);
    class TEventTurn;
    // Runs `event` for `task`: in the main thread when the events go there,
    // else in this worker's thread when `turn` comes.
    void DeliverTaskEvent(TFFmpeg& task, TEventTurn& turn, const std::function<void()>& event);
    void TerminateDispatch(TFFmpeg& task);
    void DeliverTerminate(const TTerminateInfo& info, bool threaded);

    // The event thread.
    void Post(std::function<void()> job);
    void EventThread();
    void WaitForEvents();
    void StopEventThread();

    std::unique_ptr<TAVProbe> probe_;
    mutable std::mutex errorMutex_; // guards lastErrMsg_
    std::string lastErrMsg_;

    mutable std::mutex listMutex_; // guards tasks_ (the list; tasks have their own state)
    TFFmpegList tasks_;

    mutable std::mutex batchMutex_; // guards the batch fields below
    int finishedCount_ = 0;
    int nextIndex_ = -1;
    int pendingCount_ = 0;
    bool allDone_ = false;
    bool threaded_ = false;
    bool working_ = false;
    bool paused_ = false;

    std::atomic<bool> preview_{false};
    std::atomic<bool> previewBitmap_{false};
    std::atomic<int> progressInterval_{500};
    std::atomic<TThreadPriority> threadPriority_{tpNormal};
    std::atomic<bool> inMainThread_{true};

    mutable std::mutex handlerMutex_; // guards the four handlers
    TCustomHookEvent onCustomHook_;
    TPreviewBitmapEvent onPreviewBitmap_;
    TProgressEvent onProgress_;
    TTerminateEvent onTerminate_;

    // The hook and end events each share one record, guarded by the lock of
    // their kind.
    std::mutex hookLock_;
    std::mutex terminateLock_;
    THookInfo hookInfo_;
    TTerminateInfo terminateInfo_;

    // Whose turn it is to deliver a preview or progress event in its own
    // thread: one at a time, but a task being stopped does not queue (a
    // handler that stops the batch and waits for the workers would wait for
    // it) and drops its event instead. Events handed to the main thread
    // need no turn: it runs them one after another.
    class TEventTurn {
    public:
        // Waits for the turn; false when `task` is stopped meanwhile.
        bool Take(const TFFmpeg& task);
        void Release();

    private:
        std::mutex mutex_;
        std::condition_variable released_;
        bool taken_ = false;
    };
    TEventTurn previewTurn_;
    TEventTurn progressTurn_;

    std::mutex eventMutex_; // guards the event thread's fields below
    std::condition_variable eventWake_;
    std::deque<std::function<void()>> events_;
    bool eventBusy_ = false;
    bool eventQuit_ = false;
    std::thread eventThread_;
};

// The published component.
class DUZudivUZU : public TCustomConverter {};
