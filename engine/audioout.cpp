// Audio output: converts decoded samples to the encoder's format, rate and
// channel layout, queues them in a sample FIFO and cuts them into encoder
// frames; subtitle output re-times and encodes subtitles.
#include "ffapi.h"
#include "transcoder.h"
#include "utils.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};
constexpr int kSubtitleBufferSize = 1024 * 1024;

bool SameInput(const TTranscodeOutput& ost, const AVFrame* frame) {
    return ost.ResamplerInFormat == frame->format && ost.ResamplerInRate == frame->sample_rate &&
           av::av_channel_layout_compare(&ost.ResamplerInLayout, &frame->ch_layout) == 0;
}

} // namespace

// A resampler from the decoded samples to the encoder's, or none when they
// already agree.
void TTranscoder::SetUpResampler(TTranscodeOutput& ost, const AVFrame* frame) {
    const AVCodecContext* enc = ost.Encoder();
    ost.Resampler.reset();
    av::av_channel_layout_uninit(&ost.ResamplerInLayout);
    ost.ResamplerInFormat = frame->format;
    ost.ResamplerInRate = frame->sample_rate;
    if (av::av_channel_layout_copy(&ost.ResamplerInLayout, &frame->ch_layout) < 0)
        throw FFmpegException("Out of memory in do_audio_out");
    if (frame->format == enc->sample_fmt && frame->sample_rate == enc->sample_rate &&
        av::av_channel_layout_compare(&frame->ch_layout, &enc->ch_layout) == 0)
        return;
    SwrContext* swr = nullptr;
    // The library's declaration lacks const; the layouts are only read.
    int ret = av::swr_alloc_set_opts2(
        &swr, const_cast<AVChannelLayout*>(&enc->ch_layout), enc->sample_fmt, enc->sample_rate,
        const_cast<AVChannelLayout*>(&frame->ch_layout), static_cast<AVSampleFormat>(frame->format),
        frame->sample_rate, 0, nullptr);
    ost.Resampler.reset(swr);
    if (ret >= 0)
        ret = av::swr_init(swr);
    if (ret < 0)
        RaiseFFmpeg("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                    frame->ch_layout.nb_channels, frame->sample_rate, enc->ch_layout.nb_channels,
                    enc->sample_rate);
}

void TTranscoder::AudioOut(TTranscodeOutput& ost, TTranscodeInput& ist, AVFrame* frame) {
    (void)ist;
    const AVCodecContext* enc = ost.Encoder();
    if (!ost.Resampler && ost.ResamplerInFormat < 0)
        SetUpResampler(ost, frame);
    else if (!SameInput(ost, frame))
        SetUpResampler(ost, frame);
    if (!ost.SyncPtsSet) {
        // The first samples fix the stream's clock; later ones follow on.
        ost.SyncPts = llround(SyncSourceTime(ost) * enc->sample_rate);
        ost.SyncPtsSet = true;
    }
    AVAudioFifo* fifo = ost.Fifo.get();
    if (!ost.Resampler) {
        if (av::av_audio_fifo_write(fifo, reinterpret_cast<void**>(frame->extended_data),
                                    frame->nb_samples) < frame->nb_samples)
            throw FFmpegException("av_fifo_realloc2() failed");
    } else {
        const int capacity = av::swr_get_out_samples(ost.Resampler.get(), frame->nb_samples);
        if (capacity < 0)
            throw FFmpegException("Buffer sizes too large in do_audio_out");
        if (!ost.Converted || ost.Converted->nb_samples < capacity) {
            ost.Converted.reset(av::av_frame_alloc());
            if (!ost.Converted)
                throw FFmpegException("Out of memory in do_audio_out");
            ost.Converted->format = enc->sample_fmt;
            ost.Converted->nb_samples = std::max(capacity, 4096);
            if (av::av_channel_layout_copy(&ost.Converted->ch_layout, &enc->ch_layout) < 0 ||
                av::av_frame_get_buffer(ost.Converted.get(), 0) < 0)
                throw FFmpegException("Out of memory in do_audio_out");
        }
        const int converted = av::swr_convert(
            ost.Resampler.get(), ost.Converted->extended_data, ost.Converted->nb_samples,
            const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (converted < 0)
            throw FFmpegException(ErrorText("swr_convert()", converted));
        if (av::av_audio_fifo_write(fifo, reinterpret_cast<void**>(ost.Converted->extended_data),
                                    converted) < converted)
            throw FFmpegException("av_fifo_realloc2() failed");
    }
    // Samples before the output's start (a seek lands before it) are cut.
    if (ost.SyncPts < 0) {
        const int cut =
            static_cast<int>(std::min<int64_t>(-ost.SyncPts, av::av_audio_fifo_size(fifo)));
        av::av_audio_fifo_drain(fifo, cut);
        ost.SyncPts += cut;
    }
    EncodeAudioFifo(ost, false);
}

// Encodes whole encoder frames from the FIFO; `final` also encodes the rest,
// padded with silence where the encoder needs whole frames.
void TTranscoder::EncodeAudioFifo(TTranscodeOutput& ost, bool final) {
    AVCodecContext* enc = ost.Encoder();
    AVAudioFifo* fifo = ost.Fifo.get();
    const bool variable =
        enc->frame_size <= 1 || (enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    const bool shortLast = enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
    while (true) {
        const int available = av::av_audio_fifo_size(fifo);
        if (available <= 0)
            return;
        int take = variable ? available : enc->frame_size;
        if (!variable && available < take) {
            if (!final)
                return;
            take = available;
        }
        if (ost.SyncPts < 0) { // drained above for the first frames only
            av::av_audio_fifo_drain(fifo, take);
            ost.SyncPts += take;
            continue;
        }
        const int samples = variable || shortLast ? take : enc->frame_size;
        AVFrame* frame = ost.AudioFrame.get();
        av::av_frame_unref(frame);
        frame->format = enc->sample_fmt;
        frame->sample_rate = enc->sample_rate;
        frame->nb_samples = samples;
        if (av::av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 ||
            av::av_frame_get_buffer(frame, 0) < 0)
            throw FFmpegException("Out of memory in do_audio_out");
        if (av::av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->extended_data), take) <
            take)
            throw FFmpegException("frame_bytes invalid.");
        if (samples > take)
            av::av_samples_set_silence(frame->extended_data, take, samples - take,
                                       enc->ch_layout.nb_channels, enc->sample_fmt);
        frame->pts = ost.SyncPts;
        ost.SyncPts += samples;
        Encode(ost, frame);
        ++ost.FrameNumber;
    }
}

void TTranscoder::SubtitleOut(TTranscodeOutput& ost, TTranscodeInput& ist, AVSubtitle* subtitle,
                              int64_t pts) {
    (void)ist;
    if (pts == AV_NOPTS_VALUE) {
        if (s_.ExitOnError)
            throw FFmpegException("Subtitle packets must have a pts");
        FFLogger().Log(&task_, llError, "Subtitle packets must have a pts");
        return;
    }
    if (subtitleBuffer_.empty())
        subtitleBuffer_.resize(kSubtitleBufferSize);
    AVCodecContext* enc = ost.Encoder();
    AVSubtitle copy = *subtitle;
    copy.pts = pts - s_.StartTime + int64_t{1000} * subtitle->start_display_time;
    copy.end_display_time -= copy.start_display_time;
    copy.start_display_time = 0;
    const int size = av::avcodec_encode_subtitle(enc, subtitleBuffer_.data(),
                                                 static_cast<int>(subtitleBuffer_.size()), &copy);
    if (size < 0)
        throw FFmpegException("Subtitle encoding failed");
    TPacketPtr packet(av::av_packet_alloc());
    if (!packet || av::av_new_packet(packet.get(), size) < 0)
        throw FFmpegException("av_mallocz fail");
    std::copy_n(subtitleBuffer_.data(), size, packet->data);
    packet->pts = packet->dts = av::av_rescale_q(copy.pts, kMicroseconds, ost.Stream->time_base);
    packet->duration =
        av::av_rescale_q(copy.end_display_time, AVRational{1, 1000}, ost.Stream->time_base);
    packet->flags |= AV_PKT_FLAG_KEY;
    SubtitleBytes += size;
    WritePacket(ost, packet.get());
    ++ost.FrameNumber;
}
