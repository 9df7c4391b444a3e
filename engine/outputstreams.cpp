// Creating the streams of an output. Each creation takes the per-stream
// settings given since the previous one (codec name, copy flag, tag,
// language) and resets them, so options between two creations apply to the
// stream created next. Encoder settings go into the stream's own codec
// context, which the transcode set-up opens.
#include "codeclookup.h"
#include "ffapi.h"
#include "ffmpegtask.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// "start,end,q" groups separated by "/": q > 0 is a fixed quantiser, q <= 0
// a quality factor of -q/100.
std::vector<RcOverride> ParseRcOverride(const std::string& text) {
    std::vector<RcOverride> groups;
    size_t begin = 0;
    while (begin <= text.size()) {
        const size_t end = std::min(text.find('/', begin), text.size());
        const std::string group = text.substr(begin, end - begin);
        int start = 0;
        int last = 0;
        int q = 0;
        int used = 0;
        if (std::sscanf(group.c_str(), "%d,%d,%d%n", &start, &last, &q, &used) != 3 ||
            static_cast<size_t>(used) != group.size())
            throw FFmpegException("error parsing rc_override");
        RcOverride o{};
        o.start_frame = start;
        o.end_frame = last;
        o.qscale = q > 0 ? q : 0;
        o.quality_factor = q > 0 ? 1.0f : -static_cast<float>(q) / 100.0f;
        groups.push_back(o);
        begin = end + 1;
    }
    return groups;
}

// A 64-entry matrix the codec context owns (freed with the context).
uint16_t* CopyMatrix(const TQuantMatrix& matrix) {
    auto* copy = static_cast<uint16_t*>(av::av_malloc(sizeof(uint16_t) * matrix.size()));
    if (!copy)
        throw FFmpegException("Cannot allocate a quantiser matrix");
    std::memcpy(copy, matrix.data(), sizeof(uint16_t) * matrix.size());
    return copy;
}

// The frame rate the encoder supports that is nearest to `rate`.
AVRational NearestFrameRate(const AVCodec* encoder, AVRational rate) {
    if (!encoder || !encoder->supported_framerates)
        return rate;
    return encoder
        ->supported_framerates[av::av_find_nearest_q_idx(rate, encoder->supported_framerates)];
}

// `format` when the encoder takes it, else the encoder's first format. The
// MJPEG encoder also takes the non-full-range formats below normal
// strictness.
int SupportedPixelFormat(const AVCodec* encoder, int format, int strict) {
    if (!encoder || !encoder->pix_fmts)
        return format;
    if (encoder->id == AV_CODEC_ID_MJPEG) {
        // The encoder lists limited-range YUV but opens with it only when
        // the strictness is relaxed; otherwise the full-range twin is used.
        if (strict < FF_COMPLIANCE_NORMAL &&
            (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV422P))
            return format;
        if (format == AV_PIX_FMT_YUV420P)
            return AV_PIX_FMT_YUVJ420P;
        if (format == AV_PIX_FMT_YUV422P)
            return AV_PIX_FMT_YUVJ422P;
        if (format == AV_PIX_FMT_YUV444P)
            return AV_PIX_FMT_YUVJ444P;
    }
    for (const AVPixelFormat* p = encoder->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        if (*p == format)
            return format;
    return encoder->pix_fmts[0];
}

int SupportedSampleFormat(const AVCodec* encoder, int format) {
    if (!encoder || !encoder->sample_fmts)
        return format;
    for (const AVSampleFormat* f = encoder->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == format)
            return format;
    return encoder->sample_fmts[0];
}

// The supported rate closest to `rate` (the first of two equally close).
int ClosestSampleRate(const AVCodec* encoder, int rate) {
    if (!encoder || !encoder->supported_samplerates)
        return rate;
    int best = encoder->supported_samplerates[0];
    for (const int* r = encoder->supported_samplerates; *r != 0; ++r)
        if (std::abs(*r - rate) < std::abs(best - rate))
            best = *r;
    return best;
}

} // namespace

void TCustomFFmpeg::NewOutputStream(AVMediaType type) {
    if (outputs_.empty())
        throw FFmpegException("At least one output file must be specified");
    TOutputFile& output = *outputs_.back();
    if (type == AVMEDIA_TYPE_VIDEO)
        NewVideoStream(output);
    else if (type == AVMEDIA_TYPE_AUDIO)
        NewAudioStream(output);
    else
        NewSubtitleStream(output);
}

// The encoder named by an option, or the one for the codec the format
// suggests for this file name. `codecId` receives the codec even when no
// encoder for it exists (the transcode set-up then reports it).
const AVCodec* TCustomFFmpeg::ChooseEncoder(const TOutputFile& output, AVMediaType type,
                                            const std::string& name, int& codecId) {
    if (!name.empty()) {
        std::string error;
        const AVCodec* encoder =
            FindCodecByName(name, type, contexts_.codec[type]->strict_std_compliance, true, error);
        if (!encoder)
            throw FFmpegException(error);
        codecId = encoder->id;
        return encoder;
    }
    codecId = av::av_guess_codec(output.Context->oformat, nullptr, output.FileName.c_str(), nullptr,
                                 type);
    return codecId != AV_CODEC_ID_NONE ? av::avcodec_find_encoder(static_cast<AVCodecID>(codecId))
                                       : nullptr;
}

// A new stream of the muxer with its own codec context and the task's
// bitstream-filter chain for the kind, which the stream takes over.
TOutputStream& TCustomFFmpeg::AddOutputStream(TOutputFile& output, AVMediaType type,
                                              const AVCodec* encoder) {
    AVFormatContext* context = output.Context.get();
    const unsigned index = context->nb_streams;
    CodecContextPtr codec(av::avcodec_alloc_context3(encoder));
    AVStream* stream = codec ? av::avformat_new_stream(context, nullptr) : nullptr;
    if (!stream)
        throw FFmpegException("Could not alloc stream");
    if (index < settings_.StreamIds.size())
        stream->id = settings_.StreamIds[index];
    codec->codec_type = type;
    codec->thread_count = 0; // automatic
    TOutputStream record;
    record.Stream = stream;
    record.Codec = std::move(codec);
    record.Encoder = encoder;
    record.BitstreamFilters = std::move(BitstreamFilters(type));
    BitstreamFilters(type).clear();
    output.Streams.push_back(std::move(record));
    return output.Streams.back();
}

void TCustomFFmpeg::SetGlobalHeader(AVCodecContext* codec, const AVOutputFormat* format,
                                    bool video) {
    const bool formatWants = (format->flags & AVFMT_GLOBALHEADER) != 0;
    const int mode = video ? settings_.VideoGlobalHeader : 0;
    if ((mode & 1) || (mode == 0 && formatWants))
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (mode & 2)
        codec->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
}

TOutputStream& TCustomFFmpeg::AddCodedStream(TOutputFile& output, AVMediaType type, bool copy,
                                             const std::string& codecName, uint32_t codecTag) {
    int codecId = AV_CODEC_ID_NONE;
    const AVCodec* encoder = copy ? nullptr : ChooseEncoder(output, type, codecName, codecId);
    TOutputStream& stream = AddOutputStream(output, type, encoder);
    AVCodecContext* codec = stream.Codec.get();
    stream.StreamCopy = copy;
    stream.EncoderForced = encoder && !codecName.empty();
    if (codecTag != 0)
        codec->codec_tag = codecTag;
    if (!copy)
        codec->codec_id = static_cast<AVCodecID>(codecId);
    return stream;
}

void TCustomFFmpeg::NewVideoStream(TOutputFile& output) {
    TTaskSettings& s = settings_;
    if (!s.VideoStreamCopy && !s.RcOverride.empty())
        ParseRcOverride(s.RcOverride); // refused before the stream exists
    TOutputStream& stream = AddCodedStream(output, AVMEDIA_TYPE_VIDEO, s.VideoStreamCopy,
                                           s.VideoCodecName, s.VideoCodecTag);
    AVCodecContext* codec = stream.Codec.get();
    // The picture's sample aspect from its display aspect and size (a 4:3
    // picture when the size is unknown).
    const double sar = s.FrameWidth > 0 && s.FrameHeight > 0
                           ? s.FrameAspectRatio * s.FrameHeight / s.FrameWidth
                           : s.FrameAspectRatio * 3.0 / 4.0;
    const AVRational sampleAspect = av::av_d2q(sar, 255);
    if (stream.StreamCopy) {
        codec->sample_aspect_ratio = stream.Stream->sample_aspect_ratio = sampleAspect;
    } else {
        SetVideoEncoding(stream, sampleAspect);
    }
    SetGlobalHeader(codec, output.Context->oformat, true);
    stream.EncoderOptions.reset(contexts_.CodecOpenOptions(AVMEDIA_TYPE_VIDEO));
    if (!s.VideoLanguage.empty()) {
        av::av_dict_set(&stream.Stream->metadata, "language", s.VideoLanguage.c_str(), 0);
        s.VideoLanguage.clear();
    }
    s.VideoDisable = false;
    s.VideoCodecName.clear();
    s.VideoStreamCopy = false;
    s.FramePixFmt = AV_PIX_FMT_NONE;
}

void TCustomFFmpeg::SetVideoEncoding(TOutputStream& stream, AVRational sampleAspect) {
    const TTaskSettings& s = settings_;
    AVCodecContext* codec = stream.Codec.get();
    ApplyOptions(contexts_, codec, contexts_.codec[AVMEDIA_TYPE_VIDEO].get(),
                 AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    AVRational fps = s.FrameRate.num > 0 && s.FrameRate.den > 0 ? s.FrameRate : AVRational{25, 1};
    if (!s.ForceFps)
        fps = NearestFrameRate(stream.Encoder, fps);
    codec->time_base = AVRational{fps.den, fps.num};
    codec->framerate = fps;
    stream.Stream->time_base = codec->time_base;
    codec->width = s.FrameWidth;
    codec->height = s.FrameHeight;
    codec->sample_aspect_ratio = stream.Stream->sample_aspect_ratio = sampleAspect;
    codec->pix_fmt = static_cast<AVPixelFormat>(
        SupportedPixelFormat(stream.Encoder, s.FramePixFmt, codec->strict_std_compliance));
    if (s.IntraOnly)
        codec->gop_size = 0;
    if (s.VideoQScale != 0.0 || s.SameQuant) {
        codec->flags |= AV_CODEC_FLAG_QSCALE;
        codec->global_quality = static_cast<int>(FF_QP2LAMBDA * s.VideoQScale);
    }
    if (s.IntraMatrix)
        codec->intra_matrix = CopyMatrix(*s.IntraMatrix);
    if (s.InterMatrix)
        codec->inter_matrix = CopyMatrix(*s.InterMatrix);
    SetVideoRateControl(codec);
}

void TCustomFFmpeg::SetVideoRateControl(AVCodecContext* codec) {
    const TTaskSettings& s = settings_;
    if (!s.RcOverride.empty()) {
        const std::vector<RcOverride> groups = ParseRcOverride(s.RcOverride);
        auto* table =
            static_cast<RcOverride*>(av::av_malloc_array(groups.size(), sizeof(RcOverride)));
        if (!table)
            throw FFmpegException("Cannot allocate the rate-control overrides");
        std::memcpy(table, groups.data(), groups.size() * sizeof(RcOverride));
        codec->rc_override = table;
        codec->rc_override_count = static_cast<int>(groups.size());
    }
    if (codec->rc_initial_buffer_occupancy == 0)
        codec->rc_initial_buffer_occupancy =
            static_cast<int>(int64_t{codec->rc_buffer_size} * 3 / 4); // any int buffer size
    codec->intra_dc_precision = s.IntraDcPrecision - 8;
    if (s.Psnr)
        codec->flags |= AV_CODEC_FLAG_PSNR;
    if (s.Pass == 1)
        codec->flags |= AV_CODEC_FLAG_PASS1;
    else if (s.Pass == 2)
        codec->flags |= AV_CODEC_FLAG_PASS2;
}

void TCustomFFmpeg::NewAudioStream(TOutputFile& output) {
    TTaskSettings& s = settings_;
    TOutputStream& stream = AddCodedStream(output, AVMEDIA_TYPE_AUDIO, s.AudioStreamCopy,
                                           s.AudioCodecName, s.AudioCodecTag);
    AVCodecContext* codec = stream.Codec.get();
    if (stream.StreamCopy) {
        av::av_channel_layout_default(&codec->ch_layout, s.AudioChannels);
        codec->sample_rate = s.AudioSampleRate;
    } else {
        SetAudioEncoding(stream);
    }
    SetGlobalHeader(codec, output.Context->oformat, false);
    stream.EncoderOptions.reset(contexts_.CodecOpenOptions(AVMEDIA_TYPE_AUDIO));
    if (!s.AudioLanguage.empty()) {
        av::av_dict_set(&stream.Stream->metadata, "language", s.AudioLanguage.c_str(), 0);
        s.AudioLanguage.clear();
    }
    s.AudioDisable = false;
    s.AudioCodecName.clear();
    s.AudioStreamCopy = false;
}

void TCustomFFmpeg::SetAudioEncoding(TOutputStream& stream) {
    const TTaskSettings& s = settings_;
    AVCodecContext* codec = stream.Codec.get();
    ApplyOptions(contexts_, codec, contexts_.codec[AVMEDIA_TYPE_AUDIO].get(),
                 AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    if (s.AudioQScale > -99999.0) {
        codec->flags |= AV_CODEC_FLAG_QSCALE;
        codec->global_quality = static_cast<int>(FF_QP2LAMBDA * s.AudioQScale);
    }
    // The input's layout when it has as many channels as asked for, else
    // the usual layout of that many channels.
    av::av_channel_layout_uninit(&codec->ch_layout);
    if (s.AudioChannelLayout != 0 && std::popcount(s.AudioChannelLayout) == s.AudioChannels)
        av::av_channel_layout_from_mask(&codec->ch_layout, s.AudioChannelLayout);
    else
        av::av_channel_layout_default(&codec->ch_layout, s.AudioChannels);
    codec->sample_fmt =
        static_cast<AVSampleFormat>(SupportedSampleFormat(stream.Encoder, s.AudioSampleFmt));
    codec->sample_rate = ClosestSampleRate(stream.Encoder, s.AudioSampleRate);
    if (codec->sample_rate != s.AudioSampleRate)
        FFLogger().LogFmt(this, llWarning,
                          "Requested sampling rate unsupported using closest supported (%d)",
                          codec->sample_rate);
    codec->time_base = AVRational{1, codec->sample_rate};
    stream.Stream->time_base = codec->time_base;
}

void TCustomFFmpeg::NewSubtitleStream(TOutputFile& output) {
    TTaskSettings& s = settings_;
    // Without a name the format's subtitle codec is taken, as for pictures
    // and sound, so that a format with subtitles gets an encoder.
    TOutputStream& stream = AddCodedStream(output, AVMEDIA_TYPE_SUBTITLE, s.SubtitleStreamCopy,
                                           s.SubtitleCodecName, s.SubtitleCodecTag);
    AVCodecContext* codec = stream.Codec.get();
    if (!stream.StreamCopy) {
        ApplyOptions(contexts_, codec, contexts_.codec[AVMEDIA_TYPE_SUBTITLE].get(),
                     AV_OPT_FLAG_SUBTITLE_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    }
    stream.EncoderOptions.reset(contexts_.CodecOpenOptions(AVMEDIA_TYPE_SUBTITLE));
    if (!s.SubtitleLanguage.empty()) {
        av::av_dict_set(&stream.Stream->metadata, "language", s.SubtitleLanguage.c_str(), 0);
        s.SubtitleLanguage.clear();
    }
    s.SubtitleDisable = false;
    s.SubtitleCodecName.clear();
    s.SubtitleStreamCopy = false;
}
