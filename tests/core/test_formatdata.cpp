// The shipped data: the format-profile file and the default format sections
// of the settings file, checked against the catalogue and against the media
// libraries actually loaded.
#include "codeclookup.h"
#include "encodertuning.h"
#include "ffapi.h"
#include "ffloader.h"
#include "formatcatalog.h"
#include "formatprofile.h"
#include "globalobject.h"
#include "testenv.h"
#include "utils.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace {

// Each test walks ShippedFormats(), maps a format code to its section with FormatSectionName, and
// reads that section from Profile() or ShippedDefaults(). Value() reports a missing key as a lone
// newline, so a test can tell an absent key from one present with an empty value. The
// ShippedCodecs fixtures load the engine libraries before their suite, then look up encoders by
// name, ask containers whether they can hold them, and open real encoder contexts under
// CodecLock(). The last tests pin the list-splitting and item-translation rules, and how
// DefaultFormatParameters treats a hand-written section written into a TTempHomeTest fixture's
// format file.
const std::string kDataDir = PLUMO_DATA_DIR;

// Builds a TIniFile on the shipped profile path at each call; the tests call it again wherever
// they need it instead of keeping one.
TIniFile Profile() {
    return TIniFile(kDataDir + "/plumowmvmp4format.ini");
}
// Same as Profile() for the shipped default-settings file; each of its sections must match
// ExpectedDefaults for the same format.
TIniFile ShippedDefaults() {
    return TIniFile(kDataDir + "/plumodefaultsettings.ini");
}

// One catalogue entry as the tests need it: the numeric code picks the ini section through
// FormatSectionName, and the name serves as the Description and as the SCOPED_TRACE label.
struct TShippedFormat {
    int code;
    std::string name;
};

// Every catalogue format (the first-run format is one of them).
std::vector<TShippedFormat> ShippedFormats() {
    // Collects formats category by category in catalogue order, so every test reports failures in
    // that order.
    std::vector<TShippedFormat> formats;
    for (const auto& category : FormatCatalogue())
        for (const auto& entry : category.Entries)
            formats.push_back({entry.FormatCode, std::string(entry.Name)});
    return formats;
}

// The muxer the profile's Format word names for a format's section.
const AVOutputFormat* MuxerOf(const std::string& section) {
    return av::av_guess_format(Profile().ReadString(section, kFormatKey, "").c_str(), nullptr,
                               nullptr);
}

// Names the settings window writes for which the conversion engine uses
// another encoder of the same role, because Debian's libraries lack them.
std::string EngineEncoderName(const std::string& name) {
    // Only these two names are rewritten; for example "libfaac" becomes "aac", while "libx264" or
    // "copy" come back unchanged.
    static const std::map<std::string, std::string> fallbacks = {{"libfaac", "aac"},
                                                                 {"vorbis", "libvorbis"}};
    auto it = fallbacks.find(name);
    return it != fallbacks.end() ? it->second : name;
}

// A format that copies its streams: no encoder, and nothing to tune.
bool CopiesStreams(const TIniValues& params);

// Returns the value of the first key that SameText matches, so with duplicate keys only the first
// one counts.
std::string Value(const TIniValues& values, std::string_view key) {
    for (const auto& [k, v] : values)
        if (SameText(k, key))
            return v;
    // A newline cannot be an ini value, so this sentinel never equals a real value; the tests
    // compare against "\n" for absent keys and against "" for keys written empty.
    return "\n"; // missing
}

bool CopiesStreams(const TIniValues& params) {
    // Only the video encoder key decides; the audio "copy" that goes with it is checked separately
    // in the video-format test.
    return Value(params, "paraVideoEncoder") == "copy";
}

// The section the shipped defaults must hold: what confirming the settings
// window after Default writes, with the encoder names the engine uses.
TIniValues ExpectedDefaults(const TShippedFormat& format) {
    // Starts from what DefaultFormatParameters derives from the profile, then rewrites only the
    // two encoder keys, so every other key must match the shipped file exactly as derived.
    TIniValues values = DefaultFormatParameters(Profile(), format.code, format.name);
    for (auto& [key, value] : values)
        if (SameText(key, "paraVideoEncoder") || SameText(key, "paraAudioEncoder"))
            value = EngineEncoderName(value);
    return values;
}

TEST(ShippedData, EveryFormatHasAProfileAndDefaultSettings) {
    std::set<std::string> expectedSections;
    for (const TShippedFormat& format : ShippedFormats()) {
        SCOPED_TRACE(format.name);
        // The catalogue code fixes the section name used in both files.
        const std::string section = FormatSectionName(format.code);
        expectedSections.insert(section);
        ASSERT_TRUE(Profile().SectionExists(section));
        // A section that exists but has an empty Format or FileExt word fails here, before any
        // container lookup.
        EXPECT_NE(Profile().ReadString(section, kFormatKey, ""), "");
        EXPECT_NE(Profile().ReadString(section, kFileExtKey, ""), "");
        ASSERT_TRUE(ShippedDefaults().SectionExists(section));
        // The shipped section must equal the derived one as a whole, so an extra, missing or
        // reordered key in the shipped file fails this.
        EXPECT_EQ(ShippedDefaults().ReadSection(section), ExpectedDefaults(format));
    }
    // Nothing else is shipped.
    for (const TIniFile& file : {Profile(), ShippedDefaults()}) {
        // Comparing as sets makes section order irrelevant but rejects any section in either file
        // that no catalogue format owns.
        std::vector<std::string> sections = file.ReadSections();
        EXPECT_EQ(std::set<std::string>(sections.begin(), sections.end()), expectedSections)
            << file.FileName();
    }
}

TEST(ShippedData, VideoFormatsConvertWithVideoAndAudioFormatsWithout) {
    for (const TShippedFormat& format : ShippedFormats()) {
        SCOPED_TRACE(format.name);
        const std::string section = FormatSectionName(format.code);
        // A format counts as video when its profile section has a VideoEncoder list at all; a
        // missing key reads as "null".
        bool video = Profile().ReadString(section, "VideoEncoder", "null") != "null";
        TIniValues defaults = ShippedDefaults().ReadSection(section);
        std::string encoder = Value(defaults, "paraVideoEncoder");
        // Copy formats are checked first and skipped, because their size, rate and bit rate must
        // be present but empty rather than chosen.
        if (CopiesStreams(defaults)) {
            // Streams go as they are: nothing of theirs is chosen.
            EXPECT_EQ(Value(defaults, "paraAudioEncoder"), "copy");
            for (const char* key : {"paraVideoSize", "paraSampleRate", "paraAudioBitRate"})
                EXPECT_EQ(Value(defaults, key), "") << key;
            continue;
        }
        if (video) {
            EXPECT_NE(std::string(TrimBlanks(encoder)), "");
            // The blank check alone would let an absent key pass, since the newline sentinel is
            // not blank text, so absence is rejected separately.
            EXPECT_NE(encoder, "\n");
            std::string size = Value(defaults, "paraVideoSize");
            int w = 0, h = 0;
            // "as source" is the only non-numeric size allowed; otherwise both numbers must be
            // read, and for example "320x240" passes while "321x240" or "0x240" fails.
            if (size != "as source") {
                ASSERT_EQ(std::sscanf(size.c_str(), "%dx%d", &w, &h), 2) << size;
                EXPECT_TRUE(w > 0 && h > 0 && w % 2 == 0 && h % 2 == 0) << size;
            }
            EXPECT_NE(Value(defaults, "paraFrameRate"), "");
            EXPECT_EQ(Value(defaults, "paraZoom"), "full");
        } else {
            // An audio-only format must not carry the video encoder key at all, not even empty.
            EXPECT_EQ(encoder, "\n");
        }
        EXPECT_NE(std::string(TrimBlanks(Value(defaults, "paraAudioEncoder"))), "");
        // 256 is what VolumeValueForItem gives for "100%", so every shipped default plays at
        // unchanged volume.
        EXPECT_EQ(Value(defaults, "paraVolume"), "256");
        EXPECT_EQ(Value(defaults, "paraChannel"), "2");
        int rate = 0;
        // The shipped sample rate must be a positive integer; "as source" or an absent key fails
        // here.
        EXPECT_TRUE(ParseInteger(Value(defaults, "paraSampleRate"), rate) && rate > 0);
    }
}

// The modern formats offer the quality items with a tuned encoder and keep
// their tracks by default; the older ones keep what they did.
TEST(ShippedData, ModernFormatsOfferQualityAndKeepTheirTracks) {
    for (const TShippedFormat& format : ShippedFormats()) {
        SCOPED_TRACE(format.name);
        const std::string section = FormatSectionName(format.code);
        const TIniValues defaults = ShippedDefaults().ReadSection(section);
        // Codes of 400 and above count as modern; the tuning, quality items and keep-tracks
        // default below all hinge on this one comparison.
        const bool modern = format.code >= 400;
        const bool tuned = !Profile().ReadString(section, kEncoderSpeedKey, "").empty();
        const bool copies = CopiesStreams(defaults);
        // Unlike the previous test, video here is judged from the shipped defaults, by whether the
        // video encoder key is present.
        const bool video = Value(defaults, "paraVideoEncoder") != "\n";
        // A profile speed key must appear on exactly the modern video formats that encode; an
        // older format, an audio-only one or a copying one with the key fails, and so does a
        // modern encoding one without it.
        EXPECT_EQ(tuned, modern && video && !copies);
        if (tuned) {
            const std::vector<std::string> rates =
                SplitProfileList(Profile().ReadString(section, "VideoBitRate", "null"), false);
            for (std::string_view item : kVideoQualityItems)
                EXPECT_NE(std::find(rates.begin(), rates.end(), item), rates.end()) << item;
            EXPECT_TRUE(IsTunedEncoder(Value(defaults, "paraVideoEncoder")));
            // The default bit rate must be one of the quality items, not a plain number, so tuned
            // formats start in constant-quality mode.
            EXPECT_TRUE(VideoQualityOfItem(Value(defaults, "paraVideoBitRate")));
        }
        // Where the profile does not offer keeping tracks, the shipped default must leave the key
        // out entirely.
        if (!OffersKeepTracks(Profile(), section)) {
            EXPECT_EQ(Value(defaults, "paraKeepTracks"), "\n");
            continue;
        }
        // Only containers that hold several sound and subtitle tracks.
        const std::string word = Profile().ReadString(section, kFormatKey, "");
        EXPECT_TRUE(word == "matroska" || word == "webm" || word == "mp4" || word == "ipod")
            << word;
        // The same container offer defaults to keeping tracks for modern formats and not keeping
        // them for older ones.
        EXPECT_EQ(Value(defaults, "paraKeepTracks"), modern ? "1" : "0");
    }
}

class ShippedCodecs : public ::testing::Test {
protected:
    // Runs once before the tests of a suite using this fixture; the outcome is kept in loaded_ so
    // each test can fail with the loader's error instead of crashing on missing symbols.
    static void SetUpTestSuite() { loaded_ = FFLoader().LoadLibs(EngineLibraries); }
    void SetUp() override { ASSERT_TRUE(loaded_) << FFLoader().LastError(); }

    // Fails when the encoder name, after EncoderInUse, is not found in the loaded libraries, or
    // when the given container answers 0 for its codec id; a null muxer skips the container check.
    static void ExpectEncoder(const std::string& name, const AVOutputFormat* muxer) {
        if (name == "copy")
            return; // whatever the source holds
        const AVCodec* codec = av::avcodec_find_encoder_by_name(EncoderInUse(name).c_str());
        ASSERT_NE(codec, nullptr) << "no encoder " << name;
        if (muxer != nullptr) {
            // Only an answer of 0 fails; a negative answer, given when the container cannot tell,
            // is let through.
            EXPECT_NE(av::avformat_query_codec(muxer, codec->id, FF_COMPLIANCE_NORMAL), 0)
                << muxer->name << " cannot hold " << name;
        }
    }
    static bool loaded_;
};
// Shared by ShippedCodecs and DefaultParametersOpen, since the derived fixture inherits both the
// member and the suite setup.
bool ShippedCodecs::loaded_ = false;

TEST_F(ShippedCodecs, DefaultParametersNameEncodersAndContainersThatExist) {
    for (const TShippedFormat& format : ShippedFormats()) {
        SCOPED_TRACE(format.name);
        const std::string section = FormatSectionName(format.code);
        const std::string word = Profile().ReadString(section, kFormatKey, "");
        const std::string ext = Profile().ReadString(section, kFileExtKey, "");
        // The container is chosen by the format word or by the extension.
        const AVOutputFormat* byName = av::av_guess_format(word.c_str(), nullptr, nullptr);
        // Guessing from a file name such as "out.mkv" finds the container by extension, which can
        // differ from the one the Format word names, so encoders are checked against both.
        const AVOutputFormat* byExt = av::av_guess_format(nullptr, ("out." + ext).c_str(), nullptr);
        ASSERT_NE(byName, nullptr) << "no container " << word;
        ASSERT_NE(byExt, nullptr) << "no container for ." << ext;

        // Both the freshly derived parameters and the shipped section are checked, so neither may
        // name an encoder the libraries or the containers lack.
        for (const TIniValues& params :
             {DefaultFormatParameters(Profile(), format.code, format.name),
              ShippedDefaults().ReadSection(section)}) {
            std::string video = Value(params, "paraVideoEncoder");
            if (video != "\n") {
                ExpectEncoder(video, byName);
                ExpectEncoder(video, byExt);
            }
            // The audio encoder is checked for every format; an absent key reaches the lookup as
            // the newline sentinel and fails the null check.
            ExpectEncoder(Value(params, "paraAudioEncoder"), byName);
            ExpectEncoder(Value(params, "paraAudioEncoder"), byExt);
        }
    }
}

TEST_F(ShippedCodecs, EveryOfferedEncoderExists) {
    for (const TShippedFormat& format : ShippedFormats()) {
        SCOPED_TRACE(format.name);
        const std::string section = FormatSectionName(format.code);
        // Every offered item is checked against the container the Format word names only, not the
        // one the extension implies.
        const AVOutputFormat* muxer = MuxerOf(section);
        ASSERT_NE(muxer, nullptr);
        for (const std::string& item :
             SplitProfileList(Profile().ReadString(section, "VideoEncoder", "null"), true)) {
            auto codec = VideoCodecForItem(item);
            // An item with no translation fails here, before any encoder lookup; "vp8" is such an
            // item.
            ASSERT_TRUE(codec.has_value()) << item;
            ExpectEncoder(*codec, muxer);
        }
        for (const std::string& item :
             SplitProfileList(Profile().ReadString(section, "AudioEncoder", "null"), true)) {
            auto codec = AudioCodecForItem(item);
            ASSERT_TRUE(codec.has_value()) << item;
            ExpectEncoder(*codec, muxer);
        }
        for (const std::string& item :
             SplitProfileList(Profile().ReadString(section, "Channel", "null"), true))
            EXPECT_TRUE(ChannelValueForItem(item).has_value()) << item;
        for (const std::string& item :
             SplitProfileList(Profile().ReadString(section, "Volume", "null"), true))
            EXPECT_TRUE(VolumeValueForItem(item).has_value()) << item;
    }
}

// The speed presets and constant-quality controls of the modern formats
// are options each encoder really has, with values it takes: opening the
// encoder consumes every one of them.
TEST_F(ShippedCodecs, EncoderTuningIsTakenByEveryTunedEncoder) {
    // std::nullopt stands for no quality item chosen, so each encoder is opened with eight
    // tunings: two speeds times four qualities.
    const std::optional<TVideoQuality> qualities[] = {
        std::nullopt, TVideoQuality::High, TVideoQuality::Normal, TVideoQuality::SmallFile};
    for (const char* name : {"libx264", "libx265", "libvpx-vp9", "libsvtav1", "libaom-av1"}) {
        SCOPED_TRACE(name);
        // Each of these names must also be known as tuned, so the list here and IsTunedEncoder
        // cannot drift apart.
        ASSERT_TRUE(IsTunedEncoder(name));
        const AVCodec* codec = av::avcodec_find_encoder_by_name(name);
        ASSERT_NE(codec, nullptr) << "the libraries lack " << name;
        for (TEncoderSpeed speed : {TEncoderSpeed::Desktop, TEncoderSpeed::Fastest})
            for (const auto& quality : qualities) {
                AVDictionary* options = nullptr;
                for (const auto& [key, value] : EncoderTuning(name, speed, quality))
                    av::av_dict_set(&options, key.c_str(), value.c_str(), 0);
                // An empty dictionary would make the unused-option check pass trivially, so each
                // tuning must set at least one option.
                ASSERT_GT(av::av_dict_count(options), 0);
                std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(
                    av::avcodec_alloc_context3(codec), [](AVCodecContext* c) {
                        ReadyUnfedEncoderForClose(c); // SVT-AV1 closes only after a picture
                        av::avcodec_free_context(&c);
                    });
                // A small 160x120, 25 frame/s yuv420p picture is enough for the encoders to
                // validate their options without encoding anything.
                context->width = 160;
                context->height = 120;
                context->time_base = {1, 25};
                context->framerate = {25, 1};
                context->pix_fmt = AV_PIX_FMT_YUV420P;
                int ret = 0;
                {
                    std::lock_guard<std::mutex> lock(CodecLock());
                    // avcodec_open2 removes every option it consumed from the dictionary and
                    // leaves the rest, which the check below relies on.
                    ret = av::avcodec_open2(context.get(), codec, &options);
                }
                EXPECT_GE(ret, 0) << "speed " << static_cast<int>(speed);
                // An empty key with AV_DICT_IGNORE_SUFFIX matches any entry, so this returns the
                // first option left over, or null when all were taken.
                const AVDictionaryEntry* left =
                    av::av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX);
                // The streamed message is only built when the expectation fails, and left then
                // points at an entry.
                EXPECT_EQ(left, nullptr) << "unused option " << left->key;
                // Freed on every pass, since the dictionary is rebuilt for each speed and quality
                // pair.
                av::av_dict_free(&options);
            }
    }
    // A format whose encoder is not tuned gets no options, whatever speed and quality are asked
    // for.
    EXPECT_FALSE(IsTunedEncoder("mpeg4"));
    EXPECT_TRUE(EncoderTuning("mpeg4", TEncoderSpeed::Desktop, TVideoQuality::High).empty());
}

// The shipped default parameters must be acceptable to the encoders
// themselves, not only name encoders that exist. "as source" stands for a
// 640x360, 25 frame/s, 44.1 kHz stereo source.
class DefaultParametersOpen : public ShippedCodecs {
protected:
    using TContext = std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)>;
    // Every context gets the same deleter as in the tuning test, so a context that was opened but
    // never fed can still be freed.
    static TContext NewContext(const AVCodec* codec) {
        // SVT-AV1 closes only after a picture.
        return TContext(av::avcodec_alloc_context3(codec), [](AVCodecContext* c) {
            ReadyUnfedEncoderForClose(c);
            av::avcodec_free_context(&c);
        });
    }
    static bool Open(AVCodecContext* context, const AVCodec* codec) {
        std::lock_guard<std::mutex> lock(CodecLock());
        // Opened without options, so only the context fields set by the callers are tested;
        // success is exactly a return of 0.
        return av::avcodec_open2(context, codec, nullptr) == 0;
    }
    // A parsable value counts as kbit/s, so "1500" gives 1500000; text that does not parse, such
    // as "as source", or an absent key gives the caller's fallback.
    static int Kbits(const std::string& text, int asSource) {
        int value = 0;
        return ParseInteger(text, value) ? value * 1000 : asSource;
    }

    // Opens the video encoder with the format's size, rate and bit rate in
    // some pixel format it offers (the source's yuv420p first).
    static void ExpectVideoOpens(const TIniValues& params, const AVOutputFormat* muxer) {
        const AVCodec* codec = av::avcodec_find_encoder_by_name(
            EncoderInUse(Value(params, "paraVideoEncoder")).c_str());
        ASSERT_NE(codec, nullptr);
        int width = 640, height = 360;
        std::string size = Value(params, "paraVideoSize");
        // "as source" keeps the 640x360 of the assumed source; any other size must parse as WxH.
        if (size != "as source") {
            ASSERT_EQ(std::sscanf(size.c_str(), "%dx%d", &width, &height), 2) << size;
        }
        AVRational rate{25, 1};
        std::string rateText = Value(params, "paraFrameRate");
        if (rateText != "as source") {
            ASSERT_GE(av::av_parse_video_rate(&rate, rateText.c_str()), 0) << rateText;
        }
        // An encoder that lists fixed frame rates is given the nearest of them instead of the
        // format's own rate, so the open does not fail on the rate alone.
        if (codec->supported_framerates != nullptr)
            rate = codec->supported_framerates[av::av_find_nearest_q_idx(
                rate, codec->supported_framerates)];
        // yuv420p may appear twice when the encoder also lists it, which only costs one extra
        // failed attempt.
        std::vector<AVPixelFormat> formats{AV_PIX_FMT_YUV420P};
        for (const AVPixelFormat* f = codec->pix_fmts; f != nullptr && *f != AV_PIX_FMT_NONE; ++f)
            formats.push_back(*f);
        bool opened = false;
        // Each pixel format gets a fresh context and the loop stops at the first one that opens;
        // only failing every format fails the test.
        for (AVPixelFormat format : formats) {
            if (opened)
                break;
            TContext context = NewContext(codec);
            context->width = width;
            context->height = height;
            context->framerate = rate;
            // The time base is the inverse frame rate, so 25/1 gives 1/25.
            context->time_base = av_inv_q(rate);
            context->pix_fmt = format;
            context->bit_rate = Kbits(Value(params, "paraVideoBitRate"), 1000000);
            // Containers that need global headers get the same flag a real conversion would set,
            // since some encoders behave differently with it.
            if ((muxer->flags & AVFMT_GLOBALHEADER) != 0)
                context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            opened = Open(context.get(), codec);
        }
        EXPECT_TRUE(opened) << codec->name << " " << width << "x" << height << " at " << rate.num
                            << "/" << rate.den;
    }

    // Same approach as the video check, with one attempt only, using the encoder's first sample
    // format or signed 16-bit when it lists none.
    static void ExpectAudioOpens(const TIniValues& params, const AVOutputFormat* muxer) {
        const AVCodec* codec = av::avcodec_find_encoder_by_name(
            EncoderInUse(Value(params, "paraAudioEncoder")).c_str());
        ASSERT_NE(codec, nullptr);
        int rate = 44100, channels = 2;
        std::string rateText = Value(params, "paraSampleRate");
        if (rateText != "as source") {
            // "as source" keeps 44100 Hz; the channel count has no such escape and must be an
            // integer.
            ASSERT_TRUE(ParseInteger(rateText, rate)) << rateText;
        }
        ASSERT_TRUE(ParseInteger(Value(params, "paraChannel"), channels));
        TContext context = NewContext(codec);
        context->sample_rate = rate;
        context->time_base = {1, rate};
        context->sample_fmt =
            codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        // The default layout for the count is used, so 2 gives stereo and 1 gives mono.
        av::av_channel_layout_default(&context->ch_layout, channels);
        context->bit_rate = Kbits(Value(params, "paraAudioBitRate"), 128000);
        if ((muxer->flags & AVFMT_GLOBALHEADER) != 0)
            context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        EXPECT_TRUE(Open(context.get(), codec)) << codec->name << " " << rate << " Hz, " << channels
                                                << " channels, " << context->bit_rate << " bit/s";
    }
};

TEST_F(DefaultParametersOpen, EveryShippedFormat) {
    for (const TShippedFormat& format : ShippedFormats()) {
        SCOPED_TRACE(format.name);
        const std::string section = FormatSectionName(format.code);
        const AVOutputFormat* muxer = MuxerOf(section);
        ASSERT_NE(muxer, nullptr);
        TIniValues params = ShippedDefaults().ReadSection(section);
        // Copy formats open no encoder, so nothing of theirs is tested here.
        if (CopiesStreams(params))
            continue;
        // The video check runs only where the shipped defaults hold a video encoder key; the audio
        // check runs for every encoding format.
        if (Value(params, "paraVideoEncoder") != "\n")
            ExpectVideoOpens(params, muxer);
        ExpectAudioOpens(params, muxer);
    }
}

using FirstStartTest = TTempHomeTest;

TEST_F(FirstStartTest, AFirstConversionToAnyVideoFormatHasAVideoEncoder) {
    std::string error;
    // Installs the shipped defaults into the fixture's settings and stops at once with the
    // reported error if that fails.
    ASSERT_TRUE(InstallShippedDefaults(global_, kDataDir, error)) << error;
    TIniFile settings = global_.Settings();
    for (const TShippedFormat& format : ShippedFormats()) {
        const std::string section = FormatSectionName(format.code);
        // Only formats whose profile offers a video encoder list are required to have a non-empty
        // video encoder after installation.
        if (Profile().ReadString(section, "VideoEncoder", "null") == "null")
            continue;
        EXPECT_NE(settings.ReadString(section, "paraVideoEncoder", ""), "") << format.name;
    }
    // The first-run format must be installed with its catalogue name as Description.
    EXPECT_EQ(settings.ReadString(FormatSectionName(kFirstRunFormatCode), "Description", ""),
              kFirstRunFormatName);
}

// The expected path is canonicalised, so FindDataFolder must also return the resolved path, not
// one still holding "..".
TEST_F(FirstStartTest, TheBuildTreeHoldsTheDataBesideThePrograms) {
    // Programs in a folder of the build tree (<build>/app, <build>/tools)
    // find <build>/data; the tools' folder is there in every build.
    EXPECT_EQ(FindDataFolder(std::string(PLUMO_BUILD_DATA_DIR) + "/../tools"),
              std::filesystem::canonical(PLUMO_BUILD_DATA_DIR).string());
}

// ---- the list and item rules the data relies on ----

TEST(ProfileLists, SplitKeepsEveryItemAsWritten) {
    struct Case {
        const char* value;
        bool emptyIsNoList;
        std::vector<std::string> items;
    };
    // Items are cut at every comma with blanks and empty items kept; for example "a,b," gives
    // three items, the last empty. An empty value gives no items only when emptyIsNoList is set,
    // and "null" gives none without it.
    const Case cases[] = {
        {"as source,8000,44100", true, {"as source", "8000", "44100"}},
        {"a,b,", true, {"a", "b", ""}},
        {",,", true, {"", "", ""}},
        {" a , b", true, {" a ", " b"}},
        {"null", false, {}},
        {"", true, {}},
        {"", false, {""}},
        {"44100", true, {"44100"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitProfileList(c.value, c.emptyIsNoList), c.items) << c.value;
}

TEST(ProfileLists, ItemTranslations) {
    // Items translate only under the exact spellings pinned here: "vp8", lowercase "pcm_mulaw" and
    // "Stereo 2 channels" have no translation, while "PCM_MULAW " with its trailing blank does.
    EXPECT_EQ(VideoCodecForItem("MPEG-4"), "mpeg4");
    EXPECT_EQ(VideoCodecForItem("h264"), "libx264");
    EXPECT_EQ(VideoCodecForItem("XviD"), "libxvid");
    EXPECT_EQ(VideoCodecForItem("vp8"), std::nullopt);
    EXPECT_EQ(VideoCodecForItem("VP9"), "libvpx-vp9");
    EXPECT_EQ(VideoCodecForItem("H265"), "libx265");
    EXPECT_EQ(VideoCodecForItem("AV1"), "libsvtav1");
    EXPECT_EQ(VideoCodecForItem("Copy"), "copy");
    EXPECT_EQ(AudioCodecForItem("Opus"), "libopus");
    EXPECT_EQ(AudioCodecForItem("FLAC"), "flac");
    EXPECT_EQ(AudioCodecForItem("AAC"), "libfaac");
    EXPECT_EQ(AudioCodecForItem("CCITT A-law(8-bit)"), "pcm_alaw");
    EXPECT_EQ(AudioCodecForItem("PCM_MULAW "), "pcm_mulaw");
    EXPECT_EQ(AudioCodecForItem("pcm_mulaw"), std::nullopt);
    EXPECT_EQ(ChannelValueForItem("mono 1 channel"), "1");
    EXPECT_EQ(ChannelValueForItem("Stereo 2 channels"), std::nullopt);
    // Volume items scale by 256 per 100 percent, so "100%" gives "256" and "400%" gives "1024";
    // "30%" and an empty item have none.
    EXPECT_EQ(VolumeValueForItem("100%"), "256");
    EXPECT_EQ(VolumeValueForItem("400%"), "1024");
    EXPECT_EQ(VolumeValueForItem("30%"), std::nullopt);
    EXPECT_EQ(VolumeValueForItem(""), std::nullopt);
}

using DefaultParametersTest = TTempHomeTest;

TEST_F(DefaultParametersTest, GsmAndH264ExtrasAndOutOfRangeIndexes) {
    // A hand-written section for code 9 in the fixture's format file, with indexes both inside and
    // outside their lists, an untranslatable volume and no frame-rate list.
    WriteTextFile(global_.FormatFile(), "[formatInfo9]\n"
                                        "VideoEncoder=MPEG-4,h264\n"
                                        "iVideoEncoder=1\n"
                                        "VideoSize=320x240,640x480\n"
                                        "iVideoSize=5\n"
                                        "AudioEncoder=MP3,Gsm\n"
                                        "iAudioEncoder=1\n"
                                        "SampleRate=as source,44100\n"
                                        "iSampleRate=1\n"
                                        "Channel=as source,stereo 2 channels\n"
                                        "iChannel=1\n"
                                        "Volume=30%\n"
                                        "paraCoder=0\n"
                                        "paraGop=0\n"
                                        "paraBitExact=TRUE\n"
                                        "paraLevel=x\n");
    TIniValues values = DefaultFormatParameters(global_.Formats(), 9, "Test");
    EXPECT_EQ(Value(values, "Description"), "Test");
    // Index 5 is beyond the two-item size list, so the index becomes -1 and the size is written
    // empty.
    EXPECT_EQ(Value(values, "iVideoSize"), "-1");
    EXPECT_EQ(Value(values, "paraVideoSize"), "");
    EXPECT_EQ(Value(values, "paraVideoEncoder"), "libx264");
    // In this section paraCoder and paraBitExact are kept as written, while paraGop and paraLevel
    // are left out altogether.
    EXPECT_EQ(Value(values, "paraCoder"), "0");
    EXPECT_EQ(Value(values, "paraBitExact"), "TRUE");
    EXPECT_EQ(Value(values, "paraGop"), "\n");
    EXPECT_EQ(Value(values, "paraLevel"), "\n");
    EXPECT_EQ(Value(values, "paraAudioEncoder"), "libgsm");
    // Choosing Gsm overrides the chosen sample rate and channel items: iSampleRate=1 would give
    // 44100 and iChannel=1 stereo, yet 8000 and "1" come out.
    EXPECT_EQ(Value(values, "paraSampleRate"), "8000");
    EXPECT_EQ(Value(values, "paraChannel"), "1");
    // "30%" has no volume translation, so the key is left out rather than written empty.
    EXPECT_EQ(Value(values, "paraVolume"), "\n");
    EXPECT_EQ(Value(values, "paraZoom"), "full");
    // Missing lists select nothing.
    EXPECT_EQ(Value(values, "iFrameRate"), "-1");
    EXPECT_EQ(Value(values, "paraFrameRate"), "");
}

} // namespace
