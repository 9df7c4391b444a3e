// The settings window's behaviour without its widgets: filling the nine
// parameter lists of a format from the format-profile file and the user's
// stored choice, the Default button, the checks of typed values, and the
// keys that confirming the window writes into the settings file.
//
// The window copies its widgets into a TSettingsState, calls these, and
// copies the state back; everything here is plain data and testable
// headless.
#pragma once

#include "formatprofile.h"
#include "inifile.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The nine parameter lists, in the order of kProfileLists.
enum class TParam : int {
    VideoSize,
    VideoBitRate,
    FrameRate,
    VideoEncoder,
    SampleRate,
    AudioBitRate,
    Channel,
    Volume,
    AudioEncoder,
};
inline constexpr int kParamCount = 9;

// The list's keys (list, index and value key).
const TProfileList& ProfileListOf(TParam param);
// Whether the list lets the user type a value of their own.
bool IsEditableParam(TParam param);

// The zoom list: fixed items and the values stored for them.
inline constexpr std::string_view kZoomItems[] = {"Full screen", "Letterbox", "Pan and Scan"};
inline constexpr std::string_view kZoomValues[] = {"full", "lbox", "pan"};
inline constexpr std::string_view kZoomKey = "paraZoom";
// The zoom item for a stored value; nothing for any other value ("center").
std::optional<int> ZoomIndexForValue(std::string_view value);

// One list as the window shows it.
struct TParamState {
    std::vector<std::string> Items;
    int ItemIndex = -1; // the selected item; -1: none (or a typed value)
    std::string Text;   // the text shown; an editable list may hold a typed value
    bool Enabled = false;
};

struct TSettingsState {
    std::array<TParamState, kParamCount> Params;
    int ZoomIndex = -1; // -1: no zoom item selected
    bool ZoomEnabled = false;
    // "Keep all audio tracks and subtitles": offered (enabled) only by the
    // formats whose profile has the choice.
    bool KeepTracks = false;
    bool KeepTracksEnabled = false;

    TParamState& operator[](TParam p) { return Params[static_cast<size_t>(p)]; }
    const TParamState& operator[](TParam p) const { return Params[static_cast<size_t>(p)]; }
};

// "formatInfo" followed by the format code as the window keeps it (text).
std::string SettingsSectionName(std::string_view formatCode);

enum class TLoadMode {
    // Showing the window: a stored negative index shows the stored value text.
    Show,
    // Another format chosen inside the window: a negative index selects nothing.
    FormatChange,
};

// Refills the lists of `formatCode` from the profile, selects the stored
// choice from the settings file, sets the zoom from the stored "paraZoom"
// (an unknown value leaves `state.ZoomIndex` as it was) and applies the
// group rule: the video lists and the zoom are enabled only when the format
// has video encoders, the audio lists only when it has audio encoders, and
// an empty audio bit-rate list is disabled in any case. Streams that are
// copied have nothing to tune: with the "Copy" encoder chosen, only the
// encoder list of that group stays enabled. The track choice comes from
// the stored "paraKeepTracks" (the profile's default when none is stored).
void LoadSettingsState(const TIniFile& profile, const TIniFile& settings,
                       std::string_view formatCode, TLoadMode mode, TSettingsState& state);

// The Default button: every list at the profile's default index, zoom at
// "Full screen", the track choice at the profile's default. The lists keep
// their items.
void ApplyDefaultIndexes(const TIniFile& profile, std::string_view formatCode,
                         TSettingsState& state);

// The keys confirming the window writes into the format's section of the
// settings file, in order. Keys the rules leave unwritten (an unknown
// encoder or channel item, a volume outside the table, no zoom selected, an
// h264 extra that fails its rule, the track choice of a format without it)
// are absent, so earlier values stay.
TIniValues SettingsValues(const TIniFile& profile, std::string_view formatCode,
                          std::string_view formatName, const TSettingsState& state);

// Texts of the checks.
inline constexpr std::string_view kMsgEnterNumerical = "Please enter numerical.";
inline constexpr std::string_view kMsgFrameSizeInvalid = "Frame Size is not a valid value!";
inline constexpr std::string_view kMsgVideoBitRateInvalid = "Video BitRate is not a valid value!";
inline constexpr std::string_view kMsgAudioBitRateInvalid = "Audio BitRate is not a valid value!";
inline constexpr std::string_view kMsgSampleRateInvalid = "Audio SampleRate is not a valid value!";
inline constexpr std::string_view kInputErrorCaption = "Input Error!";

// What a typed character does in an editable list.
enum class TKeyCheck {
    Accept,
    RejectWithMessage, // beep after "Please enter numerical."
    RejectSilently,    // beep only
};
inline constexpr char32_t kBackspace = 8;
// Bit rates and the sample rate: digits and Backspace.
TKeyCheck CheckNumericKey(char32_t key);
// The frame size: digits, Backspace, and one lower-case "x".
TKeyCheck CheckVideoSizeKey(char32_t key, std::string_view text);

// The frame size check when the list loses the focus.
struct TFrameSizeCheck {
    enum TKind { fsValid, fsInvalid, fsCorrected } Kind = fsValid;
    std::string Corrected; // fsCorrected: the even size, as "720x480"
    std::string Message;   // fsCorrected: the text of the "Input Error!" box
};
TFrameSizeCheck CheckFrameSize(std::string_view text);

// The value checks of the other editable lists when they lose the focus.
// A video bit rate may also be one of the constant-quality items.
bool IsValidVideoBitRate(std::string_view text);
bool IsValidAudioBitRate(std::string_view text);
bool IsValidSampleRate(std::string_view text);
