// Conversions whose timestamps need care: inputs read again from their
// start, timestamp jumps in transport streams, chapters shifted by a cut,
// stream clocks scaled or kept as the source has them,
// and the settings taken from the option store (scaler flags, encoder
// options meant for another encoder).
#include "filetest.h"
#include "transcoder.h"

#include <cstdlib>
#include <sstream>

namespace {

// Decoded pictures of the first video stream and their length at the
// stream's frame rate, seconds.
double VideoSeconds(const std::string& file, int* frames = nullptr) {
    const std::string out =
        RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                   "stream=nb_read_frames,avg_frame_rate -of csv=p=0 " +
                   ShellQuote(file));
    int num = 0, den = 1, count = 0;
    if (std::sscanf(out.c_str(), "%d/%d,%d", &num, &den, &count) != 3 || num <= 0)
        return 0.0;
    if (frames)
        *frames = count;
    return count * static_cast<double>(den) / num;
}

// Length of the first audio stream from its decoded samples, seconds.
double AudioSeconds(const std::string& file) {
    const std::string bytes =
        RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file) +
                   " -map 0:a:0 -ac 1 -ar 8000 -f s16le - 2>/dev/null | wc -c");
    return std::atol(bytes.c_str()) / 2.0 / 8000.0;
}

} // namespace

using TranscodeTimingTest = FileTest;

TEST_F(TranscodeTimingTest, LoopedInputIsReadAgainUntilTheRecordingTime) {
    // h264_aac.mp4 lasts 2 s: three passes and a half.
    ASSERT_NO_FATAL_FAILURE(ConvertFile(fixtures::FixturePath("h264_aac.mp4"),
                                        {{"loop_input", "1"}}, "looped.mp4",
                                        {{"t", "7"}, {"vcodec", "libx264"}, {"acodec", "aac"}}));
    EXPECT_TRUE(task_.Finished);
    int frames = 0;
    EXPECT_NEAR(VideoSeconds(Out("looped.mp4"), &frames), 7.0, 0.041);
    EXPECT_NEAR(AudioSeconds(Out("looped.mp4")), 7.0, 0.05 + 1024.0 / 44100);
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(Out("looped.mp4")) +
                         " -f null - 2>&1"),
              "");
}

TEST_F(TranscodeTimingTest, TimestampJumpsInATransportStreamAreEvenedOut) {
    // Two transport streams one after the other: the second one's clock
    // starts again from the beginning.
    const std::string part = ReadFileBytes(fixtures::FixturePath("mpeg2_mp2.ts"));
    ASSERT_FALSE(part.empty());
    WriteFileBytes(Out("twice.ts"), part + part);
    ASSERT_NO_FATAL_FAILURE(ConvertFile(Out("twice.ts"), {{"v", "3"}}, "joined.mp4",
                                        {{"vcodec", "libx264"}, {"acodec", "aac"}}));
    EXPECT_TRUE(task_.Finished);
    EXPECT_TRUE(LoggedWith(llVerbose, "timestamp discontinuity"));
    // Without the correction the second half would be dropped as late.
    EXPECT_NEAR(VideoSeconds(Out("joined.mp4")), 4.0, 0.2);
    EXPECT_NEAR(AudioSeconds(Out("joined.mp4")), 4.0, 0.2);
}

namespace {

// A 2-second clip with chapters at 0-0.7 s, 0.7-1.6 s and 1.6-2 s, added
// with the ffmpeg tool, in `folder` (ending with a slash).
std::string ChapteredClip(const std::string& folder) {
    const std::string clip = folder + "chapters.mkv";
    if (FileSizeOf(clip) > 0)
        return clip;
    WriteFileBytes(folder + "chapters.txt",
                   ";FFMETADATA1\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=700\ntitle=One\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=700\nEND=1600\ntitle=Two\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1600\nEND=2000\ntitle=Three\n");
    RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(fixtures::FixturePath("mpeg4_mp3.avi")) +
               " -i " + ShellQuote(folder + "chapters.txt") + " -map 0 -map_chapters 1 -c copy " +
               ShellQuote(clip));
    return clip;
}

std::string Chapters(const std::string& file) {
    return RunCommand(
        "ffprobe -v error -show_entries chapter=start_time,end_time:chapter_tags=title "
        "-of csv=p=0 " +
        ShellQuote(file));
}

} // namespace

TEST_F(TranscodeTimingTest, ChaptersFollowTheCut) {
    const std::string clip = ChapteredClip(Out(""));
    ASSERT_GT(FileSizeOf(clip), 0);
    // From 0.5 s for 1 s: the first chapter keeps its last 0.2 s, the
    // second is cut at the end, the third lies outside.
    ASSERT_NO_FATAL_FAILURE(
        ConvertFile(clip, {}, "cut.mkv",
                    {{"ss", "0.5"}, {"t", "1"}, {"vcodec", "mpeg4"}, {"acodec", "libmp3lame"}}));
    EXPECT_EQ(Chapters(Out("cut.mkv")), "0.000000,0.200000,One\n0.200000,1.000000,Two\n");
}

TEST_F(TranscodeTimingTest, ChaptersOfJoinedInputsFollowOneAnother) {
    const std::string clip = ChapteredClip(Out(""));
    ASSERT_GT(FileSizeOf(clip), 0);
    ASSERT_TRUE(task_.OpenInputFile(clip)) << task_.LastErrMsg;
    ASSERT_TRUE(task_.OpenInputFile(clip)) << task_.LastErrMsg;
    Set({{"vcodec", "mpeg4"}, {"acodec", "libmp3lame"}});
    ASSERT_GT(OpenOutput("joined.mkv", true), 0) << task_.LastErrMsg;
    task_.Transcode();
    task_.CloseFiles();
    ASSERT_TRUE(task_.Finished);
    // The second clip's chapters start where the first clip ends (its
    // length, a few milliseconds past 2 s with the sound's last frame).
    std::istringstream lines(Chapters(Out("joined.mkv")));
    const char* titles[] = {"One", "Two", "Three", "One", "Two", "Three"};
    const double starts[] = {0, 0.7, 1.6, 2.0, 2.7, 3.6};
    const double ends[] = {0.7, 1.6, 2.0, 2.7, 3.6, 4.0};
    std::string line;
    for (int k = 0; k < 6; ++k) {
        ASSERT_TRUE(std::getline(lines, line)) << k;
        double start = -1, end = -1;
        char title[16] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%15s", &start, &end, title), 3) << line;
        EXPECT_NEAR(start, starts[k], 0.06) << line;
        EXPECT_NEAR(end, ends[k], 0.06) << line;
        EXPECT_STREQ(title, titles[k]);
    }
    EXPECT_FALSE(std::getline(lines, line)) << line;
}

TEST_F(TranscodeTimingTest, ScalerFlagsComeFromTheOptionStore) {
    // Doubling with the nearest-neighbour scaler repeats every sample of
    // the picture twice in both directions; bicubic scaling does not.
    auto doubled = [](const std::string& pictures) {
        const int width = 640;
        const int frame = width * 480 * 3 / 2;
        int pairs = 0, equal = 0;
        for (int y = 0; y + 1 < 480; y += 2)
            for (int x = 0; x + 1 < width; x += 2) {
                const auto at = [&](int xx, int yy) { return pictures[yy * width + xx]; };
                ++pairs;
                equal += at(x, y) == at(x + 1, y) && at(x, y) == at(x, y + 1);
            }
        return pictures.size() >= static_cast<size_t>(frame) && equal == pairs;
    };
    auto decode = [](const std::string& file) {
        return RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file) +
                          " -frames:v 1 -f rawvideo -pix_fmt yuv420p - 2>/dev/null");
    };
    const std::vector<std::pair<std::string, std::string>> options = {
        {"s", "640x480"}, {"vcodec", "ffv1"}, {"an", "1"}};
    std::vector<std::pair<std::string, std::string>> neighbour = options;
    neighbour.emplace_back("sws_flags", "neighbor");
    ASSERT_NO_FATAL_FAILURE(
        ConvertFile(fixtures::FixturePath("h264_aac.mp4"), {}, "neighbour.mkv", neighbour));
    task_.Reset();
    ASSERT_NO_FATAL_FAILURE(
        ConvertFile(fixtures::FixturePath("h264_aac.mp4"), {}, "bicubic.mkv", options));
    EXPECT_TRUE(doubled(decode(Out("neighbour.mkv"))));
    EXPECT_FALSE(doubled(decode(Out("bicubic.mkv"))));
}

TEST_F(TranscodeTimingTest, EncoderOptionsNoEncoderUsedAreNamed) {
    ASSERT_NO_FATAL_FAILURE(ConvertFile(fixtures::FixturePath("h264_aac.mp4"), {}, "mpeg4.avi",
                                        {{"crf", "20"}, {"vcodec", "mpeg4"}, {"an", "1"}}));
    EXPECT_TRUE(task_.Finished);
    EXPECT_TRUE(LoggedWith(llWarning, "Encoder option crf=20 was not used by mpeg4 for output "
                                      "stream #0.0"));
    log_.clear();
    task_.Reset();
    ASSERT_NO_FATAL_FAILURE(ConvertFile(fixtures::FixturePath("h264_aac.mp4"), {}, "x264.mp4",
                                        {{"crf", "20"}, {"vcodec", "libx264"}, {"an", "1"}}));
    EXPECT_FALSE(LoggedWith(llWarning, "was not used"));
}

TEST_F(TranscodeTimingTest, JoinedInputsFollowOneAnother) {
    // Two 2-second clips of different codecs and containers.
    ASSERT_TRUE(OpenInput("h264_aac.mp4"));
    ASSERT_TRUE(OpenInput("mpeg4_mp3.avi"));
    Set({{"vcodec", "libx264"}, {"acodec", "aac"}});
    ASSERT_GT(OpenOutput("joined.mp4", true), 0) << task_.LastErrMsg;
    ASSERT_TRUE(task_.JoinMode());
    task_.Transcode();
    task_.CloseFiles();
    EXPECT_TRUE(task_.Finished);
    int frames = 0;
    EXPECT_NEAR(VideoSeconds(Out("joined.mp4"), &frames), 4.0, 0.081);
    EXPECT_NEAR(AudioSeconds(Out("joined.mp4")), 4.0, 0.1);
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(Out("joined.mp4")) +
                         " -f null - 2>&1"),
              "");
    EXPECT_NEAR(frames, 100, 2);
}

TEST_F(TranscodeTimingTest, MetadataMapsCopyAnInputsTagsWithoutOverwriting) {
    auto tags = [](const std::string& file) {
        return RunCommand("ffprobe -v error -show_entries format_tags=title,artist -of "
                          "default=nw=1 " +
                          ShellQuote(file));
    };
    struct TCase {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Options;
        const char* Tags;
    };
    const std::vector<TCase> cases = {
        {"mapped.mkv",
         {{"map_meta_data", "0:0"}},
         "TAG:title=Fixture Title\nTAG:ARTIST=Plumo Tests\n"},
        {"own_title.mkv",
         {{"map_meta_data", "0:0"}, {"metadata", "title=Own Title"}},
         "TAG:title=Own Title\nTAG:ARTIST=Plumo Tests\n"},
        {"unmapped.mkv", {}, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        task_.Reset();
        std::vector<std::pair<std::string, std::string>> options = c.Options;
        options.emplace_back("vcodec", "mpeg4");
        options.emplace_back("acodec", "libmp3lame");
        ASSERT_NO_FATAL_FAILURE(
            ConvertFile(fixtures::FixturePath("metadata.mkv"), {}, c.Name, options));
        EXPECT_EQ(tags(Out(c.Name)), c.Tags);
    }
    task_.Reset();
    ASSERT_TRUE(OpenInput("metadata.mkv"));
    Set({{"map_meta_data", "1:0"}});
    ASSERT_GT(OpenOutput("bad.mkv"), 0);
    try {
        task_.Transcode();
        ADD_FAILURE() << "converted";
    } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), "Invalid output file index 1 map_meta_data(1,0)");
    }
}

TEST_F(TranscodeTimingTest, InputOffsetsMapsAndTheShortestInput) {
    // Pictures of the 10-second clip, sound of the 2-second tone moved 1 s
    // later; the conversion ends with the shorter input.
    ASSERT_TRUE(OpenInput("ten_seconds.mkv"));
    Set({{"itsoffset", "1"}});
    ASSERT_TRUE(OpenInput("tone.mp3"));
    Set({{"map", "0:0"},
         {"map", "1:0"},
         {"shortest", "1"},
         {"vcodec", "mpeg4"},
         {"acodec", "libmp3lame"}});
    ASSERT_GT(OpenOutput("offset.mkv"), 0) << task_.LastErrMsg;
    task_.Transcode();
    task_.CloseFiles();
    EXPECT_TRUE(task_.Finished);
    const std::string starts =
        RunCommand("ffprobe -v error -show_entries stream=codec_type,start_time -of csv=p=0 " +
                   ShellQuote(Out("offset.mkv")));
    double video = -1, audio = -1;
    ASSERT_EQ(std::sscanf(starts.c_str(), "video,%lf\naudio,%lf", &video, &audio), 2) << starts;
    // Where the sources start (0.023 s, and 0.025 s plus the offset),
    // within a picture; the MP3 encoder's delay may show as an earlier start.
    EXPECT_NEAR(video, 0.023, 0.041);
    EXPECT_NEAR(audio, 1.0, 0.06);
    // The tone ends at 3 s; pictures are read a little ahead of the sound.
    EXPECT_NEAR(VideoSeconds(Out("offset.mkv")), 3.0, 0.3);
    EXPECT_NEAR(AudioSeconds(Out("offset.mkv")), 2.0, 0.1);
}

TEST_F(TranscodeTimingTest, StreamTimesAreScaledAndCopiedWhenAsked) {
    // A copy of h264_aac.mp4 whose clock starts at 10 s.
    RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(Source()) +
               " -c copy -output_ts_offset 10 " + ShellQuote(Out("late.mkv")));
    auto videoStart = [](const std::string& file) {
        return std::atof(RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                    "stream=start_time -of csv=p=0 " +
                                    ShellQuote(file))
                             .c_str());
    };
    ASSERT_NEAR(videoStart(Out("late.mkv")), 10.0, 0.05);
    const TOptions pictures = {{"vcodec", "mpeg4"}, {"an", "1"}};
    // Without copyts the output starts at the source's first picture, with
    // it at the source's own clock.
    ASSERT_NO_FATAL_FAILURE(ConvertFile(Out("late.mkv"), "moved.mkv", pictures));
    EXPECT_LT(videoStart(Out("moved.mkv")), 0.1);
    task_.Reset();
    ASSERT_NO_FATAL_FAILURE(ConvertFile(Out("late.mkv"), {{"copyts", "1"}}, "kept.mkv", pictures));
    EXPECT_NEAR(videoStart(Out("kept.mkv")), 10.0, 0.1);
    // Stream 0's clock running at half speed doubles its length; Matroska
    // keeps the pictures' own times, so none is repeated.
    task_.Reset();
    ASSERT_NO_FATAL_FAILURE(ConvertFile(Source(), {{"itsscale", "0:2"}}, "slow.mkv", pictures));
    EXPECT_TRUE(task_.Finished);
    EXPECT_NEAR(std::atof(RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                     ShellQuote(Out("slow.mkv")))
                              .c_str()),
                4.0, 0.1);
    int frames = 0;
    VideoSeconds(Out("slow.mkv"), &frames);
    EXPECT_EQ(frames, 50);
}
