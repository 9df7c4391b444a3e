/*
 * Translates the format-profile file's list values and user-facing item texts into settings-file
 * values. Fixed tables map encoder item texts to the engine's codec names and volume percentages
 * to engine volumes. Each lookup returns nothing for an unknown item, so callers skip that key
 * instead of writing a wrong value. DefaultFormatParameters ties these together: for each profile
 * list it resolves the default index into an item text, then writes the description, every index
 * key, the raw texts and the translated encoder, channel and volume values in a fixed order.
 */
#include "formatprofile.h"

#include "utils.h"

#include "formatcatalog.h"

#include <span>
#include <utility>

namespace {

using TNamePair = std::pair<std::string_view, std::string_view>;

// Left names must stay lower case, because Lookup lowers only the item before comparing, so "H264"
// finds the "h264" row but an upper-case name here could never match.
constexpr TNamePair kVideoCodecs[] = {
    {"mpeg-4", "mpeg4"},
    {"3gp", "3gp"},
    {"3g2", "3g2"},
    {"xvid", "libxvid"},
    {"mov", "mov"},
    {"wmv1", "wmv1"},
    {"wmv2", "wmv2"},
    {"wmv3", "wmv3"},
    {"flv", "flv"},
    {"swf", "swf"},
    {"msmpeg4", "msmpeg4"},
    {"msmpeg4v1", "msmpeg4v1"},
    {"msmpeg4v2", "msmpeg4v2"},
    {"h264", "libx264"},
    {"mpeg1video", "mpeg1video"},
    {"mpeg2video", "mpeg2video"},
    {"h263", "h263"},
    {"h263p", "h263p"},
    {"rawvideo", "rawvideo"},
    {"rv10", "rv10"},
    {"rv20", "rv20"},
    {"dvvideo", "dvvideo"},
    {"huffyuv", "huffyuv"},
    {"ljpeg", "ljpeg"},
    {"mjpeg", "mjpeg"},
    {"svq1", "svq1"},
    {"zlib", "zlib"},
    {"h265", "libx265"},
    {"vp9", "libvpx-vp9"},
    {"av1", "libsvtav1"}, // or libaom-av1 where the libraries lack it
    {"copy", "copy"},
};

// Same lower-case rule as kVideoCodecs for the left names.
constexpr TNamePair kAudioCodecs[] = {
    {"mp3", "libmp3lame"},
    {"ogg", "vorbis"},
    {"mp2", "mp2"},
    {"aac", "libfaac"},
    {"ac-3", "ac3"},
    {"flac", "flac"},
    {"alac", "alac"},
    {"libamr_nb", "libopencore_amrnb"},
    {"adpcm_swf", "adpcm_swf"},
    {"adpcm_yamaha", "adpcm_yamaha"},
    {"pcm-8bit", "pcm_s8"},
    {"pcm-16bit", "pcm_s16be"},
    {"pcm-24bit", "pcm_s24be"},
    {"pcm-32bit", "pcm_s32be"},
    {"pcm-32bit float", "pcm_f32be"},
    {"pcm-64bit float", "pcm_f64be"},
    {"ccitt a-law(8-bit)", "pcm_alaw"},
    {"ccitt mu-law(8-bit)", "pcm_mulaw"},
    {"ima adpcm(4-bit)", "adpcm_ima_qt"},
    {"gsm", "libgsm"},
    {"pcm_s16", "pcm_s16le"},
    {"pcm_u16", "pcm_u16le"},
    {"pcm_alaw", "pcm_alaw"},
    {"pcm_mulaw ", "pcm_mulaw"},
    {"adpcm_ms", "adpcm_ms"},
    {"adpcm_ima_wav", "adpcm_ima_wav"},
    {"wma1", "wmav1"},
    {"wma2", "wmav2"},
    {"opus", "libopus"},
    {"copy", "copy"},
};

// Each engine volume is the percentage times 2.56, so 100% gives 256 and 150% gives 384; a
// percentage missing from this table, such as 110, gives no value.
constexpr std::pair<int, std::string_view> kVolumes[] = {
    {25, "64"},   {50, "128"},  {75, "192"},  {100, "256"}, {125, "320"}, {150, "384"},
    {175, "448"}, {200, "512"}, {250, "640"}, {300, "768"}, {350, "896"}, {400, "1024"},
};

// Linear scan where the first matching row wins, so a duplicated name can only ever reach its
// earlier codec.
std::optional<std::string> Lookup(std::span<const TNamePair> table, std::string_view item) {
    const std::string key = LowerCase(item);
    for (const auto& [name, codec] : table)
        if (key == name)
            return std::string(codec);
    return std::nullopt;
}

// The item a list shows after Default: the profile's index when it lies in
// the list, otherwise none (-1).
struct TChosenItem {
    int index = -1;
    std::string text;
};

// A missing list key reads as kNullList and gives no items, and a missing index reads as 0; for
// "a,b,c" an index of 3 fails the bounds check and gives index -1 with empty text.
TChosenItem DefaultItem(const TIniFile& profile, const std::string& section,
                        const TProfileList& list) {
    std::vector<std::string> items =
        SplitProfileList(profile.ReadString(section, list.ListKey, kNullList), list.EmptyIsNoList);
    int index = profile.ReadInteger(section, list.IndexKey, 0);
    if (index < 0 || static_cast<size_t>(index) >= items.size())
        return {};
    return {index, items[static_cast<size_t>(index)]};
}

} // namespace

std::vector<std::string> SplitProfileList(std::string_view value, bool emptyIsNoList) {
    std::vector<std::string> items;
    if (value == kNullList || (emptyIsNoList && value.empty()))
        return items;
    std::string current;
    for (char c : value) {
        if (c == ',') {
            items.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    // Pushing after the loop keeps the last item even when it is empty, so "a,b," yields three
    // items and "" without emptyIsNoList yields one empty item.
    items.push_back(std::move(current));
    return items;
}

std::optional<std::string> VideoCodecForItem(std::string_view item) {
    return Lookup(kVideoCodecs, item);
}

std::optional<std::string> AudioCodecForItem(std::string_view item) {
    return Lookup(kAudioCodecs, item);
}

// Exact, case-sensitive comparison: "Mono 1 channel" gives nothing.
std::optional<std::string> ChannelValueForItem(std::string_view item) {
    if (item == "as source")
        return std::string("as source");
    if (item == "mono 1 channel")
        return std::string("1");
    if (item == "stereo 2 channels")
        return std::string("2");
    return std::nullopt;
}

std::optional<std::string> VolumeValueForItem(std::string_view item) {
    if (item.empty())
        return std::nullopt;
    int percent = 0;
    // Drops the last character without checking that it is "%": "150%" parses 150 and gives "384",
    // while "150" parses 15 and finds nothing.
    if (!ParseInteger(item.substr(0, item.size() - 1), percent))
        return std::nullopt;
    for (const auto& [p, value] : kVolumes)
        if (p == percent)
            return std::string(value);
    return std::nullopt;
}

// The item's position becomes the enum value, so TVideoQuality must keep the order of
// kVideoQualityItems: "Quality: normal" at index 1 gives Normal.
std::optional<TVideoQuality> VideoQualityOfItem(std::string_view item) {
    for (size_t i = 0; i < std::size(kVideoQualityItems); ++i)
        if (item == kVideoQualityItems[i])
            return static_cast<TVideoQuality>(i);
    return std::nullopt;
}

bool OffersKeepTracks(const TIniFile& profile, const std::string& section) {
    // Any non-empty value offers the option, so "KeepTracks=0" still offers it, only with the
    // default off.
    return !profile.ReadString(section, kKeepTracksKey, "").empty();
}

bool KeepTracksByDefault(const TIniFile& profile, const std::string& section) {
    return profile.ReadInteger(section, kKeepTracksKey, 0) != 0;
}

// Empty values are never copied; paraBitExact accepts only "true" in any case, paraCoder accepts 0
// or more, and every other key needs a positive integer, so "paraGop=0" is dropped.
bool H264ExtraValueAccepted(std::string_view key, std::string_view value) {
    if (value.empty())
        return false;
    if (SameText(key, "paraBitExact"))
        return LowerCase(value) == "true";
    int number = 0;
    if (!ParseInteger(value, number))
        return false;
    return SameText(key, "paraCoder") ? number >= 0 : number > 0;
}

void SetVideoEncoderValues(TIniValues& values, const TIniFile& profile, const std::string& section,
                           std::string_view videoItem) {
    if (auto codec = VideoCodecForItem(videoItem))
        SetIniValue(values, kVideoEncoderList.ValueKey, *codec);
    // The case-insensitive check reads the h264 extras only for that item; they are copied under
    // their own keys, in kH264ExtraKeys order.
    if (LowerCase(videoItem) != "h264")
        return;
    for (std::string_view key : kH264ExtraKeys) {
        std::string extra = profile.ReadString(section, key, "");
        if (H264ExtraValueAccepted(key, extra))
            SetIniValue(values, key, std::move(extra));
    }
}

void SetAudioItemValues(TIniValues& values, std::string_view channelItem,
                        std::string_view volumeItem, std::string_view encoderItem) {
    if (auto channels = ChannelValueForItem(channelItem))
        SetIniValue(values, kChannelList.ValueKey, *channels);
    if (auto volume = VolumeValueForItem(volumeItem))
        SetIniValue(values, kVolumeList.ValueKey, *volume);
    if (auto codec = AudioCodecForItem(encoderItem)) {
        SetIniValue(values, kAudioEncoderList.ValueKey, *codec);
        // These writes follow the channel item's value and, in DefaultFormatParameters, the
        // sample-rate item's value, so for GSM they are the later writes to those keys.
        if (LowerCase(encoderItem) == "gsm") { // GSM takes nothing but 8 kHz mono
            SetIniValue(values, kSampleRateList.ValueKey, "8000");
            SetIniValue(values, kChannelList.ValueKey, "1");
        }
    }
}

// Key order matters here: description, the nine index keys, size, video bit rate, frame rate,
// zoom, video encoder with h264 extras, sample rate, audio bit rate, channel, volume, audio
// encoder, then keep-tracks.
TIniValues DefaultFormatParameters(const TIniFile& profile, int formatCode,
                                   std::string_view description) {
    const std::string section = FormatSectionName(formatCode);
    TChosenItem chosen[std::size(kProfileLists)];
    for (size_t i = 0; i < std::size(kProfileLists); ++i)
        chosen[i] = DefaultItem(profile, section, kProfileLists[i]);
    // Matches by ListKey; the fallback to chosen[0] is reached only for a list absent from
    // kProfileLists.
    auto item = [&](const TProfileList& list) -> const TChosenItem& {
        for (size_t i = 0; i < std::size(kProfileLists); ++i)
            if (kProfileLists[i].ListKey == list.ListKey)
                return chosen[i];
        return chosen[0];
    };

    TIniValues values;
    SetIniValue(values, "Description", std::string(description));
    for (size_t i = 0; i < std::size(kProfileLists); ++i)
        SetIniValue(values, kProfileLists[i].IndexKey, std::to_string(chosen[i].index));
    SetIniValue(values, kVideoSizeList.ValueKey, item(kVideoSizeList).text);
    SetIniValue(values, kVideoBitRateList.ValueKey, item(kVideoBitRateList).text);
    SetIniValue(values, kFrameRateList.ValueKey, item(kFrameRateList).text);
    SetIniValue(values, "paraZoom", "full");

    SetVideoEncoderValues(values, profile, section, item(kVideoEncoderList).text);
    SetIniValue(values, kSampleRateList.ValueKey, item(kSampleRateList).text);
    SetIniValue(values, kAudioBitRateList.ValueKey, item(kAudioBitRateList).text);
    SetAudioItemValues(values, item(kChannelList).text, item(kVolumeList).text,
                       item(kAudioEncoderList).text);
    // Written only for formats whose profile offers keeping tracks, and then always as "1" or "0".
    if (OffersKeepTracks(profile, section))
        SetIniValue(values, kKeepTracksSetting, KeepTracksByDefault(profile, section) ? "1" : "0");
    return values;
}
