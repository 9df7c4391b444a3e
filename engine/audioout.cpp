// Audio output: converts decoded samples to the encoder's format, rate and
// channel layout, queues them in a sample FIFO and cuts them into encoder
// frames; subtitle output re-times and encodes subtitles.
#include "ffapi.h"
#include "transcoder.h"
#include "utils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};
constexpr int kSubtitleBufferSize = 1024 * 1024;
// The highest sample rate converted (8 x 192 kHz). A damaged header can
// claim any rate; past real sound the resampler's filter set-up alone would
// run for minutes.
constexpr int kMaxResampleRate = 1536000;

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
    const bool fillGaps = FillsSoundGaps(ost);
    if (frame->format == enc->sample_fmt && frame->sample_rate == enc->sample_rate &&
        av::av_channel_layout_compare(&frame->ch_layout, &enc->ch_layout) == 0 &&
        settings_.AudioSyncMethod <= 1 && // async > 1 stretches the sound through the resampler
        !fillGaps)
        return;
    auto refuse = [&] {
        RaiseFFmpeg("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                    frame->ch_layout.nb_channels, frame->sample_rate, enc->ch_layout.nb_channels,
                    enc->sample_rate);
    };
    if (frame->sample_rate <= 0 || frame->sample_rate > kMaxResampleRate ||
        enc->sample_rate > kMaxResampleRate)
        refuse();
    SwrContext* swr = nullptr;
    // The library's declaration lacks const; the layouts are only read.
    int ret = av::swr_alloc_set_opts2(
        &swr, const_cast<AVChannelLayout*>(&enc->ch_layout), enc->sample_fmt, enc->sample_rate,
        const_cast<AVChannelLayout*>(&frame->ch_layout), static_cast<AVSampleFormat>(frame->format),
        frame->sample_rate, 0, nullptr);
    ost.Resampler.reset(swr);
    // Filling and trimming against the samples' times (given to
    // swr_next_pts): the sound starts at 0, with silence before a late
    // first sample, and a gap beyond the library's threshold is filled too.
    // A resampler made again mid-stream goes on from the samples written.
    if (ret >= 0 && fillGaps) {
        const int64_t written =
            ost.SyncPtsSet ? ost.SyncPts + av::av_audio_fifo_size(ost.Fifo.get()) : 0;
        ret = av::av_opt_set_int(swr, "async", 1, 0);
        if (ret >= 0)
            ret = av::av_opt_set_int(swr, "first_pts", written, 0);
    }
    if (ret >= 0)
        ret = av::swr_init(swr);
    if (ret < 0)
        refuse();
}

void TTranscoder::AudioOut(TTranscodeOutput& ost, TTranscodeInput& ist, AVFrame* frame) {
    const AVCodecContext* enc = ost.Encoder();
    if (ost.ResamplerInFormat < 0 || !SameInput(ost, frame))
        SetUpResampler(ost, frame);
    if (!ost.SyncPtsSet && settings_.AudioSyncMethod == 0 && !FillsSoundGaps(ost)) {
        // Without synchronisation the first samples fix the stream's clock
        // and later ones follow on.
        ost.SyncPts = llround(SyncSourceTime(ost) * enc->sample_rate);
    }
    ost.SyncPtsSet = true;
    uint8_t** samples = frame->extended_data;
    int count = frame->nb_samples;
    if (ost.Resampler && FillsSoundGaps(ost)) {
        // Times in 1 / (input rate x output rate) seconds.
        const int64_t units = int64_t{frame->sample_rate} * enc->sample_rate;
        av::swr_next_pts(
            ost.Resampler.get(),
            av::av_rescale(ists_[ost.SyncIndex].Pts - settings_.StartTime, units, AV_TIME_BASE));
    }
    if (ost.Resampler) {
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
        count = av::swr_convert(
            ost.Resampler.get(), ost.Converted->extended_data, ost.Converted->nb_samples,
            const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (count < 0)
            throw FFmpegException(ErrorText("swr_convert()", count));
        samples = ost.Converted->extended_data;
    }
    int skip = 0;
    if (settings_.AudioSyncMethod != 0)
        skip = CompensateDrift(ost, ist, count);
    if (skip < count) {
        // Past the skipped samples in every plane.
        uint8_t* from[AV_NUM_DATA_POINTERS] = {};
        const bool planar = av::av_sample_fmt_is_planar(enc->sample_fmt);
        const int channels = enc->ch_layout.nb_channels;
        const int step =
            av::av_get_bytes_per_sample(enc->sample_fmt) * (planar ? 1 : channels) * skip;
        for (int p = 0; p < (planar ? channels : 1) && p < AV_NUM_DATA_POINTERS; ++p)
            from[p] = samples[p] + step;
        if (av::av_audio_fifo_write(ost.Fifo.get(), reinterpret_cast<void**>(from), count - skip) <
            count - skip)
            throw FFmpegException("av_fifo_realloc2() failed");
    }
    AVAudioFifo* fifo = ost.Fifo.get();
    // Samples before the output's start (a seek lands before it) are cut.
    if (ost.SyncPts < 0) {
        const int cut =
            static_cast<int>(std::min<int64_t>(-ost.SyncPts, av::av_audio_fifo_size(fifo)));
        av::av_audio_fifo_drain(fifo, cut);
        ost.SyncPts += cut;
    }
    EncodeAudioFifo(ost, false);
}

bool TTranscoder::FillsSoundGaps(const TTranscodeOutput& ost) const {
    const AVOutputFormat* format = task_.OutputFile(ost.FileIndex).Context->oformat;
    return std::strcmp(format->name, "dv") == 0;
}

// Audio synchronisation: where the sound's own times and the samples
// written so far part by more than 50 samples, silence is added or samples
// are cut (at the stream's start, or beyond adrift_threshold), or, with
// async > 1, the resampler stretches the sound by at most `async` samples
// per second. Returns the count of the new samples to leave out.
int TTranscoder::CompensateDrift(TTranscodeOutput& ost, TTranscodeInput& ist, int count) {
    const AVCodecContext* enc = ost.Encoder();
    const double rate = enc->sample_rate;
    const double delta = SyncSourceTime(ost) * rate - static_cast<double>(ost.SyncPts) -
                         av::av_audio_fifo_size(ost.Fifo.get());
    if (std::fabs(delta) <= 50)
        return 0;
    if (ist.IsStart || std::fabs(delta) > settings_.AudioDriftThreshold * rate) {
        ist.IsStart = false;
        if (delta < 0) {
            const int skip = static_cast<int>(std::min<double>(-delta, count));
            if (settings_.Verbose > 2)
                FFLogger().LogFmt(&task_, llVerbose, "discarding %d audio samples",
                                  static_cast<int>(-delta));
            return skip;
        }
        const int silence = static_cast<int>(delta);
        if (settings_.Verbose > 2)
            FFLogger().LogFmt(&task_, llVerbose, "adding %d audio samples of silence", silence);
        WriteSilence(ost, silence);
        return 0;
    }
    if (settings_.AudioSyncMethod > 1 && ost.Resampler) {
        const int compensation = std::clamp(static_cast<int>(delta), -settings_.AudioSyncMethod,
                                            settings_.AudioSyncMethod);
        if (settings_.Verbose > 2)
            FFLogger().LogFmt(&task_, llVerbose,
                              "compensating audio timestamp drift:%f compensation:%d in:%d", delta,
                              compensation, enc->sample_rate);
        if (av::swr_set_compensation(ost.Resampler.get(), compensation, enc->sample_rate) < 0)
            FFLogger().Log(&task_, llError, "Cannot compensate the audio drift");
    }
    return 0;
}

void TTranscoder::WriteSilence(TTranscodeOutput& ost, int samples) {
    const AVCodecContext* enc = ost.Encoder();
    FramePtr silence(av::av_frame_alloc());
    if (!silence)
        throw FFmpegException("Out of memory in do_audio_out");
    silence->format = enc->sample_fmt;
    silence->nb_samples = samples;
    if (av::av_channel_layout_copy(&silence->ch_layout, &enc->ch_layout) < 0 ||
        av::av_frame_get_buffer(silence.get(), 0) < 0)
        throw FFmpegException("Out of memory in do_audio_out");
    av::av_samples_set_silence(silence->extended_data, 0, samples, enc->ch_layout.nb_channels,
                               enc->sample_fmt);
    if (av::av_audio_fifo_write(ost.Fifo.get(), reinterpret_cast<void**>(silence->extended_data),
                                samples) < samples)
        throw FFmpegException("av_fifo_realloc2() failed");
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
        if (settings_.ExitOnError)
            throw FFmpegException("Subtitle packets must have a pts");
        FFLogger().Log(&task_, llError, "Subtitle packets must have a pts");
        return;
    }
    AVCodecContext* enc = ost.Encoder();
    AVSubtitle copy = *subtitle;
    copy.pts = pts - settings_.StartTime + int64_t{1000} * subtitle->start_display_time;
    copy.end_display_time -= copy.start_display_time;
    copy.start_display_time = 0;
    const int64_t at = av::av_rescale_q(copy.pts, kMicroseconds, ost.Stream->time_base);
    const int64_t length =
        av::av_rescale_q(copy.end_display_time, AVRational{1, 1000}, ost.Stream->time_base);
    if (enc->codec_id != AV_CODEC_ID_DVB_SUBTITLE) {
        WriteSubtitle(ost, copy, at, length);
        ++ost.FrameNumber;
        return;
    }
    // DVB subtitles are shown by one packet and cleared by a second one at
    // the end of the display time. That end is only the page's time-out
    // when the source clears its pages itself (as DVB sources do, with
    // pages without regions): the clear is held back, so that a page that
    // comes earlier replaces it and the packets stay in time order.
    FlushSubtitleClear(ost, at);
    WriteSubtitle(ost, copy, at, 0);
    if (copy.num_rects > 0)
        ost.SubtitleClearPts = at + length;
    ++ost.FrameNumber;
}

void TTranscoder::WriteSubtitle(TTranscodeOutput& ost, const AVSubtitle& subtitle, int64_t pts,
                                int64_t duration) {
    if (subtitleBuffer_.empty())
        subtitleBuffer_.resize(kSubtitleBufferSize);
    const int size = av::avcodec_encode_subtitle(
        ost.Encoder(), subtitleBuffer_.data(), static_cast<int>(subtitleBuffer_.size()), &subtitle);
    if (size < 0)
        throw FFmpegException("Subtitle encoding failed");
    PacketPtr packet(av::av_packet_alloc());
    if (!packet || av::av_new_packet(packet.get(), size) < 0)
        throw FFmpegException("av_mallocz fail");
    std::copy_n(subtitleBuffer_.data(), size, packet->data);
    packet->pts = packet->dts = pts;
    packet->duration = duration;
    packet->flags |= AV_PKT_FLAG_KEY;
    SubtitleBytes += size;
    WritePacket(ost, packet.get());
}

void TTranscoder::FlushSubtitleClear(TTranscodeOutput& ost, int64_t next) {
    const int64_t due = ost.SubtitleClearPts;
    ost.SubtitleClearPts = AV_NOPTS_VALUE;
    if (due == AV_NOPTS_VALUE || (next != AV_NOPTS_VALUE && next <= due))
        return;
    AVSubtitle clear{}; // no regions: the page is emptied
    clear.pts = av::av_rescale_q(due, ost.Stream->time_base, kMicroseconds);
    WriteSubtitle(ost, clear, due, 0);
}
