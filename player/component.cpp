#include "component.h"

#include "ffloader.h"
#include "fflog.h"
#include "guarded.h"
#include "mainthread.h"
#include "output.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace player {

namespace {

constexpr auto kTurn = std::chrono::milliseconds(100);

// Waits until `event` is set; the main thread keeps running the work other
// threads hand it meanwhile.
void WaitPumping(const TSyncEvent& event) {
    while (!event.Wait(kTurn))
        if (IsMainThread())
            ProcessMessages();
}

// Tries to take `lock` for up to `timeout`, in short polls.
bool TryLockFor(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (lock.try_lock())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int64_t Microseconds(double seconds) {
    return static_cast<int64_t>(std::llround(seconds * 1000000.0));
}

} // namespace

const char* AudioDriverName(TAudioDriver driver) {
    switch (driver) {
    case adDirectSound:
        return "pulseaudio";
    case adWaveOut:
        return "alsa";
    case adDefault:
        break;
    }
    return "";
}

const char* VideoDriverName(TVideoDriver driver) {
    switch (driver) {
    case vdDirectDraw:
        return "wayland";
    case vdGDI:
        return "x11";
    case vdDefault:
        break;
    }
    return "";
}

TCustomPlayer::TCustomPlayer() : probe_(std::make_unique<TAVProbe>()) {
}

TCustomPlayer::~TCustomPlayer() {
    {
        std::lock_guard lock(handlerMutex_);
        onPosition_ = nullptr;
        onState_ = nullptr;
        onHook_ = nullptr;
    }
    Stop(true);
    JoinThreads();
    StopSdl();
    if (eventThreadDone_)
        retired_.emplace_back(std::move(eventThread_), eventThreadDone_);
    for (auto& [thread, done] : retired_) {
        WaitPumping(*done);
        if (thread.joinable())
            thread.join();
    }
}

// ---- libraries ----

bool TCustomPlayer::LoadLibraries(const TPathFileName& path) {
    FFLoader().SetLibraryPath(path);
    if (FFLoader().LoadLibs(PlayerLibraries))
        return true;
    std::lock_guard lock(errorMutex_);
    lastErrMsg_ = FFLoader().LastError();
    return false;
}

bool TCustomPlayer::LibrariesLoaded() const {
    return FFLoader().LibsLoaded(PlayerLibraries);
}

std::string TCustomPlayer::LastErrMsg() const {
    std::lock_guard lock(errorMutex_);
    return lastErrMsg_;
}

void TCustomPlayer::Report(const std::string& msg) {
    {
        std::lock_guard lock(errorMutex_);
        lastErrMsg_ = msg;
    }
    FFLogger().Log(this, llError, msg);
}

// ---- properties ----

void TCustomPlayer::SetAspectRatio(float value) {
    if (aspectRatio_.exchange(value) != value && Current())
        PostLoopEvent(TLoopEvent::Redraw);
}

void TCustomPlayer::SetAudioVolume(int value) {
    audioVolume_ = std::clamp(value, 0, 128);
    if (auto playback = Current())
        playback->SetAudioVolume(audioVolume_);
}

void TCustomPlayer::SetMute(bool value) {
    mute_ = value;
    if (auto playback = Current())
        playback->SetMute(value);
}

void TCustomPlayer::SetScreenSize(int32_t width, int32_t height) {
    screenWidth_ = std::max(width, 0);
    screenHeight_ = std::max(height, 0);
    if (Current())
        PostLoopEvent(TLoopEvent::Redraw);
}

void TCustomPlayer::SetOnFileOpen(TFileOpenEvent handler) {
    StoreGuarded(handlerMutex_, onFileOpen_, std::move(handler));
}
void TCustomPlayer::SetOnHook(THookEvent handler) {
    StoreGuarded(handlerMutex_, onHook_, std::move(handler));
}
void TCustomPlayer::SetOnPosition(TPositionEvent handler) {
    StoreGuarded(handlerMutex_, onPosition_, std::move(handler));
}
void TCustomPlayer::SetOnState(TPlayStateEvent handler) {
    StoreGuarded(handlerMutex_, onState_, std::move(handler));
}
void TCustomPlayer::SetOnKey(TKeyEvent handler) {
    StoreGuarded(handlerMutex_, onKey_, std::move(handler));
}

std::shared_ptr<TPlayback> TCustomPlayer::Current() const {
    std::lock_guard lock(lifeMutex_);
    return playback_;
}

bool TCustomPlayer::Playing() const {
    return Current() != nullptr;
}

bool TCustomPlayer::Paused() const {
    auto playback = Current();
    return !playback || playback->Paused();
}

// ---- SDL ----

bool TCustomPlayer::StartSdl() {
    // The default drivers leave SDL's own choice (and the environment) alone.
    if (*AudioDriverName(AudioDriver))
        setenv("SDL_AUDIODRIVER", AudioDriverName(AudioDriver), 1);
    if (*VideoDriverName(VideoDriver))
        setenv("SDL_VIDEODRIVER", VideoDriverName(VideoDriver), 1);
    // A window of our own needs the video subsystem too.
    const uint32_t subsystems = SDL_INIT_AUDIO | (ownWindow_ ? SDL_INIT_VIDEO : 0);
    if (sdl::SDL_InitSubSystem(subsystems) != 0) {
        char text[256];
        std::snprintf(text, sizeof text, "Could not initialize SDL with ScreenHandle(%u): %s",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(sink_)),
                      sdl::SDL_GetError());
        Report(text);
        return false;
    }
    sdlStarted_ = true;
    sdlSubsystems_ = subsystems;
    return true;
}

void TCustomPlayer::StopSdl() {
    if (!sdlStarted_)
        return;
    sdlStarted_ = false;
    if (FFLoader().LibLoaded(TLibraryId::SDL))
        sdl::SDL_QuitSubSystem(sdlSubsystems_);
}

// ---- open and stop ----

bool TCustomPlayer::Open(const TPathFileName& fileName, VideoSink* sink) {
    if (!LibrariesLoaded()) {
        Report("libav or libsdl not loaded.");
        return false;
    }
    Stop(true);
    JoinThreads();
    StopSdl();
    if (!StartOutput(sink))
        return false;
    ResetFileState();
    EndEventThread();
    events_ = std::make_shared<TPlayerEventQueue>();
    if (!OpenPlayback(fileName))
        return false;
    fileName_ = fileName;
    auto current = Current();
    probe_->AttachContext(current->FormatContext());

    if (TriggerEventInMainThread)
        RunInMainThread([&] { FileOpenNotification(*current); });
    else
        FileOpenNotification(*current);
    StartThreads();
    return true;
}

bool TCustomPlayer::StartOutput(VideoSink* sink) {
    ownWindow_.reset();
    if (!sink && !DisableDisplay)
        ownWindow_ = std::make_unique<TSdlWindow>();
    sink_ = ownWindow_ ? ownWindow_.get() : sink;
    displayDisabled_ = DisableDisplay;
    if (!StartSdl()) {
        ownWindow_.reset();
        sink_ = nullptr;
        return false;
    }
    return true;
}

void TCustomPlayer::ResetFileState() {
    displayOpen_ = false;
    displayWidth_ = displayHeight_ = 0;
    lastShown_ = nullptr;
    waveformStart_ = 0;
    {
        std::lock_guard lock(positionMutex_);
        lastPosition_ = AV_NOPTS_VALUE;
    }
    {
        std::lock_guard lock(loopMutex_);
        loopEvents_.clear();
    }
}

void TCustomPlayer::EndEventThread() {
    // The previous file's event thread ends with its psStop; wait for it
    // unless one of its handlers is what called us.
    if (!eventThreadDone_)
        return;
    if (delivering_ == 0) {
        WaitPumping(*eventThreadDone_);
        eventThread_.join();
    } else {
        retired_.emplace_back(std::move(eventThread_), eventThreadDone_);
    }
    eventThreadDone_.reset();
}

TPlaybackSettings TCustomPlayer::PlaybackSettings() const {
    TPlaybackSettings settings;
    settings.DisableAudio = DisableAudio;
    settings.DisableVideo = DisableVideo || DisableDisplay;
    settings.DisableDisplay = DisableDisplay;
    settings.FrameWidth = FrameWidth;
    settings.FrameHeight = FrameHeight;
    settings.AudioVolume = audioVolume_;
    settings.Mute = mute_;
    settings.Cancel = CancelFlag;
    return settings;
}

bool TCustomPlayer::OpenPlayback(const TPathFileName& fileName) {
    const TPlaybackSettings settings = PlaybackSettings();
    opened_.Reset();
    std::string error;
    std::unique_ptr<TPlayback> playback = TPlayback::Open(fileName, settings, host_, error);
    if (!playback) {
        opened_.Set();
        Report(error);
        StopSdl();
        ownWindow_.reset(); // no window was made: the play thread never ran
        sink_ = nullptr;
        return false;
    }
    {
        std::lock_guard lock(lifeMutex_);
        playback_ = std::move(playback);
    }
    opened_.Set();
    return true;
}

void TCustomPlayer::StartThreads() {
    eventThreadDone_ = std::make_shared<TSyncEvent>(false);
    eventThread_ = std::thread(&TCustomPlayer::EventThread, this, events_, eventThreadDone_);
    playThreadDone_.Reset();
    playThread_ = std::thread(&TCustomPlayer::PlayThread, this);
}

void TCustomPlayer::FileOpenNotification(TPlayback& playback) {
    snapshotConverter_.Reset();
    {
        std::lock_guard lock(hookMutex_);
        hookConverter_.Reset();
    }
    const TFileOpenEvent handler = LoadGuarded(handlerMutex_, onFileOpen_);
    if (handler) {
        int width = 0, height = 0;
        playback.VideoFrameSize(width, height);
        if (width <= 0)
            width = height = -1;
        const int64_t duration = playback.ImageSequence() ? 0 : playback.FileDuration();
        int32_t screenWidth = screenWidth_, screenHeight = screenHeight_;
        handler(this, duration, width, height, screenWidth, screenHeight);
        screenWidth_ = screenWidth;
        screenHeight_ = screenHeight;
    }
    // A panel lends its size; a window of our own takes the picture's.
    if (sink_ && !ownWindow_ && (screenWidth_ == 0 || screenHeight_ == 0)) {
        int width = 0, height = 0;
        sink_->ClientSize(width, height);
        screenWidth_ = std::max(width, 0);
        screenHeight_ = std::max(height, 0);
    }
}

void TCustomPlayer::Stop(bool waitForEnd) {
    if (auto playback = Current()) {
        if (playback->Paused()) {
            playback->TogglePause(); // let the threads run to their end
            playback->SetStep(false);
        }
        PostLoopEvent(TLoopEvent::Quit);
        if (waitForEnd)
            WaitForEnd();
    }
    // A playback still closing (its reader stuck in a read that nothing
    // interrupts) finishes in the background; the next Open or the
    // destructor waits for it.
    if (waitForEnd && playThreadDone_.IsSet()) {
        JoinThreads();
        StopSdl();
    }
}

// Waits in turns of about 100 ms for the play thread to end the playback
// and finish; when the event loop does not get round to it, the playback is
// taken away here: at the 10th turn that obtains the player mutex while the
// reader is inside a read, at the 20th otherwise. After 30 turns in all the
// wait gives up.
void TCustomPlayer::WaitForEnd() {
    int obtained = 1;
    for (int turn = 0; turn < 30; ++turn) {
        if (playThreadDone_.Wait(kTurn))
            return;
        if (IsMainThread())
            ProcessMessages();
        if (!Current())
            continue; // taken away and being closed: wait for the play thread
        std::unique_lock lock(playerMutex_, std::defer_lock);
        if (!TryLockFor(lock, kTurn))
            continue;
        ++obtained;
        auto playback = Current();
        if (!playback)
            continue;
        if (obtained <= 20 && (obtained <= 10 || !playback->Reading())) {
            PostLoopEvent(TLoopEvent::Quit);
            continue;
        }
        // The event loop does not get round to it: take the playback away
        // (nothing plays from now on) and leave the closing to the loop,
        // which the Quit wakes.
        {
            std::lock_guard life(lifeMutex_);
            closing_ = std::move(playback_);
        }
        probe_->AttachContext(nullptr);
        PostLoopEvent(TLoopEvent::Quit);
    }
    FFLogger().Log(this, llWarning, "The playback is still closing; it ends in the background.");
}

void TCustomPlayer::JoinThreads() {
    if (!playThread_.joinable())
        return;
    WaitPumping(playThreadDone_);
    playThread_.join();
}

// ---- commands ----

void TCustomPlayer::Pause() {
    auto playback = Current();
    if (!playback || playback->Paused())
        return;
    playback->TogglePause();
    playback->SetStep(false);
    ReportState(psPause);
}

void TCustomPlayer::Resume() {
    auto playback = Current();
    if (!playback || !playback->Paused())
        return;
    playback->TogglePause();
    playback->SetStep(false);
    ReportState(psResume);
}

void TCustomPlayer::Step() {
    auto playback = Current();
    if (!playback)
        return;
    if (playback->Paused())
        playback->TogglePause();
    if (!playback->Step()) {
        playback->SetStep(true);
        ReportState(psStep);
    }
}

void TCustomPlayer::Seek(int flags, bool wait, int64_t position) {
    auto playback = Current();
    if (!playback)
        return;
    bool requested;
    if (flags & AVSEEK_FLAG_BYTE) {
        requested = playback->RequestSeek(flags, false, 0, position);
    } else {
        int64_t target = position;
        // A container that does not know its duration gives no limit.
        const int64_t duration = playback->FormatContext()->duration;
        if (duration != AV_NOPTS_VALUE && duration > 0 && position > duration)
            target = duration;
        const int64_t start = playback->FormatContext()->start_time;
        if (start != AV_NOPTS_VALUE)
            target += start;
        requested = playback->RequestSeek(flags & 15, false, position <= 0 ? 1 : 0, target);
    }
    if (!requested || !wait)
        return;
    // Wait for the seek and the first picture after it; give up when the
    // playback ends meanwhile.
    auto waitFor = [&](const TSyncEvent& event) {
        while (!event.Wait(kTurn)) {
            if (IsMainThread())
                ProcessMessages();
            if (Current() != playback)
                return false;
        }
        return true;
    };
    if (waitFor(playback->SeekDone()) && playback->HasVideo())
        waitFor(playback->FrameAfterSeek());
}

// ---- events ----

void TCustomPlayer::ReportState(TPlayState state) {
    bool hasHandler;
    {
        std::lock_guard lock(handlerMutex_);
        hasHandler = static_cast<bool>(onState_);
    }
    if (hasHandler)
        events_->Post({TPlayerEventKind::State, state, 0});
    else if (state == psStop)
        events_->Post({TPlayerEventKind::EndOfDelivery, state, 0});
}

void TCustomPlayer::ReportPosition() {
    auto playback = Current();
    if (!playback || playback->ImageSequence())
        return;
    const int64_t start = playback->FileStartTime();
    const int64_t duration = playback->FileDuration();
    int64_t p;
    if (playback->HasVideo()) {
        p = Microseconds(playback->VideoClock()) - start;
    } else if (playback->HasAudio()) {
        p = Microseconds(playback->AudioClock()) - start;
        const int64_t audioDuration = playback->AudioStreamDuration();
        if (audioDuration > 0 && p >= audioDuration && p < duration)
            p = duration;
        // The decoded sound may end short of the container's duration
        // (encoder padding): once everything is played out, the position is
        // the end.
        if (duration > 0 && playback->EndReached())
            p = duration;
    } else {
        return;
    }
    bool hasHandler;
    {
        std::lock_guard lock(handlerMutex_);
        hasHandler = static_cast<bool>(onPosition_);
    }
    {
        std::lock_guard lock(positionMutex_);
        if (duration > 0 && p >= duration) {
            if (lastPosition_ != duration)
                lastPosition_ = 0;
            p = duration;
        }
        // Positions within the last 10 ms are left out: the end itself is
        // always reported, and it must not come closer than 10 ms to the
        // position before it.
        const bool justBeforeEnd = duration > 0 && p < duration && duration - p <= 10000;
        if (!justBeforeEnd &&
            (lastPosition_ == AV_NOPTS_VALUE || std::llabs(p - lastPosition_) > 10000)) {
            lastPosition_ = p;
            if (hasHandler)
                events_->Post({TPlayerEventKind::Position, psPlay, p});
        }
    }
    if (!playback->EndReported() && playback->EndReached()) {
        if (playback->HasVideo())
            playback->SetEndReported(true);
        ReportState(psEnd);
    }
}

void TCustomPlayer::EventThread(const std::shared_ptr<TPlayerEventQueue>& queue,
                                const std::shared_ptr<TSyncEvent>& done) {
    int64_t lastPosition = AV_NOPTS_VALUE; // the last position delivered
    for (;;) {
        const TPlayerEvent event = queue->Take();
        if (event.Kind == TPlayerEventKind::EndOfDelivery)
            break;
        if (event.Kind == TPlayerEventKind::None) {
            queue->WaitAvailable();
            continue;
        }
        if (event.Kind == TPlayerEventKind::Position) {
            // Merging in the queue can bring two deliveries within 10 ms of
            // each other (when the clock stepped back meanwhile): the later
            // one is left out.
            if (lastPosition != AV_NOPTS_VALUE &&
                std::llabs(event.Position - lastPosition) <= 10000)
                continue;
            lastPosition = event.Position;
        }
        Deliver(event);
        if (event.Kind == TPlayerEventKind::State && event.State == psStop)
            break;
    }
    done->Set();
}

void TCustomPlayer::Deliver(const TPlayerEvent& event) {
    auto call = [this, event] {
        TPositionEvent onPosition;
        TPlayStateEvent onState;
        {
            std::lock_guard lock(handlerMutex_);
            onPosition = onPosition_;
            onState = onState_;
        }
        ++delivering_;
        try {
            if (event.Kind == TPlayerEventKind::Position && onPosition)
                onPosition(this, event.Position);
            else if (event.Kind == TPlayerEventKind::State && onState)
                onState(this, event.State);
        } catch (...) {
            --delivering_;
            throw;
        }
        --delivering_;
    };
    try {
        if (TriggerEventInMainThread)
            RunInMainThread(call);
        else
            call();
    } catch (const std::exception& e) {
        FFLogger().Log(this, llError, std::string("Event handler failed: ") + e.what());
    }
}

// ---- the play thread ----

void TCustomPlayer::PostLoopEvent(TLoopEvent event) {
    {
        std::lock_guard lock(loopMutex_);
        loopEvents_.push_back(event);
    }
    loopCond_.notify_all();
}

void TCustomPlayer::PostPlaybackEvent(TPlaybackEvent event) {
    PostLoopEvent(event == TPlaybackEvent::Alloc ? TLoopEvent::Alloc : TLoopEvent::Refresh);
}

void TCustomPlayer::PlayThread() {
    ReportState(psPlay);
    try {
        EventLoop();
    } catch (const std::exception& e) {
        FFLogger().Log(this, llFatal, std::string("PlayThread Exception: ") + e.what());
        std::lock_guard lock(playerMutex_);
        EndPlayback();
    }
    if (ownWindow_)
        ownWindow_->Close(); // made by this thread, so destroyed by it
    ReportState(psStop);
    playThreadDone_.Set();
}

void TCustomPlayer::EventLoop() {
    while (HandleLoopEvent())
        FlushHookLog();
    FlushHookLog();
}

// Waits for the next event; with a window of our own, whose events need
// polling, for a short while only (false: none came).
bool TCustomPlayer::NextLoopEvent(TLoopEvent& event) {
    std::unique_lock lock(loopMutex_);
    auto ready = [this] { return !loopEvents_.empty(); };
    if (ownWindow_)
        loopCond_.wait_for(lock, std::chrono::milliseconds(10), ready);
    else
        loopCond_.wait(lock, ready);
    if (loopEvents_.empty())
        return false;
    event = loopEvents_.front();
    loopEvents_.pop_front();
    return true;
}

// Takes the next event and handles it under the player mutex, then the
// events of our own window; false once the playback has ended.
bool TCustomPlayer::HandleLoopEvent() {
    TLoopEvent event;
    const bool hasEvent = NextLoopEvent(event);
    std::vector<int32_t> keys;
    {
        std::lock_guard lock(playerMutex_);
        auto playback = Current();
        if (!playback) {
            if (closing_) // taken away by Stop
                std::exchange(closing_, nullptr)->Close();
            return false;
        }
        if (hasEvent && !HandleEvent(*playback, event))
            return false;
        if (ownWindow_ && !HandleWindowEvents(*playback, keys)) {
            EndPlayback();
            return false;
        }
    }
    if (!keys.empty()) {
        const TKeyEvent handler = LoadGuarded(handlerMutex_, onKey_);
        for (const int32_t key : keys)
            if (handler)
                handler(this, key);
    }
    return true;
}

// One event of the loop, under the player mutex; false when it ends the
// playback.
bool TCustomPlayer::HandleEvent(TPlayback& playback, TLoopEvent event) {
    switch (event) {
    case TLoopEvent::Quit:
        EndPlayback();
        return false;
    case TLoopEvent::Alloc:
        OpenDisplay(false);
        playback.AllocatePicture();
        break;
    case TLoopEvent::Refresh:
        playback.OnRefreshEvent();
        break;
    case TLoopEvent::Redraw:
        OpenDisplay(true);
        Display();
        break;
    }
    return true;
}

// The events of our own window; false once it has been closed.
bool TCustomPlayer::HandleWindowEvents(TPlayback& playback, std::vector<int32_t>& keys) {
    std::vector<TWindowEvent> events;
    ownWindow_->PollEvents(events);
    for (const TWindowEvent& event : events) {
        switch (event.Kind) {
        case TWindowEvent::Quit:
            return false;
        case TWindowEvent::Resized:
            // The user's size is kept from now on (our own resizes to the
            // display size change nothing).
            if (event.Width == displayWidth_ && event.Height == displayHeight_)
                break;
            SetScreenSizeFromWindow(event.Width, event.Height);
            OpenDisplay(false);
            Redisplay(playback);
            break;
        case TWindowEvent::Exposed:
            Redisplay(playback);
            break;
        case TWindowEvent::KeyDown:
            keys.push_back(event.Key);
            break;
        }
    }
    return true;
}

// Draws the window's content again: while paused the picture on show, else
// whatever is due.
void TCustomPlayer::Redisplay(TPlayback& playback) {
    if (playback.Paused())
        playback.Refresh(false);
    else
        Display();
}

void TCustomPlayer::EndPlayback() {
    std::shared_ptr<TPlayback> playback;
    {
        std::lock_guard lock(lifeMutex_);
        playback = std::move(playback_);
    }
    if (!playback)
        return;
    probe_->AttachContext(nullptr);
    playback->Close();
    displayOpen_ = false;
    lastShown_ = nullptr;
}

} // namespace player
