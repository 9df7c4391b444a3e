// The read thread: opens the input, chooses and opens the streams, and
// demuxes packets into the FIFOs while carrying out seek and pause requests.
// Also Open and Close of the playback as a whole.
#include "playback.h"

#include "streaminput.h"

#include "fflog.h"
#include "mainthread.h"
#include "unicodefile.h"
#include "utils.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>

namespace player {

namespace {

// Read-ahead limits: all FIFOs together, the audio FIFO in bytes, the video
// and subtitle FIFOs in packets.
constexpr int64_t kMaxQueuedBytes = 15728640;
// An open audio stream asks for more packets while its FIFO holds this many bytes or fewer.
constexpr int64_t kMinAudioQueueBytes = 327680;
// Video and subtitle FIFOs ask for more at this count or below: with 5 packets queued the video
// still needs more, with 6 it does not.
constexpr int kMinQueuedPackets = 5;

// Waits while `busy` holds, 10 ms per turn; in the main thread the calls
// other threads hand over keep running meanwhile.
template <typename Busy> void WaitWhile(Busy busy) {
    // The test runs before each sleep, so a condition that is false at once costs no wait.
    while (busy()) {
        if (IsMainThread())
            ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

// Only copies the settings and takes volume and mute from them; no thread starts here, Open does
// that.
TPlayback::TPlayback(const TPathFileName& fileName, const TPlaybackSettings& settings,
                     IPlaybackHost& host)
    : host_(host), fileName_(fileName), settings_(settings) {
    audioVolume_ = settings.AudioVolume;
    mute_ = settings.Mute;
}

// Close is guarded by closed_, so destroying a playback that was already closed does nothing more.
TPlayback::~TPlayback() {
    Close();
}

// Builds the playback, starts the read thread and waits until openResult_ leaves 0, then starts
// the refresh thread. Every failure returns null with errorMsg filled.
std::unique_ptr<TPlayback> TPlayback::Open(const TPathFileName& fileName,
                                           const TPlaybackSettings& settings, IPlaybackHost& host,
                                           std::string& errorMsg) {
    std::unique_ptr<TPlayback> playback;
    // Stores and logs the text; the nullptr it returns converts to the empty unique_ptr.
    auto fail = [&](const char* text) {
        errorMsg = text;
        FFLogger().Log(host.LogSender(), llError, errorMsg);
        return nullptr;
    };
    try {
        playback.reset(new TPlayback(fileName, settings, host));
    } catch (const std::bad_alloc&) {
        return fail("av_mallocz() failed.");
    }
    try {
        playback->readThread_ = std::thread(&TPlayback::ReadThread, playback.get());
    } catch (const std::system_error&) {
        return fail("SDL_CreateThread() failed.");
    }
    // 0 means the read thread is still opening. ReadThread sets 1 after OpenInput succeeds, and
    // CleanUpInput turns 0 into -1 on failure, so the wait ends in both cases.
    WaitWhile([&] { return playback->openResult_.load() == 0; });
    if (playback->openResult_.load() > 0) {
        // Set before the refresh thread starts: 1 only when there is no video and the display is
        // not disabled.
        playback->visualisationMode_ = !playback->HasVideo() && !settings.DisableDisplay ? 1 : 0;
        try {
            playback->refreshThread_ = std::thread(&TPlayback::RefreshThread, playback.get());
            return playback;
        } catch (const std::system_error&) {
            // Close aborts and joins the read thread, which tears down the streams before the
            // unique_ptr deletes the object.
            playback->Close();
            return fail("SDL_CreateThread() failed.");
        }
    }
    // The message was stored by Fail in the read thread before CleanUpInput made openResult_
    // negative.
    errorMsg = playback->errorMsg_;
    playback->Close();
    return nullptr;
}

void TPlayback::Close() {
    // A second call, such as the destructor after an explicit Close, returns here.
    if (closed_)
        return;
    closed_ = true;
    {
        // abort_ is set under abortMutex_, so a SleepUnlessAborted between its predicate test and
        // its wait cannot miss this notify.
        std::lock_guard lock(abortMutex_);
        abort_ = true;
    }
    abortCond_.notify_all();
    // The threads may never have been started when Open failed early.
    if (readThread_.joinable())
        readThread_.join();
    if (refreshThread_.joinable())
        refreshThread_.join();
    {
        // Locks pictureMutex_ first and then each slot's OverlayMutex, in that order.
        std::lock_guard lock(pictureMutex_);
        for (TPictureSlot& slot : pictures_) {
            std::lock_guard overlay(slot.OverlayMutex);
            slot.Overlay.reset();
            slot.Allocated = false;
        }
    }
    FreeSubtitles();
    // Nobody may wait for a seek or a picture that will never come.
    seekDone_.Set();
    frameAfterSeek_.Set();
}

// Polled by the demuxer during blocking calls; a nonzero result makes them give up. It fires on
// Close's abort_ or on the external Cancel flag from the settings; a null Cancel pointer means
// there is none.
int TPlayback::InterruptCallback(void* opaque) {
    const auto* playback = static_cast<TPlayback*>(opaque);
    const std::atomic<bool>* cancel = playback->settings_.Cancel;
    return playback->abort_.load() || (cancel && cancel->load()) ? 1 : 0;
}

// Returns after the given time, or as soon as Close sets abort_ and notifies; it returns at once
// if abort_ is already set.
void TPlayback::SleepUnlessAborted(int milliseconds) {
    std::unique_lock lock(abortMutex_);
    abortCond_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                        [this] { return abort_.load(); });
}

void TPlayback::Log(int level, const std::string& msg) const {
    FFLogger().Log(host_.LogSender(), static_cast<TLogLevel>(level), msg);
}

// Only records the message for Open to hand back; nothing is logged here.
void TPlayback::Fail(const std::string& msg) {
    errorMsg_ = msg;
}

// ---- the read thread ----

void TPlayback::ReadThread() {
    // Setting 1 releases Open's wait. ReadLoop returns only on abort or on a failed packet
    // allocation; the sleep loop after it keeps the streams alive until Close sets abort_.
    if (OpenInput()) {
        openResult_ = 1;
        ReadLoop();
        while (!abort_)
            SleepUnlessAborted(100);
    }
    // Runs on success and on failure alike.
    CleanUpInput();
}

// Allocates the format context first so that the interrupt callback is in place before any
// blocking open, then opens the input and reads the stream information. It then chooses streams
// and opens the wanted ones. Failure paths only record the message with Fail; CleanUpInput frees
// what was opened.
bool TPlayback::OpenInput() {
    format_.reset(av::avformat_alloc_context());
    if (!format_) {
        Fail(ErrorText(fileName_, AVERROR(ENOMEM)));
        return false;
    }
    format_->interrupt_callback.callback = &TPlayback::InterruptCallback;
    format_->interrupt_callback.opaque = this;
    AVDictionary* options = nullptr;
    // Passed only when both sizes are positive; 640 and 480 give "640x480".
    if (settings_.FrameWidth > 0 && settings_.FrameHeight > 0) {
        const std::string size =
            std::to_string(settings_.FrameWidth) + "x" + std::to_string(settings_.FrameHeight);
        av::av_dict_set(&options, "video_size", size.c_str(), 0);
    }
    std::string msg;
    int ret =
        IsStreamFile(fileName_) ? OpenStreamInput(&options, msg) : OpenFileInput(&options, msg);
    // The dictionary is freed whichever way the open went.
    av::av_dict_free(&options);
    if (ret < 0) {
        Fail(msg);
        return false;
    }
    {
        std::lock_guard lock(CodecLock()); // the analysis opens decoders
        ret = av::avformat_find_stream_info(format_.get(), nullptr);
    }
    if (ret < 0) {
        Fail(fileName_ + ": could not find codec parameters");
        return false;
    }
    // Clears an end flag left by the probing, since ReadPacket treats avio_feof as the end of the
    // input.
    if (format_->pb)
        format_->pb->eof_reached = 0;
    // For image sequences ReadPacket logs no end-of-file message.
    imageSequence_ = strcmp(format_->iformat->name, "image2") == 0;
    // A missing start counts as 0; a missing duration becomes -1.
    startTime_ = format_->start_time != AV_NOPTS_VALUE ? format_->start_time : 0;
    duration_ = format_->duration != AV_NOPTS_VALUE ? format_->duration : -1;

    int wanted[AVMEDIA_TYPE_NB];
    ChooseStreams(wanted);
    // A stream that fails to open is skipped; only the lack of both audio and video fails the
    // open, so a subtitle stream alone is not enough.
    if (wanted[AVMEDIA_TYPE_AUDIO] >= 0)
        OpenStream(wanted[AVMEDIA_TYPE_AUDIO]);
    if (wanted[AVMEDIA_TYPE_VIDEO] >= 0)
        OpenStream(wanted[AVMEDIA_TYPE_VIDEO]);
    if (wanted[AVMEDIA_TYPE_SUBTITLE] >= 0)
        OpenStream(wanted[AVMEDIA_TYPE_SUBTITLE]);
    if (!HasVideo() && !HasAudio()) {
        Fail(fileName_ + ": could not open codecs, no stream to play.");
        return false;
    }
    return true;
}

// A pipe or device is read through our own I/O, whose reads the interrupt
// callback cuts short when the playback closes (the libraries' file reader
// would wait for the writer for ever).
int TPlayback::OpenStreamInput(AVDictionary** options, std::string& errorMsg) {
    std::string url;
    // FileNameToUrl fills errorMsg itself, so the later ErrorText is not reached for this case.
    if (!FileNameToUrl(fileName_, url, errorMsg)) {
        format_.reset();
        return AVERROR(EINVAL);
    }
    AVIOContext* io = nullptr;
    int ret = OpenStreamFile(fileName_, format_->interrupt_callback, &io);
    // streamIO_ takes the I/O context whatever ret is, so it is freed on every path.
    streamIO_.reset(io);
    if (ret >= 0) {
        format_->pb = io;
        // With this flag the library leaves pb to the caller; streamIO_ frees it after format_ in
        // CleanUpInput.
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The name only labels the input here; the library does not open it,
        // and frees the context when it fails.
        AVFormatContext* context = format_.release();
        ret = av::avformat_open_input(&context, url.c_str(), nullptr, options);
        // After a failed open the context is null, so format_ ends empty.
        format_.reset(context);
        // No format context uses the I/O any more, so it is released as well.
        if (ret < 0)
            streamIO_.reset();
    } else {
        format_.reset();
    }
    if (ret < 0)
        errorMsg = ErrorText(fileName_, ret);
    return ret;
}

// A file or a protocol the libraries open themselves; on failure the
// prepared context is freed.
int TPlayback::OpenFileInput(AVDictionary** options, std::string& errorMsg) {
    // The same release-and-reset handover as for streams; OpenMediaInput fills errorMsg.
    AVFormatContext* context = format_.release();
    const int ret = OpenMediaInput(&context, fileName_, nullptr, options, errorMsg);
    format_.reset(context);
    return ret;
}

// Every stream is discarded except the ones chosen here (the library's best
// stream of each kind; subtitles and audio related to the chosen picture).
void TPlayback::ChooseStreams(int wanted[AVMEDIA_TYPE_NB]) {
    // OpenStream sets discard back to the default only for streams it opened, so av_read_frame
    // skips all others.
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        format_->streams[i]->discard = AVDISCARD_ALL;
    for (int type = 0; type < AVMEDIA_TYPE_NB; ++type)
        wanted[type] = -1;
    // Negative error codes from the search all become -1, meaning none.
    auto best = [this](AVMediaType type, int related) {
        const int index = av::av_find_best_stream(format_.get(), type, -1, related, nullptr, 0);
        return index >= 0 ? index : -1;
    };
    if (!settings_.DisableVideo)
        wanted[AVMEDIA_TYPE_VIDEO] = best(AVMEDIA_TYPE_VIDEO, -1);
    if (!settings_.DisableAudio)
        wanted[AVMEDIA_TYPE_AUDIO] = best(AVMEDIA_TYPE_AUDIO, wanted[AVMEDIA_TYPE_VIDEO]);
    // Subtitles follow DisableVideo. They are searched relative to the audio if one was found,
    // else to the video.
    if (!settings_.DisableVideo)
        wanted[AVMEDIA_TYPE_SUBTITLE] = best(
            AVMEDIA_TYPE_SUBTITLE, wanted[AVMEDIA_TYPE_AUDIO] >= 0 ? wanted[AVMEDIA_TYPE_AUDIO]
                                                                   : wanted[AVMEDIA_TYPE_VIDEO]);
}

// Each turn applies a pause change, then a seek, then throttles on full FIFOs, drains at the end,
// or reads one packet.
void TPlayback::ReadLoop() {
    PacketPtr packet(av::av_packet_alloc());
    if (!packet) {
        Log(llError, ErrorText(fileName_, AVERROR(ENOMEM)));
        return;
    }
    bool lastPaused = false;
    while (!abort_) {
        const bool paused = paused_;
        // Pause and play reach the demuxer only when the state changes, not on every turn.
        if (paused != lastPaused) {
            lastPaused = paused;
            if (paused)
                readPauseResult_ = av::av_read_pause(format_.get());
            else
                av::av_read_play(format_.get());
        }
        // Handled before the full test, so a seek is not held up by full FIFOs and its flushes
        // free room.
        if (seekRequest_)
            HandleSeekRequest();
        if (FifosFull()) {
            SleepUnlessAborted(10);
            continue;
        }
        if (endOfInput_) {
            HandleEndOfInput();
            continue;
        }
        ReadPacket(packet.get());
    }
}

void TPlayback::HandleSeekRequest() {
    const int64_t target = seekTarget_;
    const int64_t relative = seekRelative_;
    const int flags = seekFlags_;
    // The bounds keep a relative seek past its starting point. With target 10000000 and relative
    // 5000000 the lower bound is 5000002; with relative -5000000 and target 10000000 the upper
    // bound is 14999998.
    const int64_t lower =
        relative > 0 ? target - relative + 2 : std::numeric_limits<int64_t>::min();
    const int64_t upper =
        relative < 0 ? target - relative - 2 : std::numeric_limits<int64_t>::max();
    int ret = av::avformat_seek_file(format_.get(), -1, lower, target, upper, flags);
    // When that fails, the same target is tried in the same direction, then in the opposite
    // direction.
    if (ret < 0)
        ret = av::av_seek_frame(format_.get(), -1, target, flags);
    if (ret < 0)
        ret = av::av_seek_frame(format_.get(), -1, target, flags ^ AVSEEK_FLAG_BACKWARD);
    if (ret < 0) {
        Log(llError, fileName_ + ": error while seeking");
        // No picture will come from a failed seek, so the waiter is released.
        if (HasVideo())
            frameAfterSeek_.Set();
    } else {
        // The flags go first: the decoders may take the flush packets at
        // once, and the video thread's "flushed" must come after ours.
        endReached_ = false;
        if (HasVideo()) {
            flushed_ = false;
            frameAfterSeek_.Reset();
        }
        seeked_ = true;
        // The new serial is one past the current one, and each flush packet below carries it.
        const int serial = serial_ + 1;
        // A seek to "any frame" or by bytes shows what it lands on.
        if (!(flags & (AVSEEK_FLAG_ANY | AVSEEK_FLAG_BYTE))) {
            // The target in seconds, kept with the new serial: 12500000 gives 12.5 when
            // AV_TIME_BASE is 1000000.
            accurateTarget_ = static_cast<double>(target) / AV_TIME_BASE;
            accurateSerial_ = serial;
        }
        serial_ = serial;
        if (HasAudio()) {
            // Queued packets from before the seek are dropped, then a flush packet with the new
            // serial is queued.
            audioq_.Flush();
            audioq_.Put(MakeFlushPacket(serial));
        }
        if (HasSubtitles()) {
            subtitleq_.Flush();
            subtitleq_.Put(MakeFlushPacket(serial));
        }
        if (HasVideo()) {
            videoq_.Flush();
            videoq_.Put(MakeFlushPacket(serial));
        }
    }
    // This runs after a failed seek too: the end-of-file log is allowed again, the request is
    // cleared, waiters are released and reading resumes.
    endOfFileLogged_ = false;
    endReached_ = false;
    seekRequest_ = false;
    seeked_ = true;
    seekDone_.Set();
    endOfInput_ = false;
}

// True when reading must wait: the FIFOs together are at their limit, or no
// stream needs more packets.
bool TPlayback::FifosFull() const {
    // Past the total limit, reading waits whatever the single FIFOs hold.
    const int64_t total = audioq_.ByteSize() + videoq_.ByteSize() + subtitleq_.ByteSize();
    if (total > kMaxQueuedBytes)
        return true;
    // Only open streams count. With 400000 audio bytes and 10 video packets nothing is needed, so
    // reading waits; with no stream open it always waits.
    const bool needMore = (HasAudio() && audioq_.ByteSize() <= kMinAudioQueueBytes) ||
                          (HasVideo() && videoq_.Count() <= kMinQueuedPackets) ||
                          (HasSubtitles() && subtitleq_.Count() <= kMinQueuedPackets);
    return !needMore;
}

// At the end of the input the video decoder gets empty packets, so that the
// pictures it still holds come out; once every FIFO is empty the end is
// reached.
void TPlayback::HandleEndOfInput() {
    if (HasVideo()) {
        // A new empty packet is queued on each turn that finds the video FIFO empty, so draining
        // goes on until the decoder has nothing left.
        if (videoq_.Count() == 0) {
            PacketPtr empty(av::av_packet_alloc());
            if (empty) {
                empty->stream_index = videoIndex_;
                videoq_.Put(std::move(empty));
            }
        }
        frameAfterSeek_.Set();
    }
    SleepUnlessAborted(10);
    // The end is marked only once every FIFO is empty; endOfInput_ stays set until a seek clears
    // it.
    if (audioq_.ByteSize() + videoq_.ByteSize() + subtitleq_.ByteSize() == 0)
        endReached_ = true;
}

void TPlayback::ReadPacket(AVPacket* packet) {
    reading_ = true;
    const int ret = av::av_read_frame(format_.get(), packet);
    reading_ = false;
    // After an abort the packet is dropped, even if the read succeeded.
    if (abort_) {
        av::av_packet_unref(packet);
        return;
    }
    if (ret < 0) {
        // EAGAIN is not an end: the read is retried after 10 ms.
        if (ret == AVERROR(EAGAIN)) {
            SleepUnlessAborted(10);
            return;
        }
        if (HasVideo())
            frameAfterSeek_.Set();
        // Logged once until the next seek resets endOfFileLogged_.
        if (!endOfFileLogged_ && !imageSequence_) {
            endOfFileLogged_ = true;
            if (ret == AVERROR_EOF)
                Log(llInfo, "reach end of file: " + fileName_);
            else
                Log(llError, "error #" + std::to_string(ret) + " while reading file: " + fileName_);
        }
        // A reader that failed or ran out will give nothing more: play what
        // was read and end.
        AVIOContext* pb = format_->pb;
        // Other errors on a reader that is still sound are retried after 100 ms.
        if (ret == AVERROR_EOF || (pb && (pb->error || av::avio_feof(pb))))
            endOfInput_ = true;
        else
            SleepUnlessAborted(100);
        return;
    }
    TPacketFifo* fifo = nullptr;
    // Packets of streams that are not open are dropped.
    if (packet->stream_index == audioIndex_)
        fifo = &audioq_;
    else if (packet->stream_index == videoIndex_)
        fifo = &videoq_;
    else if (packet->stream_index == subtitleIndex_)
        fifo = &subtitleq_;
    if (!fifo) {
        av::av_packet_unref(packet);
        return;
    }
    // The data moves into a fresh packet for the FIFO, so `packet` is empty for the next read.
    PacketPtr queued(av::av_packet_alloc());
    if (queued)
        av::av_packet_move_ref(queued.get(), packet);
    else
        av::av_packet_unref(packet);
    fifo->Put(std::move(queued));
}

void TPlayback::CleanUpInput() {
    // Turns 0 into -1 only when the open failed; after a success openResult_ stays 1.
    int opening = 0;
    openResult_.compare_exchange_strong(opening, -1);
    // The streams close before format_ is freed, since CloseStream reads format_->streams.
    if (audioIndex_ >= 0)
        CloseStream(audioIndex_);
    if (videoIndex_ >= 0)
        CloseStream(videoIndex_);
    if (subtitleIndex_ >= 0)
        CloseStream(subtitleIndex_);
    format_.reset();
    // Freed after the format context that still points to it.
    streamIO_.reset();
    int failed = -1;
    // After a failed open the -1 becomes -2 once cleanup is done.
    openResult_.compare_exchange_strong(failed, -2);
}

// ---- streams ----

CodecContextPtr TPlayback::OpenDecoder(AVStream* stream) {
    // With no decoder or no context, ret becomes -1, the failure is logged and an empty pointer is
    // returned.
    const AVCodec* codec = av::avcodec_find_decoder(stream->codecpar->codec_id);
    CodecContextPtr context(codec ? av::avcodec_alloc_context3(codec) : nullptr);
    int ret = context ? av::avcodec_parameters_to_context(context.get(), stream->codecpar) : -1;
    if (ret >= 0) {
        AVCodecContext* c = context.get();
        c->pkt_timebase = stream->time_base;
        c->workaround_bugs = FF_BUG_AUTODETECT;
        c->err_recognition = AV_EF_CRCCHECK;
        c->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
        c->debug = 0;
        c->lowres = 0;
        c->idct_algo = FF_IDCT_AUTO;
        c->skip_frame = c->skip_idct = c->skip_loop_filter = AVDISCARD_DEFAULT;
        c->thread_count = 0; // the libraries' choice
        // The same lock that OpenInput holds around the stream analysis.
        std::lock_guard lock(CodecLock());
        ret = av::avcodec_open2(c, codec, nullptr);
    }
    if (ret < 0) {
        Log(llError, "avcodec_open() failed.");
        return {};
    }
    return context;
}

bool TPlayback::OpenStream(int index) {
    AVStream* stream = format_->streams[index];
    CodecContextPtr codec = OpenDecoder(stream);
    if (!codec)
        return false;
    try {
        switch (codec->codec_type) {
        case AVMEDIA_TYPE_AUDIO: {
            // Mono and stereo are kept; any other count, such as 6, is played as 2.
            const int channels = codec->ch_layout.nb_channels;
            audioChannels_ = channels == 1 || channels == 2 ? channels : 2;
            audioSampleRate_ = codec->sample_rate;
            audioCodec_ = std::move(codec);
            audioStream_ = stream;
            // The FIFO is started and holds a flush packet before the device opens.
            audioq_.Start();
            audioq_.Put(MakeFlushPacket());
            // On failure the stream stays discarded and audioIndex_ stays -1.
            if (!OpenAudioDevice()) {
                audioCodec_.reset();
                audioStream_ = nullptr;
                return false;
            }
            stream->discard = AVDISCARD_DEFAULT;
            // Rescaled to microseconds: 90000 in time base 1/90000 gives 1000000.
            audioDuration_ = stream->duration != AV_NOPTS_VALUE
                                 ? av::av_rescale_q(stream->duration, stream->time_base,
                                                    AVRational{1, AV_TIME_BASE})
                                 : -1;
            audioIndex_ = index;
            // The device is unpaused only once every field is set.
            sdl::SDL_PauseAudioDevice(audioDevice_, 0);
            return true;
        }
        case AVMEDIA_TYPE_VIDEO:
            videoWidth_ = codec->width;
            videoHeight_ = codec->height;
            videoCodec_ = std::move(codec);
            videoStream_ = stream;
            stream->discard = AVDISCARD_DEFAULT;
            videoIndex_ = index;
            videoq_.Start();
            videoq_.Put(MakeFlushPacket());
            // The thread starts last, once the index, the FIFO and the flush packet are ready.
            videoThread_ = std::thread(&TPlayback::VideoThread, this);
            return true;
        case AVMEDIA_TYPE_SUBTITLE:
            subtitleCodec_ = std::move(codec);
            subtitleStream_ = stream;
            stream->discard = AVDISCARD_DEFAULT;
            subtitleIndex_ = index;
            subtitleq_.Start();
            subtitleq_.Put(MakeFlushPacket());
            subtitleThread_ = std::thread(&TPlayback::SubtitleThread, this);
            return true;
        default:
            return false;
        }
    } catch (const std::system_error&) {
        Log(llError, "SDL_CreateThread() failed.");
        // videoIndex_ or subtitleIndex_ is already set when the thread fails to start, so
        // CloseStream finds the stream.
        CloseStream(index);
        return false;
    }
}

// An index that matches no open stream only sets discard back to all.
void TPlayback::CloseStream(int index) {
    AVStream* stream = format_->streams[index];
    if (index == videoIndex_) {
        // Aborting the FIFO and notifying pictureCond_ wake a video thread blocked on packets or
        // picture slots, so the join can finish.
        videoq_.Abort();
        {
            std::lock_guard lock(pictureMutex_);
            pictureCond_.notify_all();
        }
        if (videoThread_.joinable())
            videoThread_.join();
        videoq_.Flush();
        videoCodec_.reset();
        videoStream_ = nullptr;
        videoIndex_ = -1;
    } else if (index == audioIndex_) {
        audioq_.Abort();
        // The device is closed before the FIFO is emptied and the codec freed.
        CloseAudioDevice();
        audioq_.Flush();
        audioCodec_.reset();
        audioStream_ = nullptr;
        audioIndex_ = -1;
        audioDuration_ = -1;
    } else if (index == subtitleIndex_) {
        subtitleq_.Abort();
        {
            std::lock_guard lock(subtitleMutex_);
            // The flag is set under subtitleMutex_ and notified, so a waiting subtitle thread
            // wakes and the join can finish.
            subtitleStreamChanged_ = true;
            subtitleCond_.notify_all();
        }
        if (subtitleThread_.joinable())
            subtitleThread_.join();
        subtitleq_.Flush();
        subtitleCodec_.reset();
        subtitleStream_ = nullptr;
        subtitleIndex_ = -1;
    }
    // The stream is discarded again, so later reads skip it.
    stream->discard = AVDISCARD_ALL;
}

} // namespace player
