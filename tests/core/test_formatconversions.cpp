// Every value the settings dialog offers for a shipped format converts.
//
// For each shipped format, each item of each of its nine parameter lists
// (encoders, frame size, frame rate, sample rate, bit rates, channels and
// volume) is chosen on its own (the other lists at the format's defaults) and stored the way the
// dialog's OK stores it; the options builder turns the stored choice into task records, the engine
// converts a short clip with them, and the output is read back and decoded.
#include "codeclookup.h"
#include "ffapi.h"
#include "ffloader.h"
#include "fflog.h"
#include "ffmpegexception.h"
#include "ffmpegtask.h"
#include "fixtures.h"
#include "formatcatalog.h"
#include "formatprofile.h"
#include "globalobject.h"
#include "optionsbuilder.h"
#include "probe.h"
#include "settingsform.h"
#include "testenv.h"
#include "testutil.h"

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace {

const std::string kDataDir = PLUMO_DATA_DIR;

TIniFile Profile() {
    return TIniFile(kDataDir + "/plumowmvmp4format.ini");
}

// The clip every case converts: under half a second of small pictures and
// stereo sound, so that the whole sweep stays quick.
constexpr int kClipWidth = 160;
constexpr int kClipHeight = 120;
constexpr int kClipSampleRate = 44100;
constexpr int kClipChannels = 2;
constexpr double kClipFrameRate = 25.0;

void SetValue(TIniValues& values, std::string_view key, const std::string& value) {
    for (auto& [k, v] : values)
        if (SameText(k, key)) {
            v = value;
            return;
        }
    values.emplace_back(std::string(key), value);
}

std::string Value(const TIniValues& values, std::string_view key, const std::string& def = "") {
    for (const auto& [k, v] : values)
        if (SameText(k, key))
            return v;
    return def;
}

// What confirming the settings window stores for `format` after Default
// and then, when `index` is not negative, item `index` chosen in `param`.
TIniValues DialogChoice(const TCatalogEntry& entry, TParam param, int index) {
    const TIniFile profile = Profile();
    const TIniFile nothingStored("/nonexistent/plumo-settings.ini");
    const std::string code = std::to_string(entry.FormatCode);
    TSettingsState state;
    LoadSettingsState(profile, nothingStored, code, TLoadMode::Show, state);
    ApplyDefaultIndexes(profile, code, state);
    if (index >= 0) {
        TParamState& list = state[param];
        list.ItemIndex = index;
        list.Text = list.Items.at(static_cast<size_t>(index));
    }
    return SettingsValues(profile, code, entry.Name, state);
}

struct TChoice {
    std::string What; // "FrameRate=29.97"
    TIniValues Values;
};

// Every distinct choice of a format: one per item of the swept lists that
// the window enables (an item equal to the default gives the defaults again
// and is converted once).
std::vector<TChoice> Choices(const TCatalogEntry& entry) {
    static constexpr TParam kSwept[] = {
        TParam::VideoEncoder, TParam::VideoSize,    TParam::VideoBitRate,
        TParam::FrameRate,    TParam::AudioEncoder, TParam::SampleRate,
        TParam::AudioBitRate, TParam::Channel,      TParam::Volume};
    const TIniFile nothingStored("/nonexistent/plumo-settings.ini");
    TSettingsState shown;
    LoadSettingsState(Profile(), nothingStored, std::to_string(entry.FormatCode), TLoadMode::Show,
                      shown);
    std::vector<TChoice> choices;
    std::set<TIniValues> seen;
    const auto add = [&](std::string what, TIniValues values) {
        TIniValues key = values;
        for (auto& [k, v] : key)
            if (k.rfind("i", 0) == 0) // index keys do not change the conversion
                v.clear();
        if (seen.insert(key).second)
            choices.push_back({std::move(what), std::move(values)});
    };
    add("defaults", DialogChoice(entry, TParam::VideoSize, -1));
    for (TParam param : kSwept) {
        const TParamState& list = shown[param];
        if (!list.Enabled)
            continue;
        for (size_t i = 0; i < list.Items.size(); ++i)
            add(std::string(ProfileListOf(param).ListKey) + "=" + list.Items[i],
                DialogChoice(entry, param, static_cast<int>(i)));
    }
    return choices;
}

// The encoder the engine uses for a name the dialog stores.
const AVCodec* EngineEncoder(const std::string& name) {
    return av::avcodec_find_encoder_by_name(EncoderInUse(name).c_str());
}

// What an output holds, found by decoding all of it.
struct TDecoded {
    std::string Error;
    int VideoStreams = 0, AudioStreams = 0;
    AVCodecID VideoCodec = AV_CODEC_ID_NONE, AudioCodec = AV_CODEC_ID_NONE;
    int Width = 0, Height = 0, SampleRate = 0, Channels = 0;
    double FrameRate = 0.0; // pictures per second of the first video stream
    int VideoFrames = 0, AudioFrames = 0;
    std::vector<uint8_t> MiddleRow; // luma of the first picture's middle row (4:2:0 only)
};

TDecoded Decode(const std::string& file) {
    TDecoded d;
    const auto stream = [&](const AVStream& st) {
        const AVCodecParameters* par = st.codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            if (d.VideoStreams++ == 0) {
                d.VideoCodec = par->codec_id, d.Width = par->width, d.Height = par->height;
                d.FrameRate = av_q2d(st.r_frame_rate);
            }
        } else if (d.AudioStreams++ == 0) {
            d.AudioCodec = par->codec_id, d.SampleRate = par->sample_rate,
            d.Channels = par->ch_layout.nb_channels;
        }
    };
    const auto frame = [&](const AVStream& st, const AVFrame& f) {
        if (st.codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
            ++d.AudioFrames;
            return;
        }
        if (d.VideoFrames++ == 0 && f.format == AV_PIX_FMT_YUV420P) {
            const uint8_t* row = f.data[0] + f.height / 2 * f.linesize[0];
            d.MiddleRow.assign(row, row + f.width);
        }
    };
    // Damaged packets are passed over: what is checked is what decodes.
    d.Error = fixtures::DecodeFile(file, false, {stream, frame});
    return d;
}

// Converts the clip with settings stored in a private configuration folder.
class TConversionTest : public TTempHomeTest {
protected:
    static void SetUpTestSuite() {
        loaded_ = FFLoader().LoadLibs(EngineLibraries);
        if (!loaded_ || clipMade_)
            return;
        clipFolder_ = MakeTempFolder();
        fixtures::FixtureSpec spec;
        spec.file = "clip.mkv";
        spec.seconds = 0.4;
        spec.video = fixtures::VideoSpec{};
        spec.video->width = kClipWidth;
        spec.video->height = kClipHeight;
        spec.audio.push_back(fixtures::AudioSpec{});
        spec.audio.back().sampleRate = kClipSampleRate;
        spec.audio.back().channels = kClipChannels;
        clipMade_ = fixtures::MakeFixture(clipFolder_, spec, clipError_);
    }
    static void TearDownTestSuite() {
        if (!clipFolder_.empty())
            std::filesystem::remove_all(clipFolder_);
        clipFolder_.clear();
        clipMade_ = false;
    }
    void SetUp() override {
        TTempHomeTest::SetUp();
        ASSERT_TRUE(loaded_) << FFLoader().LastError();
        ASSERT_TRUE(clipMade_) << clipError_;
        FFLogger().SetTriggerEventInMainThread(false);
        FFLogger().SetLogLevel(llWarning);
        FFLogger().SetOnLog(
            [this](TFFBaseComponent*, uint32_t, TLogLevel level, const std::string& msg) {
                if (level <= llWarning) {
                    std::lock_guard<std::mutex> lock(logMutex_);
                    log_.push_back(msg);
                    if (log_.size() > 20)
                        log_.pop_front();
                }
            });
    }
    void TearDown() override {
        FFLogger().SetOnLog(nullptr);
        TTempHomeTest::TearDown();
    }

    std::string Log() {
        std::lock_guard<std::mutex> lock(logMutex_);
        std::string text;
        for (const std::string& line : log_)
            text += "  " + line + "\n";
        log_.clear();
        return text;
    }

    // Converts the clip (or `source`) with the stored choice as the batch
    // start does; the output's name, or an empty text with the reason in
    // `error`.
    std::string Convert(int format, const TIniValues& choice, int number, TOutputOptions& out,
                        std::string& error, const std::string& source = "") {
        const std::string section = FormatSectionName(format);
        std::filesystem::remove(global_.SettingsFile());
        TIniFile settings = global_.Settings();
        EXPECT_TRUE(settings.WriteValues(section, choice)) << settings.LastError();
        // The newer formats' encoders at their fastest, so that the sweep
        // stays quick (the older formats have no speed to choose).
        EXPECT_TRUE(settings.WriteString(section, "paraEncoderSpeed", "fastest"));

        const std::string clip = source.empty() ? clipFolder_ + "clip.mkv" : source;
        const std::string output = Path("out" + std::to_string(number) + "." +
                                        Profile().ReadString(section, "FileExt", "mp4"));
        TInputOptions in;
        InitInputOptions(in);
        in.FileName = clip;
        InitOutputOptions(out);
        out.FileName = output;
        TlvFilesRecord job = job_;
        job.SourceFile = clip;
        job.ZoomMode = settings.ReadString(section, "paraZoom", "lbox");
        if (job.CropTop > 0 || job.CropBottom > 0 || job.CropLeft > 0 || job.CropRight > 0) {
            out.CropTop = job.CropTop;
            out.CropBottom = job.CropBottom;
            out.CropLeft = job.CropLeft;
            out.CropRight = job.CropRight;
        }
        TAVProbe probe;
        EXPECT_TRUE(probe.LoadFile(clip)) << probe.LastErrMsg();
        in.FileFormat = probe.ContainerName();
        TFakeMessageBox messages;
        try {
            TOptionsBuilder builder(settings, Profile(), messages);
            if (findEncoder_)
                builder.SetEncoderFinder(findEncoder_);
            builder.BuildOutputOptions(job, format, out, probe, in);
        } catch (const TConvertError& e) {
            error = std::string("options: ") + e.what();
            return "";
        }
        probe.CloseFile();
        EXPECT_TRUE(messages.shown.empty());

        TCustomFFmpeg task;
        task.Reset();
        TStoredRecords stored;
        if (!ApplyInputRecord(task, &in, clip, stored, error) ||
            !ApplyOutputRecord(task, &out, output, stored, error)) {
            error = "opening: " + error + "\n" + Log();
            return "";
        }
        try {
            task.Transcode();
        } catch (const FFmpegException& e) {
            error = std::string("converting: ") + e.what() + "\n" + Log();
            return "";
        }
        task.CloseFiles();
        EXPECT_TRUE(task.Finished);
        return output;
    }

    static bool loaded_;
    static bool clipMade_;
    static std::string clipFolder_;
    static std::string clipError_;
    std::mutex logMutex_;
    std::deque<std::string> log_;
    TlvFilesRecord job_;         // the job's crop (the zoom mode comes from the settings)
    TEncoderFinder findEncoder_; // where the builder looks encoders up; unset: the libraries
};
bool TConversionTest::loaded_ = false;
bool TConversionTest::clipMade_ = false;
std::string TConversionTest::clipFolder_;
std::string TConversionTest::clipError_;

class FormatConversions : public TConversionTest, public ::testing::WithParamInterface<int> {};
using ZoomConversions = TConversionTest;
using DvConversions = TConversionTest;

const TCatalogEntry* ShippedEntry(int code) {
    return FindCatalogEntry(code); // the first-run format is in the catalogue too
}

TEST_P(FormatConversions, EveryOfferedValueConverts) {
    const TCatalogEntry* entry = ShippedEntry(GetParam());
    ASSERT_NE(entry, nullptr);
    const std::vector<TChoice> choices = Choices(*entry);
    ASSERT_FALSE(choices.empty());
    int number = 0;
    for (const TChoice& choice : choices) {
        SCOPED_TRACE(std::string(entry->Name) + ": " + choice.What);
        TOutputOptions out;
        std::string error;
        const std::string output = Convert(entry->FormatCode, choice.Values, ++number, out, error);
        if (output.empty()) {
            ADD_FAILURE() << error;
            continue;
        }
        ASSERT_TRUE(std::filesystem::exists(output));
        // Large pictures in lossless codecs make big files: each goes once read.
        const std::unique_ptr<const std::string, void (*)(const std::string*)> removeOutput(
            &output, [](const std::string* file) { std::filesystem::remove(*file); });
        EXPECT_GT(std::filesystem::file_size(output), 0u);
        const TDecoded d = Decode(output);
        ASSERT_EQ(d.Error, "") << output;

        // Sound with the chosen encoder, rate and channels.
        ASSERT_EQ(d.AudioStreams, 1);
        EXPECT_GT(d.AudioFrames, 0);
        if (Value(choice.Values, "paraAudioEncoder") == "copy") {
            // The clip's own streams, as they are.
            EXPECT_EQ(d.AudioCodec, AV_CODEC_ID_AAC);
            EXPECT_EQ(d.VideoCodec, AV_CODEC_ID_MPEG4);
            EXPECT_EQ(d.SampleRate, kClipSampleRate);
            EXPECT_EQ(std::to_string(d.Width) + "x" + std::to_string(d.Height), "160x120");
            continue;
        }
        const AVCodec* audio = EngineEncoder(Value(choice.Values, "paraAudioEncoder"));
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(d.AudioCodec, audio->id);
        const std::string rate = Value(choice.Values, "paraSampleRate");
        // Opus codes 48 kHz sound whatever the source's rate.
        EXPECT_EQ(d.SampleRate, audio->id == AV_CODEC_ID_OPUS ? 48000
                                : rate == "as source"         ? kClipSampleRate
                                                              : std::stoi(rate));
        const std::string channels = Value(choice.Values, "paraChannel");
        EXPECT_EQ(d.Channels, channels == "as source" ? kClipChannels : std::stoi(channels));

        // Pictures (video formats only) with the chosen encoder and size.
        const std::string videoEncoder = Value(choice.Values, "paraVideoEncoder", "\n");
        if (videoEncoder == "\n") {
            EXPECT_EQ(d.VideoStreams, 0);
            continue;
        }
        ASSERT_EQ(d.VideoStreams, 1);
        EXPECT_GT(d.VideoFrames, 0);
        const AVCodec* video = EngineEncoder(videoEncoder);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(d.VideoCodec, video->id);
        int width = kClipWidth, height = kClipHeight;
        const std::string size = Value(choice.Values, "paraVideoSize");
        if (size != "as source") {
            ASSERT_EQ(std::sscanf(size.c_str(), "%dx%d", &width, &height), 2) << size;
        }
        EXPECT_EQ(d.Width, width);
        EXPECT_EQ(d.Height, height);
        const std::string fps = Value(choice.Values, "paraFrameRate");
        const double expectedFps = fps == "as source" ? kClipFrameRate : std::stod(fps);
        EXPECT_NEAR(d.FrameRate, expectedFps, expectedFps * 0.01);
    }
    RecordProperty("conversions", number);
}

// A letterboxed conversion: the clip (4:3) in a 16:9 frame keeps its shape
// between black bars. 160x120 shown in 320x180 is scaled to 240x180 and
// padded by 40 columns on each side.
TEST_F(ZoomConversions, LetterboxPadsThePictureWithBlackBars) {
    TIniValues choice = DefaultFormatParameters(Profile(), 100, "MPEG-4");
    SetValue(choice, "iVideoSize", "-1");
    SetValue(choice, "paraVideoSize", "320x180");
    SetValue(choice, "paraZoom", "lbox");
    TOutputOptions out;
    std::string error;
    const std::string output = Convert(100, choice, 1, out, error);
    EXPECT_EQ(out.FrameSize, "240x180");
    EXPECT_EQ(out.VideoFilters, "pad=320:180:40:0");
    ASSERT_FALSE(output.empty()) << error;
    const TDecoded d = Decode(output);
    ASSERT_EQ(d.Error, "");
    EXPECT_EQ(d.Width, 320);
    EXPECT_EQ(d.Height, 180);
    ASSERT_EQ(d.MiddleRow.size(), 320u);
    for (int x : {0, 30, 289, 319})
        EXPECT_LE(d.MiddleRow[x], 20) << "column " << x; // black bars
    int lit = 0;
    for (int x = 44; x < 276; ++x)
        lit += d.MiddleRow[x] > 20;
    EXPECT_GT(lit, 0) << "no picture between the bars";
}

// Every zoom mode with and without a job crop goes through the transcoder's
// crop, scale and filter chain to the chosen size.
TEST_F(ZoomConversions, ModesWithACropConvertToTheChosenSize) {
    struct Case {
        const char* zoom;
        const char* size;
        int crop[4]; // top, bottom, left, right
        const char* frameSize;
        const char* filters;
        int outCrop[4];
    };
    const Case cases[] = {
        {"lbox",
         "320x240",
         {0, 0, 20, 20},
         "",
         "crop=120:120:20:0,scale=320:240,pad=320:240:0:0",
         {0, 0, 20, 20}},
        // The 120x120 left after the crop loses 15 rows top and bottom
        // (rounded to 14) to become 4:3.
        {"pan", "320x240", {0, 0, 20, 20}, "320x240", "", {14, 14, 20, 20}},
        {"full", "320x240", {10, 10, 0, 0}, "320x240", "", {10, 10, 0, 0}},
        {"center", "320x180", {0, 0, 0, 0}, "240x180", "pad=320:180:40:0:black", {0, 0, 0, 0}},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        TIniValues choice = DefaultFormatParameters(Profile(), 100, "MPEG-4");
        SetValue(choice, "iVideoSize", "-1");
        SetValue(choice, "paraVideoSize", c.size);
        SetValue(choice, "paraZoom", c.zoom);
        job_.CropTop = c.crop[0], job_.CropBottom = c.crop[1];
        job_.CropLeft = c.crop[2], job_.CropRight = c.crop[3];
        TOutputOptions out;
        std::string error;
        const std::string output = Convert(100, choice, ++number, out, error);
        EXPECT_EQ(out.FrameSize, c.frameSize);
        EXPECT_EQ(out.VideoFilters, c.filters);
        EXPECT_EQ((std::vector<int>{out.CropTop, out.CropBottom, out.CropLeft, out.CropRight}),
                  (std::vector<int>(c.outCrop, c.outCrop + 4)));
        ASSERT_FALSE(output.empty()) << error;
        const TDecoded d = Decode(output);
        ASSERT_EQ(d.Error, "");
        EXPECT_GT(d.VideoFrames, 0);
        EXPECT_EQ(std::to_string(d.Width) + "x" + std::to_string(d.Height), c.size);
    }
}

// DV frames carry their sound from the first picture on. A clip whose sound
// starts 44 ms after its pictures (as web clips often do) converts into
// both DV formats to its whole length.
TEST_F(DvConversions, DvFormatsConvertAClipWhoseSoundStartsLate) {
    const std::string late = Path("late.mkv");
    const std::string clip = ShellQuote(clipFolder_ + "clip.mkv");
    RunCommand("ffmpeg -nostdin -v error -i " + clip + " -itsoffset 0.044 -i " + clip +
               " -map 0:v -map 1:a -c copy " + ShellQuote(late));
    ASSERT_TRUE(std::filesystem::exists(late));
    int number = 0;
    for (const int format : {208, 209}) {
        SCOPED_TRACE(format);
        const TIniValues choice = DefaultFormatParameters(Profile(), format, "DV");
        TOutputOptions out;
        std::string error;
        const std::string output = Convert(format, choice, ++number, out, error, late);
        ASSERT_FALSE(output.empty()) << error;
        TAVProbe probe;
        ASSERT_TRUE(probe.LoadFile(output)) << probe.LastErrMsg();
        TFileStreamInfo info;
        probe.GetFileStreamInfo(info);
        EXPECT_NEAR(info.Duration / 1e6, 0.4, 0.05);
        probe.CloseFile();
        const TDecoded d = Decode(output);
        EXPECT_EQ(d.Error, "");
        EXPECT_GT(d.AudioFrames, 0);
    }
}

// The quality items map to each encoder's constant-quality control: "small
// file" gives a smaller file than "high" from the same clip, for every
// encoder that offers them. With SVT-AV1 made unavailable the AV1 formats
// take libaom-av1, which goes through the same test.
using QualityConversions = TConversionTest;

TEST_F(QualityConversions, SmallFileIsSmallerThanHighForEveryEncoder) {
    struct Case {
        int format;
        bool withoutSvtAv1;
        const char* encoder; // what the builder must choose
        AVCodecID codec;
    };
    const Case cases[] = {
        {400, false, "libx264", AV_CODEC_ID_H264},   {401, false, "libx265", AV_CODEC_ID_HEVC},
        {403, false, "libvpx-vp9", AV_CODEC_ID_VP9}, {404, false, "libsvtav1", AV_CODEC_ID_AV1},
        {405, true, "libaom-av1", AV_CODEC_ID_AV1},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder);
        findEncoder_ = nullptr;
        if (c.withoutSvtAv1)
            findEncoder_ = [](const std::string& name) -> const AVCodec* {
                return name == "libsvtav1" ? nullptr
                                           : av::avcodec_find_encoder_by_name(name.c_str());
            };
        uintmax_t sizes[2] = {};
        for (int i = 0; i < 2; ++i) {
            const std::string item = i == 0 ? "Quality: high" : "Quality: small file";
            TIniValues choice = DefaultFormatParameters(Profile(), c.format, "quality");
            SetValue(choice, "iVideoBitRate", i == 0 ? "0" : "2");
            SetValue(choice, "paraVideoBitRate", item);
            TOutputOptions out;
            std::string error;
            const std::string output = Convert(c.format, choice, ++number, out, error);
            ASSERT_FALSE(output.empty()) << error;
            EXPECT_EQ(out.VideoCodec, c.encoder);
            EXPECT_EQ(out.VideoBitrate, -1) << "no bit rate in the quality mode";
            const TDecoded d = Decode(output);
            ASSERT_EQ(d.Error, "");
            EXPECT_EQ(d.VideoCodec, c.codec);
            EXPECT_GT(d.VideoFrames, 8);
            sizes[i] = std::filesystem::file_size(output);
        }
        EXPECT_LT(sizes[1], sizes[0]) << "small file " << sizes[1] << " bytes, high " << sizes[0];
    }
}

std::vector<int> ShippedCodes() {
    std::vector<int> codes; // the first-run format is in the catalogue too
    for (const auto& category : FormatCatalogue())
        for (const auto& entry : category.Entries)
            codes.push_back(entry.FormatCode);
    return codes;
}

// Fails for every format of the catalogue that `table` (rows with a
// `code`) leaves out.
template <class Table> void ExpectEveryShippedCode(const Table& table) {
    const std::vector<int> shipped = ShippedCodes();
    std::set<int> codes(shipped.begin(), shipped.end());
    for (const auto& row : table)
        codes.erase(row.code);
    for (int code : codes)
        ADD_FAILURE() << "format " << code << " is not checked";
}

INSTANTIATE_TEST_SUITE_P(Shipped, FormatConversions, ::testing::ValuesIn(ShippedCodes()),
                         [](const ::testing::TestParamInfo<int>& shipped) {
                             return "format" + std::to_string(shipped.param);
                         });

// The command-line batch: every shipped format converts a fixture with its
// default settings into a file of the format's container and codecs that
// decodes to the end; the zoom modes give the chosen frame size.
class PlumoConvertTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader().LoadLibs(EngineLibraries)) << FFLoader().LastError();
        root_ = MakeTempFolder();
        std::filesystem::create_directories(root_ + "home");
        // The user's settings are the shipped ones with the newer formats'
        // encoders at their fastest, so that the batches stay quick.
        const std::string folder = root_ + "config/plumo/";
        std::filesystem::create_directories(folder);
        const std::string file = folder + std::string(kSettingsFileName);
        std::filesystem::copy_file(kDataDir + "/plumodefaultsettings.ini", file);
        TIniFile settings(file);
        for (const std::string& section : settings.ReadSections()) {
            if (!Profile().ReadString(section, kEncoderSpeedKey, "").empty()) {
                ASSERT_TRUE(settings.WriteString(section, "paraEncoderSpeed", "fastest"));
            }
        }
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Runs the tool on `fixture`; the output file, or "" with `log` set.
    std::string Convert(const std::string& options, const std::string& fixture, int number,
                        std::string& log) {
        const std::string out = root_ + "out" + std::to_string(number);
        std::filesystem::create_directories(out);
        log = RunCommand("HOME=" + ShellQuote(root_ + "home") + " XDG_CONFIG_HOME=" +
                         ShellQuote(root_ + "config") + " " + ShellQuote(PLUMO_CONVERT_TOOL) + " " +
                         options + " --out " + ShellQuote(out) + " " +
                         ShellQuote(fixtures::FixturePath(fixture)) + " 2>&1; echo status=$?");
        for (const auto& entry : std::filesystem::directory_iterator(out))
            return entry.path().string();
        return "";
    }
    std::string root_;
};

TEST_F(PlumoConvertTool, EveryShippedFormatConvertsWithItsDefaults) {
    struct TExpected {
        int code;
        const char* ext;
        AVCodecID video, audio;
        int width, height;
    };
    const TExpected table[] = {
        {1, ".mp4", AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, 320, 240},
        {0, ".wmv", AV_CODEC_ID_WMV2, AV_CODEC_ID_WMAV2, 320, 240},
        {100, ".mp4", AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, 320, 240},
        {101, ".mp4", AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 320, 240},
        {200, ".mpg", AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2, 320, 240},
        {201, ".mpg", AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2, 320, 240},
        {202, ".mp4", AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, 320, 240},
        {203, ".mp4", AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 320, 240},
        {204, ".avi", AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3, 320, 240},
        {205, ".wmv", AV_CODEC_ID_WMV2, AV_CODEC_ID_WMAV2, 320, 240},
        {206, ".avi", AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3, 320, 240},
        {207, ".avi", AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3, 320, 240},
        {208, ".dv", AV_CODEC_ID_DVVIDEO, AV_CODEC_ID_PCM_S16LE, 720, 480},
        {209, ".dv", AV_CODEC_ID_DVVIDEO, AV_CODEC_ID_PCM_S16LE, 720, 576},
        {300, ".mp3", AV_CODEC_ID_NONE, AV_CODEC_ID_MP3, 0, 0},
        {301, ".aac", AV_CODEC_ID_NONE, AV_CODEC_ID_AAC, 0, 0},
        {302, ".m4a", AV_CODEC_ID_NONE, AV_CODEC_ID_AAC, 0, 0},
        {303, ".wma", AV_CODEC_ID_NONE, AV_CODEC_ID_WMAV2, 0, 0},
        {304, ".wav", AV_CODEC_ID_NONE, AV_CODEC_ID_PCM_S16LE, 0, 0},
        {305, ".ogg", AV_CODEC_ID_NONE, AV_CODEC_ID_VORBIS, 0, 0},
        {306, ".ac3", AV_CODEC_ID_NONE, AV_CODEC_ID_AC3, 0, 0},
        {400, ".mkv", AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 320, 240},
        {401, ".mkv", AV_CODEC_ID_HEVC, AV_CODEC_ID_AAC, 320, 240},
        {402, ".mp4", AV_CODEC_ID_HEVC, AV_CODEC_ID_AAC, 320, 240},
        {403, ".webm", AV_CODEC_ID_VP9, AV_CODEC_ID_OPUS, 320, 240},
        {404, ".webm", AV_CODEC_ID_AV1, AV_CODEC_ID_OPUS, 320, 240},
        {405, ".mkv", AV_CODEC_ID_AV1, AV_CODEC_ID_OPUS, 320, 240},
        {406, ".mkv", AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 320, 240}, // copied
        {407, ".flac", AV_CODEC_ID_NONE, AV_CODEC_ID_FLAC, 0, 0},
        {408, ".opus", AV_CODEC_ID_NONE, AV_CODEC_ID_OPUS, 0, 0},
        {409, ".mka", AV_CODEC_ID_NONE, AV_CODEC_ID_OPUS, 0, 0},
    };
    ExpectEveryShippedCode(table); // the table covers the whole catalogue

    int number = 0;
    for (const TExpected& e : table) {
        SCOPED_TRACE("format " + std::to_string(e.code));
        std::string log;
        const std::string output =
            Convert("--format " + std::to_string(e.code), "h264_aac.mp4", ++number, log);
        ASSERT_NE(log.find("status=0"), std::string::npos) << log;
        ASSERT_FALSE(output.empty()) << log;
        EXPECT_EQ(std::filesystem::path(output).extension().string(), e.ext);
        const TDecoded d = Decode(output);
        ASSERT_EQ(d.Error, "");
        EXPECT_EQ(d.VideoCodec, e.video);
        EXPECT_EQ(d.AudioCodec, e.audio);
        EXPECT_GT(d.AudioFrames, 0);
        if (e.video != AV_CODEC_ID_NONE) {
            EXPECT_EQ(d.Width, e.width);
            EXPECT_EQ(d.Height, e.height);
            // Two seconds of pictures, to the end.
            EXPECT_GE(d.VideoFrames, static_cast<int>(d.FrameRate * 2.0 * 0.95));
        } else {
            EXPECT_EQ(d.VideoStreams, 0);
        }
    }
}

// What a file holds besides its decoded frames: its streams with their
// language and title, its chapters and its title.
struct TContents {
    std::string Error;
    struct TStream {
        AVMediaType Type;
        AVCodecID Codec;
        std::string Language, Title;
    };
    std::vector<TStream> Streams;
    std::vector<std::string> Chapters;
    std::string Title;

    std::vector<TStream> OfType(AVMediaType type) const {
        std::vector<TStream> found;
        for (const TStream& s : Streams)
            if (s.Type == type)
                found.push_back(s);
        return found;
    }
};

std::string Tag(const AVDictionary* metadata, const char* key) {
    const AVDictionaryEntry* entry = av::av_dict_get(metadata, key, nullptr, 0);
    return entry ? entry->value : "";
}

TContents Contents(const std::string& file) {
    TContents c;
    AVFormatContext* context = nullptr;
    if (av::avformat_open_input(&context, file.c_str(), nullptr, nullptr) < 0) {
        c.Error = "cannot open " + file;
        return c;
    }
    av::avformat_find_stream_info(context, nullptr);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* st = context->streams[i];
        c.Streams.push_back({st->codecpar->codec_type, st->codecpar->codec_id,
                             Tag(st->metadata, "language"), Tag(st->metadata, "title")});
    }
    for (unsigned i = 0; i < context->nb_chapters; ++i)
        c.Chapters.push_back(Tag(context->chapters[i]->metadata, "title"));
    c.Title = Tag(context->metadata, "title");
    av::avformat_close_input(&context);
    return c;
}

// A file with two sound tracks (languages, titles), a subtitle, chapters and
// a title, converted into every format of the catalogue: the output decodes
// to its end with the format's codecs, and the formats that keep every
// track (Matroska, WebM, MP4 and the stream copy) keep both sound tracks,
// the subtitle, their languages and titles, the chapters and the title.
TEST_F(PlumoConvertTool, EveryFormatConvertsAFileWithTwoSoundTracksAndASubtitle) {
    struct TExpected {
        int code;
        AVCodecID video, audio;
        AVCodecID subtitle; // kept subtitle's codec; NONE: one sound track only
        bool titles;        // stream titles survive the container
    };
    const TExpected table[] = {
        {1, AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, AV_CODEC_ID_NONE, false},
        {0, AV_CODEC_ID_WMV2, AV_CODEC_ID_WMAV2, AV_CODEC_ID_NONE, false},
        {100, AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, AV_CODEC_ID_NONE, false},
        {101, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, AV_CODEC_ID_NONE, false},
        {200, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2, AV_CODEC_ID_NONE, false},
        {201, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2, AV_CODEC_ID_NONE, false},
        {202, AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, AV_CODEC_ID_NONE, false},
        {203, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, AV_CODEC_ID_NONE, false},
        {204, AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3, AV_CODEC_ID_NONE, false},
        {205, AV_CODEC_ID_WMV2, AV_CODEC_ID_WMAV2, AV_CODEC_ID_NONE, false},
        {206, AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3, AV_CODEC_ID_NONE, false},
        {207, AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3, AV_CODEC_ID_NONE, false},
        {208, AV_CODEC_ID_DVVIDEO, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_NONE, false},
        {209, AV_CODEC_ID_DVVIDEO, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_NONE, false},
        {300, AV_CODEC_ID_NONE, AV_CODEC_ID_MP3, AV_CODEC_ID_NONE, false},
        {301, AV_CODEC_ID_NONE, AV_CODEC_ID_AAC, AV_CODEC_ID_NONE, false},
        {302, AV_CODEC_ID_NONE, AV_CODEC_ID_AAC, AV_CODEC_ID_NONE, false},
        {303, AV_CODEC_ID_NONE, AV_CODEC_ID_WMAV2, AV_CODEC_ID_NONE, false},
        {304, AV_CODEC_ID_NONE, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_NONE, false},
        {305, AV_CODEC_ID_NONE, AV_CODEC_ID_VORBIS, AV_CODEC_ID_NONE, false},
        {306, AV_CODEC_ID_NONE, AV_CODEC_ID_AC3, AV_CODEC_ID_NONE, false},
        {400, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, AV_CODEC_ID_SUBRIP, true},
        {401, AV_CODEC_ID_HEVC, AV_CODEC_ID_AAC, AV_CODEC_ID_SUBRIP, true},
        {402, AV_CODEC_ID_HEVC, AV_CODEC_ID_AAC, AV_CODEC_ID_MOV_TEXT, false},
        {403, AV_CODEC_ID_VP9, AV_CODEC_ID_OPUS, AV_CODEC_ID_WEBVTT, true},
        {404, AV_CODEC_ID_AV1, AV_CODEC_ID_OPUS, AV_CODEC_ID_WEBVTT, true},
        {405, AV_CODEC_ID_AV1, AV_CODEC_ID_OPUS, AV_CODEC_ID_SUBRIP, true},
        {406, AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, AV_CODEC_ID_SUBRIP, true}, // copied
        {407, AV_CODEC_ID_NONE, AV_CODEC_ID_FLAC, AV_CODEC_ID_NONE, false},
        {408, AV_CODEC_ID_NONE, AV_CODEC_ID_OPUS, AV_CODEC_ID_NONE, false},
        {409, AV_CODEC_ID_NONE, AV_CODEC_ID_OPUS, AV_CODEC_ID_SUBRIP, true},
    };
    ExpectEveryShippedCode(table);

    int number = 0;
    for (const TExpected& e : table) {
        SCOPED_TRACE("format " + std::to_string(e.code));
        std::string log;
        const std::string output =
            Convert("--format " + std::to_string(e.code), "tracks.mkv", ++number, log);
        ASSERT_NE(log.find("status=0"), std::string::npos) << log;
        ASSERT_FALSE(output.empty()) << log;
        // Every packet decodes, to the end.
        int videoFrames = 0, audioFrames = 0;
        const std::string error = fixtures::DecodeFile(
            output, true,
            {nullptr, [&](const AVStream& st, const AVFrame&) {
                 ++(st.codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? videoFrames : audioFrames);
             }});
        ASSERT_EQ(error, "") << output;
        EXPECT_GT(audioFrames, 0);
        EXPECT_EQ(videoFrames > 0, e.video != AV_CODEC_ID_NONE);

        const TContents c = Contents(output);
        ASSERT_EQ(c.Error, "");
        const auto video = c.OfType(AVMEDIA_TYPE_VIDEO);
        const auto audio = c.OfType(AVMEDIA_TYPE_AUDIO);
        const auto subtitles = c.OfType(AVMEDIA_TYPE_SUBTITLE);
        ASSERT_EQ(video.size(), e.video != AV_CODEC_ID_NONE ? 1u : 0u);
        if (!video.empty()) {
            EXPECT_EQ(video[0].Codec, e.video);
        }
        const bool keeps = e.subtitle != AV_CODEC_ID_NONE;
        ASSERT_EQ(audio.size(), keeps ? 2u : 1u);
        for (const auto& track : audio)
            EXPECT_EQ(track.Codec, e.audio);
        if (!keeps)
            continue;
        // Both sound tracks in their order, with their languages (and titles
        // where the container has them), the subtitle, the chapters and
        // the file's title.
        EXPECT_EQ(audio[0].Language, "eng");
        EXPECT_EQ(audio[1].Language, "ger");
        if (e.titles) {
            EXPECT_EQ(audio[0].Title, "Main");
            EXPECT_EQ(audio[1].Title, "Commentary");
        }
        ASSERT_EQ(subtitles.size(), 1u);
        EXPECT_EQ(subtitles[0].Codec, e.subtitle);
        EXPECT_EQ(subtitles[0].Language, "eng");
        if (e.titles) {
            EXPECT_EQ(subtitles[0].Title, "English");
        }
        EXPECT_EQ(c.Chapters, (std::vector<std::string>{"Opening", "Ending"}));
        EXPECT_EQ(c.Title, "Tracks Fixture");
    }
}

TEST_F(PlumoConvertTool, ZoomModesGiveTheTargetSize) {
    int number = 0;
    for (const char* zoom : {"full", "lbox", "pan", "center"}) {
        SCOPED_TRACE(zoom);
        std::string log;
        const std::string output =
            Convert(std::string("--format 1 --zoom ") + zoom, "pal_720x576.mkv", ++number, log);
        ASSERT_NE(log.find("status=0"), std::string::npos) << log;
        const TDecoded d = Decode(output);
        ASSERT_EQ(d.Error, "");
        EXPECT_EQ(d.Width, 320);
        EXPECT_EQ(d.Height, 240);
        EXPECT_GT(d.VideoFrames, 40);
    }
}

TEST_F(PlumoConvertTool, AFileThatCannotBeOpenedIsNamedAndFailsTheRun) {
    const std::string missing = root_ + "missing.avi";
    const std::string log = RunCommand(
        "HOME=" + ShellQuote(root_ + "home") + " XDG_CONFIG_HOME=" + ShellQuote(root_ + "config") +
        " " + ShellQuote(PLUMO_CONVERT_TOOL) + " --out " + ShellQuote(root_) + " " +
        ShellQuote(missing) + " 2>&1; echo status=$?");
    EXPECT_NE(log.find("status=1"), std::string::npos) << log;
    EXPECT_NE(log.find("No such file or directory"), std::string::npos) << log;
    EXPECT_NE(log.find("no file to convert"), std::string::npos) << log;
    EXPECT_NE(log.find(missing), std::string::npos) << log;
}

} // namespace
