/*
 * Holds the settings window's rules as functions over a TSettingsState. LoadSettingsState fills
 * each of the nine lists from the profile's list key, selects the stored index or value, and then
 * runs ApplyGroupRule to set which lists are enabled. ApplyDefaultIndexes takes the indexes from
 * the profile instead and leaves items and the Enabled flags as they are. SettingsValues reads the
 * state back into ordered key/value pairs. The key and focus-loss checks validate what the user
 * types into the editable lists.
 */
#include "settingsform.h"

#include "utils.h"

#include <cctype>
#include <utility>

namespace {

// Value shown when a stored index is negative and the value key is missing.
std::string_view FallbackValueText(TParam param) {
    switch (param) {
    case TParam::VideoSize:
        return "320x240";
    case TParam::VideoBitRate:
        return "800";
    case TParam::FrameRate:
        return "25";
    case TParam::SampleRate:
        return "44100";
    case TParam::AudioBitRate:
        return "96";
    default:
        return "";
    }
}

// The lists whose stored negative index shows the stored value on Show.
bool HasValueFallback(TParam param) {
    // These are the five lists with a fallback text. Channel, Volume and the two encoders always
    // select by index.
    return param == TParam::VideoSize || param == TParam::VideoBitRate ||
           param == TParam::FrameRate || param == TParam::SampleRate ||
           param == TParam::AudioBitRate;
}

// An index outside the list, including any negative one, leaves nothing selected and empties the
// text.
void SelectIndex(TParamState& list, int index) {
    if (index >= 0 && static_cast<size_t>(index) < list.Items.size()) {
        list.ItemIndex = index;
        list.Text = list.Items[static_cast<size_t>(index)];
    } else {
        list.ItemIndex = -1;
        list.Text.clear();
    }
}

// Matching is exact and case-sensitive, and the first match wins. No match clears the selection.
void SelectText(TParamState& list, const std::string& text) {
    for (size_t i = 0; i < list.Items.size(); ++i)
        if (list.Items[i] == text) {
            SelectIndex(list, static_cast<int>(i));
            return;
        }
    SelectIndex(list, -1);
}

// The selected item's text, or empty when none is selected.
std::string SelectedItem(const TParamState& list) {
    if (list.ItemIndex < 0 || static_cast<size_t>(list.ItemIndex) >= list.Items.size())
        return {};
    return list.Items[static_cast<size_t>(list.ItemIndex)];
}

// Enabling is decided in order. First each group follows whether its encoder list has items. Then
// an empty audio bit-rate list is switched off. Last, a group whose selected encoder maps to
// kStreamCopy loses everything except its encoder list.
void ApplyGroupRule(TSettingsState& state) {
    const bool video = !state[TParam::VideoEncoder].Items.empty();
    for (TParam p :
         {TParam::VideoSize, TParam::VideoBitRate, TParam::FrameRate, TParam::VideoEncoder})
        state[p].Enabled = video;
    state.ZoomEnabled = video;
    const bool audio = !state[TParam::AudioEncoder].Items.empty();
    for (TParam p : {TParam::SampleRate, TParam::Channel, TParam::Volume, TParam::AudioEncoder,
                     TParam::AudioBitRate})
        state[p].Enabled = audio;
    if (state[TParam::AudioBitRate].Items.empty())
        state[TParam::AudioBitRate].Enabled = false;
    const auto copied = [&state](TParam encoder) {
        const TParamState& list = state[encoder];
        return list.ItemIndex >= 0 &&
               VideoCodecForItem(list.Items[static_cast<size_t>(list.ItemIndex)]) == kStreamCopy;
    };
    if (copied(TParam::VideoEncoder)) {
        for (TParam p : {TParam::VideoSize, TParam::VideoBitRate, TParam::FrameRate})
            state[p].Enabled = false;
        state.ZoomEnabled = false;
    }
    if (copied(TParam::AudioEncoder))
        for (TParam p : {TParam::SampleRate, TParam::Channel, TParam::Volume, TParam::AudioBitRate})
            state[p].Enabled = false;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// An optional sign, digits, and optionally a point followed by digits.
bool IsDecimalNumber(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < text.size() && IsDigit(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i]))
            ++i, ++digits;
    }
    return digits > 0 && i == text.size();
}

// Halves and odd numbers go down to the even number below; zero becomes 2.
int EvenSize(int value) {
    if (value == 0)
        return 2;
    return value - value % 2;
}

} // namespace

const TProfileList& ProfileListOf(TParam param) {
    return kProfileLists[static_cast<size_t>(param)];
}

bool IsEditableParam(TParam param) {
    return param == TParam::VideoSize || param == TParam::VideoBitRate ||
           param == TParam::SampleRate || param == TParam::AudioBitRate;
}

std::optional<int> ZoomIndexForValue(std::string_view value) {
    for (size_t i = 0; i < std::size(kZoomValues); ++i)
        if (value == kZoomValues[i])
            return static_cast<int>(i);
    return std::nullopt;
}

std::string SettingsSectionName(std::string_view formatCode) {
    return "formatInfo" + std::string(formatCode);
}

void LoadSettingsState(const TIniFile& profile, const TIniFile& settings,
                       std::string_view formatCode, TLoadMode mode, TSettingsState& state) {
    // The same section name is read from both files: the item lists come from the profile, and the
    // chosen indexes and values come from the settings.
    const std::string section = SettingsSectionName(formatCode);
    for (int i = 0; i < kParamCount; ++i) {
        const TParam param = static_cast<TParam>(i);
        const TProfileList& keys = ProfileListOf(param);
        TParamState& list = state.Params[static_cast<size_t>(i)];
        list.Items = SplitProfileList(profile.ReadString(section, keys.ListKey, kNullList),
                                      keys.EmptyIsNoList);
        const int index = settings.ReadInteger(section, keys.IndexKey, 0);
        // Only in Show mode does a negative index on one of the five fallback lists read the
        // stored value text. Every other case selects by index, so a negative or out-of-range
        // index selects nothing.
        if (index >= 0 || mode == TLoadMode::FormatChange || !HasValueFallback(param)) {
            SelectIndex(list, index);
            continue;
        }
        const std::string value =
            settings.ReadString(section, keys.ValueKey, FallbackValueText(param));
        // An editable list shows the stored text as a typed value with no item selected. Frame
        // rate is not editable, so it selects the matching item, or nothing when no item matches.
        if (IsEditableParam(param)) {
            list.ItemIndex = -1;
            list.Text = value;
        } else {
            SelectText(list, value);
        }
    }
    // A missing key reads "full" and selects "Full screen". An unrecognised value leaves the
    // previous zoom.
    if (auto zoom = ZoomIndexForValue(settings.ReadString(section, kZoomKey, "full")))
        state.ZoomIndex = *zoom;
    state.KeepTracksEnabled = OffersKeepTracks(profile, section);
    // A format without the choice always ends up unchecked, whatever is stored.
    state.KeepTracks = state.KeepTracksEnabled &&
                       settings.ReadInteger(section, kKeepTracksSetting,
                                            KeepTracksByDefault(profile, section) ? 1 : 0) != 0;
    ApplyGroupRule(state);
}

void ApplyDefaultIndexes(const TIniFile& profile, std::string_view formatCode,
                         TSettingsState& state) {
    const std::string section = SettingsSectionName(formatCode);
    for (int i = 0; i < kParamCount; ++i) {
        const TProfileList& keys = ProfileListOf(static_cast<TParam>(i));
        // The index comes from the profile's index key, not from the user's settings. Enabled
        // flags are not recomputed here.
        SelectIndex(state.Params[static_cast<size_t>(i)],
                    profile.ReadInteger(section, keys.IndexKey, 0));
    }
    // Index 0 is "Full screen" in kZoomItems.
    state.ZoomIndex = 0;
    state.KeepTracks = state.KeepTracksEnabled && KeepTracksByDefault(profile, section);
}

TIniValues SettingsValues(const TIniFile& profile, std::string_view formatCode,
                          std::string_view formatName, const TSettingsState& state) {
    const std::string section = SettingsSectionName(formatCode);
    TIniValues values;
    SetIniValue(values, "Description", std::string(formatName));
    // Every list's index is written, including -1 for a typed value or no selection. The typed
    // text itself goes to the value keys below.
    for (int i = 0; i < kParamCount; ++i)
        SetIniValue(values, ProfileListOf(static_cast<TParam>(i)).IndexKey,
                    std::to_string(state.Params[static_cast<size_t>(i)].ItemIndex));
    for (TParam p : {TParam::VideoSize, TParam::VideoBitRate, TParam::FrameRate})
        SetIniValue(values, ProfileListOf(p).ValueKey, state[p].Text);
    // A zoom of -1 writes no key, so the settings keep their earlier zoom.
    if (state.ZoomIndex >= 0 && static_cast<size_t>(state.ZoomIndex) < std::size(kZoomValues))
        SetIniValue(values, kZoomKey,
                    std::string(kZoomValues[static_cast<size_t>(state.ZoomIndex)]));

    SetVideoEncoderValues(values, profile, section, SelectedItem(state[TParam::VideoEncoder]));

    for (TParam p : {TParam::SampleRate, TParam::AudioBitRate})
        SetIniValue(values, ProfileListOf(p).ValueKey, state[p].Text);
    SetAudioItemValues(values, SelectedItem(state[TParam::Channel]),
                       SelectedItem(state[TParam::Volume]),
                       SelectedItem(state[TParam::AudioEncoder]));
    if (OffersKeepTracks(profile, section))
        SetIniValue(values, kKeepTracksSetting, state.KeepTracks ? "1" : "0");
    return values;
}

TKeyCheck CheckNumericKey(char32_t key) {
    if ((key >= U'0' && key <= U'9') || key == kBackspace)
        return TKeyCheck::Accept;
    return TKeyCheck::RejectWithMessage;
}

// Only one "x" is accepted: a second one is refused, and so is an upper-case "X". Any other
// character only beeps.
TKeyCheck CheckVideoSizeKey(char32_t key, std::string_view text) {
    if ((key >= U'0' && key <= U'9') || key == kBackspace)
        return TKeyCheck::Accept;
    if (key == U'x' && text.find('x') == std::string_view::npos)
        return TKeyCheck::Accept;
    return TKeyCheck::RejectSilently;
}

TFrameSizeCheck CheckFrameSize(std::string_view text) {
    TFrameSizeCheck result;
    // Any text containing "as source", in any letter case, passes unchanged.
    if (LowerCase(text).find("as source") != std::string::npos)
        return result;
    // Splitting at the last "x" means "720x480x" leaves an empty height, which is rejected when it
    // does not parse.
    const size_t x = text.rfind('x');
    int width = 0;
    int height = 0;
    // A negative size is as meaningless as a missing one.
    if (x == std::string_view::npos || !ParseInteger(text.substr(0, x), width) ||
        !ParseInteger(text.substr(x + 1), height) || width < 0 || height < 0) {
        result.Kind = TFrameSizeCheck::fsInvalid;
        return result;
    }
    // "721x480" is corrected to "720x480", and "0x480" to "2x480".
    if (width % 2 == 0 && height % 2 == 0 && width != 0 && height != 0)
        return result;
    result.Kind = TFrameSizeCheck::fsCorrected;
    result.Corrected = std::to_string(EvenSize(width)) + "x" + std::to_string(EvenSize(height));
    result.Message = "Frame Size must be a multiple of 2.\nThe correct value:" + result.Corrected;
    return result;
}

bool IsValidVideoBitRate(std::string_view text) {
    int value = 0;
    // Here "as source" must match exactly in lower case, unlike the frame size check.
    return text == "as source" || ParseInteger(text, value) || VideoQualityOfItem(text);
}

bool IsValidAudioBitRate(std::string_view text) {
    // Audio bit rates may have a fraction, such as "96.5". Sample rates must be integers.
    return text == "as source" || IsDecimalNumber(text);
}

bool IsValidSampleRate(std::string_view text) {
    int value = 0;
    return text == "as source" || ParseInteger(text, value);
}
