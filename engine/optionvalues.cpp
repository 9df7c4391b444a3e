/*
 * Converts option text into typed values: integers, finite floats, durations, dates, stream and
 * metadata maps, indexed values, quantiser matrices, codec tags, hook words and lines. The numeric
 * options go through one decimal parser, and the map parsers share a reader of C-style integers
 * that advances a pointer through the text. Each converter throws through RaiseFFmpeg with the
 * value and, where given, the option name.
 */
#include "optionvalues.h"

#include "ffapi.h"
#include "ffmpegexception.h"
#include "utils.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// Caps SplitHookWords: once 254 words are collected, the rest of the value is ignored.
constexpr int kMaxHookWords = 254;

template <typename T>
T ParseDecimal(const std::string& name, const std::string& value, const char* what) {
    // from_chars takes no leading '+', so it is stripped after trimming, e.g. " +42 " becomes
    // "42".
    std::string text = Trim(value);
    if (!text.empty() && text[0] == '+')
        text.erase(0, 1);
    T result{};
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, ec] = std::from_chars(first, last, result);
    // The range check comes first, so "9999999999" for an int32 gets the range message rather than
    // the syntax one.
    if (ec == std::errc::result_out_of_range)
        RaiseFFmpeg("\"%s\" is out of range for option \"%s\"", value.c_str(), name.c_str());
    // end != last rejects trailing text: "12abc" parses 12 and stops at 'a'.
    if (text.empty() || ec != std::errc() || end != last)
        RaiseFFmpeg("\"%s\" is not a valid %s for option \"%s\"", value.c_str(), what,
                    name.c_str());
    return result;
}

// Reads one C-syntax integer at `p`; false when there are no digits or the
// number does not fit in 32 bits.
bool ReadCInt(const char*& p, int32_t& out) {
    // strtoll would skip leading whitespace; refusing a space or tab here keeps "0. 1" invalid.
    if (*p == ' ' || *p == '\t')
        return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 reads "0x10" as 16 and "010" as 8.
    const long long v = std::strtoll(p, &end, 0);
    if (end == p || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int32_t>(v);
    p = end;
    return true;
}

// Reads "a<sep>b" at `p`, the separator any single character.
bool ReadPair(const char*& p, int32_t& a, int32_t& b) {
    // A value ending right after the first number has no separator; ++p then skips any one
    // character, so "0:1" and "0.1" both work.
    if (!ReadCInt(p, a) || *p == '\0')
        return false;
    ++p;
    return ReadCInt(p, b);
}

} // namespace

bool OptionBool(const std::string& value) {
    // Anything but exactly "0" is true, including "false" and "".
    return value != "0";
}

int32_t OptionInt(const std::string& name, const std::string& value) {
    return ParseDecimal<int32_t>(name, value, "integer");
}

int64_t OptionInt64(const std::string& name, const std::string& value) {
    return ParseDecimal<int64_t>(name, value, "integer");
}

double OptionFloat(const std::string& name, const std::string& value) {
    const double v = ParseDecimal<double>(name, value, "number");
    // from_chars accepts "inf" and "nan"; those are refused here.
    if (!std::isfinite(v))
        RaiseFFmpeg("\"%s\" is not a valid number for option \"%s\"", value.c_str(), name.c_str());
    return v;
}

int64_t OptionDuration(const std::string& name, const std::string& value) {
    int64_t us = 0;
    // The last argument 1 makes av_parse_time read a duration rather than a date.
    if (av::av_parse_time(&us, value.c_str(), 1) < 0)
        RaiseFFmpeg("Invalid %s specification for %s: %s", "duration", name.c_str(), value.c_str());
    if (us > kMaxOptionDuration || us < -kMaxOptionDuration)
        RaiseFFmpeg("\"%s\" is out of range for option \"%s\"", value.c_str(), name.c_str());
    return us;
}

int64_t OptionDate(const std::string& name, const std::string& value) {
    int64_t us = 0;
    if (av::av_parse_time(&us, value.c_str(), 0) < 0)
        RaiseFFmpeg("Invalid %s specification for %s: %s", "date", name.c_str(), value.c_str());
    return us;
}

TStreamMap ParseStreamMap(const std::string& value) {
    TStreamMap m;
    const char* p = value.c_str();
    bool ok = ReadPair(p, m.FileIndex, m.StreamIndex);
    // For "0.1:2.3", the first pair gives 0 and 1, ++p skips ':', and the sync pair is 2 and 3.
    // For "0.1", the sync indices copy the main ones.
    if (ok && *p != '\0') {
        ++p;
        ok = ReadPair(p, m.SyncFileIndex, m.SyncStreamIndex) && *p == '\0';
    } else {
        m.SyncFileIndex = m.FileIndex;
        m.SyncStreamIndex = m.StreamIndex;
    }
    if (!ok)
        RaiseFFmpeg("Invalid stream map \"%s\", required syntax is "
                    "\"file.stream[:syncfile.syncstream]\"",
                    value.c_str());
    return m;
}

TMetadataMap ParseMetadataMap(const std::string& value) {
    TMetadataMap m;
    const char* p = value.c_str();
    if (!ReadPair(p, m.OutFile, m.InFile) || *p != '\0')
        RaiseFFmpeg("Invalid metadata map \"%s\", required syntax is \"outfile:infile\"",
                    value.c_str());
    return m;
}

std::pair<int32_t, std::string> ParseIndexedValue(const std::string& name,
                                                  const std::string& value) {
    const size_t colon = value.find(':');
    const char* p = value.c_str();
    int32_t index = 0;
    // The index must end exactly at the first colon, and something must follow it, so "1x:a" and
    // "1:" are both refused.
    if (colon == std::string::npos || colon + 1 >= value.size() || !ReadCInt(p, index) ||
        p != value.c_str() + colon)
        RaiseFFmpeg("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"",
                    value.c_str(), name.c_str());
    return {index, value.substr(colon + 1)};
}

TQuantMatrix ParseMatrix(const std::string& value) {
    TQuantMatrix m{};
    const char* p = value.c_str();
    for (int i = 0; i < 64; ++i) {
        while (*p == ' ')
            ++p;
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(p, &end, 10);
        if (end == p || errno == ERANGE)
            RaiseFFmpeg("Syntax error in matrix \"%s\" at coeff %d", value.c_str(), i);
        if (v < 1 || v > 255)
            RaiseFFmpeg("Coefficient %ld of matrix \"%s\" at coeff %d is outside 1 to 255", v,
                        value.c_str(), i);
        m[i] = static_cast<uint16_t>(v);
        p = end;
        while (*p == ' ')
            ++p;
        // The 64th coefficient needs no comma after it.
        if (i == 63)
            break;
        if (*p != ',')
            RaiseFFmpeg("Syntax error in matrix \"%s\" at coeff %d", value.c_str(), i);
        ++p;
    }
    return m;
}

uint32_t ParseCodecTag(const std::string& value, const char* kind) {
    if (value.size() != 4)
        RaiseFFmpeg("%s tag parameter must be 4 chars", kind);
    const auto* b = reinterpret_cast<const uint8_t*>(value.data());
    // The first character goes in the lowest byte: "abcd" gives 0x64636261. Casting b[3] keeps the
    // shift by 24 unsigned.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

std::vector<std::string> SplitHookWords(const std::string& value) {
    // One '|' anywhere switches the separator, so "a|b c" gives "a" and "b c".
    const char separator = value.find('|') != std::string::npos ? '|' : ' ';
    std::vector<std::string> words;
    std::string word;
    // Running to i == size flushes the last word.
    for (size_t i = 0; i <= value.size() && static_cast<int>(words.size()) < kMaxHookWords; ++i) {
        if (i == value.size() || value[i] == separator) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += value[i];
        }
    }
    return words;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // "a\r\nb" gives two lines, because the LF after a CR is skipped.
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    // The final push means "a\n" gives "a" and "", and empty text gives one empty line.
    lines.push_back(line);
    return lines;
}
