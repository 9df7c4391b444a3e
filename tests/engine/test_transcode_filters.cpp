// Pictures through libavfilter: the user's filter description, cropping and
// scaling in the same graph, deinterlacing, and the encoder taking the
// graph's picture size and aspect. Compared with the ffmpeg tool running
// the same filters on the source, through a lossless encoder.
#include "filetest.h"
#include "transcoder.h"

namespace {

std::string Pictures(const std::string& file, const std::string& filters = "") {
    return RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file) +
                      (filters.empty() ? "" : " -vf " + ShellQuote(filters)) +
                      " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p - "
                      "2>/dev/null");
}

std::string StreamFacts(const std::string& file) {
    return RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                      "stream=width,height,sample_aspect_ratio -of csv=p=0 " +
                      ShellQuote(file));
}

} // namespace

using TranscodeFilterTest = FileTest;

TEST_F(TranscodeFilterTest, FilterDescriptionsActLikeTheLibrarysOwn) {
    struct TCase {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Options;
        const char* ToolFilters; // the same pictures made by the ffmpeg tool
        const char* Facts;       // width,height,sample aspect of the output
    };
    const std::vector<TCase> cases = {
        {"flip.mkv", {{"vf", "hflip,negate"}}, "hflip,negate", "320,240,1:1"},
        // The encoder takes the size the filters give.
        {"crop.mkv", {{"vf", "crop=160:120:8:16"}}, "crop=160:120:8:16", "160,120,1:1"},
        // The output's own crop and size come first, then the description.
        // The frame aspect taken over from the input (4:3) stays.
        {"scaled.mkv",
         {{"croptop", "40"}, {"cropbottom", "40"}, {"s", "160x80"}, {"vf", "vflip"}},
         "crop=320:160:0:40,scale=160:80:flags=bicubic,vflip",
         "160,80,2:3"},
        // And the aspect.
        {"aspect.mkv", {{"vf", "setsar=2/1"}}, "setsar=2/1", "320,240,2:1"},
        // Deinterlacing is a filter like the others.
        {"deint.mkv", {{"deinterlace", "1"}}, "yadif=mode=send_frame:deint=all", "320,240,1:1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        task_.Reset();
        ASSERT_NO_FATAL_FAILURE(ConvertLossless(c.Name, c.Options));
        EXPECT_TRUE(task_.Finished);
        EXPECT_EQ(StreamFacts(Out(c.Name)), std::string(c.Facts) + "\n");
        const std::string expected = Pictures(Source(), c.ToolFilters);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(Pictures(Out(c.Name)) == expected);
    }
}

TEST_F(TranscodeFilterTest, AFilterDescriptionThatCannotBeBuiltFailsBeforeWriting) {
    ASSERT_TRUE(OpenInput("h264_aac.mp4"));
    Set({{"vf", "nosuchfilter=1"}, {"vcodec", "mpeg4"}});
    ASSERT_GT(OpenOutput("refused.avi"), 0) << task_.LastErrMsg;
    try {
        task_.Transcode();
        ADD_FAILURE() << "converted";
    } catch (const FFmpegException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Error opening filters: ", 0), 0u) << e.what();
    }
    task_.CloseFiles();
    EXPECT_EQ(FileSizeOf(Out("refused.avi")), -1);
}

// ---- two-pass encoding ----

class TranscodeTwoPassTest : public FileTest {
protected:
    // Pass `pass` of ten_seconds.mkv at 300 kbit/s with `codec`.
    void Pass(int pass, const std::string& codec, const std::string& name) {
        task_.Reset();
        ASSERT_TRUE(OpenInput("ten_seconds.mkv"));
        Set({{"pass", std::to_string(pass)},
             {"passlogfile", folder_ + "stats"},
             {"vcodec", codec},
             {"b", "300000"},
             {"an", "1"}});
        ASSERT_GT(OpenOutput(name), 0) << task_.LastErrMsg;
        task_.Transcode();
        task_.CloseFiles();
    }
    double KilobitsPerSecond(const std::string& name) {
        const double seconds = 10.0;
        return FileSizeOf(folder_ + name) * 8.0 / seconds / 1000.0;
    }
};

TEST_F(TranscodeTwoPassTest, SecondPassLandsNearTheTargetBitRate) {
    for (const char* codec : {"libx264", "mpeg4"}) {
        SCOPED_TRACE(codec);
        const std::string first = std::string("pass1_") + codec + ".mkv";
        const std::string second = std::string("pass2_") + codec + ".mkv";
        ASSERT_NO_FATAL_FAILURE(Pass(1, codec, first));
        EXPECT_GT(FileSizeOf(folder_ + "stats-0.log"), 0);
        ASSERT_NO_FATAL_FAILURE(Pass(2, codec, second));
        EXPECT_TRUE(task_.Finished);
        EXPECT_NEAR(KilobitsPerSecond(second), 300.0, 30.0);
        RunCommand("rm -f " + ShellQuote(folder_) + "stats*");
    }
}

TEST_F(TranscodeTwoPassTest, SecondPassWithoutStatisticsFails) {
    ASSERT_TRUE(OpenInput("h264_aac.mp4"));
    Set({{"pass", "2"}, {"passlogfile", folder_ + "missing"}, {"vcodec", "mpeg4"}});
    ASSERT_GT(OpenOutput("pass2.avi"), 0) << task_.LastErrMsg;
    try {
        task_.Transcode();
        ADD_FAILURE() << "converted";
    } catch (const FFmpegException& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read file: Error reading log file \"" + folder_ +
                                             "missing-0.log\" for pass-2 encoding");
    }
}
