/*
 * Turns what an opened probe reports into the display texts of TMediaInfoFields.
 * MediaInfoFromProbe takes the first video and audio streams, fills the file-level fields, and
 * then the video and audio fields from each stream's info. Small formatters handle durations and
 * bit and frame rates, and the audio format is taken from the probe's text description. UTF-8
 * helpers count characters by skipping continuation bytes, so the shortened path never splits a
 * character.
 */
#include "mediainfo.h"

#include "probe.h"
#include "utils.h"

#include <cmath>
#include <filesystem>

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx; counting every other byte counts characters.
bool IsContinuationByte(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Byte offset of character `count` (the whole length when shorter).
size_t CharacterOffset(std::string_view s, size_t count) {
    // For "héllo" and count 2: 'h' and the lead byte of 'é' are counted, the continuation byte is
    // skipped, and the offset 3 of the first 'l' is returned.
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (IsContinuationByte(static_cast<unsigned char>(s[i])))
            continue;
        if (chars == count)
            return i;
        ++chars;
    }
    return s.size();
}

size_t CharacterCount(std::string_view s) {
    size_t chars = 0;
    for (char c : s)
        if (!IsContinuationByte(static_cast<unsigned char>(c)))
            ++chars;
    return chars;
}

// Zero or a negative value gives an empty text, so an unknown value shows nothing.
std::string PositiveNumber(int64_t value) {
    return value > 0 ? std::to_string(value) : std::string();
}

// Called only on lines that contain the marker. For example "Stream #0:1: Audio: aac, 44100 Hz"
// gives "aac".
std::string_view TextAfter(std::string_view line, std::string_view marker) {
    const size_t at = line.find(marker);
    std::string_view rest = line.substr(at + marker.size());
    return rest.substr(0, rest.find(','));
}

} // namespace

std::string ShortSourceName(std::string_view path) {
    if (CharacterCount(path) < 46)
        return std::string(path);
    // A path without an extension gives an empty extension, so only ".." and the two blanks follow
    // the 40 characters.
    const std::string extension = std::filesystem::path(std::string(path)).extension().string();
    return std::string(path.substr(0, CharacterOffset(path, 40))) + ".." + extension + "  ";
}

std::string DurationText(int64_t microseconds) {
    if (microseconds < 0)
        return {};
    const int64_t milliseconds = microseconds / 1000;
    // For example 83456789 µs is 83456 ms, which prints as "83.456 Second"; "%.3d" pads the
    // milliseconds, so 5000 µs gives "0.005".
    return FormatText("%lld.%.3d", static_cast<long long>(milliseconds / 1000),
                      static_cast<int>(milliseconds % 1000)) +
           " Second";
}

std::string AudioFormatFromDump(std::string_view dump) {
    constexpr std::string_view kMarker = "Audio: ";
    std::string_view fallback;
    bool haveFallback = false;
    while (!dump.empty()) {
        const size_t end = dump.find('\n');
        std::string_view line = dump.substr(0, end);
        dump = end == std::string_view::npos ? std::string_view() : dump.substr(end + 1);
        // A trailing '\r' is stripped so that a CRLF description yields the same text.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find(kMarker) == std::string_view::npos)
            continue;
        // A stream line wins at once; otherwise the first line with the marker is kept as the
        // fallback.
        if (line.find("Stream #") != std::string_view::npos)
            return std::string(TextAfter(line, kMarker));
        if (!haveFallback) {
            fallback = TextAfter(line, kMarker);
            haveFallback = true;
        }
    }
    return std::string(fallback);
}

std::string BitRateText(int64_t bitsPerSecond) {
    if (bitsPerSecond <= 0)
        return {};
    if (bitsPerSecond < 1000)
        return std::to_string(bitsPerSecond) + " bit/s";
    // Rounded to the nearest kilobit: 1499 bit/s gives "1 kbit/s" and 1500 bit/s gives "2 kbit/s".
    return std::to_string((bitsPerSecond + 500) / 1000) + " kbit/s";
}

std::string FrameRateText(int numerator, int denominator) {
    if (numerator <= 0 || denominator <= 0)
        return {};
    std::string text = FormatText("%.3f", static_cast<double>(numerator) / denominator);
    // For example 30000/1001 prints "29.970" and becomes "29.97", and 25/1 prints "25.000" and
    // becomes "25".
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

TMediaInfoFields MediaInfoFromProbe(TCustomAVProbe& probe) {
    TMediaInfoFields fields;
    const int video = probe.FirstVideoStream();
    const int audio = probe.FirstAudioStream();
    // Both the index and the stream's type are checked before the stream is used as video.
    const bool hasVideo = video >= 0 && probe.IsVideoStream(video);
    const bool hasAudio = audio >= 0 && probe.IsAudioStream(audio);
    if (!hasVideo && !hasAudio)
        return fields;

    fields.SourceName = ShortSourceName(probe.OpenedFileName());
    TFileStreamInfo file;
    probe.GetFileStreamInfo(file);
    fields.FileLength = DurationText(file.Duration);
    fields.Format = probe.ContainerName();

    TVideoStreamInfo v;
    if (hasVideo && probe.GetVideoStreamInfo(video, v)) {
        fields.VideoCodec = v.CodecName;
        if (v.Width > 0 && v.Height > 0)
            fields.Resolution = std::to_string(v.Width) + "x" + std::to_string(v.Height);
        fields.BitRate = v.BitRate > 0 ? BitRateText(v.BitRate) : std::string(kUnknownBitRate);
        fields.FrameRate = FrameRateText(v.FrameRateNum, v.FrameRateDen);
        // The stream's own duration is used when known, else the file's. For example 10 s at
        // 30000/1001 gives 299.7 frames, which rounds to "300".
        const int64_t durationUs = v.DurationUs > 0 ? v.DurationUs : file.Duration;
        if (durationUs > 0 && v.FrameRateNum > 0 && v.FrameRateDen > 0)
            fields.TotalFrame = PositiveNumber(std::llround(static_cast<double>(durationUs) *
                                                            v.FrameRateNum / v.FrameRateDen / 1e6));
    }
    TAudioStreamInfo a;
    if (hasAudio && probe.GetAudioStreamInfo(audio, a)) {
        fields.AudioBitRate = a.BitRate > 0 ? BitRateText(a.BitRate) : std::string(kUnknownBitRate);
        fields.SampleRate = PositiveNumber(a.SampleRate);
        fields.Channel = PositiveNumber(a.Channels);
        fields.AudioFormat = AudioFormatFromDump(probe.DumpText());
    }
    return fields;
}
