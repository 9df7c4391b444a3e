// Conversions of option values: Booleans, numbers, durations and dates, and
// the small structured values of the option table (stream maps, matrices,
// codec tags, plug-in words). Every failure throws FFmpegException with a
// message that names the option and the value.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// True for any value other than "0" (an empty value is true).
bool OptionBool(const std::string& value);

// The whole value (blanks around it allowed) as a decimal number.
int32_t OptionInt(const std::string& name, const std::string& value);
int64_t OptionInt64(const std::string& name, const std::string& value);
// A finite decimal number ("0.5", "1e3").
double OptionFloat(const std::string& name, const std::string& value);

// A duration ("90", "01:30", "1.5") or a date ("now", "2024-01-31 12:00:00")
// in microseconds, through the library's time parser. Needs avutil. A
// duration longer than kMaxOptionDuration either way is refused: no media
// lasts that long, and the time arithmetic of a conversion then stays
// within 64 bits.
inline constexpr int64_t kMaxOptionDuration = int64_t{100} * 366 * 86400 * 1000000; // 100 years
int64_t OptionDuration(const std::string& name, const std::string& value);
int64_t OptionDate(const std::string& name, const std::string& value);

// "file.stream[:syncfile.syncstream]"; the separators may be any single
// character and the numbers are written as in C (decimal, 0x.., 0..).
struct TStreamMap {
    int32_t FileIndex = 0;
    int32_t StreamIndex = 0;
    int32_t SyncFileIndex = 0;
    int32_t SyncStreamIndex = 0;
    bool operator==(const TStreamMap&) const = default;
};
TStreamMap ParseStreamMap(const std::string& value);

// "outfile:infile".
struct TMetadataMap {
    int32_t OutFile = 0;
    int32_t InFile = 0;
    bool operator==(const TMetadataMap&) const = default;
};
TMetadataMap ParseMetadataMap(const std::string& value);

// "index:value" with two integers; throws the option's syntax message.
std::pair<int32_t, std::string> ParseIndexedValue(const std::string& name,
                                                  const std::string& value);

// 64 comma-separated quantiser coefficients, each 1..255.
using TQuantMatrix = std::array<uint16_t, 64>;
TQuantMatrix ParseMatrix(const std::string& value);

// Four characters as a codec tag, first character in the lowest byte;
// `kind` names the stream kind in the message ("video", "audio", "subtitle").
uint32_t ParseCodecTag(const std::string& value, const char* kind);

// The words of a frame-hook plug-in option: split at "|" when the value
// holds one, else at blanks; empty words are dropped; at most 254 words.
std::vector<std::string> SplitHookWords(const std::string& value);

// The lines of a text; CR LF and a lone CR end a line like LF.
std::vector<std::string> SplitLines(const std::string& text);
