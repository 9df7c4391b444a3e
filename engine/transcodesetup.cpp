// Set-up and tear-down of a conversion: stream records, binding of every
// output stream to one input stream, stream copy or encoding, codec
// opening, headers and the stream mapping.
#include "ffapi.h"
#include "ffloader.h"
#include "transcoder.h"
#include "utils.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

} // namespace

void TCustomFFmpeg::Transcode() {
    Finished = false;
    stopRequested_.store(false);
    TTranscoder transcoder(*this);
    Finished = transcoder.Run();
}

TTranscoder::TTranscoder(TCustomFFmpeg& task) : task_(task), settings_(task.Settings()) {
}

TTranscoder::~TTranscoder() {
    TearDown();
}

void TTranscoder::Fail(const std::string& message) {
    FFLogger().Log(&task_, llError, message);
    throw FFmpegException(message);
}

void TTranscoder::Setup() {
    decoded_.reset(av::av_frame_alloc());
    encoded_.reset(av::av_packet_alloc());
    if (!decoded_ || !encoded_)
        throw FFmpegException("av_mallocz fail");
    ReadScalerFlags();
    CreateInputRecords();
    CreateOutputRecords();
    // Stream copy refusals (custom hook, plug-ins, previews) come first:
    // their messages say what is wrong with the request itself.
    for (TTranscodeOutput& ost : osts_)
        if (ost.Record->StreamCopy)
            PrepareStream(ost);
    for (TTranscodeOutput& ost : osts_)
        if (!ost.Record->StreamCopy)
            PrepareStream(ost);
    LogIgnoredOptions();
    OpenEncoders();
    OpenDecoders();
    for (TTranscodeOutput& ost : osts_)
        if (!Joined(ost)) // joined groups share the first group's streams
            InitBitstreamFilters(ost);
    MapMetadata();
    CopyChapters();
    WriteHeaders();
    LogSessionDescription();
    LogMapping();
}

// The scaler flags as the option store holds them ("sws_flags"), bicubic
// unless the user chose otherwise.
void TTranscoder::ReadScalerFlags() {
    scalerFlags_ = settings_.ScalerFlags;
    int64_t flags = 0;
    if (SwsContext* store = task_.Contexts().scaler.get();
        store && av::av_opt_get_int(store, "sws_flags", 0, &flags) >= 0 && flags > 0)
        scalerFlags_ = static_cast<int>(flags);
}

void TTranscoder::CreateInputRecords() {
    for (int f = 0; f < task_.InputCount(); ++f) {
        TInputFile& input = task_.InputFile(f);
        fileFirstStream_.push_back(static_cast<int>(ists_.size()));
        for (unsigned i = 0; i < input.Context->nb_streams; ++i) {
            TTranscodeInput ist;
            ist.FileIndex = f;
            ist.StreamIndex = static_cast<int>(i);
            ist.Stream = input.Context->streams[i];
            ist.Record = &input.Streams.at(i);
            ists_.push_back(std::move(ist));
        }
    }
    inputEnded_.assign(task_.InputCount(), false);
    inputNoPacket_.assign(task_.InputCount(), false);
    passStart_.assign(task_.InputCount(), AV_NOPTS_VALUE);
}

void TTranscoder::CreateOutputRecords() {
    int total = 0;
    for (int j = 0; j < task_.OutputCount(); ++j) {
        TOutputFile& output = task_.OutputFile(j);
        if (output.Streams.empty()) {
            av::av_dump_format(output.Context.get(), j, output.FileName.c_str(), 1);
            RaiseFFmpeg("Output file #%d does not contain any stream", j);
        }
        total += static_cast<int>(output.Streams.size());
    }
    const std::vector<TStreamMap>& maps = settings_.StreamMaps;
    if (!maps.empty() && static_cast<int>(maps.size()) != total)
        throw FFmpegException("Number of stream maps must match number of output streams");
    for (const TStreamMap& map : maps) {
        auto exists = [this](int file, int stream) {
            return file >= 0 && file < task_.InputCount() && stream >= 0 &&
                   stream < static_cast<int>(task_.InputFile(file).Context->nb_streams);
        };
        if (!exists(map.FileIndex, map.StreamIndex))
            RaiseFFmpeg("Could not find input stream #%d.%d", map.FileIndex, map.StreamIndex);
        if (!exists(map.SyncFileIndex, map.SyncStreamIndex))
            RaiseFFmpeg("Could not find sync stream #%d.%d", map.SyncFileIndex,
                        map.SyncStreamIndex);
    }
    int mapIndex = 0;
    for (int j = 0; j < task_.OutputCount(); ++j) {
        TOutputFile& output = task_.OutputFile(j);
        for (size_t k = 0; k < output.Streams.size(); ++k) {
            TTranscodeOutput ost;
            ost.FileIndex = j;
            ost.StreamIndex = static_cast<int>(k);
            ost.Record = &output.Streams[k];
            ost.Stream = output.Streams[k].Stream;
            ost.SourceIndex = FindSource(ost, maps.empty() ? -1 : mapIndex++);
            if (!maps.empty()) {
                const TStreamMap& map = maps[mapIndex - 1];
                ost.SyncIndex = fileFirstStream_[map.SyncFileIndex] + map.SyncStreamIndex;
            } else {
                ost.SyncIndex = ost.SourceIndex;
            }
            // Joined inputs are written one after another: the first one's
            // streams start.
            ost.Active = !task_.JoinMode() || j == 0;
            ists_[ost.SourceIndex].Discard = false;
            ists_[ost.SourceIndex].Outputs.push_back(static_cast<int>(osts_.size()));
            osts_.push_back(std::move(ost));
        }
    }
}

// The input stream that feeds `ost`: the map's; else among the unused
// streams of the same kind the one the library ranks best (the default
// stream, then the one with the most frames seen while the input was
// analysed: the library keeps that count to itself), else the one with
// the most frames the container counts (the first on ties); else the last
// stream of that kind.
int TTranscoder::FindSource(const TTranscodeOutput& ost, int mapIndex) {
    const AVMediaType type = ost.Record->Codec->codec_type;
    TOutputFile& output = task_.OutputFile(ost.FileIndex);
    auto fail = [&](const char* format, auto... args) {
        av::av_dump_format(output.Context.get(), ost.FileIndex, output.FileName.c_str(), 1);
        RaiseFFmpeg(format, args...);
    };
    if (mapIndex >= 0) {
        const TStreamMap& map = settings_.StreamMaps[mapIndex];
        const int index = fileFirstStream_[map.FileIndex] + map.StreamIndex;
        const AVMediaType sourceType = ists_[index].Stream->codecpar->codec_type;
        if (sourceType != type)
            fail("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)", map.FileIndex,
                 map.StreamIndex, MediaTypeName(sourceType).c_str(), ost.FileIndex, ost.StreamIndex,
                 MediaTypeName(type).c_str());
        return index;
    }
    const bool join = task_.JoinMode();
    std::vector<int> candidates;
    int last = -1;
    for (size_t i = 0; i < ists_.size(); ++i) {
        const TTranscodeInput& ist = ists_[i];
        if (ist.Stream->discard == AVDISCARD_ALL || ist.Stream->codecpar->codec_type != type)
            continue;
        last = static_cast<int>(i);
        if (ist.Discard && !(join && ist.FileIndex != ost.FileIndex))
            candidates.push_back(static_cast<int>(i));
    }
    // Candidates come in input order: each input is asked once.
    for (size_t c = 0; c < candidates.size(); ++c) {
        const int file = ists_[candidates[c]].FileIndex;
        if (c > 0 && ists_[candidates[c - 1]].FileIndex == file)
            continue;
        AVFormatContext* context = task_.InputFile(file).Context.get();
        const int best = av::av_find_best_stream(context, type, -1, -1, nullptr, 0);
        const int index = best >= 0 ? fileFirstStream_[file] + best : -1;
        if (std::find(candidates.begin(), candidates.end(), index) != candidates.end())
            return index;
    }
    int chosen = -1;
    int64_t chosenFrames = -1;
    for (const int i : candidates)
        if (ists_[i].Stream->nb_frames > chosenFrames) {
            chosen = i;
            chosenFrames = ists_[i].Stream->nb_frames;
        }
    if (chosen < 0 && !join && settings_.ProgramId == 0)
        chosen = last;
    if (chosen < 0)
        fail("Could not find input stream matching output stream #%d.%d (%s)", ost.FileIndex,
             ost.StreamIndex, MediaTypeName(type).c_str());
    return chosen;
}

void TTranscoder::PrepareStream(TTranscodeOutput& ost) {
    TTranscodeInput& ist = ists_[ost.SourceIndex];
    AVStream* in = ist.Stream;
    AVStream* out = ost.Stream;
    av::av_dict_copy(&out->metadata, in->metadata, AV_DICT_DONT_OVERWRITE);
    if (!Joined(ost))
        out->disposition = in->disposition;
    if (ost.Record->StreamCopy)
        PrepareCopy(ost, ist);
    else
        PrepareEncoding(ost, ist);
}

void TTranscoder::PrepareCopy(TTranscodeOutput& ost, TTranscodeInput& ist) {
    const AVCodecParameters* in = ist.Stream->codecpar;
    AVCodecParameters* out = ost.Stream->codecpar;
    const AVOutputFormat* format = task_.OutputFile(ost.FileIndex).Context->oformat;
    if (in->extradata_size > INT_MAX - 8)
        throw FFmpegException("icodec.extradata_size is invalid (too large)");
    if (in->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (task_.CustomHook)
            throw FFmpegException(
                "-vcodec copy and CustomHook are incompatible (frames are not decoded)");
        if (task_.UsingFrameHooks())
            throw FFmpegException(
                "-vcodec copy and -vhook are incompatible (frames are not decoded)");
        if (task_.PreviewFlags() &
            (TCustomFFmpeg::PreviewWindowBit | TCustomFFmpeg::PreviewBitmapBit))
            throw FFmpegException(
                "-vcodec copy and PostHooks are incompatible (frames are not decoded)");
    } else if (in->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (settings_.AudioVolume != 256)
            throw FFmpegException(
                "-acodec copy and -vol are incompatible (frames are not decoded)");
    } else if (in->codec_type != AVMEDIA_TYPE_SUBTITLE) {
        throw FFmpegException("invalid codec_type of output stream");
    }
    if (Joined(ost))
        return;
    const uint32_t tag = ost.Record->Codec->codec_tag;
    if (av::avcodec_parameters_copy(out, in) < 0)
        throw FFmpegException("av_mallocz fail");
    // Keep the source's tag only where the muxer reads it the same way.
    unsigned int mapped = 0;
    if (tag != 0)
        out->codec_tag = tag;
    else if (format->codec_tag &&
             !(av::av_codec_get_id(format->codec_tag, in->codec_tag) == in->codec_id ||
               !av::av_codec_get_tag2(format->codec_tag, in->codec_id, &mapped)))
        out->codec_tag = 0;
    if (in->codec_id == AV_CODEC_ID_MP3 && in->block_align == 1)
        out->block_align = 0;
    if (in->codec_id == AV_CODEC_ID_AC3)
        out->block_align = 0;
    ost.Stream->time_base = CopyTimeBase(ist);
    ost.Stream->avg_frame_rate = ist.Stream->avg_frame_rate;
    ost.Stream->r_frame_rate = ist.Stream->r_frame_rate;
    ost.Stream->sample_aspect_ratio = ist.Stream->sample_aspect_ratio;
}

// A finer clock than a frame (or a sample) that is also finer than a
// millisecond, as transport streams have (1/90000), would make muxers that
// count in time-base units (AVI) write a frame per tick: such streams get
// the clock of their frames or samples instead. Only pictures of a
// constant rate (their average rate is their base rate) change clocks: the
// times of a variable-rate stream could fall together on a coarser one.
AVRational TTranscoder::CopyTimeBase(const TTranscodeInput& ist) const {
    const AVRational timeBase = ist.Stream->time_base;
    const AVCodecParameters* par = ist.Stream->codecpar;
    AVRational frame{0, 1};
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        const AVRational rate = ist.Stream->r_frame_rate;
        if (rate.num > 0 && rate.den > 0 && av_cmp_q(rate, ist.Stream->avg_frame_rate) == 0)
            frame = av_inv_q(rate);
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0) {
        frame = AVRational{1, par->sample_rate};
    }
    if (frame.num <= 0 || timeBase.num <= 0 || timeBase.den <= 0)
        return timeBase;
    if (av_q2d(timeBase) < av_q2d(frame) && av_q2d(timeBase) < 0.001) {
        AVRational reduced{};
        av::av_reduce(&reduced.num, &reduced.den, frame.num, frame.den, INT_MAX);
        return reduced;
    }
    return timeBase;
}

void TTranscoder::PrepareEncoding(TTranscodeOutput& ost, TTranscodeInput& ist) {
    AVCodecContext* enc = ost.Encoder();
    const AVCodecContext* dec = ist.Decoder();
    switch (enc->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        ost.AudioFrame.reset(av::av_frame_alloc());
        if (!ost.AudioFrame)
            throw FFmpegException("av_fifo_alloc fail");
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        if (enc->time_base.num <= 0)
            enc->time_base = AVRational{1, 1000};
        break;
    case AVMEDIA_TYPE_VIDEO: {
        if (enc->pix_fmt == AV_PIX_FMT_NONE)
            throw FFmpegException("Video pixel format is unknown, stream cannot be encoded");
        ost.TopBand = settings_.FrameTopCrop;
        ost.BottomBand = settings_.FrameBottomCrop;
        ost.LeftBand = settings_.FrameLeftCrop;
        ost.RightBand = settings_.FrameRightCrop;
        ost.VideoCrop = ost.TopBand || ost.BottomBand || ost.LeftBand || ost.RightBand;
        ost.FirstTopBand = ost.TopBand;
        ost.FirstBottomBand = ost.BottomBand;
        ost.FirstLeftBand = ost.LeftBand;
        ost.FirstRightBand = ost.RightBand;
        ost.FullWidth = dec->width;
        ost.FullHeight = dec->height;
        ost.ResampleWidth = dec->width - ost.LeftBand - ost.RightBand;
        ost.ResampleHeight = dec->height - ost.TopBand - ost.BottomBand;
        ost.ResamplePixFmt = dec->pix_fmt;
        if (enc->width <= 0 || enc->height <= 0) {
            enc->width = ost.ResampleWidth;
            enc->height = ost.ResampleHeight;
        }
        // The source's chroma siting stays; its sample depth only while the
        // pictures reach the encoder unconverted.
        enc->chroma_sample_location = dec->chroma_sample_location;
        enc->bits_per_raw_sample = ost.ResampleWidth == enc->width &&
                                           ost.ResampleHeight == enc->height &&
                                           dec->pix_fmt == enc->pix_fmt
                                       ? dec->bits_per_raw_sample
                                       : 0;
        SetFieldOrder(ost, ist);
        if (!settings_.VideoFilters.empty())
            ConfigureFilters(ost, ist);
        break;
    }
    default:
        throw FFmpegException("invalid codec_type of output stream");
    }
    if (!dec)
        throw FFmpegException("invalid codec_type of output stream");
    ost.EncodingNeeded = true;
    ist.DecodingNeeded = true;
    if (!Joined(ost)) // joined groups go on with the first group's log
        OpenPassLog(ost, static_cast<int>(&ost - osts_.data()));
}

// The field order the muxer stores for interlaced encoding: "top", or the
// field shown first in the source.
void TTranscoder::SetFieldOrder(TTranscodeOutput& ost, const TTranscodeInput& ist) {
    AVCodecContext* enc = ost.Encoder();
    if (!(enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)))
        return;
    if (settings_.TopFieldFirst >= 0) {
        enc->field_order = settings_.TopFieldFirst ? AV_FIELD_TT : AV_FIELD_BB;
        return;
    }
    switch (ist.Stream->codecpar->field_order) {
    case AV_FIELD_TT:
    case AV_FIELD_BT: // pictures are coded in the order they are shown
        enc->field_order = AV_FIELD_TT;
        break;
    case AV_FIELD_BB:
    case AV_FIELD_TB:
        enc->field_order = AV_FIELD_BB;
        break;
    default:
        break;
    }
}

// "me_threshold" reaches the video encoders where the codec library still
// has it; the libraries of this platform dropped it, which each output that
// encodes pictures says once.
void TTranscoder::LogIgnoredOptions() {
    if (settings_.MeThreshold == 0)
        return;
    const int outputs = task_.JoinMode() ? 1 : task_.OutputCount();
    for (int j = 0; j < outputs; ++j) {
        bool ignored = false;
        for (TTranscodeOutput& ost : osts_)
            if (ost.FileIndex == j && ost.EncodingNeeded &&
                ost.Encoder()->codec_type == AVMEDIA_TYPE_VIDEO &&
                av::av_opt_set_int(ost.Encoder(), "me_threshold", settings_.MeThreshold, 0) < 0)
                ignored = true;
        if (ignored)
            FFLogger().LogFmt(&task_, llWarning,
                              "Warning: -me_threshold is not supported by the codec library, "
                              "ignored for output file #%d",
                              j);
    }
}

// A stream record of a later group of a joined output: it shares the
// first group's muxed stream and encoder.
bool TTranscoder::Joined(const TTranscodeOutput& ost) const {
    return task_.JoinMode() && ost.FileIndex > 0;
}

void TTranscoder::OpenEncoders() {
    for (TTranscodeOutput& ost : osts_) {
        if (!ost.EncodingNeeded || Joined(ost))
            continue;
        AVCodecContext* enc = ost.Encoder();
        const std::string kindText = MediaTypeName(enc->codec_type);
        const AVCodec* encoder =
            ost.Record->Encoder ? ost.Record->Encoder : av::avcodec_find_encoder(enc->codec_id);
        if (!encoder)
            Fail(FormatText("Encoder (codec id %d) not found for output stream #%d.%d (%s)",
                            static_cast<int>(enc->codec_id), ost.FileIndex, ost.StreamIndex,
                            kindText.c_str()));
        if (enc->codec_type == AVMEDIA_TYPE_SUBTITLE)
            TakeSubtitleHeader(ost);
        AVDictionary* options = nullptr;
        av::av_dict_copy(&options, ost.Record->EncoderOptions.get(), 0);
        int ret;
        {
            std::lock_guard lock(CodecLock());
            ret = av::avcodec_open2(enc, encoder, &options);
        }
        if (ret >= 0)
            WarnUnusedOptions(ost, options);
        av::av_dict_free(&options);
        if (ret < 0)
            Fail(FormatText("Error while opening encoder for output stream #%d.%d (%s) - maybe "
                            "incorrect parameters such as bit_rate, rate, width or height. Please "
                            "check error log message to find out more detail information.",
                            ost.FileIndex, ost.StreamIndex, kindText.c_str()));
        ost.EncoderOpen = true;
        GlobalHeaderBytes += enc->extradata_size;
        if (av::avcodec_parameters_from_context(ost.Stream->codecpar, enc) < 0)
            throw FFmpegException("av_mallocz fail");
        ost.Stream->time_base = enc->time_base;
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO)
            ost.Stream->avg_frame_rate = enc->framerate;
        if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
            ost.Fifo.reset(
                av::av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024));
            if (!ost.Fifo)
                throw FFmpegException("av_fifo_alloc fail");
        }
    }
}

// Text subtitle encoders need the styles header (ASS) their source's
// decoder makes when it opens: that decoder is opened first and its header
// copied.
void TTranscoder::TakeSubtitleHeader(TTranscodeOutput& ost) {
    TTranscodeInput& ist = ists_[ost.SourceIndex];
    if (!ist.DecodingNeeded || ost.Encoder()->subtitle_header)
        return;
    if (!ist.DecoderOpen)
        OpenDecoder(ist);
    const AVCodecContext* dec = ist.Decoder();
    if (!dec->subtitle_header || dec->subtitle_header_size <= 0)
        return;
    AVCodecContext* enc = ost.Encoder();
    enc->subtitle_header = static_cast<uint8_t*>(av::av_mallocz(dec->subtitle_header_size + 1));
    if (!enc->subtitle_header)
        throw FFmpegException("av_mallocz fail");
    std::memcpy(enc->subtitle_header, dec->subtitle_header, dec->subtitle_header_size);
    enc->subtitle_header_size = dec->subtitle_header_size;
}

// Options the encoder left in the dictionary were meant for another encoder
// of the same kind (libx264's "crf" with mpeg4, say): worth a word, not a
// refusal.
void TTranscoder::WarnUnusedOptions(const TTranscodeOutput& ost, const AVDictionary* left) {
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av::av_dict_get(left, "", entry, AV_DICT_IGNORE_SUFFIX)))
        FFLogger().LogFmt(
            &task_, llWarning, "Encoder option %s=%s was not used by %s for output stream #%d.%d",
            entry->key, entry->value, ost.Encoder()->codec->name, ost.FileIndex, ost.StreamIndex);
}

void TTranscoder::OpenDecoder(TTranscodeInput& ist) {
    AVCodecContext* dec = ist.Decoder();
    const std::string kindText = MediaTypeName(dec->codec_type);
    const AVCodec* decoder = ist.Record->ForcedDecoder ? ist.Record->ForcedDecoder
                                                       : av::avcodec_find_decoder(dec->codec_id);
    if (!decoder)
        Fail(FormatText("Decoder (codec id %d) not found for input stream #%d.%d (%s)",
                        static_cast<int>(dec->codec_id), ist.FileIndex, ist.StreamIndex,
                        kindText.c_str()));
    // "sameq" codes each picture at the quantiser its source had, which
    // the decoder then exports with the picture.
    if (settings_.SameQuant && dec->codec_type == AVMEDIA_TYPE_VIDEO)
        dec->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
    int ret;
    {
        std::lock_guard lock(CodecLock());
        ret = av::avcodec_open2(dec, decoder, nullptr);
    }
    if (ret < 0)
        Fail(FormatText("Error while opening decoder for input stream #%d.%d (%s)", ist.FileIndex,
                        ist.StreamIndex, kindText.c_str()));
    ist.DecoderOpen = true;
}

void TTranscoder::OpenDecoders() {
    for (TTranscodeInput& ist : ists_)
        if (ist.DecodingNeeded && !ist.DecoderOpen)
            OpenDecoder(ist);
    for (TTranscodeInput& ist : ists_) {
        const AVRational rate = ist.Stream->avg_frame_rate;
        const AVCodecContext* dec = ist.Decoder();
        ist.Pts =
            dec && rate.num > 0 && rate.den > 0
                ? -av::av_rescale_q(dec->has_b_frames, av_inv_q(rate), AVRational{1, AV_TIME_BASE})
                : 0;
        ist.NextPts = AV_NOPTS_VALUE;
        ist.IsStart = true;
    }
}

// The stream's bitstream filters take its final parameters.
void TTranscoder::InitBitstreamFilters(TTranscodeOutput& ost) {
    const AVCodecParameters* par = ost.Stream->codecpar;
    AVRational timeBase = ost.Stream->time_base;
    for (BsfPtr& filter : ost.Record->BitstreamFilters) {
        if (av::avcodec_parameters_copy(filter->par_in, par) < 0)
            throw FFmpegException("av_mallocz fail");
        filter->time_base_in = timeBase;
        const int ret = av::av_bsf_init(filter.get());
        if (ret < 0)
            throw FFmpegException(ErrorText(
                FormatText("%s failed for stream %d", filter->filter->name, ost.StreamIndex), ret));
        par = filter->par_out;
        timeBase = filter->time_base_out;
    }
    if (!ost.Record->BitstreamFilters.empty() &&
        av::avcodec_parameters_copy(ost.Stream->codecpar, par) < 0)
        throw FFmpegException("av_mallocz fail");
}

// map_meta_data: an input file's metadata goes into an output file, where
// the output has no value of its own for a key.
void TTranscoder::MapMetadata() {
    for (const TMetadataMap& map : settings_.MetadataMaps) {
        const int outputs = task_.JoinMode() ? 1 : task_.OutputCount();
        if (map.OutFile < 0 || map.OutFile >= outputs)
            Fail(FormatText("Invalid output file index %d map_meta_data(%d,%d)", map.OutFile,
                            map.OutFile, map.InFile));
        if (map.InFile < 0 || map.InFile >= task_.InputCount())
            Fail(FormatText("Invalid input file index %d map_meta_data(%d,%d)", map.InFile,
                            map.OutFile, map.InFile));
        AVFormatContext* out = task_.OutputFile(map.OutFile).Context.get();
        const AVFormatContext* in = task_.InputFile(map.InFile).Context.get();
        if (av::av_dict_copy(&out->metadata, in->metadata, AV_DICT_DONT_OVERWRITE) < 0)
            throw FFmpegException("av_mallocz fail");
    }
}

// Chapters of every input go into every output, shifted by the output's
// start and cut at its length. Joined inputs follow one another, so the
// chapters of each are also shifted by the lengths of the inputs before it
// (an input after one of unknown length has nowhere to put its chapters).
void TTranscoder::CopyChapters() {
    const bool join = task_.JoinMode();
    const int outputs = join ? 1 : task_.OutputCount();
    int64_t joinedBefore = 0; // microseconds
    for (int f = 0; f < task_.InputCount(); ++f) {
        const TInputFile& input = task_.InputFile(f);
        const AVFormatContext* in = input.Context.get();
        if (joinedBefore < 0)
            break;
        const int64_t shift = joinedBefore;
        if (join)
            joinedBefore = in->duration > 0 ? joinedBefore + in->duration : -1;
        for (int j = 0; j < outputs; ++j) {
            AVFormatContext* out = task_.OutputFile(j).Context.get();
            for (unsigned c = 0; c < in->nb_chapters; ++c) {
                const AVChapter* chapter = in->chapters[c];
                const int64_t offset =
                    av::av_rescale_q(settings_.StartTime - input.TsOffset - shift, kMicroseconds,
                                     chapter->time_base);
                const int64_t length = RecordingTimeSet()
                                           ? av::av_rescale_q(settings_.RecordingTime,
                                                              kMicroseconds, chapter->time_base)
                                           : INT64_MAX;
                if (chapter->end < offset)
                    continue;
                if (length != INT64_MAX && chapter->start > offset + length)
                    break;
                AddChapter(out, chapter, std::max<int64_t>(0, chapter->start - offset),
                           std::min(chapter->end - offset, length));
            }
        }
    }
}

void TTranscoder::AddChapter(AVFormatContext* out, const AVChapter* from, int64_t start,
                             int64_t end) {
    auto* chapter = static_cast<AVChapter*>(av::av_mallocz(sizeof(AVChapter)));
    if (!chapter)
        throw FFmpegException("av_mallocz fail");
    chapter->id = from->id;
    chapter->time_base = from->time_base;
    chapter->start = start;
    chapter->end = end;
    if (av::av_dict_copy(&chapter->metadata, from->metadata, 0) < 0) {
        av::av_dict_free(&chapter->metadata);
        av::av_free(chapter);
        throw FFmpegException("av_mallocz fail");
    }
    // The muxer's context frees the array and its chapters.
    void* grown = av::av_realloc_array(out->chapters, out->nb_chapters + 1, sizeof(AVChapter*));
    if (!grown) {
        av::av_dict_free(&chapter->metadata);
        av::av_free(chapter);
        throw FFmpegException("av_realloc fail");
    }
    out->chapters = static_cast<AVChapter**>(grown);
    out->chapters[out->nb_chapters++] = chapter;
}

// When every output is an RTP stream, the session description a receiver
// needs is logged.
void TTranscoder::LogSessionDescription() {
    const int count = task_.JoinMode() ? 1 : task_.OutputCount();
    std::vector<AVFormatContext*> contexts;
    for (int j = 0; j < count; ++j) {
        AVFormatContext* context = task_.OutputFile(j).Context.get();
        if (std::strcmp(context->oformat->name, "rtp") != 0)
            return;
        contexts.push_back(context);
    }
    if (contexts.empty())
        return;
    char sdp[2048] = {};
    if (av::av_sdp_create(contexts.data(), static_cast<int>(contexts.size()), sdp, sizeof sdp) < 0)
        return;
    FFLogger().Log(&task_, llInfo, "SDP:\r\n" + Trim(sdp));
}

void TTranscoder::WriteHeaders() {
    const int count = task_.JoinMode() ? 1 : task_.OutputCount();
    for (int j = 0; j < count; ++j) {
        TOutputFile& output = task_.OutputFile(j);
        AVDictionary* options = nullptr;
        av::av_dict_copy(&options, output.MuxerOptions.get(), 0);
        const int ret = av::avformat_write_header(output.Context.get(), &options);
        av::av_dict_free(&options);
        if (ret < 0) {
            av::av_dump_format(output.Context.get(), j, output.FileName.c_str(), 1);
            Fail(FormatText(
                "Could not write header for output file #%d (incorrect codec parameters ?)", j));
        }
    }
    headersWritten_ = true;
}

void TTranscoder::LogMapping() {
    const int count = task_.JoinMode() ? 1 : task_.OutputCount();
    for (int j = 0; j < count; ++j)
        av::av_dump_format(task_.OutputFile(j).Context.get(), j,
                           task_.OutputFile(j).FileName.c_str(), 1);
    if (settings_.Verbose < 0)
        return;
    FFLogger().Log(&task_, llVerbose, "Stream mapping:");
    for (const TTranscodeOutput& ost : osts_) {
        const TTranscodeInput& ist = ists_[ost.SourceIndex];
        const std::string kind = MediaTypeName(ost.Stream->codecpar->codec_type);
        FFLogger().Log(&task_, llVerbose,
                       FormatText("  Stream #%d.%d -> #%d.%d (%s)", ist.FileIndex, ist.StreamIndex,
                                  task_.JoinMode() ? 0 : ost.FileIndex, ost.StreamIndex,
                                  kind.c_str()));
        if (ost.SyncIndex != ost.SourceIndex) {
            const TTranscodeInput& sync = ists_[ost.SyncIndex];
            FFLogger().Log(&task_, llVerbose,
                           FormatText(" [sync #%d.%d (%s)]", sync.FileIndex, sync.StreamIndex,
                                      MediaTypeName(sync.Stream->codecpar->codec_type).c_str()));
        }
    }
}

// Frees every state of the run and closes the codecs it opened (freeing
// takes CodecLock); the codec settings go with them, so a task runs once.
void TTranscoder::TearDown() {
    for (TTranscodeOutput& ost : osts_) {
        // The statistics of a second pass are ours to free.
        if (ost.Record && ost.Record->Codec)
            av::av_freep(&ost.Record->Codec->stats_in);
        if (ost.EncoderOpen) {
            if (!ost.FramesSent)
                ReadyUnfedEncoderForClose(ost.Record->Codec.get());
            ost.Record->Codec.reset();
        }
        ost.PassLog.reset();
        ost.EncoderOpen = false;
        ost.Scaler.reset();
        ost.Scaled.reset();
        ost.FilterSource = ost.FilterSink = nullptr;
        ost.Graph.reset();
        ost.Filtered.reset();
        ost.Resampler.reset();
        ost.Fifo.reset();
        ost.AudioFrame.reset();
        av::av_channel_layout_uninit(&ost.ResamplerInLayout);
    }
    for (TTranscodeInput& ist : ists_) {
        if (ist.DecoderOpen)
            ist.Record->Decoder.reset();
        ist.DecoderOpen = false;
    }
    osts_.clear();
    ists_.clear();
}
