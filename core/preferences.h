// The preferences window's rules without its widgets: what it shows, how
// its paired check boxes and quality controls behave, and what Ok stores.
#pragma once

#include "inifile.h"

#include <string>
#include <string_view>

// Settings keys of the preferences (section "settings").
inline constexpr std::string_view kSnapFullSizeKey = "snapFullSize";
inline constexpr std::string_view kSnapSmallSizeKey = "snapSmallSize";
inline constexpr std::string_view kSnapBmpKey = "snapBmp";
inline constexpr std::string_view kSnapJpgKey = "snapJpg";
inline constexpr std::string_view kJpgQualityKey = "jpgCmp";
inline constexpr std::string_view kPriorityKey = "priority";

inline constexpr int kMinJpgQuality = 1;
inline constexpr int kMaxJpgQuality = 100;
inline constexpr int kStoredJpgQualityDefault = 30;
inline constexpr int kDefaultJpgQuality = 20; // what the Default button sets

// Work priorities, the index of the window's radio group.
inline constexpr const char* kPriorityItems[] = {"Idle", "Normal", "Lower", "Lowest"};
inline constexpr int kNormalPriority = 1;

struct TPreferenceValues {
    std::string SnapFolder;
    bool FullSize = true;
    bool SmallSize = true;
    bool Bmp = true;
    bool Jpg = true;
    int JpgQuality = kStoredJpgQualityDefault;
    int Priority = kNormalPriority;
};

// The stored preferences (the snapshot folder is left to the caller, which
// resolves it first). Both boxes of a pair are never shown unchecked: when a
// hand-edited file stores 0 for both, the first (Full Size, BMP) is checked.
// A quality or priority outside its range shows the default.
TPreferenceValues ReadPreferences(const TIniFile& settings);

// The Default button's values, with `defaultFolder` as the snapshot folder.
TPreferenceValues DefaultPreferences(const std::string& defaultFolder);

// The state a clicked box of a pair ends up in: it cannot be unchecked while
// its partner is unchecked.
bool PairedCheckState(bool requested, bool partnerChecked);

// Ok: stores every value in one write. The folder falls back to
// `defaultFolder` when empty; the quality is stored only when
// `qualityText` reads as a number above 0 (at most 100), so an earlier
// value stays otherwise. False with the file's error when it cannot be
// written.
bool StorePreferences(TIniFile& settings, const TPreferenceValues& values,
                      std::string_view qualityText, const std::string& defaultFolder);
