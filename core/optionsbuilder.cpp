#include "optionsbuilder.h"

#include "ffapi.h"

#include "utils.h"

#include "encodertuning.h"
#include "formatcatalog.h"
#include "formatprofile.h"
#include "probe.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>

namespace {

constexpr std::string_view kAsSource = "as source";

bool OneOf(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// ---- numbers ----

bool IsInteger(std::string_view text, int& value) {
    return ParseInteger(TrimBlanks(text), value);
}

// Decimal text with an optional sign, fraction and exponent ("29.97",
// "-1", "1e3"); nothing else (no "inf", "nan", hexadecimal or blanks
// inside).
bool IsNumber(std::string_view text, double& value) {
    text = TrimBlanks(text);
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const size_t mantissa = i;
    int digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i, ++digits;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            ++digits;
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        const size_t exponent = j;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9')
            ++j;
        if (j == exponent)
            return false;
        i = j;
    }
    if (i != text.size())
        return false;
    const auto result = std::from_chars(text.data() + mantissa, text.data() + text.size(), value);
    if (result.ec != std::errc() || !std::isfinite(value))
        return false;
    if (text[0] == '-')
        value = -value;
    return true;
}

[[noreturn]] void RaiseConvert(std::string_view text, const char* kind) {
    throw TConvertError("'" + std::string(text) + "' is not a valid " + kind + " value");
}

double ToFloat(std::string_view text) {
    double value = 0.0;
    if (!IsNumber(text, value))
        RaiseConvert(text, "floating point");
    return value;
}

int ToInteger(std::string_view text) {
    int value = 0;
    if (!IsInteger(text, value))
        RaiseConvert(text, "integer");
    return value;
}

// kbit/s to bit/s when the result is positive and fits the record field.
std::optional<int> KilobitsToBits(double kbits) {
    const double bits = std::trunc(kbits * 1000.0);
    if (bits <= 0.0 || bits > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int>(bits);
}

// ---- text helpers ----

std::string SizeText(int64_t width, int64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}
std::string AspectText(int64_t width, int64_t height) {
    return std::to_string(width) + ":" + std::to_string(height);
}
std::string PadText(int64_t width, int64_t height, int64_t x, int64_t y, bool black) {
    return "pad=" + std::to_string(width) + ":" + std::to_string(height) + ":" + std::to_string(x) +
           ":" + std::to_string(y) + (black ? ":black" : "");
}

// n rounded toward zero to an even number.
int64_t Even(int64_t n) {
    return n - n % 2;
}

// One side's padding when a picture `scaled` long is shown in `length`:
// half the difference, both rounded so that the picture stays even.
int64_t PadFor(int64_t length, int64_t scaled) {
    return 2 * ((length - 2 * (scaled / 2)) / 4);
}

// Appends a "name=value" line to a record's extra options.
void AddExtOption(TOutputOptions& out, const std::string& line) {
    out.ExtOptions += (out.ExtOptions.empty() ? "" : "\n") + line;
}

// ---- frame sizes ----

bool IsH263Size(int width, int height) {
    static constexpr int kSizes[][2] = {
        {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
    for (const auto& size : kSizes)
        if (size[0] == width && size[1] == height)
            return true;
    return false;
}

// The H.263 encoder takes five picture sizes only; any other size becomes
// the nearest one by width, so that the conversion does not fail.
void SnapToH263Size(int& width, int& height) {
    if (IsH263Size(width, height))
        return;
    if (width > 352) {
        width = 704, height = 576;
    } else if (width > 176) {
        width = 352, height = 288;
    } else if (width > 128 || height > 96) {
        width = 176, height = 144;
    } else {
        width = 128, height = 96;
    }
}

} // namespace

// ---------------------------------------------------------------------------

namespace {

// Every stream of the file the probe has open, and the one a player would
// show (cover pictures come last in the library's choice).
void ListStreams(TCustomAVProbe& probe, TSourceValues& source) {
    const AVFormatContext* context = probe.FormatContext();
    if (context == nullptr)
        return;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        TSourceStream s;
        s.Index = static_cast<int>(i);
        s.Type = stream->codecpar->codec_type;
        s.CodecId = stream->codecpar->codec_id;
        s.AttachedPicture = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        source.Streams.push_back(s);
    }
    if (source.VideoStreamCount > 0)
        source.BestVideoStream = av::av_find_best_stream(const_cast<AVFormatContext*>(context),
                                                         AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
}

} // namespace

TSourceValues SourceValuesOf(TCustomAVProbe& probe) {
    TSourceValues source;
    source.VideoStreamCount = probe.VideoStreamCount();
    TVideoStreamInfo video;
    if (source.VideoStreamCount > 0 && probe.GetVideoStreamInfo(-1, video)) {
        source.Width = video.Width;
        source.Height = video.Height;
        source.VideoBitRate = video.BitRate;
    }
    TAudioStreamInfo audio;
    if (probe.AudioStreamCount() > 0 && probe.GetAudioStreamInfo(-1, audio)) {
        source.SampleRate = audio.SampleRate;
        source.AudioBitRate = audio.BitRate;
    }
    ListStreams(probe, source);
    return source;
}

bool SourceValueInRange(std::string_view list, double value) {
    const size_t first = list.find(',');
    if (first == std::string_view::npos || first == 0)
        return false;
    const size_t last = list.rfind(',');
    const std::string_view head = list.substr(0, first);
    std::string_view minText = head;
    if (first + 1 < list.size() && LowerCase(head) == kAsSource) {
        const std::string_view rest = list.substr(first + 1);
        minText = rest.substr(0, rest.find(','));
    }
    const std::string_view maxText = first < last ? list.substr(last + 1) : minText;
    const double min = ToFloat(minText);
    const double max = ToFloat(maxText);
    return min <= value && value <= max;
}

TZoomMode ZoomModeOf(std::string_view word) {
    static constexpr std::pair<std::string_view, TZoomMode> kWords[] = {
        {"full", TZoomMode::Full},
        {"lbox", TZoomMode::Letterbox},
        {"pan", TZoomMode::PanScan},
        {"center", TZoomMode::Center},
    };
    for (const auto& [name, mode] : kWords)
        if (word == name)
            return mode;
    return TZoomMode::Unknown;
}

namespace {

// The sides of a crop array, in the order the job and the record keep them.
enum TCropSide { csTop, csBottom, csLeft, csRight };

// What one zoom step works with, widened so that products of two sizes
// cannot overflow.
struct TZoomSizes {
    int64_t Width, Height;             // the target frame
    int64_t SourceWidth, SourceHeight; // the source picture, before any crop
    const int (&JobCrop)[4];           // the job's own crop
    const int (&Crop)[4];              // the record's crop before the zoom step

    bool JobCropped() const {
        return std::any_of(std::begin(JobCrop), std::end(JobCrop),
                           [](int value) { return value > 0; });
    }
    // The source's size inside the job's own crop.
    int64_t JobCroppedWidth() const { return SourceWidth - JobCrop[csLeft] - JobCrop[csRight]; }
    int64_t JobCroppedHeight() const { return SourceHeight - JobCrop[csTop] - JobCrop[csBottom]; }
};

// The bars that show the whole source picture in the target frame without
// changing its shape, each bar's thickness: above and below (`Rows`) a
// source that is wider than the frame, left and right (`Columns`) of one
// that is narrower, none for a source of the frame's shape.
struct TBars {
    int64_t Columns = 0, Rows = 0;
    int64_t Width = 0, Height = 0; // the picture between the bars
};

TBars LetterboxBars(const TZoomSizes& s) {
    // The width shrinks by more than the height exactly when
    // SourceWidth / Width > SourceHeight / Height; compared without dividing.
    const int64_t widerBy = s.SourceWidth * s.Height - s.SourceHeight * s.Width;
    TBars bars;
    if (widerBy > 0)
        bars.Rows = PadFor(s.Height, s.SourceHeight * s.Width / s.SourceWidth);
    else if (widerBy < 0)
        bars.Columns = PadFor(s.Width, s.SourceWidth * s.Height / s.SourceHeight);
    bars.Width = s.Width - 2 * bars.Columns;
    bars.Height = s.Height - 2 * bars.Rows;
    return bars;
}

// The source stretched to the target size.
TZoomResult ShowAtTargetSize(const TZoomSizes& s, TZoomResult r) {
    r.FrameSize = SizeText(s.Width, s.Height);
    return r;
}

// Full screen: stretched, the job's own crop applied.
TZoomResult ZoomFull(const TZoomSizes& s, TZoomResult r) {
    if (s.JobCropped()) {
        r.CropTop = s.JobCrop[csTop], r.CropBottom = s.JobCrop[csBottom];
        r.CropLeft = s.JobCrop[csLeft], r.CropRight = s.JobCrop[csRight];
    }
    return ShowAtTargetSize(s, r);
}

// Letterbox: the picture scaled whole and padded to the frame. With a crop
// of the job's own, the filter crops and scales too.
TZoomResult ZoomLetterbox(const TZoomSizes& s, TZoomResult r) {
    const TBars bars = LetterboxBars(s);
    r.AspectRatio = AspectText(bars.Width, bars.Height);
    const std::string pad = PadText(s.Width, s.Height, bars.Columns, bars.Rows, false);
    if (s.JobCropped()) {
        // The crop filter takes width:height:x:y.
        r.Filters = "crop=" + AspectText(s.JobCroppedWidth(), s.JobCroppedHeight()) + ":" +
                    AspectText(s.JobCrop[csLeft], s.JobCrop[csTop]) +
                    ",scale=" + AspectText(bars.Width, bars.Height) + "," + pad;
    } else {
        r.FrameSize = SizeText(bars.Width, bars.Height);
        r.Filters = pad;
    }
    return r;
}

// Pan and scan: the (already cropped) picture cropped to 4:3 around its
// centre, the width when it is wider, the height when it is taller; the
// job's own crop stays on each side.
TZoomResult ZoomPanScan(const TZoomSizes& s, TZoomResult r) {
    const int64_t croppedWidth = s.JobCroppedWidth();
    const int64_t croppedHeight = s.JobCroppedHeight();
    const int64_t recordWidth = s.SourceWidth - s.Crop[csLeft] - s.Crop[csRight];
    const int64_t recordHeight = s.SourceHeight - s.Crop[csTop] - s.Crop[csBottom];
    if (croppedHeight > 0 && recordWidth > 0 && recordHeight > 0) {
        if (3 * croppedWidth > 4 * croppedHeight) {
            // Half of what is wider than 4:3 goes on each side.
            const int64_t side = std::abs((3 * recordWidth - 4 * recordHeight) / 3 / 2);
            r.CropLeft = static_cast<int>(Even(side + s.JobCrop[csLeft]));
            r.CropRight = static_cast<int>(Even(side + s.JobCrop[csRight]));
        } else if (3 * croppedWidth < 4 * croppedHeight) {
            const int64_t side = std::abs((4 * recordHeight - 3 * recordWidth) / 4 / 2);
            r.CropTop = static_cast<int>(Even(side + s.JobCrop[csTop]));
            r.CropBottom = static_cast<int>(Even(side + s.JobCrop[csBottom]));
        }
    }
    return ShowAtTargetSize(s, r);
}

// Centre: the letterbox's bars in black, the picture at the size between
// them; the job's crop is left to the record.
TZoomResult ZoomCenter(const TZoomSizes& s, TZoomResult r) {
    const TBars bars = LetterboxBars(s);
    r.FrameSize = SizeText(bars.Width, bars.Height);
    r.AspectRatio = AspectText(bars.Width, bars.Height);
    r.Filters = PadText(s.Width, s.Height, bars.Columns, bars.Rows, true);
    return r;
}

} // namespace

TZoomResult ComputeZoom(TZoomMode mode, int sourceWidth, int sourceHeight, int width, int height,
                        const int (&jobCrop)[4], const int (&crop)[4]) {
    TZoomResult r;
    r.CropTop = crop[csTop], r.CropBottom = crop[csBottom];
    r.CropLeft = crop[csLeft], r.CropRight = crop[csRight];
    if (mode == TZoomMode::Unknown || width <= 0 || height <= 0)
        return r;
    r.AspectRatio = AspectText(width, height);
    const TZoomSizes sizes{width, height, sourceWidth, sourceHeight, jobCrop, crop};
    // A source of unknown size is shown at the target size.
    const bool sourceKnown = sourceWidth > 0 && sourceHeight > 0;
    switch (mode) {
    case TZoomMode::Full:
        return ZoomFull(sizes, r);
    case TZoomMode::Letterbox:
        return sourceKnown ? ZoomLetterbox(sizes, r) : ShowAtTargetSize(sizes, r);
    case TZoomMode::PanScan:
        return sourceKnown ? ZoomPanScan(sizes, r) : ShowAtTargetSize(sizes, r);
    case TZoomMode::Center:
        return sourceKnown ? ZoomCenter(sizes, r) : ShowAtTargetSize(sizes, r);
    case TZoomMode::Unknown:
        break;
    }
    return r;
}

// ---------------------------------------------------------------------------

struct TOptionsBuilder::TContext {
    const TlvFilesRecord& Job;
    std::string Section;
    TOutputOptions& Out;
    TInputOptions& In;
    const TSourceValues& Source;
    std::string Format;      // the profile's Format word as written
    std::string FormatLower; // and lower-cased
    // The formats of today's codecs: their encoders take their own speed
    // preset and the constant-quality items (the profile names a speed).
    bool Tuned = false;
    TEncoderSpeed Speed = TEncoderSpeed::Desktop;
};

bool TOptionsBuilder::SourceValueInRange(int formatCode, std::string_view listKey,
                                         double value) const {
    return ::SourceValueInRange(profile_.ReadString(FormatSectionName(formatCode), listKey, "null"),
                                value);
}

void TOptionsBuilder::BuildOutputOptions(const TlvFilesRecord& job, int formatCode,
                                         TOutputOptions& output, TCustomAVProbe& probe,
                                         TInputOptions& input) {
    const TSourceValues source = SourceValuesOf(probe);
    BuildOutputOptions(job, formatCode, output, source, input);
}

bool TOptionsBuilder::CopiesStreams(int formatCode) const {
    return TrimBlanks(settings_.ReadString(FormatSectionName(formatCode), "paraVideoEncoder",
                                           "")) == kStreamCopy;
}

bool TOptionsBuilder::EncoderExists(const std::string& name) const {
    if (findEncoder_)
        return findEncoder_(name) != nullptr;
    return av::avcodec_find_encoder_by_name && av::avcodec_find_encoder_by_name(name.c_str());
}

void TOptionsBuilder::BuildOutputOptions(const TlvFilesRecord& job, int formatCode,
                                         TOutputOptions& output, const TSourceValues& source,
                                         TInputOptions& input) {
    TContext c{job, FormatSectionName(formatCode), output, input, source, "", ""};
    c.Format = profile_.ReadString(c.Section, "Format", "null");
    c.FormatLower = LowerCase(c.Format);
    const std::string speed = profile_.ReadString(c.Section, kEncoderSpeedKey, "");
    c.Tuned = !speed.empty();
    c.Speed = EncoderSpeedOf(settings_.ReadString(c.Section, kEncoderSpeedSetting, speed));

    // Disc targets.
    struct TDisc {
        std::string_view Word;
        int Type, Norm;
        std::string_view WideSize; // the size that makes a DVD 16:9
    };
    static constexpr TDisc kDiscs[] = {
        {"ntsc-dvd", 3, 2, "720x480"}, {"pal-dvd", 3, 1, "720x576"}, {"ntsc-vcd", 1, 2, ""},
        {"pal-vcd", 1, 1, ""},         {"ntsc-svcd", 2, 2, ""},      {"pal-svcd", 2, 1, ""},
    };
    for (const TDisc& disc : kDiscs) {
        if (c.FormatLower != disc.Word)
            continue;
        output.TargetType = disc.Type;
        output.TargetNorm = disc.Norm;
        const bool wide = !disc.WideSize.empty() &&
                          settings_.ReadString(c.Section, "paraVideoSize", "null") == disc.WideSize;
        output.AspectRatio = wide ? "16:9" : "4:3";
    }

    // A format without a video encoder converts the sound only.
    const std::string encoder(TrimBlanks(settings_.ReadString(c.Section, "paraVideoEncoder", "")));
    if (encoder.empty())
        BuildAudioFormat(c);
    else if (encoder == kStreamCopy)
        BuildCopyFormat(c);
    else
        BuildVideoFormat(c);
}

namespace {

// The "as source" choice between the user's value, the source's own value
// and the catalogue value, for the parameter `key` whose list `listKey`
// gives the range of source values that may pass through.
struct TAsSourceRule {
    std::string_view Key;
    std::string_view SettingsDefault;
    std::string_view CatalogueDefault;
    std::string_view ListKey;
    // The user's number (already known to be one) in the record's unit;
    // nothing when it fails the parameter's test.
    std::optional<int> (*FromSettings)(std::string_view text, double number);
    // The catalogue text (not "as source") in the record's unit; throws
    // TConvertError when it is not a number.
    int (*FromCatalogue)(std::string_view text);
};

// A list without its constant-quality items, which are no bit rates: the
// range of source rates passed through is that of the numbers.
std::string WithoutQualityItems(const std::string& list) {
    std::string rest;
    for (const std::string& item : SplitProfileList(list, false)) {
        if (VideoQualityOfItem(item))
            continue;
        rest += (rest.empty() ? "" : ",") + item;
    }
    return rest.empty() ? std::string(kNullList) : rest;
}

std::optional<int> Resolve(const TIniFile& settings, const TIniFile& profile,
                           const std::string& section, const TAsSourceRule& rule,
                           double comparedSourceValue, int sourceValue) {
    const std::string chosen = settings.ReadString(section, rule.Key, rule.SettingsDefault);
    double number = 0.0;
    if (chosen != kAsSource && IsNumber(chosen, number))
        return rule.FromSettings(chosen, number);
    if (SourceValueInRange(WithoutQualityItems(profile.ReadString(section, rule.ListKey, "null")),
                           comparedSourceValue))
        return sourceValue;
    const std::string catalogue = profile.ReadString(section, rule.Key, rule.CatalogueDefault);
    if (LowerCase(catalogue) != kAsSource) {
        const int value = rule.FromCatalogue(catalogue);
        if (value > 0)
            return value;
    }
    return std::nullopt;
}

std::optional<int> PositiveInteger(std::string_view text, double) {
    int value = 0;
    if (IsInteger(text, value) && value > 0)
        return value;
    return std::nullopt;
}

std::optional<int> IntegerKilobits(std::string_view text, double number) {
    int value = 0;
    if (!IsInteger(text, value))
        return std::nullopt;
    return KilobitsToBits(number);
}

std::optional<int> Kilobits(std::string_view, double number) {
    return KilobitsToBits(number);
}

int CatalogueInteger(std::string_view text) {
    return ToInteger(text);
}

int CatalogueIntegerKilobits(std::string_view text) {
    return KilobitsToBits(ToInteger(text)).value_or(0);
}

int CatalogueKilobits(std::string_view text) {
    return KilobitsToBits(ToFloat(text)).value_or(0);
}

constexpr TAsSourceRule kSampleRateRule{"paraSampleRate", "44100",         "44100",
                                        "SampleRate",     PositiveInteger, CatalogueInteger};
constexpr TAsSourceRule kAudioBitRateRule{"paraAudioBitRate", "128",    "128",
                                          "AudioBitRate",     Kilobits, CatalogueKilobits};
constexpr TAsSourceRule kVideoBitRateRule{
    "paraVideoBitRate", "512", "256", "VideoBitRate", IntegerKilobits, CatalogueIntegerKilobits};

// The volume the engine applies; 256 (also when none is stored) keeps the
// loudness.
void ApplyVolume(const TIniFile& settings, const std::string& section, TOutputOptions& out) {
    const std::string volume(TrimBlanks(settings.ReadString(section, "paraVolume", "256")));
    if (volume != "256")
        out.AudioVolume = ToInteger(volume);
}

} // namespace

void TOptionsBuilder::ChooseAudio(TContext& c) {
    const double sampleRate = c.Source.SampleRate;
    const double audioKbits = c.Source.AudioBitRate / 1000.0;
    if (auto rate = Resolve(settings_, profile_, c.Section, kSampleRateRule, sampleRate,
                            c.Source.SampleRate))
        c.Out.AudioSampleRate = *rate;
    if (auto bits = Resolve(settings_, profile_, c.Section, kAudioBitRateRule, audioKbits,
                            c.Source.AudioBitRate))
        c.Out.AudioBitrate = *bits;
}

namespace {

// The muxer the output is written with, chosen as the engine chooses it:
// by the container word alone when there is one ("matroska" for ".mka" is
// the full Matroska muxer), else by the file extension.
const AVOutputFormat* OutputMuxer(const TOutputOptions& out, const std::string& ext) {
    if (!av::av_guess_format)
        return nullptr;
    if (!out.FileFormat.empty())
        return av::av_guess_format(out.FileFormat.c_str(), nullptr, nullptr);
    return av::av_guess_format(nullptr, ("out." + ext).c_str(), nullptr);
}

// The record and extra option lines that make the output's streams those
// of `plan`, in its order: the first picture and sound streams are the
// output's own, the others are added; subtitles are all added, each with
// its codec.
void ApplyTrackPlan(const TTrackPlan& plan, TOutputOptions& out) {
    std::vector<std::string> maps;
    const auto map = [&maps](int index) { maps.push_back("map=0:" + std::to_string(index)); };
    if (!plan.Video.empty())
        map(plan.Video.front());
    else
        out.DisableVideo = true;
    if (!plan.Audio.empty())
        map(plan.Audio.front());
    else
        out.DisableAudio = true;
    for (size_t i = 1; i < plan.Video.size(); ++i)
        map(plan.Video[i]);
    for (size_t i = 1; i < plan.Audio.size(); ++i)
        map(plan.Audio[i]);
    for (const TPlannedSubtitle& subtitle : plan.Subtitles)
        map(subtitle.Index);
    for (const std::string& line : maps)
        AddExtOption(out, line);
    for (size_t i = 1; i < plan.Video.size(); ++i)
        AddExtOption(out, "newvideo=");
    for (size_t i = 1; i < plan.Audio.size(); ++i)
        AddExtOption(out, "newaudio=");
    // The subtitle streams come after every sound stream; each takes the
    // next "scodec" line.
    out.DisableSubtitle = true;
    for (const TPlannedSubtitle& subtitle : plan.Subtitles)
        AddExtOption(out, "scodec=" + subtitle.Codec);
    for (size_t i = 0; i < plan.Subtitles.size(); ++i)
        AddExtOption(out, "newsubtitle=");
    // The file's own metadata (title, artist...) goes with its streams;
    // the streams' (language, title) and the chapters always do.
    AddExtOption(out, "map_meta_data=0:0");
}

} // namespace

void TOptionsBuilder::KeepTracks(TContext& c) {
    const bool offered = OffersKeepTracks(profile_, c.Section);
    const bool keep =
        offered && settings_.ReadInteger(c.Section, kKeepTracksSetting,
                                         KeepTracksByDefault(profile_, c.Section) ? 1 : 0) != 0;
    if (!keep || c.Source.Streams.empty()) {
        // One picture and one sound, as the older formats convert; a
        // subtitle the container's own encoder could not take stays out.
        if (c.Tuned)
            c.Out.DisableSubtitle = true;
        return;
    }
    const AVOutputFormat* muxer =
        OutputMuxer(c.Out, profile_.ReadString(c.Section, kFileExtKey, kDefaultFileExt));
    if (muxer == nullptr)
        return;
    TTrackPlan plan =
        PlanKeptTracks(c.Source.Streams, c.Out.DisableVideo ? -1 : c.Source.BestVideoStream, muxer);
    if (c.Out.DisableAudio)
        plan.Audio.clear();
    if (c.Out.DisableVideo)
        plan.Video.clear();
    ApplyTrackPlan(plan, c.Out);
}

void TOptionsBuilder::BuildCopyFormat(TContext& c) {
    TOutputOptions& out = c.Out;
    out.VideoCodec = out.AudioCodec = std::string(kStreamCopy);
    const AVOutputFormat* muxer =
        OutputMuxer(out, profile_.ReadString(c.Section, kFileExtKey, kDefaultFileExt));
    if (muxer == nullptr || c.Source.Streams.empty()) {
        out.SubtitleCodec = std::string(kStreamCopy);
        return;
    }
    const TTrackPlan plan = PlanCopiedTracks(c.Source.Streams, muxer);
    for (int index : plan.Dropped) {
        const TSourceStream& stream = c.Source.Streams.at(static_cast<size_t>(index));
        if (stream.Type == AVMEDIA_TYPE_VIDEO || stream.Type == AVMEDIA_TYPE_AUDIO)
            throw TJobRefused("Stream #" + std::to_string(index) + " (" +
                              av::avcodec_get_name(static_cast<AVCodecID>(stream.CodecId)) +
                              ") cannot be copied into a " + muxer->long_name +
                              " file: choose a format that converts it");
    }
    ApplyTrackPlan(plan, out);
}

void TOptionsBuilder::BuildAudioFormat(TContext& c) {
    c.Out.AudioCodec = settings_.ReadString(c.Section, "paraAudioEncoder", "libfaac");
    if (OneOf(c.FormatLower,
              {"amr", "ac3", "asf", "aiff", "au", "voc", "flac", "flv", "avi", "matroska", "mmf"}))
        c.Out.FileFormat = c.FormatLower;
    const std::string channels = settings_.ReadString(c.Section, "paraChannel", "2");
    int count = 0;
    if (channels != kAsSource && IsInteger(channels, count) && count > 0)
        c.Out.AudioChannels = count;
    ChooseAudio(c);
    ApplyVolume(settings_, c.Section, c.Out);
    c.In.ExtOptions = "vn=1";
    c.Out.DisableVideo = true;
    c.Out.DisableSubtitle = true;
    KeepTracks(c);
}

void TOptionsBuilder::ChooseVideoCodec(TContext& c) {
    const std::string encoder = settings_.ReadString(c.Section, "paraVideoEncoder", "");
    if (c.Tuned) {
        // The encoder's own presets, not the built-in libx264 sets; a
        // missing encoder gives way to one of the same role.
        const std::string used = EncoderInUse(encoder, findEncoder_);
        if (!EncoderExists(used))
            throw TConvertError("The video encoder '" + encoder +
                                "' is missing from the media libraries");
        c.Out.VideoCodec = used;
        c.Out.VideoTag = profile_.ReadString(c.Section, kVideoTagKey, "");
        return;
    }
    if (OneOf(encoder, {"mpeg4",     "libxvid",   "mpeg1video", "mpeg2video", "msmpeg4",
                        "msmpeg4v1", "msmpeg4v2", "huffyuv",    "dvvideo",    "rawvideo",
                        "h263p",     "h263",      "rv10",       "rv20",       "ljpeg",
                        "mjpeg",     "svq1",      "zlib",       "wmv1",       "wmv2"})) {
        c.Out.VideoCodec = encoder;
        if (encoder == "mpeg2video")
            c.Out.TargetType = 3;
    } else if (encoder == "libx264") {
        c.Out.VideoCodec = encoder;
        c.Out.VideoPreset = c.FormatLower == "psp"    ? "libx264-psp"
                            : c.FormatLower == "ipod" ? "libx264-ipod"
                            : c.FormatLower == "ps3"  ? "libx264-ps3"
                                                      : "libx264-mp4";
    } else if (av::avcodec_find_encoder_by_name &&
               av::avcodec_find_encoder_by_name(encoder.c_str())) {
        // An encoder the libraries have, named as they name it.
        c.Out.VideoCodec = encoder;
    } else {
        // Falling back on the container's own encoder would convert into
        // something the user did not ask for.
        throw TConvertError("The video encoder '" + encoder +
                            "' of the format's settings (paraVideoEncoder) is not known");
    }
}

void TOptionsBuilder::ChooseFrameSize(TContext& c, int& width, int& height) {
    const std::string size = settings_.ReadString(c.Section, "paraVideoSize", "null");
    const bool h263 = LowerCase(c.Out.VideoCodec) == "h263";
    width = c.Source.Width;
    height = c.Source.Height;
    if (size == kAsSource) {
        // the source's own size
    } else if (const size_t x = size.find('x');
               x != std::string::npos && x > 0 && x + 1 < size.size()) {
        int value = 0;
        if (IsInteger(size.substr(0, x), value))
            width = value;
        if (IsInteger(size.substr(x + 1), value))
            height = value;
        if (h263 && std::string_view("704x576,352x288,176x144,160x120,128x96").find(size) ==
                        std::string_view::npos) {
            if (width > 352)
                width = 704, height = 576;
            else if (width > 176)
                width = 352, height = 288;
        }
    } else if (messages_.Show(kMsgBadVideoSize, kBadVideoSizeCaption, TMsgButtons::mbYesNo,
                              TMsgIcon::miWarning) == TMsgResult::mrYes) {
        width = 320;
        height = 240;
    }
    if (h263 && width > 0 && height > 0)
        SnapToH263Size(width, height);
}

void TOptionsBuilder::BuildVideoFormat(TContext& c) {
    TOutputOptions& out = c.Out;
    ChooseVideoCodec(c);
    if (c.Source.VideoStreamCount <= 0) {
        out.DisableVideo = true;
    } else {
        ChooseVideoRate(c);

        const std::string rate = settings_.ReadString(c.Section, "paraFrameRate", "29.97");
        double fps = 0.0;
        if (rate != kAsSource && IsNumber(rate, fps) && fps > 0.0)
            out.FrameRate = rate;

        if (OneOf(c.FormatLower, {"ipod", "3gp", "3g2", "avi", "psp", "mov", "vcd", "flv", "mpegts",
                                  "vob", "asf", "dv"}))
            out.FileFormat = c.Format;

        int width = 0, height = 0;
        ChooseFrameSize(c, width, height);
        for (int32_t* crop : {&out.CropTop, &out.CropBottom, &out.CropLeft, &out.CropRight})
            if (*crop == -1)
                *crop = 0;

        // Pixel formats the encoders need but would not get from a typical
        // 4:2:0 source: NTSC DV is 4:1:1 (the encoder has no NTSC profile
        // for 4:2:0), and Motion JPEG wants full-range pictures.
        if (out.VideoCodec == "dvvideo" && height == 480)
            AddExtOption(out, "pix_fmt=yuv411p");
        else if (out.VideoCodec == "mjpeg")
            AddExtOption(out, "pix_fmt=yuvj420p");

        const int jobCrop[4] = {c.Job.CropTop, c.Job.CropBottom, c.Job.CropLeft, c.Job.CropRight};
        const int crop[4] = {out.CropTop, out.CropBottom, out.CropLeft, out.CropRight};
        const TZoomResult zoom = ComputeZoom(ZoomModeOf(c.Job.ZoomMode), c.Source.Width,
                                             c.Source.Height, width, height, jobCrop, crop);
        out.CropTop = zoom.CropTop;
        out.CropBottom = zoom.CropBottom;
        out.CropLeft = zoom.CropLeft;
        out.CropRight = zoom.CropRight;
        if (!zoom.FrameSize.empty())
            out.FrameSize = zoom.FrameSize;
        if (!zoom.AspectRatio.empty())
            out.AspectRatio = zoom.AspectRatio;
        if (!zoom.Filters.empty())
            out.VideoFilters += (out.VideoFilters.empty() ? "" : ",") + zoom.Filters;
    }

    std::string encoder = settings_.ReadString(c.Section, "paraAudioEncoder", "");
    if (encoder == "libamr_nb")
        encoder = "libopencore_amrnb";
    if (TrimBlanks(encoder).empty())
        out.DisableAudio = true;
    else
        out.AudioCodec = encoder;
    const std::string channels = settings_.ReadString(c.Section, "paraChannel", "2");
    int count = 0;
    if (channels != kAsSource && IsInteger(channels, count))
        out.AudioChannels = count;
    ApplyVolume(settings_, c.Section, out);
    ChooseAudio(c);
    KeepTracks(c);
}

// The video bit rate, or for the formats of today's codecs one of the
// constant-quality items; those formats' encoders also take their speed.
void TOptionsBuilder::ChooseVideoRate(TContext& c) {
    std::optional<TVideoQuality> quality;
    if (c.Tuned)
        quality = VideoQualityOfItem(settings_.ReadString(c.Section, "paraVideoBitRate", ""));
    if (!quality) {
        if (auto bits = Resolve(settings_, profile_, c.Section, kVideoBitRateRule,
                                c.Source.VideoBitRate / 1000.0, c.Source.VideoBitRate))
            c.Out.VideoBitrate = *bits;
    }
    if (c.Tuned)
        for (const auto& [name, value] : EncoderTuning(c.Out.VideoCodec, c.Speed, quality)) {
            std::string option = name;
            AddExtOption(c.Out, option.append("=").append(value));
        }
}
