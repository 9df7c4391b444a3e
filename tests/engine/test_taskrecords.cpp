// The task records: their defaults, the extra-option text, and the option
// calls an input or output record turns into, compared with the same task
// written as a hand-made option list.
#include "recordingtask.h"
#include "taskrecords.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Fixture for output records: stored_ holds the records kept by index across applications, and
// error_ receives the message of a failed application.
class Records : public EngineTest {
protected:
    // Applies `record` for output "out.mkv" and returns whether it worked.
    bool Output(TOutputOptions& record) {
        return ApplyOutputRecord(task_, &record, "out.mkv", stored_, error_);
    }
    TStoredRecords stored_;
    std::string error_;
};

// What every output record dispatches, in order, around its other fields.
const TCalls kAlwaysAudio{{"alang", ""}, {"async", "0"}};
const TCalls kAlwaysVideo{{"vsync", "-1"}, {"vlang", ""}};
const TCalls kAlwaysEnd{{"slang", ""}, {"isync", "0"}};

// Concatenates call lists in the given order, to build the exact expected sequence.
TCalls Join(std::initializer_list<TCalls> parts) {
    TCalls all;
    for (const TCalls& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Each field is set away from its default first, so the test shows that the initialisers overwrite
// values rather than only filling in fresh records.
TEST(RecordDefaults, InitialisersSetTheDocumentedValues) {
    TOutputOptions o;
    o.AudioVolume = 0;
    o.Metadata.Title = "x";
    o.ExtOptions = "g=1";
    InitOutputOptions(o);
    // -1 marks the volume as unset; a volume of 0 counts as set and is dispatched.
    EXPECT_EQ(o.AudioVolume, -1);
    EXPECT_EQ(o.Metadata.Title, "");
    EXPECT_EQ(o.Metadata.TimeStamp, -1.0);
    EXPECT_EQ(o.ExtOptions, "");
    EXPECT_EQ(o.MuxDelay, -1.0f);
    EXPECT_EQ(o.AudioSync, 0);
    EXPECT_EQ(o.VideoSync, -1);
    EXPECT_EQ(o.StartPosition, kNoTime);
    EXPECT_EQ(o.RecordingTime, INT64_MIN);
    EXPECT_EQ(o.TargetType, 0);
    EXPECT_EQ(o.TargetNormDefault, 1);
    EXPECT_FALSE(o.Join);

    TInputOptions i;
    i.ProgramID = 3;
    i.FileName = "a";
    InitInputOptions(i);
    EXPECT_EQ(i.ProgramID, -1);
    EXPECT_EQ(i.FileName, "");
    EXPECT_EQ(i.StartPosition, kNoTime);

    THookInfo hook;
    // A default hook info asks for updates and does not ask to stop.
    EXPECT_TRUE(hook.Update);
    EXPECT_FALSE(hook.StopHook);
    EXPECT_EQ(TProgressInfo{}.TotalDuration, -1);
}

// Lines split at a literal "<CRLF>", at CR, LF or CRLF, and blank lines are dropped; each name is
// lower-cased ("VCodec" becomes "vcodec") and split from its value at the first '=', so
// "metadata=a=b" keeps "a=b" and "g= 12" keeps the leading space. A line with no '=' gets an empty
// value. Whitespace around the whole text is dropped.
TEST(ExtOptions, LinesNamesAndValues) {
    const TCalls expected{{"vcodec", "libxvid"},
                          {"newvideo", ""},
                          {"metadata", "a=b"},
                          {"g", " 12"},
                          {"vfilters", "crop=1:2"}};
    EXPECT_EQ(ParseExtOptions("  VCodec=libxvid<CRLF>newvideo<CRLF>metadata=a=b<CRLF>g= 12"
                              "<CRLF>vfilters=crop=1:2\r\n "),
              expected);
    // The same calls come from a mix of real CRLF, LF and CR separators and an empty line.
    EXPECT_EQ(ParseExtOptions("VCodec=libxvid\r\nnewvideo\nmetadata=a=b\rg= 12\n\nvfilters="
                              "crop=1:2"),
              expected);
    EXPECT_TRUE(ParseExtOptions("  \r\n ").empty());
    // The name is lower-cased but not trimmed; "<crlf>" in other letter case is text.
    EXPECT_EQ(ParseExtOptions("A B=1<crlf>x"), (TCalls{{"a b", "1<crlf>x"}}));
}

// A default record dispatches only the always-copied options before opening, and the output name
// is written back into both the record and the stored copy at index 0.
TEST_F(Records, DefaultRecordGivesOnlyTheAlwaysCopiedOptions) {
    TOutputOptions o;
    ASSERT_TRUE(Output(o)) << error_;
    EXPECT_EQ(task_.Calls,
              Join({kAlwaysAudio, kAlwaysVideo, kAlwaysEnd, {{"@open_output", "out.mkv"}}}));
    EXPECT_EQ(o.FileName, "out.mkv");
    EXPECT_EQ(stored_.Outputs[0].FileName, "out.mkv");
}

// The vol call comes before the always-copied audio options, while zero channels and a zero sample
// rate are skipped, so the task keeps its default of 2 channels.
TEST_F(Records, ZeroVolumeIsAppliedZeroChannelsAreNot) {
    TOutputOptions o;
    o.AudioVolume = 0;
    o.AudioChannels = 0;
    o.AudioSampleRate = 0;
    ASSERT_TRUE(Output(o)) << error_;
    EXPECT_EQ(task_.Calls, Join({{{"vol", "0"}},
                                 kAlwaysAudio,
                                 kAlwaysVideo,
                                 kAlwaysEnd,
                                 {{"@open_output", "out.mkv"}}}));
    EXPECT_EQ(S().AudioVolume, 0);
    EXPECT_EQ(S().AudioChannels, 2);
}

// Row 1 has no record codec, so the extra line's libxvid is used; in row 2 the record's mpeg4
// wins. In both rows exactly one vcodec call is made.
TEST_F(Records, RecordCodecWinsOverExtraOptions) {
    const struct {
        const char* recordCodec;
        const char* selected;
    } rows[] = {{"", "libxvid"}, {"mpeg4", "mpeg4"}};
    for (const auto& r : rows) {
        task_.Reset();
        // Each row starts again with no opened output.
        task_.Outputs = 0;
        task_.Calls.clear();
        TOutputOptions o;
        o.VideoCodec = r.recordCodec;
        o.ExtOptions = "vcodec=libxvid";
        ASSERT_TRUE(Output(o)) << error_;
        EXPECT_EQ(S().VideoCodecName, r.selected);
        // The extra line itself is not dispatched a second time.
        int vcodecCalls = 0;
        for (const auto& [n, v] : task_.Calls)
            vcodecCalls += n == "vcodec";
        EXPECT_EQ(vcodecCalls, 1);
    }
}

// Six always-copied calls (indices 0 to 5) come first, then "vfilters" renamed to "vf" at index 6,
// and the open at index 7, for 8 calls in all.
TEST_F(Records, VfiltersLineIsTreatedAsVf) {
    TOutputOptions o;
    o.ExtOptions = "vfilters=hflip";
    ASSERT_TRUE(Output(o)) << error_;
    ASSERT_EQ(task_.Calls.size(), 8u);
    EXPECT_EQ(task_.Calls[6], (std::pair<std::string, std::string>{"vf", "hflip"}));
    EXPECT_EQ(task_.Calls[7].first, "@open_output");
    EXPECT_EQ(S().VideoFilters, "hflip");
}

// The crop is checked against the frame size that the "s" call leaves, as an opened input would.
// Cropping 240 rows of a 240-row picture fails before any open and leaves the output count at 0;
// cropping 16 rows succeeds and gives 240 - 16 = 224.
TEST_F(Records, CropIsCheckedAgainstTheInputSize) {
    task_.Dispatch("s", "320x240"); // what opening a 320x240 input leaves
    task_.Calls.clear();
    TOutputOptions o;
    o.CropTop = 240;
    EXPECT_FALSE(Output(o));
    EXPECT_EQ(error_, "Vertical crop dimensions are outside the range of the original image.\n"
                      "Remember to crop first and scale second.");
    EXPECT_EQ(task_.Outputs, 0);
    for (const auto& [n, v] : task_.Calls)
        EXPECT_NE(n, "@open_output");

    o.CropTop = 16;
    task_.Calls.clear();
    EXPECT_TRUE(Output(o)) << error_;
    EXPECT_EQ(S().FrameHeight, 224);
}

// A three-letter tag is refused; the field's own message becomes the record's error.
TEST_F(Records, RefusedFieldFailsWithItsMessage) {
    TOutputOptions o;
    o.AudioTag = "mp4";
    EXPECT_FALSE(Output(o));
    EXPECT_EQ(error_, "audio tag parameter must be 4 chars");
}

// When the open fails, the stored record is put back to its initial values (the codec "mpeg4" is
// cleared), and the "newvideo" extra line never adds a stream.
TEST_F(Records, FailedOpeningReinitialisesTheStoredRecord) {
    task_.RefuseOutput = true;
    TOutputOptions o;
    o.VideoCodec = "mpeg4";
    o.ExtOptions = "newvideo";
    EXPECT_FALSE(Output(o));
    EXPECT_EQ(error_, "out.mkv: Permission denied");
    EXPECT_EQ(stored_.Outputs[0].VideoCodec, "");
    EXPECT_TRUE(task_.NewStreams.empty()); // no stream is added to an output that failed
}

// With a null record the output opens with the task's settings as they stand, and the stored
// record at index 0 is still reset.
TEST_F(Records, NoRecordOnlyOpens) {
    stored_.Outputs.resize(1);
    stored_.Outputs[0].VideoCodec = "old";
    ASSERT_TRUE(ApplyOutputRecord(task_, nullptr, "plain.avi", stored_, error_));
    EXPECT_EQ(task_.Calls, (TCalls{{"@open_output", "plain.avi"}}));
    EXPECT_EQ(stored_.Outputs[0].VideoCodec, "");
}

TEST_F(Records, CreationTime) {
    // Noon of 1970-01-01 local standard time.
    tzset();
    // tzset fills timezone with the offset in seconds west of UTC, so local noon is 0.5 day =
    // 43200 s plus that offset.
    EXPECT_EQ(LocalDateTimeToUnix(25569.5), 43200 + timezone);

    TOutputOptions o;
    // A timestamp of 0 stands for the present time, so the stored value must fall between the
    // clock readings taken around the call.
    o.Metadata.TimeStamp = 0.0;
    const time_t before = time(nullptr);
    ASSERT_TRUE(Output(o)) << error_;
    const time_t after = time(nullptr);
    EXPECT_GE(S().RecordingTimestamp, before);
    EXPECT_LE(S().RecordingTimestamp, after + 1);

    task_.Reset();
    task_.Calls.clear();
    // A record whose timestamp is left unset makes no timestamp call and leaves RecordingTimestamp
    // at 0.
    TOutputOptions unset;
    ASSERT_TRUE(Output(unset));
    EXPECT_EQ(S().RecordingTimestamp, 0);
    for (const auto& [n, v] : task_.Calls)
        EXPECT_NE(n, "timestamp");
}

TEST_F(Records, InputRecord) {
    TInputOptions i;
    i.FileFormat = "avi";
    i.StartPosition = 1500000;
    i.ProgramID = 2;
    // For an input, the extra lines that add streams or set presets or filters are dropped; only
    // itsoffset and g pass, and they are dispatched before the record's own fields.
    i.ExtOptions = "newvideo<CRLF>VPre=x<CRLF>vf=hflip<CRLF>vfilters=x<CRLF>apre=y<CRLF>"
                   "spre=z<CRLF>newaudio<CRLF>newsubtitle<CRLF>itsoffset=1<CRLF>g=5";
    ASSERT_TRUE(ApplyInputRecord(task_, &i, "in.avi", stored_, error_)) << error_;
    // Start positions are passed in microseconds with a "us" suffix; 1500000us is 1.5 s.
    EXPECT_EQ(task_.Calls, (TCalls{{"itsoffset", "1"},
                                   {"g", "5"},
                                   {"f", "avi"},
                                   {"ss", "1500000us"},
                                   {"programid", "2"},
                                   {"@open_input", "in.avi"}}));
    EXPECT_EQ(S().StartTime, 1500000);
    EXPECT_EQ(i.FileName, "in.avi");
    EXPECT_EQ(stored_.Inputs[0].FileName, "in.avi");
    EXPECT_EQ(stored_.Inputs[0].ProgramID, 2);

    // The same input written by hand gives the same task.
    TRecordingTask byHand;
    byHand.Reset();
    byHand.Apply(task_.Calls);
    EXPECT_EQ(Fingerprint(byHand), Fingerprint(task_));
}

// An invalid "ss" in the extra options fails the record with the parser's message, and no input is
// opened.
TEST_F(Records, RefusedInputOptionIsNotOpened) {
    TInputOptions i;
    i.ExtOptions = "ss=later";
    EXPECT_FALSE(ApplyInputRecord(task_, &i, "in.avi", stored_, error_));
    EXPECT_EQ(error_, "Invalid duration specification for ss: later");
    EXPECT_EQ(task_.Inputs, 0);

    // Without a record the input opens with the settings as they are.
    stored_.Inputs[0].FileFormat = "old";
    task_.Calls.clear();
    ASSERT_TRUE(ApplyInputRecord(task_, nullptr, "in.avi", stored_, error_));
    EXPECT_EQ(task_.Calls, (TCalls{{"@open_input", "in.avi"}}));
    EXPECT_EQ(stored_.Inputs[0].FileFormat, "");
}

// A record using every field: its calls are exactly the hand-written list,
// and that list applied to a fresh task gives the same task.
TEST_F(Records, FullRecordEqualsTheHandWrittenList) {
    // The "s" call stands for an opened 720x576 input and is cleared from the calls, so the
    // 8-pixel crops pass the check but do not appear in the expected list.
    task_.Dispatch("s", "720x576"); // an opened 720x576 input
    task_.Calls.clear();
    TOutputOptions o;
    o.FileFormat = "matroska";
    o.PacketSize = 2048;
    o.MuxRate = 10080000;
    o.MuxDelay = 0.7f;
    o.MuxPreload = 0.5f;
    o.AudioCodec = "mp2";
    o.AudioPreset = "";
    o.DisableAudio = false;
    o.AudioVolume = 300;
    o.AudioChannels = 1;
    o.AudioSampleRate = 22050;
    o.AudioBitrate = 96000;
    o.AudioBitrateTolerance = 4000;
    o.AudioLanguage = "eng";
    o.AudioSync = 1;
    o.AudioTag = "mp4a";
    o.VideoCodec = "libx264";
    o.VideoPreset = "libx264-main";
    o.FrameRate = "25";
    o.FrameSize = "640x480";
    o.AspectRatio = "4:3";
    o.CropTop = 8;
    o.CropBottom = 8;
    o.CropLeft = 4;
    o.CropRight = 4;
    o.GOPSize = 50;
    o.VideoBitrate = 900000;
    o.MaxRate = 1200000;
    o.MinRate = 100000;
    o.VideoBitrateTolerance = 50000;
    o.BufferSize = 2000000;
    o.VideoSync = 1;
    o.VideoTag = "avc1";
    o.VideoFilters = "hflip";
    o.VideoLanguage = "fra";
    o.SubtitleCodec = "mov_text";
    o.DisableSubtitle = true;
    o.SubtitleLanguage = "deu";
    o.InputSync = true;
    o.CopyTimestamps = true;
    o.StartPosition = 2000000;
    o.RecordingTime = 60000000;
    o.Metadata.TimeStamp = 25569.5;
    o.Metadata.Year = 2024;
    o.Metadata.Track = 3;
    o.Metadata.Title = "T";
    o.Metadata.Author = "A";
    o.Metadata.Copyright = "C";
    o.Metadata.Comment = "N";
    o.Metadata.Album = "L";
    o.Metadata.Genre = "G";
    o.TargetType = 3;
    o.TargetNorm = 1;
    o.TargetNormDefault = 2;
    o.CustomHook = true;
    o.Join = true;
    // The extra lines mix one plain option (qmin) with stream lines. Each "newvideo" or "newaudio"
    // takes the latest codec line before it, and "S" is lower-cased to "s".
    o.ExtOptions = "qmin=3<CRLF>vcodec=mpeg4<CRLF>newvideo<CRLF>S=320x240<CRLF>newaudio<CRLF>"
                   "acodec=ac3<CRLF>vcodec=mpeg2video<CRLF>newvideo";
    ASSERT_TRUE(Output(o)) << error_;

    // The expected timestamp is the UTC form of the record's local time, formatted like
    // 1970-01-01T12:00:00Z when the offset is zero.
    char stamp[40];
    const time_t noon = LocalDateTimeToUnix(25569.5);
    std::tm utc{};
    gmtime_r(&noon, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // Order: target, codecs, main video preset, plain extra lines, the record's fields, then "s"
    // and "vf" just before the open. TargetType 3, TargetNorm 1 and TargetNormDefault 2 become
    // "dvd/pal/ntsc"; DisableSubtitle becomes "sn 1"; Join adds " join" to the name. The second
    // new video gets the record's 640x480, because the 320x240 line applied only to the first; the
    // empty audio preset is sent only for the new audio stream.
    const TCalls handWritten{
        {"@target", "dvd/pal/ntsc"},
        {"acodec", "mp2"},
        {"vcodec", "libx264"},
        {"scodec", "mov_text"},
        {"vpre", "libx264-main"},
        {"qmin", "3"},
        {"f", "matroska"},
        {"packetsize", "2048"},
        {"muxrate", "10080000"},
        {"muxdelay", "0.7"},
        {"muxpreload", "0.5"},
        {"vol", "300"},
        {"ac", "1"},
        {"ar", "22050"},
        {"ab", "96000"},
        {"abt", "4000"},
        {"alang", "eng"},
        {"async", "1"},
        {"atag", "mp4a"},
        {"r", "25"},
        {"aspect", "4:3"},
        {"croptop", "8"},
        {"cropbottom", "8"},
        {"cropleft", "4"},
        {"cropright", "4"},
        {"g", "50"},
        {"vb", "900000"},
        {"maxrate", "1200000"},
        {"minrate", "100000"},
        {"bt", "50000"},
        {"bufsize", "2000000"},
        {"vsync", "1"},
        {"vtag", "avc1"},
        {"vlang", "fra"},
        {"sn", "1"},
        {"slang", "deu"},
        {"isync", "1"},
        {"copyts", "1"},
        {"ss", "2000000us"},
        {"t", "60000000us"},
        {"timestamp", stamp},
        {"metadata", "year=2024"},
        {"metadata", "track=3"},
        {"metadata", "title=T"},
        {"metadata", "author=A"},
        {"metadata", "copyright=C"},
        {"metadata", "comment=N"},
        {"metadata", "album=L"},
        {"metadata", "genre=G"},
        {"s", "640x480"},
        {"vf", "hflip"},
        {"@open_output", "out.mkv join"},
        // First extra video stream: the first "vcodec" line, then the record.
        {"vcodec", "mpeg4"},
        {"vpre", "libx264-main"},
        {"s", "320x240"},
        {"vf", "hflip"},
        {"newvideo", ""},
        {"acodec", "ac3"},
        {"apre", ""},
        {"newaudio", ""},
        {"vcodec", "mpeg2video"},
        {"vpre", "libx264-main"},
        {"s", "640x480"},
        {"vf", "hflip"},
        {"newvideo", ""},
    };
    EXPECT_EQ(task_.Calls, handWritten);
    // CustomHook is set on the task directly rather than through a call, which is why the
    // hand-made task sets it itself below.
    EXPECT_TRUE(task_.CustomHook);
    EXPECT_EQ(task_.NewStreams, (std::vector<std::string>{"video", "audio", "video"}));

    TRecordingTask byHand;
    byHand.Reset();
    // The hand-made task first receives the input-size call that was cleared from the record's
    // calls.
    byHand.Apply({{"s", "720x576"}});
    byHand.Apply(handWritten);
    byHand.CustomHook = true;
    EXPECT_EQ(Fingerprint(byHand), Fingerprint(task_));
    EXPECT_EQ(byHand.NewStreams, task_.NewStreams);
    EXPECT_EQ(S().RecordingTimestamp, noon);
    // The total duration is taken from the record's recording time.
    EXPECT_EQ(task_.TotalDuration, 60000000);
}

} // namespace
