// Presets: the built-in libx264 option sets and preset files, both in the
// "key=value" line syntax.
#include "ffapi.h"
#include "ffmpegtask.h"
#include "utils.h"

#include <algorithm>
#include <strings.h>

namespace {

// Shared by the PSP, MP4, PS3 and iPod sets: CABAC off or on is the first line.
#define X264_DEVICE_COMMON                                                                         \
    "deblock=0:0\n"                                                                                \
    "level=30\n"                                                                                   \
    "cmp=+chroma\n"
// Analysis and rate-control lines that the PSP, PS3 and iPod texts place right after their
// partitions line; each text then adds its own B-frame, reference and bitrate lines.
#define X264_DEVICE_ANALYSIS                                                                       \
    "motion-est=umh\n"                                                                             \
    "subq=7\n"                                                                                     \
    "me_range=16\n"                                                                                \
    "g=250\n"                                                                                      \
    "keyint_min=25\n"                                                                              \
    "sc_threshold=40\n"                                                                            \
    "i_qfactor=0.71\n"                                                                             \
    "b_strategy=1\n"                                                                               \
    "qcomp=0.6\n"                                                                                  \
    "qmin=10\n"                                                                                    \
    "qmax=51\n"                                                                                    \
    "qdiff=4\n"

// PSP and MP4 players: CABAC, B-frames, one reference, spatial direct
// prediction, 1.25 Mbit/s.
#define X264_PSP_TEXT                                                                              \
    "coder=1\n" X264_DEVICE_COMMON "partitions=i4x4,i8x8,p8x8,b8x8\n" X264_DEVICE_ANALYSIS         \
    "bf=3\n"                                                                                       \
    "refs=1\n"                                                                                     \
    "direct-pred=spatial\n"                                                                        \
    "trellis=2\n"                                                                                  \
    "b=1250000\n"                                                                                  \
    "maxrate=1500000\n"                                                                            \
    "bufsize=4000000\n"                                                                            \
    "bt=256000\n"                                                                                  \
    "sc_threshold=40\n"

// Names are matched without regard to case by FindBuiltinPreset, and each text is a series of
// "key=value" lines handed to ApplyPresetText. The "libx264-psp" and "libx264-mp4" entries share
// one text, so changing X264_PSP_TEXT changes both.
const std::vector<TOptionsPreset> kPresets = {
    {"libx264-baseline", "coder=0\nbf=0\nweightb=0\n8x8dct=0\nweightp=0\n"},
    {"libx264-default", "preset=medium\n"},
    {"libx264-fast", "preset=fast\n"},
    {"libx264-fast_firstpass", "preset=fast\nfastfirstpass=1\n"},
    {"libx264-faster", "preset=faster\n"},
    {"libx264-faster_firstpass", "preset=faster\nfastfirstpass=1\n"},
    {"libx264-fastfirstpass", "preset=medium\nfastfirstpass=1\n"},
    {"libx264-hq", "preset=slow\n"},
    {"libx264-ipod320", "coder=0\nbf=0\nweightb=0\n8x8dct=0\nlevel=13\nmaxrate=768000\n"
                        "bufsize=3000000\nweightp=0\n"},
    {"libx264-ipod640", "coder=0\nbf=0\nrefs=1\nweightb=0\n8x8dct=0\nlevel=30\n"
                        "maxrate=10000000\nbufsize=10000000\nweightp=0\n"},
    {"libx264-lossless_fast", "preset=fast\nqp=0\n"},
    {"libx264-lossless_max", "preset=placebo\nqp=0\n"},
    {"libx264-lossless_medium", "preset=medium\nqp=0\n"},
    {"libx264-lossless_slow", "preset=slow\nqp=0\n"},
    {"libx264-lossless_slower", "preset=slower\nqp=0\n"},
    {"libx264-lossless_ultrafast", "preset=ultrafast\nqp=0\n"},
    {"libx264-main", "8x8dct=0\n"},
    {"libx264-max", "preset=placebo\n"},
    {"libx264-medium", "preset=medium\n"},
    {"libx264-medium_firstpass", "preset=medium\nfastfirstpass=1\n"},
    {"libx264-normal", "preset=fast\n"},
    {"libx264-placebo", "preset=placebo\n"},
    {"libx264-placebo_firstpass", "preset=placebo\nfastfirstpass=1\n"},
    {"libx264-slow", "preset=slow\n"},
    {"libx264-slow_firstpass", "preset=slow\nfastfirstpass=1\n"},
    {"libx264-slower", "preset=slower\n"},
    {"libx264-slower_firstpass", "preset=slower\nfastfirstpass=1\n"},
    {"libx264-slowfirstpass", "preset=slow\nfastfirstpass=0\n"},
    {"libx264-superfast", "preset=superfast\n"},
    {"libx264-superfast_firstpass", "preset=superfast\nfastfirstpass=1\n"},
    {"libx264-ultrafast", "preset=ultrafast\n"},
    {"libx264-ultrafast_firstpass", "preset=ultrafast\nfastfirstpass=1\n"},
    {"libx264-veryfast", "preset=veryfast\n"},
    {"libx264-veryfast_firstpass", "preset=veryfast\nfastfirstpass=1\n"},
    {"libx264-veryslow", "preset=veryslow\n"},
    {"libx264-veryslow_firstpass", "preset=veryslow\nfastfirstpass=1\n"},
    {"libx264-psp", X264_PSP_TEXT},
    {"libx264-ps3",
     "coder=1\n" X264_DEVICE_COMMON "partitions=i4x4,i8x8,p8x8,b8x8\n" X264_DEVICE_ANALYSIS "bf=3\n"
     "refs=1\n"
     "direct-pred=spatial\n"
     "trellis=2\n"
     "maxrate=3500000\n"
     "bufsize=4000000\n"
     "bt=256000\n"
     "sc_threshold=40\n"},
    {"libx264-ipod",
     "coder=0\n" X264_DEVICE_COMMON "partitions=i4x4,i8x8,p8x8\n" X264_DEVICE_ANALYSIS "refs=1\n"
     "direct-pred=spatial\n"
     "trellis=2\n"
     "b=1000000\n"
     "maxrate=1250000\n"
     "bufsize=4000000\n"
     "bt=256000\n"
     "sc_threshold=40\n"},
    {"libx264-mp4", X264_PSP_TEXT},
};

#undef X264_PSP_TEXT
#undef X264_DEVICE_ANALYSIS
#undef X264_DEVICE_COMMON

// A linear scan with strcasecmp, so "LIBX264-Fast" finds "libx264-fast" and the first matching
// entry wins. A null result tells ApplyPreset to try a codec-prefixed name or a file.
const char* FindBuiltinPreset(const std::string& name) {
    for (const TOptionsPreset& p : kPresets)
        if (strcasecmp(p.Name, name.c_str()) == 0)
            return p.Text;
    return nullptr;
}

std::string LowerCase(std::string s) {
    // The cast to unsigned char keeps bytes above 127 out of the negative range, where
    // std::tolower is undefined.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Throws when the path does not exist or cannot be read, before anything is applied.
std::string ReadPresetFile(const std::string& path) {
    if (!FileExists(path))
        RaiseFFmpeg("Preset \"%s\" not found", path.c_str());
    uint8_t* buffer = nullptr;
    int64_t size = 0;
    const int ret = ReadWholeFile(path, buffer, size);
    if (ret != 0)
        throw FFmpegException(ErrorText(path, ret < 0 && ret != -1 ? ret : AVERROR(EIO)));
    // The text runs up to the buffer's first zero byte; the buffer is freed only after this copy.
    std::string text(reinterpret_cast<const char*>(buffer));
    av::av_free(buffer);
    return text;
}

} // namespace

// A reference to the static table, valid for the whole run of the program.
const std::vector<TOptionsPreset>& BuiltinPresets() {
    return kPresets;
}

// The first letter of the option picks the codec: 'v' gives the video codec name and 'a' the audio
// one. Any other letter, or an empty video or audio name, falls through to the subtitle codec
// name, which may itself be empty. The option must not be empty, since option[0] is read;
// ApplyPreset checks this.
std::string TCustomFFmpeg::PresetCodecName(const std::string& option) const {
    if (option[0] == 'v' && !settings_.VideoCodecName.empty())
        return settings_.VideoCodecName;
    if (option[0] == 'a' && !settings_.AudioCodecName.empty())
        return settings_.AudioCodecName;
    return settings_.SubtitleCodecName;
}

// Resolution order: the exact built-in name, then the built-in name prefixed with the codec, then
// a file at the given path. With option "vpre", preset "fast" and video codec "libx264", the first
// lookup fails and "libx264-fast" is found. With "fpre" both lookups are skipped and the preset is
// always read as a file.
void TCustomFFmpeg::ApplyPreset(const std::string& option, const std::string& preset) {
    if (option.empty() || preset.empty())
        return;
    std::string displayName = preset;
    const char* text = nullptr;
    if (option != "fpre") {
        text = FindBuiltinPreset(preset);
        // The codec name is looked up only when the plain name is not built in, so a built-in name
        // wins over any codec prefix.
        const std::string codec = text ? std::string() : PresetCodecName(option);
        if (!text && !codec.empty()) {
            // displayName follows the name that was found, so errors in a built-in text name that
            // entry.
            displayName = codec + "-" + preset;
            text = FindBuiltinPreset(displayName);
        }
    }
    if (text) {
        ApplyPresetText(displayName, text);
        return;
    }
    // Not built in: a preset file, named in messages by its path.
    ApplyPresetText(preset, ReadPresetFile(preset));
}

// Lines are trimmed and blank ones skipped. Each line is split at its first '=' and both sides are
// trimmed, so " b = 1250000 " gives key "b" and value "1250000", and "x=y=z" gives key "x" with
// value "y=z".
void TCustomFFmpeg::ApplyPresetText(const std::string& displayName, const std::string& text) {
    for (const std::string& rawLine : SplitLines(Trim(text))) {
        const std::string line = Trim(rawLine);
        if (line.empty())
            continue;
        const size_t eq = line.find('=');
        const std::string key = eq == std::string::npos ? line : Trim(line.substr(0, eq));
        const std::string value = eq == std::string::npos ? "" : Trim(line.substr(eq + 1));
        // A line without '=' or with an empty side stops the whole preset. Lines before it have
        // already been applied.
        if (key.empty() || value.empty())
            RaiseFFmpeg("%s: Invalid syntax: \"%s\"", displayName.c_str(), line.c_str());
        const std::string lower = LowerCase(key);
        // Codec keys match in any case and are dispatched under their lower-case form. All other
        // keys reach GenericOption exactly as written.
        if (lower == "acodec" || lower == "vcodec" || lower == "scodec") {
            Dispatch(lower, value);
            continue;
        }
        // A rejected option raises an error that shows the line and how it was split, so a
        // maintainer can see the key and value that were tried.
        if (!GenericOption(key, value))
            RaiseFFmpeg("%s: Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"",
                        displayName.c_str(), line.c_str(), key.c_str(), value.c_str());
    }
}
