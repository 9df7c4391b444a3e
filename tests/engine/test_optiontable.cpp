// The option dispatcher: reset values, value conventions, each row's effect
// and every message it can raise.
#include "ffapi.h"
#include "recordingtask.h"
#include "utils.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Returns count integers joined by commas, counting from 1 and wrapping after 200 (i % 200 + 1).
// For example, count 3 gives "1,2,3" and count 64 gives "1,...,64", so the matrix rows get a list
// of an exact length made only of valid numbers.
std::string Coefficients(int count) {
    std::string text;
    // The first element gets no leading comma, and every later one is prefixed by ",".
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + std::to_string(i % 200 + 1);
    return text;
}

// Reads each setting straight after the fixture's reset, then proves that Reset also returns a
// configured task to that same state.
TEST_F(EngineTest, ResetGivesTheDocumentedValues) {
    const TTaskSettings& s = S();
    EXPECT_EQ(s.FrameWidth, 0);
    EXPECT_EQ(s.FramePixFmt, -1);
    EXPECT_EQ(s.AudioSampleFmt, -1);
    // 2147483647 is INT32_MAX, the largest frame count vframes can hold; a larger value such as
    // 99999999999 is refused in the refusal table.
    EXPECT_EQ(s.MaxVideoFrames, 2147483647);
    EXPECT_EQ(s.FrameRate.num, 0);
    EXPECT_EQ(s.FrameRate.den, 0);
    EXPECT_EQ(s.TopFieldFirst, -1);
    EXPECT_EQ(s.IntraDcPrecision, 8);
    EXPECT_EQ(s.LoopOutput, -1);
    EXPECT_EQ(s.AudioSampleRate, 44100);
    EXPECT_EQ(s.AudioChannels, 2);
    EXPECT_EQ(s.AudioQScale, -99999.0);
    EXPECT_EQ(s.AudioVolume, 256);
    EXPECT_EQ(s.MuxPreload, 0.5);
    EXPECT_EQ(s.MuxMaxDelay, 0.7);
    EXPECT_EQ(s.RecordingTime, INT64_MAX);
    EXPECT_EQ(s.VideoSyncMethod, -1);
    EXPECT_EQ(s.AudioDriftThreshold, 0.1);
    EXPECT_EQ(s.Verbose, 1);
    EXPECT_EQ(s.DtsDeltaThreshold, 10.0);
    EXPECT_EQ(s.ScalerFlags, 4);
    EXPECT_EQ(s.EncodeBufferSize, 262144);
    EXPECT_EQ(task_.TotalDuration, -1);

    // A task that was configured goes back to exactly the same state.
    const std::string fresh = Fingerprint(task_);
    // The calls touch different kinds of state: frame size, crop, a copy flag, the stream map
    // list, the metadata list, a library option (g), a bitstream filter chain and a muxer option
    // (muxrate). Reset has to clear every one of them.
    for (const auto& [n, v] : TCalls{{"s", "640x480"},
                                     {"croptop", "8"},
                                     {"acodec", "copy"},
                                     {"map", "0.1"},
                                     {"metadata", "a=b"},
                                     {"g", "12"},
                                     {"vbsf", "null"},
                                     {"t", "5"},
                                     {"muxrate", "1000000"}})
        task_.Dispatch(n, v);
    // Guards against a vacuous pass: if the calls had changed nothing, the comparison after Reset
    // would prove nothing.
    ASSERT_NE(Fingerprint(task_), fresh);
    task_.Reset();
    EXPECT_EQ(Fingerprint(task_), fresh);
    // vbsf above added a video filter, so Reset must leave that chain empty as well.
    EXPECT_TRUE(task_.BitstreamFilters(AVMEDIA_TYPE_VIDEO).empty());
}

// Uses no fixture, so the task is constructed but never reset; Dispatch must throw rather than
// apply the option.
TEST(TaskWithoutLibraries, RefusesOptions) {
    TRecordingTask task; // never reset with the libraries loaded
    try {
        task.Dispatch("vn", "1");
        // Reached only if Dispatch returned normally, which counts as a failure.
        ADD_FAILURE() << "no exception";
    } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), "The conversion libraries are not loaded");
    }
    // The refused "vn" must not have set VideoDisable before throwing.
    EXPECT_FALSE(task.Settings().VideoDisable);
}

// Informational names accept any value, only log an info line and change no setting; "timelimit"
// logs a warning instead.
TEST_F(EngineTest, InformationalOptionsOnlyLog) {
    const std::string before = Fingerprint(task_);
    for (const char* name : {"L", "h", "version", "formats", "codecs", "bsfs", "protocols",
                             "filters", "i", "benchmark"}) {
        task_.Dispatch(name, "x");
        EXPECT_TRUE(Logged(llInfo, std::string("Do nothing: option - ") + name)) << name;
    }
    task_.Dispatch("timelimit", "10");
    EXPECT_TRUE(Logged(llWarning, "Warning: -timelimit not implemented on Linux"));
    // One fingerprint comparison after all the calls covers every informational name and timelimit
    // together.
    EXPECT_EQ(Fingerprint(task_), before);
}

// "y" lets outputs replace existing files; nothing else does.
TEST_F(EngineTest, OverwriteOnlyWithY) {
    EXPECT_FALSE(S().OverwriteOutput);
    task_.Dispatch("y", "");
    EXPECT_TRUE(S().OverwriteOutput);
    // Reset clears the flag again, so overwriting does not carry over into the next configuration.
    task_.Reset();
    EXPECT_FALSE(S().OverwriteOutput);
}

// Boolean options treat only the exact text "0" as false. Empty, "no" and even "00" all count as
// true, so "no" does not switch anything off.
TEST_F(EngineTest, BooleanIsTrueForAnythingButZero) {
    const struct {
        const char* value;
        bool expected;
    } rows[] = {{"0", false}, {"", true}, {"1", true}, {"no", true}, {"00", true}};
    for (const auto& r : rows) {
        // Each value goes to two different flags to show the rule is shared by boolean options
        // rather than special to one.
        task_.Dispatch("vn", r.value);
        EXPECT_EQ(S().VideoDisable, r.expected) << '"' << r.value << '"';
        task_.Dispatch("shortest", r.value);
        EXPECT_EQ(S().Shortest, r.expected) << '"' << r.value << '"';
    }
    // These two take no value at all.
    task_.Dispatch("copyts", "0");
    task_.Dispatch("xerror", "0");
    EXPECT_TRUE(S().CopyTimestamps);
    EXPECT_TRUE(S().ExitOnError);
}

// Each refused value raises its text and leaves every setting as it was.
TEST_F(EngineTest, RefusedValuesRaiseTheirMessage) {
    // 63 coefficients, one fewer than the 64 that the intra_matrix row of EachRowStoresItsSetting
    // accepts; the expected message names coeff 62.
    const std::string matrix63 = Coefficients(63);
    // Each row gives an option, a value and the exact message. Traced cases: muxdelay 3000 s is
    // 3000000000 µs, above 2147483647, and muxpreload -2200 s falls below -2147483648. croptop 10
    // and cropright 2 are refused while no -s has set a size, yet croptop 40 is kept after -s
    // 640x480. For "nosuch=arg", only the text before "=" is reported as the filter name.
    const struct {
        const char* name;
        std::string value;
        std::string message;
    } rows[] = {
        {"metadata", "title", "Missing ="},
        {"itsscale", "20:1.5", "stream index over MAX_STREAMS(20)"},
        {"itsscale", "3",
         "Invalid value \"3\" for option \"itsscale\", required syntax is "
         "\"index:value\""},
        {"threads", "-1",
         "Invalid thread count \"-1\": a number of threads, or 0 or auto for as many as suit "
         "the machine"},
        {"r", "fast", "Incorrect frame rate"},
        {"r", "-25", "Incorrect frame rate"},
        {"s", "12", "Incorrect frame size"},
        {"aspect", "0", "Incorrect aspect ratio specification."},
        {"aspect", "4:0", "Incorrect aspect ratio specification."},
        {"aspect", "-4:3", "Incorrect aspect ratio specification."},
        {"aspect", "wide", "Incorrect aspect ratio specification."},
        {"pix_fmt", "nosuch", "Unknown pixel format requested: nosuch"},
        {"sample_fmt", "nosuch", "Unknown sample format requested: nosuch"},
        {"croptop", "10",
         "Vertical crop dimensions are outside the range of the original "
         "image.\nRemember to crop first and scale second."},
        {"cropright", "2",
         "Horizontal crop dimensions are outside the range of the original "
         "image.\nRemember to crop first and scale second."},
        {"padtop", "4", "Please use vfilters=pad"},
        {"padcolor", "000000", "Please use vfilters=pad"},
        {"qscale", "0", "qscale must be > 0.0 and <= 255"},
        {"qscale", "255.5", "qscale must be > 0.0 and <= 255"},
        {"pass", "3", "pass number can be only 1 or 2"},
        {"pass", "one", "pass number can be only 1 or 2"},
        {"vhook", "/nonexistent/hook.so 3",
         "Failed to add video hook function: "
         "/nonexistent/hook.so 3"},
        {"intra_matrix", matrix63, "Syntax error in matrix \"" + matrix63 + "\" at coeff 62"},
        {"inter_matrix", "8,x", "Syntax error in matrix \"8,x\" at coeff 1"},
        {"vtag", "XVI", "video tag parameter must be 4 chars"},
        {"atag", "mp4a ", "audio tag parameter must be 4 chars"},
        {"stag", "", "subtitle tag parameter must be 4 chars"},
        {"newvideo", "", "At least one output file must be specified"},
        {"newaudio", "", "At least one output file must be specified"},
        {"newsubtitle", "", "At least one output file must be specified"},
        {"streamid", "5",
         "Invalid value \"5\" for option \"streamid\", required syntax is "
         "\"index:value\""},
        {"streamid", "20:1",
         "The output stream index 20 of option \"streamid\" is not within 0 - 19"},
        {"streamid", "0:0x20", "\"0x20\" is not a valid integer for option \"streamid\""},
        {"streamid", "1:-4", "The stream id -4 of option \"streamid\" must not be negative"},
        {"vbsf", "nosuch_filter", "Unknown bitstream filter nosuch_filter"},
        {"absf", "nosuch=arg", "Unknown bitstream filter nosuch"},
        {"t", "soon", "Invalid duration specification for t: soon"},
        {"ss", "", "Invalid duration specification for ss: "},
        {"timestamp", "the day after", "Invalid date specification for timestamp: the day after"},
        {"target", "pal-vhs", "Unknown target type"},
        {"target", "vcd", "frame_rate is invalid."},
        {"fpre", "/nonexistent/x.ffpreset", "Preset \"/nonexistent/x.ffpreset\" not found"},
        {"vframes", "ten", "\"ten\" is not a valid integer for option \"vframes\""},
        {"vframes", "99999999999", "\"99999999999\" is out of range for option \"vframes\""},
        {"aq", "1e999", "\"1e999\" is out of range for option \"aq\""},
        // Microseconds of these must fit the muxer's 32-bit fields.
        {"muxdelay", "3000", "\"3000\" is out of range for option \"muxdelay\""},
        {"muxpreload", "-2200", "\"-2200\" is out of range for option \"muxpreload\""},
        {"map", "0",
         "Invalid stream map \"0\", required syntax is "
         "\"file.stream[:syncfile.syncstream]\""},
        {"map_meta_data", "1:",
         "Invalid metadata map \"1:\", required syntax is "
         "\"outfile:infile\""},
        {"loglevel", "chatty", "Invalid loglevel \"chatty\""},
    };
    // No reset happens between rows, so each row relies on every earlier refusal having left the
    // state intact. The fingerprint is retaken per row so that any change is charged to the row
    // that made it.
    for (const auto& r : rows) {
        const std::string before = Fingerprint(task_);
        // Compares against the full message text, so any change of wording in a message breaks its
        // row.
        EXPECT_EQ(ErrorOf(r.name, r.value), r.message) << r.name << " = " << r.value;
        EXPECT_EQ(Fingerprint(task_), before) << r.name << " = " << r.value;
    }
}

// Each row resets, applies a sequence of calls and then inspects the result. The sequences show
// whether a later call replaces, appends to or leaves alone an earlier value.
TEST_F(EngineTest, EachRowStoresItsSetting) {
    using Check = std::function<void(TRecordingTask&)>;
    const struct {
        TCalls calls;
        Check check;
    } rows[] = {
        {{{"f", "avi"}}, [](auto& t) { EXPECT_EQ(t.Settings().FileFormat, "avi"); }},
        {{{"f", "avi"}, {"f", ""}}, [](auto& t) { EXPECT_EQ(t.Settings().FileFormat, "avi"); }},
        {{{"map", "0.1"}, {"map", "1:2:0.0"}, {"map", "0x1.010"}},
         [](auto& t) {
             // A map without a sync part repeats its file and stream as the sync pair, so "0.1"
             // becomes {0,1,0,1}. "0x1.010" shows the numbers are read as C integer literals: hex
             // 0x1 is 1 and octal 010 is 8.
             const std::vector<TStreamMap> maps{{0, 1, 0, 1}, {1, 2, 0, 0}, {1, 8, 1, 8}};
             EXPECT_EQ(t.Settings().StreamMaps, maps);
         }},
        {{{"map_meta_data", "1:0"}},
         [](auto& t) {
             // "outfile:infile" order: "1:0" stores output 1 and input 0 in the first slot.
             EXPECT_EQ(t.Settings().MetadataMaps[0], (TMetadataMap{1, 0}));
         }},
        {{{"t", "1:30"}},
         [](auto& t) {
             // "1:30" is read as minutes:seconds, giving 90 s, which is 90000000 µs; -t also sets
             // TotalDuration to the same value.
             EXPECT_EQ(t.Settings().RecordingTime, 90000000);
             EXPECT_EQ(t.TotalDuration, 90000000);
         }},
        {{{"ss", "2.5"}, {"itsoffset", "-1"}},
         [](auto& t) {
             // 2.5 s is 2500000 µs; a negative input offset is allowed, so -1 s becomes -1000000.
             EXPECT_EQ(t.Settings().StartTime, 2500000);
             EXPECT_EQ(t.Settings().InputTsOffset, -1000000);
         }},
        {{{"itsscale", "3:0.5"}},
         [](auto& t) { EXPECT_EQ(t.Settings().InputStreamScale[3], 0.5); }},
        {{{"timestamp", "2024-01-31T12:00:00.6Z"}},
         [](auto& t) { EXPECT_EQ(t.Settings().RecordingTimestamp, 1706702401); }},
        {{{"metadata", "title=a=b"}, {"metadata", "title=c"}},
         [](auto& t) {
             // Metadata splits at the first "=", so "title=a=b" keeps "a=b" as the value. A
             // repeated key appends a second pair instead of replacing the first.
             const std::vector<std::pair<std::string, std::string>> meta{{"title", "a=b"},
                                                                         {"title", "c"}};
             EXPECT_EQ(t.Settings().Metadata, meta);
         }},
        {{{"fs", "5000000000"}, {"dframes", "7"}, {"vframes", "100"}, {"aframes", "9"}},
         [](auto& t) {
             // 5000000000 needs more than 32 bits, so the size limit keeps values that vframes
             // would refuse as out of range.
             EXPECT_EQ(t.Settings().LimitFileSize, 5000000000);
             EXPECT_EQ(t.Settings().MaxDataFrames, 7);
             EXPECT_EQ(t.Settings().MaxVideoFrames, 100);
             EXPECT_EQ(t.Settings().MaxAudioFrames, 9);
         }},
        {{{"r", "ntsc"}},
         [](auto& t) {
             // "ntsc" resolves to the exact fraction 30000/1001, about 29.97 frames per second.
             EXPECT_EQ(t.Settings().FrameRate.num, 30000);
             EXPECT_EQ(t.Settings().FrameRate.den, 1001);
         }},
        {{{"s", "vga"}, {"s", ""}},
         [](auto& t) {
             // "vga" gives 640x480, and a later empty -s leaves that size in place.
             EXPECT_EQ(t.Settings().FrameWidth, 640);
             EXPECT_EQ(t.Settings().FrameHeight, 480);
         }},
        {{{"aspect", "16:9"}},
         [](auto& t) { EXPECT_DOUBLE_EQ(t.Settings().FrameAspectRatio, 16.0 / 9.0); }},
        {{{"aspect", "1.5"}}, [](auto& t) { EXPECT_EQ(t.Settings().FrameAspectRatio, 1.5); }},
        {{{"pix_fmt", "yuv422p"}, {"sample_fmt", "s16"}},
         [](auto& t) {
             // Format names resolve to the library's enum values, replacing the reset value of -1.
             EXPECT_EQ(t.Settings().FramePixFmt, AV_PIX_FMT_YUV422P);
             EXPECT_EQ(t.Settings().AudioSampleFmt, AV_SAMPLE_FMT_S16);
         }},
        {{{"s", "640x480"},
          {"croptop", "40"},
          {"cropbottom", "0"},
          {"cropleft", "-3"},
          {"cropright", "10"}},
         [](auto& t) {
             // Starting from 640x480: croptop 40 gives a height of 480 - 40 = 440 and cropbottom 0
             // changes nothing. cropleft -3 is stored as 0 and leaves the width alone, and
             // cropright 10 gives 640 - 10 = 630.
             EXPECT_EQ(t.Settings().FrameHeight, 440);
             EXPECT_EQ(t.Settings().FrameTopCrop, 40);
             EXPECT_EQ(t.Settings().FrameBottomCrop, 0);
             EXPECT_EQ(t.Settings().FrameLeftCrop, 0);
             EXPECT_EQ(t.Settings().FrameWidth, 630);
             EXPECT_EQ(t.Settings().FrameRightCrop, 10);
         }},
        {{{"acodec", "copy"},
          {"acodec", "mp2"},
          {"vcodec", "copy"},
          {"scodec", "mov_text"},
          {"vcodec", ""}},
         [](auto& t) {
             // "copy" sets the copy flag, and a later codec name for the same media type does not
             // clear it, so audio keeps copying and records mp2. An empty vcodec empties the name
             // while VideoStreamCopy stays set, and subtitles never got "copy".
             EXPECT_TRUE(t.Settings().AudioStreamCopy);
             EXPECT_EQ(t.Settings().AudioCodecName, "mp2");
             EXPECT_TRUE(t.Settings().VideoStreamCopy);
             EXPECT_EQ(t.Settings().VideoCodecName, "");
             EXPECT_EQ(t.Settings().SubtitleCodecName, "mov_text");
             EXPECT_FALSE(t.Settings().SubtitleStreamCopy);
         }},
        {{{"vtag", "XVID"}, {"atag", "mp4a"}},
         [](auto& t) {
             // MKTAG packs the four characters into one integer; a value that is not exactly four
             // characters long ("XVI", "mp4a ") is refused.
             EXPECT_EQ(t.Settings().VideoCodecTag, MKTAG('X', 'V', 'I', 'D'));
             EXPECT_EQ(t.Settings().AudioCodecTag, MKTAG('m', 'p', '4', 'a'));
         }},
        {{{"streamid", "3:100"}, {"streamid", "0:7"}},
         [](auto& t) {
             // Each call writes only the slot named by its output stream index, so the order of
             // the calls does not matter.
             EXPECT_EQ(t.Settings().StreamIds[3], 100);
             EXPECT_EQ(t.Settings().StreamIds[0], 7);
         }},
        {{{"ar", "22050"}, {"ar", "0"}, {"ac", "-1"}, {"ac", "6"}},
         [](auto& t) {
             // ar 0 does not replace the earlier 22050, while the channel count ends with the last
             // value given, 6.
             EXPECT_EQ(t.Settings().AudioSampleRate, 22050);
             EXPECT_EQ(t.Settings().AudioChannels, 6);
         }},
        {{{"intra_matrix", Coefficients(64)}},
         [](auto& t) {
             // Coefficients(64) fills the matrix with 1..64, so the last entry is 64. Setting the
             // intra matrix leaves the inter matrix unset.
             ASSERT_TRUE(t.Settings().IntraMatrix.has_value());
             EXPECT_EQ((*t.Settings().IntraMatrix)[63], 64);
             EXPECT_FALSE(t.Settings().InterMatrix.has_value());
         }},
        {{{"vbsf", "h264_mp4toannexb"}, {"vbsf", "null=ignored"}, {"absf", "=x"}},
         [](auto& t) {
             // "null=ignored" still adds the null filter. "=x" has an empty name, so it adds
             // nothing to the audio chain and raises nothing.
             const auto& chain = t.BitstreamFilters(AVMEDIA_TYPE_VIDEO);
             ASSERT_EQ(chain.size(), 2u);
             EXPECT_STREQ(chain[0]->filter->name, "h264_mp4toannexb");
             EXPECT_STREQ(chain[1]->filter->name, "null");
             EXPECT_TRUE(t.BitstreamFilters(AVMEDIA_TYPE_AUDIO).empty());
         }},
        {{{"vfilters", "crop=100:100"}, {"vf", "scale=20:20"}},
         [](auto& t) { EXPECT_EQ(t.Settings().VideoFilters, "scale=20:20"); }},
        {{{"muxdelay", "1.25"}, {"muxpreload", "0"}, {"adrift_threshold", "0.5"}},
         [](auto& t) {
             EXPECT_EQ(t.Settings().MuxMaxDelay, 1.25);
             EXPECT_EQ(t.Settings().MuxPreload, 0.0);
             EXPECT_EQ(t.Settings().AudioDriftThreshold, 0.5);
         }},
        {{{"vlang", "eng"}, {"alang", "fra"}, {"slang", "deu"}, {"tvstd", "PAL"}},
         [](auto& t) {
             EXPECT_EQ(t.Settings().VideoLanguage, "eng");
             EXPECT_EQ(t.Settings().AudioLanguage, "fra");
             EXPECT_EQ(t.Settings().SubtitleLanguage, "deu");
             EXPECT_EQ(t.Settings().TvStandard, "PAL");
         }},
        {{{"pass", "2"}, {"passlogfile", "/tmp/x"}, {"qscale", "3.5"}},
         [](auto& t) {
             EXPECT_EQ(t.Settings().Pass, 2);
             EXPECT_EQ(t.Settings().PassLogFile, "/tmp/x");
             EXPECT_EQ(t.Settings().VideoQScale, 3.5);
         }},
    };
    // Resets per row so every row starts from the defaults and no row depends on an earlier one.
    for (const auto& r : rows) {
        task_.Reset();
        // The trace lists every name=value pair, so a failed check shows which sequence produced
        // it.
        std::string trace;
        for (const auto& [n, v] : r.calls)
            trace += n + "=" + v + " ";
        SCOPED_TRACE(trace);
        task_.Apply(r.calls);
        r.check(task_);
    }
}

// Options that only store their value: each reaches its own setting and no
// other.
TEST_F(EngineTest, PlainOptionsReachTheirOwnSetting) {
    using Field = std::function<double(const TTaskSettings&)>;
    // Each field getter returns a double so integer, boolean and floating settings fit one row
    // type.
    const struct {
        const char* name;
        const char* value;
        double expected;
        Field field;
    } rows[] = {
        {"dump", "1", 1, [](auto& s) { return s.PacketDump; }},
        {"hex", "1", 1, [](auto& s) { return s.HexDump; }},
        {"re", "1", 1, [](auto& s) { return s.RateEmulation; }},
        {"loop_input", "1", 1, [](auto& s) { return s.LoopInput; }},
        {"loop_output", "3", 3, [](auto& s) { return s.LoopOutput; }},
        {"v", "-1", -1, [](auto& s) { return s.Verbose; }},
        {"vsync", "2", 2, [](auto& s) { return s.VideoSyncMethod; }},
        {"async", "100", 100, [](auto& s) { return s.AudioSyncMethod; }},
        {"vglobal", "2", 2, [](auto& s) { return s.VideoGlobalHeader; }},
        {"dts_delta_threshold", "2.5", 2.5, [](auto& s) { return s.DtsDeltaThreshold; }},
        {"programid", "4", 4, [](auto& s) { return s.ProgramId; }},
        {"copyinkf", "1", 1, [](auto& s) { return s.CopyInitialNonKeyFrames; }},
        {"intra", "1", 1, [](auto& s) { return s.IntraOnly; }},
        {"vdt", "48", 48, [](auto& s) { return s.VideoDiscard; }},
        {"me_threshold", "5", 5, [](auto& s) { return s.MeThreshold; }},
        {"sameq", "1", 1, [](auto& s) { return s.SameQuant; }},
        {"deinterlace", "1", 1, [](auto& s) { return s.Deinterlace; }},
        {"psnr", "1", 1, [](auto& s) { return s.Psnr; }},
        {"top", "0", 0, [](auto& s) { return s.TopFieldFirst; }},
        {"dc", "10", 10, [](auto& s) { return s.IntraDcPrecision; }},
        {"qphist", "1", 1, [](auto& s) { return s.QpHist; }},
        {"force_fps", "1", 1, [](auto& s) { return s.ForceFps; }},
        {"aq", "4.5", 4.5, [](auto& s) { return s.AudioQScale; }},
        {"an", "1", 1, [](auto& s) { return s.AudioDisable; }},
        {"sn", "1", 1, [](auto& s) { return s.SubtitleDisable; }},
        {"vol", "512", 512, [](auto& s) { return s.AudioVolume; }},
        {"vc", "1", 1, [](auto& s) { return s.VideoChannel; }},
        {"isync", "1", 1, [](auto& s) { return s.InputSync; }},
    };
    // For each row: reset, snapshot every listed field, dispatch the one option, then check its
    // own field and that no other field moved.
    for (const auto& r : rows) {
        task_.Reset();
        std::vector<double> others;
        for (const auto& o : rows)
            others.push_back(o.field(S()));
        task_.Dispatch(r.name, r.value);
        EXPECT_EQ(r.field(S()), r.expected) << r.name;
        for (size_t i = 0; i < std::size(rows); ++i) {
            // Skips the row under test by comparing addresses, since its own field is expected to
            // change.
            if (&rows[i] == &r)
                continue;
            EXPECT_EQ(rows[i].field(S()), others[i]) << r.name << " changed " << rows[i].name;
        }
    }
}

TEST_F(EngineTest, BitRatesGoToTheirMediaTypeAndWarnWhenTiny) {
    // Reads the audio default first, so the test can show that -b touches only the video context.
    const int64_t audioDefault = task_.Contexts().codec[AVMEDIA_TYPE_AUDIO]->bit_rate;
    // The k suffix multiplies by 1000, so "800k" becomes 800000 bit/s.
    task_.Dispatch("b", "800k");
    EXPECT_EQ(task_.Contexts().codec[AVMEDIA_TYPE_VIDEO]->bit_rate, 800000);
    EXPECT_EQ(task_.Contexts().codec[AVMEDIA_TYPE_AUDIO]->bit_rate, audioDefault);
    task_.Dispatch("ab", "128000");
    EXPECT_EQ(task_.Contexts().codec[AVMEDIA_TYPE_AUDIO]->bit_rate, 128000);
    EXPECT_EQ(task_.Contexts().codec[AVMEDIA_TYPE_VIDEO]->bit_rate, 800000);

    const std::string warning =
        "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s";
    EXPECT_FALSE(Logged(llWarning, warning));
    // A bare 800 is taken as 800 bit/s, low enough to raise the warning; "ab" 96 does the same for
    // audio.
    task_.Dispatch("vb", "800");
    EXPECT_TRUE(Logged(llWarning, warning));
    // Clears the log so the next check can only match a warning raised by the following call.
    log_.clear();
    task_.Dispatch("ab", "96");
    EXPECT_TRUE(Logged(llWarning, warning));
    // 0 is no target at all (constant quality), not a rate in kbit/s.
    log_.clear();
    task_.Dispatch("b", "0");
    EXPECT_EQ(task_.Contexts().codec[AVMEDIA_TYPE_VIDEO]->bit_rate, 0);
    EXPECT_FALSE(Logged(llWarning, warning));
}

// Names outside the table go to the codec context (g sets gop_size) or are queued as muxer
// options. An unknown name or a refused value only logs a warning and raises nothing.
TEST_F(EngineTest, OptionsOutsideTheTableAreLibraryOptions) {
    task_.Dispatch("g", "30");
    EXPECT_EQ(task_.Contexts().codec[AVMEDIA_TYPE_VIDEO]->gop_size, 30);
    task_.Dispatch("muxrate", "10080000"); // a muxer's own option
    ASSERT_EQ(S().MuxerOptions.size(), 1u);
    EXPECT_EQ(S().MuxerOptions[0], (std::pair<std::string, std::string>{"muxrate", "10080000"}));
    // Unknown names and refused values do not stop the task but are logged.
    EXPECT_EQ(ErrorOf("no_such_option", "1"), "");
    EXPECT_TRUE(Logged(llWarning, "Option \"no_such_option\" with value \"1\" was ignored"));
    // "many" is refused for g without an exception, and gop_size keeps its earlier 30.
    EXPECT_EQ(ErrorOf("g", "many"), "");
    EXPECT_EQ(task_.Contexts().codec[AVMEDIA_TYPE_VIDEO]->gop_size, 30);
}

TEST_F(EngineTest, FormatCropAndListOptionsLog) {
    // pgmyuv is rewritten to image2, with the compat flag set and a deprecation note logged.
    task_.Dispatch("f", "pgmyuv");
    EXPECT_EQ(S().FileFormat, "image2");
    EXPECT_TRUE(S().PgmyuvCompat);
    EXPECT_TRUE(Logged(llInfo, "pgmyuv format is deprecated, use image2"));

    // A frame size is set first so that cropleft 16 is in range and reaches its deprecation
    // warning.
    task_.Dispatch("s", "320x240");
    task_.Dispatch("cropleft", "16");
    EXPECT_TRUE(Logged(llWarning, "CropLeft is deprecated in favor of the crop avfilter"));

    // "list" prints the table of formats and leaves the setting at its reset value of -1.
    task_.Dispatch("pix_fmt", "list");
    EXPECT_TRUE(Logged(llInfo, "name nb_components nb_bits"));
    EXPECT_EQ(S().FramePixFmt, -1);
    bool yuv420p = false;
    for (const auto& [level, msg] : log_)
        yuv420p = yuv420p || msg.rfind("yuv420p ", 0) == 0;
    EXPECT_TRUE(yuv420p);

    task_.Dispatch("sample_fmt", "list");
    EXPECT_TRUE(Logged(llInfo, "name   depth"));
    EXPECT_EQ(S().AudioSampleFmt, -1);
}

TEST_F(EngineTest, LogLevelAndVstatsName) {
    task_.Dispatch("loglevel", "error");
    // loglevel changes the shared logger, so the level is set back to verbose straight after the
    // check.
    EXPECT_EQ(FFLogger().LogLevel(), llError);
    FFLogger().SetLogLevel(llVerbose);

    // An empty vstats value builds a name in the program folder: "vstats_", six time digits and
    // ".log", which is 17 characters after the folder.
    task_.Dispatch("vstats", "");
    const std::string& name = S().VstatsFileName;
    const std::string folder = ProgramFolder();
    ASSERT_EQ(name.size(), folder.size() + std::string("vstats_hhnnss.log").size()) << name;
    // folder.size() + 7 covers the folder and the seven characters of "vstats_".
    EXPECT_EQ(name.substr(0, folder.size() + 7), folder + "vstats_");
    EXPECT_EQ(name.substr(name.size() - 4), ".log");
    task_.Dispatch("vstats_file", "/tmp/stats.log");
    EXPECT_EQ(S().VstatsFileName, "/tmp/stats.log");
}

TEST_F(EngineTest, FrameHookWordsSplitAtBarOrBlanks) {
    const std::string plugin = PLUMO_HOOK_ADD; // takes exactly one argument
    // The hook's single argument may follow a blank or a "|". Two arguments are refused, so only
    // two hooks end up in the list.
    EXPECT_EQ(ErrorOf("vhook", plugin + " 5"), "");
    EXPECT_TRUE(task_.UsingFrameHooks());
    EXPECT_EQ(ErrorOf("vhook", plugin + "|7"), "");
    EXPECT_EQ(ErrorOf("vhook", plugin + " 5 6"),
              "Failed to add video hook function: " + plugin + " 5 6");
    int entries = 0;
    // Walks the hook list by its next pointers to count the hooks.
    for (HookEntry* e = task_.FrameHooks().first; e; e = e->next)
        ++entries;
    EXPECT_EQ(entries, 2);
    // Reset empties the hook list and turns UsingFrameHooks back off.
    task_.Reset();
    EXPECT_EQ(task_.FrameHooks().first, nullptr);
    EXPECT_FALSE(task_.UsingFrameHooks());
}

TEST_F(EngineTest, StreamOptionsAddToTheLastOutput) {
    // One output must exist first; with none, the new* options raise "At least one output file
    // must be specified".
    task_.Outputs = 1;
    task_.Dispatch("newaudio", "");
    task_.Dispatch("newvideo", "");
    task_.Dispatch("newsubtitle", "");
    // NewStreams records each added stream's media type in call order.
    EXPECT_EQ(task_.NewStreams, (std::vector<std::string>{"audio", "video", "subtitle"}));
}

// Every option meets an empty value, a word, a huge number and a negative
// number: each call either succeeds or raises the engine's exception.
TEST_F(EngineTest, BadValuesNeverCrash) {
    // Every table name meets four hostile values after a fresh reset. FFmpegException counts as a
    // pass, while any other std::exception fails the row.
    for (const std::string& name : TCustomFFmpeg::OptionNames()) {
        for (const char* value : {"", "abc", "99999999999999999999", "-5"}) {
            task_.Reset();
            try {
                task_.Dispatch(name, value);
            } catch (const FFmpegException&) {
            } catch (const std::exception& e) {
                ADD_FAILURE() << name << " = \"" << value << "\" raised " << e.what();
            }
        }
    }
    // Some names, such as loglevel, change the shared logger during the loop, so a verbose level
    // is restored at the end.
    FFLogger().SetLogLevel(llVerbose);
}

} // namespace
