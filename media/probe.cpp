/*
 * Opens a media input from a path, from an I/O reader, or from a context supplied by the caller,
 * and answers questions about its streams and metadata. LoadFile, LoadStream and AttachContext
 * each close what was open first and end with RefreshInfo. RefreshInfo caches the file size, the
 * stream counts and the first stream of each kind, which the getters rely on; CloseFile resets
 * them to -1. Errors go through Report, which records lastErrMsg_ and logs it. DumpText builds a
 * multi-line report with CRLF line ends from the same context.
 */
#include "probe.h"

#include "avhandles.h"
#include "ffapi.h"
#include "ffloader.h"
#include "fflog.h"
#include "unicodefile.h"
#include "utils.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Maps short tag keys to readable names for DumpMetadata. Several keys share one name, and a key
// absent from the table is shown as it is.
const char* const kMetadataKeyNames[][2] = {
    {"TALB", "album"},      {"TAL", "album"},      {"TCOM", "composer"},  {"TCON", "genre"},
    {"TCO", "genre"},       {"TCOP", "copyright"}, {"TDRL", "date"},      {"TENC", "encoder"},
    {"TEN", "encoder"},     {"TSOA", "albumsort"}, {"TSOT", "titlesort"}, {"TIT2", "title"},
    {"TT2", "title"},       {"TLAN", "language"},  {"TPE1", "artist"},    {"TP1", "artist"},
    {"TPOS", "disc"},       {"TPUB", "publisher"}, {"TRCK", "track"},     {"TRK", "track"},
    {"TSOP", "authorsort"}, {"TYER", "year"},
};

// A codec context describing the stream, for names and descriptions.
CodecContextPtr ContextOf(const AVStream* st) {
    // The context is allocated with no codec and filled from the stream's parameters. On failure
    // an empty pointer comes back, and callers then skip the codec description.
    CodecContextPtr ctx(av::avcodec_alloc_context3(nullptr));
    if (ctx && av::avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0)
        ctx.reset();
    return ctx;
}

// A stream time base with a zero denominator is taken as num/num (1/1 when
// both are zero); the stream keeps the corrected value.
void FixTimeBase(AVStream* st) {
    // The repair happens before any rescale by this time base, so a zero denominator never reaches
    // a division.
    if (st->time_base.den == 0) {
        st->time_base.den = st->time_base.num;
        if (st->time_base.den == 0)
            st->time_base.den = 1;
    }
}

// Leading decimal number of a metadata value ("2009-05-01" → 2009, "3/12" → 3).
int32_t LeadingNumber(const std::string& text) {
    // Text without a leading number, including an empty value, gives 0.
    return static_cast<int32_t>(strtol(text.c_str(), nullptr, 10));
}

// One rate in the form of the description: "25 fps", "29.97 fps", "90k tbn".
std::string RateText(AVRational rate, const char* label) {
    if (rate.num == 0 || rate.den == 0)
        return {};
    // Example: 29.97 gives v 2997, not a multiple of 100, so ", 29.97 fps". 25 gives 2500, printed
    // as ", 25 fps". 90000 gives 9000000, a multiple of 100000, so ", 90k tbn". A rate with a zero
    // numerator or denominator adds nothing.
    const double d = av_q2d(rate);
    const int64_t v = std::llround(d * 100);
    if (v % 100 != 0)
        return FormatText(", %3.2f %s", d, label);
    if (v % 100000 != 0)
        return FormatText(", %1.0f %s", d, label);
    return FormatText(", %1.0fk %s", d / 1000, label);
}

// "12.345678" from microseconds; the fraction keeps the sign of the value.
std::string SecondsText(int64_t us) {
    return FormatText("%lld.%.6lld", static_cast<long long>(us / 1000000),
                      static_cast<long long>(av::av_rescale(us % 1000000, 1000000, 1000000)));
}

} // namespace

// Linear search of the table. An unknown key is returned unchanged, so the caller can print any
// key.
const char* MetadataKeyName(const char* key) {
    for (const auto& pair : kMetadataKeyNames)
        if (strcmp(pair[0], key) == 0)
            return pair[1];
    return key;
}

TCustomAVProbe::TCustomAVProbe() = default;

TCustomAVProbe::~TCustomAVProbe() {
    // Only a context this probe opened is closed; an attached one stays with its owner.
    if (context_ && ownsContext_)
        CloseMediaInput(&context_);
}

void TCustomAVProbe::Report(int libraryLevel, const std::string& msg) {
    lastErrMsg_ = msg;
    FFLogger().Log(this, ToLogLevel(libraryLevel), msg);
}

void TCustomAVProbe::CheckLibraries() const {
    static const struct {
        TLibraryId id;
        const char* text;
    } kNeeded[] = {{TLibraryId::avcodec, "LibAVCodec not loaded."},
                   {TLibraryId::avformat, "LibAVFormat not loaded."},
                   {TLibraryId::avutil, "LibAVUtil not loaded."},
                   {TLibraryId::swscale, "LibSwScale not loaded."}};
    // Libraries are checked in this order, so the message names the first missing one. Callers
    // check before CloseFile, so a throw leaves any open input as it was.
    for (const auto& n : kNeeded)
        if (!FFLoader().LibLoaded(n.id))
            throw std::runtime_error(n.text);
}

bool TCustomAVProbe::LoadFile(const TPathFileName& FileName) {
    CheckLibraries();
    CloseFile();
    AVFormatContext* ctx = av::avformat_alloc_context();
    if (!ctx) {
        Report(AV_LOG_ERROR, ErrorText(FileName, AVERROR(ENOMEM)));
        return false;
    }
    ctx->flags |= AVFMT_FLAG_NONBLOCK;
    std::string error;
    const int ret = OpenMediaInput(&ctx, FileName, nullptr, nullptr, error);
    if (ret < 0) {
        // A name the libraries cannot take at all has its own reason.
        Report(AV_LOG_ERROR, ret == AVERROR(ENAMETOOLONG) ? error : ErrorText(FileName, ret));
        return false;
    }
    // The probe takes ownership only after a successful open, so CloseFile and the destructor
    // close only what was really opened.
    context_ = ctx;
    ownsContext_ = true;
    if (av::avformat_find_stream_info(context_, nullptr) < 0) {
        // When stream info cannot be found, the input is closed again and the message goes only
        // into lastErrMsg_, without passing through the logger.
        CloseFile();
        lastErrMsg_ = FormatText("%s: could not find codec parameters", FileName.c_str());
        return false;
    }
    RefreshInfo();
    return true;
}

bool TCustomAVProbe::LoadStream(AVIOContext* IO, const TPathFileName& Name) {
    CheckLibraries();
    CloseFile();
    if (!IO) {
        Report(AV_LOG_ERROR, ErrorText(Name, AVERROR(EINVAL)));
        return false;
    }
    AVFormatContext* ctx = av::avformat_alloc_context();
    if (!ctx) {
        Report(AV_LOG_ERROR, ErrorText(Name, AVERROR(ENOMEM)));
        return false;
    }
    // With AVFMT_FLAG_CUSTOM_IO the reader stays the caller's, so closing the input later does not
    // close IO.
    ctx->pb = IO;
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_NONBLOCK;
    // What comes through a reader is data only: a playlist or reference
    // format in it may not open files or network addresses by itself.
    ctx->protocol_whitelist = av::av_strdup("none");
    if (!ctx->protocol_whitelist) {
        av::avformat_free_context(ctx);
        Report(AV_LOG_ERROR, ErrorText(Name, AVERROR(ENOMEM)));
        return false;
    }
    // On failure the library frees the context but leaves the reader alone.
    const int ret = av::avformat_open_input(&ctx, Name.c_str(), nullptr, nullptr);
    if (ret < 0) {
        Report(AV_LOG_ERROR, ErrorText(Name, ret));
        return false;
    }
    context_ = ctx;
    ownsContext_ = true;
    if (av::avformat_find_stream_info(context_, nullptr) < 0) {
        CloseFile();
        lastErrMsg_ = FormatText("%s: could not find codec parameters", Name.c_str());
        return false;
    }
    RefreshInfo();
    return true;
}

// Safe to call with nothing open. The final RefreshInfo resets every cached value to -1.
void TCustomAVProbe::CloseFile() {
    if (context_) {
        if (ownsContext_)
            CloseMediaInput(&context_);
        context_ = nullptr;
    }
    ownsContext_ = false;
    RefreshInfo();
}

void TCustomAVProbe::AttachContext(AVFormatContext* Context) {
    CheckLibraries();
    CloseFile();
    // Ownership is cleared after CloseFile, so neither CloseFile nor the destructor will close the
    // attached context.
    ownsContext_ = false;
    context_ = Context;
    RefreshInfo();
}

void TCustomAVProbe::RefreshInfo() {
    // -1 means not loaded for every cached value. Counts become 0 only once a context exists.
    fileSize_ = -1;
    streamCount_ = programCount_ = -1;
    audioCount_ = videoCount_ = subtitleCount_ = -1;
    firstAudio_ = firstVideo_ = firstSubtitle_ = -1;
    if (!context_)
        return;

    // A positive size from the reader wins. Otherwise a file named by the context's url is
    // measured; if no such file exists, a reported 0 stays 0 and an error becomes -1.
    const int64_t reported = context_->pb ? av::avio_size(context_->pb) : -1;
    if (reported > 0) {
        fileSize_ = reported;
    } else {
        const TPathFileName name = ContextFileName(context_->url);
        // The reader's error code is no size.
        fileSize_ = FileExists(name) ? FileSizeOf(name) : (reported < 0 ? -1 : reported);
    }

    streamCount_ = static_cast<int>(context_->nb_streams);
    programCount_ = static_cast<int>(context_->nb_programs);
    audioCount_ = videoCount_ = subtitleCount_ = 0;
    // A first-stream index stays -1 when no stream of that kind exists. FillCommon reports that
    // case as "no audio stream." or "no video stream.".
    for (int i = 0; i < streamCount_; ++i) {
        switch (context_->streams[i]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            ++videoCount_;
            if (firstVideo_ < 0)
                firstVideo_ = i;
            break;
        case AVMEDIA_TYPE_AUDIO:
            ++audioCount_;
            if (firstAudio_ < 0)
                firstAudio_ = i;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            ++subtitleCount_;
            if (firstSubtitle_ < 0)
                firstSubtitle_ = i;
            break;
        default:
            break;
        }
    }
}

bool TCustomAVProbe::Loaded() {
    // Every getter calls this first, so asking with nothing open logs a warning and sets
    // lastErrMsg_.
    if (context_)
        return true;
    Report(AV_LOG_WARNING, "file not loaded.");
    return false;
}

void TCustomAVProbe::GetFileStreamInfo(TFileStreamInfo& Info) {
    Info = TFileStreamInfo();
    Info.Title.clear();
    if (!Loaded())
        return;
    // -1 stands for an unknown start or duration. Known values are in the library's microsecond
    // time base.
    Info.StartTime = context_->start_time == AV_NOPTS_VALUE ? -1 : context_->start_time;
    Info.Duration = context_->duration == AV_NOPTS_VALUE ? -1 : context_->duration;
    // The bit rate is capped at INT32_MAX to fit the 32-bit field.
    Info.BitRate = static_cast<int32_t>(std::min<int64_t>(context_->bit_rate, INT32_MAX));

    // Year, track and time stamp live in the metadata nowadays.
    const AVDictionary* meta = context_->metadata;
    Info.TimeStamp = 0;
    const std::string created = MetadataValue(meta, "creation_time", "");
    int64_t us = 0;
    // creation_time is parsed to microseconds and stored in whole seconds; a missing or unparsable
    // value leaves 0.
    if (!created.empty() && av::av_parse_time(&us, created.c_str(), 0) == 0)
        Info.TimeStamp = us / 1000000;
    // "date" is preferred over "year", and only its leading number counts, so "2009-05-01" gives
    // 2009 and a missing value gives 0.
    std::string year = MetadataValue(meta, "date", "");
    if (year.empty())
        year = MetadataValue(meta, "year", "");
    Info.Year = LeadingNumber(year);
    Info.Track = LeadingNumber(MetadataValue(meta, "track", ""));

    Info.Title = MetadataValue(meta, "title", "");
    // "author" falls back to "artist", then to an empty string.
    Info.Author = MetadataValue(meta, "author", MetadataValue(meta, "artist", ""));
    Info.Copyright = MetadataValue(meta, "copyright", "");
    Info.Comment = MetadataValue(meta, "comment", "");
    Info.Album = MetadataValue(meta, "album", "");
    Info.Genre = MetadataValue(meta, "genre", "");
}

// index is taken by reference: a negative index is replaced by the first stream of the requested
// kind, and the callers then read context_->streams[index] with that value. Any mediaType other
// than audio selects and reports as video.
template <typename Info> bool TCustomAVProbe::FillCommon(int& index, int mediaType, Info& info) {
    info = Info();
    if (!Loaded())
        return false;
    const bool audio = mediaType == AVMEDIA_TYPE_AUDIO;
    if (index < 0) {
        index = audio ? firstAudio_ : firstVideo_;
        if (index < 0) {
            Report(AV_LOG_ERROR, audio ? "no audio stream." : "no video stream.");
            return false;
        }
    } else if (index >= streamCount_) {
        Report(AV_LOG_ERROR, FormatText("stream index #%d is invalid.", index));
        return false;
    }
    AVStream* st = context_->streams[index];
    if (st->codecpar->codec_type != mediaType) {
        Report(AV_LOG_ERROR, FormatText(audio ? "stream #%d is not audio stream."
                                              : "stream #%d is not video stream.",
                                        index));
        return false;
    }
    info.Language = MetadataValue(st->metadata, "language", "");
    if (CodecContextPtr ctx = ContextOf(st))
        info.CodecName = CodecDescription(ctx.get(), false);
    // StartTimeUs and DurationUs are set only when the raw value is known. The raw values are
    // copied either way.
    FixTimeBase(st);
    const AVRational us{1, 1000000};
    info.StartTime = st->start_time;
    if (st->start_time != AV_NOPTS_VALUE)
        info.StartTimeUs = av::av_rescale_q(st->start_time, st->time_base, us);
    info.Duration = st->duration;
    if (st->duration != AV_NOPTS_VALUE)
        info.DurationUs = av::av_rescale_q(st->duration, st->time_base, us);
    // The bit rate is capped to fit the 32-bit field, as in GetFileStreamInfo.
    info.BitRate = static_cast<int32_t>(std::min<int64_t>(st->codecpar->bit_rate, INT32_MAX));
    return true;
}

bool TCustomAVProbe::GetAudioStreamInfo(int Index, TAudioStreamInfo& Info) {
    if (!FillCommon(Index, AVMEDIA_TYPE_AUDIO, Info))
        return false;
    const AVCodecParameters* par = context_->streams[Index]->codecpar;
    Info.Channels = par->ch_layout.nb_channels;
    Info.SampleRate = par->sample_rate;
    Info.SampleFormat = par->format;
    return true;
}

bool TCustomAVProbe::GetVideoStreamInfo(int Index, TVideoStreamInfo& Info) {
    if (!FillCommon(Index, AVMEDIA_TYPE_VIDEO, Info))
        return false;
    const AVStream* st = context_->streams[Index];
    const AVCodecParameters* par = st->codecpar;
    Info.Height = par->height;
    Info.Width = par->width;
    // The display aspect is the sample aspect times width over height; e.g. SAR 1:1 at 1920x1080
    // gives about 1.78. A SAR of 0/1 gives 0, and height 0 skips the division.
    Info.DisplayAspect =
        par->height > 0
            ? static_cast<float>(av_q2d(par->sample_aspect_ratio) * par->width / par->height)
            : 0.0f;
    Info.PixelFormat = par->format;
    // r_frame_rate is passed on unreduced, so the caller gets its numerator and denominator as the
    // stream holds them.
    Info.FrameRateNum = st->r_frame_rate.num;
    Info.FrameRateDen = st->r_frame_rate.den;
    return true;
}

bool TCustomAVProbe::IsAudioStream(int Index) {
    if (!Loaded())
        return false;
    // Unlike FillCommon, a negative index here is an error, not a request for the first stream.
    if (Index < 0 || Index >= streamCount_) {
        Report(AV_LOG_ERROR, FormatText("stream index #%d is invalid.", Index));
        return false;
    }
    return context_->streams[Index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

bool TCustomAVProbe::IsVideoStream(int Index) {
    if (!Loaded())
        return false;
    if (Index < 0 || Index >= streamCount_) {
        Report(AV_LOG_ERROR, FormatText("stream index #%d is invalid.", Index));
        return false;
    }
    return context_->streams[Index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

TPathFileName TCustomAVProbe::OpenedFileName() {
    if (!Loaded())
        return {};
    return ContextFileName(context_->url);
}

std::string TCustomAVProbe::ContainerName() {
    // Empty when nothing is open or the input format is unknown.
    if (!Loaded() || !context_->iformat)
        return {};
    return context_->iformat->name;
}

void TCustomAVProbe::DumpMetadata(std::string& out, const void* metadata,
                                  const std::string& indent) {
    const AVDictionary* m = static_cast<const AVDictionary*>(metadata);
    if (!m)
        return;
    // A dictionary with only a language entry prints nothing, since StreamLine already shows the
    // language in parentheses. Otherwise the language entry is skipped among the others.
    if (av::av_dict_count(m) == 1 && av::av_dict_get(m, "language", nullptr, 0))
        return;
    out += indent + "Metadata:\r\n";
    const AVDictionaryEntry* e = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this walks the whole
    // dictionary in order.
    while ((e = av::av_dict_get(m, "", e, AV_DICT_IGNORE_SUFFIX))) {
        if (strcmp(e->key, "language") == 0)
            continue;
        out +=
            FormatText("%s  %-16s: %s", indent.c_str(), MetadataKeyName(e->key), e->value) + "\r\n";
    }
}

std::string TCustomAVProbe::StreamLine(int index) {
    // Callers pass only indexes below nb_streams; this method does no range check of its own.
    AVStream* st = context_->streams[index];
    FixTimeBase(st);
    std::string line = FormatText("Stream #%d", index);
    if (context_->iformat && (context_->iformat->flags & AVFMT_SHOW_IDS))
        line += FormatText("[0x%x]", st->id);
    const std::string language = MetadataValue(st->metadata, "language", "");
    if (!language.empty())
        line += "(" + language + ")";
    // The time base is shown reduced, e.g. 2/50 as 1/25. A gcd of 0 is replaced by 1 to avoid
    // dividing by zero.
    int64_t g = av::av_gcd(st->time_base.num, st->time_base.den);
    if (g == 0)
        g = 1;
    line += FormatText(", %d/%d", static_cast<int>(st->time_base.num / g),
                       static_cast<int>(st->time_base.den / g));

    CodecContextPtr ctx = ContextOf(st);
    // The description stays empty when no codec context could be made.
    char description[256] = {};
    if (ctx)
        av::avcodec_string(description, sizeof description, ctx.get(), 0);
    line += std::string(": ") + description;

    const AVRational sar = st->sample_aspect_ratio;
    // PAR and DAR are added only when the stream's SAR differs from the codec's. DAR is width
    // times num over height times den, reduced; e.g. 720x576 with 16:15 gives 11520:8640, that is
    // 4:3.
    if (ctx && sar.num != 0 && av_cmp_q(sar, ctx->sample_aspect_ratio) != 0) {
        int dn = 0, dd = 0;
        av::av_reduce(&dn, &dd, static_cast<int64_t>(ctx->width) * sar.num,
                      static_cast<int64_t>(ctx->height) * sar.den, 1024 * 1024);
        line = FormatText("%s, PAR %d:%d DAR %d:%d", line.c_str(), sar.num, sar.den, dn, dd);
    }

    // Frame, stream and codec rates are shown for video only, and each is skipped when unknown.
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        line += RateText(st->avg_frame_rate, "fps");
        line += RateText(st->r_frame_rate, "tbr");
        line += RateText(av_inv_q(st->time_base), "tbn");
        line += RateText(av_inv_q(av::av_stream_get_codec_timebase(st)), "tbc");
    }
    const AVRational us{1, 1000000};
    // The start is printed as seconds with six decimals; the duration goes through FormatDuration
    // or reads N/A.
    if (st->start_time != AV_NOPTS_VALUE)
        line += ", StartTime: " + SecondsText(av::av_rescale_q(st->start_time, st->time_base, us));
    if (st->duration == AV_NOPTS_VALUE)
        line += ", Duration: N/A";
    else
        line += ", Duration: " + FormatDuration(av::av_rescale_q(st->duration, st->time_base, us));
    return line;
}

std::string TCustomAVProbe::DumpText() {
    if (!Loaded())
        return {};
    std::string out;
    auto add = [&out](const std::string& line) { out += line + "\r\n"; };
    add("File Name: " + OpenedFileName());
    add(std::string("Format Name: ") + (context_->iformat ? context_->iformat->name : ""));
    add(std::string("Format Long Name: ") +
        (context_->iformat && context_->iformat->long_name ? context_->iformat->long_name : ""));
    add("File Size: " + FormatFileSize(fileSize_));

    TFileStreamInfo info;
    GetFileStreamInfo(info);
    add(info.Duration < 0 ? "Duration: N/A" : "Duration: " + FormatDuration(info.Duration));
    if (info.StartTime >= 0)
        add("StartTime: " + SecondsText(info.StartTime));
    // The bit rate is shown in kb/s by integer division, e.g. 128000 as 128; a value below 1 reads
    // N/A.
    add(info.BitRate < 1 ? "Bit Rate: N/A" : FormatText("Bit Rate: %d kb/s", info.BitRate / 1000));
    if (info.TimeStamp > 0)
        add("Time Stamp: " +
            DateTimeToString("yyyy-mm-dd hh:nn:ss", UnixTimeToLocal(info.TimeStamp)));
    DumpMetadata(out, context_->metadata, "");

    // printed marks the streams already shown under a program, so the final loop lists each
    // remaining stream once. A stream named by several programs appears under each of them, and
    // out-of-range indexes are skipped.
    std::vector<bool> printed(context_->nb_streams, false);
    for (unsigned p = 0; p < context_->nb_programs; ++p) {
        const AVProgram* program = context_->programs[p];
        // Transport streams name these "service_provider" and "service_name".
        const AVDictionary* pm = program->metadata;
        // provider_name and name come first, with the transport-stream keys as fallbacks and then
        // "N/A".
        const std::string provider =
            MetadataValue(pm, "provider_name", MetadataValue(pm, "service_provider", "N/A"));
        const std::string name =
            MetadataValue(pm, "name", MetadataValue(pm, "service_name", "N/A"));
        add(FormatText("Program %d %s@%s", program->id, provider.c_str(), name.c_str()));
        DumpMetadata(out, program->metadata, "  ");
        for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
            const unsigned index = program->stream_index[k];
            if (index >= context_->nb_streams)
                continue;
            add(StreamLine(static_cast<int>(index)));
            DumpMetadata(out, context_->streams[index]->metadata, "  ");
            printed[index] = true;
        }
    }
    for (unsigned i = 0; i < context_->nb_streams; ++i) {
        if (printed[i])
            continue;
        add(StreamLine(static_cast<int>(i)));
        DumpMetadata(out, context_->streams[i]->metadata, "  ");
    }
    return out;
}
