/*
 * Runs conversion tasks one at a time or in batches. Each TFFmpeg records the steps that built it
 * (options, targets, inputs and outputs), so that a queued task can park, giving up its files, and
 * rebuild itself from those steps when its turn comes. A task's state goes Idle, Working, Ended,
 * or Idle, Ending, Ended when it is stopped before it starts. Its OnFinish reaches the converter's
 * TerminateDispatch, which counts finished tasks, starts the next task in a threaded batch and
 * ends the batch. Threaded batches deliver their events through a queue served by an event thread,
 * and per-thread busy marks stop a thread from waiting for a task whose work lies beneath it on
 * its own stack.
 */
#include "converter.h"

#include "ffapi.h"
#include "ffloader.h"
#include "fflog.h"
#include "guarded.h"
#include "mainthread.h"
#include "unicodefile.h"
#include "utils.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace {

// Tasks whose work lies beneath the current call on this thread's stack: a
// run in this thread, or one of its event handlers running here. Waiting
// for such a task from this thread could never end.
thread_local std::vector<const TFFmpeg*> tlsBusyTasks;
// This thread is delivering OnTerminate under the terminate lock.
thread_local bool tlsInTerminate = false;

// A scoped mark: construction pushes the task and destruction pops it, so nested marks unwind in
// stack order. It cannot be copied, so one mark never pops twice.
class TBusyMark {
public:
    explicit TBusyMark(const TFFmpeg* task) { tlsBusyTasks.push_back(task); }
    ~TBusyMark() { tlsBusyTasks.pop_back(); }
    TBusyMark(const TBusyMark&) = delete;
    TBusyMark& operator=(const TBusyMark&) = delete;
};

// A linear search. A task can appear several times when its event handlers nest.
bool BusyHere(const TFFmpeg* task) {
    return std::find(tlsBusyTasks.begin(), tlsBusyTasks.end(), task) != tlsBusyTasks.end();
}

// Waits for `done`, running the main thread's pending calls meanwhile when
// this is the main thread (a worker may be waiting for one of them).
void WaitPumping(const std::function<bool()>& done) {
    // Polls `done` every 20 ms, letting ProcessMessages serve pending main-thread calls between
    // checks.
    while (!done()) {
        ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

// ---- priorities ----

bool ApplyThreadPriority(pid_t tid, TThreadPriority priority) {
    // A tid of 0 stands for the calling thread.
    if (tid == 0)
        tid = gettid();
    sched_param param{};
    // An idle priority moves the thread to SCHED_IDLE and leaves its nice value as it is.
    if (priority == tpIdle)
        return sched_setscheduler(tid, SCHED_IDLE, &param) == 0;
    bool ok = true;
    // Any other priority first leaves SCHED_IDLE, because a nice value has no effect under that
    // policy.
    if (sched_getscheduler(tid) == SCHED_IDLE)
        ok = sched_setscheduler(tid, SCHED_OTHER, &param) == 0;
    // tpLowest maps to nice 10, tpLower to 5 and every other priority to 0. The result is true
    // only when both the scheduler change and setpriority succeed.
    const int nice = priority == tpLowest ? 10 : (priority == tpLower ? 5 : 0);
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0 && ok;
}

// ---- TTaskEvent ----

void TTaskEvent::Set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

void TTaskEvent::Reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool TTaskEvent::IsSet() const {
    std::lock_guard lock(mutex_);
    return set_;
}

// The event stays set until Reset is called. Waiting returns true at once when it is already set,
// and WaitFor(0) serves as a non-blocking poll.
bool TTaskEvent::WaitFor(int milliseconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [this] { return set_; });
}

// ---- TFFmpeg ----

TFFmpeg::TFFmpeg() : records_(std::make_unique<TStoredRecords>()) {
}

// A running task is asked to stop and is unpaused so that its run can go on to its end. The wait
// is skipped when the destruction happens beneath the task's own run or handler on this thread,
// since that wait could never end.
TFFmpeg::~TFFmpeg() {
    if (Working()) {
        HoldStop();
        SetPaused(false);
        if (!BusyHere(this))
            WaitForEvent(runFinished_);
    }
    // terminated_ is set by the end thread that Stop starts for a task that never ran.
    if (!BusyHere(this) && !terminated_.IsSet())
        WaitForEvent(terminated_);
    JoinThreads();
    CleanUp();
}

// Both threads are moved out under the lock and joined outside it, because a finishing thread
// takes stateMutex_ itself in Finish. A thread that is the caller is detached, since a thread
// cannot join itself.
void TFFmpeg::JoinThreads() {
    std::thread worker, endThread;
    {
        std::lock_guard lock(stateMutex_);
        worker = std::move(worker_);
        endThread = std::move(endThread_);
    }
    for (std::thread* thread : {&worker, &endThread}) {
        if (!thread->joinable())
            continue;
        if (thread->get_id() == std::this_thread::get_id())
            thread->detach();
        else
            thread->join();
    }
}

// Joins the worker only once the state is Ended. Finish has then run, but the worker may still be
// returning from Run, and the join waits for that.
void TFFmpeg::JoinWorker() {
    std::thread worker;
    {
        std::lock_guard lock(stateMutex_);
        if (state_ != TRunState::Ended)
            return;
        worker = std::move(worker_);
    }
    if (!worker.joinable())
        return;
    if (worker.get_id() == std::this_thread::get_id())
        worker.detach();
    else
        worker.join(); // it only returns from its last call
}

// Polls with a zero timeout while pumping messages, so a main-thread caller keeps serving the
// calls a worker may be waiting on.
void TFFmpeg::WaitForEvent(const TTaskEvent& event) const {
    WaitPumping([&event] { return event.WaitFor(0); });
}

bool TFFmpeg::Working() const {
    std::lock_guard lock(stateMutex_);
    return state_ == TRunState::Working;
}

bool TFFmpeg::Terminated() const {
    std::lock_guard lock(stateMutex_);
    return state_ == TRunState::Ended;
}

bool TFFmpeg::ExceptionRaised() const {
    std::lock_guard lock(stateMutex_);
    return exception_;
}

std::string TFFmpeg::ExceptionMsg() const {
    std::lock_guard lock(stateMutex_);
    return exceptionMsg_;
}

// ---- TFFmpeg: build steps and parking ----

class TFFmpeg::TStepScope {
public:
    // Whether to record is decided on entry, before the depth is raised, so the decision sees only
    // the depth of the enclosing steps.
    explicit TStepScope(TFFmpeg& task) : task_(task), record_(task.RecordingSteps()) {
        ++task_.stepDepth_;
    }
    ~TStepScope() { --task_.stepDepth_; }
    TStepScope(const TStepScope&) = delete;
    TStepScope& operator=(const TStepScope&) = delete;
    // Records `step` when the call is a step of its own (and succeeded).
    void Record(TBuildStep step) {
        if (record_)
            task_.steps_.push_back(std::move(step));
    }

private:
    TFFmpeg& task_;
    bool record_;
};

// Snapshots the settings at the start of the build, so that Rebuild replays the steps from the
// same starting point.
void TFFmpeg::BeginBuild() {
    steps_.clear();
    buildStart_ = Settings();
    recording_ = true;
    parked_ = false;
}

void TFFmpeg::Dispatch(const std::string& name, const std::string& value) {
    TStepScope scope(*this);
    TCustomFFmpeg::Dispatch(name, value);
    // Recording comes after the base call, so an option that throws is never recorded or replayed.
    scope.Record(TBuildStep::Make(TBuildStep::TKind::Option, name, value));
}

void TFFmpeg::ApplyTarget(const std::string& type, const std::string& norm,
                          const std::string& defaultNorm) {
    TStepScope scope(*this);
    TCustomFFmpeg::ApplyTarget(type, norm, defaultNorm);
    TBuildStep step = TBuildStep::Make(TBuildStep::TKind::Target, type, norm);
    // The default norm goes into Extra so that the replay passes all three arguments.
    step.Extra = defaultNorm;
    scope.Record(std::move(step));
}

bool TFFmpeg::OpenInputFile(const TPathFileName& fileName) {
    TStepScope scope(*this);
    if (!TCustomFFmpeg::OpenInputFile(fileName))
        return false;
    TBuildStep step = TBuildStep::Make(TBuildStep::TKind::Input, fileName);
    // Stores the input's identity at open time, so that CheckInputUnchanged can compare it before
    // a rebuild.
    step.File = InputFile(InputCount() - 1).Identity;
    scope.Record(std::move(step));
    return true;
}

int TFFmpeg::OpenOutputFile(const TPathFileName& fileName, bool join) {
    TStepScope scope(*this);
    // The new output's index is the output count before it opens. A negative count means the open
    // failed, and nothing is recorded.
    const int index = OutputCount();
    const int count = TCustomFFmpeg::OpenOutputFile(fileName, join);
    if (count < 0)
        return count;
    TBuildStep step = TBuildStep::Make(TBuildStep::TKind::Output, fileName);
    step.Join = join;
    step.OutputIndex = index;
    scope.Record(std::move(step));
    return count;
}

// Parks only an idle, unparked task that is recording and has at least one input and one output.
bool TFFmpeg::Park() {
    {
        std::lock_guard lock(stateMutex_);
        if (state_ != TRunState::Idle)
            return false;
    }
    if (parked_ || !recording_ || InputCount() == 0 || OutputCount() == 0)
        return false;
    // A pipe, a device or a stream can be opened only once: such a task
    // keeps its files.
    for (int i = 0; i < InputCount(); ++i) {
        const TFileIdentity& file = InputFile(i).Identity;
        if (!file.Valid() || !file.RegularFile)
            return false;
    }
    for (int i = 0; i < OutputCount(); ++i) {
        const TOutputFile& output = OutputFile(i);
        // A format that writes no file of its own needs no check on disk.
        if (output.Context && (output.Context->oformat->flags & AVFMT_NOFILE))
            continue;
        TFileIdentity file;
        // Each output must already exist as a regular file.
        if (!IdentifyFile(output.LocalPath, file) || !file.RegularFile)
            return false;
    }
    // The files the outputs created stay, empty, and are the task's to take
    // back or delete.
    for (TBuildStep& step : steps_)
        if (step.Kind == TBuildStep::TKind::Output) {
            TOutputFile& output = OutputFile(step.OutputIndex);
            // Ownership of the created file moves from the output to the step. It is then reserved
            // again in Rebuild or removed by ReleaseReservations.
            step.File = output.Created;
            output.Created = {};
        }
    // CustomHook is saved because Rebuild's Reset runs before it is restored.
    parkedCustomHook_ = CustomHook;
    // The probes describe input contexts that ReleaseAll lets go.
    for (std::unique_ptr<TAVProbe>& probe : probes_)
        probe.reset();
    ReleaseAll();
    parked_ = true;
    return true;
}

// The error code is errno from IdentifyFile, or ENOENT when errno is 0.
void TFFmpeg::CheckInputUnchanged(const TBuildStep& step) const {
    TFileIdentity now;
    if (!IdentifyFile(LocalFilePath(step.Name), now))
        throw FFmpegException(ErrorText(step.Name, AVERROR(errno ? errno : ENOENT)));
    if (!now.Unchanged(step.File))
        RaiseFFmpeg("%s: the file was changed after it was added to the batch", step.Name.c_str());
}

// Replays the steps in their recorded order on a reset task, starting from the build's first
// settings; the order matters because options apply to the file opened after them. TDone clears
// rebuilding_ and the reservation on every exit, thrown ones included.
void TFFmpeg::Rebuild() {
    rebuilding_ = true;
    struct TDone {
        TFFmpeg& task;
        ~TDone() {
            task.rebuilding_ = false;
            task.SetReservedOutput({});
        }
    } done{*this};
    Reset();
    Settings() = buildStart_;
    for (TBuildStep& step : steps_) {
        switch (step.Kind) {
        // The base-class calls are used so that the replay records no steps again.
        case TBuildStep::TKind::Option:
            TCustomFFmpeg::Dispatch(step.Name, step.Value);
            break;
        case TBuildStep::TKind::Target:
            TCustomFFmpeg::ApplyTarget(step.Name, step.Value, step.Extra);
            break;
        case TBuildStep::TKind::Input:
            CheckInputUnchanged(step);
            if (!TCustomFFmpeg::OpenInputFile(step.Name))
                throw FFmpegException(LastErrMsg);
            break;
        case TBuildStep::TKind::Output:
            // Offers the kept file to the output's open, so that it takes that file over.
            SetReservedOutput(step.File);
            if (TCustomFFmpeg::OpenOutputFile(step.Name, step.Join) < 0)
                throw FFmpegException(LastErrMsg);
            // The output owns the kept file now (a file put in its place
            // was refused above and is not ours).
            step.File = {};
            break;
        }
    }
    CustomHook = parkedCustomHook_;
    parked_ = false;
}

// Removes the kept output files that no rebuild took back. Each step's File is cleared, so a
// second call does nothing.
void TFFmpeg::ReleaseReservations() {
    for (TBuildStep& step : steps_)
        if (step.Kind == TBuildStep::TKind::Output && step.File.Valid()) {
            RemoveCreatedFile(LocalFilePath(step.Name), step.File, false);
            step.File = {};
        }
}

// Checks the index against MAX_FILES only, so the result is null for a slot that never got a
// probe.
TAVProbe* TFFmpeg::Probe(int input) const {
    if (input < 0 || input >= MAX_FILES)
        return nullptr;
    return probes_[input].get();
}

// Creates the probe on first use and attaches it to the input's current context.
void TFFmpeg::AttachProbe(int input) {
    if (input < 0 || input >= MAX_FILES || input >= InputCount())
        return;
    if (!probes_[input])
        probes_[input] = std::make_unique<TAVProbe>();
    probes_[input]->AttachContext(InputFile(input).Context.get());
}

// Claiming Working under the lock makes a second Start return false. The result is true only when
// a worker thread was started; a run in this thread and a failed check both return false.
bool TFFmpeg::Start(bool threaded, TThreadPriority priority) {
    {
        std::lock_guard lock(stateMutex_);
        if (state_ != TRunState::Idle)
            return false;
        state_ = TRunState::Working;
        ReleaseStop();
        exception_ = false;
        exceptionMsg_.clear();
        runFinished_.Reset();
    }
    Finished = false;
    // A parked task had both when it was parked; its worker rebuilds it.
    if (!parked_ && OutputCount() == 0) {
        Fail("At least one output file must be specified");
        return false;
    }
    if (!parked_ && InputCount() == 0) {
        Fail("At least one input file must be specified");
        return false;
    }
    if (!threaded) {
        // The busy mark lets a handler inside this run stop the task with waiting without waiting
        // for itself.
        TBusyMark mark(this);
        Run();
        return false;
    }
    std::lock_guard lock(stateMutex_);
    // worker_ is assigned under stateMutex_, where JoinThreads and JoinWorker take it. workerTid_
    // is what SetWorkerPriority acts on.
    worker_ = std::thread([this, priority] {
        workerTid_.store(gettid());
        ApplyThreadPriority(0, priority);
        TBusyMark mark(this);
        Run();
    });
    return true;
}

// The exception is recorded before Finish and runFinished_, so OnFinish handlers and waiters see
// the message.
void TFFmpeg::Fail(const std::string& message) {
    CleanUp();
    FFLogger().Log(this, llQuiet, message);
    RecordException(message);
    Finish();
    runFinished_.Set();
}

void TFFmpeg::RecordException(const std::string& message) {
    std::lock_guard lock(stateMutex_);
    exception_ = true;
    exceptionMsg_ = message;
}

// Every exception is caught here, so nothing leaves the run. A failure in CleanUp is recorded as
// well and replaces an earlier message.
void TFFmpeg::Run() {
    try {
        if (parked_)
            Rebuild();
        Transcode();
    } catch (const std::exception& e) {
        FFLogger().Log(this, llQuiet, e.what());
        RecordException(e.what());
    } catch (...) {
        FFLogger().Log(this, llQuiet, "Unknown error");
        RecordException("Unknown error");
    }
    try {
        CleanUp();
    } catch (const std::exception& e) {
        FFLogger().Log(this, llQuiet, e.what());
        RecordException(e.what());
    }
    Finish();
    // The thread id is cleared before runFinished_ is signalled, so a priority change cannot reach
    // a thread that has ended.
    workerTid_.store(0);
    runFinished_.Set();
}

void TFFmpeg::CleanUp() {
    // The probes describe the inputs' contexts, which are about to go.
    for (std::unique_ptr<TAVProbe>& probe : probes_)
        if (probe)
            probe->AttachContext(nullptr);
    ReleasePreviewer();
    // A task runs once: what its settings built goes with its files, so
    // that the tasks a batch has done cost no more than those it waits for.
    ReleaseAll();
    ReleaseReservations();
}

// The state becomes Ended before OnFinish runs, so the handler, which may start the next task,
// already sees Terminated() as true.
void TFFmpeg::Finish() {
    {
        std::lock_guard lock(stateMutex_);
        state_ = TRunState::Ended;
    }
    if (!OnFinish)
        return;
    // Nothing may escape a worker thread.
    try {
        OnFinish(*this);
    } catch (const std::exception& e) {
        FFLogger().Log(this, llError, e.what());
    }
}

// Working tasks are asked to stop; Idle ones move to Ending and get an end thread; Ending ones are
// only waited for; Ended ones need nothing. No wait happens inside a terminate handler, because
// the end thread's Finish reaches TerminateDispatch, which needs the terminate lock that this
// thread holds.
void TFFmpeg::Stop(bool wait) {
    std::unique_lock lock(stateMutex_);
    switch (state_) {
    case TRunState::Working:
        HoldStop();
        SetPaused(false);
        lock.unlock();
        if (wait && !BusyHere(this))
            WaitForEvent(runFinished_);
        return;
    case TRunState::Idle:
        // Never started: a thread of its own reports its end, so that the
        // caller's locks are not held while the event runs.
        state_ = TRunState::Ending;
        terminated_.Reset();
        endThread_ = std::thread([this] {
            // Nothing was written: the outputs opened for it go (empty ones
            // are deleted).
            CleanUp();
            Finish();
            terminated_.Set();
        });
        [[fallthrough]];
    case TRunState::Ending:
        lock.unlock();
        if (wait && !tlsInTerminate)
            WaitForEvent(terminated_);
        return;
    case TRunState::Ended:
        return;
    }
}

void TFFmpeg::SetWorkerPriority(TThreadPriority priority) {
    // Acts only while a worker runs; a tid of 0 means there is none.
    if (const pid_t tid = workerTid_.load())
        ApplyThreadPriority(tid, priority);
}

// Creates the previewer on the first call and takes its own reference, so the frame is shown
// outside the lock. A null bitmap only creates it. When showing fails, the previewer is released
// and false is returned.
bool TFFmpeg::ShowPreview(const TPreviewInfo& info) {
    std::shared_ptr<TPreviewer> previewer;
    {
        std::lock_guard lock(previewerMutex_);
        if (!previewer_)
            previewer_ = std::make_shared<TPreviewer>();
        previewer = previewer_;
    }
    if (!info.Bitmap)
        return true;
    if (previewer->Frame(*info.Bitmap, info.FrameNumber, info.PTS))
        return true;
    ReleasePreviewer();
    return false;
}

void TFFmpeg::ReleasePreviewer() {
    std::shared_ptr<TPreviewer> previewer;
    {
        std::lock_guard lock(previewerMutex_);
        previewer = std::move(previewer_);
    }
    if (previewer)
        previewer->Discard();
    // The window goes with the last reference, in the main thread.
}

std::string TFFmpeg::StatusLine() const {
    std::lock_guard lock(statusMutex_);
    return statusLine_;
}

void TFFmpeg::SetStatusLine(const std::string& line) {
    std::lock_guard lock(statusMutex_);
    statusLine_ = line;
}

// ---- TCustomConverter: operations ----

TCustomConverter::TCustomConverter() : probe_(std::make_unique<TAVProbe>()) {
}

// Handlers are cleared first, so the stopping tasks deliver no events to a dying owner. The tasks
// are destroyed outside the list lock, because each destructor may wait for its worker.
TCustomConverter::~TCustomConverter() {
    // The owner is going away: no more events reach it.
    SetOnCustomHook(nullptr);
    SetOnPreviewBitmap(nullptr);
    SetOnProgress(nullptr);
    SetOnTerminate(nullptr);
    StopTasks(true);
    StopEventThread();
    TFFmpegList tasks;
    {
        std::lock_guard lock(listMutex_);
        tasks.swap(tasks_);
    }
    tasks.clear(); // each task waits for its worker
}

bool TCustomConverter::LoadLibraries(const TPathFileName& folder) {
    FFLoader().SetLibraryPath(folder);
    if (FFLoader().LoadLibs(EngineLibraries))
        return true;
    std::lock_guard lock(errorMutex_);
    lastErrMsg_ = FFLoader().LastError();
    return false;
}

std::string TCustomConverter::LastErrMsg() const {
    std::lock_guard lock(errorMutex_);
    return lastErrMsg_;
}

void TCustomConverter::ReportError(const std::string& msg) {
    FFLogger().Log(this, llError, msg);
    std::lock_guard lock(errorMutex_);
    lastErrMsg_ = msg;
}

void TCustomConverter::CheckNotWorking(const char* operation) const {
    std::lock_guard lock(batchMutex_);
    if (working_)
        RaiseFFmpeg("Cannot %s while working.", operation);
}

int TCustomConverter::PreviewFlagBits() const {
    return (preview_.load() ? TCustomFFmpeg::PreviewWindowBit : 0) |
           (previewBitmap_.load() ? TCustomFFmpeg::PreviewBitmapBit : 0);
}

// Every event routes through the converter's dispatchers, which add the task's index to it.
void TCustomConverter::Connect(TFFmpeg& task) {
    TFFmpeg* t = &task;
    task.OnPreviewBitmap = [this, t](const TPreviewInfo& info) { PreviewDispatch(*t, info); };
    task.OnPreviewWindow = [t](const TPreviewInfo& info) { return t->ShowPreview(info); };
    task.OnProgress = [this, t](const TProgressInfo& info, const std::string& line) {
        t->SetStatusLine(line);
        ProgressDispatch(*t, info);
    };
    task.OnFinish = [this](TFFmpeg& finished) { TerminateDispatch(finished); };
}

// Returns the new task's index, or -1 with the reason in LastErrMsg. BeginBuild runs after the
// verbosity is set, so the replay starts with it. Earlier tasks are parked before the new one is
// appended, which leaves the new task holding its files.
int TCustomConverter::AddTask(const TPathFileName& fileName, const TInputOptions* inputOptions,
                              const std::function<void(TFFmpeg& task)>& setup) {
    CheckNotWorking("AddTask");
    if (!FFLoader().LibsLoaded(EngineLibraries)) {
        ReportError("The conversion libraries are not loaded");
        return -1;
    }
    try {
        auto task = std::make_unique<TFFmpeg>();
        task->Reset();
        task->Settings().Verbose = Verbosity.load();
        task->BeginBuild();
        task->SetPreviewFlags(PreviewFlagBits());
        Connect(*task);
        if (setup)
            setup(*task);
        std::optional<TInputOptions> options;
        if (inputOptions)
            options = *inputOptions;
        std::string error;
        if (!ApplyInputRecord(*task, options ? &*options : nullptr, fileName, task->Records(),
                              error)) {
            ReportError(error);
            return -1;
        }
        task->AttachProbe(0);
        ParkQueuedTasks();
        std::lock_guard lock(listMutex_);
        tasks_.push_back(std::move(task));
        return static_cast<int>(tasks_.size()) - 1;
    } catch (const std::exception& e) {
        ReportError(e.what());
        return -1;
    }
}

bool TCustomConverter::AddInput(int taskIndex, const TPathFileName& fileName,
                                const TInputOptions* inputOptions) {
    CheckNotWorking("AddInput");
    TFFmpeg* task = Task(taskIndex);
    if (!task) {
        ReportError(FormatText("Task index %d out of range", taskIndex));
        return false;
    }
    // Rejects a new input once MAX_FILES inputs are open.
    if (task->InputCount() >= MAX_FILES) {
        ReportError(FormatText("max input files %d reached", MAX_FILES));
        return false;
    }
    std::optional<TInputOptions> options;
    if (inputOptions)
        options = *inputOptions;
    std::string error;
    if (!ApplyInputRecord(*task, options ? &*options : nullptr, fileName, task->Records(), error)) {
        ReportError(error);
        return false;
    }
    task->AttachProbe(task->InputCount() - 1);
    return true;
}

bool TCustomConverter::SetOutputFile(int taskIndex, const TPathFileName& fileName,
                                     const TOutputOptions* outputOptions) {
    CheckNotWorking("SetOutputFile");
    TFFmpeg* task = Task(taskIndex);
    if (!task) {
        ReportError(FormatText("Task index %d out of range", taskIndex));
        return false;
    }
    if (task->OutputCount() >= MAX_FILES) {
        ReportError(FormatText("max output files %d reached", MAX_FILES));
        return false;
    }
    std::optional<TOutputOptions> options;
    if (outputOptions)
        options = *outputOptions;
    std::string error;
    if (!ApplyOutputRecord(*task, options ? &*options : nullptr, fileName, task->Records(),
                           error)) {
        ReportError(error);
        return false;
    }
    // The hook is routed through the converter only when the output set a CustomHook.
    if (task->CustomHook) {
        TFFmpeg* t = task;
        task->OnCustomHook = [this, t](THookInfo& info) { HookDispatch(*t, info); };
    }
    return true;
}

// Tasks built earlier let go of their files while they wait, so that a
// batch of any size holds the files of one task at a time.
void TCustomConverter::ParkQueuedTasks() {
    std::lock_guard lock(listMutex_);
    for (const std::unique_ptr<TFFmpeg>& task : tasks_)
        task->Park();
}

// The removed task is destroyed after the list lock is released, since its destructor may wait for
// its worker.
void TCustomConverter::RemoveTask(int taskIndex) {
    CheckNotWorking("RemoveTask");
    std::unique_ptr<TFFmpeg> task;
    {
        std::lock_guard lock(listMutex_);
        if (taskIndex < 0 || taskIndex >= static_cast<int>(tasks_.size()))
            RaiseFFmpeg("List index out of bounds (%d)", taskIndex);
        task = std::move(tasks_[taskIndex]);
        tasks_.erase(tasks_.begin() + taskIndex);
    }
}

// Clearing is refused while a batch runs, unless that batch has already ended (allDone_). The
// tasks are destroyed outside the list lock, and then every batch counter is reset.
void TCustomConverter::ClearTasks() {
    {
        std::lock_guard lock(batchMutex_);
        if (working_ && !allDone_)
            throw FFmpegException("Cannot ClearTasks while working.");
    }
    TFFmpegList tasks;
    {
        std::lock_guard lock(listMutex_);
        tasks.swap(tasks_);
    }
    tasks.clear(); // a worker still returning from its end is waited for
    {
        std::lock_guard lock(errorMutex_);
        lastErrMsg_.clear();
    }
    std::lock_guard lock(batchMutex_);
    finishedCount_ = 0;
    nextIndex_ = -1;
    pendingCount_ = 0;
    allDone_ = false;
    threaded_ = false;
    working_ = false;
    paused_ = false;
}

// A positive maxParallel runs a threaded batch: with 5 tasks and maxParallel 2, tasks 0 and 1
// start here and each ending task starts one more. Otherwise this loop runs every task in turn in
// this thread.
void TCustomConverter::StartTask(int maxParallel) {
    CheckNotWorking("StartTask");
    const bool threaded = maxParallel > 0;
    // Events of an earlier batch are delivered before this one begins.
    WaitForEvents();
    if (threaded) {
        std::lock_guard lock(eventMutex_);
        if (!eventThread_.joinable()) {
            eventQuit_ = false;
            eventThread_ = std::thread([this] { EventThread(); });
        }
    }
    const int count = TasksCount();
    {
        std::lock_guard lock(batchMutex_);
        finishedCount_ = 0;
        nextIndex_ = 0;
        pendingCount_ = count;
        allDone_ = false;
        threaded_ = threaded;
        working_ = true;
        paused_ = false;
    }
    // EndBatch expects the terminate lock to be held.
    if (count == 0) {
        // Nothing to run: the batch ends at once rather than never.
        std::lock_guard lock(terminateLock_);
        EndBatch(threaded);
        return;
    }
    for (int started = 0; !threaded || started < maxParallel; ++started)
        if (!StartNext())
            break;
}

// Takes the next index under the batch lock and returns false once none is pending. A paused batch
// starts its tasks paused.
bool TCustomConverter::StartNext() {
    int index = 0;
    bool threaded = false;
    bool paused = false;
    {
        std::lock_guard lock(batchMutex_);
        if (pendingCount_ <= 0)
            return false;
        --pendingCount_;
        index = nextIndex_++;
        threaded = threaded_;
        paused = paused_;
    }
    TFFmpeg* task = Task(index);
    if (!task)
        return true;
    task->Settings().Verbose = Verbosity.load();
    task->ProgressInterval = progressInterval_.load();
    if (paused)
        task->SetPaused(true);
    task->Start(threaded, threadPriority_.load());
    return true;
}

void TCustomConverter::PauseTasks() {
    {
        std::lock_guard lock(batchMutex_);
        if (!working_)
            return;
        paused_ = true;
    }
    std::lock_guard lock(listMutex_);
    for (const std::unique_ptr<TFFmpeg>& task : tasks_)
        if (task->Working())
            task->SetPaused(true);
}

// Unpauses every task, including ones that are not running.
void TCustomConverter::ResumeTasks() {
    {
        std::lock_guard lock(batchMutex_);
        paused_ = false;
    }
    std::lock_guard lock(listMutex_);
    for (const std::unique_ptr<TFFmpeg>& task : tasks_)
        task->SetPaused(false);
}

// Setting pendingCount_ to 0 starts no more tasks. Stop runs on copied pointers, outside the list
// lock, because it may wait. Idle tasks end through their end threads, each reporting its end, so
// the finished count still reaches the total.
void TCustomConverter::StopTasks(bool wait) {
    {
        std::lock_guard lock(batchMutex_);
        if (!working_)
            return;
        pendingCount_ = 0;
        paused_ = false;
    }
    std::vector<TFFmpeg*> tasks;
    {
        std::lock_guard lock(listMutex_);
        for (const std::unique_ptr<TFFmpeg>& task : tasks_)
            tasks.push_back(task.get());
    }
    for (TFFmpeg* task : tasks)
        task->Stop(wait);
}

int TCustomConverter::TasksCount() const {
    std::lock_guard lock(listMutex_);
    return static_cast<int>(tasks_.size());
}

TFFmpeg* TCustomConverter::Task(int taskIndex) const {
    std::lock_guard lock(listMutex_);
    if (taskIndex < 0 || taskIndex >= static_cast<int>(tasks_.size()))
        return nullptr;
    return tasks_[taskIndex].get();
}

TAVProbe* TCustomConverter::TaskProbe(int taskIndex, int inputIndex) const {
    const TFFmpeg* task = Task(taskIndex);
    return task ? task->Probe(inputIndex) : nullptr;
}

bool TCustomConverter::Working() const {
    std::lock_guard lock(batchMutex_);
    return working_;
}

bool TCustomConverter::AllDone() const {
    std::lock_guard lock(batchMutex_);
    return allDone_;
}

// Returns -1 for a task that is no longer in the list.
int TCustomConverter::IndexOf(const TFFmpeg& task) const {
    std::lock_guard lock(listMutex_);
    for (size_t i = 0; i < tasks_.size(); ++i)
        if (tasks_[i].get() == &task)
            return static_cast<int>(i);
    return -1;
}

// ---- properties ----

void TCustomConverter::SetPreview(bool value) {
    preview_.store(value);
    ApplyPreviewFlags();
}

void TCustomConverter::SetPreviewBitmap(bool value) {
    previewBitmap_.store(value);
    ApplyPreviewFlags();
}

// Also drops each task's previewer when the preview window is turned off.
void TCustomConverter::ApplyPreviewFlags() {
    const int flags = PreviewFlagBits();
    std::vector<TFFmpeg*> tasks;
    {
        std::lock_guard lock(listMutex_);
        for (const std::unique_ptr<TFFmpeg>& task : tasks_)
            tasks.push_back(task.get());
    }
    for (TFFmpeg* task : tasks) {
        task->SetPreviewFlags(flags);
        if (!(flags & TCustomFFmpeg::PreviewWindowBit))
            task->ReleasePreviewer();
    }
}

// The interval is at least 100 ms: asking for 50 stores 100.
void TCustomConverter::SetProgressInterval(int milliseconds) {
    progressInterval_.store(std::max(milliseconds, 100));
}

void TCustomConverter::SetThreadPriority(TThreadPriority value) {
    threadPriority_.store(value);
    std::lock_guard lock(listMutex_);
    for (const std::unique_ptr<TFFmpeg>& task : tasks_)
        task->SetWorkerPriority(value);
}

void TCustomConverter::SetOnCustomHook(TCustomHookEvent handler) {
    StoreGuarded(handlerMutex_, onCustomHook_, std::move(handler));
}

void TCustomConverter::SetOnPreviewBitmap(TPreviewBitmapEvent handler) {
    StoreGuarded(handlerMutex_, onPreviewBitmap_, std::move(handler));
}

void TCustomConverter::SetOnProgress(TProgressEvent handler) {
    StoreGuarded(handlerMutex_, onProgress_, std::move(handler));
}

void TCustomConverter::SetOnTerminate(TTerminateEvent handler) {
    StoreGuarded(handlerMutex_, onTerminate_, std::move(handler));
}

// ---- event dispatch ----

void TCustomConverter::HookDispatch(TFFmpeg& task, THookInfo& info) {
    // One shared hookInfo_ is used under hookLock_, so hooks from parallel tasks run one at a
    // time. Update starts as true and StopHook as false, and the handler's answers are copied back
    // to the task.
    const TCustomHookEvent handler = LoadGuarded(handlerMutex_, onCustomHook_);
    if (!handler)
        return;
    std::lock_guard lock(hookLock_);
    hookInfo_ = info;
    hookInfo_.TaskIndex = IndexOf(task);
    hookInfo_.Update = true;
    hookInfo_.StopHook = false;
    handler(this, &hookInfo_);
    info.Update = hookInfo_.Update;
    info.StopHook = hookInfo_.StopHook;
}

void TCustomConverter::PreviewDispatch(TFFmpeg& task, const TPreviewInfo& info) {
    const TPreviewBitmapEvent handler = LoadGuarded(handlerMutex_, onPreviewBitmap_);
    if (!handler)
        return;
    TPreviewInfo record = info;
    record.TaskIndex = IndexOf(task);
    DeliverTaskEvent(task, previewTurn_, [&] { handler(this, record); });
}

void TCustomConverter::ProgressDispatch(TFFmpeg& task, const TProgressInfo& info) {
    const TProgressEvent handler = LoadGuarded(handlerMutex_, onProgress_);
    if (!handler)
        return;
    TProgressInfo record = info;
    record.TaskIndex = IndexOf(task);
    DeliverTaskEvent(task, progressTurn_, [&] { handler(this, &record); });
}

// In main-thread mode the call is handed to RunInMainThread. Otherwise the turn lets one handler
// of this kind run at a time, and the event is dropped when the task's stop is requested while it
// waits. The busy mark covers the handler, and TGiveBack releases the turn even when the handler
// throws.
void TCustomConverter::DeliverTaskEvent(TFFmpeg& task, TEventTurn& turn,
                                        const std::function<void()>& event) {
    const auto call = [&] {
        TBusyMark mark(&task);
        event();
    };
    if (inMainThread_.load()) {
        RunInMainThread(call);
        return;
    }
    if (!turn.Take(task))
        return;
    struct TGiveBack {
        TEventTurn& Turn;
        ~TGiveBack() { Turn.Release(); }
    } giveBack{turn};
    call();
}

bool TCustomConverter::TEventTurn::Take(const TFFmpeg& task) {
    // Polls every 5 ms while another task holds the turn.
    std::unique_lock lock(mutex_);
    // The stop flag is not signalled through this lock: it is looked at
    // every few milliseconds while waiting.
    while (taken_) {
        if (task.StopRequested())
            return false;
        released_.wait_for(lock, std::chrono::milliseconds(5));
    }
    taken_ = true;
    return true;
}

void TCustomConverter::TEventTurn::Release() {
    {
        std::lock_guard lock(mutex_);
        taken_ = false;
    }
    released_.notify_one();
}

// The task count is read before the terminate lock is taken. With 3 tasks and none pending, the
// third end finds finishedCount_ at 3 and ends the batch, and allDone_ keeps EndBatch from running
// twice. In a threaded batch with tasks pending, the next task is started on the event thread.
void TCustomConverter::TerminateDispatch(TFFmpeg& task) {
    bool hasHandler = false;
    {
        std::lock_guard lock(handlerMutex_);
        hasHandler = static_cast<bool>(onTerminate_);
    }
    const int count = TasksCount();
    std::lock_guard lock(terminateLock_);
    bool threaded = false;
    {
        std::lock_guard batch(batchMutex_);
        threaded = threaded_;
    }
    if (hasHandler) {
        terminateInfo_.TaskIndex = IndexOf(task);
        terminateInfo_.Finished = task.Finished;
        terminateInfo_.Exception = task.ExceptionRaised();
        terminateInfo_.ExceptionMsg = task.ExceptionMsg();
        DeliverTerminate(terminateInfo_, threaded);
    }
    bool end = false;
    bool next = false;
    {
        std::lock_guard batch(batchMutex_);
        ++finishedCount_;
        if (pendingCount_ == 0 && finishedCount_ >= count)
            end = !allDone_;
        else if (threaded && pendingCount_ > 0)
            next = true;
    }
    if (end) {
        EndBatch(threaded);
    } else if (next) {
        // The ended worker is joined first: a returned thread keeps its
        // stack until then, which a long batch would pile up.
        TFFmpeg* ended = &task;
        Post([this, ended] {
            ended->JoinWorker();
            StartNext();
        });
    }
}

// Called under terminateLock_.
void TCustomConverter::EndBatch(bool threaded) {
    {
        std::lock_guard batch(batchMutex_);
        allDone_ = true;
    }
    TTerminateInfo info;
    info.TaskIndex = -1;
    info.Finished = true;
    info.Exception = false;
    DeliverTerminate(info, threaded);
}

// Threaded batches hand the event to the event thread, which delivers in
// order; otherwise the handler runs here, under the terminate lock.
void TCustomConverter::DeliverTerminate(const TTerminateInfo& info, bool threaded) {
    if (threaded) {
        Post([this, info] {
            const TTerminateEvent handler = LoadGuarded(handlerMutex_, onTerminate_);
            if (handler)
                handler(this, info);
        });
        return;
    }
    const TTerminateEvent handler = LoadGuarded(handlerMutex_, onTerminate_);
    if (!handler)
        return;
    // The flag is saved and restored, so nested deliveries keep the outer value, and a throwing
    // handler is logged rather than passed on.
    const bool outer = tlsInTerminate;
    tlsInTerminate = true;
    try {
        handler(this, info);
    } catch (const std::exception& e) {
        FFLogger().Log(this, llError, std::string("Error occurs OnTerminate: ") + e.what());
    } catch (...) {
        FFLogger().Log(this, llError, "Error occurs OnTerminate");
    }
    tlsInTerminate = outer;
}

// ---- the event thread ----

void TCustomConverter::Post(std::function<void()> job) {
    {
        std::lock_guard lock(eventMutex_);
        if (eventThread_.joinable() && !eventQuit_) {
            events_.push_back(std::move(job));
            eventWake_.notify_all();
            return;
        }
    }
    job(); // no event thread (being destroyed): run here
}

// Runs jobs one at a time in the order they were posted. eventBusy_ is set while a job runs, so
// WaitForEvents sees it. A quit request takes effect only after the queue is empty.
void TCustomConverter::EventThread() {
    std::unique_lock lock(eventMutex_);
    for (;;) {
        eventWake_.wait(lock, [this] { return eventQuit_ || !events_.empty(); });
        if (events_.empty())
            break; // asked to quit and nothing left
        std::function<void()> job = std::move(events_.front());
        events_.pop_front();
        eventBusy_ = true;
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            FFLogger().Log(this, llError, std::string("Error occurs OnTerminate: ") + e.what());
        } catch (...) {
            FFLogger().Log(this, llError, "Error occurs OnTerminate");
        }
        lock.lock();
        eventBusy_ = false;
        eventWake_.notify_all();
    }
    eventBusy_ = false;
    eventWake_.notify_all();
}

// Returns at once on the event thread itself, which would otherwise wait for its own job.
void TCustomConverter::WaitForEvents() {
    {
        std::lock_guard lock(eventMutex_);
        if (!eventThread_.joinable() || eventThread_.get_id() == std::this_thread::get_id())
            return;
    }
    WaitPumping([this] {
        std::lock_guard lock(eventMutex_);
        return events_.empty() && !eventBusy_;
    });
}

// Called from the event thread itself, it only detaches. Otherwise it lets the queued jobs drain
// while pumping messages, then joins the thread outside the lock.
void TCustomConverter::StopEventThread() {
    std::thread thread;
    {
        std::lock_guard lock(eventMutex_);
        if (!eventThread_.joinable())
            return;
        eventQuit_ = true;
        eventWake_.notify_all();
        if (eventThread_.get_id() == std::this_thread::get_id()) {
            eventThread_.detach();
            return;
        }
    }
    WaitPumping([this] {
        std::lock_guard lock(eventMutex_);
        return events_.empty() && !eventBusy_;
    });
    {
        std::lock_guard lock(eventMutex_);
        thread = std::move(eventThread_);
    }
    thread.join();
}
