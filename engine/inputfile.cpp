// Opening an input: the demuxer with the settings given so far, the stream
// analysis, the start position, and the picture and sound parameters that
// outputs opened afterwards inherit.
#include "codeclookup.h"
#include "ffapi.h"
#include "ffloader.h"
#include "ffmpegtask.h"
#include "unicodefile.h"
#include "utils.h"

#include <mutex>

namespace {

// The demuxer options that stand for the format parameters of a raw or
// device input ("ar", "ac", "r", "s", "pix_fmt", "vc", "tvstd"). Demuxers
// take the ones they know and ignore the others.
DictionaryPtr DemuxerOptions(const TTaskSettings& s) {
    // Each format parameter goes in only when its setting holds a usable value, so a zero, empty
    // or NONE setting leaves the demuxer's own default in place; the dictionary passes to
    // DictionaryPtr at the end.
    AVDictionary* options = nullptr;
    if (s.AudioSampleRate > 0)
        av::av_dict_set_int(&options, "sample_rate", s.AudioSampleRate, 0);
    if (s.AudioChannels > 0)
        av::av_dict_set_int(&options, "channels", s.AudioChannels, 0);
    // The rate is written as "num/den", for example 30000/1001 gives "30000/1001"; a rate with a
    // zero or negative part is left out.
    if (s.FrameRate.num > 0 && s.FrameRate.den > 0) {
        const std::string rate =
            std::to_string(s.FrameRate.num) + "/" + std::to_string(s.FrameRate.den);
        av::av_dict_set(&options, "framerate", rate.c_str(), 0);
    }
    // The size is written as "WxH", for example 720 and 576 give "720x576", and only when both
    // sides are positive.
    if (s.FrameWidth > 0 && s.FrameHeight > 0) {
        const std::string size = std::to_string(s.FrameWidth) + "x" + std::to_string(s.FrameHeight);
        av::av_dict_set(&options, "video_size", size.c_str(), 0);
    }
    // A format that has no name in the library is skipped as well as AV_PIX_FMT_NONE.
    if (s.FramePixFmt != AV_PIX_FMT_NONE)
        if (const char* name = av::av_get_pix_fmt_name(static_cast<AVPixelFormat>(s.FramePixFmt)))
            av::av_dict_set(&options, "pixel_format", name, 0);
    // 0 stands for no channel; OpenInputFile resets it to 0 after each input it opens.
    if (s.VideoChannel != 0)
        av::av_dict_set_int(&options, "channel", s.VideoChannel, 0);
    if (!s.TvStandard.empty())
        av::av_dict_set(&options, "standard", s.TvStandard.c_str(), 0);
    return DictionaryPtr(options);
}

// The forced decoder names are used by one input only, whether its opening
// works or not.
struct TForgetDecoderNames {
    // The destructor runs on every way out of OpenInputFile, including early returns and
    // exceptions, so the next input starts with no forced decoder names.
    TTaskSettings& settings;
    ~TForgetDecoderNames() {
        settings.VideoCodecName.clear();
        settings.AudioCodecName.clear();
        settings.SubtitleCodecName.clear();
    }
};

// A zero denominator gives 0.0 instead of a division by zero; for example {25,1} gives 25.0 and
// {0,0} gives 0.0.
double AsDouble(AVRational q) {
    return q.den != 0 ? av_q2d(q) : 0.0;
}

// Slots of the forced decoders: video, audio, subtitle.
constexpr AVMediaType kForcedTypes[3] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO,
                                         AVMEDIA_TYPE_SUBTITLE};

// Gives the index into kForcedTypes and the decoders array; any type other than video or audio
// lands on the subtitle slot.
int ForcedSlot(AVMediaType type) {
    return type == AVMEDIA_TYPE_VIDEO ? 0 : type == AVMEDIA_TYPE_AUDIO ? 1 : 2;
}

} // namespace

// The steps run in a fixed order (format, same-file check, open, program, analysis, seek, stream
// records), and the one-input settings (FileFormat, ProgramId, StartTime, VideoChannel,
// InputStreamScale, decoder names) are cleared as they are used; expected failures return false
// with LastErrMsg set, others throw.
bool TCustomFFmpeg::OpenInputFile(const TPathFileName& fileName) {
    if (InputCount() >= MAX_FILES) {
        LastErrMsg = "Too many input files (at most " + std::to_string(MAX_FILES) + ")";
        return false;
    }
    const AVInputFormat* format = nullptr;
    if (!settings_.FileFormat.empty()) {
        format = av::av_find_input_format(settings_.FileFormat.c_str());
        // An unknown format name throws instead of returning false.
        if (!format)
            RaiseFFmpeg("Unknown input format: \"%s\"", settings_.FileFormat.c_str());
        // Cleared so that a later input is probed again instead of inheriting this format.
        settings_.FileFormat.clear();
    }
    TForgetDecoderNames forget{settings_};
    auto input = std::make_unique<TInputFile>();
    input->FileName = fileName;
    IdentifyFile(LocalFilePath(fileName), input->Identity);
    TPathFileName outputName;
    // The identity is compared with the outputs already opened, so a file that is also an output
    // is refused before the demuxer touches it.
    if (IsOutputFile(input->Identity, outputName)) {
        LastErrMsg =
            "Input file '" + fileName + "' is the same file as output file '" + outputName + "'";
        return false;
    }
    // One slot per kForcedTypes entry; a slot stays null when no decoder name was forced for that
    // type.
    const AVCodec* decoders[3] = {};
    if (!OpenInputContext(fileName, format, *input, decoders))
        return false;
    // What was opened, rather than what was looked at just before.
    IdentifyFile(LocalFilePath(fileName), input->Identity);
    AVFormatContext* context = input->Context.get();
    if (settings_.ProgramId != 0) {
        if (!SelectProgram(context))
            return false;
        // Reset only after the program was found, so the id applies to this input alone.
        settings_.ProgramId = 0;
    }
    input->Loop = settings_.LoopInput;
    if (!AnalyseStreams(fileName, context))
        return false;
    SeekToStart(fileName, *input);
    TakeInputStreams(*input, decoders);

    // TotalDuration grows to the longest input seen, in AV_TIME_BASE units; the "t" option also
    // sets it.
    if (context->duration != AV_NOPTS_VALUE && context->duration > TotalDuration)
        TotalDuration = context->duration;
    // For example itsoffset 2 s (2000000) and a StartPosition of 500000 give 1500000; with copyts
    // the start position is not subtracted and the offset stays 2000000.
    input->TsOffset =
        settings_.InputTsOffset - (settings_.CopyTimestamps ? 0 : input->StartPosition);
    // InputCount is read before the push, so it is this input's index.
    if (settings_.Verbose >= 0)
        av::av_dump_format(context, InputCount(), fileName.c_str(), 0);
    inputs_.push_back(std::move(input));
    settings_.VideoChannel = 0;
    // Per-stream scales from "itsscale" apply to this input only.
    settings_.InputStreamScale.fill(0.0);
    return true;
}

// Each non-empty name is looked up for its own media type, with the strictness of that type's
// codec options; a failed lookup returns false with LastErrMsg set by FindCodecByName, and slots
// already filled stay filled.
bool TCustomFFmpeg::FindForcedDecoders(AVFormatContext* context, const AVCodec* decoders[3]) {
    const std::string* names[3] = {&settings_.VideoCodecName, &settings_.AudioCodecName,
                                   &settings_.SubtitleCodecName};
    for (int slot = 0; slot < 3; ++slot) {
        if (names[slot]->empty())
            continue;
        const AVMediaType type = kForcedTypes[slot];
        const AVCodec* codec = FindCodecByName(
            *names[slot], type, contexts_.codec[type]->strict_std_compliance, false, LastErrMsg);
        if (!codec)
            return false;
        decoders[slot] = codec;
        // The found codec is also set on the format context, so that the demuxer and the stream
        // analysis use it for streams of that type.
        if (type == AVMEDIA_TYPE_VIDEO) {
            context->video_codec_id = codec->id;
            context->video_codec = codec;
        } else if (type == AVMEDIA_TYPE_AUDIO) {
            context->audio_codec_id = codec->id;
            context->audio_codec = codec;
        } else {
            context->subtitle_codec_id = codec->id;
            context->subtitle_codec = codec;
        }
    }
    return true;
}

// The context is created before opening so that generic options and forced codecs are on it when
// the demuxer starts; an allocation failure throws, other failures return false.
bool TCustomFFmpeg::OpenInputContext(const TPathFileName& fileName, const AVInputFormat* format,
                                     TInputFile& input, const AVCodec* decoders[3]) {
    AVFormatContext* context = av::avformat_alloc_context();
    if (!context)
        throw FFmpegException("avformat_alloc_context failed");
    // The guard frees the context if FindForcedDecoders fails before it is handed to the opener.
    InputContextPtr prepared(context);
    ApplyOptions(contexts_, context, contexts_.format.get(), AV_OPT_FLAG_DECODING_PARAM);
    if (!FindForcedDecoders(context, decoders))
        return false;
    context->flags |= AVFMT_FLAG_NONBLOCK;
    // Set after the forced decoders, so on the "pgmyuv" format it replaces any forced video codec
    // id.
    if (settings_.PgmyuvCompat)
        context->video_codec_id = AV_CODEC_ID_PGMYUV;

    DictionaryPtr options = DemuxerOptions(settings_);
    // The dictionary goes to the opener as a raw pointer and is taken back right after the call,
    // whatever the call left in it, so it is freed whether opening works or not.
    AVDictionary* rawOptions = options.release();
    std::string error;
    // The opener takes the prepared context and frees it when it fails.
    context = prepared.release();
    const int ret = OpenMediaInput(&context, fileName, format, &rawOptions, error);
    options.reset(rawOptions);
    if (ret < 0) {
        LastErrMsg = error;
        return false;
    }
    // The input owns the context only once opening has worked.
    input.Context.reset(context);
    return true;
}

// Keeps only the streams of the program "programid" names.
bool TCustomFFmpeg::SelectProgram(AVFormatContext* context) {
    // Every stream is discarded first; the program loop then turns back on the streams the
    // matching program lists, so a stream in no matching program stays off.
    for (unsigned i = 0; i < context->nb_streams; ++i)
        context->streams[i]->discard = AVDISCARD_ALL;
    bool found = false;
    for (unsigned p = 0; p < context->nb_programs; ++p) {
        AVProgram* program = context->programs[p];
        // Programs with other ids are discarded as well; if several programs carry the id, the
        // streams of each are turned on.
        if (program->id != settings_.ProgramId) {
            program->discard = AVDISCARD_ALL;
            continue;
        }
        found = true;
        for (unsigned i = 0; i < program->nb_stream_indexes; ++i)
            context->streams[program->stream_index[i]]->discard = AVDISCARD_DEFAULT;
    }
    if (!found)
        LastErrMsg = "Specified program id not found";
    return found;
}

bool TCustomFFmpeg::AnalyseStreams(const TPathFileName& fileName, AVFormatContext* context) {
    int ret = 0;
    {
        // The lock is held around the analysis, which opens decoders to probe the streams, so it
        // does not overlap other code that takes the same lock.
        std::lock_guard<std::mutex> lock(CodecLock());
        ret = av::avformat_find_stream_info(context, nullptr);
    }
    if (ret < 0 && settings_.Verbose >= 0) {
        LastErrMsg = fileName + ": could not find codec parameters";
        LogMsg(llVerbose, LastErrMsg);
        return false;
    }
    return true;
}

// StartPosition is "ss" plus the container's start time, both in microseconds; for example ss 10 s
// and a start time of 1.4 s give 11400000.
void TCustomFFmpeg::SeekToStart(const TPathFileName& fileName, TInputFile& input) {
    AVFormatContext* context = input.Context.get();
    int64_t timestamp = settings_.StartTime;
    if (context->start_time != AV_NOPTS_VALUE)
        timestamp += context->start_time;
    input.StartPosition = timestamp;
    if (settings_.StartTime != 0) {
        // The backward flag seeks to a position at or before the target; a failed seek is only
        // logged, and reading begins wherever the demuxer stands.
        const int ret = av::av_seek_frame(context, -1, timestamp, AVSEEK_FLAG_BACKWARD);
        if (ret < 0 && settings_.Verbose > 0)
            FFLogger().LogFmt(this, llVerbose, "%s: could not seek to position %0.3f",
                              fileName.c_str(), static_cast<double>(timestamp) / AV_TIME_BASE);
    }
    // Cleared so that "ss" applies to this input only.
    settings_.StartTime = 0;
}

// Streams get one record each, in index order, so input.Streams[i] belongs to context->streams[i].
void TCustomFFmpeg::TakeInputStreams(TInputFile& input, const AVCodec* const decoders[3]) {
    AVFormatContext* context = input.Context.get();
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        TInputStream record;
        // Index i of "itsscale" applies to stream i of this input; 0.0 means none was given.
        if (i < settings_.InputStreamScale.size() && settings_.InputStreamScale[i] != 0.0)
            record.TsScale = settings_.InputStreamScale[i];
        switch (type) {
        case AVMEDIA_TYPE_VIDEO:
        case AVMEDIA_TYPE_AUDIO:
        case AVMEDIA_TYPE_SUBTITLE: {
            record.ForcedDecoder = decoders[ForcedSlot(type)];
            // Only video, audio and subtitle streams get a decoder context, filled from the
            // stream's parameters; data and attachment streams get none and any other type throws.
            AVCodecContext* decoder = av::avcodec_alloc_context3(nullptr);
            record.Decoder.reset(decoder);
            if (!decoder || av::avcodec_parameters_to_context(decoder, stream->codecpar) < 0)
                throw FFmpegException("Cannot allocate a decoder context");
            decoder->pkt_timebase = stream->time_base;
            decoder->thread_count = 0; // automatic
            break;
        }
        case AVMEDIA_TYPE_DATA:
        case AVMEDIA_TYPE_ATTACHMENT:
            break;
        default:
            throw FFmpegException("invalid codec_type");
        }
        // Each video or audio stream overwrites the picture or sound settings, so with several
        // streams of one kind the last one is what later outputs inherit.
        if (type == AVMEDIA_TYPE_VIDEO)
            TakeVideoStream(stream, record);
        else if (type == AVMEDIA_TYPE_AUDIO) {
            ApplyOptions(contexts_, record.Decoder.get(), contexts_.codec[AVMEDIA_TYPE_AUDIO].get(),
                         AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
            TakeAudioStream(stream);
            if (settings_.AudioDisable)
                stream->discard = AVDISCARD_ALL;
        } else if (type == AVMEDIA_TYPE_SUBTITLE && settings_.SubtitleDisable)
            stream->discard = AVDISCARD_ALL;
        input.Streams.push_back(std::move(record));
    }
}

// The picture of a video stream becomes the size, aspect, pixel format and
// frame rate of the outputs to come.
void TCustomFFmpeg::TakeVideoStream(AVStream* stream, TInputStream& record) {
    AVCodecContext* decoder = record.Decoder.get();
    ApplyOptions(contexts_, decoder, contexts_.codec[AVMEDIA_TYPE_VIDEO].get(),
                 AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
    const AVCodecParameters* par = stream->codecpar;
    settings_.FrameWidth = par->width;
    settings_.FrameHeight = par->height;
    // The stream's aspect is preferred; the codec's is used when the stream's numerator is 0.
    const AVRational sar = stream->sample_aspect_ratio.num != 0 ? stream->sample_aspect_ratio
                                                                : par->sample_aspect_ratio;
    double aspect = AsDouble(sar);
    // For example 720x576 with aspect 16/15 gives 720 × 16/15 / 576 ≈ 1.333, and with aspect 0
    // gives 720/576 = 1.25; a zero size keeps the aspect value itself, or 4/3 when that is 0 as
    // well.
    if (par->width != 0 && par->height != 0) // (a damaged header's product can overflow)
        aspect = sar.num != 0 ? par->width * aspect / par->height
                              : static_cast<double>(par->width) / par->height;
    else if (aspect == 0.0)
        aspect = 4.0 / 3.0;
    settings_.FrameAspectRatio = aspect;
    // A negative format, none found by the analysis, becomes YUV420P.
    settings_.FramePixFmt = par->format < 0 ? AV_PIX_FMT_YUV420P : par->format;
    // The decoder's lowres option shrinks the picture by powers of two, for example lowres 1 turns
    // 1920x1080 into 960x540.
    if (decoder->lowres > 0) {
        settings_.FrameWidth >>= decoder->lowres;
        settings_.FrameHeight >>= decoder->lowres;
    }
    const AVRational codecRate = stream->avg_frame_rate;
    const AVRational rate = stream->r_frame_rate;
    // Logged only when both rates are known and differ.
    if (codecRate.num > 0 && rate.num > 0 && av_cmp_q(codecRate, rate) != 0 &&
        settings_.Verbose >= 0)
        FFLogger().LogFmt(this, llInfo,
                          "Seems stream %d codec frame rate differs from container frame rate: "
                          "%2.2f (%d/%d) -> %2.2f (%d/%d)",
                          stream->index, AsDouble(codecRate), codecRate.num, codecRate.den,
                          AsDouble(rate), rate.num, rate.den);
    // The container rate is taken even when the analysis left it at zero.
    settings_.FrameRate = rate;
    // Disabling the video wins over a discard level.
    if (settings_.VideoDisable)
        stream->discard = AVDISCARD_ALL;
    else if (settings_.VideoDiscard != 0)
        stream->discard = static_cast<AVDiscard>(settings_.VideoDiscard);
}

// The sound of an audio stream becomes the channels, layout, rate and sample
// format of the outputs to come. Values the analysis could not find leave
// the settings as they were.
void TCustomFFmpeg::TakeAudioStream(AVStream* stream) {
    const AVCodecParameters* par = stream->codecpar;
    // Only a native-order layout has a channel mask; any other order stores 0.
    settings_.AudioChannelLayout =
        par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask : 0;
    if (par->ch_layout.nb_channels > 0)
        settings_.AudioChannels = par->ch_layout.nb_channels;
    if (par->sample_rate > 0)
        settings_.AudioSampleRate = par->sample_rate;
    // Unlike the channel count and rate, the sample format is copied as found.
    settings_.AudioSampleFmt = par->format;
}

int TCustomFFmpeg::InputCount() const {
    return static_cast<int>(inputs_.size());
}

const AVFormatContext* TCustomFFmpeg::InputContext(int index) const {
    // An index outside the opened inputs gives nullptr.
    return index >= 0 && index < InputCount() ? inputs_[index]->Context.get() : nullptr;
}
