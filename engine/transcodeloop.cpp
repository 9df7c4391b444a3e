// The packet loop: picks the input that lags furthest behind, reads one
// packet, corrects its timestamps and decodes it (or copies it) into the
// outputs; at the end drains decoders and encoders and writes the trailers.
#include "ffapi.h"
#include "transcoder.h"
#include "utils.h"

#include <algorithm>
#include <climits>
#include <cmath>

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace {

// Every clock this loop keeps (Pts, NextPts, TsOffset, passStart_, StartTime, RecordingTime) is in
// this unit of 1/AV_TIME_BASE seconds, that is microseconds; stream and encoder times are rescaled
// to it before they are compared.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};
// 10 ms pause taken when every input that could be read answered EAGAIN, so the loop does not spin
// while no input has a packet ready.
constexpr int kNoPacketWaitUs = 10000;

// Multiplies every sample by volume / 256, clipping to the format's range.
void ApplyVolume(AVFrame* frame, int volume) {
    // Planar formats keep one plane per channel of nb_samples values each; packed formats keep one
    // plane of nb_samples × channels interleaved values. `count` is the length of one plane in
    // both cases.
    const AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av::av_sample_fmt_is_planar(format);
    const int channels = frame->ch_layout.nb_channels;
    const int planes = planar ? channels : 1;
    const int count = frame->nb_samples * (planar ? 1 : channels);
    const double gain = volume / 256.0;
    for (int p = 0; p < planes; ++p) {
        uint8_t* data = frame->extended_data[p];
        switch (av::av_get_packed_sample_fmt(format)) {
        // Integer formats scale by volume / 256 with +128 for rounding. Example: 20000 at volume
        // 512 gives (10240000 + 128) >> 8 = 40000, which is clipped to 32767.
        case AV_SAMPLE_FMT_S16: {
            auto* s = reinterpret_cast<int16_t*>(data);
            for (int i = 0; i < count; ++i)
                s[i] = static_cast<int16_t>(std::clamp((s[i] * volume + 128) >> 8, -32768, 32767));
            break;
        }
        // The product is formed in 64 bits because a 32-bit sample times a volume above 1 would
        // not fit in int32 before the shift.
        case AV_SAMPLE_FMT_S32: {
            auto* s = reinterpret_cast<int32_t*>(data);
            for (int i = 0; i < count; ++i)
                s[i] = static_cast<int32_t>(std::clamp<int64_t>(
                    (static_cast<int64_t>(s[i]) * volume + 128) >> 8, INT32_MIN, INT32_MAX));
            break;
        }
        // Float samples are taken to lie in [-1, 1], so the result is clipped to that range.
        case AV_SAMPLE_FMT_FLT: {
            auto* s = reinterpret_cast<float*>(data);
            for (int i = 0; i < count; ++i)
                s[i] = std::clamp(static_cast<float>(s[i] * gain), -1.0f, 1.0f);
            break;
        }
        case AV_SAMPLE_FMT_DBL: {
            auto* s = reinterpret_cast<double*>(data);
            for (int i = 0; i < count; ++i)
                s[i] = std::clamp(s[i] * gain, -1.0, 1.0);
            break;
        }
        // Subtracting 128 makes the sample signed before scaling. Example: 200 at volume 128 gives
        // (72 × 128 + 128) / 256 + 128 = 36 + 128 = 164.
        default: { // unsigned 8 bit, centred on 128
            for (int i = 0; i < count; ++i)
                data[i] = static_cast<uint8_t>(
                    std::clamp(((data[i] - 128) * volume + 128) / 256 + 128, 0, 255));
            break;
        }
        }
    }
}

} // namespace

bool TTranscoder::Run() {
    Setup();
    // loopStart_ is the wall-clock origin that KeepRealTime compares stream times with.
    // lastReport_ starts here so that the first progress report comes one interval after reading
    // begins.
    loopStart_ = lastReport_ = av::av_gettime_relative();
    Loop();
    AfterLoop();
    // The result is false only when a stop was requested; a loop that ended by itself counts as
    // success.
    return !task_.StopRequested();
}

bool TTranscoder::RecordingTimeSet() const {
    // INT64_MAX marks "no length given (t)". With it, HandlePacket never marks a stream as past
    // its recording time.
    return settings_.RecordingTime != INT64_MAX;
}

void TTranscoder::Loop() {
    PacketPtr packet(av::av_packet_alloc());
    if (!packet)
        throw FFmpegException("av_mallocz fail");
    // ProgressInterval is in milliseconds with a floor of 100, turned into microseconds for
    // av_gettime_relative. Example: 500 gives 500000.
    const int64_t interval = std::max(task_.ProgressInterval, 100) * int64_t{1000};
    // The stop flag is read once per pass.
    while (!task_.StopRequested()) {
        // A paused task waits here, between packets.
        task_.WaitWhilePaused();
        if (task_.StopRequested())
            break;
        // A result of -1 with no input flagged "no packet" means everything ended or a limit was
        // hit, so the loop ends. Otherwise the flags are cleared and the loop retries after a
        // short sleep.
        const int file = ChooseInput();
        if (file < 0) {
            if (std::find(inputNoPacket_.begin(), inputNoPacket_.end(), true) ==
                inputNoPacket_.end())
                break;
            std::fill(inputNoPacket_.begin(), inputNoPacket_.end(), false);
            av::av_usleep(kNoPacketWaitUs);
            continue;
        }
        // The size limit is checked against output 0's current write position before each read.
        // Once it is reached, no further packet is read.
        if (settings_.LimitFileSize > 0) {
            AVIOContext* pb = task_.OutputFile(0).Context->pb;
            if (pb && av::avio_seek(pb, 0, SEEK_CUR) >= settings_.LimitFileSize) {
                sizeLimitReached_ = true;
                break;
            }
        }
        const int ret = av::av_read_frame(task_.InputFile(file).Context.get(), packet.get());
        // EAGAIN flags the input so that ChooseInput passes over it until some read succeeds or
        // the flags are cleared.
        if (ret == AVERROR(EAGAIN)) {
            inputNoPacket_[file] = true;
            continue;
        }
        // On end or error, looping is tried first and then the input counts as ended. Join mode
        // moves to the next input. Shortest ends the whole task at the first input that ends.
        // Otherwise the remaining inputs go on.
        if (ret < 0) {
            if (RestartInput(file))
                continue;
            inputEnded_[file] = true;
            if (task_.JoinMode()) {
                if (!NextJoinGroup(file))
                    break;
                continue;
            }
            if (settings_.Shortest)
                break;
            continue;
        }
        // Any successful read clears every "no packet" flag, giving the inputs that stalled
        // another chance.
        std::fill(inputNoPacket_.begin(), inputNoPacket_.end(), false);
        if (settings_.PacketDump)
            DumpPacket(file, packet.get());
        HandlePacket(file, packet.get());
        // The packet is unreferenced after use so the same AVPacket can be reused for the next
        // read.
        av::av_packet_unref(packet.get());
        const int64_t now = av::av_gettime_relative();
        if (now - lastReport_ > interval) {
            lastReport_ = now;
            Report(false, file);
        }
    }
}

// loop_input: an input that ended is read again from its start, its times
// going on from where the last pass ended. An input that gave no packet in
// its last pass ends for good.
bool TTranscoder::RestartInput(int file) {
    TInputFile& input = task_.InputFile(file);
    // passStart_ is still unset when no packet was read since the last restart. That case returns
    // false, so the input ends instead of looping forever.
    if (!input.Loop || passStart_[file] == AV_NOPTS_VALUE)
        return false;
    AVFormatContext* context = input.Context.get();
    int64_t passEnd = AV_NOPTS_VALUE;
    // The end of this pass is the furthest predicted next time (µs) over the file's streams that
    // are not discarded; ists_ holds all files' streams in one array, starting at
    // fileFirstStream_[file].
    for (int i = 0; i < static_cast<int>(context->nb_streams); ++i) {
        const TTranscodeInput& ist = ists_[fileFirstStream_[file] + i];
        if (!ist.Discard && ist.NextPts != AV_NOPTS_VALUE)
            passEnd = std::max(passEnd, ist.NextPts);
    }
    if (passEnd == AV_NOPTS_VALUE)
        return false;
    // The seek goes back to the container's start time (0 when unknown). av_seek_frame backwards
    // is tried only when avformat_seek_file fails.
    const int64_t start = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
    if (av::avformat_seek_file(context, -1, INT64_MIN, start, start, 0) < 0 &&
        av::av_seek_frame(context, -1, start, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    // The offset grows by the length of the pass. Example: a pass from 0 to 10000000 µs adds 10 s,
    // so the next pass's first packet at 0 comes out at 10 s.
    input.TsOffset += passEnd - passStart_[file];
    // Resetting the start lets HandlePacket measure the new pass from its first packet.
    passStart_[file] = AV_NOPTS_VALUE;
    if (settings_.Verbose > 1)
        FFLogger().LogFmt(&task_, llVerbose, "Input #%d looped, new offset= %lld", file,
                          static_cast<long long>(input.TsOffset));
    return true;
}

// Join mode: input `file` ended. Its decoders and filters give what they
// hold; the next input's stream records take over the shared encoders with
// their clocks and queued samples, and its times go on from where this one
// ended. False after the last input.
bool TTranscoder::NextJoinGroup(int file) {
    // The ended input's decoders are drained and its video filter graphs flushed before the
    // hand-over, so their pictures and samples reach the encoders still owned by this group.
    for (TTranscodeInput& ist : ists_)
        if (ist.FileIndex == file && ist.DecodingNeeded)
            ProcessPacket(ist, nullptr);
    for (TTranscodeOutput& ost : osts_)
        if (ost.FileIndex == file && ost.Graph)
            FilterVideo(ost, ists_[ost.SourceIndex], nullptr);
    const int next = file + 1;
    if (next >= task_.InputCount() || task_.StopRequested())
        return false;
    // `end` becomes the latest output time (µs) of the ended group. Encoded streams use their sync
    // clock plus the samples still queued in the audio FIFO, in encoder ticks. Copied streams use
    // the end of the last packet written.
    int64_t end = 0;
    std::vector<TTranscodeOutput*> ended, starting;
    for (TTranscodeOutput& ost : osts_) {
        if (ost.FileIndex == file)
            ended.push_back(&ost);
        else if (ost.FileIndex == next)
            starting.push_back(&ost);
    }
    for (TTranscodeOutput* ost : ended) {
        int64_t time = 0;
        if (ost->EncodingNeeded) {
            const AVCodecContext* enc = ost->Encoder();
            int64_t ticks = ost->SyncPts;
            if (ost->Fifo)
                ticks += av::av_audio_fifo_size(ost->Fifo.get());
            time = av::av_rescale_q(ticks, enc->time_base, kMicroseconds);
        } else if (ost->LastPts != AV_NOPTS_VALUE) {
            time = av::av_rescale_q(ost->LastPts, ost->Stream->time_base, kMicroseconds);
        }
        end = std::max(end, time);
    }
    // Adding `end` to the next input's offset makes its timestamps start where the ended group
    // stopped.
    task_.InputFile(next).TsOffset += end;
    // Outputs are paired by their order in osts_: the k-th output of the ended input hands over to
    // the k-th output of the next one. Outputs left without a partner keep their own state.
    for (size_t k = 0; k < ended.size() && k < starting.size(); ++k) {
        TTranscodeOutput& from = *ended[k];
        TTranscodeOutput& to = *starting[k];
        to.FrameNumber = from.FrameNumber;
        to.SyncPts = from.SyncPts;
        to.SyncPtsSet = from.SyncPtsSet;
        to.LastPts = from.LastPts;
        to.WroteAny = from.WroteAny;
        to.Quality = from.Quality;
        // The FIFO, the audio frame and the pass log are moved rather than copied, so exactly one
        // of the pair owns them afterwards. `from` is then marked inactive, so the loop, the
        // output paths and FlushEncoder pass it over.
        to.Fifo = std::move(from.Fifo);
        to.AudioFrame = std::move(from.AudioFrame);
        to.PassLog = std::move(from.PassLog);
        from.Active = false;
        to.Active = true;
    }
    if (settings_.Verbose > 1)
        FFLogger().LogFmt(&task_, llVerbose, "Input #%d joined at %lld", next,
                          static_cast<long long>(end));
    return true;
}

// The input whose output streams lag furthest behind; -1 when none may be
// read (every stream ended, reached its time or its frame limit).
int TTranscoder::ChooseInput() {
    // 1e100 stands for "none yet"; any real time is smaller.
    double optsMin = 1e100;
    double iptsMin = 1e100;
    int file = -1;
    for (const TTranscodeOutput& ost : osts_) {
        const TTranscodeInput& ist = ists_[ost.SourceIndex];
        // Outputs are skipped when their source stream passed its recording time, when its input
        // has no packet ready, or when the output is inactive (another join group).
        if (ist.PastRecordingTime || inputNoPacket_[ist.FileIndex] || !ost.Active)
            continue;
        // The output clock in seconds: encoded streams use SyncPts in the encoder time base,
        // copied streams use LastPts in the stream time base, and 0 is used before anything was
        // written.
        const double opts = ost.EncodingNeeded ? ost.SyncPts * av_q2d(ost.Encoder()->time_base)
                            : ost.LastPts != AV_NOPTS_VALUE
                                ? ost.LastPts * av_q2d(ost.Stream->time_base)
                                : 0.0;
        const double ipts = static_cast<double>(ist.Pts);
        // Only inputs that have not ended can be chosen. With input sync, the input stream with
        // the smallest Pts wins; otherwise the output that lags most wins. Example: video at 2.0 s
        // fed from file 0 and audio at 1.5 s fed from file 1 choose file 1.
        if (!inputEnded_[ist.FileIndex]) {
            if (ipts < iptsMin) {
                iptsMin = ipts;
                if (settings_.InputSync)
                    file = ist.FileIndex;
            }
            if (opts < optsMin) {
                optsMin = opts;
                if (!settings_.InputSync)
                    file = ist.FileIndex;
            }
        }
        const AVMediaType type = ost.Stream->codecpar->codec_type;
        const int limit = type == AVMEDIA_TYPE_VIDEO   ? settings_.MaxVideoFrames
                          : type == AVMEDIA_TYPE_AUDIO ? settings_.MaxAudioFrames
                          : type == AVMEDIA_TYPE_DATA  ? settings_.MaxDataFrames
                                                       : INT32_MAX;
        // The frame limit is checked even for outputs of ended inputs. One output reaching its
        // limit stops reading for every input.
        if (ost.FrameNumber >= limit)
            return -1;
    }
    return file;
}

// The library's packet dump: stream, key flag, times and size, and with
// "hex" the bytes, at debug level ("loglevel debug" shows them), as read.
void TTranscoder::DumpPacket(int fileIndex, const AVPacket* packet) {
    AVFormatContext* context = task_.InputFile(fileIndex).Context.get();
    // Packets whose stream index lies outside the context are not dumped.
    if (packet->stream_index < 0 || packet->stream_index >= static_cast<int>(context->nb_streams))
        return;
    av::av_pkt_dump_log2(context, AV_LOG_DEBUG, packet, settings_.HexDump ? 1 : 0,
                         context->streams[packet->stream_index]);
}

void TTranscoder::HandlePacket(int fileIndex, AVPacket* packet) {
    TInputFile& input = task_.InputFile(fileIndex);
    // Packets whose stream index lies outside the context's streams are dropped before any lookup
    // in ists_.
    if (packet->stream_index < 0 ||
        packet->stream_index >= static_cast<int>(input.Context->nb_streams))
        return;
    TTranscodeInput& ist = ists_[fileFirstStream_[fileIndex] + packet->stream_index];
    if (ist.Discard)
        return;
    const AVRational timeBase = ist.Stream->time_base;
    // The input's offset (µs) is rescaled to the stream's time base and added to both times,
    // shifting looped, joined or corrected inputs.
    const int64_t offset = av::av_rescale_q(input.TsOffset, kMicroseconds, timeBase);
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts += offset;
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts += offset;
    // The scale is applied after the offset, so the offset is scaled along with the packet's own
    // time.
    if (ist.Record->TsScale != 1.0) {
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts = llround(packet->dts * ist.Record->TsScale);
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts = llround(packet->pts * ist.Record->TsScale);
    }
    // The earliest presentation time of the pass (a decoding time may lie
    // before it when pictures are reordered).
    if (const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        time != AV_NOPTS_VALUE) {
        // passStart_ keeps the smallest time of the pass in µs; RestartInput uses it for the
        // length of the pass.
        const int64_t us = av::av_rescale_q(time, timeBase, kMicroseconds);
        if (passStart_[fileIndex] == AV_NOPTS_VALUE || us < passStart_[fileIndex])
            passStart_[fileIndex] = us;
    }
    // The discontinuity check runs on times that already carry the offset and scale, and it may
    // move the offset again for later packets.
    CorrectDiscontinuity(input, ist, packet);
    // A packet at or past StartTime + RecordingTime is dropped, and its stream is marked so that
    // ChooseInput ignores its outputs. Example: ss 5 s and t 10 s end at 15 s.
    if (RecordingTimeSet() && packet->pts != AV_NOPTS_VALUE &&
        av::av_compare_ts(packet->pts, timeBase, settings_.RecordingTime + settings_.StartTime,
                          kMicroseconds) >= 0) {
        ist.PastRecordingTime = true;
        return;
    }
    if (settings_.RateEmulation)
        KeepRealTime(ist);
    // A decoding error ends the task only with ExitOnError set; otherwise it is logged and reading
    // goes on.
    if (ProcessPacket(ist, packet) < 0) {
        const std::string message =
            FormatText("Error while decoding stream #%d.%d (%s)", ist.FileIndex, ist.StreamIndex,
                       MediaTypeName(ist.Stream->codecpar->codec_type).c_str());
        if (settings_.ExitOnError)
            throw FFmpegException(message);
        if (settings_.Verbose >= 0)
            FFLogger().Log(&task_, llVerbose, message);
    }
}

// Formats whose timestamps may jump (MPEG transport streams) are evened
// out: a jump beyond dts_delta_threshold, or any step back, moves the
// input's offset so that the stream goes on where it was.
void TTranscoder::CorrectDiscontinuity(TInputFile& input, TTranscodeInput& ist, AVPacket* packet) {
    // Correction needs a packet dts, a previous prediction, no copyts, and an input format that
    // declares AVFMT_TS_DISCONT.
    if (packet->dts == AV_NOPTS_VALUE || ist.NextPts == AV_NOPTS_VALUE ||
        settings_.CopyTimestamps || !(input.Context->iformat->flags & AVFMT_TS_DISCONT))
        return;
    const AVRational timeBase = ist.Stream->time_base;
    const int64_t packetDts = av::av_rescale_q(packet->dts, timeBase, kMicroseconds);
    const int64_t delta = packetDts - ist.NextPts;
    // A jump within the threshold that does not go back before the last Pts is left alone.
    // Example: with a 10 s threshold, NextPts 100 s and a packet at 3 s give delta -97 s, so the
    // offset grows by 97 s and the packet is moved to 100 s.
    if (std::llabs(delta) <= static_cast<int64_t>(settings_.DtsDeltaThreshold * AV_TIME_BASE) &&
        packetDts + 1 >= ist.Pts)
        return;
    input.TsOffset -= delta;
    if (settings_.Verbose >= 3)
        FFLogger().LogFmt(&task_, llVerbose, "timestamp discontinuity %lld, new offset= %lld",
                          static_cast<long long>(delta), static_cast<long long>(input.TsOffset));
    // The same delta, now in the stream's time base, is taken off this packet, since the new
    // offset only reaches later packets.
    const int64_t shift = av::av_rescale_q(delta, kMicroseconds, timeBase);
    packet->dts -= shift;
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts -= shift;
}

// Waits while the stream runs ahead of the wall clock since reading began.
void TTranscoder::KeepRealTime(const TTranscodeInput& ist) {
    // `ahead` is stream time minus wall time since the loop began. Example: Pts 5000000 with
    // 4200500 µs elapsed sleeps 799000 µs, rounded down to whole milliseconds.
    const int64_t ahead = ist.Pts - (av::av_gettime_relative() - loopStart_);
    if (ahead > 1000)
        av::av_usleep(static_cast<unsigned>(ahead / 1000 * 1000));
}

// Decodes (or copies) one packet; a null packet drains the decoder. -1
// when decoding failed.
int TTranscoder::ProcessPacket(TTranscodeInput& ist, AVPacket* packet) {
    // A packet's dts resets both the current and the predicted time of the stream (µs), before
    // either path runs.
    if (packet && packet->dts != AV_NOPTS_VALUE)
        ist.Pts = ist.NextPts = av::av_rescale_q(packet->dts, ist.Stream->time_base, kMicroseconds);
    // Copied streams have no decoder to drain, so a null packet does nothing here. Packets before
    // StartTime are not copied, and NextPts is advanced by the packet duration.
    if (!ist.DecodingNeeded) {
        if (!packet)
            return 0;
        if (ist.NextPts == AV_NOPTS_VALUE)
            ist.NextPts = ist.Pts;
        if (settings_.StartTime == 0 || ist.Pts >= settings_.StartTime)
            for (const int index : ist.Outputs)
                CopyPacket(osts_[index], ist, packet);
        if (packet->duration > 0)
            ist.NextPts += av::av_rescale_q(packet->duration, ist.Stream->time_base, kMicroseconds);
        return 0;
    }
    // Subtitles are decoded one packet at a time and are not drained.
    if (ist.Stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        if (packet)
            DecodeSubtitle(ist, packet);
        return 0;
    }
    return DecodePacket(ist, packet);
}

int TTranscoder::DecodePacket(TTranscodeInput& ist, const AVPacket* packet) {
    AVCodecContext* dec = ist.Decoder();
    // Drained keeps the null packet from being sent twice; once draining began, the decoder
    // accepts no further input.
    if (!packet && ist.Drained)
        return 0;
    int ret = av::avcodec_send_packet(dec, packet);
    if (!packet)
        ist.Drained = true;
    // AVERROR_EOF on send means the decoder is already draining, which is not counted as a
    // failure.
    bool failed = ret < 0 && ret != AVERROR_EOF;
    int frames = 0;
    if (failed)
        FFLogger().Log(&task_, llError, ErrorText("Decoding", ret));
    while (true) {
        ret = av::avcodec_receive_frame(dec, decoded_.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            break;
        if (ret < 0) {
            FFLogger().Log(&task_, llError, ErrorText("Decoding", ret));
            failed = true;
            // With a packet, the first receive error stops the loop. While draining, the loop
            // keeps receiving until EAGAIN or EOF.
            if (packet)
                break;
            continue; // draining: the decoder goes on with the next frame
        }
        // A second frame from one audio packet is logged once per stream at verbose > 0, and every
        // time at verbose > 1.
        if (packet && ++frames == 2 && ist.Stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
            ((!ist.MultiFrameWarned && settings_.Verbose > 0) || settings_.Verbose > 1)) {
            FFLogger().LogFmt(&task_, llError, "Multiple frames in a packet from stream %d",
                              ist.StreamIndex);
            ist.MultiFrameWarned = true;
        }
        HandleFrame(ist, decoded_.get());
        // decoded_ is unreferenced after each frame so it can receive the next one.
        av::av_frame_unref(decoded_.get());
    }
    // Draining also releases the picture the deinterlacer holds back.
    if (!packet && ist.Deinterlacer) // the last picture it holds back
        Deinterlace(ist, nullptr);
    return failed ? -1 : 0;
}

void TTranscoder::HandleFrame(TTranscodeInput& ist, AVFrame* frame) {
    const AVCodecContext* dec = ist.Decoder();
    // The frame time (µs) comes from best_effort_timestamp. When that is missing, the predicted
    // NextPts is used, and failing that the last Pts.
    int64_t pts = frame->best_effort_timestamp;
    pts = pts != AV_NOPTS_VALUE ? av::av_rescale_q(pts, ist.Stream->time_base, kMicroseconds)
                                : ist.NextPts;
    if (pts == AV_NOPTS_VALUE)
        pts = ist.Pts;
    ist.Pts = pts;
    int64_t duration = 0;
    if (dec->codec_type == AVMEDIA_TYPE_AUDIO) {
        // Audio duration comes from the sample count. Example: 1024 samples at 48000 Hz give
        // 1000000 × 1024 / 48000 = 21333 µs.
        if (frame->sample_rate > 0)
            duration = int64_t{AV_TIME_BASE} * frame->nb_samples / frame->sample_rate;
        // Volume is applied only when the frame can be made writable; otherwise the samples pass
        // unchanged.
        if (settings_.AudioVolume != 256 && av::av_frame_make_writable(frame) >= 0)
            ApplyVolume(frame, settings_.AudioVolume);
    } else {
        // Video duration is the packet duration when known, else one frame at the decoder's (or
        // stream's) rate extended by repeat_pict. Example: 25 fps with repeat_pict 2 gives 2 ×
        // 40000 = 80000 µs.
        AVRational rate = dec->framerate.num > 0 ? dec->framerate : ist.Stream->avg_frame_rate;
        if (frame->pkt_duration > 0)
            duration = av::av_rescale_q(frame->pkt_duration, ist.Stream->time_base, kMicroseconds);
        else if (rate.num > 0 && rate.den > 0)
            duration = av::av_rescale_q(1 + frame->repeat_pict / 2, av_inv_q(rate), kMicroseconds);
    }
    ist.NextPts = pts + duration;
    if (dec->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (settings_.SameQuant)
            TakeSourceQuality(ist, frame);
        // With deinterlacing on, the frame is handed to Deinterlace and not to OutputFrame here; a
        // failed deinterlacer falls back to the direct path.
        if (settings_.Deinterlace && !ist.DeinterlaceFailed) {
            Deinterlace(ist, frame);
            return;
        }
    }
    OutputFrame(ist, frame);
}

void TTranscoder::OutputFrame(TTranscodeInput& ist, AVFrame* frame) {
    const AVMediaType type = ist.Decoder()->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO)
        PreprocessFrame(ist, frame);
    // Frames before StartTime are decoded, to keep the decoder's state, but sent to no output.
    // Video is still preprocessed before this check.
    if (settings_.StartTime != 0 && ist.Pts < settings_.StartTime)
        return;
    for (const int index : ist.Outputs) {
        TTranscodeOutput& ost = osts_[index];
        // Copied outputs and outputs of inactive join groups take no decoded frames.
        if (!ost.EncodingNeeded || !ost.Active)
            continue;
        if (type == AVMEDIA_TYPE_VIDEO)
            VideoOut(ost, ist, frame);
        else
            AudioOut(ost, ist, frame);
    }
    ist.IsStart = false;
}

void TTranscoder::DecodeSubtitle(TTranscodeInput& ist, const AVPacket* packet) {
    AVSubtitle subtitle{};
    int got = 0;
    // avcodec_decode_subtitle2 takes a non-const packet, hence the const_cast; the packet is not
    // changed here.
    const int ret =
        av::avcodec_decode_subtitle2(ist.Decoder(), &subtitle, &got, const_cast<AVPacket*>(packet));
    if (ret < 0) {
        FFLogger().Log(&task_, llError, ErrorText("Decoding", ret));
        return;
    }
    if (!got)
        return;
    // Freed however the outputs end, an exception from one included.
    std::unique_ptr<AVSubtitle, void (*)(AVSubtitle*)> owner(&subtitle, av::avsubtitle_free);
    const int64_t pts = packet->pts != AV_NOPTS_VALUE
                            ? av::av_rescale_q(packet->pts, ist.Stream->time_base, kMicroseconds)
                            : AV_NOPTS_VALUE;
    // Subtitles whose stream Pts lies before StartTime are dropped; ist.Pts was set from the
    // packet dts in ProcessPacket.
    if (settings_.StartTime == 0 || ist.Pts >= settings_.StartTime)
        for (const int index : ist.Outputs)
            if (osts_[index].EncodingNeeded && osts_[index].Active)
                SubtitleOut(osts_[index], ist, &subtitle, pts);
}

void TTranscoder::CopyPacket(TTranscodeOutput& ost, TTranscodeInput& ist, const AVPacket* packet) {
    // Until an output has written something, packets that are not key frames are skipped, unless
    // CopyInitialNonKeyFrames allows them.
    if (!ost.WroteAny && !(packet->flags & AV_PKT_FLAG_KEY) &&
        settings_.CopyInitialNonKeyFrames == 0)
        return;
    PacketPtr out(av::av_packet_clone(packet));
    if (!out)
        throw FFmpegException("av_mallocz fail");
    const AVRational in = ist.Stream->time_base;
    // StartTime is subtracted so that copied streams start near zero. A missing dts is derived
    // from the stream's current Pts.
    const int64_t start = av::av_rescale_q(settings_.StartTime, kMicroseconds, in);
    if (out->pts != AV_NOPTS_VALUE)
        out->pts -= start;
    out->dts = out->dts != AV_NOPTS_VALUE
                   ? out->dts - start
                   : av::av_rescale_q(ist.Pts - settings_.StartTime, kMicroseconds, in);
    // After the shift, times go from the input stream's time base to the output stream's.
    av::av_packet_rescale_ts(out.get(), in, ost.Stream->time_base);
    const AVMediaType type = ost.Stream->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO)
        VideoBytes += out->size;
    else if (type == AVMEDIA_TYPE_AUDIO)
        AudioBytes += out->size;
    else
        SubtitleBytes += out->size;
    WritePacket(ost, out.get());
    // For copied streams, FrameNumber counts packets; ChooseInput compares it with the frame
    // limits.
    ++ost.FrameNumber;
}

void TTranscoder::Encode(TTranscodeOutput& ost, const AVFrame* frame) {
    AVCodecContext* enc = ost.Encoder();
    const bool video = enc->codec_type == AVMEDIA_TYPE_VIDEO;
    const char* failure = video ? "Video encoding failed" : "Audio encoding failed";
    // A null frame starts draining. AVERROR_EOF is accepted because draining twice is harmless.
    int ret = av::avcodec_send_frame(enc, frame);
    if (ret < 0 && ret != AVERROR_EOF)
        throw FFmpegException(ErrorText(failure, ret));
    // FramesSent lets FlushEncoder tell whether the encoder ever had a picture.
    if (frame)
        ost.FramesSent = true;
    while (true) {
        ret = av::avcodec_receive_packet(enc, encoded_.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return;
        if (ret < 0)
            throw FFmpegException(ErrorText(failure, ret));
        if (video) {
            VideoBytes += encoded_->size;
            size_t size = 0;
            const uint8_t* stats =
                av::av_packet_get_side_data(encoded_.get(), AV_PKT_DATA_QUALITY_STATS, &size);
            // The quality-stats side data starts with a little-endian 32-bit lambda, which
            // dividing by FF_QP2LAMBDA turns into a quantiser. Byte 4 holds the picture type and
            // byte 5 the count of 64-bit plane errors at offset 8, read only as far as the data
            // reaches.
            if (stats && size >= 4)
                ost.Quality =
                    static_cast<float>(static_cast<int32_t>(AV_RL32(stats))) / FF_QP2LAMBDA;
            // Picture type and the squared errors of the planes (PSNR).
            if (stats && size >= 6) {
                ost.PictureType = stats[4];
                const int errors = std::min<int>(stats[5], 3);
                for (int i = 0; i < errors && size >= 8 + 8 * static_cast<size_t>(i + 1); ++i)
                    ost.Errors[i] = AV_RL64(stats + 8 + 8 * i);
            }
            // A zero duration is raised to one tick of the encoder time base.
            if (encoded_->duration == 0)
                encoded_->duration = 1;
            WritePassLog(ost);
            if (!settings_.VstatsFileName.empty())
                FrameStatistics(ost, encoded_->size);
        } else {
            AudioBytes += encoded_->size;
        }
        // Encoder ticks are rescaled to the stream's time base before muxing.
        av::av_packet_rescale_ts(encoded_.get(), enc->time_base, ost.Stream->time_base);
        WritePacket(ost, encoded_.get());
    }
}

// Runs the stream's bitstream filters over the packet and hands what comes
// out to the muxer.
void TTranscoder::WritePacket(TTranscodeOutput& ost, AVPacket* packet) {
    packet->stream_index = ost.StreamIndex;
    std::vector<BsfPtr>& filters = ost.Record->BitstreamFilters;
    if (filters.empty()) {
        Mux(ost, packet);
        return;
    }
    // Depth-first through the chain: each packet a filter gives goes on to
    // the next filter before the filter is asked for more.
    PacketPtr work(av::av_packet_alloc());
    if (!work)
        throw FFmpegException("av_mallocz fail");
    // The lambda passes itself as `self` so it can recurse. Each filter's output goes straight to
    // the next index, and past the last filter to Mux.
    auto run = [&](auto&& self, size_t index, AVPacket* in) -> void {
        if (index == filters.size()) {
            Mux(ost, in);
            return;
        }
        AVBSFContext* filter = filters[index].get();
        // The filter is fed once, then emptied until EAGAIN (needs more input) or EOF. Any other
        // code is an error.
        int ret = av::av_bsf_send_packet(filter, in);
        while (ret >= 0) {
            PacketPtr out(av::av_packet_alloc());
            ret = av::av_bsf_receive_packet(filter, out.get());
            if (ret >= 0)
                self(self, index + 1, out.get());
        }
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
            const std::string text =
                ErrorText(FormatText("%s failed for stream %d, codec %s", filter->filter->name,
                                     ost.StreamIndex,
                                     ost.EncodingNeeded ? ost.Encoder()->codec->name : "copy"),
                          ret);
            // Filter errors end the task only with ExitOnError; otherwise they are logged and
            // writing goes on.
            if (settings_.ExitOnError)
                throw FFmpegException(text);
            FFLogger().Log(&task_, llError, text);
        }
    };
    // The filters work on a new reference. The caller's packet is unreferenced afterwards, so it
    // is empty when WritePacket returns.
    av::av_packet_ref(work.get(), packet);
    run(run, 0, work.get());
    av::av_packet_unref(packet);
}

void TTranscoder::Mux(TTranscodeOutput& ost, AVPacket* packet) {
    packet->stream_index = ost.StreamIndex;
    const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    // LastPts keeps the furthest end time (start + duration) in the stream's time base;
    // AV_NOPTS_VALUE is the smallest int64, so the first max replaces it.
    if (time != AV_NOPTS_VALUE)
        ost.LastPts = std::max(ost.LastPts, time + packet->duration);
    // WroteAny feeds the key-frame rule in CopyPacket and the empty-output check in AfterLoop.
    ost.WroteAny = true;
    const int ret =
        av::av_interleaved_write_frame(task_.OutputFile(ost.FileIndex).Context.get(), packet);
    if (ret < 0)
        throw FFmpegException(ErrorText("av_interleaved_write_frame()", ret));
}

void TTranscoder::FlushEncoder(TTranscodeOutput& ost) {
    // Joined groups share one encoder: the active group drains it.
    if (!ost.EncodingNeeded || !ost.Active)
        return;
    // Subtitles have nothing to drain except the clearing of the page still shown.
    const AVMediaType type = ost.Encoder()->codec_type;
    if (type == AVMEDIA_TYPE_SUBTITLE) {
        FlushSubtitleClear(ost, AV_NOPTS_VALUE); // the last page's clear
        return;
    }
    // The audio FIFO's remaining samples are encoded first, then the filter graph's pictures, and
    // only then is the encoder drained, so nothing held earlier in the chain is lost.
    if (type == AVMEDIA_TYPE_AUDIO)
        EncodeAudioFifo(ost, true);
    if (ost.Graph) // the pictures the filters still hold
        FilterVideo(ost, ists_[ost.SourceIndex], nullptr);
    // An encoder that never had a picture holds none; some cannot even be
    // asked (the tear-down readies those for closing).
    if (!ost.FramesSent && EncoderHangsUnfed(ost.Encoder()))
        return;
    // A null frame drains the encoder; Encode writes every packet still held.
    Encode(ost, nullptr);
}

void TTranscoder::AfterLoop() {
    // Each decoding input is drained, and then the outputs it feeds, in ists_ order.
    for (TTranscodeInput& ist : ists_) {
        if (!ist.DecodingNeeded)
            continue;
        ProcessPacket(ist, nullptr);
        for (const int index : ist.Outputs)
            FlushEncoder(osts_[index]);
    }
    // In join mode only output file 0 gets a trailer.
    const int count = task_.JoinMode() ? 1 : task_.OutputCount();
    for (int j = 0; j < count; ++j) {
        const int ret = av::av_write_trailer(task_.OutputFile(j).Context.get());
        if (ret < 0)
            throw FFmpegException(ErrorText("av_write_trailer()", ret));
    }
    // An output without a single packet holds only headers, which no
    // player opens: the file goes (when this conversion created it). Unless
    // a stop came first, that is a failure with its reason.
    std::string empty;
    // In join mode a packet from any output counts for the single file; otherwise only the outputs
    // of file j count.
    for (int j = 0; j < count; ++j) {
        const bool wrote = std::any_of(osts_.begin(), osts_.end(), [&](const auto& ost) {
            return ost.WroteAny && (task_.JoinMode() || ost.FileIndex == j);
        });
        if (wrote)
            continue;
        // An output without packets is marked for discarding, and the first such file name is kept
        // for the error text.
        task_.OutputFile(j).DiscardFile = true;
        if (empty.empty())
            empty = task_.OutputFile(j).FileName;
    }
    // The final report passes file -1, which becomes the -1 FileIndex of the last progress record.
    Report(true, -1);
    // An empty output raises an error only when no stop was requested.
    if (!empty.empty() && !task_.StopRequested())
        RaiseFFmpeg("Nothing was written to '%s': %s", empty.c_str(),
                    NothingWrittenReason().c_str());
}

std::string TTranscoder::NothingWrittenReason() const {
    // The reasons are checked in order and the first that fits is returned: size limit, zero
    // length, start past an input's end, and otherwise the generic one.
    if (sizeLimitReached_)
        return "the size limit (fs) was reached before the first packet";
    if (RecordingTimeSet() && settings_.RecordingTime <= 0)
        return "the length to convert (t) is zero";
    for (int i = 0; i < task_.InputCount(); ++i) {
        const AVFormatContext* input = task_.InputContext(i);
        // StartTime and the container duration are both in AV_TIME_BASE units, so they are
        // compared directly.
        if (settings_.StartTime > 0 && input->duration != AV_NOPTS_VALUE &&
            settings_.StartTime >= input->duration)
            return "the start position (ss) lies at or after the end of the input";
    }
    return "the input holds no picture or sound that could be converted";
}
