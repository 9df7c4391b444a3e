// The option table: each option name and what it does with its value.
#include "ffapi.h"
#include "ffmpegtask.h"
#include "utils.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <ctime>

namespace {

using Handler = std::function<void(TCustomFFmpeg&, const std::string&, const std::string&)>;
using S = TTaskSettings;

// Each factory returns a handler that writes the parsed value through a pointer to a member of
// TTaskSettings; the option name goes to the parser for its error messages.
Handler BoolField(bool S::*field) {
    return [field](TCustomFFmpeg& t, const std::string&, const std::string& v) {
        t.Settings().*field = OptionBool(v);
    };
}

// The value is ignored: the option only switches its field on.
Handler TrueField(bool S::*field) {
    return [field](TCustomFFmpeg& t, const std::string&, const std::string&) {
        t.Settings().*field = true;
    };
}

Handler IntField(int S::*field) {
    return [field](TCustomFFmpeg& t, const std::string& n, const std::string& v) {
        t.Settings().*field = OptionInt(n, v);
    };
}

// Values of 0 or less leave the setting alone.
Handler PositiveIntField(int S::*field) {
    // For example "ar 0" keeps the sample rate that an earlier option or input set.
    return [field](TCustomFFmpeg& t, const std::string& n, const std::string& v) {
        const int value = OptionInt(n, v);
        if (value > 0)
            t.Settings().*field = value;
    };
}

Handler Int64Field(int64_t S::*field) {
    return [field](TCustomFFmpeg& t, const std::string& n, const std::string& v) {
        t.Settings().*field = OptionInt64(n, v);
    };
}

Handler FloatField(double S::*field) {
    return [field](TCustomFFmpeg& t, const std::string& n, const std::string& v) {
        t.Settings().*field = OptionFloat(n, v);
    };
}

// Seconds that the output set-up turns into microseconds in a 32-bit
// field: a value past that range is refused here rather than wrapping.
Handler MuxSecondsField(double S::*field) {
    // The limit is INT_MAX / AV_TIME_BASE, about 2147.48 seconds; the comparisons are negated so
    // that a NaN, which fails every comparison, is refused too.
    return [field](TCustomFFmpeg& t, const std::string& n, const std::string& v) {
        const double seconds = OptionFloat(n, v);
        if (!(seconds <= static_cast<double>(INT_MAX) / AV_TIME_BASE) ||
            !(seconds >= static_cast<double>(INT_MIN) / AV_TIME_BASE))
            RaiseFFmpeg("\"%s\" is out of range for option \"%s\"", v.c_str(), n.c_str());
        t.Settings().*field = seconds;
    };
}

Handler DurationField(int64_t S::*field) {
    return [field](TCustomFFmpeg& t, const std::string& n, const std::string& v) {
        t.Settings().*field = OptionDuration(n, v);
    };
}

Handler StringField(std::string S::*field) {
    return [field](TCustomFFmpeg& t, const std::string&, const std::string& v) {
        t.Settings().*field = v;
    };
}

// Options that no longer work throw this message as soon as they are given.
Handler Raise(const std::string& message) {
    return [message](TCustomFFmpeg&, const std::string&, const std::string&) {
        throw FFmpegException(message);
    };
}

// "croptop" becomes "CropTop" in the deprecation line.
std::string CropWord(const std::string& name) {
    // substr(4) strips "crop"; only the four crop names reach here, so the side word is never
    // empty.
    std::string side = name.substr(4);
    side[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(side[0])));
    return "Crop" + side;
}

} // namespace

// The table is built once, on the first call, and kept for the program's life; rows that list
// several names share one handler, which receives the name and can branch on it.
const std::vector<TCustomFFmpeg::TOptionRow>& TCustomFFmpeg::OptionTable() {
    using T = TCustomFFmpeg;
    using V = const std::string&;
    static const std::vector<TOptionRow> table = {
        {{"L", "h", "version", "formats", "codecs", "bsfs", "protocols", "filters", "i"},
         [](T& t, V n, V) { t.LogMsg(llInfo, "Do nothing: option - " + n); }},
        {{"y"}, TrueField(&S::OverwriteOutput)},
        {{"benchmark"}, [](T& t, V n, V) { t.LogMsg(llInfo, "Do nothing: option - " + n); }},
        {{"loglevel"},
         [](T&, V, V v) {
             // An unknown level name makes the logger throw; any std::exception from it becomes an
             // FFmpegException with the value in the message.
             try {
                 FFLogger().SetLogLevelByName(v);
             } catch (const std::exception&) {
                 RaiseFFmpeg("Invalid loglevel \"%s\"", v.c_str());
             }
         }},
        {{"f"}, [](T& t, V, V v) { t.OptFormat(v); }},
        {{"map"},
         [](T& t, V, V v) {
             // The limit is checked before parsing, so a map past the limit throws even when its
             // text is valid.
             if (static_cast<int>(t.settings_.StreamMaps.size()) >= kMaxStreamMaps)
                 RaiseFFmpeg("Too many stream maps (at most %d)", kMaxStreamMaps);
             t.settings_.StreamMaps.push_back(ParseStreamMap(v));
         }},
        {{"map_meta_data"},
         [](T& t, V, V v) {
             if (static_cast<int>(t.settings_.MetadataMaps.size()) >= kMaxMetadataMaps)
                 RaiseFFmpeg("Too many metadata maps (at most %d)", kMaxMetadataMaps);
             t.settings_.MetadataMaps.push_back(ParseMetadataMap(v));
         }},
        {{"t"},
         [](T& t, V n, V v) {
             // TotalDuration starts at the recording time; OpenInputFile raises it when an input
             // is longer.
             t.settings_.RecordingTime = OptionDuration(n, v);
             t.TotalDuration = t.settings_.RecordingTime;
         }},
        {{"fs"}, Int64Field(&S::LimitFileSize)},
        {{"ss"}, DurationField(&S::StartTime)},
        {{"itsoffset"}, DurationField(&S::InputTsOffset)},
        {{"itsscale"}, [](T& t, V n, V v) { t.OptInputTsScale(n, v); }},
        {{"timestamp"},
         [](T& t, V n, V v) {
             // The parsed value is divided by 1000000 and rounded half away from zero, so 1500000
             // gives 2.
             t.settings_.RecordingTimestamp = std::llround(OptionDate(n, v) / 1000000.0);
         }},
        {{"metadata"}, [](T& t, V, V v) { t.OptMetadata(v); }},
        {{"dframes"}, IntField(&S::MaxDataFrames)},
        {{"timelimit"},
         [](T& t, V, V) { t.LogMsg(llWarning, "Warning: -timelimit not implemented on Linux"); }},
        {{"dump"}, BoolField(&S::PacketDump)},
        {{"hex"}, BoolField(&S::HexDump)},
        {{"re"}, BoolField(&S::RateEmulation)},
        {{"loop_input"}, BoolField(&S::LoopInput)},
        {{"loop_output"}, IntField(&S::LoopOutput)},
        {{"v"}, IntField(&S::Verbose)},
        {{"target"}, [](T& t, V, V v) { t.OptTarget(v); }},
        {{"threads"},
         [](T& t, V n, V v) {
             // The codec library's own option: the decoders of the inputs and
             // the encoders of the outputs opened after it use that many
             // threads (0 or "auto": as many as suit the machine).
             if (!t.GenericOption(n, v))
                 RaiseFFmpeg("Invalid thread count \"%s\": a number of threads, or 0 or auto "
                             "for as many as suit the machine",
                             v.c_str());
         }},
        {{"vsync"}, IntField(&S::VideoSyncMethod)},
        {{"async"}, IntField(&S::AudioSyncMethod)},
        {{"adrift_threshold"}, FloatField(&S::AudioDriftThreshold)},
        {{"vglobal"}, IntField(&S::VideoGlobalHeader)},
        {{"copyts"}, TrueField(&S::CopyTimestamps)},
        {{"shortest"}, BoolField(&S::Shortest)},
        {{"dts_delta_threshold"}, FloatField(&S::DtsDeltaThreshold)},
        {{"programid"}, IntField(&S::ProgramId)},
        {{"xerror"}, TrueField(&S::ExitOnError)},
        {{"copyinkf"}, IntField(&S::CopyInitialNonKeyFrames)},
        {{"b", "vb"}, [](T& t, V n, V v) { t.OptBitrate(n, v); }},
        {{"vframes"}, IntField(&S::MaxVideoFrames)},
        {{"r"}, [](T& t, V, V v) { t.OptFrameRate(v); }},
        {{"s"}, [](T& t, V, V v) { t.OptFrameSize(v); }},
        {{"aspect"}, [](T& t, V n, V v) { t.OptAspect(n, v); }},
        {{"pix_fmt"}, [](T& t, V, V v) { t.OptPixFmt(v); }},
        {{"croptop", "cropbottom", "cropleft", "cropright"},
         [](T& t, V n, V v) { t.OptCrop(n, v); }},
        {{"padtop", "padbottom", "padleft", "padright", "padcolor"},
         Raise("Please use vfilters=pad")},
        {{"intra"}, BoolField(&S::IntraOnly)},
        {{"vn"}, BoolField(&S::VideoDisable)},
        {{"vdt"}, IntField(&S::VideoDiscard)},
        {{"qscale"},
         [](T& t, V n, V v) {
             // The negated test also refuses NaN; accepted values lie in (0, 255].
             const double q = OptionFloat(n, v);
             if (!(q > 0.0) || q > 255.0)
                 throw FFmpegException("qscale must be > 0.0 and <= 255");
             t.settings_.VideoQScale = q;
         }},
        {{"rc_override"}, StringField(&S::RcOverride)},
        {{"vcodec"}, [](T& t, V n, V v) { t.OptCodec(n, v); }},
        {{"me_threshold"}, IntField(&S::MeThreshold)},
        {{"sameq"}, BoolField(&S::SameQuant)},
        {{"pass"}, [](T& t, V, V v) { t.OptPass(v); }},
        {{"passlogfile"}, StringField(&S::PassLogFile)},
        {{"deinterlace"}, BoolField(&S::Deinterlace)},
        {{"psnr"}, BoolField(&S::Psnr)},
        {{"vstats"}, [](T& t, V, V) { t.OptVstats(); }},
        {{"vstats_file"}, StringField(&S::VstatsFileName)},
        {{"vhook"}, [](T& t, V, V v) { t.OptVhook(v); }},
        {{"vfilters", "vf"}, StringField(&S::VideoFilters)},
        {{"intra_matrix"}, [](T& t, V, V v) { t.settings_.IntraMatrix = ParseMatrix(v); }},
        {{"inter_matrix"}, [](T& t, V, V v) { t.settings_.InterMatrix = ParseMatrix(v); }},
        {{"top"}, IntField(&S::TopFieldFirst)},
        {{"dc"}, IntField(&S::IntraDcPrecision)},
        {{"vtag"}, [](T& t, V, V v) { t.settings_.VideoCodecTag = ParseCodecTag(v, "video"); }},
        {{"atag"}, [](T& t, V, V v) { t.settings_.AudioCodecTag = ParseCodecTag(v, "audio"); }},
        {{"stag"},
         [](T& t, V, V v) { t.settings_.SubtitleCodecTag = ParseCodecTag(v, "subtitle"); }},
        {{"newvideo"}, [](T& t, V, V) { t.OptNewStream(AVMEDIA_TYPE_VIDEO); }},
        {{"newaudio"}, [](T& t, V, V) { t.OptNewStream(AVMEDIA_TYPE_AUDIO); }},
        {{"newsubtitle"}, [](T& t, V, V) { t.OptNewStream(AVMEDIA_TYPE_SUBTITLE); }},
        {{"vlang"}, StringField(&S::VideoLanguage)},
        {{"alang"}, StringField(&S::AudioLanguage)},
        {{"slang"}, StringField(&S::SubtitleLanguage)},
        {{"qphist"}, BoolField(&S::QpHist)},
        {{"force_fps"}, BoolField(&S::ForceFps)},
        {{"streamid"}, [](T& t, V n, V v) { t.OptStreamId(n, v); }},
        {{"ab"}, [](T& t, V n, V v) { t.OptBitrate(n, v); }},
        {{"aframes"}, IntField(&S::MaxAudioFrames)},
        {{"aq"}, FloatField(&S::AudioQScale)},
        {{"ar"}, PositiveIntField(&S::AudioSampleRate)},
        {{"ac"}, PositiveIntField(&S::AudioChannels)},
        {{"an"}, BoolField(&S::AudioDisable)},
        {{"sn"}, BoolField(&S::SubtitleDisable)},
        {{"acodec", "scodec"}, [](T& t, V n, V v) { t.OptCodec(n, v); }},
        {{"vol"}, IntField(&S::AudioVolume)},
        {{"sample_fmt"}, [](T& t, V, V v) { t.OptSampleFmt(v); }},
        {{"vc"}, IntField(&S::VideoChannel)},
        {{"tvstd"}, StringField(&S::TvStandard)},
        {{"isync"}, BoolField(&S::InputSync)},
        {{"muxdelay"}, MuxSecondsField(&S::MuxMaxDelay)},
        {{"muxpreload"}, MuxSecondsField(&S::MuxPreload)},
        {{"absf", "vbsf", "sbsf"}, [](T& t, V n, V v) { t.OptBitstreamFilter(n, v); }},
        {{"apre", "vpre", "spre", "fpre"}, [](T& t, V n, V v) { t.ApplyPreset(n, v); }},
    };
    return table;
}

// An empty value keeps whatever format was set before.
void TCustomFFmpeg::OptFormat(const std::string& value) {
    if (value.empty())
        return;
    // The "pgmyuv" name becomes image2 plus a flag that OpenInputContext turns into the PGMYUV
    // codec id.
    if (value == "pgmyuv") {
        settings_.FileFormat = "image2";
        settings_.PgmyuvCompat = true;
        LogMsg(llInfo, "pgmyuv format is deprecated, use image2");
        return;
    }
    settings_.FileFormat = value;
}

// The value is "index:scale", for example "1:0.5" sets stream 1's scale to 0.5; it reaches stream
// 1 of the next input opened and is then cleared.
void TCustomFFmpeg::OptInputTsScale(const std::string& name, const std::string& value) {
    const auto [index, rest] = ParseIndexedValue(name, value);
    if (index < 0)
        RaiseFFmpeg("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"",
                    value.c_str(), name.c_str());
    if (index >= MAX_STREAMS)
        RaiseFFmpeg("stream index over MAX_STREAMS(%d)", MAX_STREAMS);
    settings_.InputStreamScale[index] = OptionFloat(name, rest);
}

void TCustomFFmpeg::OptMetadata(const std::string& value) {
    // The split is at the first "=", so "title=a=b" gives key "title" and value "a=b".
    const size_t eq = value.find('=');
    if (eq == std::string::npos)
        throw FFmpegException("Missing =");
    settings_.Metadata.emplace_back(value.substr(0, eq), value.substr(eq + 1));
}

void TCustomFFmpeg::OptTarget(const std::string& value) {
    const std::string v = Trim(value);
    // The value is trimmed first; "pal-dvd" gives ApplyTarget("dvd", "pal", "ntsc"), and a value
    // without one of the three prefixes gets the norm "auto".
    for (const char* norm : {"pal", "ntsc", "film"}) {
        const std::string prefix = std::string(norm) + "-";
        if (v.compare(0, prefix.size(), prefix) == 0) {
            ApplyTarget(v.substr(prefix.size()), norm, "ntsc");
            return;
        }
    }
    ApplyTarget(v, "auto", "ntsc");
}

void TCustomFFmpeg::OptBitrate(const std::string& name, const std::string& value) {
    // Any name other than "ab" is a video rate, so "b" is passed on as "vb"; if the library
    // refuses the value, no warning is checked.
    const bool video = name != "ab";
    if (!GenericOption(video ? "vb" : "ab", value))
        return;
    // 0 asks for no bit-rate target (the encoder's constant-quality mode).
    const int64_t rate = contexts_.codec[video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO]->bit_rate;
    // The value is read back after parsing, so "200" (bits/s) warns while "200k" (200000) does
    // not.
    if (rate > 0 && rate < 1000)
        LogMsg(llWarning, "WARNING: The bitrate parameter is set too low. It takes bits/s as "
                          "argument, not kbits/s");
}

void TCustomFFmpeg::OptFrameRate(const std::string& value) {
    if (value.empty())
        return;
    AVRational rate{0, 0};
    if (av::av_parse_video_rate(&rate, value.c_str()) < 0)
        throw FFmpegException("Incorrect frame rate");
    settings_.FrameRate = rate;
}

void TCustomFFmpeg::OptFrameSize(const std::string& value) {
    if (value.empty())
        return;
    int width = 0;
    int height = 0;
    // The size is written over both fields only after a successful parse; on failure the old size
    // stays.
    if (av::av_parse_video_size(&width, &height, value.c_str()) < 0)
        throw FFmpegException("Incorrect frame size");
    settings_.FrameWidth = width;
    settings_.FrameHeight = height;
}

// "w:h" or a decimal number. A ratio that is not positive is refused: it
// would turn every later picture-size computation upside down.
void TCustomFFmpeg::OptAspect(const std::string& name, const std::string& value) {
    // Parse errors are caught and turned into 0 so that every bad value gets the same message;
    // "16:9" gives 1.777…, "4:0" gives 0 and is refused, "1.85" gives 1.85.
    double ratio = 0.0;
    try {
        const size_t colon = value.find(':');
        if (colon == std::string::npos) {
            ratio = OptionFloat(name, value);
        } else {
            const int w = OptionInt(name, value.substr(0, colon));
            const int h = OptionInt(name, value.substr(colon + 1));
            ratio = h > 0 ? static_cast<double>(w) / h : 0.0;
        }
    } catch (const FFmpegException&) {
        ratio = 0.0;
    }
    if (!(ratio > 0.0))
        throw FFmpegException("Incorrect aspect ratio specification.");
    settings_.FrameAspectRatio = ratio;
}

void TCustomFFmpeg::OptPixFmt(const std::string& value) {
    if (value == "list") {
        char line[256];
        // Index -1 makes the library write its header line, and indices without a format
        // descriptor are skipped.
        for (int i = -1; i < AV_PIX_FMT_NB; ++i) {
            if (i >= 0 && !av::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(i)))
                continue;
            av::av_get_pix_fmt_string(line, sizeof line, static_cast<AVPixelFormat>(i));
            LogMsg(llInfo, line);
        }
        return;
    }
    const AVPixelFormat format = av::av_get_pix_fmt(value.c_str());
    if (format == AV_PIX_FMT_NONE)
        RaiseFFmpeg("Unknown pixel format requested: %s", value.c_str());
    settings_.FramePixFmt = format;
}

// An unknown name is refused like an unknown pixel format, rather than
// silently leaving the encoder's choice in place.
void TCustomFFmpeg::OptSampleFmt(const std::string& value) {
    if (value == "list") {
        char line[128];
        // As for pixel formats, index -1 yields the header line before the formats.
        for (int i = -1; i < AV_SAMPLE_FMT_NB; ++i) {
            av::av_get_sample_fmt_string(line, sizeof line, static_cast<AVSampleFormat>(i));
            LogMsg(llInfo, line);
        }
        return;
    }
    const AVSampleFormat format = av::av_get_sample_fmt(value.c_str());
    if (format == AV_SAMPLE_FMT_NONE)
        RaiseFFmpeg("Unknown sample format requested: %s", value.c_str());
    settings_.AudioSampleFmt = format;
}

void TCustomFFmpeg::OptCrop(const std::string& name, const std::string& value) {
    // A crop of 0 or less is ignored.
    const int crop = OptionInt(name, value);
    if (crop <= 0)
        return;
    const bool vertical = name == "croptop" || name == "cropbottom";
    // Cropping subtracts from the current frame size, so crops add up: a 720-wide picture with
    // cropleft 16 and cropright 16 ends at 688, and a crop that reaches the remaining size is
    // refused.
    int& size = vertical ? settings_.FrameHeight : settings_.FrameWidth;
    if (crop >= size)
        RaiseFFmpeg("%s crop dimensions are outside the range of the original image.\n"
                    "Remember to crop first and scale second.",
                    vertical ? "Vertical" : "Horizontal");
    LogMsg(llWarning, CropWord(name) + " is deprecated in favor of the crop avfilter");
    if (name == "croptop")
        settings_.FrameTopCrop = crop;
    else if (name == "cropbottom")
        settings_.FrameBottomCrop = crop;
    else if (name == "cropleft")
        settings_.FrameLeftCrop = crop;
    else
        settings_.FrameRightCrop = crop;
    size -= crop;
}

// "copy" turns stream copy on and keeps the name given before; an empty
// value changes nothing.
void TCustomFFmpeg::OptCodec(const std::string& name, const std::string& value) {
    if (value.empty())
        return;
    // The option's first letter picks the stream kind: "vcodec", "acodec" or "scodec".
    const char kind = name[0];
    bool& copy = kind == 'v'   ? settings_.VideoStreamCopy
                 : kind == 'a' ? settings_.AudioStreamCopy
                               : settings_.SubtitleStreamCopy;
    std::string& codec = kind == 'v'   ? settings_.VideoCodecName
                         : kind == 'a' ? settings_.AudioCodecName
                                       : settings_.SubtitleCodecName;
    // "copy" leaves the codec name as it was.
    if (value == "copy")
        copy = true;
    else
        codec = value;
}

void TCustomFFmpeg::OptPass(const std::string& value) {
    // An unparsable value becomes 0, which then fails the check like any other number outside 1
    // and 2.
    int pass = 0;
    try {
        pass = OptionInt("pass", value);
    } catch (const FFmpegException&) {
        pass = 0;
    }
    if (pass != 1 && pass != 2)
        throw FFmpegException("pass number can be only 1 or 2");
    settings_.Pass = pass;
}

void TCustomFFmpeg::OptVstats() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[16];
    // The stamp is six digits (hours, minutes, seconds), for example vstats_143005.log, which fits
    // the 16-byte buffer.
    std::strftime(stamp, sizeof stamp, "%H%M%S", &local);
    settings_.VstatsFileName = ProgramFolder() + "vstats_" + stamp + ".log";
}

void TCustomFFmpeg::OptVhook(const std::string& value) {
    // The argv pointers point into the words' own buffers, so the words must live until the call
    // returns; the list ends with a null pointer, which the count leaves out.
    std::vector<std::string> words = SplitHookWords(value);
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    if (AddFrameHook(&frameHooks_, static_cast<int>(words.size()), argv.data()) != 0)
        throw FFmpegException("Failed to add video hook function: " + value);
    usingFrameHooks_ = true;
}

void TCustomFFmpeg::OptNewStream(AVMediaType type) {
    // The new stream joins an output already opened, so at least one must exist.
    if (OutputCount() <= 0)
        throw FFmpegException("At least one output file must be specified");
    NewOutputStream(type);
}

void TCustomFFmpeg::OptStreamId(const std::string& name, const std::string& value) {
    // The value is "index:id", for example "0:256" gives output stream 0 the id 256; both parts
    // are range-checked before the id is stored.
    const auto [index, rest] = ParseIndexedValue(name, value);
    if (index < 0 || index >= MAX_STREAMS)
        RaiseFFmpeg("The output stream index %d of option \"%s\" is not within 0 - %d", index,
                    name.c_str(), MAX_STREAMS - 1);
    const int id = OptionInt(name, rest);
    if (id < 0)
        RaiseFFmpeg("The stream id %d of option \"%s\" must not be negative", id, name.c_str());
    settings_.StreamIds[index] = id;
}

// The filter name is the text before the first "="; the filter is set up
// with its stream's parameters when the output stream exists.
void TCustomFFmpeg::OptBitstreamFilter(const std::string& name, const std::string& value) {
    const size_t eq = value.find('=');
    // A value that starts with "=" has no filter name and is ignored; without any "=", the whole
    // value is the name.
    if (eq == 0)
        return;
    const std::string filterName = value.substr(0, eq);
    const AVBitStreamFilter* filter = av::av_bsf_get_by_name(filterName.c_str());
    AVBSFContext* context = nullptr;
    // An unknown name and a failed allocation both raise the same message.
    if (!filter || av::av_bsf_alloc(filter, &context) < 0)
        RaiseFFmpeg("Unknown bitstream filter %s", filterName.c_str());
    // "absf" is audio, "sbsf" subtitle, and every other name video.
    const AVMediaType type = name[0] == 'a'   ? AVMEDIA_TYPE_AUDIO
                             : name[0] == 's' ? AVMEDIA_TYPE_SUBTITLE
                                              : AVMEDIA_TYPE_VIDEO;
    BitstreamFilters(type).emplace_back(context);
}

// Names outside the table are library options. Their result does not stop
// the task; a name nobody knows is worth a warning in the log.
void TCustomFFmpeg::OptGeneric(const std::string& name, const std::string& value) {
    // Only a refused option is logged; the task carries on either way.
    if (!GenericOption(name, value))
        LogMsg(llWarning, "Option \"" + name + "\" with value \"" + value + "\" was ignored");
}
