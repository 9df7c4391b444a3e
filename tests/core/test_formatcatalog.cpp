/*
 * Checks the catalogue from FormatCatalogue against a letter-for-letter copy of what the user
 * sees, together with the lookups built on it. The first test flattens the categories into
 * TExpectedEntry rows and compares them field by field with kExpected, keeping a header only on
 * each category's first entry. Further tests cover FindCatalogEntry by code and the mapping of old
 * spellings by CanonicalFormatName. The last test shows that FormatSectionName names the same
 * section in both the settings file and the format file.
 */
#include "formatcatalog.h"
#include "globalobject.h"
#include "testenv.h"

#include <set>

namespace {

// The header pointer is null on every entry but a category's first, so the null pattern marks
// where each category begins.
struct TExpectedEntry {
    int category;
    const char* header; // on the first entry of a category
    int code;
    const char* name;
};

// The catalogue as the user sees it, letter for letter.
const TExpectedEntry kExpected[] = {
    {0, "Windows Media Video", 0, "WMV Video(*.wmv)"},
    {1, "MPEG-4 Video Formats", 100, "MPEG-4 Video(*.mp4)"},
    {1, nullptr, 101, "H.264/MPEG-4 AVC Video(*.mp4)"},
    {1, nullptr, 1, "Apple iPod Video MPEG-4 Movie (*.mp4)"},
    {2, "General Video Formats", 200, "MPEG-1 Video (*.mpg)"},
    {2, nullptr, 201, "MPEG-2 Video (*.mpg)"},
    {2, nullptr, 202, "MPEG-4 Video (*.mp4)"},
    {2, nullptr, 203, "H.264/MPEG-4 AVC Video (*.mp4)"},
    {2, nullptr, 204, "AVI Video (*.avi)"},
    {2, nullptr, 205, "WMV Video (*.wmv)"},
    {2, nullptr, 206, "Divx Video (*.avi)"},
    {2, nullptr, 207, "Xvid Video (*.avi)"},
    {2, nullptr, 208, "DV - NTSC -Digital Video Format (*.dv)"},
    {2, nullptr, 209, "DV - PAL -Digital Video Format (*.dv)"},
    {3, "General Audio Formats", 300, "MP3 MPEG Layer-3 Audio (*.mp3)"},
    {3, nullptr, 301, "AAC Advanced Audio Codec (*.aac)"},
    {3, nullptr, 302, "M4A MPEG-4 Audio (*.m4a)"},
    {3, nullptr, 303, "WMA - Windows Media Audio (*.wma)"},
    {3, nullptr, 304, "WAV - Waveform Audio (*.wav)"},
    {3, nullptr, 305, "OGG Vorbis Audio Codec (*.ogg)"},
    {3, nullptr, 306, "AC-3 Audio Codec (*.ac3)"},
    {4, "Modern formats", 400, "MKV Video H.264 + AAC (*.mkv)"},
    {4, nullptr, 401, "MKV Video H.265/HEVC + AAC (*.mkv)"},
    {4, nullptr, 402, "MP4 Video H.265/HEVC + AAC (*.mp4)"},
    {4, nullptr, 403, "WebM Video VP9 + Opus (*.webm)"},
    {4, nullptr, 404, "WebM Video AV1 + Opus (*.webm)"},
    {4, nullptr, 405, "MKV Video AV1 + Opus (*.mkv)"},
    {4, nullptr, 406, "Copy streams into MKV (*.mkv)"},
    {4, nullptr, 407, "FLAC Free Lossless Audio (*.flac)"},
    {4, nullptr, 408, "Opus Audio (*.opus)"},
    {4, nullptr, 409, "MKA Matroska Audio (*.mka)"},
};

TEST(FormatCatalogue, MatchesTheListShownToTheUser) {
    std::vector<TExpectedEntry> actual;
    auto categories = FormatCatalogue();
    for (size_t c = 0; c < categories.size(); ++c) {
        const auto& entries = categories[c].Entries;
        for (size_t e = 0; e < entries.size(); ++e) {
            // The header's data() pointer is taken only for e == 0. Every later entry of the
            // category records null.
            actual.push_back({static_cast<int>(c), e == 0 ? categories[c].Header.data() : nullptr,
                              entries[e].FormatCode, entries[e].Name.data()});
            // The first-run entry is exempt. In kExpected every other code fits category*100 +
            // position (203 is category 2's fourth entry), but the entry with code 1 sits third in
            // category 1.
            if (entries[e].FormatCode != kFirstRunFormatCode) {
                EXPECT_EQ(entries[e].FormatCode,
                          FormatCodeOf(static_cast<int>(c), static_cast<int>(e)));
            }
        }
        // Each category is checked against the cap, not just the catalogue as a whole.
        EXPECT_LE(entries.size(), static_cast<size_t>(kMaxEntriesPerCategory));
    }
    // ASSERT stops the test here, so the loop below never reads past kExpected when the counts
    // differ.
    ASSERT_EQ(actual.size(), std::size(kExpected));
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].category, kExpected[i].category) << i;
        EXPECT_EQ(actual[i].code, kExpected[i].code) << i;
        EXPECT_STREQ(actual[i].name, kExpected[i].name) << i;
        // Presence is compared on its own, so a missing header is reported as such. The text is
        // compared only when both sides have one.
        EXPECT_EQ(actual[i].header == nullptr, kExpected[i].header == nullptr) << i;
        if (actual[i].header != nullptr && kExpected[i].header != nullptr) {
            EXPECT_STREQ(actual[i].header, kExpected[i].header) << i;
        }
    }
}

// Codes 0 and 205 have names that differ only by a blank. The set insert fails on any exact
// duplicate, and each lookup must return its own name. Code 210 comes after 209, the last code of
// category 2, so it must find nothing.
TEST(FormatCatalogue, NamesDifferingOnlyByABlankStayDistinct) {
    std::set<std::string_view> names;
    for (const auto& category : FormatCatalogue())
        for (const auto& entry : category.Entries)
            EXPECT_TRUE(names.insert(entry.Name).second) << entry.Name;
    ASSERT_NE(FindCatalogEntry(0), nullptr);
    ASSERT_NE(FindCatalogEntry(205), nullptr);
    EXPECT_EQ(FindCatalogEntry(0)->Name, "WMV Video(*.wmv)");
    EXPECT_EQ(FindCatalogEntry(205)->Name, "WMV Video (*.wmv)");
    EXPECT_EQ(FindCatalogEntry(210), nullptr);
    // The first-run format can be chosen again.
    ASSERT_NE(FindCatalogEntry(kFirstRunFormatCode), nullptr);
    EXPECT_EQ(FindCatalogEntry(kFirstRunFormatCode)->Name, kFirstRunFormatName);
}

// Known misspellings and the short name map to the current names. A name that is already current,
// or unknown, comes back unchanged.
TEST(FormatCatalogue, NamesStoredWithOldSpellingsReadBack) {
    EXPECT_EQ(CanonicalFormatName("AAC Advenced Audio Codec (*.aac)"),
              "AAC Advanced Audio Codec (*.aac)");
    EXPECT_EQ(CanonicalFormatName("WMA - Windows Meida Audio (*.wma)"),
              "WMA - Windows Media Audio (*.wma)");
    EXPECT_EQ(CanonicalFormatName("iPod Video MPEG-4"), kFirstRunFormatName);
    EXPECT_EQ(CanonicalFormatName("WMV Video (*.wmv)"), "WMV Video (*.wmv)");
    EXPECT_EQ(CanonicalFormatName("Another edition's format"), "Another edition's format");
}

using FormatSectionTest = TTempHomeTest;

// FormatSectionName prefixes the code with "formatInfo". The stored code 7 is not in the
// catalogue, yet it still selects its own section in both files. kFirstRunFormatCode is only the
// fallback for a missing FormatCode.
TEST_F(FormatSectionTest, FormatCodeSelectsTheSectionOfBothFiles) {
    EXPECT_EQ(FormatSectionName(101), "formatInfo101");
    EXPECT_EQ(FormatSectionName(0), "formatInfo0");
    TIniFile settings = global_.Settings();
    ASSERT_TRUE(settings.WriteString("settings", "FormatCode", "7"));
    WriteTextFile(global_.FormatFile(), "[formatInfo7]\nFileExt=avi\n[formatInfo1]\nFileExt=mp4\n");
    ASSERT_TRUE(settings.WriteString("formatInfo7", "paraZoom", "lbox"));
    int code = settings.ReadInteger("settings", "FormatCode", kFirstRunFormatCode);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(global_.Formats().ReadString(FormatSectionName(code), "FileExt", "mp4"), "avi");
    EXPECT_EQ(settings.ReadString(FormatSectionName(code), "paraZoom", "full"), "lbox");
}

} // namespace
