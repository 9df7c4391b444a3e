// Target presets: norms, sizes, rates and codec settings of VCD, SVCD, DVD
// and DV outputs, and that the MPEG encoders accept what they set.
#include "ffapi.h"
#include "recordingtask.h"
#include "utils.h"

#include <gtest/gtest.h>

namespace {

// A demuxer context with one stream of each given kind and frame rate, as
// an opened input would have.
class FakeInput {
public:
    // Allocates an empty format context and appends one stream per pair, setting only its media
    // type and r_frame_rate; everything else keeps the allocator's defaults.
    FakeInput(std::initializer_list<std::pair<AVMediaType, AVRational>> streams) {
        context = av::avformat_alloc_context();
        for (const auto& [type, rate] : streams) {
            AVStream* s = av::avformat_new_stream(context, nullptr);
            s->codecpar->codec_type = type;
            s->r_frame_rate = rate;
        }
    }
    // Freeing the context also frees the streams added in the constructor.
    ~FakeInput() { av::avformat_free_context(context); }
    AVFormatContext* context = nullptr;
};

// Formats the rate as exact "num/den" text, so a failed comparison shows the fraction, e.g.
// 30000/1001 gives "30000/1001" rather than a rounded 29.97.
std::string Rate(const TTaskSettings& s) {
    return std::to_string(s.FrameRate.num) + "/" + std::to_string(s.FrameRate.den);
}

// The "pal-" prefix names the norm outright, so no input or frame rate is consulted.
TEST_F(EngineTest, PalDvd) {
    task_.Dispatch("target", "pal-dvd");
    EXPECT_EQ(S().FrameWidth, 720);
    EXPECT_EQ(S().FrameHeight, 576);
    EXPECT_EQ(Rate(S()), "25/1");
    EXPECT_EQ(task_.Contexts().codec[AVMEDIA_TYPE_VIDEO]->gop_size, 15);
    EXPECT_EQ(task_.Contexts().codec[AVMEDIA_TYPE_VIDEO]->bit_rate, 6000000);
    EXPECT_EQ(task_.Contexts().codec[AVMEDIA_TYPE_VIDEO]->rc_max_rate, 9000000);
    EXPECT_EQ(task_.Contexts().codec[AVMEDIA_TYPE_AUDIO]->bit_rate, 448000);
    EXPECT_EQ(S().AudioSampleRate, 48000);
    EXPECT_EQ(S().VideoCodecName, "mpeg2video");
    EXPECT_EQ(S().AudioCodecName, "ac3");
    EXPECT_EQ(S().FileFormat, "dvd");
    // packet_size is unsigned, hence the 2048u.
    EXPECT_EQ(task_.Contexts().format->packet_size, 2048u);
    EXPECT_EQ(S().MuxerOptions,
              (std::vector<std::pair<std::string, std::string>>{{"muxrate", "10080000"}}));
    EXPECT_DOUBLE_EQ(S().FrameAspectRatio, 16.0 / 9.0);
    EXPECT_TRUE(Logged(llInfo, "Assuming 16:9 for aspect ratio"));
    // An explicit norm is not announced.
    EXPECT_FALSE(Logged(llVerbose, "Assuming PAL for target."));
}

// No norm prefix is given, so the norm comes from the frame rate already set: 30000/1001 selects
// NTSC, giving 352x240 and a GOP of 18.
TEST_F(EngineTest, AutomaticNormFromTheFrameRate) {
    task_.Dispatch("r", "30000/1001"); // what a 29.97 fps input leaves
    task_.Dispatch("target", "vcd");
    EXPECT_EQ(S().FrameWidth, 352);
    EXPECT_EQ(S().FrameHeight, 240);
    EXPECT_EQ(Rate(S()), "30000/1001");
    EXPECT_EQ(task_.Contexts().codec[AVMEDIA_TYPE_VIDEO]->gop_size, 18);
    EXPECT_EQ(task_.Contexts().codec[AVMEDIA_TYPE_VIDEO]->rc_min_rate, 1150000);
    EXPECT_EQ(S().MuxPreload, 0.44);
    EXPECT_TRUE(Logged(llVerbose, "Assuming NTSC for target."));
    EXPECT_TRUE(Logged(llInfo, "Assuming 4:3 for aspect ratio"));

    // Quiet tasks do not announce the norm.
    task_.Reset();
    log_.clear();
    // Verbosity 0 silences the verbose norm message; rate 25 still selects PAL, giving a height of
    // 288.
    task_.Dispatch("v", "0");
    task_.Dispatch("r", "25");
    task_.Dispatch("target", "vcd");
    EXPECT_EQ(S().FrameHeight, 288);
    EXPECT_FALSE(Logged(llVerbose, "Assuming PAL for target."));
}

// Traced rows: (1) audioOnly has no video stream; undecided has 15/1 and 0/0, which match no norm;
// palVideo decides PAL from its video stream, even though its audio stream has the NTSC rate and a
// later input is NTSC, so 576 at 25/1; (2) the first input decides against the "pal" default; (3)
// nothing decides, so the "ntsc" default gives 480; (4) default "film" gives 24000/1001; (5) no
// inputs and an unknown default give PAL.
TEST_F(EngineTest, AutomaticNormFromTheInputsThenTheDefault) {
    const AVRational ntsc{30000, 1001}, pal{25, 1}, odd{15, 1};
    FakeInput audioOnly{{AVMEDIA_TYPE_AUDIO, pal}};
    FakeInput undecided{{AVMEDIA_TYPE_VIDEO, odd}, {AVMEDIA_TYPE_VIDEO, {0, 0}}};
    FakeInput palVideo{{AVMEDIA_TYPE_AUDIO, ntsc}, {AVMEDIA_TYPE_VIDEO, pal}};
    FakeInput ntscVideo{{AVMEDIA_TYPE_VIDEO, ntsc}};

    const struct {
        std::vector<const AVFormatContext*> inputs;
        const char* defaultNorm;
        int height;
        const char* rate;
    } rows[] = {
        {{audioOnly.context, undecided.context, palVideo.context, ntscVideo.context},
         "ntsc",
         576,
         "25/1"},
        {{ntscVideo.context, palVideo.context}, "pal", 480, "30000/1001"},
        {{audioOnly.context, undecided.context}, "ntsc", 480, "30000/1001"},
        {{audioOnly.context}, "film", 480, "24000/1001"},
        {{}, "anything", 576, "25/1"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.defaultNorm);
        task_.Reset();
        // Inputs is kept equal to the number of contexts handed over.
        task_.Inputs = static_cast<int>(r.inputs.size());
        task_.InputContexts = r.inputs;
        // A rate of 10 matches no norm, so the inputs, and then the default, decide.
        task_.Dispatch("r", "10");
        task_.ApplyTarget("dvd", "auto", r.defaultNorm);
        EXPECT_EQ(S().FrameHeight, r.height);
        EXPECT_EQ(Rate(S()), r.rate);
    }
}

TEST_F(EngineTest, DvPixelFormatsFollowTheNorm) {
    const struct {
        const char* target;
        AVPixelFormat format;
        int height;
        const char* rate;
    } rows[] = {
        {"pal-dv", AV_PIX_FMT_YUV420P, 576, "25/1"},
        {"ntsc-dv", AV_PIX_FMT_YUV411P, 480, "30000/1001"},
        {"film-dv", AV_PIX_FMT_YUV411P, 480, "24000/1001"},
        {"ntsc-dv50", AV_PIX_FMT_YUV422P, 480, "30000/1001"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.target);
        task_.Reset();
        // Six channels are asked for first, to show that every DV target forces stereo.
        task_.Dispatch("ac", "6");
        task_.Dispatch("target", r.target);
        // PAL DV uses 4:2:0, NTSC and film DV use 4:1:1, and DV50 uses 4:2:2 whatever the norm.
        EXPECT_EQ(S().FramePixFmt, r.format);
        EXPECT_EQ(S().FrameWidth, 720);
        EXPECT_EQ(S().FrameHeight, r.height);
        EXPECT_EQ(Rate(S()), r.rate);
        EXPECT_EQ(S().FileFormat, "dv");
        EXPECT_EQ(S().AudioSampleRate, 48000);
        EXPECT_EQ(S().AudioChannels, 2);
        EXPECT_EQ(S().VideoCodecName, ""); // the format's own codec
    }
}

TEST_F(EngineTest, SvcdKeepsGivenAspectAndFixesMonoSound) {
    task_.Dispatch("aspect", "16:9");
    task_.Dispatch("ac", "1");
    // The spaces around the target name are accepted.
    task_.Dispatch("target", " ntsc-svcd ");
    EXPECT_EQ(S().FrameWidth, 480);
    EXPECT_EQ(S().FrameHeight, 480);
    EXPECT_DOUBLE_EQ(S().FrameAspectRatio, 16.0 / 9.0);
    EXPECT_FALSE(Logged(llInfo, "Assuming 4:3 for aspect ratio"));
    EXPECT_EQ(S().AudioChannels, 2);
    EXPECT_EQ(S().FileFormat, "svcd");

    task_.Reset();
    task_.Dispatch("ac", "6");
    task_.Dispatch("target", "pal-svcd");
    EXPECT_EQ(S().AudioChannels, 6); // only mono is raised
}

// The video settings of each MPEG target are ones the encoder opens with.
TEST_F(EngineTest, MpegTargetsOpenTheirEncoder) {
    // For each MPEG target, the task's video settings are copied onto a real encoder with only the
    // video encoding options, and the encoder is opened at the target's size and rate.
    for (const char* target : {"pal-vcd", "ntsc-svcd", "pal-dvd"}) {
        SCOPED_TRACE(target);
        task_.Reset();
        task_.Dispatch("target", target);
        const AVCodec* codec = av::avcodec_find_encoder_by_name(S().VideoCodecName.c_str());
        ASSERT_NE(codec, nullptr);
        AVCodecContext* enc = av::avcodec_alloc_context3(codec);
        ApplyOptions(task_.Contexts(), enc, task_.Contexts().codec[AVMEDIA_TYPE_VIDEO].get(),
                     AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
        enc->width = S().FrameWidth;
        enc->height = S().FrameHeight;
        enc->pix_fmt = AV_PIX_FMT_YUV420P;
        // The time base is the inverse of the frame rate, e.g. 25/1 gives 1/25.
        enc->time_base = av_inv_q(S().FrameRate);
        enc->framerate = S().FrameRate;
        AVDictionary* options = task_.Contexts().CodecOpenOptions(AVMEDIA_TYPE_VIDEO);
        const int ret = av::avcodec_open2(enc, codec, &options);
        EXPECT_GE(ret, 0) << ErrorText("avcodec_open2", ret);
        // avcodec_open2 leaves in the dictionary any option the encoder did not take, so a count
        // of zero means every open option was used.
        EXPECT_EQ(av::av_dict_count(options), 0);
        av::av_dict_free(&options);
        av::avcodec_free_context(&enc);
    }
}

// With no frame rate and no norm prefix the norm cannot be settled, so that error comes before the
// type is checked; once rate 25 is set, "vhs" fails as a type, and "film-" fails with an empty
// type.
TEST_F(EngineTest, NormIsSettledBeforeTheType) {
    EXPECT_EQ(ErrorOf("target", "vhs"), "frame_rate is invalid.");
    task_.Dispatch("r", "25");
    EXPECT_EQ(ErrorOf("target", "vhs"), "Unknown target type");
    EXPECT_EQ(ErrorOf("target", "film-"), "Unknown target type");
}

} // namespace
