// Keeping pictures and sound on time: pictures dropped or repeated against
// the source clock (vsync), silence added or samples cut where the sound
// starts late or drifts (async).
#include "filetest.h"
#include "transcoder.h"
#include "utils.h"

#include <cstdlib>

namespace {

// Seconds of near-silence at the start of the sound.
double LeadingSilence(const std::vector<int16_t>& samples) {
    size_t i = 0;
    while (i < samples.size() && std::abs(samples[i]) < 500)
        ++i;
    return i / 8000.0;
}

} // namespace

class TranscodeSyncTest : public FileTest {
protected:
    void SetUp() override {
        FileTest::SetUp();
        KeepLastStatusLine();
    }

    // A copy of h264_aac.mp4 (25 fps, 50 pictures) without pictures 10 to
    // 12, the others keeping their times: a 3-picture gap.
    std::string MakeGapSource() {
        const std::string file = Out("gap.mkv");
        RunCommand("ffmpeg -nostdin -v error -i " +
                   ShellQuote(fixtures::FixturePath("h264_aac.mp4")) +
                   " -vf \"select='not(between(n,10,12))'\" -fps_mode passthrough -c:v mpeg4 "
                   "-q:v 2 -an " +
                   ShellQuote(file));
        return file;
    }
};

TEST_F(TranscodeSyncTest, HalfTheFrameRateDropsEverySecondPicture) {
    Set({{"v", "3"}});
    ASSERT_NO_FATAL_FAILURE(ConvertFile(fixtures::FixturePath("h264_aac.mp4"), "half.avi",
                                        {{"vsync", "1"}, {"r", "12.5"}, {"vcodec", "mpeg4"}}));
    // Pictures may stray up to 1.1 output frames from their source time
    // before one is dropped: the first three pictures fit into the first
    // three output frames, from then on every second one is dropped.
    const int pictures = DecodedFrameCount(Out("half.avi"));
    EXPECT_EQ(pictures, 26);
    EXPECT_TRUE(task_.Finished);
    EXPECT_NE(lastLine_.find(FormatText(" dup=0 drop=%d", 50 - pictures)), std::string::npos)
        << lastLine_;
    EXPECT_TRUE(LoggedWith(llVerbose, "*** drop!"));
    // With a progress handler connected, the status lines whose counts
    // changed also go to the log.
    EXPECT_TRUE(LoggedWith(llVerbose, lastLine_)) << lastLine_;
}

TEST_F(TranscodeSyncTest, AGapInTheSourceIsFilledWithRepeatedPictures) {
    const std::string source = MakeGapSource();
    ASSERT_EQ(DecodedFrameCount(source), 47);
    Set({{"v", "3"}});
    ASSERT_NO_FATAL_FAILURE(
        ConvertFile(source, "filled.avi", {{"vsync", "1"}, {"vcodec", "mpeg4"}}));
    // The first picture after the gap lies three output frames ahead: it
    // is written three times (within the 1.1 frames a picture may stray).
    EXPECT_EQ(DecodedFrameCount(Out("filled.avi")), 49);
    EXPECT_NE(lastLine_.find(" dup=2 drop=0"), std::string::npos) << lastLine_;
    EXPECT_TRUE(LoggedWith(llVerbose, "*** 2 dup!"));
}

TEST_F(TranscodeSyncTest, VariableFrameRateOutputsKeepTheGap) {
    // Automatic vsync into Matroska, which takes any picture times.
    const std::string source = MakeGapSource();
    ASSERT_NO_FATAL_FAILURE(ConvertFile(source, "vfr.mkv", {{"vcodec", "mpeg4"}}));
    EXPECT_EQ(DecodedFrameCount(Out("vfr.mkv")), 47);
    EXPECT_EQ(lastLine_.find("dup="), std::string::npos) << lastLine_;
    EXPECT_FALSE(LoggedWith(llVerbose, "bitrate=")); // no count changed
    // The pictures after the gap keep their times.
    const std::string times = RunCommand(
        "ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " +
        ShellQuote(Out("vfr.mkv")));
    EXPECT_NE(times.find("\n0.520000\n"), std::string::npos) << times;
    EXPECT_EQ(times.find("\n0.400000\n"), std::string::npos) << times;
}

TEST_F(TranscodeSyncTest, SoundStartingLateGetsSilenceInFrontWithAsync) {
    // The sound of h264_aac.mp4 half a second after its pictures.
    const std::string late = Out("late.mkv");
    const std::string source = ShellQuote(fixtures::FixturePath("h264_aac.mp4"));
    RunCommand("ffmpeg -nostdin -v error -i " + source + " -itsoffset 0.5 -i " + source +
               " -map 0:v -map 1:a -c copy " + ShellQuote(late));
    ASSERT_GT(FileSizeOf(late), 0);
    // The sound's own start (the decoder's priming) is silent too: async 0
    // gives what the source has, async 1 silence up to 0.5 s.
    std::vector<double> silence, length;
    for (const char* async : {"0", "1"}) {
        SCOPED_TRACE(async);
        task_.Reset();
        log_.clear();
        Set({{"v", "3"}});
        const std::string name = std::string("async") + async + ".wav";
        ASSERT_NO_FATAL_FAILURE(ConvertFile(late, name, {{"async", async}}));
        EXPECT_TRUE(task_.Finished);
        const std::vector<int16_t> samples = DecodedSamples(Out(name));
        silence.push_back(LeadingSilence(samples));
        length.push_back(samples.size() / 8000.0);
        EXPECT_EQ(LoggedWith(llVerbose, "audio samples of silence"), *async == '1');
    }
    EXPECT_LT(silence[0], 0.03);
    EXPECT_NEAR(silence[1], 0.5, 0.005);
    // Silence was added, nothing of the sound itself lost.
    EXPECT_NEAR(length[1] - length[0], silence[1] - silence[0], 0.003);
}

TEST_F(TranscodeSyncTest, DriftIsSpreadThroughTheResamplerWithAsyncAboveOne) {
    // A sound that runs 2 % fast against its times: its packets are
    // stamped at 98 % of their real spacing.
    const std::string fast = Out("fast.mkv");
    RunCommand("ffmpeg -nostdin -v error -i " +
               ShellQuote(fixtures::FixturePath("ten_seconds.mkv")) +
               " -vn -af asetpts=PTS*0.98 -c:a pcm_s16le " + ShellQuote(fast));
    ASSERT_GT(FileSizeOf(fast), 0);
    Set({{"v", "3"}});
    ASSERT_NO_FATAL_FAILURE(ConvertFile(fast, "stretched.wav", {{"async", "1000"}}));
    EXPECT_TRUE(task_.Finished);
    EXPECT_TRUE(LoggedWith(llVerbose, "compensating audio timestamp drift:"));
    EXPECT_FALSE(LoggedWith(llVerbose, "discarding"));
    // Squeezed towards the 9.8 s the times give.
    const double seconds = DecodedSamples(Out("stretched.wav")).size() / 8000.0;
    EXPECT_LT(seconds, 9.95);
    EXPECT_GT(seconds, 9.7);
}

TEST_F(TranscodeSyncTest, StatisticsOfTheEncodedPictures) {
    const std::string statistics = Out("stats.log");
    ASSERT_NO_FATAL_FAILURE(ConvertFile(fixtures::FixturePath("h264_aac.mp4"), "stats.avi",
                                        {{"psnr", "1"},
                                         {"qphist", "1"},
                                         {"vstats_file", statistics},
                                         {"vcodec", "mpeg4"},
                                         {"an", "1"}}));
    // "L", the 32 digits of the quantiser histogram, then the PSNR of the
    // three planes and of all of them.
    const size_t l = lastLine_.find(" L");
    ASSERT_NE(l, std::string::npos) << lastLine_;
    const std::string histogram = lastLine_.substr(l + 2, 32);
    EXPECT_EQ(histogram.find_first_not_of("0123456789ABCDEF"), std::string::npos) << lastLine_;
    EXPECT_NE(histogram.find_first_not_of('0'), std::string::npos) << lastLine_;
    double y = 0, u = 0, v = 0, all = 0;
    ASSERT_EQ(
        std::sscanf(lastLine_.c_str() + l + 34, "PSNR=Y:%lf U:%lf V:%lf *:%lf", &y, &u, &v, &all),
        4)
        << lastLine_;
    for (const double psnr : {y, u, v, all}) {
        EXPECT_GT(psnr, 25.0);
        EXPECT_LT(psnr, 99.0);
    }
    // One line per picture, the first an intra picture.
    const std::string lines = ReadFileBytes(statistics);
    int count = 0;
    for (size_t at = 0; (at = lines.find("frame= ", at)) != std::string::npos; ++at)
        ++count;
    EXPECT_EQ(count, 50);
    EXPECT_EQ(lines.rfind("frame=     1 q= ", 0), 0u) << lines.substr(0, 200);
    EXPECT_NE(lines.find("PSNR= "), std::string::npos);
    EXPECT_NE(lines.find("type= I\n"), std::string::npos);
    EXPECT_NE(lines.find("type= P\n"), std::string::npos);
}
