// The player core: plays one media file.
//
// A TPlayback is created by TPlayback::Open and holds everything about the
// file being played. Its threads:
//   read thread     demuxes packets into the three packet FIFOs, opens and
//                   closes the decoders, carries out seek and pause requests
//                   and detects the end of the input (reader.cpp);
//   video thread    decodes and filters pictures into the two-slot picture
//                   queue and computes when each is due (video.cpp);
//   subtitle thread decodes bitmap subtitles into a four-slot queue
//                   (subtitle.cpp);
//   refresh thread  asks the host's event loop for a refresh every few
//                   milliseconds (timing.cpp);
//   audio callback  SDL's audio thread: decodes audio on demand, advances the
//                   audio clock and fills the device buffer (audio.cpp).
// The host (the player component) runs the event loop: it handles the
// events the playback posts, calls OnRefreshEvent / AllocatePicture there,
// and draws what DisplayPicture / DisplayVisualisation hand it. Audio is the
// master clock; pictures follow it.
//
// SDL's audio subsystem must be initialised by the host before Open.
#pragma once

#include "avhandles.h"
#include "ffapi.h"
#include "ffloader.h"
#include "packetqueue.h"
#include "streaminput.h"
#include "syncevent.h"
#include "types.h"

#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace player {

// Settings read when a file is opened.
struct TPlaybackSettings {
    bool DisableAudio = false;   // choose no audio stream
    bool DisableVideo = false;   // choose no video and no subtitle stream
    bool DisableDisplay = false; // nothing is drawn (no visualisation either)
    int FrameWidth = 0;          // frame size for inputs that do not carry one
    int FrameHeight = 0;
    int ScalerFlags = 4;          // "flags=%d" of the filter graph's scalers (bicubic)
    bool DropLatePictures = true; // late pictures may be dropped
    int AudioVolume = 128;        // initial output volume 0..128
    bool Mute = false;            // initial mute
    // Once true, the input's reads give up as when the playback closes.
    const std::atomic<bool>* Cancel = nullptr;
};

// What the playback asks of its event loop.
enum class TPlaybackEvent : uint8_t {
    Alloc,   // allocate the picture of the write slot (AllocatePicture)
    Refresh, // call OnRefreshEvent
};

struct TPictureSlot;

// The player component, as seen by the playback. Calls come from the
// playback's threads as noted; none may call Close.
class IPlaybackHost {
public:
    virtual ~IPlaybackHost() = default;
    // Sender of the playback's log lines.
    virtual TFFBaseComponent* LogSender() = 0;
    // Queue `event` for the event-loop thread. Any playback thread; must
    // not block.
    virtual void PostPlaybackEvent(TPlaybackEvent event) = 0;
    // Report the position and the end (event-loop thread after each refresh
    // that dropped no picture; video thread when the end of the input
    // reaches the decoder).
    virtual void ReportPosition() = 0;
    // Show `slot`'s picture now (event-loop thread; lock slot->Overlay's
    // mutex while reading it). Null: show again what was shown last.
    virtual void DisplayPicture(TPictureSlot* slot) = 0;
    // Draw the audio visualisation (event-loop thread).
    virtual void DisplayVisualisation() = 0;
    // A picture has just been copied into the queue (video thread, with the
    // slot's overlay locked): the host may draw into `picture` (YUV 4:2:0,
    // the slot's size). `time` is the picture's time in seconds.
    virtual void HookPicture(AVFrame* picture, double time) {
        (void)picture;
        (void)time;
    }
};

// One entry of the picture queue. The fields are guarded by the playback's
// picture mutex, except the picture itself, which is guarded by OverlayMutex.
struct TPictureSlot {
    double Pts = 0;         // presentation time, seconds
    double TargetTime = 0;  // when to show it, seconds on the wall clock
    int64_t Pos = -1;       // byte position in the file
    int Serial = 0;         // the seek it was decoded after (see TPlayback::serial_)
    int Width = 0;          // picture size: the filter output size, rounded
    int Height = 0;         //   down to even values
    bool Allocated = false; // Overlay matches Width x Height
    AVRational SampleAspect{0, 1};
    std::mutex OverlayMutex; // guards the pixels of Overlay
    FramePtr Overlay;        // YUV 4:2:0 picture, Width x Height
};

// One entry of the subtitle queue (event-loop side reads; see OldestSubtitle).
struct TSubtitleSlot {
    double Pts = 0; // seconds
    AVSubtitle Sub{};
};

inline constexpr int kPictureQueueSize = 2;
inline constexpr int kSubtitleQueueSize = 4;
inline constexpr int kVisualisationSamples = 131072;

// Pieces of the timing rules, free of threads so they can be checked alone.
struct TFrameTimer {
    double FrameTimer = 0; // target time of the last queued picture
    double LastPts = NAN;  // time of the last queued picture; NaN: none yet
    double LastDelay = 0;  // time between the last two queued pictures
};
// Target display time of a picture of time `pts`. `avDiff` is the video
// clock minus the audio clock while the audio plays (it is the master
// clock), NaN otherwise.
double NextTargetTime(TFrameTimer& timer, double pts, double avDiff);
// Distance from the audio clock beyond which a picture is moved, for
// pictures `frameDelay` seconds apart.
double SyncThreshold(double frameDelay);
// The time of a picture whose filtered time is `pts` (NaN: none), and the
// decoded-video clock advanced past it by one frame (`frameDuration`
// seconds) times 1 + repeat / 2.
double PictureTime(double& decodedClock, double pts, double frameDuration, int repeat);
// Whether the oldest queued subtitle has expired at `videoPts`: its end has
// passed, or the next subtitle (null: none) has started.
bool SubtitleExpired(const TSubtitleSlot& oldest, const TSubtitleSlot* next, double videoPts);
// A subtitle palette entry (alpha 24..31, red 16..23, green 8..15, blue
// 0..7) converted to alpha, Y, U, V in the same positions.
uint32_t RgbaToYuva(uint32_t rgba);

class TPlayback {
public:
    // Opens `fileName` and starts playing it at once: returns the playback,
    // or null with the reason in `errorMsg`. Waits for the read thread to
    // open the file; in the main thread, pending main-thread work runs
    // meanwhile.
    static std::unique_ptr<TPlayback> Open(const TPathFileName& fileName,
                                           const TPlaybackSettings& settings, IPlaybackHost& host,
                                           std::string& errorMsg);
    // Closes (see Close).
    ~TPlayback();
    TPlayback(const TPlayback&) = delete;
    TPlayback& operator=(const TPlayback&) = delete;

    // Stops every thread and frees the decoders and the input. Called by the
    // host from its event loop or the main thread, never from a playback
    // thread. Repeating it is harmless.
    void Close();

    // ---- commands (main thread) ----

    // Requests a seek to `target` (microseconds including the file's start
    // time, or a byte offset with AVSEEK_FLAG_BYTE in `flags`). `relative` 1
    // makes avformat_seek_file refuse the bounds, so the seek goes through
    // av_seek_frame. Ignored (false) while another seek is pending. With
    // `wait`, returns once the seek is made and, with video, the first
    // picture after it is queued.
    bool RequestSeek(int flags, bool wait, int64_t relative, int64_t target);
    // Pauses a running playback or resumes a paused one.
    void TogglePause();
    bool Paused() const { return paused_.load(); }
    // The player's single-step flag: while set, the video thread pauses
    // again after queuing a picture.
    void SetStep(bool step) { step_.store(step); }
    bool Step() const { return step_.load(); }

    // Output volume 0..128 and mute; read by the audio callback.
    void SetAudioVolume(int volume) { audioVolume_.store(volume); }
    void SetMute(bool mute) { mute_.store(mute); }

    // ---- event-loop side ----

    // Handles a Refresh event: refresh with advancing, then allow the next.
    void OnRefreshEvent();
    // Shows the due picture (advance) or redraws the current one, drops late
    // pictures, prunes subtitles and reports the position.
    void Refresh(bool advance);
    // Handles an Alloc event: gives the write slot a picture of the filter
    // output size and wakes the video thread.
    void AllocatePicture();
    // The subtitle to consider for the picture on show (the oldest queued),
    // or null. Event-loop thread only: the subtitle thread never changes a
    // queued entry, and only the event loop removes them.
    TSubtitleSlot* OldestSubtitle();

    // ---- clocks (any thread), seconds ----
    // The time of the sound being heard: the end of what the callback has
    // handed over, less what SDL has still to play of it, moving on with the
    // wall clock between callbacks (never past what was handed over).
    double AudioClock() const;
    double VideoClock() const;
    double MasterClock() const;

    // ---- state for the component ----
    // The open input; valid until Close returns (detach a probe from it
    // before closing).
    AVFormatContext* FormatContext() const { return format_.get(); }
    bool HasAudio() const { return audioIndex_ >= 0; }
    bool HasVideo() const { return videoIndex_ >= 0; }
    bool HasSubtitles() const { return subtitleIndex_ >= 0; }
    int VisualisationMode() const { return visualisationMode_.load(); }
    bool ImageSequence() const { return imageSequence_; }
    int64_t FileStartTime() const { return startTime_; } // microseconds, 0 when none
    int64_t FileDuration() const { return duration_; }   // microseconds, -1 when unknown
    int64_t AudioStreamDuration() const { return audioDuration_.load(); }
    // The video decoder's frame size (0 x 0 without video).
    void VideoFrameSize(int& width, int& height) const;
    // The filter output size (0 x 0 until the first picture).
    void FilterOutputSize(int& width, int& height) const;
    // End of input met, every FIFO empty and, with video, every picture the
    // decoder held handed out.
    bool EndReached() const { return endReached_.load() && (!HasVideo() || videoDrained_.load()); }
    // Set by the component once it has reported the end; the video thread
    // clears it when a new picture is queued.
    bool EndReported() const { return endReported_.load(); }
    void SetEndReported(bool value) { endReported_.store(value); }
    // The read thread is inside av_read_frame.
    bool Reading() const { return reading_.load(); }
    bool SeekPending() const { return seekRequest_.load(); }
    const TSyncEvent& SeekDone() const { return seekDone_; }
    const TSyncEvent& FrameAfterSeek() const { return frameAfterSeek_; }

    // The picture queue. Slot fields are guarded by PictureMutex(); a slot's
    // pixels by its OverlayMutex.
    std::mutex& PictureMutex() const { return pictureMutex_; }
    TPictureSlot& SlotAtReadIndex(); // caller holds PictureMutex()
    // The picture a snapshot takes (caller holds PictureMutex()): the next
    // one to show while one is queued, else the last one that went through
    // the queue (the one on show), which no decoding overwrites meanwhile.
    TPictureSlot& SlotForSnapshot();
    int QueuedPictures() const;

    // A copy of the visualisation ring (16-bit interleaved samples of the
    // device's channel count) with its write index, the bytes of the current
    // audio buffer not yet played and the wall-clock time (microseconds,
    // av_gettime_relative) of the last audio callback.
    void ReadVisualisation(std::vector<int16_t>& ring, int& writeIndex, int& unplayedBytes,
                           int64_t& callbackTime) const;
    int AudioChannels() const { return audioChannels_; }
    int AudioSampleRate() const { return audioSampleRate_; }

private:
    TPlayback(const TPathFileName& fileName, const TPlaybackSettings& settings,
              IPlaybackHost& host);

    // reader.cpp
    void ReadThread();
    bool OpenInput();
    int OpenStreamInput(AVDictionary** options, std::string& errorMsg);
    int OpenFileInput(AVDictionary** options, std::string& errorMsg);
    void ChooseStreams(int wanted[AVMEDIA_TYPE_NB]);
    void ReadLoop();
    void HandleSeekRequest();
    bool FifosFull() const;
    void HandleEndOfInput();
    void ReadPacket(AVPacket* packet);
    void CleanUpInput();
    bool OpenStream(int index);
    void CloseStream(int index);
    CodecContextPtr OpenDecoder(AVStream* stream);
    void SleepUnlessAborted(int milliseconds);
    void Log(int level, const std::string& msg) const;
    void Fail(const std::string& msg);

    // audio.cpp
    bool OpenAudioDevice();
    void CloseAudioDevice();
    static void AudioCallback(void* opaque, uint8_t* stream, int length);
    void FillAudio(uint8_t* stream, int length);
    int DecodeAudio();
    int ConvertAudio(const AVFrame* frame);
    bool SetUpConverter(const AVFrame* frame);
    uint8_t* AudioBufferOf(int size);
    void StoreVisualisation(const uint8_t* data, int size);

    // video.cpp
    void VideoThread();
    int DecodePicture(AVFrame* frame);
    void HandleVideoFlush(int serial);
    bool EndsBeforeSeekTarget(const AVFrame* frame);
    bool ConfigureFilters(const AVFrame* frame);
    int FilterAndQueue(AVFrame* decoded);
    int OutputPicture(AVFrame* picture, double pts, int64_t pos);
    bool WaitForOverlay(std::unique_lock<std::mutex>& lock, TPictureSlot& slot);

    // timing.cpp
    void RefreshThread();
    bool RefreshVideo(bool advance, bool& dropped);
    void PruneSubtitles(double videoPts);
    void ConsumePicture();
    bool WaitForAudio(double pts, double now); // caller holds pictureMutex_
    bool AudioPlaying(double now) const;
    double VideoClockLocked() const;

    // subtitle.cpp
    void SubtitleThread();
    void FreeSubtitles();

    static int InterruptCallback(void* opaque);
    static double Now();

    IPlaybackHost& host_;
    const TPathFileName fileName_;
    const TPlaybackSettings settings_;

    // Written by the read thread while opening, read-only once the open
    // result is 1 (Open returns only then).
    // The I/O goes after the demuxer that reads through it.
    StreamFilePtr streamIO_; // our own I/O of a pipe or device input, else null
    InputContextPtr format_;
    // Stream indexes (-1 none): set while opening, cleared by the read thread
    // when it closes the streams during Close.
    std::atomic<int> audioIndex_{-1}, videoIndex_{-1}, subtitleIndex_{-1};
    AVStream* audioStream_ = nullptr;
    AVStream* videoStream_ = nullptr;
    AVStream* subtitleStream_ = nullptr;
    CodecContextPtr audioCodec_, videoCodec_, subtitleCodec_;
    int64_t startTime_ = 0;
    int64_t duration_ = -1;
    std::atomic<int64_t> audioDuration_{-1}; // cleared when the stream closes
    bool imageSequence_ = false;
    std::atomic<int> visualisationMode_{0}; // 0 none, 1 waveform; set by Open
    int videoWidth_ = 0, videoHeight_ = 0;  // the video decoder's frame size
    std::string errorMsg_;                  // the reason a failed open gives

    // Threads (started and joined by Open / Close and the read thread).
    std::thread readThread_, videoThread_, subtitleThread_, refreshThread_;
    bool closed_ = false; // Close has run (caller's thread only)

    std::atomic<int> openResult_{0}; // 0 opening, 1 opened, -1 failed, -2 failed and finished
    std::atomic<bool> abort_{false};
    std::mutex abortMutex_; // pairs with abortCond_ for interruptible sleeps
    std::condition_variable abortCond_;

    // Commands and their state.
    std::mutex pauseMutex_; // serialises TogglePause (main and video threads)
    std::atomic<bool> paused_{false};
    std::atomic<bool> step_{false};
    std::atomic<int> readPauseResult_{0};
    std::atomic<bool> seekRequest_{false};
    std::atomic<int> seekFlags_{0};
    std::atomic<int64_t> seekTarget_{0};
    std::atomic<int64_t> seekRelative_{0};
    // Set by every seek request, cleared once the first picture after the
    // seek is queued: until then the video thread decodes even while paused,
    // so a seek always shows where it landed (also when a pause follows it).
    std::atomic<bool> pausedAtSeek_{false};
    // Counts the seeks made: every flush packet carries the serial of its
    // seek, and a clock is followed only while it describes data of the
    // current serial (a clock from before a seek says nothing about where
    // the playback is now). Written by the read thread.
    std::atomic<int> serial_{0};
    // A seek by time shows the picture and plays the sound at its target,
    // not at the key frame before it: the decoders drop what ends before
    // the target (seconds of the streams' clocks) after the flush packet of
    // serial accurateSerial_. Written by the read thread before that packet.
    std::atomic<int> accurateSerial_{-1};
    std::atomic<double> accurateTarget_{0};
    std::atomic<bool> seeked_{false};
    std::atomic<bool> flushed_{false};
    TSyncEvent seekDone_{true};       // reset by a seek request, set once handled
    TSyncEvent frameAfterSeek_{true}; // reset by a seek, set by the next picture or end of reading

    // End of input (read thread) and end reporting.
    bool endOfInput_ = false;      // read thread only
    bool endOfFileLogged_ = false; // read thread only
    std::atomic<bool> endReached_{false};
    std::atomic<bool> endReported_{false};
    std::atomic<bool> videoDrained_{false}; // the video decoder gave its last picture
    std::atomic<bool> reading_{false};
    std::atomic<bool> refreshPending_{false};

    TPacketFifo audioq_, videoq_, subtitleq_;

    // ---- audio: the callback's own state (audio callback thread only) ----
    unsigned audioDevice_ = 0; // SDL device id; 0 none
    int audioChannels_ = 0;    // device channel count (1 or 2)
    int audioSampleRate_ = 0;
    FramePtr audioFrame_;
    SwrPtr swr_;
    int swrFormat_ = -1, swrRate_ = 0;
    AVChannelLayout swrLayout_{};
    std::vector<uint8_t> audioBuffer_; // converted samples
    int audioBufferSize_ = 0;          // bytes of audioBuffer_ in use
    int audioBufferIndex_ = 0;         // bytes already played
    bool audioBufferSilent_ = false;   // the buffer is silence, not media
    double decodedAudioClock_ = 0;     // time at the end of the current buffer
    int decodedAudioSerial_ = 0;       // serial of the packets being decoded
    int audioBufferSerial_ = 0;        // serial of decodedAudioClock_
    double audioDropUntil_ = NAN;      // sound ending before it is dropped (NAN: none)
    std::atomic<int> audioVolume_{128};
    std::atomic<bool> mute_{false};
    // Shared with the other threads.
    mutable std::mutex audioMutex_;      // guards the fields below
    int audioBytesPerSecond_ = 0;        // of the device's format
    int audioHwBufferSize_ = 0;          // bytes SDL takes per callback
    double audioClock_ = 0;              // time at the end of the current buffer
    int audioClockSerial_ = 0;           // serial of audioClock_
    int audioUnplayed_ = 0;              // bytes of the current buffer not yet played
    int64_t audioCallbackTime_ = 0;      // last callback that played sound (µs, 0 none)
    std::vector<int16_t> visualisation_; // ring of kVisualisationSamples
    int visualisationIndex_ = 0;

    // ---- video ----
    // Video thread only.
    FilterGraphPtr filterGraph_;
    AVFilterContext* filterSource_ = nullptr;
    AVFilterContext* filterSink_ = nullptr;
    int filterInWidth_ = 0, filterInHeight_ = 0, filterInFormat_ = -1;
    int videoSerial_ = 0;         // serial of the pictures being decoded
    double videoDropUntil_ = NAN; // pictures ending before it are dropped (NAN: none)
    AVRational filterInAspect_{0, 1};
    // Guarded by pictureMutex_.
    mutable std::mutex pictureMutex_;
    std::condition_variable pictureCond_;
    std::array<TPictureSlot, kPictureQueueSize> pictures_;
    int pictureSize_ = 0, pictureRead_ = 0, pictureWrite_ = 0;
    int filterOutWidth_ = 0, filterOutHeight_ = 0;
    TFrameTimer timer_;
    double decodedVideoClock_ = 0; // time of the last decoded picture plus its duration
    double currentPts_ = 0;        // time of the picture on show
    double currentPtsDrift_ = 0;   // currentPts_ minus the wall clock when it was shown
    int shownSerial_ = 0;          // serial of the picture on show (of the video clock)
    int64_t currentPos_ = -1;
    float skipRatio_ = 1;
    float skipAccumulator_ = 0;

    // ---- subtitles ----
    mutable std::mutex subtitleMutex_; // guards the queue below
    std::condition_variable subtitleCond_;
    std::array<TSubtitleSlot, kSubtitleQueueSize> subtitles_;
    int subtitleSize_ = 0, subtitleRead_ = 0, subtitleWrite_ = 0;
    bool subtitleStreamChanged_ = false;
};

} // namespace player
