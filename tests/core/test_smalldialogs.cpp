// The rules of the preferences, media information and web links.
#include "ffloader.h"
#include "fixtures.h"
#include "globalobject.h"
#include "mediainfo.h"
#include "preferences.h"
#include "probe.h"
#include "testenv.h"
#include "weblinks.h"

namespace {

class PreferencesTest : public TTempHomeTest {
protected:
    void SetUp() override {
        TTempHomeTest::SetUp();
        settings_ = global_.Settings();
    }
    std::string Stored(const char* key) { return settings_.ReadString("settings", key, "<none>"); }
    TIniFile settings_{""};
};

// The first argument is the requested state and the second the partner's. A box may go off only
// while its partner is on; otherwise it stays checked.
TEST(Preferences, ABoxOfAPairCannotGoOffWhileItsPartnerIsOff) {
    EXPECT_TRUE(PairedCheckState(false, false)); // unchecking Full Size, Small Size off
    EXPECT_FALSE(PairedCheckState(false, true));
    EXPECT_TRUE(PairedCheckState(true, false));
    EXPECT_TRUE(PairedCheckState(true, true));
}

TEST_F(PreferencesTest, ReadsStoredValuesWithTheirDefaults) {
    // With no settings file, every box is on, the quality is 30 and the priority 1.
    TPreferenceValues v = ReadPreferences(settings_);
    EXPECT_TRUE(v.FullSize && v.SmallSize && v.Bmp && v.Jpg);
    EXPECT_EQ(v.JpgQuality, 30);
    EXPECT_EQ(v.Priority, 1);

    WriteTextFile(global_.SettingsFile(), "[settings]\nPriority=3\nsnapFullSize=0\n"
                                          "snapSmallSize=0\nsnapBmp=0\nsnapJpg=1\njpgCmp=0\n");
    v = ReadPreferences(settings_);
    EXPECT_EQ(v.Priority, 3); // the key's case does not matter
    EXPECT_TRUE(v.FullSize);  // both sizes off in the file: Full Size is shown on
    EXPECT_FALSE(v.SmallSize);
    EXPECT_FALSE(v.Bmp);
    EXPECT_TRUE(v.Jpg);
    // A stored quality of 0 is out of range, so 30 is used.
    EXPECT_EQ(v.JpgQuality, 30); // out of range
    // Priority 9 is out of range and falls back to 1.
    WriteTextFile(global_.SettingsFile(), "[settings]\npriority=9\n");
    EXPECT_EQ(ReadPreferences(settings_).Priority, 1);
}

// A quality text of "0" or "" leaves jpgCmp as stored. An empty snapshot folder stores the default
// folder passed in. The key match ignores case, so the existing SnapOutPutDir spelling is updated
// in place; the final search shows the lower-case spelling never reaches the file.
TEST_F(PreferencesTest, OkStoresEveryValueButAQualityOfZero) {
    WriteTextFile(global_.SettingsFile(), "[settings]\nSnapOutPutDir=/old\njpgCmp=44\n");
    TPreferenceValues v = DefaultPreferences("/videos/clipvane");
    v.SnapFolder.clear();
    v.Priority = 3;
    ASSERT_TRUE(StorePreferences(settings_, v, "0", "/videos/clipvane"));
    EXPECT_EQ(Stored("jpgCmp"), "44");
    EXPECT_EQ(Stored("snapOutPutDir"), "/videos/clipvane"); // same key as SnapOutPutDir
    EXPECT_EQ(Stored("snapBmp"), "1");
    EXPECT_EQ(Stored("snapJpg"), "0");
    EXPECT_EQ(Stored("snapFullSize"), "1");
    EXPECT_EQ(Stored("snapSmallSize"), "0");
    EXPECT_EQ(Stored("priority"), "3");
    EXPECT_EQ(ReadTextFile(global_.SettingsFile()).find("snapOutPutDir"), std::string::npos);

    v.SnapFolder = "/snaps";
    ASSERT_TRUE(StorePreferences(settings_, v, "55", "/videos/clipvane"));
    EXPECT_EQ(Stored("jpgCmp"), "55");
    EXPECT_EQ(Stored("SnapOutPutDir"), "/snaps");
    ASSERT_TRUE(StorePreferences(settings_, v, "", "/videos/clipvane"));
    EXPECT_EQ(Stored("jpgCmp"), "55");
}

// Default differs from the read defaults: quality 20 instead of 30, with only BMP and Full Size
// on.
TEST_F(PreferencesTest, DefaultButtonValues) {
    const TPreferenceValues v = DefaultPreferences("/d");
    EXPECT_EQ(v.SnapFolder, "/d");
    EXPECT_TRUE(v.Bmp);
    EXPECT_FALSE(v.Jpg);
    EXPECT_TRUE(v.FullSize);
    EXPECT_FALSE(v.SmallSize);
    EXPECT_EQ(v.Priority, 1);
    EXPECT_EQ(v.JpgQuality, 20);
}

// Durations are in microseconds and cut, not rounded, to three decimals (83456789 gives 83.456); a
// negative duration gives "". A metadata line that merely contains "Audio:" is not taken, while a
// bare "Audio:" line is. Frame rates show up to three decimals without trailing zeros: 30000/1001
// gives 29.97.
TEST(MediaInfo, Texts) {
    EXPECT_EQ(DurationText(83456789), "83.456 Second");
    EXPECT_EQ(DurationText(7000), "0.007 Second");
    EXPECT_EQ(DurationText(-1), "");
    EXPECT_EQ(AudioFormatFromDump("File Name: a.mp3\r\n  Stream #0, 1/14112000: Audio: mp3, "
                                  "44100 Hz, stereo, fltp, 128 kb/s\r\n"),
              "mp3");
    EXPECT_EQ(AudioFormatFromDump("  title           : Audio: live, 2010\r\n"
                                  "  Stream #1, 1/1000: Audio: aac (LC), 48000 Hz\r\n"),
              "aac (LC)");
    EXPECT_EQ(AudioFormatFromDump("Audio: mp3, 44100 Hz, stereo"), "mp3");
    EXPECT_EQ(AudioFormatFromDump("Stream #0: Video: mpeg4\r\n"), "");
    EXPECT_EQ(FrameRateText(30000, 1001), "29.97");
    EXPECT_EQ(FrameRateText(25, 1), "25");
    EXPECT_EQ(FrameRateText(24000, 1001), "23.976");
    EXPECT_EQ(FrameRateText(0, 0), "");
}

// Names of up to 45 characters stay whole. Longer ones keep 40 characters, then "...", the
// extension and two spaces.
TEST(MediaInfo, LongNamesAreShortenedByCharacters) {
    const std::string short45 = "/videos/" + std::string(33, 'a') + ".mp4";
    ASSERT_EQ(short45.size(), 45u);
    EXPECT_EQ(ShortSourceName(short45), short45);
    const std::string long46 = "/videos/" + std::string(34, 'a') + ".mp4";
    EXPECT_EQ(ShortSourceName(long46), long46.substr(0, 40) + "...mp4  ");
    // 46 characters of two bytes each: cut after 40 characters, not 40 bytes.
    std::string wide;
    // 42 two-byte characters plus ".avi" make 46 characters in 88 bytes; 40 characters are the
    // first 80 bytes.
    for (int i = 0; i < 42; ++i)
        wide += "\xc3\xa9"; // é
    wide += ".avi";
    EXPECT_EQ(ShortSourceName(wide), wide.substr(0, 80) + "...avi  ");
}

// The engine libraries are loaded once per suite; each test stops with the loader's error if that
// failed.
class MediaInfoProbeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { loaded_ = FFLoader().LoadLibs(EngineLibraries); }
    void SetUp() override { ASSERT_TRUE(loaded_) << FFLoader().LastError(); }
    static bool loaded_;
};
bool MediaInfoProbeTest::loaded_ = false;

TEST_F(MediaInfoProbeTest, VideoAndAudioFieldsFromAFile) {
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(fixtures::FixturePath("mpeg4_mp3.avi")));
    const TMediaInfoFields f = MediaInfoFromProbe(probe);
    EXPECT_EQ(f.SourceName, ShortSourceName(fixtures::FixturePath("mpeg4_mp3.avi")));
    EXPECT_NE(f.FileLength.find(" Second"), std::string::npos);
    EXPECT_EQ(f.Format, "avi");
    EXPECT_EQ(f.VideoCodec.rfind("mpeg4", 0), 0u) << f.VideoCodec; // "mpeg4(MPEG-4 part 2)"
    EXPECT_EQ(f.Resolution, "320x240");
    EXPECT_EQ(f.FrameRate, "25");
    // Two seconds of pictures; AVI declares one more frame in its duration.
    EXPECT_TRUE(f.TotalFrame == "50" || f.TotalFrame == "51") << f.TotalFrame;
    EXPECT_EQ(f.SampleRate, "44100");
    EXPECT_EQ(f.Channel, "2");
    EXPECT_EQ(f.AudioFormat.rfind("mp3", 0), 0u) << f.AudioFormat;
    EXPECT_NE(f.AudioBitRate.find(" kbit/s"), std::string::npos) << f.AudioBitRate;
}

// From 1000 up the rate is rounded to kbit/s (127600 gives 128). Below that it stays in bit/s, and
// zero or negative gives "".
TEST(MediaInfo, BitRatesWithTheirUnit) {
    EXPECT_EQ(BitRateText(768000), "768 kbit/s");
    EXPECT_EQ(BitRateText(127600), "128 kbit/s");
    EXPECT_EQ(BitRateText(600), "600 bit/s");
    EXPECT_EQ(BitRateText(0), "");
    EXPECT_EQ(BitRateText(-1), "");
}

TEST_F(MediaInfoProbeTest, RatesTheFileDoesNotStoreAreShownAsUnknown) {
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(fixtures::FixturePath("ten_seconds.mkv")));
    const TMediaInfoFields f = MediaInfoFromProbe(probe);
    EXPECT_EQ(f.BitRate, "unknown"); // Matroska keeps no rate per stream
    EXPECT_EQ(f.AudioBitRate, "unknown");
}

TEST_F(MediaInfoProbeTest, AnAudioFileShowsItsAudioAndNoVideo) {
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(fixtures::FixturePath("tone.mp3")));
    const TMediaInfoFields f = MediaInfoFromProbe(probe);
    EXPECT_EQ(f.Format, "mp3");
    EXPECT_EQ(f.Resolution, "");
    EXPECT_EQ(f.FrameRate, "");
    EXPECT_EQ(f.TotalFrame, "");
    EXPECT_EQ(f.Channel, "1");
    EXPECT_EQ(f.AudioFormat.rfind("mp3", 0), 0u) << f.AudioFormat;
}

// Help and product pages return the set addresses. The share links embed the product address, and
// no link may contain a space, so the title's space is written as %20.
TEST(WebLinks, PagesAndShareAddresses) {
    TGlobalObject global;
    global.SetProductUrl("https://p.example/c.htm");
    global.SetHelpUrl("https://p.example/help.htm");
    EXPECT_EQ(WebPageUrl(TWebPage::wpHelp, global), "https://p.example/help.htm");
    EXPECT_EQ(WebPageUrl(TWebPage::wpProduct, global), "https://p.example/c.htm");
    EXPECT_NE(WebPageUrl(TWebPage::wpSupport, global).find("/support.htm"), std::string::npos);
    struct Case {
        TWebPage page;
        const char* part;
    };
    const Case cases[] = {
        {TWebPage::wpFacebook, "www.facebook.com/sharer/sharer.php?u=https://p.example/c.htm"},
        {TWebPage::wpTwitter, "/intent/tweet?text=Plumo"},
        {TWebPage::wpTwitter, "&url=https://p.example/c.htm"},
        {TWebPage::wpReddit, "/submit?url=https://p.example/c.htm&title=Plumo%20WMV"},
    };
    for (const Case& c : cases) {
        const std::string url = WebPageUrl(c.page, global);
        EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
        EXPECT_NE(url.find(c.part), std::string::npos) << url;
        EXPECT_EQ(url.find(' '), std::string::npos) << url;
    }
}

} // namespace
