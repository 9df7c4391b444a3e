// The conversion between file names and the names the media libraries take.
#include "unicodefile.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

struct NameCase {
    const char* name;
    bool needsUnicode;
};

// Which names the libraries get as they are, and which take the
// "unicode:utf8:" form.
const NameCase kNameCases[] = {
    {"/home/anna/Videos/clip.mp4", false},
    {"clip 2.mp4", false},
    {"./a:b.mp4", false},    // first segment is "."
    {"/tmp/a:b.mp4", false}, // absolute: never a protocol
    {"/home/anna/Vidéos/été.mp4", true},
    {"/tmp/日本語 clip.avi", true},
    {"a:b.mp4", true},               // would name protocol "a"
    {"C:clip.avi", true},            // would name protocol "C"
    {"Unicode:clip.avi", true},      // protocol names are matched exactly
    {"http://例え.jp/ü.mp4", false}, // listed protocols pass even when not ASCII
    {"udp://239.0.0.1:1234", false},
    {"pipe:1", false},
    {"https://example.com/a.mp4", false}, // an address meant as one
    {"https://例え.jp/a.mp4", true},      // not listed, not ASCII
};

TEST(UnicodeNames, DecidesWhichNamesTakeTheUnicodeForm) {
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NeedsUnicodeName(c.name), c.needsUnicode);
        std::string url, error;
        ASSERT_TRUE(FileNameToUrl(c.name, url, error)) << error;
        EXPECT_EQ(url, c.needsUnicode ? std::string("unicode:utf8:") + c.name : c.name);
        EXPECT_EQ(IsUnicodeUrl(url.c_str()), c.needsUnicode);
        EXPECT_EQ(ContextFileName(url.c_str()), c.name);
    }
}

TEST(UnicodeNames, RecognisesTheUnicodeFormOnly) {
    EXPECT_TRUE(IsUnicodeUrl("unicode:utf8:x"));
    EXPECT_FALSE(IsUnicodeUrl("unicode:utf8:")); // nothing after the prefix
    EXPECT_FALSE(IsUnicodeUrl("unicode:utf8"));
    EXPECT_FALSE(IsUnicodeUrl("UNICODE:utf8:x"));
    EXPECT_FALSE(IsUnicodeUrl("/tmp/unicode:utf8:x"));
    EXPECT_FALSE(IsUnicodeUrl(nullptr));
    EXPECT_EQ(ContextFileName(nullptr), "");
    EXPECT_EQ(ContextFileName("/tmp/plain.mp4"), "/tmp/plain.mp4");
}

TEST(UnicodeNames, UrlToFileNameKeepsColonsOfTheName) {
    EXPECT_EQ(UrlToFileName("unicode:utf8:/tmp/a:b/c: d.mp4"), "/tmp/a:b/c: d.mp4");
    EXPECT_EQ(UrlToFileName("unicode:utf8:a:b.mp4"), "a:b.mp4");
}

TEST(UnicodeNames, RefusesNamesLongerThanTheLimit) {
    struct LengthCase {
        std::string name;
        bool fits;
    };
    const std::string e = "é"; // two bytes
    const LengthCase cases[] = {
        {"/" + std::string(2046, 'a'), true},      // 2047 bytes as is
        {"/" + std::string(2047, 'a'), false},     // 2048
        {"/" + std::string(2031, 'a') + e, true},  // 13 + 2034
        {"/" + std::string(2032, 'a') + e, false}, // 13 + 2035
    };
    for (const LengthCase& c : cases) {
        std::string url = "untouched", error;
        const bool fits = FileNameToUrl(c.name, url, error);
        EXPECT_EQ(fits, c.fits) << c.name.size();
        if (fits) {
            EXPECT_LE(url.size(), kMaxUrlLength);
            EXPECT_EQ(ContextFileName(url.c_str()), c.name);
        } else {
            EXPECT_TRUE(url.empty());
            EXPECT_NE(error.find("File name is too long"), std::string::npos) << error;
            EXPECT_NE(error.find("at most 2047"), std::string::npos) << error;
        }
    }
}

TEST(UnicodeNames, RefusesANameWithAZeroByte) {
    std::string url, error;
    EXPECT_FALSE(FileNameToUrl(std::string("/tmp/a\0b.mp4", 12), url, error));
    EXPECT_FALSE(error.empty());
}

// Every conversion has its own result, so threads converting at once never
// see each other's names.
TEST(UnicodeNames, ConversionsInParallelThreadsStayApart) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            const std::string name = "/tmp/thread " + std::to_string(t) + " ünïcode.mp4";
            for (int i = 0; i < 2000; ++i) {
                std::string url, error;
                if (!FileNameToUrl(name, url, error) || ContextFileName(url.c_str()) != name)
                    ++wrong[t];
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

} // namespace
