// The media probe on the fixtures, on broken files, and on hand-made
// contexts that show the description's rules.
#include "ffapi.h"
#include "ffloader.h"
#include "fixtures.h"
#include "probe.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace {

using fixtures::FixturePath;

// Each test loads the engine libraries and gets a fresh probe.
class Probe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader().LoadLibs(EngineLibraries)) << FFLoader().LastError();
    }
    TAVProbe probe_;
};

// What the independent checker says: the format's duration, and each
// stream's fields by stream index.
struct Checked {
    // Stays -1 when the checker prints no duration.
    double duration = -1;
    std::map<int, std::map<std::string, std::string>> streams;
};

// ffprobe's compact output gives one line per entry, made of key=value fields separated by '|'.
// Lines with an index describe streams, and the line with duration describes the format.
// ShellQuote keeps a path containing spaces as one argument.
Checked Ffprobe(const std::string& file) {
    const std::string out = RunCommand(
        "ffprobe -v error -show_entries "
        "stream=index,codec_type,codec_name,width,height,sample_rate,channels:format=duration "
        "-of compact=p=0 " +
        ShellQuote(file));
    Checked checked;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::map<std::string, std::string> row;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '|')) {
            const size_t eq = field.find('=');
            if (eq != std::string::npos)
                row[field.substr(0, eq)] = field.substr(eq + 1);
        }
        // Rows are keyed by stream index, so a stream listed again under a program overwrites its
        // own row instead of counting twice.
        if (row.count("index"))
            checked.streams[std::stoi(row["index"])] = row; // programs repeat their streams
        else if (row.count("duration"))
            checked.duration = std::stod(row["duration"]);
    }
    return checked;
}

// The decoder the libraries pick for a codec named as the checker names it.
std::string DecoderName(const std::string& codecName) {
    // Turns the checker's codec name into a codec id through its descriptor, then into the decoder
    // the libraries pick. Returns "?" when either lookup fails.
    const AVCodecDescriptor* d = av::avcodec_descriptor_get_by_name(codecName.c_str());
    const AVCodec* c = d ? av::avcodec_find_decoder(d->id) : nullptr;
    return c ? c->name : "?";
}

// Truncated fixtures are skipped. The probe's duration is in microseconds, so it is divided by 1e6
// and compared within a millisecond. A parenthesised suffix on the probe's codec name is cut off
// before comparing.
TEST_F(Probe, AgreesWithTheIndependentCheckerOnEveryFixture) {
    for (const fixtures::FixtureSpec& spec : fixtures::StandardFixtures()) {
        if (spec.truncateTo > 0)
            continue;
        const std::string file = FixturePath(spec.file);
        SCOPED_TRACE(spec.file);
        ASSERT_TRUE(probe_.LoadFile(file)) << probe_.LastErrMsg();
        const Checked checked = Ffprobe(file);
        TFileStreamInfo info;
        probe_.GetFileStreamInfo(info);
        EXPECT_NEAR(info.Duration / 1e6, checked.duration, 0.001);
        EXPECT_EQ(probe_.StreamCount(), static_cast<int>(checked.streams.size()));
        for (auto [index, row] : checked.streams) {
            const std::string type = row["codec_type"];
            if (type == "video") {
                TVideoStreamInfo v;
                ASSERT_TRUE(probe_.GetVideoStreamInfo(index, v)) << probe_.LastErrMsg();
                EXPECT_EQ(v.CodecName.substr(0, v.CodecName.find('(')),
                          DecoderName(row["codec_name"]));
                EXPECT_EQ(v.Width, std::stoi(row["width"]));
                EXPECT_EQ(v.Height, std::stoi(row["height"]));
                // Also compared with the fixture's spec, which must therefore describe video
                // wherever the file has a video stream.
                EXPECT_EQ(v.Width, spec.video->width);
            } else if (type == "audio") {
                TAudioStreamInfo a;
                ASSERT_TRUE(probe_.GetAudioStreamInfo(index, a)) << probe_.LastErrMsg();
                EXPECT_EQ(a.CodecName.substr(0, a.CodecName.find('(')),
                          DecoderName(row["codec_name"]));
                EXPECT_EQ(a.SampleRate, std::stoi(row["sample_rate"]));
                EXPECT_EQ(a.Channels, std::stoi(row["channels"]));
            } else {
                // Any type other than video or audio, such as subtitles, must be reported as
                // neither.
                EXPECT_FALSE(probe_.IsAudioStream(index));
                EXPECT_FALSE(probe_.IsVideoStream(index));
            }
        }
        // The counts come from the spec, which allows at most one video stream and one subtitle
        // stream.
        EXPECT_EQ(probe_.VideoStreamCount(), spec.video ? 1 : 0);
        EXPECT_EQ(probe_.AudioStreamCount(), static_cast<int>(spec.audio.size()));
        EXPECT_EQ(probe_.SubtitleStreamCount(), spec.subtitle ? 1 : 0);
        EXPECT_EQ(probe_.FileSize(), static_cast<int64_t>(std::filesystem::file_size(file)));
        EXPECT_EQ(probe_.OpenedFileName(), file);
    }
}

// Each failed load must leave no context and a stream count of -1, with a message of the form
// "<name>: <library error text>". For a directory the text carries the numeric error code.
TEST_F(Probe, FilesThatCannotBeOpenedGiveTheirReason) {
    std::string dir = MakeTempFolder();
    // MakeTempFolder's result ends in "/", which is removed so the joined paths have exactly one
    // separator.
    dir.pop_back(); // no trailing "/": the name is part of the expected texts
    std::ofstream(dir + "/empty.mp4").close();
    std::ofstream(dir + "/text.mp4") << "this is not a movie\n";
    const struct {
        std::string file;
        std::string text;
    } rows[] = {
        {dir + "/missing.avi", dir + "/missing.avi: No such file or directory"},
        {dir + "/empty.mp4", dir + "/empty.mp4: Invalid data found when processing input"},
        {dir + "/text.mp4", dir + "/text.mp4: Invalid data found when processing input"},
        {FixturePath("truncated.mp4"),
         FixturePath("truncated.mp4") + ": Invalid data found when processing input"},
        {dir,
         dir + ": Error number " + std::to_string(AVERROR(EISDIR)) + " occurred (Is a directory)"},
    };
    for (const auto& r : rows) {
        EXPECT_FALSE(probe_.LoadFile(r.file));
        EXPECT_EQ(probe_.LastErrMsg(), r.text);
        EXPECT_EQ(probe_.FormatContext(), nullptr);
        EXPECT_EQ(probe_.StreamCount(), -1);
    }
    std::filesystem::remove_all(dir);
}

// The truncated Matroska file opens and yields a description, unlike truncated.mp4 above.
TEST_F(Probe, TruncatedMatroskaStillOpens) {
    ASSERT_TRUE(probe_.LoadFile(FixturePath("truncated.mkv"))) << probe_.LastErrMsg();
    EXPECT_EQ(probe_.VideoStreamCount(), 1);
    EXPECT_FALSE(probe_.DumpText().empty());
}

// Bytes held in memory, read through a reader made here; it can seek (and
// so tell its size) only when `seekable` is set.
struct MemoryReader {
    // bytes is the data being read, pos is the next read offset, and io is the library's read
    // context, which points back here as its opaque value.
    std::string bytes;
    bool seekable = true;
    size_t pos = 0;
    AVIOContext* io = nullptr;

    // Allocates a 4096-byte read buffer, with no write callback. The seek callback is passed only
    // when seekable is set, so a reader without it gives the library no way to learn the size.
    explicit MemoryReader(std::string data, bool canSeek = true)
        : bytes(std::move(data)), seekable(canSeek) {
        auto* buffer = static_cast<unsigned char*>(av::av_malloc(4096));
        io =
            av::avio_alloc_context(buffer, 4096, 0, this, Read, nullptr, seekable ? Seek : nullptr);
    }
    // avio_context_free does not free the buffer, so it is freed first through io->buffer.
    ~MemoryReader() {
        if (io)
            av::av_free(io->buffer);
        av::avio_context_free(&io);
    }
    // Copies up to size bytes starting at pos. At the end of the data it returns AVERROR_EOF
    // rather than 0.
    static int Read(void* opaque, uint8_t* buf, int size) {
        auto* r = static_cast<MemoryReader*>(opaque);
        const size_t n = std::min(static_cast<size_t>(size), r->bytes.size() - r->pos);
        if (n == 0)
            return AVERROR_EOF;
        std::memcpy(buf, r->bytes.data() + r->pos, n);
        r->pos += n;
        return static_cast<int>(n);
    }
    // AVSEEK_SIZE asks for the total size. Otherwise the base is pos for SEEK_CUR, the size for
    // SEEK_END and 0 for SEEK_SET, with AVSEEK_FORCE masked off. For example, with 100 bytes at
    // pos 40, SEEK_CUR with offset -50 targets -10 and returns EINVAL.
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* r = static_cast<MemoryReader*>(opaque);
        if (whence & AVSEEK_SIZE)
            return static_cast<int64_t>(r->bytes.size());
        const int64_t base = (whence & ~AVSEEK_FORCE) == SEEK_CUR ? static_cast<int64_t>(r->pos)
                             : (whence & ~AVSEEK_FORCE) == SEEK_END
                                 ? static_cast<int64_t>(r->bytes.size())
                                 : 0;
        if (base + offset < 0 || base + offset > static_cast<int64_t>(r->bytes.size()))
            return AVERROR(EINVAL);
        r->pos = static_cast<size_t>(base + offset);
        return static_cast<int64_t>(r->pos);
    }
};

// The description from the file is taken first. Each pass then reads the same bytes from memory,
// with and without seeking, and compares everything from "Stream #0" on, because only the
// size-dependent file-level lines may differ.
TEST_F(Probe, MediaReadThroughACallersReader) {
    const std::string file = FixturePath("two_audio.mkv");
    ASSERT_TRUE(probe_.LoadFile(file)) << probe_.LastErrMsg();
    const std::string fromFile = probe_.DumpText();
    probe_.CloseFile();

    for (bool seekable : {true, false}) {
        SCOPED_TRACE(seekable);
        MemoryReader reader(ReadFileBytes(file), seekable);
        ASSERT_NE(reader.io, nullptr);
        ASSERT_TRUE(probe_.LoadStream(reader.io, "in memory")) << probe_.LastErrMsg();
        EXPECT_EQ(probe_.OpenedFileName(), "in memory");
        EXPECT_EQ(probe_.AudioStreamCount(), 2);
        EXPECT_EQ(probe_.VideoStreamCount(), 1);
        // Without seeking the size is unknown.
        EXPECT_EQ(probe_.FileSize(), seekable ? static_cast<int64_t>(reader.bytes.size()) : -1);
        TAudioStreamInfo a;
        ASSERT_TRUE(probe_.GetAudioStreamInfo(2, a)) << probe_.LastErrMsg();
        EXPECT_EQ(a.Language, "ger");
        // The same streams as from the file (the bit rate of the whole
        // needs the size, so the file-level lines may differ).
        const std::string text = probe_.DumpText();
        EXPECT_EQ(text.substr(text.find("Stream #0")), fromFile.substr(fromFile.find("Stream #0")));
        // CloseFile leaves the reader alone. The reader frees its own context when each pass ends.
        probe_.CloseFile(); // the reader stays the caller's
    }
}

// Garbage data fails with a message, and a null reader is refused. A concat playlist passed with a
// name in the fixture folder must not be followed to tone.mp3, so no streams are left.
TEST_F(Probe, ACallersReaderCannotMakeTheProbeOpenOtherFiles) {
    MemoryReader garbage("this is not a movie\n");
    EXPECT_FALSE(probe_.LoadStream(garbage.io, "garbage"));
    EXPECT_FALSE(probe_.LastErrMsg().empty());
    EXPECT_FALSE(probe_.LoadStream(nullptr, "none"));
    // A playlist naming a real file (beside the name given) is refused
    // rather than followed.
    MemoryReader playlist("ffconcat version 1.0\nfile tone.mp3\n");
    EXPECT_FALSE(probe_.LoadStream(playlist.io, FixturePath("playlist.ffconcat")));
    EXPECT_EQ(probe_.StreamCount(), -1);
}

// With no file loaded, each query fails with "file not loaded." and fills in defaults: -1 for
// numbers and empty text for strings.
TEST_F(Probe, QueriesWithoutAFileSayFileNotLoaded) {
    TFileStreamInfo f;
    probe_.GetFileStreamInfo(f);
    EXPECT_EQ(f.Duration, -1);
    EXPECT_EQ(probe_.LastErrMsg(), "file not loaded.");
    TAudioStreamInfo a;
    EXPECT_FALSE(probe_.GetAudioStreamInfo(-1, a));
    EXPECT_EQ(a.SampleRate, -1);
    EXPECT_EQ(probe_.DumpText(), "");
    EXPECT_EQ(probe_.ContainerName(), "");
    EXPECT_EQ(probe_.LastErrMsg(), "file not loaded.");
    EXPECT_EQ(probe_.FileSize(), -1);
    EXPECT_EQ(probe_.FirstVideoStream(), -1);
}

// Index -1 picks the first stream of the requested kind, which here is stream 1 in English. Asking
// for the wrong kind or an out-of-range index sets the matching message and clears the output
// fields, as the empty Language shows.
TEST_F(Probe, StreamQueriesCheckIndexAndKind) {
    ASSERT_TRUE(probe_.LoadFile(FixturePath("two_audio.mkv")));
    EXPECT_EQ(probe_.FirstVideoStream(), 0);
    EXPECT_EQ(probe_.FirstAudioStream(), 1);
    TAudioStreamInfo a;
    ASSERT_TRUE(probe_.GetAudioStreamInfo(-1, a));
    EXPECT_EQ(a.Language, "eng");
    ASSERT_TRUE(probe_.GetAudioStreamInfo(2, a));
    EXPECT_EQ(a.Language, "ger");
    EXPECT_GT(a.StartTimeUs, -1);

    EXPECT_FALSE(probe_.GetAudioStreamInfo(0, a));
    EXPECT_EQ(probe_.LastErrMsg(), "stream #0 is not audio stream.");
    EXPECT_EQ(a.Language, "");
    TVideoStreamInfo v;
    EXPECT_FALSE(probe_.GetVideoStreamInfo(1, v));
    EXPECT_EQ(probe_.LastErrMsg(), "stream #1 is not video stream.");
    EXPECT_FALSE(probe_.GetVideoStreamInfo(3, v));
    EXPECT_EQ(probe_.LastErrMsg(), "stream index #3 is invalid.");
    EXPECT_FALSE(probe_.IsAudioStream(7));
    EXPECT_EQ(probe_.LastErrMsg(), "stream index #7 is invalid.");
    EXPECT_TRUE(probe_.IsAudioStream(2));

    // Index -1 picks the first video stream: 320 by 240 at 25/1.
    ASSERT_TRUE(probe_.GetVideoStreamInfo(-1, v));
    EXPECT_FLOAT_EQ(v.DisplayAspect, 320.0f / 240.0f);
    EXPECT_EQ(v.FrameRateNum, 25);
    EXPECT_EQ(v.FrameRateDen, 1);
    EXPECT_EQ(v.PixelFormat, AV_PIX_FMT_YUV420P);

    // A second LoadFile replaces the first file. The audio-only file has no video stream, so -1
    // finds none.
    ASSERT_TRUE(probe_.LoadFile(FixturePath("aac.m4a")));
    EXPECT_FALSE(probe_.GetVideoStreamInfo(-1, v));
    EXPECT_EQ(probe_.LastErrMsg(), "no video stream.");
    EXPECT_EQ(probe_.ContainerName(), "mov,mp4,m4a,3gp,3g2,mj2");
}

// The Author field falls back to the artist tag when the file has no author key. Absent fields
// come back empty or 0.
TEST_F(Probe, FileInfoReadsTheMetadata) {
    ASSERT_TRUE(probe_.LoadFile(FixturePath("metadata.mkv")));
    TFileStreamInfo f;
    probe_.GetFileStreamInfo(f);
    EXPECT_EQ(f.Title, "Fixture Title");
    EXPECT_EQ(f.Author, "Plumo Tests"); // no "author" key: the artist
    EXPECT_EQ(f.Comment, "made at test time");
    EXPECT_EQ(f.Album, "");
    EXPECT_EQ(f.StartTime, 0);
    EXPECT_GT(f.BitRate, 0);
    EXPECT_EQ(f.Year, 0);
    EXPECT_EQ(f.TimeStamp, 0);
}

// Each row checks only a substring of the dump. Large rates are shortened with k, and the
// transport stream's line shows no tbc.
TEST_F(Probe, DescriptionRateForms) {
    const struct {
        const char* file;
        const char* expected;
    } rows[] = {
        {"h264_aac.mp4", ", 25 fps, 25 tbr, 12800 tbn, 50 tbc,"},
        {"mpeg4_vorbis.mkv", ", 29.97 fps, 29.97 tbr, 1k tbn, 30k tbc,"},
        {"mpeg2_mp2.ts", ", 25 fps, 25 tbr, 90k tbn,"},
    };
    for (const auto& r : rows) {
        ASSERT_TRUE(probe_.LoadFile(FixturePath(r.file)));
        EXPECT_NE(probe_.DumpText().find(r.expected), std::string::npos) << r.file << "\n"
                                                                         << probe_.DumpText();
    }
}

// The dump uses CRLF line ends and begins with the file name, the format names and the size.
// Transport streams add bracketed stream ids and list streams under their program.
TEST_F(Probe, DescriptionOfAFile) {
    ASSERT_TRUE(probe_.LoadFile(FixturePath("mpeg2_mp2.ts")));
    const std::string text = probe_.DumpText();
    const std::string head = "File Name: " + FixturePath("mpeg2_mp2.ts") +
                             "\r\nFormat Name: mpegts\r\nFormat Long Name: MPEG-TS (MPEG-2 "
                             "Transport Stream)\r\nFile Size: ";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // Transport streams show stream ids, and list streams under their program.
    EXPECT_NE(text.find("\r\nProgram 1 FFmpeg@Service01\r\n  Metadata:\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nStream #0[0x100], 1/90000: Video: mpeg2video"), std::string::npos);
    EXPECT_NE(text.find("\r\nStream #1[0x101], 1/90000: Audio: mp2"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");

    ASSERT_TRUE(probe_.LoadFile(FixturePath("metadata.mkv")));
    const std::string meta = probe_.DumpText();
    EXPECT_NE(meta.find("\r\nMetadata:\r\n  title           : Fixture Title\r\n"),
              std::string::npos)
        << meta;
    EXPECT_NE(meta.find("\r\nStream #0(fre), 1/1000: Video: mpeg4"), std::string::npos) << meta;
    EXPECT_NE(meta.find("\r\nStream #1(eng), 1/1000: Audio: aac"), std::string::npos) << meta;
    // The stream language appears in the stream header and must not be repeated as a metadata
    // line.
    EXPECT_EQ(meta.find(": eng\r\n"), std::string::npos) << "language listed as metadata";
}

// A context put together by hand, attached like the player's.
class HandMadeContext : public Probe {
protected:
    // Each test builds an empty format context. TearDown detaches it from the probe before freeing
    // it, because the probe does not own an attached context.
    void SetUp() override {
        Probe::SetUp();
        ctx_ = av::avformat_alloc_context();
    }
    void TearDown() override {
        probe_.AttachContext(nullptr);
        av::avformat_free_context(ctx_);
    }
    // Sets only the stream's type and time base. The test fills in the rest.
    AVStream* AddStream(AVMediaType type, AVRational timeBase) {
        AVStream* st = av::avformat_new_stream(ctx_, nullptr);
        st->codecpar->codec_type = type;
        st->time_base = timeBase;
        return st;
    }
    AVFormatContext* ctx_ = nullptr;
};

// The audio stream has a 1/0 time base and a positive start, and the video stream has a 4:3 sample
// aspect at 640 by 480. That gives a display aspect of 640 * 4 : 480 * 3, which is 2560 : 1440, or
// 16:9. The file start is negative and its duration unknown.
TEST_F(HandMadeContext, MetadataRulesAndOddTimes) {
    AVStream* a = AddStream(AVMEDIA_TYPE_AUDIO, AVRational{1, 0});
    a->codecpar->codec_id = AV_CODEC_ID_MP2;
    a->start_time = 3;
    av::av_dict_set(&a->metadata, "language", "spa", 0);
    AVStream* v = AddStream(AVMEDIA_TYPE_VIDEO, AVRational{1, 1000});
    v->codecpar->codec_id = AV_CODEC_ID_MPEG4;
    v->codecpar->width = 640;
    v->codecpar->height = 480;
    v->sample_aspect_ratio = AVRational{4, 3};
    v->start_time = -50;
    av::av_dict_set(&v->metadata, "language", "ita", 0);
    av::av_dict_set(&v->metadata, "TIT2", "Scene", 0);
    ctx_->start_time = -1000;
    ctx_->duration = AV_NOPTS_VALUE;
    probe_.AttachContext(ctx_);
    EXPECT_FALSE(probe_.OwnsContext());

    const std::string text = probe_.DumpText();
    const size_t first = text.find("Stream #0");
    const size_t second = text.find("Stream #1");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    // Splits the dump into the audio part, between "Stream #0" and "Stream #1", and the video
    // part, from "Stream #1" to the end.
    const std::string audio = text.substr(first, second - first);
    const std::string video = text.substr(second);

    // A 1/0 time base counts as 1/1, and the stream keeps the correction.
    EXPECT_EQ(a->time_base.den, 1);
    EXPECT_EQ(audio.rfind("Stream #0(spa), 1/1: Audio: mp2", 0), 0u) << audio;
    EXPECT_NE(audio.find(", StartTime: 3.000000, Duration: N/A\r\n"), std::string::npos) << audio;
    // Only a language: no metadata block.
    EXPECT_EQ(audio.find("Metadata:"), std::string::npos) << audio;

    // A negative stream start keeps its sign in the fraction; a negative
    // file start is not printed.
    EXPECT_NE(video.find(", StartTime: 0.-050000"), std::string::npos) << video;
    // The negative file start gives no StartTime line, and the unknown duration prints as N/A.
    EXPECT_EQ(text.find("\r\nStartTime:"), std::string::npos);
    EXPECT_NE(text.find("\r\nDuration: N/A\r\n"), std::string::npos);
    // Friendlier key names; the language is not a metadata line.
    EXPECT_NE(video.find("\r\n  Metadata:\r\n    title           : Scene\r\n"), std::string::npos)
        << video;
    EXPECT_EQ(video.find(": ita\r\n"), std::string::npos);
    // The stream's sample aspect differs from the codec's: PAR and DAR.
    EXPECT_NE(video.find(", PAR 4:3 DAR 16:9"), std::string::npos) << video;
}

// The container reports no size, so FileSize for a local path comes from the file system. A
// detached probe reports -1, and for a URL that is not a local file the container's own -1 is
// returned.
TEST_F(HandMadeContext, FileSizeFromTheFileSystemWhenTheContainerHasNone) {
    const std::string file = FixturePath("tone.mp3");
    ctx_->url = av::av_strdup(file.c_str());
    probe_.AttachContext(ctx_);
    EXPECT_EQ(probe_.FileSize(), static_cast<int64_t>(std::filesystem::file_size(file)));
    EXPECT_EQ(probe_.OpenedFileName(), file);

    probe_.AttachContext(nullptr);
    EXPECT_EQ(probe_.FileSize(), -1);
    EXPECT_EQ(probe_.StreamCount(), -1);
    // av_freep frees the old url and nulls it before the new copy is set. The context frees url
    // when it is itself freed.
    av::av_freep(&ctx_->url);
    ctx_->url = av::av_strdup("http://example.invalid/clip.mp4");
    probe_.AttachContext(ctx_);
    EXPECT_EQ(probe_.FileSize(), -1); // the container's own value
}

// Without the libraries, LoadFile throws a runtime_error naming avcodec. Loading avcodec alone
// still leaves AttachContext throwing.
TEST(ProbeLibraries, RefusesToWorkWithoutTheLibraries) {
    TAVProbe probe;
    try {
        probe.LoadFile("anything.mp4");
        FAIL() << "no error raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "LibAVCodec not loaded.");
    }
    ASSERT_TRUE(FFLoader().LoadLib(TLibraryId::avcodec));
    EXPECT_THROW(probe.AttachContext(nullptr), std::runtime_error);
}

// echo appends the exit status to the captured text. A successful run prints bare "\n" line ends
// with status 0. For a missing file, stdout goes to /dev/null, so the capture holds only the error
// and status 1.
TEST_F(Probe, ToolPrintsTheDescriptionAndFailsOnMissingFiles) {
    const std::string ok =
        RunCommand(std::string(PLUMO_PROBE_TOOL) + " " + ShellQuote(FixturePath("tone.mp3")) +
                   " 2>&1; echo status=$?");
    EXPECT_NE(ok.find("Format Name: mp3\n"), std::string::npos) << ok;
    EXPECT_NE(ok.find("Audio: mp3, 44100 Hz, mono"), std::string::npos) << ok;
    EXPECT_EQ(ok.find('\r'), std::string::npos);
    EXPECT_NE(ok.find("status=0"), std::string::npos);
    const std::string bad = RunCommand(std::string(PLUMO_PROBE_TOOL) +
                                       " /no/such/file.avi 2>&1 >/dev/null; echo status=$?");
    EXPECT_EQ(bad, "/no/such/file.avi: No such file or directory\nstatus=1\n");
}

} // namespace
