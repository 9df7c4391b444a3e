// Whole conversions through the transcoder, checked with the independent
// ffprobe and ffmpeg tools: durations, stream starts, cuts, stream copy,
// volume, stop requests, reports, failures, programs and RTP outputs.
#include "filetest.h"
#include "transcoder.h"
#include "utils.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct TStreamFacts {
    bool Present = false;
    double Start = 0.0;
    double Duration = 0.0; // decoded length, seconds
    int Frames = 0;        // decoded pictures (video)
};

double ToDouble(const std::string& text) {
    return text.empty() || text.rfind("N/A", 0) == 0 ? 0.0 : std::atof(text.c_str());
}

// Time of the first decoded frame of the first stream of `kind` ("v" or
// "a"): where the stream really starts, decoder delays included.
double StreamStart(const std::string& file, const char* kind) {
    // A few packets: a decoder with a delay gives nothing for the first.
    std::istringstream lines(RunCommand(std::string("ffprobe -v error -select_streams ") + kind +
                                        ":0 -read_intervals %+#8 -show_entries "
                                        "frame=best_effort_timestamp_time -of csv=p=0 " +
                                        ShellQuote(file)));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.rfind("N/A", 0) != 0)
            return ToDouble(line);
    return 0.0;
}

// The first video stream decoded from end to end: picture count and length
// at its frame rate.
TStreamFacts VideoFacts(const std::string& file) {
    TStreamFacts facts;
    const std::string out =
        RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                   "stream=nb_read_frames,avg_frame_rate -of csv=p=0 " +
                   ShellQuote(file));
    int num = 0, den = 1, frames = 0;
    if (std::sscanf(out.c_str(), "%d/%d,%d", &num, &den, &frames) != 3 || num <= 0 || den <= 0)
        return facts;
    facts.Present = true;
    facts.Frames = frames;
    facts.Duration = frames * static_cast<double>(den) / num;
    facts.Start = StreamStart(file, "v");
    return facts;
}

// The first audio stream decoded from end to end: its length from the
// count of decoded samples (mono 8000 Hz, 16 bit).
TStreamFacts AudioFacts(const std::string& file) {
    TStreamFacts facts;
    const std::string bytes =
        RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file) +
                   " -map 0:a:0 -ac 1 -ar 8000 -f s16le - 2>/dev/null | wc -c");
    const long count = std::atol(bytes.c_str());
    if (count <= 0)
        return facts;
    facts.Present = true;
    facts.Duration = count / 2.0 / 8000.0;
    facts.Start = StreamStart(file, "a");
    return facts;
}

// Errors the ffmpeg tool reports while decoding the whole file.
std::string DecodeErrors(const std::string& file) {
    return RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file) + " -f null - 2>&1");
}

} // namespace

class TranscodeTest : public FileTest {
protected:
    // Opens `fixture` and the output `name` with `options` set in between,
    // then converts.
    void Convert(const std::string& fixture, const std::string& name,
                 const std::vector<std::pair<std::string, std::string>>& inputOptions,
                 const std::vector<std::pair<std::string, std::string>>& outputOptions) {
        Set(inputOptions);
        ASSERT_TRUE(OpenInput(fixture)) << task_.LastErrMsg;
        Set(outputOptions);
        ASSERT_GT(OpenOutput(name), 0) << task_.LastErrMsg;
        task_.Transcode();
        task_.CloseFiles();
    }
    std::string Out(const std::string& name) const { return folder_ + name; }
};

// ---- every fixture into every main target ----

struct TTarget {
    const char* Extension;
    std::vector<std::pair<std::string, std::string>> Options;
    bool Video;
    double AudioFrameSeconds; // one encoder frame: the last one is padded
};

class TranscodeMatrix : public TranscodeTest,
                        public ::testing::WithParamInterface<std::tuple<const char*, int>> {};

const std::vector<TTarget>& Targets() {
    static const std::vector<TTarget> targets = {
        {"mp4", {{"vcodec", "libx264"}, {"acodec", "aac"}}, true, 1024.0 / 44100},
        {"avi", {{"vcodec", "mpeg4"}, {"acodec", "libmp3lame"}}, true, 1152.0 / 44100},
        {"wmv", {{"vcodec", "wmv2"}, {"acodec", "wmav2"}}, true, 2048.0 / 44100},
        {"mpg", {{"vcodec", "mpeg2video"}, {"acodec", "mp2"}}, true, 1152.0 / 44100},
        {"mp3", {{"vn", "1"}, {"acodec", "libmp3lame"}}, false, 1152.0 / 44100},
    };
    return targets;
}

TEST_P(TranscodeMatrix, OutputDecodesWithTheInputsLengthAndAlignedStarts) {
    const std::string fixture = std::get<0>(GetParam());
    const TTarget& target = Targets()[std::get<1>(GetParam())];
    const std::string name = std::string("out.") + target.Extension;
    ASSERT_NO_FATAL_FAILURE(Convert(fixture, name, {}, target.Options));
    EXPECT_TRUE(task_.Finished);
    EXPECT_EQ(DecodeErrors(Out(name)), "");

    const std::string source = fixtures::FixturePath(fixture);
    const TStreamFacts inVideo = VideoFacts(source);
    const TStreamFacts inAudio = AudioFacts(source);
    const TStreamFacts outVideo = VideoFacts(Out(name));
    const TStreamFacts outAudio = AudioFacts(Out(name));
    ASSERT_TRUE(outAudio.Present);
    // Formats without gapless information keep the encoder's delay and the
    // padding of the last frame, each at most one encoder frame.
    EXPECT_NEAR(outAudio.Duration, inAudio.Duration, 0.05 + 2 * target.AudioFrameSeconds) << name;
    if (target.Video) {
        ASSERT_TRUE(outVideo.Present);
        EXPECT_LE(std::abs(outVideo.Frames - inVideo.Frames), 1) << name;
        // Sound and pictures keep the distance they had in the source
        // (the encoder's delay may add one audio frame).
        EXPECT_LE(std::abs((outVideo.Start - outAudio.Start) - (inVideo.Start - inAudio.Start)),
                  0.041 + target.AudioFrameSeconds)
            << name;
    } else {
        EXPECT_FALSE(outVideo.Present);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TranscodeMatrix,
                         ::testing::Combine(::testing::Values("h264_aac.mp4", "mpeg4_mp3.avi",
                                                              "wmv2_wmav2.wmv", "mpeg2_mp2.ts",
                                                              "mpeg4_vorbis.mkv", "two_audio.mkv"),
                                            ::testing::Range(0, 5)));

// ---- cuts ----

TEST_F(TranscodeTest, RecordingTimeAndStartCutTheOutput) {
    struct TCase {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> In;
        std::vector<std::pair<std::string, std::string>> Out;
        double Seconds;
    };
    const std::vector<TCase> cases = {
        {"t.mp4", {}, {{"t", "3"}}, 3.0},
        {"ss_in.mp4", {{"ss", "4"}}, {}, 6.0},
        {"ss_t.mp4", {{"ss", "2"}}, {{"t", "5"}}, 5.0},
        {"ss_out.mp4", {}, {{"ss", "7"}}, 3.0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        task_.Reset();
        std::vector<std::pair<std::string, std::string>> out = c.Out;
        out.emplace_back("vcodec", "libx264");
        out.emplace_back("acodec", "aac");
        ASSERT_NO_FATAL_FAILURE(Convert("ten_seconds.mkv", c.Name, c.In, out));
        const TStreamFacts video = VideoFacts(Out(c.Name));
        const TStreamFacts audio = AudioFacts(Out(c.Name));
        EXPECT_NEAR(video.Duration, c.Seconds, 0.041);
        EXPECT_NEAR(audio.Duration, c.Seconds, 0.05 + 1024.0 / 44100);
        EXPECT_NEAR(video.Start, 0.0, 0.041);
    }
}

// ---- stream copy ----

TEST_F(TranscodeTest, StreamCopyStartsAtAKeyFrameAndKeepsEveryPicture) {
    ASSERT_NO_FATAL_FAILURE(
        Convert("ten_seconds.mkv", "copy.mkv", {}, {{"vcodec", "copy"}, {"acodec", "copy"}}));
    EXPECT_TRUE(task_.Finished);
    EXPECT_EQ(DecodeErrors(Out("copy.mkv")), "");
    EXPECT_EQ(VideoFacts(Out("copy.mkv")).Frames,
              VideoFacts(fixtures::FixturePath("ten_seconds.mkv")).Frames);
    const std::string first =
        RunCommand("ffprobe -v error -select_streams v:0 -read_intervals %+#1 -show_entries "
                   "packet=flags -of csv=p=0 " +
                   ShellQuote(Out("copy.mkv")));
    EXPECT_EQ(first.substr(0, 1), "K");
}

TEST_F(TranscodeTest, StreamCopyFromTheMiddleBeginsWithAKeyFrame) {
    // The output's own start lies between key frames: the packets before
    // the next key frame are left out, so the output starts decodable.
    ASSERT_NO_FATAL_FAILURE(Convert("ten_seconds.mkv", "mid.mkv", {},
                                    {{"ss", "3.3"}, {"vcodec", "copy"}, {"an", "1"}}));
    EXPECT_EQ(DecodeErrors(Out("mid.mkv")), "");
    const std::string first =
        RunCommand("ffprobe -v error -select_streams v:0 -read_intervals %+#1 -show_entries "
                   "packet=flags -of csv=p=0 " +
                   ShellQuote(Out("mid.mkv")));
    EXPECT_EQ(first.substr(0, 1), "K");
}

TEST_F(TranscodeTest, CopyRefusalsNameTheConflict) {
    struct TCase {
        std::vector<std::pair<std::string, std::string>> Options;
        bool Hook;
        int PreviewFlags;
        const char* Message;
    };
    const std::vector<TCase> cases = {
        {{{"vcodec", "copy"}},
         true,
         0,
         "-vcodec copy and CustomHook are incompatible (frames are not decoded)"},
        {{{"vcodec", "copy"}},
         false,
         TCustomFFmpeg::PreviewWindowBit,
         "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
        {{{"vcodec", "copy"}},
         false,
         TCustomFFmpeg::PreviewBitmapBit,
         "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
        {{{"acodec", "copy"}, {"vol", "512"}},
         false,
         0,
         "-acodec copy and -vol are incompatible (frames are not decoded)"},
    };
    for (const TCase& c : cases) {
        task_.Reset();
        task_.CustomHook = c.Hook;
        task_.SetPreviewFlags(c.PreviewFlags);
        ASSERT_TRUE(OpenInput("h264_aac.mp4"));
        Set(c.Options);
        ASSERT_GT(OpenOutput("refused.mkv"), 0) << task_.LastErrMsg;
        try {
            task_.Transcode();
            ADD_FAILURE() << "no refusal: " << c.Message;
        } catch (const FFmpegException& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
        task_.CloseFiles();
        task_.CustomHook = false;
        task_.SetPreviewFlags(0);
    }
}

TEST_F(TranscodeTest, MotionJpegGetsFullRangePicturesFromAnOrdinarySource) {
    // The H.264 source decodes to limited-range 4:2:0, which the encoder
    // refuses at normal strictness; its full-range twin is used instead.
    ASSERT_NO_FATAL_FAILURE(Convert("h264_aac.mp4", "motion.avi", {}, {{"vcodec", "mjpeg"}}));
    EXPECT_TRUE(task_.Finished);
    EXPECT_EQ(RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt -of "
                         "csv=p=0 " +
                         ShellQuote(Out("motion.avi"))),
              "yuvj420p\n");
}

// ---- samples ----

TEST_F(TranscodeTest, VolumeDoublesSamplesAndClips) {
    // Peak of the decoded tone, in 16-bit units, via the ffmpeg tool.
    auto peak = [](const std::string& file) {
        const std::string raw = RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file) +
                                           " -map 0:a:0 -f s16le -ac 1 - 2>/dev/null");
        int best = 0;
        for (size_t i = 0; i + 1 < raw.size(); i += 2) {
            const int16_t s = static_cast<int16_t>(static_cast<uint8_t>(raw[i]) |
                                                   (static_cast<uint8_t>(raw[i + 1]) << 8));
            best = std::max(best, std::abs(static_cast<int>(s)));
        }
        return best;
    };
    ASSERT_NO_FATAL_FAILURE(Convert("tone.mp3", "plain.wav", {}, {}));
    task_.Reset();
    ASSERT_NO_FATAL_FAILURE(Convert("tone.mp3", "loud.wav", {}, {{"vol", "512"}}));
    task_.Reset();
    ASSERT_NO_FATAL_FAILURE(Convert("tone.mp3", "clipped.wav", {}, {{"vol", "4096"}}));
    const int plain = peak(Out("plain.wav"));
    ASSERT_GT(plain, 1000);
    EXPECT_NEAR(peak(Out("loud.wav")), 2 * plain, 2 * plain / 50 + 2);
    EXPECT_GE(peak(Out("clipped.wav")), 32767); // full scale, either sign
}

// ---- stopping and limits ----

TEST_F(TranscodeTest, StopRequestGivesAShorterPlayableFile) {
    int reports = 0;
    task_.ProgressInterval = 100;
    task_.OnProgress = [&](const TProgressInfo& info, const std::string&) {
        // Stop once the conversion is under way.
        if (info.FileIndex >= 0 && info.CurrentDuration > 1000000)
            task_.RequestStop();
        ++reports;
    };
    // Slow enough that progress reports come during the conversion.
    Set({{"re", "1"}});
    ASSERT_NO_FATAL_FAILURE(
        Convert("ten_seconds.mkv", "stopped.mp4", {}, {{"vcodec", "libx264"}, {"acodec", "aac"}}));
    EXPECT_FALSE(task_.Finished);
    EXPECT_GE(reports, 2);
    EXPECT_EQ(DecodeErrors(Out("stopped.mp4")), "");
    const TStreamFacts video = VideoFacts(Out("stopped.mp4"));
    EXPECT_GT(video.Duration, 0.5);
    EXPECT_LT(video.Duration, 9.0);
}

TEST_F(TranscodeTest, AStopBeforeAnyPacketLeavesNoFile) {
    // Only the headers would be there (an Ogg file of headers alone does not
    // even open).
    ASSERT_TRUE(OpenInput("h264_aac.mp4"));
    Set({{"vcodec", "libtheora"}, {"acodec", "libvorbis"}});
    ASSERT_GT(OpenOutput("stopped.ogg"), 0) << task_.LastErrMsg;
    task_.HoldStop();
    task_.Transcode();
    task_.ReleaseStop();
    task_.CloseFiles();
    EXPECT_FALSE(std::filesystem::exists(Out("stopped.ogg")));
}

TEST_F(TranscodeTest, FileSizeLimitStopsTheConversion) {
    ASSERT_NO_FATAL_FAILURE(Convert("ten_seconds.mkv", "limited.avi", {},
                                    {{"fs", "60000"}, {"vcodec", "mpeg4"}, {"acodec", "mp2"}}));
    const TStreamFacts video = VideoFacts(Out("limited.avi"));
    EXPECT_GT(video.Frames, 0);
    EXPECT_LT(video.Duration, 9.0);
    EXPECT_LT(FileSizeOf(Out("limited.avi")), 60000 + 200000);
}

// ---- reports ----

TEST_F(TranscodeTest, FinalReportCarriesTheStatusLineAndSummary) {
    std::vector<std::pair<TProgressInfo, std::string>> reports;
    task_.OnProgress = [&](const TProgressInfo& info, const std::string& line) {
        reports.emplace_back(info, line);
    };
    ASSERT_NO_FATAL_FAILURE(
        Convert("h264_aac.mp4", "report.avi", {}, {{"vcodec", "mpeg4"}, {"acodec", "libmp3lame"}}));
    ASSERT_FALSE(reports.empty());
    const auto& [info, line] = reports.back();
    EXPECT_EQ(info.FileIndex, -1);
    EXPECT_EQ(info.FrameNumber, 50);
    EXPECT_EQ(info.CurrentSize, FileSizeOf(Out("report.avi")));
    EXPECT_NEAR(info.CurrentDuration, 2000000, 100000);
    EXPECT_EQ(line.rfind("frame=   50 fps=", 0), 0u) << line;
    EXPECT_NE(line.find(" L"), std::string::npos) << line;
    EXPECT_NE(line.find("size="), std::string::npos);
    EXPECT_TRUE(LoggedWith(llVerbose, "muxing overhead"));
    EXPECT_TRUE(LoggedWith(llVerbose, "Stream mapping:"));
    EXPECT_TRUE(LoggedWith(llVerbose, "  Stream #0.0 -> #0.0 (Video)"));
}

// ---- damaged input and set-up failures ----

TEST_F(TranscodeTest, DamagedInputsConvertWhatCanBeDecoded) {
    // Garbage over 20 kB in the middle of a good file.
    std::string bytes = ReadFileBytes(fixtures::FixturePath("ten_seconds.mkv"));
    ASSERT_GT(bytes.size(), 100000u);
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 20000; ++i)
        bytes[i] = static_cast<char>((i * 7919) >> 3);
    WriteFileBytes(Out("garbage.mkv"), bytes);

    struct TCase {
        std::string Input;
        const char* Output;
        int MinFrames;
    };
    const std::vector<TCase> cases = {
        {fixtures::FixturePath("truncated.mkv"), "rescued.mp4", 1},
        {Out("garbage.mkv"), "garbage.mp4", 150},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Output);
        task_.Reset();
        ASSERT_TRUE(task_.OpenInputFile(c.Input)) << task_.LastErrMsg;
        Set({{"vcodec", "libx264"}, {"acodec", "aac"}});
        ASSERT_GT(OpenOutput(c.Output), 0) << task_.LastErrMsg;
        task_.Transcode();
        task_.CloseFiles();
        EXPECT_TRUE(task_.Finished);
        EXPECT_GE(VideoFacts(Out(c.Output)).Frames, c.MinFrames);
        EXPECT_EQ(DecodeErrors(Out(c.Output)), "");
    }
    EXPECT_TRUE(LoggedWith(llError, "")); // the damage was reported
}

// A 16-bit mono PCM WAV file whose header claims `rate` samples per second.
std::string WavBytes(uint32_t rate, uint32_t samples) {
    std::string out;
    auto u32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    auto u16 = [&out](uint16_t v) {
        out += static_cast<char>(v & 0xff);
        out += static_cast<char>(v >> 8);
    };
    out += "RIFF";
    u32(36 + samples * 2);
    out += "WAVEfmt ";
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out += "data";
    u32(samples * 2);
    for (uint32_t i = 0; i < samples; ++i)
        u16(static_cast<uint16_t>((i * 37) & 0x3fff));
    return out;
}

// A damaged header can claim any sample rate: past real sound the
// resampler set-up took minutes, so such a rate is refused with the
// conversion's error, while the highest real rates still convert.
TEST_F(TranscodeTest, SampleRatesPastRealSoundAreRefused) {
    const struct {
        uint32_t Rate;
        const char* Error; // null: converts
    } cases[] = {
        {1045578323, "Can not resample 1 channels @ 1045578323 Hz to 1 channels @ 22050 Hz"},
        {1536000, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Rate);
        task_.Reset();
        WriteFileBytes(Out("in.wav"), WavBytes(c.Rate, 20000));
        const std::string error = ConvertCatching({Out("in.wav")}, "out.avi",
                                                  {{"y", "1"}, {"acodec", "mp2"}, {"ar", "22050"}});
        EXPECT_EQ(error, c.Error ? c.Error : "");
        if (!c.Error) {
            EXPECT_TRUE(AudioFacts(Out("out.avi")).Present);
        }
    }
}

TEST_F(TranscodeTest, AnOutputStreamWithoutSourceFails) {
    Set({{"an", "1"}});
    ASSERT_TRUE(OpenInput("h264_aac.mp4"));
    Set({{"vn", "1"}});
    ASSERT_GT(OpenOutput("audio.mkv"), 0) << task_.LastErrMsg;
    Set({{"acodec", "libmp3lame"}, {"newaudio", ""}});
    try {
        task_.Transcode();
        ADD_FAILURE() << "converted without a source";
    } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), "Could not find input stream matching output stream #0.0 (Audio)");
    }
}

TEST_F(TranscodeTest, AProgramOfAMultiProgramStreamIsConvertedAlone) {
    // Program 1 carries the H.264 + AAC clip, program 2 the MPEG-4 + MP3
    // one, built with the ffmpeg tool.
    const std::string multi = Out("multi.ts");
    RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(fixtures::FixturePath("h264_aac.mp4")) +
               " -i " + ShellQuote(fixtures::FixturePath("mpeg4_mp3.avi")) +
               " -map 0:v -map 0:a -map 1:v -map 1:a -c copy -program program_num=1:st=0:st=1"
               " -program program_num=2:st=2:st=3 -f mpegts " +
               ShellQuote(multi));
    ASSERT_GT(FileSizeOf(multi), 0);
    auto codecs = [](const std::string& file) {
        return RunCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                          ShellQuote(file));
    };
    const struct {
        const char* Program;
        const char* Output;
        const char* Codecs;
    } cases[] = {{"2", "second.mkv", "mpeg4\nmp3\n"}, {"1", "first.mkv", "h264\naac\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Program);
        task_.Reset();
        ASSERT_NO_FATAL_FAILURE(ConvertFile(multi, {{"programid", c.Program}}, c.Output,
                                            {{"vcodec", "copy"}, {"acodec", "copy"}}));
        EXPECT_TRUE(task_.Finished);
        EXPECT_EQ(codecs(Out(c.Output)), c.Codecs);
        // The whole program came through.
        EXPECT_NEAR(ToDouble(RunCommand("ffprobe -v error -show_entries format=duration -of "
                                        "csv=p=0 " +
                                        ShellQuote(Out(c.Output)))),
                    2.0, 0.15);
    }
}

TEST_F(TranscodeTest, RtpOutputsLogTheirSessionDescription) {
    // A receiving socket on a free port of this machine: the packets are
    // sent somewhere real and counted.
    const int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(receiver, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    const int buffer = 8 << 20;
    setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);

    Set({{"t", "0.5"}});
    ASSERT_TRUE(OpenInput("h264_aac.mp4"));
    Set({{"an", "1"}, {"vcodec", "mpeg4"}, {"f", "rtp"}});
    ASSERT_GT(task_.OpenOutputFile("rtp://127.0.0.1:" + std::to_string(port), false), 0)
        << task_.LastErrMsg;
    task_.Transcode();
    task_.CloseFiles();
    EXPECT_TRUE(task_.Finished);
    std::string sdp;
    for (const auto& [level, line] : log_)
        if (level == llInfo && line.rfind("SDP:\r\n", 0) == 0)
            sdp = line;
    EXPECT_NE(sdp.find("m=video " + std::to_string(port) + " RTP/AVP 96"), std::string::npos)
        << sdp;
    EXPECT_NE(sdp.find("a=rtpmap:96 MP4V-ES/90000"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("c=IN IP4 127.0.0.1"), std::string::npos) << sdp;
    // Trimmed: no line break after the last line.
    EXPECT_NE(sdp.back(), '\n');

    int packets = 0;
    char datagram[2048];
    while (recv(receiver, datagram, sizeof datagram, MSG_DONTWAIT) > 0)
        ++packets;
    close(receiver);
    EXPECT_GT(packets, 5);
}
