// Options that act while a conversion runs: packet dumps ("dump", "hex"),
// the codec threads ("threads"), an option the libraries no longer have
// ("me_threshold"), and DV outputs, whose frames need their sound from the
// first picture on.
#include "filetest.h"
#include "probe.h"
#include "transcoder.h"

#include <cstdlib>

namespace {

// Lines of `log` holding `text`.
int CountLines(const std::vector<std::pair<TLogLevel, std::string>>& log, const std::string& text) {
    int count = 0;
    for (const auto& [level, line] : log)
        count += line.find(text) != std::string::npos;
    return count;
}

} // namespace

using TranscodeOptionTest = FileTest;

TEST_F(TranscodeOptionTest, DumpWritesEveryPacketToTheLogAtDebugLevel) {
    // tone.mp3: 2 s of MP3 frames of 1152 samples at 44.1 kHz.
    struct TCase {
        const char* Dump;
        const char* Hex;
    };
    std::vector<int> dumps, hexLines;
    for (const TCase& c : {TCase{"0", "0"}, TCase{"1", "0"}, TCase{"1", "1"}}) {
        task_.Reset();
        log_.clear();
        Set({{"loglevel", "debug"}, {"dump", c.Dump}, {"hex", c.Hex}});
        ASSERT_NO_FATAL_FAILURE(ConvertFile(fixtures::FixturePath("tone.mp3"), "dumped.wav", {}));
        dumps.push_back(CountLines(log_, "stream #0:"));
        hexLines.push_back(CountLines(log_, "00000000  ff fb"));
        EXPECT_EQ(CountLines(log_, "  keyframe=1"), dumps.back());
        RunCommand("rm -f " + ShellQuote(Out("dumped.wav")));
    }
    EXPECT_EQ(dumps[0], 0);
    EXPECT_GT(dumps[1], 70); // one per packet read
    EXPECT_EQ(dumps[2], dumps[1]);
    EXPECT_EQ(hexLines[1], 0);
    EXPECT_EQ(hexLines[2], dumps[2]); // every MP3 frame starts with its sync word
}

TEST_F(TranscodeOptionTest, ThreadsSetsTheCodecThreadsOfTheFilesThatFollow) {
    Set({{"threads", "3"}});
    ASSERT_TRUE(OpenInput("h264_aac.mp4")) << task_.LastErrMsg;
    Set({{"threads", "1"}, {"vcodec", "mpeg4"}});
    ASSERT_GT(OpenOutput("threads.avi"), 0) << task_.LastErrMsg;
    for (const TInputStream& stream : task_.InputFile(0).Streams)
        EXPECT_EQ(stream.Decoder->thread_count, 3);
    EXPECT_EQ(OutCodec(0, 0)->thread_count, 1);
    EXPECT_EQ(OutCodec(0, 1)->thread_count, 1);
    task_.Transcode();
    EXPECT_TRUE(task_.Finished);
    task_.CloseFiles();

    task_.Reset();
    Set({{"threads", "auto"}});
    ASSERT_TRUE(OpenInput("h264_aac.mp4")) << task_.LastErrMsg;
    EXPECT_EQ(task_.InputFile(0).Streams[0].Decoder->thread_count, 0);
    EXPECT_THROW(task_.Dispatch("threads", "-1"), FFmpegException);
    EXPECT_THROW(task_.Dispatch("threads", "many"), FFmpegException);
}

TEST_F(TranscodeOptionTest, MeThresholdIsReportedAsIgnoredOncePerOutput) {
    const std::string line = "Warning: -me_threshold is not supported by the codec library";
    ASSERT_TRUE(OpenInput("h264_aac.mp4")) << task_.LastErrMsg;
    Set({{"me_threshold", "5"}, {"vcodec", "mpeg4"}});
    ASSERT_GT(OpenOutput("first.avi"), 0) << task_.LastErrMsg;
    Set({{"vcodec", "mpeg4"}});
    ASSERT_GT(OpenOutput("second.avi"), 0) << task_.LastErrMsg;
    task_.Transcode();
    EXPECT_TRUE(task_.Finished);
    task_.CloseFiles();
    EXPECT_EQ(CountLines(log_, line), 2);
    EXPECT_TRUE(LoggedWith(llWarning, line + ", ignored for output file #0"));
    EXPECT_TRUE(LoggedWith(llWarning, line + ", ignored for output file #1"));

    task_.Reset();
    log_.clear();
    ASSERT_NO_FATAL_FAILURE(ConvertFile(Source(), "plain.avi", {{"vcodec", "mpeg4"}}));
    EXPECT_EQ(CountLines(log_, line), 0);
}

TEST_F(TranscodeOptionTest, DvFramesCarrySoundFromTheFirstPicture) {
    // The sound of h264_aac.mp4 (2 s) starting 44 ms after its pictures, as
    // in many web clips. The DV muxer cannot make a frame without its
    // sound: silence fills the start.
    const std::string late = Out("late.mp4");
    const std::string source = ShellQuote(Source());
    RunCommand("ffmpeg -nostdin -v error -i " + source + " -itsoffset 0.044 -i " + source +
               " -map 0:v -map 1:a -c copy " + ShellQuote(late));
    ASSERT_GT(FileSizeOf(late), 0);
    struct TNorm {
        const char* Name;
        const char* Size;
        const char* Rate;
        const char* PixelFormat;
    };
    for (const TNorm& norm : {TNorm{"pal.dv", "720x576", "25", "yuv420p"},
                              TNorm{"ntsc.dv", "720x480", "29.97", "yuv411p"}}) {
        SCOPED_TRACE(norm.Name);
        task_.Reset();
        ASSERT_NO_FATAL_FAILURE(ConvertFile(late, norm.Name,
                                            {{"f", "dv"},
                                             {"vcodec", "dvvideo"},
                                             {"s", norm.Size},
                                             {"r", norm.Rate},
                                             {"pix_fmt", norm.PixelFormat},
                                             {"acodec", "pcm_s16le"},
                                             {"ar", "48000"},
                                             {"ac", "2"}}));
        EXPECT_TRUE(task_.Finished);
        TAVProbe probe;
        ASSERT_TRUE(probe.LoadFile(Out(norm.Name))) << probe.LastErrMsg();
        TFileStreamInfo info;
        probe.GetFileStreamInfo(info);
        EXPECT_NEAR(info.Duration / 1e6, 2.0, 0.05);
        probe.CloseFile();
        // The sound keeps its place: 44 ms of silence, then the tone.
        const std::vector<int16_t> samples = DecodedSamples(Out(norm.Name));
        size_t quiet = 0;
        while (quiet < samples.size() && std::abs(samples[quiet]) < 500)
            ++quiet;
        EXPECT_NEAR(quiet / 8000.0, 0.044, 0.005);
        EXPECT_NEAR(samples.size() / 8000.0, 2.0, 0.05);
    }
}
