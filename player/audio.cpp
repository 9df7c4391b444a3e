// Audio: the device, its callback, and decoding on demand into 16-bit signed
// interleaved samples at the device's rate and channel count. The audio
// clock advances with every buffer handed to the device.
#include "playback.h"

#include "fflog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace player {

namespace {
// Sample frames per device buffer asked of SDL. The byte size SDL settles on comes back in
// obtained.size.
constexpr int kDeviceSamples = 1024;
// Bytes of silence played when nothing is decoded. At two channels that is 256 sample frames.
constexpr int kSilenceBytes = 1024;
// The top of SDL's mixing volume scale (SDL_MIX_MAXVOLUME).
constexpr int kMaxVolume = 128;
} // namespace

// Asks for 16-bit native-endian audio at the stream's rate and channel count. With no allowed
// changes, SDL converts to that format itself, so the decode path can always produce exactly this
// format. The device opens paused, so the callback cannot run before the state below is reset.
bool TPlayback::OpenAudioDevice() {
    if (!sdl::SDL_OpenAudioDevice) {
        Log(llError, "SDL_OpenAudio() failed: SDL is not loaded");
        return false;
    }
    SDL_AudioSpec wanted{};
    SDL_AudioSpec obtained{};
    wanted.freq = audioSampleRate_;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = static_cast<uint8_t>(audioChannels_);
    wanted.silence = 0;
    wanted.samples = kDeviceSamples;
    wanted.callback = &TPlayback::AudioCallback;
    wanted.userdata = this;
    audioDevice_ = sdl::SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (audioDevice_ == 0) {
        Log(llError, std::string("SDL_OpenAudio() failed: ") + sdl::SDL_GetError());
        return false;
    }
    audioFrame_.reset(av::av_frame_alloc());
    audioBufferSize_ = audioBufferIndex_ = 0;
    decodedAudioClock_ = 0;
    std::lock_guard lock(audioMutex_);
    // Example: 44100 Hz stereo gives 44100 * 2 * 2 = 176400 bytes per second.
    audioBytesPerSecond_ = audioSampleRate_ * 2 * audioChannels_;
    audioHwBufferSize_ = static_cast<int>(obtained.size);
    audioUnplayed_ = 0;
    visualisation_.assign(kVisualisationSamples, 0);
    visualisationIndex_ = 0;
    return true;
}

// SDL_CloseAudioDevice returns once the callback has finished for good.
void TPlayback::CloseAudioDevice() {
    if (audioDevice_ != 0)
        sdl::SDL_CloseAudioDevice(audioDevice_);
    audioDevice_ = 0;
    // Freed only after the device is closed, because the callback uses the converter and the
    // frame.
    swr_.reset();
    av::av_channel_layout_uninit(&swrLayout_);
    audioFrame_.reset();
}

// SDL calls a plain function, so the object comes through userdata, which OpenAudioDevice set to
// this.
void TPlayback::AudioCallback(void* opaque, uint8_t* stream, int length) {
    static_cast<TPlayback*>(opaque)->FillAudio(stream, length);
}

// Fills the device buffer piece by piece, decoding a new buffer whenever the current one is used
// up, so one call can span several decoded buffers or part of one.
void TPlayback::FillAudio(uint8_t* stream, int length) {
    const int64_t callbackTime = av::av_gettime_relative();
    // SDL hands the buffer over uninitialised; mixing adds to silence.
    memset(stream, 0, static_cast<size_t>(length));
    // Mute and volume are read once per call, so a change takes effect on a whole device buffer.
    const bool mute = mute_;
    const int volume = std::clamp(audioVolume_.load(), 0, kMaxVolume);
    bool media = false; // some of the output is decoded sound, not silence
    while (length > 0) {
        if (audioBufferIndex_ >= audioBufferSize_) {
            const int size = DecodeAudio();
            // On abort the rest of the stream stays zeroed by the memset above.
            if (audioq_.Aborted())
                break;
            // Silence is marked as such, so it neither counts as unplayed sound nor moves the
            // callback time below.
            audioBufferSilent_ = size < 0;
            if (size < 0) {
                memset(AudioBufferOf(kSilenceBytes), 0, kSilenceBytes);
                audioBufferSize_ = kSilenceBytes;
            } else {
                audioBufferSize_ = size;
                if (visualisationMode_ != 0)
                    StoreVisualisation(audioBuffer_.data(), size);
            }
            audioBufferIndex_ = 0;
        }
        // Example: 4096 bytes asked with 1000 left in the buffer copies 1000 and then decodes
        // again for the remaining 3096.
        const int chunk = std::min(length, audioBufferSize_ - audioBufferIndex_);
        // When muted, the buffer is still consumed, so decoding and the audio clock keep going
        // while the output stays silent.
        if (!mute)
            sdl::SDL_MixAudioFormat(stream, audioBuffer_.data() + audioBufferIndex_, AUDIO_S16SYS,
                                    static_cast<uint32_t>(chunk), volume);
        media = media || !audioBufferSilent_;
        stream += chunk;
        length -= chunk;
        audioBufferIndex_ += chunk;
    }
    // One consistent picture of the clock for the other threads.
    std::lock_guard lock(audioMutex_);
    // audioClock_ is the stream time at the end of the decoded buffer. Readers get the actual
    // playing position by subtracting audioUnplayed_ and the device's own buffering.
    audioClock_ = decodedAudioClock_;
    audioClockSerial_ = audioBufferSerial_;
    audioUnplayed_ = audioBufferSilent_ ? 0 : audioBufferSize_ - audioBufferIndex_;
    // The callback time moves only when real sound went out, so silence does not advance what the
    // visualisation reads as playing.
    if (media)
        audioCallbackTime_ = callbackTime;
}

// The buffer only grows. A pointer from an earlier call stays valid until a call asks for more
// than its current size.
uint8_t* TPlayback::AudioBufferOf(int size) {
    if (audioBuffer_.size() < static_cast<size_t>(size))
        audioBuffer_.resize(static_cast<size_t>(size));
    return audioBuffer_.data();
}

// Decodes the next buffer into audioBuffer_ and moves the audio clock to its
// end. Returns its size in bytes, or -1 when there is nothing to play now
// (paused, aborted, or no packet queued).
int TPlayback::DecodeAudio() {
    AVCodecContext* codec = audioCodec_.get();
    AVFrame* frame = audioFrame_.get();
    for (;;) {
        // Frames already inside the decoder come out first. A packet is fed only when the decoder
        // has none ready.
        int ret = av::avcodec_receive_frame(codec, frame);
        if (ret >= 0) {
            const int64_t pts = frame->best_effort_timestamp;
            // After a seek by time, sound that ends before the target goes:
            // the clock starts where the picture is.
            if (!std::isnan(audioDropUntil_) && pts != AV_NOPTS_VALUE && frame->sample_rate > 0) {
                // Example: pts 90000 with time base 1/90000 is 1.0 s. 1024 samples at 48000 Hz add
                // 0.0213 s, so the frame ends at 1.0213 s and is dropped when the target is later.
                const double end = static_cast<double>(pts) * av_q2d(audioStream_->time_base) +
                                   static_cast<double>(frame->nb_samples) / frame->sample_rate;
                if (end <= audioDropUntil_) {
                    av::av_frame_unref(frame);
                    continue;
                }
                // The first frame that reaches past the target ends the dropping, and later frames
                // pass untouched.
                audioDropUntil_ = NAN;
            }
            const int size = ConvertAudio(frame);
            av::av_frame_unref(frame);
            if (size <= 0)
                continue;
            if (pts != AV_NOPTS_VALUE)
                decodedAudioClock_ = static_cast<double>(pts) * av_q2d(audioStream_->time_base);
            decodedAudioClock_ +=
                static_cast<double>(size) / (2.0 * audioChannels_ * audioSampleRate_);
            // Tags the buffer with the serial of the seek it belongs to, so the clock published by
            // the callback can be matched to that seek.
            audioBufferSerial_ = decodedAudioSerial_;
            return size;
        }
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
            Log(llInfo, "avcodec_decode_audio2() failed");
        // Pausing stops the feeding of packets only. Frames the decoder has already produced keep
        // coming out above.
        if (paused_ || audioq_.Aborted())
            return -1;
        PacketPtr packet;
        if (audioq_.Get(packet, false) <= 0)
            return -1;
        // A flush packet marks a seek: the decoder's held data is discarded and the new serial
        // taken. Dropping starts only when this seek is the accurate one that set accurateTarget_.
        if (IsFlushPacket(packet.get())) {
            av::avcodec_flush_buffers(codec);
            decodedAudioSerial_ = FlushSerial(packet.get());
            audioDropUntil_ = accurateSerial_ == decodedAudioSerial_ ? accurateTarget_.load() : NAN;
            continue;
        }
        ret = av::avcodec_send_packet(codec, packet.get());
        if (ret < 0 && ret != AVERROR(EAGAIN))
            Log(llInfo, "avcodec_decode_audio2() failed");
    }
}

// Converts one decoded frame into audioBuffer_; returns the bytes written,
// or -1 when it cannot be converted.
int TPlayback::ConvertAudio(const AVFrame* frame) {
    const int frameBytes = 2 * audioChannels_;
    // The fast path needs sample format S16, a matching channel count and a matching rate. The
    // frame's data is then copied as is, nb_samples * 2 * channels bytes.
    if (frame->format == AV_SAMPLE_FMT_S16 && frame->ch_layout.nb_channels == audioChannels_ &&
        frame->sample_rate == audioSampleRate_) {
        const int size = frame->nb_samples * frameBytes;
        memcpy(AudioBufferOf(size), frame->data[0], static_cast<size_t>(size));
        return size;
    }
    if (!SetUpConverter(frame))
        return -1;
    // The count also covers samples the converter still holds from earlier frames, so the output
    // buffer is large enough.
    const int capacity = av::swr_get_out_samples(swr_.get(), frame->nb_samples);
    if (capacity < 0) {
        Log(llError, "av_audio_convert() failed");
        return -1;
    }
    // At least one sample frame, so the buffer pointer is usable even when the estimate is 0.
    uint8_t* out[1] = {AudioBufferOf(std::max(capacity, 1) * frameBytes)};
    const int samples =
        av::swr_convert(swr_.get(), out, capacity,
                        const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (samples < 0) {
        Log(llError, "av_audio_convert() failed");
        return -1;
    }
    return samples * frameBytes;
}

// (Re)creates the converter when the decoder's output format changes.
bool TPlayback::SetUpConverter(const AVFrame* frame) {
    // A layout with unspecified order is replaced by the default layout for its channel count, so
    // the comparison and the converter see a real layout.
    AVChannelLayout in{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av::av_channel_layout_default(&in, frame->ch_layout.nb_channels);
    else
        av::av_channel_layout_copy(&in, &frame->ch_layout);
    // Format, rate and layout unchanged: the existing converter stays, and only the temporary copy
    // is released.
    if (swr_ && frame->format == swrFormat_ && frame->sample_rate == swrRate_ &&
        av::av_channel_layout_compare(&in, &swrLayout_) == 0) {
        av::av_channel_layout_uninit(&in);
        return true;
    }
    swr_.reset();
    AVChannelLayout out{};
    av::av_channel_layout_default(&out, audioChannels_);
    SwrContext* swr = nullptr;
    int ret = av::swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, audioSampleRate_, &in,
                                      static_cast<AVSampleFormat>(frame->format),
                                      frame->sample_rate, 0, nullptr);
    // Owned from here on, so a failed swr_init frees it when converter goes out of scope.
    SwrPtr converter(swr);
    if (ret >= 0)
        ret = av::swr_init(swr);
    av::av_channel_layout_uninit(&out);
    if (ret < 0) {
        av::av_channel_layout_uninit(&in);
        const char* name = av::av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format));
        FFLogger().LogFmt(host_.LogSender(), llError,
                          "Cannot convert %s sample format to %s sample format",
                          name ? name : "unknown", av::av_get_sample_fmt_name(AV_SAMPLE_FMT_S16));
        return false;
    }
    swr_ = std::move(converter);
    swrFormat_ = frame->format;
    swrRate_ = frame->sample_rate;
    av::av_channel_layout_uninit(&swrLayout_);
    // On success `in` is not released here: swrLayout_ now owns its data, and the old layout was
    // freed just before.
    swrLayout_ = in; // takes over what `in` holds
    return true;
}

void TPlayback::StoreVisualisation(const uint8_t* data, int size) {
    // Interleaved 16-bit samples are stored as they come, with channels alternating in the ring.
    const int samples = size / 2;
    const int16_t* in = reinterpret_cast<const int16_t*>(data);
    std::lock_guard lock(audioMutex_);
    for (int i = 0; i < samples; ++i) {
        visualisation_[static_cast<size_t>(visualisationIndex_)] = in[i];
        // The index wraps, so the ring always holds the latest kVisualisationSamples values.
        visualisationIndex_ = (visualisationIndex_ + 1) % kVisualisationSamples;
    }
}

void TPlayback::ReadVisualisation(std::vector<int16_t>& ring, int& writeIndex, int& unplayedBytes,
                                  int64_t& callbackTime) const {
    // Everything is copied under the lock the callback uses, so ring, index, unplayed bytes and
    // callback time all come from the same moment.
    std::lock_guard lock(audioMutex_);
    ring = visualisation_;
    writeIndex = visualisationIndex_;
    unplayedBytes = audioUnplayed_;
    callbackTime = audioCallbackTime_;
}

} // namespace player
