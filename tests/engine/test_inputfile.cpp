// Opening inputs into a task: what the task records and takes over, and
// every way an opening fails.
#include "codeclookup.h"
#include "filetest.h"
#include "utils.h"

#include <cmath>

namespace {

using InputFileTest = FileTest;

// Each test opens fixture media through the shared FileTest fixture and checks three things: the
// settings read back through S(), the per-input record returned by task_.InputFile(i), and the
// library context from task_.InputContext(i). Settings are placed beforehand with S(), Set or
// task_.Dispatch. Some of them, such as forced decoder or format names, the start time and the
// stream scales, are cleared by an open, and some tests check this whether the open succeeds or
// fails. Others, such as the timestamp offset and the stream-kind switches, stay set for later
// inputs and outputs. Several tests drive tables of rows so that each failing input is checked
// against one exact error message.
TEST_F(InputFileTest, TakesOverPictureAndSoundOfTheInput) {
    S().VideoCodecName = "mpeg4"; // a forced decoder, used by this input only
    ASSERT_TRUE(OpenInput("pal_720x576.mkv")) << task_.LastErrMsg;
    EXPECT_EQ(task_.InputCount(), 1);
    EXPECT_EQ(S().FrameWidth, 720);
    EXPECT_EQ(S().FrameHeight, 576);
    // The ratio is width over height: 720 / 576 = 1.25.
    EXPECT_DOUBLE_EQ(S().FrameAspectRatio, 720.0 / 576.0);
    EXPECT_EQ(S().FramePixFmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(av_cmp_q(S().FrameRate, AVRational{25, 1}), 0);
    EXPECT_EQ(S().AudioSampleRate, 48000);
    EXPECT_EQ(S().AudioChannels, 2);
    EXPECT_EQ(S().AudioChannelLayout, static_cast<uint64_t>(AV_CH_LAYOUT_STEREO));
    EXPECT_EQ(S().AudioSampleFmt, AV_SAMPLE_FMT_FLTP);
    // The forced name is emptied once the open has taken it, so a second input would not inherit
    // it.
    EXPECT_TRUE(S().VideoCodecName.empty());
    // TotalDuration is in microseconds, so dividing by 1e6 gives about 2 seconds for this fixture.
    EXPECT_NEAR(task_.TotalDuration / 1e6, 2.0, 0.1);

    TInputFile& input = task_.InputFile(0);
    // The task hands out the pointer owned by the input's Context member, not a separate context.
    EXPECT_EQ(task_.InputContext(0), input.Context.get());
    ASSERT_EQ(input.Streams.size(), 2u);
    ASSERT_NE(input.Streams[0].ForcedDecoder, nullptr);
    EXPECT_STREQ(input.Streams[0].ForcedDecoder->name, "mpeg4");
    EXPECT_EQ(input.Streams[1].ForcedDecoder, nullptr);
    // The decoders' settings come from the streams, not yet opened.
    ASSERT_NE(input.Streams[0].Decoder, nullptr);
    EXPECT_EQ(input.Streams[0].Decoder->width, 720);
    EXPECT_EQ(input.Streams[1].Decoder->sample_rate, 48000);
    EXPECT_EQ(input.Streams[0].Decoder->codec, nullptr);
    // The container description reached the log.
    EXPECT_TRUE(LoggedWith(llInfo, "Input #0, matroska"));
}

// A picture size from a damaged header: width times height is past the
// integer range (65536 x 65536 wrapped to 0 and lost the aspect ratio).
TEST_F(InputFileTest, HugePictureSizesKeepTheirAspectRatio) {
    std::string bytes = ReadFileBytes(fixtures::FixturePath("wmv2_wmav2.wmv"));
    // The picture size in the stream header and in its bitmap header.
    auto le32 = [](uint32_t v) {
        std::string out;
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((v >> (8 * i)) & 0xff);
        return out;
    };
    // Each value is packed little-endian, so 320 becomes the bytes 0x40 0x01 0x00 0x00, followed
    // by 240 packed the same way.
    const std::string size = le32(320) + le32(240);
    int patched = 0;
    // The search restarts at the replaced spot, and the new bytes cannot match the old pattern, so
    // no occurrence is counted twice.
    for (size_t at = bytes.find(size); at != std::string::npos; at = bytes.find(size, at)) {
        bytes.replace(at, size.size(), le32(65536) + le32(65536));
        ++patched;
    }
    ASSERT_EQ(patched, 2);
    // An unknown codec: no decoder checks the size.
    const size_t tag = bytes.find("WMV2");
    ASSERT_NE(tag, std::string::npos);
    // The new tag has the same length, so every other offset in the file stays valid.
    bytes.replace(tag, 4, "PLMO");
    WriteFileBytes(folder_ + "huge.wmv", bytes);
    ASSERT_TRUE(task_.OpenInputFile(folder_ + "huge.wmv")) << task_.LastErrMsg;
    EXPECT_EQ(S().FrameWidth, 65536);
    EXPECT_EQ(S().FrameHeight, 65536);
    // 65536 / 65536 gives 1.0, which shows the ratio was not worked out from the product of the
    // sides.
    EXPECT_DOUBLE_EQ(S().FrameAspectRatio, 1.0);
}

TEST_F(InputFileTest, ReducedAndPartialDecoding) {
    Set({{"lowres", "1"}, {"vdt", "32"}}); // half size; key frames only
    ASSERT_TRUE(OpenInput("pal_720x576.mkv")) << task_.LastErrMsg;
    // With lowres 1 each side is halved: 720 becomes 360 and 576 becomes 288.
    EXPECT_EQ(S().FrameWidth, 360);
    EXPECT_EQ(S().FrameHeight, 288);
    EXPECT_EQ(task_.InputFile(0).Streams[0].Decoder->lowres, 1);
    EXPECT_EQ(task_.InputContext(0)->streams[0]->discard, AVDISCARD_NONKEY);
    // The key-frame-only setting touches only the video stream; the audio stream keeps the default
    // discard.
    EXPECT_EQ(task_.InputContext(0)->streams[1]->discard, AVDISCARD_DEFAULT);
}

TEST_F(InputFileTest, FailuresLeaveTheTaskAsItWas) {
    const TPathFileName empty = folder_ + "empty.mkv";
    const TPathFileName text = folder_ + "notes.avi";
    WriteFileBytes(empty, "");
    WriteFileBytes(text, std::string(4096, 'x'));
    const TPathFileName missing = folder_ + "missing.mkv";
    const struct {
        TPathFileName file;
        std::string message;
    } rows[] = {
        {missing, missing + ": No such file or directory"},
        {empty, empty + ": Invalid data found when processing input"},
        {text, text + ": Invalid data found when processing input"},
    };
    // The first open succeeds and sets the baseline: one input and its duration, which every
    // failure below must leave unchanged.
    ASSERT_TRUE(OpenInput("tone.mp3"));
    const int64_t duration = task_.TotalDuration;
    for (const auto& r : rows) {
        // The forced audio decoder is set again on each row, because each failed open clears it.
        S().AudioCodecName = "mp3";
        EXPECT_FALSE(task_.OpenInputFile(r.file)) << r.file;
        EXPECT_EQ(task_.LastErrMsg, r.message);
        EXPECT_EQ(task_.InputCount(), 1);
        EXPECT_EQ(task_.TotalDuration, duration);
        EXPECT_TRUE(S().AudioCodecName.empty()) << "forced decoders are used once";
    }
}

TEST_F(InputFileTest, ForcedDecoderLookupFailures) {
    const struct {
        const char* option;
        const char* name;
        std::string message;
    } rows[] = {
        {"vcodec", "nosuchcodec", "Unknown decoder 'nosuchcodec'"},
        {"vcodec", "mp3", "Invalid decoder type 'mp3'"},
        {"acodec", "sonic",
         "decoder 'sonic' is experimental and might produce bad results.\n"
         "Add '-strict experimental' if you want to use it."},
    };
    for (const auto& r : rows) {
        // Dispatch applies the option by its command-line name, just as a parsed switch would.
        task_.Dispatch(r.option, r.name);
        // Each lookup fails before the input is counted, so the count stays at zero across all
        // rows.
        EXPECT_FALSE(OpenInput("h264_aac.mp4")) << r.name;
        EXPECT_EQ(task_.LastErrMsg, r.message);
        EXPECT_EQ(task_.InputCount(), 0);
    }
    // With experimental codecs allowed the same decoder is taken.
    task_.Dispatch("strict", "experimental");
    task_.Dispatch("acodec", "sonic");
    EXPECT_TRUE(OpenInput("h264_aac.mp4")) << task_.LastErrMsg;
}

TEST_F(InputFileTest, ExperimentalEncoderNamesTheAlternative) {
    std::string error;
    // Passing true looks up an encoder; on failure the result is null and the reason is written to
    // error.
    EXPECT_EQ(FindCodecByName("opus", AVMEDIA_TYPE_AUDIO, FF_COMPLIANCE_NORMAL, true, error),
              nullptr);
    EXPECT_EQ(error, "encoder 'opus' is experimental and might produce bad results.\n"
                     "Add '-strict experimental' if you want to use it.\n"
                     "Or use the non experimental encoder 'libopus'.");
    // Names these libraries lack or only have as experimental take the
    // encoder that does the same job.
    const AVCodec* aac =
        FindCodecByName("libfaac", AVMEDIA_TYPE_AUDIO, FF_COMPLIANCE_NORMAL, true, error);
    ASSERT_NE(aac, nullptr) << error;
    EXPECT_STREQ(aac->name, "aac");
    const AVCodec* vorbis =
        FindCodecByName("vorbis", AVMEDIA_TYPE_AUDIO, FF_COMPLIANCE_NORMAL, true, error);
    ASSERT_NE(vorbis, nullptr) << error;
    EXPECT_STREQ(vorbis->name, "libvorbis");
}

// An unknown forced format raises an FFmpegException instead of returning false with LastErrMsg
// set.
TEST_F(InputFileTest, UnknownForcedFormatRaises) {
    task_.Dispatch("f", "nosuchformat");
    try {
        OpenInput("h264_aac.mp4");
        ADD_FAILURE() << "no exception";
    } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), "Unknown input format: \"nosuchformat\"");
    }
    EXPECT_EQ(task_.InputCount(), 0);
    // A format that fits is used and consumed.
    task_.Dispatch("f", "mpegts");
    EXPECT_TRUE(OpenInput("mpeg2_mp2.ts")) << task_.LastErrMsg;
    // The forced format is consumed just like a forced decoder.
    EXPECT_TRUE(S().FileFormat.empty());
}

TEST_F(InputFileTest, ProgramSelection) {
    task_.Dispatch("programid", "5");
    // Program 5 does not exist in the fixture, so the open fails with a fixed message.
    EXPECT_FALSE(OpenInput("mpeg2_mp2.ts"));
    EXPECT_EQ(task_.LastErrMsg, "Specified program id not found");
    EXPECT_EQ(task_.InputCount(), 0);

    const AVFormatContext* probe = nullptr;
    task_.Dispatch("programid", "1"); // the muxer's first service
    ASSERT_TRUE(OpenInput("mpeg2_mp2.ts")) << task_.LastErrMsg;
    probe = task_.InputContext(0);
    // The program id is reset to 0 once the input that used it has been opened.
    EXPECT_EQ(S().ProgramId, 0);
    // Every stream belongs to the chosen program, so none of them is dropped.
    for (unsigned i = 0; i < probe->nb_streams; ++i)
        EXPECT_NE(probe->streams[i]->discard, AVDISCARD_ALL) << i;
}

TEST_F(InputFileTest, StartPositionAndTimestampOffset) {
    // itsscale 1:2.5 scales stream 1 only; stream 0 keeps the default of 1.0.
    Set({{"ss", "1"}, {"itsoffset", "3"}, {"itsscale", "1:2.5"}});
    ASSERT_TRUE(OpenInput("mpeg2_mp2.ts")) << task_.LastErrMsg;
    const TInputFile& input = task_.InputFile(0);
    const int64_t start = task_.InputContext(0)->start_time;
    ASSERT_NE(start, AV_NOPTS_VALUE);
    EXPECT_EQ(input.StartPosition, 1000000 + start);
    // Without copyts the offset subtracts the start position. For example, a start_time of 1400000
    // gives a StartPosition of 2400000 and a TsOffset of 600000.
    EXPECT_EQ(input.TsOffset, 3000000 - (1000000 + start));
    EXPECT_DOUBLE_EQ(input.Streams[0].TsScale, 1.0);
    EXPECT_DOUBLE_EQ(input.Streams[1].TsScale, 2.5);
    // The start position and the scales belong to that input; the offset
    // stays for the next.
    EXPECT_EQ(S().StartTime, 0);
    EXPECT_EQ(S().InputStreamScale[1], 0.0);
    // InputTsOffset is still 3000000 here, which the second open below relies on.
    EXPECT_EQ(S().InputTsOffset, 3000000);

    Set({{"ss", "1"}, {"copyts", ""}});
    ASSERT_TRUE(OpenInput("mpeg2_mp2.ts")) << task_.LastErrMsg;
    // With copyts the offset is InputTsOffset alone, 3000000, with no start position subtracted.
    EXPECT_EQ(task_.InputFile(1).TsOffset, 3000000);
}

TEST_F(InputFileTest, StartBeyondTheEndOpensQuietly) {
    // Sixty seconds is past the end of this fixture, yet the open still succeeds.
    task_.Dispatch("ss", "60");
    ASSERT_TRUE(OpenInput("h264_aac.mp4")) << task_.LastErrMsg;
    // No seek failure should be logged at verbose level.
    EXPECT_FALSE(LoggedWith(llVerbose, "could not seek"));
    EXPECT_EQ(S().StartTime, 0);
}

TEST_F(InputFileTest, DisabledKindsAreDiscarded) {
    Set({{"vn", ""}, {"sn", ""}});
    ASSERT_TRUE(OpenInput("subtitle.mkv")) << task_.LastErrMsg;
    const AVFormatContext* input = task_.InputContext(0);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVMediaType type = input->streams[i]->codecpar->codec_type;
        // A stream is discarded exactly when it is not audio, so one comparison of the two
        // conditions covers every stream kind.
        EXPECT_EQ(input->streams[i]->discard == AVDISCARD_ALL, type != AVMEDIA_TYPE_AUDIO) << i;
    }
    // "vn" and "sn" stay for the output that follows: it gets sound only.
    ASSERT_EQ(OpenOutput("out.mkv"), 1) << task_.LastErrMsg;
    ASSERT_EQ(task_.OutputFile(0).Streams.size(), 1u);
    // The only stream the output gets is the audio stream.
    EXPECT_EQ(OutCodec(0, 0)->codec_type, AVMEDIA_TYPE_AUDIO);
}

TEST_F(InputFileTest, TotalDurationTakesTheLongestInput) {
    ASSERT_TRUE(OpenInput("ten_seconds.mkv"));
    const int64_t ten = task_.TotalDuration;
    EXPECT_NEAR(ten / 1e6, 10.0, 0.1);
    // A shorter second input leaves the total unchanged, because the total is the maximum of the
    // inputs, not their sum.
    ASSERT_TRUE(OpenInput("h264_aac.mp4"));
    EXPECT_EQ(task_.TotalDuration, ten);
    EXPECT_EQ(task_.InputCount(), 2);
}

TEST_F(InputFileTest, NamesOutsideAscii) {
    const TPathFileName name = folder_ + "Grüße aus Köln.mp4";
    // The file is a byte-for-byte copy of a fixture; only its name contains non-ASCII characters.
    WriteFileBytes(name, ReadFileBytes(fixtures::FixturePath("h264_aac.mp4")));
    ASSERT_TRUE(task_.OpenInputFile(name)) << task_.LastErrMsg;
    // Reading the 320-pixel width shows the file behind the non-ASCII name was actually opened and
    // probed.
    EXPECT_EQ(S().FrameWidth, 320);
}

} // namespace
