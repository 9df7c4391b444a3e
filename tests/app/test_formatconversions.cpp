// Every value the settings dialog offers for a shipped format converts.
//
// For each shipped format, each item of each of its nine parameter lists
// (encoders, frame size, frame rate, sample rate, bit rates, channels and
// volume) is chosen on its own (the other lists at the format's defaults) and stored the way the
// dialog's OK stores it; the options builder turns the stored choice into task records, the engine
// converts a short clip with them, and the output is read back and decoded.
#include "ffapi.h"
#include "ffloader.h"
#include "fflog.h"
#include "ffmpegexception.h"
#include "ffmpegtask.h"
#include "fixtures.h"
#include "formatcatalog.h"
#include "formatprofile.h"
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
    const AVCodec* codec = av::avcodec_find_encoder_by_name(name.c_str());
    if (codec == nullptr && name == "libfaac")
        codec = av::avcodec_find_encoder_by_name("aac");
    if (codec == nullptr && name == "vorbis")
        codec = av::avcodec_find_encoder_by_name("libvorbis");
    return codec;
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
            TOptionsBuilder(settings, Profile(), messages)
                .BuildOutputOptions(job, format, out, probe, in);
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
    TlvFilesRecord job_; // the job's crop (the zoom mode comes from the settings)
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
        const AVCodec* audio = EngineEncoder(Value(choice.Values, "paraAudioEncoder"));
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(d.AudioCodec, audio->id);
        const std::string rate = Value(choice.Values, "paraSampleRate");
        EXPECT_EQ(d.SampleRate, rate == "as source" ? kClipSampleRate : std::stoi(rate));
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

std::vector<int> ShippedCodes() {
    std::vector<int> codes; // the first-run format is in the catalogue too
    for (const auto& category : FormatCatalogue())
        for (const auto& entry : category.Entries)
            codes.push_back(entry.FormatCode);
    return codes;
}

INSTANTIATE_TEST_SUITE_P(Shipped, FormatConversions, ::testing::ValuesIn(ShippedCodes()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "format" + std::to_string(info.param);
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
    };
    // The table covers the whole catalogue.
    const std::vector<int> shipped = ShippedCodes();
    std::set<int> codes(shipped.begin(), shipped.end());
    for (const TExpected& e : table)
        codes.erase(e.code);
    for (int code : codes)
        ADD_FAILURE() << "format " << code << " is not checked";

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
