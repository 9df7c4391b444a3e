// The settings window's rules: lists filled from the profile, the stored
// choice, group enabling, Default, the keys Ok writes, and the checks of
// typed values.
#include "settingsform.h"
#include "testenv.h"

namespace {

// Each test gets a temporary home from TTempHomeTest. profile_ and settings_ are handles onto the
// format profile and the user's settings file. Tests rewrite those files after SetUp and expect
// each Load or Settings call to see the new contents.
class SettingsFormTest : public TTempHomeTest {
protected:
    void SetUp() override {
        // The base SetUp runs first so that global_ is ready before the two ini handles are taken
        // from it.
        TTempHomeTest::SetUp();
        profile_ = global_.Formats();
        settings_ = global_.Settings();
    }
    // Replaces the whole profile file, so any section written by an earlier call is gone.
    void Profile(const std::string& section) { WriteTextFile(global_.FormatFile(), section); }
    // Loads the [formatInfo7] section ("7") into a fresh state. zoomBefore seeds ZoomIndex, so a
    // test can see when loading leaves the zoom as it was, e.g. -1 staying -1 for an unknown
    // stored zoom.
    TSettingsState Load(TLoadMode mode = TLoadMode::Show, int zoomBefore = -1) {
        TSettingsState state;
        state.ZoomIndex = zoomBefore;
        LoadSettingsState(profile_, settings_, "7", mode, state);
        return state;
    }
    std::string Value(const TIniValues& values, const std::string& key) {
        for (const auto& [k, v] : values)
            if (SameText(k, key))
                return v;
        return "<none>";
    }
    // A state whose lists show `items` with item `index` selected.
    static void Choose(TSettingsState& state, TParam p, std::vector<std::string> items, int index) {
        state[p].Items = std::move(items);
        state[p].ItemIndex = index;
        // Text follows the selected item as a list would show it, or is empty for a negative
        // index; a non-negative index must lie inside items.
        state[p].Text = index >= 0 ? state[p].Items[static_cast<size_t>(index)] : "";
    }

    TIniFile profile_{""};
    TIniFile settings_{""};
};

// The i-keys give Default's indexes: iVideoSize=2 is "640x480", iVideoEncoder=1 is "H264",
// iSampleRate=2 is "44100". The para-keys are the h264 extras; paraGop=0 and paraQscale=abc are
// not valid and must be left out on Ok.
const char* const kFullProfile = "[formatInfo7]\n"
                                 "VideoSize=as source,320x240,640x480\n"
                                 "VideoBitRate=as source,256,768\n"
                                 "FrameRate=as source,25,29.97\n"
                                 "VideoEncoder=MPEG-4,H264\n"
                                 "SampleRate=as source,22050,44100\n"
                                 "AudioBitRate=as source,96,128\n"
                                 "AudioEncoder=AAC,GSM\n"
                                 "Channel=as source,mono 1 channel,stereo 2 channels\n"
                                 "Volume=25%,30%,100%\n"
                                 "iVideoSize=2\niFrameRate=1\niVideoBitRate=2\niVideoEncoder=1\n"
                                 "iAudioBitRate=1\niChannel=2\niVolume=2\niSampleRate=2\n"
                                 "iAudioEncoder=0\n"
                                 "paraCoder=0\nparaGop=0\nparaLevel=13\nparaBitExact=TRUE\n"
                                 "paraQscale=abc\n";

// Lists split on every comma. A trailing comma adds an empty last item, and ",," gives three empty
// items.
TEST_F(SettingsFormTest, ListsKeepEmptyItemsBetweenAndAfterCommas) {
    Profile("[formatInfo7]\nVideoEncoder=MPEG-4\nVideoSize=320x240,640x480,\nFrameRate=,,\n");
    const TSettingsState state = Load();
    EXPECT_EQ(state[TParam::VideoSize].Items, (std::vector<std::string>{"320x240", "640x480", ""}));
    EXPECT_EQ(state[TParam::FrameRate].Items, (std::vector<std::string>{"", "", ""}));
}

TEST_F(SettingsFormTest, GroupRuleDecidesWhatIsEnabled) {
    // No video encoder list: the whole video group is off, the frame size too.
    Profile("[formatInfo7]\nVideoSize=320x240\nAudioEncoder=MP3\nSampleRate=44100\n");
    TSettingsState state = Load();
    for (TParam p :
         {TParam::VideoSize, TParam::VideoBitRate, TParam::FrameRate, TParam::VideoEncoder})
        EXPECT_FALSE(state[p].Enabled) << static_cast<int>(p);
    EXPECT_FALSE(state.ZoomEnabled);
    // A disabled list is still filled; the single VideoSize item is kept.
    EXPECT_EQ(state[TParam::VideoSize].Items.size(), 1u);
    EXPECT_TRUE(state[TParam::SampleRate].Enabled);
    EXPECT_TRUE(state[TParam::Channel].Enabled); // "null" list, but the group has an encoder
    EXPECT_TRUE(state[TParam::Channel].Items.empty());
    EXPECT_FALSE(state[TParam::AudioBitRate].Enabled); // an empty bit-rate list is always off

    // With an encoder list a member whose own list is missing is on but empty.
    Profile("[formatInfo7]\nVideoEncoder=MPEG-4\n");
    state = Load();
    EXPECT_TRUE(state[TParam::FrameRate].Enabled);
    EXPECT_TRUE(state[TParam::FrameRate].Items.empty());
    EXPECT_TRUE(state.ZoomEnabled);
    // This profile has no audio encoder list, so the audio encoder box is off.
    EXPECT_FALSE(state[TParam::AudioEncoder].Enabled);
}

// In Show mode the stored choice overrides the profile's indexes. A stored index of -1 brings back
// the typed para text.
TEST_F(SettingsFormTest, StoredChoiceIsSelectedAndTypedValuesComeBackOnShow) {
    Profile(kFullProfile);
    // iVideoSize=-1 with typed "352x288"; iFrameRate=-1 with "29.97", which equals item 2;
    // iVideoBitRate=9 lies beyond the three items; iChannel=1 is "mono 1 channel"; no iSampleRate
    // at all.
    WriteTextFile(global_.SettingsFile(), "[formatInfo7]\niVideoSize=-1\nparaVideoSize=352x288\n"
                                          "iFrameRate=-1\nparaFrameRate=29.97\n"
                                          "iVideoBitRate=9\niChannel=1\niVolume=-1\n"
                                          "paraZoom=lbox\n");
    TSettingsState state = Load(TLoadMode::Show);
    EXPECT_EQ(state[TParam::VideoSize].ItemIndex, -1);
    // The typed frame size comes back as text even though no item matches it.
    EXPECT_EQ(state[TParam::VideoSize].Text, "352x288");
    EXPECT_EQ(state[TParam::FrameRate].ItemIndex, 2);     // not editable: the matching item
    EXPECT_EQ(state[TParam::VideoBitRate].ItemIndex, -1); // beyond the list: nothing
    EXPECT_EQ(state[TParam::VideoBitRate].Text, "");
    EXPECT_EQ(state[TParam::SampleRate].ItemIndex, 0); // missing index: the first item
    EXPECT_EQ(state[TParam::Channel].Text, "mono 1 channel");
    EXPECT_EQ(state[TParam::Volume].ItemIndex, -1);
    // The stored zoom "lbox" selects index 1.
    EXPECT_EQ(state.ZoomIndex, 1);

    // Another format chosen in the window: a negative index selects nothing.
    state = Load(TLoadMode::FormatChange);
    // FormatChange drops the typed texts: both VideoSize and FrameRate come back empty.
    EXPECT_EQ(state[TParam::VideoSize].ItemIndex, -1);
    EXPECT_EQ(state[TParam::VideoSize].Text, "");
    EXPECT_EQ(state[TParam::FrameRate].Text, "");
}

// Nothing stored gives 0. An unknown stored value keeps whatever index came in. "pan" gives 2 in
// either mode.
TEST_F(SettingsFormTest, ZoomFollowsTheStoredValueOnly) {
    Profile(kFullProfile);
    EXPECT_EQ(Load(TLoadMode::Show, -1).ZoomIndex, 0); // nothing stored: "full"
    WriteTextFile(global_.SettingsFile(), "[formatInfo7]\nparaZoom=center\n");
    EXPECT_EQ(Load(TLoadMode::Show, -1).ZoomIndex, -1); // unknown value: left as it was
    EXPECT_EQ(Load(TLoadMode::Show, 2).ZoomIndex, 2);
    WriteTextFile(global_.SettingsFile(), "[formatInfo7]\nparaZoom=pan\n");
    // The stored "pan" overwrites the 0 passed in, even on FormatChange.
    EXPECT_EQ(Load(TLoadMode::FormatChange, 0).ZoomIndex, 2);
}

// Default takes the profile's i-keys: iVideoSize=2 gives "640x480", iVideoEncoder=1 gives "H264",
// iSampleRate=2 gives "44100". It also resets the zoom to 0 although "pan" was stored, and
// replaces the typed "2x2" size.
TEST_F(SettingsFormTest, DefaultSelectsTheProfileIndexes) {
    Profile(kFullProfile);
    WriteTextFile(global_.SettingsFile(), "[formatInfo7]\niVideoSize=-1\nparaVideoSize=2x2\n"
                                          "paraZoom=pan\n");
    TSettingsState state = Load();
    ApplyDefaultIndexes(profile_, "7", state);
    EXPECT_EQ(state[TParam::VideoSize].ItemIndex, 2);
    EXPECT_EQ(state[TParam::VideoSize].Text, "640x480");
    EXPECT_EQ(state[TParam::VideoEncoder].Text, "H264");
    EXPECT_EQ(state[TParam::SampleRate].Text, "44100");
    EXPECT_EQ(state.ZoomIndex, 0);
}

TEST_F(SettingsFormTest, OkWritesIndexesTextsAndTranslatedNames) {
    Profile(kFullProfile);
    TSettingsState state = Load();
    ApplyDefaultIndexes(profile_, "7", state);
    state[TParam::VideoBitRate].ItemIndex = -1; // typed by the user
    state[TParam::VideoBitRate].Text = "1234";
    // The first pair is always Description, with the name passed in.
    const TIniValues values = SettingsValues(profile_, "7", "My format", state);
    EXPECT_EQ(values.front(), (std::pair<std::string, std::string>{"Description", "My format"}));
    EXPECT_EQ(Value(values, "iVideoSize"), "2");
    // A typed value is stored as index -1 plus its text under the para key.
    EXPECT_EQ(Value(values, "iVideoBitRate"), "-1");
    EXPECT_EQ(Value(values, "paraVideoBitRate"), "1234");
    EXPECT_EQ(Value(values, "paraVideoSize"), "640x480");
    // iFrameRate=1 selects "25".
    EXPECT_EQ(Value(values, "paraFrameRate"), "25");
    EXPECT_EQ(Value(values, "paraZoom"), "full");
    // Names are translated on the way out: "H264" becomes "libx264", "AAC" (iAudioEncoder=0)
    // becomes "libfaac", "stereo 2 channels" becomes "2" and "100%" becomes "256".
    EXPECT_EQ(Value(values, "paraVideoEncoder"), "libx264");
    EXPECT_EQ(Value(values, "paraAudioEncoder"), "libfaac");
    EXPECT_EQ(Value(values, "paraChannel"), "2");
    EXPECT_EQ(Value(values, "paraVolume"), "256"); // 100%
    EXPECT_EQ(Value(values, "paraSampleRate"), "44100");
    // h264 extras: 0 is a valid coder but no valid GOP; "TRUE" reads as true.
    EXPECT_EQ(Value(values, "paraCoder"), "0");
    EXPECT_EQ(Value(values, "paraGop"), "<none>");
    EXPECT_EQ(Value(values, "paraLevel"), "13");
    EXPECT_EQ(Value(values, "paraBitExact"), "TRUE");
    EXPECT_EQ(Value(values, "paraQscale"), "<none>");
}

// Each chosen item here is unknown to the tables. "30%" has no volume value, "Stereo 2 Channels"
// differs in case, "VP8" has no encoder name, and zoom index -1 has no word. With the encoder no
// longer H264, paraCoder is not written either.
TEST_F(SettingsFormTest, OkLeavesOutWhatTheTablesDoNotKnow) {
    Profile(kFullProfile);
    TSettingsState state = Load();
    Choose(state, TParam::Volume, {"30%", "100%"}, 0);
    Choose(state, TParam::Channel, {"Stereo 2 Channels"}, 0); // exact comparison
    Choose(state, TParam::VideoEncoder, {"MPEG-4", "VP8"}, 1);
    state.ZoomIndex = -1;
    const TIniValues values = SettingsValues(profile_, "7", "x", state);
    for (const char* key :
         {"paraVolume", "paraChannel", "paraVideoEncoder", "paraZoom", "paraCoder"})
        EXPECT_EQ(Value(values, key), "<none>") << key;
    // The same list with "100%" selected writes 256, so the omission depends on the item chosen,
    // not on the list.
    Choose(state, TParam::Volume, {"30%", "100%"}, 1);
    EXPECT_EQ(Value(SettingsValues(profile_, "7", "x", state), "paraVolume"), "256");
}

// The encoder name is matched ignoring case ("gSm"). GSM forces 8000 Hz and one channel over the
// default 44100 and stereo. The count checks that the forced rate replaces the sample rate key
// instead of adding a second one.
TEST_F(SettingsFormTest, GsmForcesEightKilohertzMono) {
    Profile(kFullProfile);
    TSettingsState state = Load();
    ApplyDefaultIndexes(profile_, "7", state);
    Choose(state, TParam::AudioEncoder, {"gSm"}, 0);
    const TIniValues values = SettingsValues(profile_, "7", "x", state);
    EXPECT_EQ(Value(values, "paraAudioEncoder"), "libgsm");
    EXPECT_EQ(Value(values, "paraSampleRate"), "8000");
    EXPECT_EQ(Value(values, "paraChannel"), "1");
    int sampleRateKeys = 0;
    for (const auto& kv : values)
        sampleRateKeys += SameText(kv.first, "paraSampleRate") ? 1 : 0;
    EXPECT_EQ(sampleRateKeys, 1);
}

TEST_F(SettingsFormTest, KeepTracksIsOfferedByTheProfileAndStoredAsChosen) {
    // Offered, on by default.
    Profile(std::string(kFullProfile) + "KeepTracks=1\n");
    TSettingsState state = Load();
    EXPECT_TRUE(state.KeepTracksEnabled);
    EXPECT_TRUE(state.KeepTracks);
    // The profile default is written when the user has not changed it.
    EXPECT_EQ(Value(SettingsValues(profile_, "7", "x", state), "paraKeepTracks"), "1");
    // The user's choice wins over the default; Default brings it back.
    WriteTextFile(global_.SettingsFile(), "[formatInfo7]\nparaKeepTracks=0\n");
    // Unlike typed texts, the stored paraKeepTracks=0 still applies on FormatChange.
    state = Load(TLoadMode::FormatChange);
    EXPECT_FALSE(state.KeepTracks);
    EXPECT_EQ(Value(SettingsValues(profile_, "7", "x", state), "paraKeepTracks"), "0");
    // Default brings back the profile's value, true.
    ApplyDefaultIndexes(profile_, "7", state);
    EXPECT_TRUE(state.KeepTracks);
    // Offered, off by default.
    Profile(std::string(kFullProfile) + "KeepTracks=0\n");
    // An empty settings file, so nothing stored can override the profile's 0.
    WriteTextFile(global_.SettingsFile(), "");
    state = Load();
    EXPECT_TRUE(state.KeepTracksEnabled);
    EXPECT_FALSE(state.KeepTracks);
    // Not offered: disabled, unchecked whatever is stored, and nothing written.
    Profile(kFullProfile);
    WriteTextFile(global_.SettingsFile(), "[formatInfo7]\nparaKeepTracks=1\n");
    state = Load();
    EXPECT_FALSE(state.KeepTracksEnabled);
    EXPECT_FALSE(state.KeepTracks);
    EXPECT_EQ(Value(SettingsValues(profile_, "7", "x", state), "paraKeepTracks"), "<none>");
}

// A "Copy" encoder leaves its own box on but turns off every list it would tune, and the zoom too.
// "Copy" is written as "copy".
TEST_F(SettingsFormTest, CopiedStreamsLeaveNothingToTune) {
    Profile("[formatInfo7]\nVideoEncoder=Copy\nAudioEncoder=Copy\n"
            "VideoSize=as source,320x240\nSampleRate=44100\nChannel=stereo 2 channels\n");
    TSettingsState state = Load();
    EXPECT_TRUE(state[TParam::VideoEncoder].Enabled);
    EXPECT_TRUE(state[TParam::AudioEncoder].Enabled);
    for (TParam p : {TParam::VideoSize, TParam::VideoBitRate, TParam::FrameRate, TParam::SampleRate,
                     TParam::AudioBitRate, TParam::Channel, TParam::Volume})
        EXPECT_FALSE(state[p].Enabled) << static_cast<int>(p);
    EXPECT_FALSE(state.ZoomEnabled);
    const TIniValues values = SettingsValues(profile_, "7", "x", state);
    EXPECT_EQ(Value(values, "paraVideoEncoder"), "copy");
    EXPECT_EQ(Value(values, "paraAudioEncoder"), "copy");
    // An encoder beside the copy keeps its lists.
    Profile("[formatInfo7]\nVideoEncoder=Copy\nAudioEncoder=Opus\nSampleRate=48000\n"
            "iAudioEncoder=0\n");
    state = Load();
    EXPECT_TRUE(state[TParam::SampleRate].Enabled);
    EXPECT_EQ(Value(SettingsValues(profile_, "7", "x", state), "paraAudioEncoder"), "libopus");
}

// "as source" is valid in any case. Odd sides are rounded down to even (721x481 becomes 720x480)
// and a zero side becomes 2. A missing side, no "x", non-digits or a minus sign are invalid.
// Corrected is empty unless a correction was made.
TEST(SettingsChecks, FrameSize) {
    struct Case {
        const char* text;
        TFrameSizeCheck::TKind kind;
        const char* corrected;
    };
    const Case cases[] = {
        {"640x480", TFrameSizeCheck::fsValid, ""},
        {"AS Source", TFrameSizeCheck::fsValid, ""},
        {"721x481", TFrameSizeCheck::fsCorrected, "720x480"},
        {"0x240", TFrameSizeCheck::fsCorrected, "2x240"},
        {"640x0", TFrameSizeCheck::fsCorrected, "640x2"},
        {"720x", TFrameSizeCheck::fsInvalid, ""},
        {"720480", TFrameSizeCheck::fsInvalid, ""},
        {"axb", TFrameSizeCheck::fsInvalid, ""},
        {"-4x2", TFrameSizeCheck::fsInvalid, ""},
    };
    for (const Case& c : cases) {
        const TFrameSizeCheck check = CheckFrameSize(c.text);
        EXPECT_EQ(check.Kind, c.kind) << c.text;
        EXPECT_EQ(check.Corrected, c.corrected) << c.text;
    }
    // The message names the corrected value after a newline.
    EXPECT_EQ(CheckFrameSize("721x481").Message,
              "Frame Size must be a multiple of 2.\nThe correct value:720x480");
}

// Video bit rates accept digits only, the exact lower-case "as source" or the quality items in
// their exact case. Audio bit rates allow one decimal point among digits; "." alone fails. Sample
// rates accept digits only and no source word.
TEST(SettingsChecks, RatesAcceptNumbersAndTheExactSourceWord) {
    EXPECT_TRUE(IsValidVideoBitRate("768"));
    EXPECT_TRUE(IsValidVideoBitRate("as source"));
    EXPECT_FALSE(IsValidVideoBitRate("AS SOURCE"));
    EXPECT_FALSE(IsValidVideoBitRate("76.8"));
    EXPECT_FALSE(IsValidVideoBitRate(""));
    // The constant-quality items of the newer formats, exactly as offered.
    EXPECT_TRUE(IsValidVideoBitRate("Quality: high"));
    EXPECT_TRUE(IsValidVideoBitRate("Quality: small file"));
    EXPECT_FALSE(IsValidVideoBitRate("quality: high"));
    EXPECT_TRUE(IsValidAudioBitRate("96.5"));
    EXPECT_TRUE(IsValidAudioBitRate("128"));
    EXPECT_FALSE(IsValidAudioBitRate("1.2.3"));
    EXPECT_FALSE(IsValidAudioBitRate("."));
    EXPECT_TRUE(IsValidSampleRate("44100"));
    EXPECT_FALSE(IsValidSampleRate("44.1"));
    EXPECT_FALSE(IsValidSampleRate("As source"));
}

// Numeric boxes take digits and backspace and reject anything else with a message. The size box
// takes a lower-case "x" only once and silently ignores a second one or "X".
TEST(SettingsChecks, TypedKeys) {
    EXPECT_EQ(CheckNumericKey(U'7'), TKeyCheck::Accept);
    EXPECT_EQ(CheckNumericKey(kBackspace), TKeyCheck::Accept);
    EXPECT_EQ(CheckNumericKey(U'.'), TKeyCheck::RejectWithMessage);
    EXPECT_EQ(CheckNumericKey(U'a'), TKeyCheck::RejectWithMessage);
    EXPECT_EQ(CheckVideoSizeKey(U'x', "640"), TKeyCheck::Accept);
    EXPECT_EQ(CheckVideoSizeKey(U'x', "640x"), TKeyCheck::RejectSilently);
    EXPECT_EQ(CheckVideoSizeKey(U'X', "640"), TKeyCheck::RejectSilently);
    EXPECT_EQ(CheckVideoSizeKey(U'4', "640x"), TKeyCheck::Accept);
}

} // namespace
