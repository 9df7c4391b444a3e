// Conversions of option values, independent of any task.
#include "ffapi.h"
#include "ffloader.h"
#include "ffmpegexception.h"
#include "optionvalues.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs f and returns the message of the FFmpegException it throws, or an empty string when f
// returns normally; other exception types pass through, so an empty result means the call was
// accepted.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const FFmpegException& e) {
        return e.what();
    }
    return "";
}

TEST(OptionValues, Numbers) {
    // Blanks around the digits and a leading plus sign are accepted, and the 32-bit minimum parses
    // without overflow.
    EXPECT_EQ(OptionInt("n", " 42 "), 42);
    EXPECT_EQ(OptionInt("n", "+7"), 7);
    EXPECT_EQ(OptionInt("n", "-2147483648"), INT32_MIN);
    EXPECT_EQ(OptionInt64("n", "9223372036854775807"), INT64_MAX);
    EXPECT_EQ(OptionFloat("n", "0.25"), 0.25);
    EXPECT_EQ(OptionFloat("n", "1e3"), 1000.0);

    // Each row pairs a call that must be refused with its exact message; a value that is no number
    // at all is worded differently from one that parses but does not fit, as 2147483648 is one
    // past INT32_MAX.
    const struct {
        std::function<void()> call;
        const char* message;
    } rows[] = {
        {[] { OptionInt("vol", ""); }, "\"\" is not a valid integer for option \"vol\""},
        {[] { OptionInt("vol", "12abc"); }, "\"12abc\" is not a valid integer for option \"vol\""},
        {[] { OptionInt("vol", "1.5"); }, "\"1.5\" is not a valid integer for option \"vol\""},
        {[] { OptionInt("vol", "2147483648"); },
         "\"2147483648\" is out of range for option \"vol\""},
        {[] { OptionFloat("aq", "nan"); }, "\"nan\" is not a valid number for option \"aq\""},
        {[] { OptionFloat("aq", "0,5"); }, "\"0,5\" is not a valid number for option \"aq\""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ErrorOf(r.call), r.message);
}

TEST(OptionValues, DurationsAndDatesUseTheLibraryParser) {
    // Durations and dates go through the loaded libraries, so these must be loaded before any
    // call.
    ASSERT_TRUE(FFLoader().LoadLibs(EngineLibraries)) << FFLoader().LastError();
    // Results are in microseconds: 1 h 2 min 3.5 s is 3723.5 s, so 3723500000.
    EXPECT_EQ(OptionDuration("t", "01:02:03.5"), 3723500000);
    EXPECT_EQ(OptionDuration("t", "1500ms"), 1500000);
    // One day after the epoch is 86400 s, so 86400000000 microseconds.
    EXPECT_EQ(OptionDate("timestamp", "1970-01-02 00:00:00Z"), 86400000000);
    EXPECT_EQ(ErrorOf([] { OptionDuration("t", "1:xx"); }),
              "Invalid duration specification for t: 1:xx");
    EXPECT_EQ(ErrorOf([] { OptionDate("timestamp", "31/01/2024"); }),
              "Invalid date specification for timestamp: 31/01/2024");
}

// A start near the end of the 64-bit range overflowed the input's time
// offset as soon as the input was opened.
TEST(OptionValues, DurationsBeyondAHundredYearsAreRefused) {
    ASSERT_TRUE(FFLoader().LoadLibs(EngineLibraries)) << FFLoader().LastError();
    // Exactly a hundred years of 365.25 days, 3155760000 s, is still accepted in either sign.
    EXPECT_EQ(OptionDuration("ss", "3155760000000000us"), 3155760000000000);
    EXPECT_EQ(OptionDuration("itsoffset", "-3155760000000000us"), -3155760000000000);
    // Each row must be refused with the range message naming value and option: values near both
    // ends of the 64-bit range, a hundred years of 366 days plus one microsecond, and 4000000000
    // with no unit, read as seconds and so past 3155760000 s.
    const struct {
        const char* name;
        const char* value;
    } rows[] = {
        {"ss", "-9223372036854749664us"},
        {"t", "9223372036854775807us"},
        {"itsoffset", "3162240000000001us"},
        {"ss", "4000000000"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ErrorOf([&] { OptionDuration(r.name, r.value); }),
                  std::string("\"") + r.value + "\" is out of range for option \"" + r.name + "\"");
}

TEST(OptionValues, StructuredValues) {
    // The "#" form fills all four fields from its two numbers; the dotted form with a colon gives
    // two separate pairs.
    EXPECT_EQ(ParseStreamMap("2#3"), (TStreamMap{2, 3, 2, 3}));
    EXPECT_EQ(ParseStreamMap("0.1:1.0"), (TStreamMap{0, 1, 1, 0}));
    EXPECT_EQ(ParseMetadataMap("0:2"), (TMetadataMap{0, 2}));
    // Every malformed map must throw: empty, truncated, letters, a second half without a dot,
    // trailing characters and a file number too large for an int.
    for (const char* bad : {"", "1", "1.", "a.b", "0.1:", "0.1:2", "0.1:2.3x", "99999999999.0"})
        EXPECT_NE(ErrorOf([&] { ParseStreamMap(bad); }), "") << bad;

    // A codec tag must be exactly four characters, packed in the order MKTAG packs them.
    EXPECT_EQ(ParseCodecTag("DIVX", "video"), MKTAG('D', 'I', 'V', 'X'));
    EXPECT_EQ(ErrorOf([] { ParseCodecTag("DIVX5", "video"); }),
              "video tag parameter must be 4 chars");

    // A zero coefficient would make the encoder divide by zero.
    std::string matrix = "0";
    // Only coefficient 0 is out of range; the other 63 are 16, so exactly one coefficient is
    // reported.
    for (int i = 1; i < 64; ++i)
        matrix += ",16";
    EXPECT_EQ(ErrorOf([&] { ParseMatrix(matrix); }),
              "Coefficient 0 of matrix \"" + matrix + "\" at coeff 0 is outside 1 to 255");
}

TEST(OptionValues, HookWordsAndLines) {
    using W = std::vector<std::string>;
    // Blanks separate words, and a run of blanks yields no empty words.
    EXPECT_EQ(SplitHookWords("/p/hook.so  -a 1"), (W{"/p/hook.so", "-a", "1"}));
    // With "|" in the text, words are split at "|" instead, so blanks stay inside words and the
    // empty piece between "||" is dropped.
    EXPECT_EQ(SplitHookWords("/my hooks/h.so|text with blanks||x"),
              (W{"/my hooks/h.so", "text with blanks", "x"}));
    EXPECT_TRUE(SplitHookWords("   ").empty());
    std::string many;
    // 300 words are given, but at most 254 are kept.
    for (int i = 0; i < 300; ++i)
        many += "w ";
    EXPECT_EQ(SplitHookWords(many).size(), 254u);

    // "\r\n", a lone "\r" and "\n" each end a line, and the blank line between two "\n" is kept as
    // an empty string.
    EXPECT_EQ(SplitLines("a\r\nb\rc\n\nd"), (W{"a", "b", "c", "", "d"}));
}

} // namespace
