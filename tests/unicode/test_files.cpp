// Media files with names of any form, written and read through the openers.
#include "ffapi.h"
#include "ffloader.h"
#include "testmedia.h"
#include "unicodefile.h"
#include "utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// Each test gets loaded engine libraries and its own temporary folder, removed after the test.
class UnicodeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // An ASSERT in SetUp stops the test before its body when the libraries cannot be loaded.
        ASSERT_TRUE(LoadEngineLibraries(error)) << error;
        folder_ = MakeTempFolder();
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override {
        // folder_ stays empty when SetUp stopped before making the folder, and then nothing is
        // removed.
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
    }

    // "codec_name=...\nnb_read_frames=..." of the first video stream, as the
    // ffprobe tool reads the file.
    static std::string Probe(const TPathFileName& fileName) {
        // The name is shell-quoted because it may hold spaces, colons and non-ASCII letters;
        // -count_frames makes ffprobe decode the stream, so nb_read_frames is the decoded count.
        return RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                          "stream=codec_name,nb_read_frames -of default=nw=1 " +
                          ShellQuote(fileName));
    }

    TPathFileName folder_;
};

// A name that needs the "unicode:utf8:" form: non-ASCII, spaces and a colon.
const char kUnicodeName[] = "Übung: clip ✓ 1.mp4";
// Each behaviour is checked with this plain name too, so both kinds of name pass through the
// openers.
const char kPlainName[] = "plain clip.mp4";

// The engine libraries loaded in SetUp have already registered the protocol, so a second register
// call gives false, and loading the player's libraries afterwards must not register it again.
TEST_F(UnicodeFiles, LoadingAvformatRegistersOnce) {
    EXPECT_TRUE(UnicodeProtocolRegistered());
    EXPECT_FALSE(RegisterUnicodeProtocol()); // already on
    // The player loading its libraries after the conversion component.
    ASSERT_TRUE(FFLoader().LoadLibs(PlayerLibraries)) << FFLoader().LastError();
    EXPECT_TRUE(UnicodeProtocolRegistered());
    EXPECT_FALSE(RegisterUnicodeProtocol());
}

TEST_F(UnicodeFiles, WritesAndReadsBackNamesOfAnyForm) {
    struct Case {
        TPathFileName name; // as given to the openers
        TPathFileName full; // the same file for the ffprobe tool
    };
    // The current folder is the test folder so that the relative "a:b.mp4" lands in it; ffprobe is
    // given the absolute path instead.
    ASSERT_TRUE(SetCurrentDir(folder_));
    const Case cases[] = {
        {folder_ + kUnicodeName, folder_ + kUnicodeName},
        {folder_ + kPlainName, folder_ + kPlainName},
        {"a:b.mp4", folder_ + "a:b.mp4"}, // relative, reads like a protocol
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(WriteTestVideo(c.name, false, 10), "");
        EXPECT_EQ(Probe(c.full), "codec_name=mpeg4\nnb_read_frames=10\n");

        // The open file count after closing must equal this one, so a descriptor or I/O context
        // left open shows as a higher count.
        const int filesBefore = OpenFileCount();
        AVFormatContext* ctx = nullptr;
        std::string error;
        ASSERT_EQ(OpenMediaInput(&ctx, c.name, nullptr, nullptr, error), 0) << error;
        {
            // avformat_find_stream_info runs under CodecLock, as avcodec_open2 does in
            // WriteTestVideo.
            std::lock_guard lock(CodecLock());
            ASSERT_GE(av::avformat_find_stream_info(ctx, nullptr), 0);
        }
        ASSERT_EQ(ctx->nb_streams, 1u);
        EXPECT_EQ(ctx->streams[0]->codecpar->codec_id, AV_CODEC_ID_MPEG4);
        EXPECT_EQ(ctx->streams[0]->codecpar->width, 64);
        // Only names needing the unicode form reach the context as a unicode URL, and
        // ContextFileName gives back the name as passed in both cases, the relative "a:b.mp4"
        // included.
        EXPECT_EQ(IsUnicodeUrl(ctx->url), NeedsUnicodeName(c.name));
        EXPECT_EQ(ContextFileName(ctx->url), c.name);
        CloseMediaInput(&ctx);
        EXPECT_EQ(ctx, nullptr);
        EXPECT_EQ(OpenFileCount(), filesBefore); // the file and its I/O are closed
    }
}

// The MP4 muxer's fast-start mode reads its own output back by name to move
// the index to the front; that name is in the "unicode:utf8:" form too.
TEST_F(UnicodeFiles, MuxerReopensItsOutputThroughTheUnicodeLayer) {
    const TPathFileName name = folder_ + kUnicodeName;
    // Finding "moov" before "mdat" shows the muxer's fast-start pass reopened and rewrote the file
    // under the unicode name.
    ASSERT_EQ(WriteTestVideo(name, false, 10, "faststart"), "");
    const std::string bytes = ReadFileBytes(name);
    const size_t moov = bytes.find("moov");
    const size_t mdat = bytes.find("mdat");
    ASSERT_NE(moov, std::string::npos);
    ASSERT_NE(mdat, std::string::npos);
    EXPECT_LT(moov, mdat);
    EXPECT_EQ(Probe(name), "codec_name=mpeg4\nnb_read_frames=10\n");
}

TEST_F(UnicodeFiles, SeekingAndTheSizeQueryReachTheFile) {
    const TPathFileName name = folder_ + kUnicodeName;
    ASSERT_EQ(WriteTestVideo(name, false, 5), "");
    const std::string bytes = ReadFileBytes(name);
    ASSERT_GT(bytes.size(), 16u);

    AVFormatContext* ctx = nullptr;
    std::string error;
    ASSERT_EQ(OpenMediaInput(&ctx, name, nullptr, nullptr, error), 0) << error;
    AVIOContext* pb = ctx->pb;
    // The size query and the seeks below go through the I/O layer opened for the unicode name, and
    // the size must equal the file's byte count.
    EXPECT_EQ(av::avio_size(pb), static_cast<int64_t>(bytes.size()));
    // A forward seek, the last 8 bytes, then back to the start: for a 1000-byte file the reads
    // begin at 4, 992 and 0, each compared with the file's own bytes.
    const int64_t positions[] = {4, static_cast<int64_t>(bytes.size()) - 8, 0};
    for (int64_t pos : positions) {
        ASSERT_EQ(av::avio_seek(pb, pos, SEEK_SET), pos);
        unsigned char got[8] = {};
        ASSERT_EQ(av::avio_read(pb, got, 8), 8);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 8), bytes.substr(pos, 8)) << pos;
    }
    CloseMediaInput(&ctx);
}

TEST_F(UnicodeFiles, OverwritingTruncatesAnExistingFile) {
    for (const char* file : {kUnicodeName, kPlainName}) {
        const TPathFileName name = folder_ + file;
        SCOPED_TRACE(name);
        // 200000 filler bytes make a stale tail visible: opening with overwrite must cut the file
        // to 0 bytes at once, and a 5-frame write must end well under 200000.
        WriteFileBytes(name, std::string(200000, 'x'));

        AVFormatContext* oc = nullptr;
        ASSERT_GE(av::avformat_alloc_output_context2(&oc, nullptr, "mp4", nullptr), 0);
        std::string error;
        ASSERT_EQ(OpenMediaOutput(oc, name, true, error), 0) << error;
        EXPECT_EQ(FileSizeOf(name), 0);
        EXPECT_EQ(CloseMediaOutput(&oc), 0);

        WriteFileBytes(name, std::string(200000, 'x'));
        ASSERT_EQ(WriteTestVideo(name, true, 5), "");
        EXPECT_LT(FileSizeOf(name), 200000);
        EXPECT_EQ(Probe(name), "codec_name=mpeg4\nnb_read_frames=5\n");
    }
}

TEST_F(UnicodeFiles, NeverOverwritesUnlessAsked) {
    for (const char* file : {kUnicodeName, kPlainName}) {
        const TPathFileName name = folder_ + file;
        SCOPED_TRACE(name);
        WriteFileBytes(name, "precious");
        // Without overwrite an existing file is refused with its name and the system message, and
        // its content stays as it was.
        EXPECT_EQ(WriteTestVideo(name, false, 5), name + ": File already exists");
        EXPECT_EQ(ReadFileBytes(name), "precious");
    }
}

TEST_F(UnicodeFiles, OutputIntoAMissingFolderFails) {
    for (const char* file : {kUnicodeName, kPlainName}) {
        const TPathFileName name = folder_ + "missing/" + file;
        SCOPED_TRACE(name);
        EXPECT_EQ(WriteTestVideo(name, false, 5), name + ": No such file or directory");
        // The opener does not create the missing folder.
        EXPECT_FALSE(std::filesystem::exists(folder_ + "missing"));
    }
}

TEST_F(UnicodeFiles, InputFailuresAreReportedAndCloseEverything) {
    // A text file with an .mp4 name can be read but is not media, and a folder named like a file
    // cannot be opened as one.
    const TPathFileName text = folder_ + "notes ü.mp4";
    WriteFileBytes(text, std::string(4096, 'n'));
    const TPathFileName dir = folder_ + "folder ü.mp4";
    std::filesystem::create_directory(dir);
    struct Case {
        TPathFileName name;
        int code;
        std::string message;
    };
    // The long name is "/" and 3000 letters, 3001 bytes, past the 2047-byte limit; the zero-byte
    // name is built with an explicit length of 12 so the zero stays inside the string.
    const Case cases[] = {
        {folder_ + "missing ü.mp4", AVERROR(ENOENT),
         folder_ + "missing ü.mp4: No such file or directory"},
        {folder_ + "missing plain.mp4", AVERROR(ENOENT),
         folder_ + "missing plain.mp4: No such file or directory"},
        {text, AVERROR_INVALIDDATA, text + ": Invalid data found when processing input"},
        {dir, AVERROR(EISDIR), ErrorText(dir, AVERROR(EISDIR))},
        {"/" + std::string(3000, 'a'), AVERROR(ENAMETOOLONG),
         "/" + std::string(3000, 'a') + ": File name is too long (3001 bytes, at most 2047)"},
        {std::string("/tmp/a\0b.mp4", 12), AVERROR(EINVAL), "File name contains a zero byte"},
    };
    for (const Case& c : cases) {
        // The trace is cut to 80 bytes so that the 3001-byte name does not flood the output.
        SCOPED_TRACE(c.name.substr(0, 80));
        const int filesBefore = OpenFileCount();
        // A context prepared by the caller is freed on failure, like the
        // library's own open does.
        AVFormatContext* ctx = av::avformat_alloc_context();
        std::string error;
        // Each case must fail with its own code, free and null the caller's context, give the
        // exact message and leave no file open.
        EXPECT_EQ(OpenMediaInput(&ctx, c.name, nullptr, nullptr, error), c.code);
        EXPECT_EQ(ctx, nullptr);
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(OpenFileCount(), filesBefore);
    }
}

} // namespace
