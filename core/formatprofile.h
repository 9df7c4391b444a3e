// Rules for the format-profile file (the shipped, read-only list of each
// output format's parameter choices) shared by the settings dialog and the
// shipped defaults: splitting list values, translating the item texts shown
// to the user into the names the conversion engine understands, and the
// parameters a format gets when its default items are chosen.
#pragma once

#include "inifile.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Keys of a format section in the format-profile file.
inline constexpr std::string_view kFormatKey = "Format";
inline constexpr std::string_view kFileExtKey = "FileExt";
inline constexpr std::string_view kDefaultFileExt = "mp4";
inline constexpr std::string_view kNullList = "null";

// One parameter list of a format: the profile's list key, its index key (in
// both files) and the settings key of the chosen value.
struct TProfileList {
    std::string_view ListKey;
    std::string_view IndexKey;
    std::string_view ValueKey;
    bool EmptyIsNoList; // an empty value means "no list", not one empty item
};
inline constexpr TProfileList kVideoSizeList{"VideoSize", "iVideoSize", "paraVideoSize", false};
inline constexpr TProfileList kVideoBitRateList{"VideoBitRate", "iVideoBitRate", "paraVideoBitRate",
                                                false};
inline constexpr TProfileList kFrameRateList{"FrameRate", "iFrameRate", "paraFrameRate", false};
inline constexpr TProfileList kVideoEncoderList{"VideoEncoder", "iVideoEncoder", "paraVideoEncoder",
                                                true};
inline constexpr TProfileList kSampleRateList{"SampleRate", "iSampleRate", "paraSampleRate", true};
inline constexpr TProfileList kAudioBitRateList{"AudioBitRate", "iAudioBitRate", "paraAudioBitRate",
                                                true};
inline constexpr TProfileList kChannelList{"Channel", "iChannel", "paraChannel", true};
inline constexpr TProfileList kVolumeList{"Volume", "iVolume", "paraVolume", true};
inline constexpr TProfileList kAudioEncoderList{"AudioEncoder", "iAudioEncoder", "paraAudioEncoder",
                                                true};
// In the order their index keys are written.
inline constexpr TProfileList kProfileLists[] = {
    kVideoSizeList,    kVideoBitRateList, kFrameRateList, kVideoEncoderList, kSampleRateList,
    kAudioBitRateList, kChannelList,      kVolumeList,    kAudioEncoderList,
};

// Keys of the formats of today's codecs. The profile's "EncoderSpeed" names
// the speed preset its encoders take ("desktop"); a format with it offers
// the constant-quality items in its video bit-rate list. The profile's
// "KeepTracks" offers keeping every audio and subtitle track (its value is
// the default), "paraKeepTracks" in the settings file is the user's choice.
// "paraEncoderSpeed" in the settings file ("fastest") overrides the speed.
inline constexpr std::string_view kEncoderSpeedKey = "EncoderSpeed";
inline constexpr std::string_view kEncoderSpeedSetting = "paraEncoderSpeed";
inline constexpr std::string_view kKeepTracksKey = "KeepTracks";
inline constexpr std::string_view kKeepTracksSetting = "paraKeepTracks";
inline constexpr std::string_view kVideoTagKey = "VideoTag";

// The constant-quality items of a video bit-rate list, best first.
enum class TVideoQuality { High, Normal, SmallFile };
inline constexpr std::string_view kVideoQualityItems[] = {"Quality: high", "Quality: normal",
                                                          "Quality: small file"};
// The quality an item of the video bit-rate list stands for (exact text);
// nothing for a bit rate or "as source".
std::optional<TVideoQuality> VideoQualityOfItem(std::string_view item);

// The encoder name that copies streams instead of encoding them.
inline constexpr std::string_view kStreamCopy = "copy";

// Whether the format offers keeping every track (the profile has the
// key), and whether that is its default.
bool OffersKeepTracks(const TIniFile& profile, const std::string& section);
bool KeepTracksByDefault(const TIniFile& profile, const std::string& section);

// Extra encoder settings copied when the video encoder item is "h264".
inline constexpr std::string_view kH264ExtraKeys[] = {
    "paraBitExact", "paraMaxBitrate", "paraBufferSize", "paraLevel",
    "paraQscale",   "paraGop",        "paraCoder",
};

// The items of a list value: split at every comma, nothing trimmed, the last
// item kept even when empty ("a,b," gives three items). "null", and an empty
// value when `emptyIsNoList`, give no items.
std::vector<std::string> SplitProfileList(std::string_view value, bool emptyIsNoList);

// Codec name for a video encoder item (compared in lower case); nothing for
// an item the table does not know.
std::optional<std::string> VideoCodecForItem(std::string_view item);
// Codec name for an audio encoder item (compared in lower case).
std::optional<std::string> AudioCodecForItem(std::string_view item);
// "as source", "1" or "2" for the channel items (exact comparison).
std::optional<std::string> ChannelValueForItem(std::string_view item);
// The engine's volume (256 = unchanged) for a percentage item such as "150%".
std::optional<std::string> VolumeValueForItem(std::string_view item);
// Whether an h264 extra value from the profile may be copied.
bool H264ExtraValueAccepted(std::string_view key, std::string_view value);

// Stores what a chosen video encoder item stands for: its codec and, for
// the "h264" item, the accepted extra values of the profile's `section`.
void SetVideoEncoderValues(TIniValues& values, const TIniFile& profile, const std::string& section,
                           std::string_view videoItem);
// Stores what the chosen channel, volume and audio encoder items stand for.
void SetAudioItemValues(TIniValues& values, std::string_view channelItem,
                        std::string_view volumeItem, std::string_view encoderItem);

// The settings-file section a format gets when every list is set to the
// profile's default index and the choice is confirmed: the same keys and
// values, in the same order, that confirming the settings dialog after its
// Default button writes.
TIniValues DefaultFormatParameters(const TIniFile& profile, int formatCode,
                                   std::string_view description);
