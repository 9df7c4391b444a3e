// What the media information window shows for a file: the texts of its
// fields, computed from an opened probe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TCustomAVProbe;

struct TMediaInfoFields {
    std::string SourceName; // the path, shortened when long
    std::string FileLength; // "83.456 Second"
    std::string Format;     // container short name
    // Video; empty when the file has no video stream.
    std::string VideoCodec; // the decoder's name, "h264"
    std::string Resolution; // "640x480"
    std::string FrameRate;  // frames per second, "29.97"
    std::string TotalFrame; // number of pictures, from the duration and the rate
    std::string BitRate;    // "768 kbit/s"; kUnknownBitRate when the file does not say
    // Audio; empty when the file has no audio stream.
    std::string AudioFormat; // the codec part of the stream's description
    std::string SampleRate;
    std::string Channel;
    std::string AudioBitRate; // "128 kbit/s"
};

// The path as shown: whole when shorter than 46 characters, otherwise its
// first 40 characters, "..", its extension (with the dot) and two blanks.
// Characters, not bytes, are counted, so a name is never cut inside one.
std::string ShortSourceName(std::string_view path);
// Microseconds as whole seconds, a point, three digits of milliseconds and
// " Second"; empty for an unknown (negative) duration.
std::string DurationText(int64_t microseconds);
// From a probe's text description: what follows the first "Audio: " of a
// stream line (or of any line) up to the next ",". Empty when there is none.
std::string AudioFormatFromDump(std::string_view dump);
// What the bit rate fields show when the file does not store the rate (as
// Matroska files do not for their streams).
inline constexpr std::string_view kUnknownBitRate = "unknown";
// A bit rate with its unit: "768 kbit/s" from 768000 (rounded to whole
// kilobits), "600 bit/s" below one kilobit; empty when unknown (0 or less).
std::string BitRateText(int64_t bitsPerSecond);
// Frames per second as text: "25", "29.97", "23.976"; empty when unknown.
std::string FrameRateText(int numerator, int denominator);

// The fields for the file `probe` has open. A file with neither video nor
// audio stream gives empty fields.
TMediaInfoFields MediaInfoFromProbe(TCustomAVProbe& probe);
