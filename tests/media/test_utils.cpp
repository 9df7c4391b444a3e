// Texts, paths, files, metadata and codec names.
#include "ffapi.h"
#include "ffloader.h"
#include "utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// Durations are in microseconds and milliseconds are cut, not rounded: 999 us shows .000 and
// 3723004000 us is 1 h 2 min 3.004 s; hours go past 24 without wrapping, and kNoTime shows "N/A".
TEST(Texts, FormatDuration) {
    const struct {
        int64_t us;
        const char* text;
    } rows[] = {
        {0, "00:00:00.000"},
        {3723004000LL, "01:02:03.004"},
        {25LL * 3600 * 1000000, "25:00:00.000"},
        {999999, "00:00:00.999"},
        {59999999, "00:00:59.999"},
        {1000, "00:00:00.001"},
        {999, "00:00:00.000"},
        {kNoTime, "N/A"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(FormatDuration(r.us), r.text) << r.us;
}

// Each unit starts only above 1024 of the one below: 1024 stays "1024 Byte", 1025 / 1024 gives
// "1.00 KB", and 1048576 is still "1024.00 KB"; negative sizes stay in bytes.
TEST(Texts, FormatFileSize) {
    const struct {
        int64_t bytes;
        const char* text;
    } rows[] = {
        {0, "0 Byte"},           {-5, "-5 Byte"},
        {1024, "1024 Byte"},     {1025, "1.00 KB"},
        {1536, "1.50 KB"},       {1048576, "1024.00 KB"},
        {1048577, "1.00 MB"},    {1073741824, "1024.00 MB"},
        {1073741825, "1.00 GB"}, {5LL * 1073741824, "5.00 GB"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(FormatFileSize(r.bytes), r.text) << r.bytes;
}

// Known codes have fixed texts, and EINVAL shares the text of AVERROR_INVALIDDATA; any other code
// reads "Error number N occurred" with the system's text for -N in brackets, and the brackets are
// left out when there is no such text, as for -4095. The numbers in these rows follow Linux errno
// values.
TEST(Texts, ErrorTextByMeaning) {
    const struct {
        int code;
        const char* text;
    } rows[] = {
        {AVERROR(ENOENT), "x.avi: No such file or directory"},
        {AVERROR(EIO), "x.avi: I/O error"},
        {AVERROR(ENOMEM), "x.avi: Not enough memory"},
        {AVERROR(EINVAL), "x.avi: Invalid data found when processing input"},
        {AVERROR_INVALIDDATA, "x.avi: Invalid data found when processing input"},
        {AVERROR_EOF, "x.avi: End of file"},
        {AVERROR(EDOM), "x.avi: Number syntax expected in filename"},
        {AVERROR_DEMUXER_NOT_FOUND, "x.avi: Unknown format"},
        {AVERROR_PROTOCOL_NOT_FOUND, "x.avi: Unsupported network protocol"},
        {AVERROR_PATCHWELCOME, "x.avi: Not yet implemented in FFmpeg"},
        {-99, "x.avi: Error number -99 occurred (Cannot assign requested address)"},
        {AVERROR(EAGAIN), "x.avi: Error number -11 occurred (Resource temporarily unavailable)"},
        {AVERROR(EISDIR), "x.avi: Error number -21 occurred (Is a directory)"},
        {-4095, "x.avi: Error number -4095 occurred"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ErrorText("x.avi", r.code), r.text) << r.code;
}

TEST(Texts, MediaTypeName) {
    const char* names[] = {"Video", "Audio", "Data", "Subtitle", "Attachment"};
    // Types 0 to 4 have names; anything outside that range, below or above, reads "Unknown".
    for (int t = 0; t < 5; ++t)
        EXPECT_EQ(MediaTypeName(t), names[t]);
    EXPECT_EQ(MediaTypeName(-1), "Unknown");
    EXPECT_EQ(MediaTypeName(5), "Unknown");
}

// The head is the text before the first delimiter, which may be longer than one character; with
// remove set, s loses the head and the delimiter, and when there is no delimiter the whole text is
// the head and s ends empty. Without remove, s is left as it was.
TEST(Texts, SplitAtDelimiter) {
    const struct {
        const char* s;
        const char* delim;
        bool remove;
        const char* head;
        const char* rest;
    } rows[] = {
        {"a=b=c", "=", true, "a", "b=c"}, {"a=b=c", "=", false, "a", "a=b=c"},
        {"abc", "=", true, "abc", ""},    {"abc", "=", false, "abc", "abc"},
        {"=x", "=", true, "", "x"},       {"key::value", "::", true, "key", "value"},
    };
    for (const auto& r : rows) {
        std::string s = r.s;
        EXPECT_EQ(SplitAtDelimiter(s, r.delim, r.remove), r.head) << r.s;
        EXPECT_EQ(s, r.rest) << r.s;
    }
}

TEST(Texts, TrimTakesBlanksTabsAndLineEndsFromBothEnds) {
    const struct {
        const char* text;
        const char* trimmed;
    } cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  a b  ", "a b"},
        {"\tvalue\r\n", "value"},
        {"\r\nx\ty\n", "x\ty"},
        {"keep\f", "keep\f"}, // other control characters stay
    };
    for (const auto& c : cases)
        EXPECT_EQ(Trim(c.text), c.trimmed) << '"' << c.text << '"';
}

TEST(Texts, IsPrintableIsTheAsciiRange) {
    // Only 32 to 126 inclusive count, so 127 and bytes above it are refused.
    EXPECT_FALSE(IsPrintable(31));
    EXPECT_TRUE(IsPrintable(32));
    EXPECT_TRUE(IsPrintable(126));
    EXPECT_FALSE(IsPrintable(127));
    EXPECT_FALSE(IsPrintable(200));
}

// UnixTimeToLocal gives a day count in which the Unix epoch is day 25569, with the time of day as
// the fraction, so 86400 / 2 seconds adds exactly 0.5; TZ is set before each call because the
// shift comes from the process's time zone.
TEST(Dates, UnixTimeToLocalUsesTheStandardOffset) {
    setenv("TZ", "UTC", 1);
    EXPECT_DOUBLE_EQ(UnixTimeToLocal(0), 25569.0);
    EXPECT_DOUBLE_EQ(UnixTimeToLocal(86400 / 2), 25569.5);
    // Central Europe: one hour east of UTC in standard time, also in summer.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    EXPECT_NEAR(UnixTimeToLocal(0), 25569.0 + 1.0 / 24.0, 1e-9);
    // The expected value still adds one hour, not two, so summer time is left out and only the
    // standard offset is applied.
    EXPECT_NEAR(UnixTimeToLocal(1751328000), 25569.0 + 1751328000 / 86400.0 + 1.0 / 24.0, 1e-9);
    // TZ goes back to UTC so that the formatted texts below do not depend on the zone of the
    // machine running the test.
    setenv("TZ", "UTC", 1);
    // In the pattern, "nn" is minutes and "zzz" milliseconds; "yy" below gives the year as two
    // digits.
    EXPECT_EQ(DateTimeToString("yyyy-mm-dd hh:nn:ss.zzz", UnixTimeToLocal(1700000000)),
              "2023-11-14 22:13:20.000");
    EXPECT_EQ(DateTimeToString("dd/mm/yy", 25569.0), "01/01/70");
}

// Each process gets its own folder, named by its id, so two runs at once do not share files;
// TearDown deletes it with all it holds.
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ =
            std::filesystem::temp_directory_path() / ("plumo-utils-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

TEST_F(Files, PathParts) {
    // FolderPart keeps the trailing slash, and a name with no slash has an empty folder; an empty
    // path becomes "/".
    EXPECT_EQ(FolderPart("/home/u/clip.avi"), "/home/u/");
    EXPECT_EQ(FilePart("/home/u/clip.avi"), "clip.avi");
    EXPECT_EQ(FolderPart("clip.avi"), "");
    EXPECT_EQ(FilePart("clip.avi"), "clip.avi");
    EXPECT_EQ(IncludeTrailingDelimiter("/tmp"), "/tmp/");
    EXPECT_EQ(IncludeTrailingDelimiter("/tmp/"), "/tmp/");
    EXPECT_EQ(IncludeTrailingDelimiter(""), "/");
}

TEST_F(Files, ExistenceAndSize) {
    // A name with non-ASCII letters and a blank checks that paths are passed on unchanged.
    const std::string name = (folder_ / "ünïcode clip.bin").string();
    std::ofstream(name) << "12345";
    EXPECT_TRUE(FileExists(name));
    EXPECT_EQ(FileSizeOf(name), 5);
    // A folder is not a file: FileExists is false for it and its size is -1, as for a missing
    // file.
    EXPECT_FALSE(FileExists(folder_.string()));
    EXPECT_EQ(FileSizeOf(folder_.string()), -1);
    EXPECT_FALSE(FileExists((folder_ / "missing").string()));
    EXPECT_EQ(FileSizeOf((folder_ / "missing").string()), -1);
}

TEST_F(Files, CurrentDirAndEnvironment) {
    const std::string before = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(folder_.string()));
    // Both sides are compared canonically because the temporary folder's path may run through a
    // symbolic link.
    EXPECT_EQ(std::filesystem::path(GetCurrentDir()), std::filesystem::canonical(folder_));
    // The old folder is restored so that later tests are not run from a folder that TearDown
    // deletes.
    ASSERT_TRUE(SetCurrentDir(before));
    EXPECT_FALSE(SetCurrentDir((folder_ / "missing").string()));
    // A 3000-byte value checks that a long variable comes back whole; an unset one gives an empty
    // string.
    setenv("PLUMO_TEST_VALUE", std::string(3000, 'v').c_str(), 1);
    EXPECT_EQ(GetEnvVar("PLUMO_TEST_VALUE").size(), 3000u);
    EXPECT_EQ(GetEnvVar("PLUMO_SURELY_UNSET_VARIABLE"), "");
}

TEST_F(Files, ReadWholeFileAddsAZeroByte) {
    // avutil has to be loaded because the buffer is released with av::av_free.
    ASSERT_TRUE(FFLoader().LoadLib(TLibraryId::avutil));
    const std::string name = (folder_ / "preset.txt").string();
    std::ofstream(name, std::ios::binary) << std::string("a=1\nb=2", 7);
    uint8_t* buffer = nullptr;
    int64_t size = 0;
    ASSERT_EQ(ReadWholeFile(name, buffer, size), 0);
    // The size counts the added zero byte: 7 bytes of text plus 1 make 8, and an empty file gives
    // 1.
    EXPECT_EQ(size, 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "a=1\nb=2");
    av::av_free(buffer);

    const std::string empty = (folder_ / "empty").string();
    std::ofstream(empty).close();
    ASSERT_EQ(ReadWholeFile(empty, buffer, size), 0);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(buffer[0], 0);
    av::av_free(buffer);

    // A file that cannot be read gives -1 and sets the buffer to nullptr.
    EXPECT_EQ(ReadWholeFile((folder_ / "missing").string(), buffer, size), -1);
    EXPECT_EQ(buffer, nullptr);
}

TEST(Library, MetadataValueIgnoresLetterCase) {
    ASSERT_TRUE(FFLoader().LoadLib(TLibraryId::avutil));
    AVDictionary* dict = nullptr;
    av::av_dict_set(&dict, "Title", "Holiday", 0);
    av::av_dict_set(&dict, "artist", "Me", 0);
    EXPECT_EQ(MetadataValue(dict, "title", "none"), "Holiday");
    EXPECT_EQ(MetadataValue(dict, "ARTIST", "none"), "Me");
    // Only a whole key matches, though in any letter case; a null dictionary gives the default.
    EXPECT_EQ(MetadataValue(dict, "titl", "none"), "none"); // whole key only
    EXPECT_EQ(MetadataValue(nullptr, "title", "none"), "none");
    av::av_dict_free(&dict);
}

TEST(Library, CodecDescription) {
    ASSERT_TRUE(FFLoader().LoadLibs(EngineLibraries)) << FFLoader().LastError();
    AVCodecContext* ctx = av::avcodec_alloc_context3(nullptr);
    ctx->codec_id = AV_CODEC_ID_MPEG4;
    // With a long name the text is "name(long name)"; MPEG2TS below has none, so its name stands
    // alone.
    EXPECT_EQ(CodecDescription(ctx, true), "mpeg4(MPEG-4 part 2)");
    ctx->codec_id = AV_CODEC_ID_H264;
    EXPECT_EQ(CodecDescription(ctx, false), "h264(H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10)");

    ctx->codec_id = AV_CODEC_ID_MPEG2TS;
    EXPECT_EQ(CodecDescription(ctx, false), "mpeg2ts");

    ctx->codec_id = AV_CODEC_ID_NONE;
    // With no codec id the tag is shown: four printable characters, then its hex value, as MKTAG
    // packs 'a' in the low byte, giving 0x64636261.
    ctx->codec_tag = MKTAG('a', 'b', 'c', 'd');
    EXPECT_EQ(CodecDescription(ctx, false), "abcd / 0x64636261");
    ctx->codec_tag = 0x1F;
    // A tag with a byte IsPrintable refuses shows only its hex, padded to four digits.
    EXPECT_EQ(CodecDescription(ctx, false), "0x001f");
    av::avcodec_free_context(&ctx);
}

TEST(Library, RationalsUseTheLibraryArithmetic) {
    ASSERT_TRUE(FFLoader().LoadLib(TLibraryId::avutil));
    // av_d2q finds the closest fraction whose parts stay within the given maximum.
    const AVRational ntsc = av::av_d2q(29.97, 100000);
    EXPECT_EQ(ntsc.num, 2997);
    EXPECT_EQ(ntsc.den, 100);
    const AVRational third = av::av_d2q(1.0 / 3.0, 1000);
    EXPECT_EQ(third.num, 1);
    EXPECT_EQ(third.den, 3);
    // Products beyond 32 bits still compare correctly.
    EXPECT_EQ(av_cmp_q(AVRational{100000, 1}, AVRational{1, 100000}), 1);
    EXPECT_EQ(av_cmp_q(AVRational{1, 100000}, AVRational{100000, 1}), -1);
    // 2/4 and 1/2 compare equal because their cross products, 2 × 2 and 1 × 4, are the same.
    EXPECT_EQ(av_cmp_q(AVRational{2, 4}, AVRational{1, 2}), 0);
    EXPECT_DOUBLE_EQ(av_q2d(AVRational{1, 4}), 0.25);
    EXPECT_EQ(av_clip(-5, 0, 10), 0);
    EXPECT_EQ(av_clip(50, 0, 10), 10);
}

} // namespace
