// The player component: plays one media file into an application's panel
// (a VideoSink) or, without one, into an SDL window of its own, with sound
// through SDL. Commands come from the main thread; position and state
// events are delivered by an event thread of the component, in the main
// thread when TriggerEventInMainThread is set.
//
// Threads of a playing file, besides those of the playback core:
//   play thread   runs the display event loop: refresh, picture allocation,
//                 redraw and quit requests, one at a time under the player
//                 mutex;
//   event thread  takes position and state events from a ten-entry queue
//                 and delivers them, ending after psStop.
#pragma once

#include "bitmap.h"
#include "eventqueue.h"
#include "picture.h"
#include "playback.h"
#include "probe.h"
#include "sdlwindow.h"
#include "syncevent.h"
#include "types.h"
#include "videosink.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace player {

enum TAudioDriver : uint8_t { adDefault, adDirectSound, adWaveOut };
enum TVideoDriver : uint8_t { vdDefault, vdDirectDraw, vdGDI };

class TCustomPlayer;

using TFileOpenEvent =
    std::function<void(TCustomPlayer* Sender, int64_t ADuration, int32_t AFrameWidth,
                       int32_t AFrameHeight, int32_t& AScreenWidth, int32_t& AScreenHeight)>;
// The bitmap belongs to the player and is valid during the call only. An
// exception thrown by the handler leaves the picture unhooked.
using THookEvent = std::function<void(TCustomPlayer* Sender, TBitmap& ABitmap, int64_t APTS)>;
using TPositionEvent = std::function<void(TCustomPlayer* Sender, int64_t APTS)>;
using TPlayStateEvent = std::function<void(TCustomPlayer* Sender, TPlayState AState)>;
// A key pressed in the player's own window (an SDL key code). Called in the
// play thread: hand commands to the main thread rather than calling the
// player from the handler.
using TKeyEvent = std::function<void(TCustomPlayer* Sender, int32_t AKey)>;

// SDL driver names for the driver choices ("" leaves SDL's own choice).
const char* AudioDriverName(TAudioDriver driver);
const char* VideoDriverName(TVideoDriver driver);

class TCustomPlayer : public TFFBaseComponent {
public:
    TCustomPlayer();
    ~TCustomPlayer() override;

    // ---- commands (main thread) ----
    // Loads the player's libraries from `path` (then by name); false with
    // LastErrMsg on failure.
    bool LoadLibraries(const TPathFileName& path);
    bool LibrariesLoaded() const;
    // Stops what plays, opens `fileName` and plays it at once into `sink`
    // (null: a window of the player's own unless DisableDisplay).
    bool Open(const TPathFileName& fileName, VideoSink* sink = nullptr);
    // Ends playback; with `waitForEnd`, waits for the play thread (at most
    // about two seconds) and shuts the player's SDL parts down.
    void Stop(bool waitForEnd);
    void Pause();
    void Resume();
    // Shows one more picture, then pauses.
    void Step();
    // Seeks to `position` (microseconds from the file's start; a byte offset
    // with flag 2). Flags: backward 1, byte 2, any frame 4, frame 8.
    void Seek(int flags, bool wait, int64_t position);
    // The picture at the read position of the picture queue, owned by the
    // player and overwritten by the next call; `time` gets its time
    // (microseconds from the file's start, -1 without video).
    const TBitmap& CurrentFrame(int64_t* time = nullptr);
    // True when nothing plays or playback is paused.
    bool Paused() const;
    bool Playing() const;
    TAVProbe& Probe() { return *probe_; }
    std::string LastErrMsg() const;

    // ---- properties ----
    std::string About;
    static const char* Version() { return "2.3"; }

    float AspectRatio() const { return aspectRatio_.load(); }
    // A change while a file plays redraws the picture.
    void SetAspectRatio(float value);
    int AudioVolume() const { return audioVolume_.load(); }
    void SetAudioVolume(int value); // 0..128
    bool Mute() const { return mute_.load(); }
    void SetMute(bool value);
    // Read when a file is opened.
    TAudioDriver AudioDriver = adDefault;
    TVideoDriver VideoDriver = vdDefault;
    bool DisableAudio = false;
    bool DisableVideo = false;
    bool DisableDisplay = false;
    int32_t FrameWidth = 0;
    int32_t FrameHeight = 0;
    // Read when a file is opened: a flag of the caller's (set from a signal
    // handler, say) that, once true, cuts opening and reading short as
    // closing the playback would. Null: none. It must outlive the playback.
    const std::atomic<bool>* CancelFlag = nullptr;
    bool TriggerEventInMainThread = true;
    std::atomic<bool> Hook{false};
    // The display size; 0: the panel's size (or the picture's without one).
    int32_t ScreenWidth() const { return screenWidth_.load(); }
    int32_t ScreenHeight() const { return screenHeight_.load(); }
    void SetScreenSize(int32_t width, int32_t height);

    // Handlers; set them from the main thread.
    void SetOnFileOpen(TFileOpenEvent handler);
    void SetOnHook(THookEvent handler);
    void SetOnPosition(TPositionEvent handler);
    void SetOnState(TPlayStateEvent handler);
    void SetOnKey(TKeyEvent handler);

    // The window of the player's own while a file plays into one (opened
    // without a panel and with the display on), else null.
    const TSdlWindow* OwnWindow() const { return ownWindow_.get(); }

private:
    enum class TLoopEvent : uint8_t { Quit, Alloc, Refresh, Redraw };

    // What the playback calls back. A member object rather than a base, so
    // that those calls never go through the player's own virtual table,
    // which changes while it is being destroyed.
    class THost : public IPlaybackHost {
    public:
        explicit THost(TCustomPlayer& player) : player_(player) {}
        TFFBaseComponent* LogSender() override { return &player_; }
        void PostPlaybackEvent(TPlaybackEvent event) override { player_.PostPlaybackEvent(event); }
        void ReportPosition() override { player_.ReportPosition(); }
        void DisplayPicture(TPictureSlot* slot) override { player_.DisplayPicture(slot); }
        void DisplayVisualisation() override { player_.DisplayVisualisation(); }
        void HookPicture(AVFrame* picture, double time) override {
            player_.HookPicture(picture, time);
        }

    private:
        TCustomPlayer& player_;
    };
    void PostPlaybackEvent(TPlaybackEvent event);
    void ReportPosition();
    void DisplayPicture(TPictureSlot* slot);
    void DisplayVisualisation();
    void HookPicture(AVFrame* picture, double time);

    std::shared_ptr<TPlayback> Current() const;
    void Report(const std::string& msg);
    void ReportState(TPlayState state);
    void PostLoopEvent(TLoopEvent event);
    // The steps of Open.
    // Chooses where pictures go (the given sink, a window of our own, or
    // nowhere) and starts SDL; false, with neither kept, when SDL fails.
    bool StartOutput(VideoSink* sink);
    void ResetFileState(); // the display and position state of one file
    // Waits for the previous file's event thread to end (or retires it).
    void EndEventThread();
    TPlaybackSettings PlaybackSettings() const; // from the properties
    // Opens the file as the current playback; false, with the error
    // reported and SDL and the window gone, when it cannot be played.
    bool OpenPlayback(const TPathFileName& fileName);
    void StartThreads(); // the event and play threads of the opened file
    void FileOpenNotification(TPlayback& playback);
    bool StartSdl();
    void StopSdl();
    void WaitForEnd();
    void JoinThreads();

    // play thread
    void PlayThread();
    void EventLoop();
    bool HandleLoopEvent();
    bool NextLoopEvent(TLoopEvent& event);
    bool HandleEvent(TPlayback& playback, TLoopEvent event);
    bool HandleWindowEvents(TPlayback& playback, std::vector<int32_t>& keys);
    void Redisplay(TPlayback& playback);
    void SetScreenSizeFromWindow(int width, int height);
    void EndPlayback(); // caller holds playerMutex_
    void OpenDisplay(bool force);
    void Display();
    void ShowPicture(TPictureSlot& slot);

    // event thread
    // The thread keeps its own copies of the two pointers (std::thread copies
    // its arguments), so both outlive a player that is closed meanwhile.
    void EventThread(const std::shared_ptr<TPlayerEventQueue>& queue,
                     const std::shared_ptr<TSyncEvent>& done);
    void Deliver(const TPlayerEvent& event);

    THost host_{*this};
    std::unique_ptr<TAVProbe> probe_;
    mutable std::mutex errorMutex_; // guards lastErrMsg_
    std::string lastErrMsg_;
    TPathFileName fileName_;

    std::atomic<float> aspectRatio_{0};
    std::atomic<int> audioVolume_{128};
    std::atomic<bool> mute_{false};
    std::atomic<int32_t> screenWidth_{0}, screenHeight_{0};

    mutable std::mutex handlerMutex_; // guards the handlers
    TFileOpenEvent onFileOpen_;
    THookEvent onHook_;
    TPositionEvent onPosition_;
    TPlayStateEvent onState_;
    TKeyEvent onKey_;

    // The playing file: set by Open before the threads start, cleared by the
    // end of playback. lifeMutex_ guards the pointer only; commands keep a
    // reference while they use it.
    mutable std::mutex lifeMutex_;
    std::shared_ptr<TPlayback> playback_;
    std::shared_ptr<TPlayback> closing_; // taken away by Stop; guarded by playerMutex_
    TSyncEvent opened_{true};            // reset while Open waits for the playback
    VideoSink* sink_ = nullptr;          // fixed while a file plays
    // The window of our own (sink_ then points at it); made by Open, used
    // by the play thread only, freed by the next Open or the destructor.
    std::unique_ptr<TSdlWindow> ownWindow_;
    bool displayDisabled_ = false; // DisableDisplay when the file was opened
    bool sdlStarted_ = false;      // main thread
    uint32_t sdlSubsystems_ = 0;

    // Held by the event loop while it handles one event; tried by Stop.
    std::mutex playerMutex_;
    std::thread playThread_;
    TSyncEvent playThreadDone_{true};
    std::mutex loopMutex_; // guards loopEvents_
    std::condition_variable loopCond_;
    std::deque<TLoopEvent> loopEvents_;

    // Display state (play thread).
    int displayWidth_ = 0, displayHeight_ = 0;
    bool displayOpen_ = false;
    TPictureSlot* lastShown_ = nullptr;
    int waveformStart_ = 0;
    std::vector<int16_t> waveformRing_;
    TBitmap waveformImage_;

    // Position reporting (play and video threads).
    std::mutex positionMutex_; // guards lastPosition_
    int64_t lastPosition_ = AV_NOPTS_VALUE;

    // Event delivery: one queue and one thread per opened file.
    std::shared_ptr<TPlayerEventQueue> events_;
    std::thread eventThread_;
    std::shared_ptr<TSyncEvent> eventThreadDone_;
    std::vector<std::pair<std::thread, std::shared_ptr<TSyncEvent>>> retired_;
    std::atomic<int> delivering_{0}; // main-thread handlers running now

    // Picture conversion for snapshots (main thread) and the hook (video thread).
    TPictureConverter snapshotConverter_;
    TPictureConverter hookConverter_;
    std::mutex hookMutex_;    // guards hookConverter_
    std::mutex hookLogMutex_; // guards hookLog_
    std::vector<std::string> hookLog_;
    void HookLog(const std::string& msg);
    void FlushHookLog();
};

// The published component.
class ZADOvuziz : public TCustomPlayer {};

} // namespace player
