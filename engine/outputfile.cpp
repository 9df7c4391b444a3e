// Opening an output: the muxer chosen by name or file name, its streams
// (from the format's default codecs, the options and what the inputs hold),
// its metadata, its file and the muxer parameters.
#include "ffapi.h"
#include "ffmpegtask.h"
#include "unicodefile.h"
#include "utils.h"

#include <ctime>

namespace {

struct TStreamKinds {
    bool Video = false;
    bool Audio = false;
    bool Subtitle = false;
};

// What kinds of streams the inputs offer. Streams nobody may read (dropped
// by "vn", "an", "sn" or a program choice when the input was opened) do
// not count.
TStreamKinds InputKinds(const std::vector<const AVFormatContext*>& inputs) {
    TStreamKinds kinds;
    for (const AVFormatContext* input : inputs)
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream* stream = input->streams[i];
            if (stream->discard == AVDISCARD_ALL)
                continue;
            switch (stream->codecpar->codec_type) {
            case AVMEDIA_TYPE_VIDEO:
                kinds.Video = true;
                break;
            case AVMEDIA_TYPE_AUDIO:
                kinds.Audio = true;
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                kinds.Subtitle = true;
                break;
            case AVMEDIA_TYPE_DATA:
            case AVMEDIA_TYPE_ATTACHMENT:
                break;
            default:
                throw FFmpegException("invalid codec_type of input file");
            }
        }
    return kinds;
}

// Audio formats name PNG as their picture codec for cover art only (mp3,
// flac, aiff); a movie's pictures have no place there.
bool HasDefaultVideo(const AVOutputFormat* format) {
    if (format->video_codec == AV_CODEC_ID_NONE)
        return false;
    return !(format->video_codec == AV_CODEC_ID_PNG && format->audio_codec != AV_CODEC_ID_NONE);
}

// Runs one step of the stream creation; its failure names the step.
template <typename F> void RunStep(const char* step, F&& create) {
    try {
        create();
    } catch (const FFmpegException& e) {
        RaiseFFmpeg("%s fail: %s", step, e.what());
    }
}

// "2024-01-31T12:00:00.000000Z", the form muxers read "creation_time" in.
std::string CreationTimeText(int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
    return text;
}

// Whether the muxer's own option table has `name`.
bool MuxerKnows(const AVOutputFormat* format, const char* name) {
    if (!format->priv_class)
        return false;
    const AVClass* cls = format->priv_class;
    return av::av_opt_find(&cls, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

} // namespace

int TCustomFFmpeg::OpenOutputFile(const TPathFileName& fileName, bool join) {
    if (joinMode_) {
        LastErrMsg = "Cannot join more than one output file.";
        return -1;
    }
    if (OutputCount() >= MAX_FILES) {
        LastErrMsg = "Too many output files (at most " + std::to_string(MAX_FILES) + ")";
        return -1;
    }
    auto output = std::make_shared<TOutputFile>();
    output->FileName = fileName;
    try {
        const AVOutputFormat* format = ChooseOutputFormat(fileName);
        AVFormatContext* context = nullptr;
        if (av::avformat_alloc_output_context2(&context, format, nullptr, nullptr) < 0 || !context)
            throw FFmpegException("avformat_alloc_context failed");
        output->Context.reset(context);
        CreateOutputStreams(*output, join && InputCount() > 1);
        MoveMetadata(context);
        if ((format->flags & AVFMT_NEEDNUMBER) && !av::av_filename_number_test(fileName.c_str()))
            throw FFmpegException(ErrorText(fileName, AVERROR(EDOM)));
        OpenOutputIO(*output, fileName);
        SetMuxerParameters(*output);
    } catch (const FFmpegException& e) {
        LastErrMsg = e.what();
        return -1;
    }
    settings_.StreamIds.fill(0);
    outputs_.push_back(output);
    if (join && InputCount() > 1)
        EnterJoinMode(output);
    return OutputCount();
}

const AVOutputFormat* TCustomFFmpeg::ChooseOutputFormat(const TPathFileName& fileName) {
    const std::string& name = settings_.FileFormat;
    if (name.empty()) {
        const AVOutputFormat* format = av::av_guess_format(nullptr, fileName.c_str(), nullptr);
        if (!format)
            RaiseFFmpeg("Unable to find a suitable output format for '%s'", fileName.c_str());
        return format;
    }
    // The server feed format went away with the server; say so rather than
    // calling it unknown.
    if (name == "ffm")
        throw FFmpegException("The server feed format 'ffm' is not supported");
    const AVOutputFormat* format = av::av_guess_format(name.c_str(), nullptr, nullptr);
    if (!format)
        RaiseFFmpeg("Requested output format '%s' is not a suitable output format", name.c_str());
    settings_.FileFormat.clear();
    return format;
}

// A kind of stream is created when an option asks for it or the format has
// a default codec for it, and some input (only the first one when the
// inputs are joined) has a stream of that kind.
void TCustomFFmpeg::CreateOutputStreams(TOutputFile& output, bool joining) {
    const AVOutputFormat* format = output.Context->oformat;
    const TTaskSettings& s = settings_;
    bool useVideo = s.VideoStreamCopy || HasDefaultVideo(format) || !s.VideoCodecName.empty();
    bool useAudio =
        s.AudioStreamCopy || format->audio_codec != AV_CODEC_ID_NONE || !s.AudioCodecName.empty();
    bool useSubtitle = s.SubtitleStreamCopy || format->subtitle_codec != AV_CODEC_ID_NONE ||
                       !s.SubtitleCodecName.empty();
    if (InputCount() > 0) {
        const int count = joining ? 1 : InputCount();
        std::vector<const AVFormatContext*> inputs;
        inputs.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            inputs.push_back(InputContext(i));
        TStreamKinds kinds;
        RunStep("check_audio_video_sub_inputs", [&] { kinds = InputKinds(inputs); });
        useVideo = useVideo && kinds.Video;
        useAudio = useAudio && kinds.Audio;
        useSubtitle = useSubtitle && kinds.Subtitle;
    }
    useAudio = useAudio && !s.AudioDisable;
    useVideo = useVideo && !s.VideoDisable;
    useSubtitle = useSubtitle && !s.SubtitleDisable;
    if (useVideo)
        RunStep("new_video_stream", [&] { NewVideoStream(output); });
    if (useAudio)
        RunStep("new_audio_stream", [&] { NewAudioStream(output); });
    if (useSubtitle)
        RunStep("new_subtitle_stream", [&] { NewSubtitleStream(output); });
}

// The metadata pairs go to the file from the last to the first, so that of
// two pairs with the same key the one given first is written.
void TCustomFFmpeg::MoveMetadata(AVFormatContext* context) {
    auto& pairs = settings_.Metadata;
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it)
        av::av_dict_set(&context->metadata, it->first.c_str(), it->second.c_str(), 0);
    pairs.clear();
    if (settings_.RecordingTimestamp != 0 &&
        !av::av_dict_get(context->metadata, "creation_time", nullptr, 0))
        av::av_dict_set(&context->metadata, "creation_time",
                        CreationTimeText(settings_.RecordingTimestamp).c_str(), 0);
}

void TCustomFFmpeg::OpenOutputIO(TOutputFile& output, const TPathFileName& fileName) {
    if (!(output.Context->oformat->flags & AVFMT_NOFILE))
        RefuseInputAsOutput(fileName);
    TOutputClaim claim;
    claim.Overwrite = settings_.OverwriteOutput;
    claim.Reserved = reservedOutput_;
    std::string error;
    if (OpenMediaOutput(output.Context.get(), fileName, claim, error) < 0)
        throw FFmpegException(error);
    output.Created = claim.Created;
    output.LocalPath = LocalFilePath(fileName);
}

// Writing an output over one of the task's own inputs would destroy the
// input before it is read (whatever "y" says): the names may differ
// ("./a/../v.mp4", a link) while the file is the same.
void TCustomFFmpeg::RefuseInputAsOutput(const TPathFileName& fileName) const {
    TFileIdentity target;
    if (!IdentifyFile(LocalFilePath(fileName), target))
        return;
    for (const auto& input : inputs_)
        if (input->Identity.SameFile(target))
            RaiseFFmpeg("Output file '%s' is the same file as input file '%s': choose another name",
                        fileName.c_str(), input->FileName.c_str());
}

bool TCustomFFmpeg::IsOutputFile(const TFileIdentity& identity, TPathFileName& outputName) const {
    for (const auto& output : outputs_) {
        TFileIdentity written;
        if (IdentifyFile(output->LocalPath, written) && written.SameFile(identity)) {
            outputName = output->FileName;
            return true;
        }
    }
    return false;
}

// Interleaving delay, preload and loop count, the generic format options,
// and the muxer's own options for the header.
void TCustomFFmpeg::SetMuxerParameters(TOutputFile& output) {
    AVFormatContext* context = output.Context.get();
    const AVOutputFormat* format = context->oformat;
    context->max_delay = static_cast<int>(settings_.MuxMaxDelay * AV_TIME_BASE);
    ApplyOptions(contexts_, context, contexts_.format.get(), AV_OPT_FLAG_ENCODING_PARAM);

    AVDictionary* options = nullptr;
    if (MuxerKnows(format, "preload"))
        av::av_dict_set_int(&options, "preload",
                            static_cast<int64_t>(settings_.MuxPreload * AV_TIME_BASE), 0);
    if (settings_.LoopOutput >= 0 && MuxerKnows(format, "loop"))
        av::av_dict_set_int(&options, "loop", settings_.LoopOutput, 0);
    for (const auto& [name, value] : settings_.MuxerOptions)
        if (MuxerKnows(format, name.c_str()))
            av::av_dict_set(&options, name.c_str(), value.c_str(), 0);
    output.MuxerOptions.reset(options);
}

// The joined output is entered once per input; the task's length is the
// sum of the inputs' lengths.
void TCustomFFmpeg::EnterJoinMode(const std::shared_ptr<TOutputFile>& output) {
    joinMode_ = true;
    for (int i = 1; i < InputCount(); ++i)
        outputs_.push_back(output);
    int64_t total = 0;
    for (int i = 0; i < InputCount(); ++i) {
        const int64_t duration = InputContext(i)->duration;
        if (duration != AV_NOPTS_VALUE && duration > 0)
            total += duration;
    }
    TotalDuration = total != 0 ? total : -1;
}

int TCustomFFmpeg::OutputCount() const {
    return static_cast<int>(outputs_.size());
}

void TCustomFFmpeg::CloseFiles() {
    outputs_.clear();
    inputs_.clear();
    joinMode_ = false;
}
