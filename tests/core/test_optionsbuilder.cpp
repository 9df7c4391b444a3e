// The options builder: ranges of source values, the "as source" choices,
// codecs, presets, containers, disc targets, frame sizes and the zoom modes'
// crop, scale and pad arithmetic, and the filter texts run through the
// filter library itself.
#include "ffapi.h"
#include "ffloader.h"
#include "optionsbuilder.h"
#include "testenv.h"

#include <memory>

namespace {

// ---- SourceValueInRange ----

TEST(SourceValueInRange, ReadsTheRangeFromTheList) {
    struct Case {
        const char* list;
        double value;
        bool inRange;
    };
    const Case cases[] = {
        {"as source,8000,22050,48000", 44100, true},
        {"as source,8000,22050,48000", 96000, false},
        {"as source,8000,22050,48000", 8000, true},
        {"as source,8000,22050,48000", 7999, false},
        {"44100", 44100, false},              // no comma: no range
        {"null", 44100, false},               // a missing list
        {",8000,48000", 44100, false},        // a comma first
        {"8000,22050", 8000, true},           // the first entry is the minimum
        {"As Source,64,192", 191.5, true},    // "as source" in any case
        {"as source,64", 64, true},           // one number: min = max
        {"as source,64", 65, false},          //
        {"32000,44100,48000", 44100.5, true}, // fractions compare as numbers
        {"as source", 0, false},              //
    };
    for (const Case& c : cases)
        EXPECT_EQ(SourceValueInRange(c.list, c.value), c.inRange) << c.list << " " << c.value;
}

TEST(SourceValueInRange, BadBoundsRaiseTheConversionError) {
    struct Case {
        const char* list;
        const char* message;
    };
    const Case cases[] = {
        {"as source,abc,48000", "'abc' is not a valid floating point value"},
        {"8000,22050,4800O", "'4800O' is not a valid floating point value"},
        {"as source,", "'as source' is not a valid floating point value"},
        {"8000,9000,", "'' is not a valid floating point value"},
        {"as source,nan,9", "'nan' is not a valid floating point value"},
    };
    for (const Case& c : cases) {
        try {
            SourceValueInRange(c.list, 1000);
            ADD_FAILURE() << "no error for " << c.list;
        } catch (const TConvertError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// ---- ComputeZoom: hand-computed crop, scale and pad ----

struct TZoomCase {
    const char* mode;
    int sw, sh, w, h;
    int jobCrop[4]; // top, bottom, left, right
    const char* frameSize;
    const char* aspect;
    const char* filters;
    int crop[4]; // output crop after the step
};

const TZoomCase kZoomCases[] = {
    // Letterbox. 1280x720 into 320x240 is wider (1280 * 240 > 720 * 320):
    // 720 * 320 / 1280 = 180 high, bars of 2 * ((240 - 180) / 4) = 30 rows.
    {"lbox", 1280, 720, 320, 240, {}, "320x180", "320:180", "pad=320:240:0:30", {}},
    // Equal sizes: nothing to pad.
    {"lbox", 640, 480, 640, 480, {}, "640x480", "640:480", "pad=640:480:0:0", {}},
    // 640x480 into 640x360 is narrower: 640 * 360 / 480 = 480 wide, bars of
    // 2 * ((640 - 480) / 4) = 80 columns.
    {"lbox", 640, 480, 640, 360, {}, "480x360", "480:360", "pad=640:360:80:0", {}},
    // Upscaling 320x240 into 640x360, narrower: 320 * 360 / 240 = 480 wide,
    // bars of 80 columns.
    {"lbox", 320, 240, 640, 360, {}, "480x360", "480:360", "pad=640:360:80:0", {}},
    // Same width, lower target: 352x288 into 352x240 is narrower:
    // 352 * 240 / 288 = 293 wide, bars of 2 * ((352 - 2 * 146) / 4) = 30
    // columns, so that the picture stays even.
    {"lbox", 352, 288, 352, 240, {}, "292x240", "292:240", "pad=352:240:30:0", {}},
    // With a job crop the filter crops (width:height:x:y), scales and pads:
    // 720x576 into 320x240 is narrower: 720 * 240 / 576 = 300 wide, bars of
    // 2 * ((320 - 300) / 4) = 10 columns.
    {"lbox",
     720,
     576,
     320,
     240,
     {16, 16, 8, 8},
     "",
     "300:240",
     "crop=704:544:8:16,scale=300:240,pad=320:240:10:0",
     {16, 16, 8, 8}},
    // Pan and scan to 4:3: 1280x720 loses (1280 - 960) / 2 = 160 a side.
    {"pan", 1280, 720, 320, 240, {}, "320x240", "320:240", "", {0, 0, 160, 160}},
    // 720x576 (5:4) loses (576 - 540) / 2 = 18 rows top and bottom.
    {"pan", 720, 576, 640, 480, {}, "640x480", "640:480", "", {18, 18, 0, 0}},
    // 4:3 already: the crop stays.
    {"pan", 640, 480, 320, 240, {}, "320x240", "320:240", "", {}},
    // A job crop is kept on each side and the rest taken from its centre:
    // 1240x720 left, (3 * 1240 - 4 * 720) / 3 = 280 too wide, 140 a side.
    {"pan", 1280, 720, 320, 240, {0, 0, 40, 0}, "320x240", "320:240", "", {0, 0, 180, 140}},
    // Odd results are rounded down to even: 1282x720 -> (3846 - 2880) / 3 =
    // 322, 161 a side, even 160.
    {"pan", 1282, 720, 320, 240, {}, "320x240", "320:240", "", {0, 0, 160, 160}},
    // Full screen: stretched, the job's crop applies.
    {"full", 1280, 720, 320, 240, {}, "320x240", "320:240", "", {}},
    {"full", 1280, 720, 320, 240, {2, 4, 6, 8}, "320x240", "320:240", "", {2, 4, 6, 8}},
    // Centre: the letterbox's bars in black. Narrower and taller target,
    // the source wider: 360 * 320 / 640 = 180 high, bars of
    // 2 * ((480 - 180) / 4) = 150 rows.
    {"center", 640, 360, 320, 480, {}, "320x180", "320:180", "pad=320:480:0:150:black", {}},
    // A smaller target, the source wider: 30 rows as for the letterbox.
    {"center", 1280, 720, 320, 240, {}, "320x180", "320:180", "pad=320:240:0:30:black", {}},
    // Wider and lower target, the source narrower: 320 * 240 / 360 = 213
    // wide, bars of 2 * ((640 - 2 * 106) / 4) = 214 columns.
    {"center", 320, 360, 640, 240, {}, "212x240", "212:240", "pad=640:240:214:0:black", {}},
    // A larger target of the same shape: nothing to pad.
    {"center", 160, 120, 320, 240, {}, "320x240", "320:240", "pad=320:240:0:0:black", {}},
    // A source of unknown size is shown at the target size.
    {"lbox", 0, 0, 320, 240, {}, "320x240", "320:240", "", {}},
    {"pan", 0, 0, 320, 240, {}, "320x240", "320:240", "", {}},
    // An unknown mode sets nothing.
    {"stretch", 1280, 720, 320, 240, {}, "", "", "", {}},
};

TEST(ComputeZoom, HandComputedCases) {
    for (const TZoomCase& c : kZoomCases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.sw) + "x" + std::to_string(c.sh) +
                     " -> " + std::to_string(c.w) + "x" + std::to_string(c.h));
        const TZoomResult r =
            ComputeZoom(ZoomModeOf(c.mode), c.sw, c.sh, c.w, c.h, c.jobCrop, c.jobCrop);
        EXPECT_EQ(r.FrameSize, c.frameSize);
        EXPECT_EQ(r.AspectRatio, c.aspect);
        EXPECT_EQ(r.Filters, c.filters);
        EXPECT_EQ((std::vector<int>{r.CropTop, r.CropBottom, r.CropLeft, r.CropRight}),
                  (std::vector<int>(c.crop, c.crop + 4)));
    }
}

// The letterbox and pan filters and crops run through the filter library
// the way the transcoder chains them (crop, scale to the frame size, then
// the filter text) and give a picture of exactly the target size.
class ZoomFilters : public ::testing::Test {
protected:
    static void SetUpTestSuite() { loaded_ = FFLoader().LoadLibs(EngineLibraries); }
    void SetUp() override { ASSERT_TRUE(loaded_) << FFLoader().LastError(); }

    // One yuv420p picture of `sw` x `sh` through "crop, scale, filters".
    // Returns the size that comes out, or an error text.
    static std::string Run(int sw, int sh, const TZoomResult& zoom) {
        using TGraph = std::unique_ptr<AVFilterGraph, void (*)(AVFilterGraph*)>;
        TGraph graph(av::avfilter_graph_alloc(),
                     [](AVFilterGraph* g) { av::avfilter_graph_free(&g); });
        AVFilterContext* source = nullptr;
        AVFilterContext* sink = nullptr;
        const std::string args = "video_size=" + std::to_string(sw) + "x" + std::to_string(sh) +
                                 ":pix_fmt=" + std::to_string(AV_PIX_FMT_YUV420P) +
                                 ":time_base=1/25:pixel_aspect=1/1";
        if (av::avfilter_graph_create_filter(&source, av::avfilter_get_by_name("buffer"), "in",
                                             args.c_str(), nullptr, graph.get()) < 0 ||
            av::avfilter_graph_create_filter(&sink, av::avfilter_get_by_name("buffersink"), "out",
                                             nullptr, nullptr, graph.get()) < 0)
            return "cannot create the buffer filters";

        std::string chain;
        const int croppedWidth = sw - zoom.CropLeft - zoom.CropRight;
        const int croppedHeight = sh - zoom.CropTop - zoom.CropBottom;
        if (zoom.CropTop || zoom.CropBottom || zoom.CropLeft || zoom.CropRight)
            chain += "crop=" + std::to_string(croppedWidth) + ":" + std::to_string(croppedHeight) +
                     ":" + std::to_string(zoom.CropLeft) + ":" + std::to_string(zoom.CropTop) + ",";
        if (!zoom.FrameSize.empty()) {
            std::string size = zoom.FrameSize;
            size[size.find('x')] = ':';
            chain += "scale=" + size + ",";
        }
        chain += zoom.Filters.empty() ? "null" : zoom.Filters;

        AVFilterInOut* outputs = av::avfilter_inout_alloc();
        AVFilterInOut* inputs = av::avfilter_inout_alloc();
        outputs->name = av::av_strdup("in");
        outputs->filter_ctx = source;
        inputs->name = av::av_strdup("out");
        inputs->filter_ctx = sink;
        const int parsed =
            av::avfilter_graph_parse_ptr(graph.get(), chain.c_str(), &inputs, &outputs, nullptr);
        av::avfilter_inout_free(&inputs);
        av::avfilter_inout_free(&outputs);
        if (parsed < 0)
            return "cannot parse " + chain;
        if (av::avfilter_graph_config(graph.get(), nullptr) < 0)
            return "cannot configure " + chain;

        using TFrame = std::unique_ptr<AVFrame, void (*)(AVFrame*)>;
        const auto freeFrame = [](AVFrame* f) { av::av_frame_free(&f); };
        TFrame frame(av::av_frame_alloc(), freeFrame);
        frame->width = sw;
        frame->height = sh;
        frame->format = AV_PIX_FMT_YUV420P;
        if (av::av_frame_get_buffer(frame.get(), 0) < 0)
            return "no frame";
        for (int plane = 0; plane < 3; ++plane)
            std::fill_n(frame->data[plane], frame->linesize[plane] * (plane ? sh / 2 : sh), 128);
        frame->pts = 0;
        if (av::av_buffersrc_add_frame_flags(source, frame.get(), 0) < 0 ||
            av::av_buffersrc_add_frame_flags(source, nullptr, 0) < 0)
            return "cannot filter " + chain;
        TFrame out(av::av_frame_alloc(), freeFrame);
        if (av::av_buffersink_get_frame(sink, out.get()) < 0)
            return "no picture from " + chain;
        return std::to_string(out->width) + "x" + std::to_string(out->height);
    }
    static bool loaded_;
};
bool ZoomFilters::loaded_ = false;

TEST_F(ZoomFilters, TheLibraryAcceptsEveryZoomResult) {
    for (const TZoomCase& c : kZoomCases) {
        const std::string mode = c.mode;
        if (mode == "stretch" || c.sw == 0)
            continue;
        SCOPED_TRACE(mode + " " + std::to_string(c.sw) + "x" + std::to_string(c.sh));
        const TZoomResult r =
            ComputeZoom(ZoomModeOf(c.mode), c.sw, c.sh, c.w, c.h, c.jobCrop, c.jobCrop);
        EXPECT_EQ(Run(c.sw, c.sh, r), std::to_string(c.w) + "x" + std::to_string(c.h));
    }
}

TEST_F(ZoomFilters, LetterboxFitsAnySourceIntoCommonTargets) {
    const int sources[][2] = {{1920, 1080}, {1280, 720}, {720, 576}, {720, 480}, {640, 480},
                              {352, 288},   {320, 240},  {176, 144}, {160, 120}, {480, 640}};
    const int targets[][2] = {{320, 240}, {640, 480}, {720, 576}, {1280, 720}, {176, 144}};
    const int noCrop[4] = {0, 0, 0, 0};
    const int someCrop[4] = {8, 8, 16, 16};
    for (const auto& s : sources)
        for (const auto& t : targets)
            for (const int(*crop)[4] : {&noCrop, &someCrop}) {
                const TZoomResult r =
                    ComputeZoom(TZoomMode::Letterbox, s[0], s[1], t[0], t[1], *crop, *crop);
                EXPECT_EQ(Run(s[0], s[1], r), std::to_string(t[0]) + "x" + std::to_string(t[1]))
                    << s[0] << "x" << s[1] << " -> " << t[0] << "x" << t[1] << ": " << r.Filters;
            }
}

// ---- BuildOutputOptions on settings and profile files ----

class OptionsBuilderTest : public TTempHomeTest {
protected:
    // Encoder names outside the builder's own list are looked up in the
    // libraries.
    static void SetUpTestSuite() { FFLoader().LoadLibs(EngineLibraries); }

    void SetUp() override {
        TTempHomeTest::SetUp();
        source_.VideoStreamCount = 1;
        source_.Width = 640;
        source_.Height = 480;
        source_.VideoBitRate = 1200000;
        source_.SampleRate = 44100;
        source_.AudioBitRate = 128000;
        job_.ZoomMode = "full";
    }
    // The profile section of format 7 and the user's choices for it.
    void Files(const std::string& profile, const std::string& settings) {
        WriteTextFile(global_.FormatFile(), "[formatInfo7]\n" + profile);
        WriteTextFile(global_.SettingsFile(), "[formatInfo7]\n" + settings);
    }
    void Build() {
        InitInputOptions(in_);
        InitOutputOptions(out_);
        TOptionsBuilder builder(global_.Settings(), global_.Formats(), messages_);
        if (findEncoder_)
            builder.SetEncoderFinder(findEncoder_);
        builder.BuildOutputOptions(job_, 7, out_, source_, in_);
    }
    // A source with pictures (stream 0, and a cover picture), two sound
    // tracks, a text and a picture subtitle.
    void SourceWithTracks() {
        source_.Streams = {{0, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, false},
                           {1, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, false},
                           {2, AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_SUBRIP, false},
                           {3, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AC3, false},
                           {4, AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_HDMV_PGS_SUBTITLE, false},
                           {5, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MJPEG, true}};
        source_.BestVideoStream = 0;
    }
    TEncoderFinder findEncoder_;
    std::string BuildError() {
        try {
            Build();
        } catch (const TConvertError& e) {
            return e.what();
        }
        return "";
    }

    TlvFilesRecord job_;
    TSourceValues source_;
    TFakeMessageBox messages_;
    TInputOptions in_;
    TOutputOptions out_;
};

constexpr const char* kVideoProfile = "Format=avi\n"
                                      "VideoBitRate=as source,256,2000\n"
                                      "SampleRate=as source,8000,22050,44100\n"
                                      "AudioBitRate=as source,64,128,192\n";

TEST_F(OptionsBuilderTest, AnAudioFormatDropsVideoAndSubtitles) {
    Files("Format=ac3\n", "paraAudioEncoder=ac3\n");
    Build();
    EXPECT_EQ(in_.ExtOptions, "vn=1");
    EXPECT_TRUE(out_.DisableVideo);
    EXPECT_TRUE(out_.DisableSubtitle);
    EXPECT_FALSE(out_.DisableAudio);
    EXPECT_EQ(out_.AudioCodec, "ac3");
    EXPECT_EQ(out_.FileFormat, "ac3");
    EXPECT_EQ(out_.AudioChannels, 2);       // default "2"
    EXPECT_EQ(out_.AudioSampleRate, 44100); // default "44100"
    EXPECT_EQ(out_.AudioBitrate, 128000);   // default "128"
    EXPECT_EQ(out_.AudioVolume, -1);        // no volume stored: unchanged
    EXPECT_EQ(out_.FrameSize, "");
    EXPECT_EQ(out_.VideoCodec, "");
}

TEST_F(OptionsBuilderTest, AudioFormatContainersAndDefaults) {
    struct Case {
        const char* format;
        const char* settings;
        const char* fileFormat;
        const char* codec;
        int channels;
        int volume;
    };
    const Case cases[] = {
        {"FLAC", "paraAudioEncoder=flac\nparaChannel=1\n", "flac", "flac", 1, -1},
        {"mp3", "paraAudioEncoder=libmp3lame\nparaVolume=512\n", "", "libmp3lame", 2, 512},
        {"wav", "paraChannel=as source\nparaVolume=256\n", "", "libfaac", -1, -1},
        {"matroska", "paraChannel=0\nparaVolume=0\n", "matroska", "libfaac", -1, 0},
        {"ogg", "paraChannel=2.5\n", "", "libfaac", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Files(std::string("Format=") + c.format + "\n", c.settings);
        Build();
        EXPECT_EQ(out_.FileFormat, c.fileFormat);
        EXPECT_EQ(out_.AudioCodec, c.codec);
        EXPECT_EQ(out_.AudioChannels, c.channels);
        EXPECT_EQ(out_.AudioVolume, c.volume);
        EXPECT_EQ(in_.ExtOptions, "vn=1");
    }
}

TEST_F(OptionsBuilderTest, SampleRateAndAudioBitRateAsSource) {
    struct Case {
        const char* settings;
        const char* profileExtra;
        int sourceRate, sourceBits;
        int rate, bits;
    };
    const Case cases[] = {
        // The user's own numbers.
        {"paraSampleRate=32000\nparaAudioBitRate=96\n", "", 44100, 128000, 32000, 96000},
        {"paraSampleRate=32000.5\nparaAudioBitRate=96.5\n", "", 44100, 128000, -1, 96500},
        {"paraSampleRate=0\nparaAudioBitRate=0\n", "", 44100, 128000, -1, -1},
        // "as source" within the range: the source's own values.
        {"paraSampleRate=as source\nparaAudioBitRate=as source\n", "", 22050, 191500, 22050,
         191500},
        // Outside the range: the catalogue values, or their defaults.
        {"paraSampleRate=as source\nparaAudioBitRate=as source\n", "", 48000, 256000, 44100,
         128000},
        {"paraSampleRate=as source\nparaAudioBitRate=as source\n",
         "paraSampleRate=22050\nparaAudioBitRate=64.5\n", 48000, 256000, 22050, 64500},
        {"paraSampleRate=as source\nparaAudioBitRate=as source\n",
         "paraSampleRate=as source\nparaAudioBitRate=0\n", 48000, 256000, -1, -1},
        // Not a number: the source or the catalogue decides.
        {"paraSampleRate=fast\nparaAudioBitRate=As Source\n", "", 8000, 64000, 8000, 64000},
        // A source without sound.
        {"paraSampleRate=as source\nparaAudioBitRate=as source\n", "", 0, 0, 44100, 128000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        Files(std::string(kVideoProfile) + c.profileExtra,
              std::string("paraVideoEncoder=mpeg4\nparaVideoSize=320x240\n") + c.settings);
        source_.SampleRate = c.sourceRate;
        source_.AudioBitRate = c.sourceBits;
        Build();
        EXPECT_EQ(out_.AudioSampleRate, c.rate);
        EXPECT_EQ(out_.AudioBitrate, c.bits);
    }
}

TEST_F(OptionsBuilderTest, VideoBitRateAsSource) {
    struct Case {
        const char* settings;
        const char* profileExtra;
        int sourceBits;
        int bits;
    };
    const Case cases[] = {
        {"paraVideoBitRate=768\n", "", 1200000, 768000},
        {"paraVideoBitRate=768.5\n", "", 1200000, -1}, // must be an integer
        {"paraVideoBitRate=as source\n", "", 1200000, 1200000},
        {"paraVideoBitRate=as source\n", "", 5000000, 256000}, // catalogue default 256
        {"paraVideoBitRate=as source\n", "paraVideoBitRate=1000\n", 5000000, 1000000},
        {"", "", 1200000, 512000},                        // settings default 512
        {"paraVideoBitRate=99999999\n", "", 1200000, -1}, // too large for the field
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        Files(std::string(kVideoProfile) + c.profileExtra,
              std::string("paraVideoEncoder=mpeg4\nparaVideoSize=320x240\n") + c.settings);
        source_.VideoBitRate = c.sourceBits;
        Build();
        EXPECT_EQ(out_.VideoBitrate, c.bits);
    }
}

TEST_F(OptionsBuilderTest, BadListEntriesEndTheBuildWithTheirText) {
    struct Case {
        const char* profile;
        const char* settings;
        const char* message;
    };
    const Case cases[] = {
        {"VideoBitRate=as source,abc,2000\n", "paraVideoBitRate=as source\n",
         "'abc' is not a valid floating point value"},
        {"SampleRate=as source,8000,44.1k\n", "paraSampleRate=as source\n",
         "'44.1k' is not a valid floating point value"},
        {"SampleRate=as source,8000\nparaSampleRate=44.1\n", "paraSampleRate=as source\n",
         "'44.1' is not a valid integer value"},
        {"AudioBitRate=as source,64\nparaAudioBitRate=high\n", "paraAudioBitRate=as source\n",
         "'high' is not a valid floating point value"},
        {"VideoBitRate=as source,256\nparaVideoBitRate=1.5\n", "paraVideoBitRate=as source\n",
         "'1.5' is not a valid integer value"},
        {"", "paraVolume=loud\n", "'loud' is not a valid integer value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Files(std::string("Format=avi\n") + c.profile,
              std::string("paraVideoEncoder=mpeg4\nparaVideoSize=320x240\n") + c.settings);
        EXPECT_EQ(BuildError(), c.message);
    }
}

TEST_F(OptionsBuilderTest, VideoCodecsPresetsAndContainers) {
    struct Case {
        const char* format;
        const char* encoder;
        const char* codec;
        const char* preset;
        const char* fileFormat;
        int target;
    };
    const Case cases[] = {
        {"avi", "mpeg4", "mpeg4", "", "avi", 0},
        {"mp4", "libxvid", "libxvid", "", "", 0},
        {"mpeg", "mpeg1video", "mpeg1video", "", "", 0},
        {"vob", "mpeg2video", "mpeg2video", "", "vob", 3},
        {"asf", "wmv2", "wmv2", "", "asf", 0},
        {"dv", "dvvideo", "dvvideo", "", "dv", 0},
        {"flv", "flv", "flv", "", "flv", 0}, // an encoder of the libraries' own
        {"PSP", "libx264", "libx264", "libx264-psp", "PSP", 0},
        {"ipod", "libx264", "libx264", "libx264-ipod", "ipod", 0},
        {"ps3", "libx264", "libx264", "libx264-ps3", "", 0},
        {"mp4", "libx264", "libx264", "libx264-mp4", "", 0},
        {"mpegts", "libx264", "libx264", "libx264-mp4", "mpegts", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.encoder);
        Files(std::string("Format=") + c.format + "\n",
              std::string("paraVideoEncoder=") + c.encoder + "\nparaVideoSize=320x240\n");
        Build();
        EXPECT_EQ(out_.VideoCodec, c.codec);
        EXPECT_EQ(out_.VideoPreset, c.preset);
        EXPECT_EQ(out_.FileFormat, c.fileFormat);
        EXPECT_EQ(out_.TargetType, c.target);
        EXPECT_EQ(in_.ExtOptions, "");
        EXPECT_FALSE(out_.DisableVideo);
    }
    // A name nobody knows (they compare exactly) is refused with its name
    // rather than replaced by the container's own encoder.
    for (const char* unknown : {"MPEG4", "bogus264"}) {
        Files("Format=mp4\n", std::string("paraVideoEncoder=") + unknown + "\n");
        EXPECT_EQ(BuildError(), std::string("The video encoder '") + unknown +
                                    "' of the format's settings (paraVideoEncoder) is not known");
    }
}

TEST_F(OptionsBuilderTest, DiscTargetsAndTheirAspect) {
    struct Case {
        const char* format;
        const char* size;
        int type, norm;
        const char* aspect;
    };
    const Case cases[] = {
        {"ntsc-dvd", "720x480", 3, 2, "16:9"}, {"ntsc-dvd", "720x576", 3, 2, "4:3"},
        {"PAL-DVD", "720x576", 3, 1, "16:9"},  {"pal-dvd", "720x480", 3, 1, "4:3"},
        {"ntsc-vcd", "352x240", 1, 2, "4:3"},  {"pal-vcd", "352x288", 1, 1, "4:3"},
        {"ntsc-svcd", "480x480", 2, 2, "4:3"}, {"pal-svcd", "480x576", 2, 1, "4:3"},
    };
    job_.ZoomMode = "none"; // only a zoom word replaces the disc aspect
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.size);
        Files(std::string("Format=") + c.format + "\n",
              std::string("paraVideoEncoder=mpeg1video\nparaVideoSize=") + c.size + "\n");
        Build();
        EXPECT_EQ(out_.TargetType, c.type);
        EXPECT_EQ(out_.TargetNorm, c.norm);
        EXPECT_EQ(out_.AspectRatio, c.aspect);
        EXPECT_EQ(out_.FrameSize, "");
    }
    job_.ZoomMode = "full";
    Files("Format=ntsc-dvd\n", "paraVideoEncoder=mpeg2video\nparaVideoSize=720x480\n");
    Build();
    EXPECT_EQ(out_.AspectRatio, "720:480");
    EXPECT_EQ(out_.FrameSize, "720x480");
}

TEST_F(OptionsBuilderTest, FrameSizesAndTheH263Sizes) {
    struct Case {
        const char* encoder;
        const char* size;
        const char* frameSize;
    };
    const Case cases[] = {
        {"h263", "640x480", "704x576"},
        {"h263", "320x240", "352x288"},
        {"h263", "176x144", "176x144"},
        {"h263", "352x288", "352x288"},
        {"h263", "1280x720", "704x576"},
        {"h263", "160x120", "176x144"}, // not an H.263 size: the next one up
        {"h263", "96x64", "128x96"},
        {"h263", "as source", "704x576"}, // the 640x480 source
        {"mpeg4", "640x480", "640x480"},
        {"mpeg4", "as source", "640x480"},
        {"mpeg4", "abcx360", "640x360"}, // width not a number: the source's
        {"mpeg4", "320xabc", "320x480"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoder) + " " + c.size);
        Files("Format=mp4\n",
              std::string("paraVideoEncoder=") + c.encoder + "\nparaVideoSize=" + c.size + "\n");
        Build();
        EXPECT_EQ(out_.FrameSize, c.frameSize);
        EXPECT_TRUE(messages_.shown.empty());
    }
}

TEST_F(OptionsBuilderTest, AnUnusableSizeAsksForTheDefaultSize) {
    struct Case {
        const char* settings;
        TMsgResult answer;
        const char* frameSize;
    };
    const Case cases[] = {
        {"paraVideoSize=640x\n", TMsgResult::mrYes, "320x240"},
        {"paraVideoSize=640x\n", TMsgResult::mrNo, "640x480"},
        {"paraVideoSize=x480\n", TMsgResult::mrYes, "320x240"},
        {"paraVideoSize=640X480\n", TMsgResult::mrNo, "640x480"},
        {"", TMsgResult::mrYes, "320x240"}, // nothing stored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        Files("Format=mp4\n", std::string("paraVideoEncoder=mpeg4\n") + c.settings);
        messages_.shown.clear();
        messages_.answer = c.answer;
        Build();
        EXPECT_EQ(out_.FrameSize, c.frameSize);
        ASSERT_EQ(messages_.shown.size(), 1u);
        EXPECT_EQ(messages_.shown[0].text, "Error output Video Size.Use the default size 320x240?");
        EXPECT_EQ(messages_.shown[0].caption, "Warning");
        EXPECT_EQ(messages_.shown[0].buttons, TMsgButtons::mbYesNo);
    }
}

TEST_F(OptionsBuilderTest, ZoomModesReachTheRecord) {
    source_.Width = 1280;
    source_.Height = 720;
    Files("Format=mp4\n", "paraVideoEncoder=mpeg4\nparaVideoSize=320x240\n");
    job_.ZoomMode = "lbox";
    Build();
    EXPECT_EQ(out_.FrameSize, "320x180");
    EXPECT_EQ(out_.AspectRatio, "320:180");
    EXPECT_EQ(out_.VideoFilters, "pad=320:240:0:30");
    EXPECT_EQ((std::vector<int>{out_.CropTop, out_.CropBottom, out_.CropLeft, out_.CropRight}),
              (std::vector<int>{0, 0, 0, 0})); // -1 became 0

    // The job's crop, as the batch start put it into the record.
    job_.CropTop = job_.CropBottom = 10;
    job_.ZoomMode = "pan";
    InitInputOptions(in_);
    InitOutputOptions(out_);
    out_.CropTop = out_.CropBottom = 10;
    out_.CropLeft = out_.CropRight = 0;
    out_.VideoFilters = "hflip";
    TOptionsBuilder(global_.Settings(), global_.Formats(), messages_)
        .BuildOutputOptions(job_, 7, out_, source_, in_);
    // 1280x700 left: (3840 - 2800) / 3 = 346, 173 a side, even 172.
    EXPECT_EQ((std::vector<int>{out_.CropTop, out_.CropBottom, out_.CropLeft, out_.CropRight}),
              (std::vector<int>{10, 10, 172, 172}));
    EXPECT_EQ(out_.FrameSize, "320x240");
    EXPECT_EQ(out_.VideoFilters, "hflip"); // no filter of its own
}

TEST_F(OptionsBuilderTest, VideoFormatRatesAudioAndSourcesWithoutVideo) {
    Files(kVideoProfile, "paraVideoEncoder=mpeg4\nparaVideoSize=320x240\nparaFrameRate=23.976\n"
                         "paraAudioEncoder=libamr_nb\nparaChannel=1\nparaVolume=128\n");
    Build();
    EXPECT_EQ(out_.FrameRate, "23.976");
    EXPECT_EQ(out_.AudioCodec, "libopencore_amrnb");
    EXPECT_EQ(out_.AudioChannels, 1);
    EXPECT_EQ(out_.AudioVolume, 128);
    EXPECT_FALSE(out_.DisableAudio);
    EXPECT_EQ(in_.ExtOptions, "");

    struct Case {
        const char* rate;
        const char* frameRate;
    };
    const Case rates[] = {{"as source", ""}, {"0", ""}, {"fast", ""}, {"25", "25"}, {"", "29.97"}};
    for (const Case& c : rates) {
        SCOPED_TRACE(c.rate);
        const std::string line = *c.rate ? std::string("paraFrameRate=") + c.rate + "\n" : "";
        Files(kVideoProfile, "paraVideoEncoder=mpeg4\nparaVideoSize=320x240\n" + line);
        Build();
        EXPECT_EQ(out_.FrameRate, c.frameRate);
        EXPECT_TRUE(out_.DisableAudio); // no audio encoder stored
    }

    // A source without pictures: no video settings at all, sound as usual.
    source_.VideoStreamCount = 0;
    Files(kVideoProfile,
          "paraVideoEncoder=mpeg4\nparaVideoSize=640x\nparaAudioEncoder=libmp3lame\n");
    Build();
    EXPECT_TRUE(out_.DisableVideo);
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_EQ(out_.FrameSize, "");
    EXPECT_EQ(out_.FileFormat, "");
    EXPECT_EQ(out_.VideoBitrate, -1);
    EXPECT_EQ(out_.VideoCodec, "mpeg4");
    EXPECT_EQ(out_.AudioCodec, "libmp3lame");
    EXPECT_EQ(out_.AudioSampleRate, 44100);
}

TEST_F(OptionsBuilderTest, NtscDvGetsItsPixelFormat) {
    Files("Format=dv\n", "paraVideoEncoder=dvvideo\nparaVideoSize=720x480\n");
    Build();
    EXPECT_EQ(in_.ExtOptions, "");
    EXPECT_EQ(out_.ExtOptions, "pix_fmt=yuv411p");
    Files("Format=dv\n", "paraVideoEncoder=dvvideo\nparaVideoSize=720x576\n");
    Build();
    EXPECT_EQ(out_.ExtOptions, "");
}

TEST_F(OptionsBuilderTest, SourceValueInRangeReadsTheFormatsList) {
    Files("SampleRate=as source,8000,48000\n", "");
    TOptionsBuilder builder(global_.Settings(), global_.Formats(), messages_);
    EXPECT_TRUE(builder.SourceValueInRange(7, "SampleRate", 44100));
    EXPECT_FALSE(builder.SourceValueInRange(7, "SampleRate", 96000));
    EXPECT_FALSE(builder.SourceValueInRange(7, "AudioBitRate", 128)); // no list
    EXPECT_FALSE(builder.SourceValueInRange(8, "SampleRate", 44100)); // no section
}

// ---- the formats of today's codecs ----

constexpr const char* kTunedProfile =
    "Format=matroska\nFileExt=mkv\nEncoderSpeed=desktop\n"
    "VideoBitRate=Quality: high,Quality: normal,Quality: small file,as source,500,8000\n"
    "SampleRate=as source,44100,48000\nAudioBitRate=as source,96,320\n";

TEST_F(OptionsBuilderTest, QualityItemsAndSpeedPresetsReachTheEncoders) {
    struct Case {
        const char* encoder;
        const char* settings;
        const char* ext;
        int bitrate;
    };
    const Case cases[] = {
        {"libx264", "paraVideoBitRate=Quality: high\n", "preset=medium\ncrf=18", -1},
        {"libx264", "paraVideoBitRate=Quality: small file\nparaEncoderSpeed=fastest\n",
         "preset=ultrafast\ncrf=28", -1},
        {"libx265", "paraVideoBitRate=Quality: normal\n",
         "preset=fast\nx265-params=log-level=error\ncrf=28", -1},
        {"libvpx-vp9", "paraVideoBitRate=Quality: normal\n",
         "deadline=good\ncpu-used=4\nrow-mt=1\ncrf=32\nb=0", -1},
        {"libsvtav1", "paraVideoBitRate=Quality: small file\n", "preset=8\ncrf=43\nb=0", -1},
        // Bit rates take the speed only; "as source" reads the range of the
        // numbers (the quality items are no bounds).
        {"libx265", "paraVideoBitRate=2000\n", "preset=fast\nx265-params=log-level=error", 2000000},
        {"libx264", "paraVideoBitRate=as source\n", "preset=medium", 1200000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoder) + " " + c.settings);
        Files(kTunedProfile, std::string("paraVideoEncoder=") + c.encoder +
                                 "\nparaVideoSize=320x240\nparaAudioEncoder=aac\n" + c.settings);
        ASSERT_EQ(BuildError(), "");
        EXPECT_EQ(out_.VideoCodec, c.encoder);
        EXPECT_EQ(out_.VideoPreset, ""); // not the built-in libx264 sets
        EXPECT_EQ(out_.ExtOptions, c.ext);
        EXPECT_EQ(out_.VideoBitrate, c.bitrate);
        EXPECT_TRUE(out_.DisableSubtitle); // tracks are not kept: no subtitle
    }
    // A format of the older kind takes neither the quality items nor the speed.
    Files("Format=mp4\nVideoBitRate=as source,256,2000\n",
          "paraVideoEncoder=libx264\nparaVideoBitRate=Quality: high\nparaEncoderSpeed=fastest\n");
    Build();
    EXPECT_EQ(out_.VideoPreset, "libx264-mp4");
    EXPECT_EQ(out_.ExtOptions, "");
    EXPECT_EQ(out_.VideoBitrate, 1200000); // not a number: the source's, as before
    EXPECT_FALSE(out_.DisableSubtitle);
}

TEST_F(OptionsBuilderTest, AMissingAv1EncoderGivesWayToTheOther) {
    findEncoder_ = [](const std::string& name) -> const AVCodec* {
        return name == "libsvtav1" ? nullptr : av::avcodec_find_encoder_by_name(name.c_str());
    };
    Files(kTunedProfile, "paraVideoEncoder=libsvtav1\nparaVideoBitRate=Quality: high\n");
    Build();
    EXPECT_EQ(out_.VideoCodec, "libaom-av1");
    EXPECT_EQ(out_.ExtOptions, "cpu-used=6\nrow-mt=1\ncrf=24\nb=0");
    // With neither, the format cannot convert and says why.
    findEncoder_ = [](const std::string&) -> const AVCodec* { return nullptr; };
    EXPECT_EQ(BuildError(), "The video encoder 'libsvtav1' is missing from the media libraries");
}

TEST_F(OptionsBuilderTest, KeptTracksAreMappedInOrderWithCodecsTheContainerTakes) {
    SourceWithTracks();
    struct Case {
        const char* ext;
        const char* ext2; // FileExt of the profile
        const char* options;
    };
    const Case cases[] = {
        // Matroska holds both subtitles as they are.
        {"mkv", "matroska",
         "map=0:0\nmap=0:1\nmap=0:3\nmap=0:2\nmap=0:4\nnewaudio=\nscodec=copy\nscodec=copy\n"
         "newsubtitle=\nnewsubtitle=\nmap_meta_data=0:0"},
        // WebM takes WebVTT only: the text becomes WebVTT, the pictures stay out.
        {"webm", "webm",
         "map=0:0\nmap=0:1\nmap=0:3\nmap=0:2\nnewaudio=\nscodec=webvtt\nnewsubtitle=\n"
         "map_meta_data=0:0"},
        // MP4 takes mov_text.
        {"mp4", "mp4",
         "map=0:0\nmap=0:1\nmap=0:3\nmap=0:2\nnewaudio=\nscodec=mov_text\nnewsubtitle=\n"
         "map_meta_data=0:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        Files(std::string("Format=") + c.ext2 + "\nFileExt=" + c.ext + "\nKeepTracks=1\n" +
                  "EncoderSpeed=desktop\n",
              "paraVideoEncoder=libx264\nparaVideoSize=320x240\nparaAudioEncoder=aac\n"
              "paraVideoBitRate=1000\n");
        Build();
        EXPECT_EQ(out_.ExtOptions, std::string("preset=medium\n") + c.options);
        EXPECT_TRUE(out_.DisableSubtitle); // every subtitle is added after the sound
        EXPECT_FALSE(out_.DisableAudio);
        EXPECT_EQ(out_.AudioCodec, "aac");
    }
    // Turned off by the user: one picture and one sound, chosen by the engine.
    Files("Format=matroska\nFileExt=mkv\nKeepTracks=1\nEncoderSpeed=desktop\n",
          "paraVideoEncoder=libx264\nparaVideoSize=320x240\nparaAudioEncoder=aac\n"
          "paraVideoBitRate=1000\nparaKeepTracks=0\n");
    Build();
    EXPECT_EQ(out_.ExtOptions, "preset=medium");
    EXPECT_TRUE(out_.DisableSubtitle);
    // An older format that offers it, off by default, converts as it always did.
    Files("Format=mp4\nFileExt=mp4\nKeepTracks=0\n",
          "paraVideoEncoder=mpeg4\nparaVideoSize=320x240\nparaAudioEncoder=aac\n");
    Build();
    EXPECT_EQ(out_.ExtOptions, "");
    EXPECT_FALSE(out_.DisableSubtitle);
    // ...and keeps them when the user asks.
    Files("Format=mp4\nFileExt=mp4\nKeepTracks=0\n",
          "paraVideoEncoder=mpeg4\nparaVideoSize=320x240\nparaAudioEncoder=aac\n"
          "paraKeepTracks=1\n");
    Build();
    EXPECT_EQ(out_.ExtOptions, "map=0:0\nmap=0:1\nmap=0:3\nmap=0:2\nnewaudio=\n"
                               "scodec=mov_text\nnewsubtitle=\nmap_meta_data=0:0");
}

TEST_F(OptionsBuilderTest, AnAudioFormatKeepsEverySoundTrackAndTheSubtitles) {
    SourceWithTracks();
    Files("Format=matroska\nFileExt=mka\nKeepTracks=1\n", "paraAudioEncoder=libopus\n");
    Build();
    EXPECT_EQ(in_.ExtOptions, "vn=1");
    EXPECT_TRUE(out_.DisableVideo);
    EXPECT_EQ(out_.FileFormat, "matroska");
    EXPECT_EQ(out_.ExtOptions, "map=0:1\nmap=0:3\nmap=0:2\nmap=0:4\nnewaudio=\nscodec=copy\n"
                               "scodec=copy\nnewsubtitle=\nnewsubtitle=\nmap_meta_data=0:0");
}

TEST_F(OptionsBuilderTest, StreamCopyTakesEveryStreamAsItIs) {
    SourceWithTracks();
    const std::string profile = "Format=matroska\nFileExt=mkv\n";
    Files(profile, "paraVideoEncoder=copy\nparaAudioEncoder=copy\nparaVideoSize=640x480\n"
                   "paraVolume=512\n");
    TOptionsBuilder builder(global_.Settings(), global_.Formats(), messages_);
    EXPECT_TRUE(builder.CopiesStreams(7));
    Build();
    EXPECT_EQ(out_.VideoCodec, "copy");
    EXPECT_EQ(out_.AudioCodec, "copy");
    // Nothing that needs decoding: no size, rate, volume or filter.
    EXPECT_EQ(out_.FrameSize, "");
    EXPECT_EQ(out_.VideoFilters, "");
    EXPECT_EQ(out_.AudioVolume, -1);
    EXPECT_EQ(out_.AudioSampleRate, -1);
    EXPECT_EQ(out_.VideoBitrate, -1);
    EXPECT_EQ(in_.ExtOptions, "");
    // The cover picture is left out; both sounds and subtitles go along.
    EXPECT_EQ(out_.ExtOptions, "map=0:0\nmap=0:1\nmap=0:3\nmap=0:2\nmap=0:4\nnewaudio=\n"
                               "scodec=copy\nscodec=copy\nnewsubtitle=\nnewsubtitle=\n"
                               "map_meta_data=0:0");
    // A sound the container cannot hold cannot be copied: the job is refused
    // with the reason.
    source_.Streams[3].CodecId = AV_CODEC_ID_ADPCM_IMA_WS;
    InitInputOptions(in_);
    InitOutputOptions(out_);
    try {
        builder.BuildOutputOptions(job_, 7, out_, source_, in_);
        ADD_FAILURE() << "not refused";
    } catch (const TJobRefused& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Stream #3 (adpcm_ima_ws) cannot be copied into a Matroska file: choose a "
                  "format that converts it");
    }
    EXPECT_FALSE(builder.CopiesStreams(8));
}

} // namespace
