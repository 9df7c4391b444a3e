/*
 * Turns the settings file into the preference values shown by the window, and writes them back on
 * Ok. ReadPreferences repairs hand-edited values: check pairs with both boxes off, and
 * out-of-range quality and priority. StorePreferences writes everything in one WriteValues call.
 */
#include "preferences.h"

#include "globalobject.h"

#include <algorithm>
#include <iterator>

TPreferenceValues ReadPreferences(const TIniFile& settings) {
    TPreferenceValues v;
    auto flag = [&](std::string_view key) {
        // A missing key counts as checked. Only the value 1 is checked, so 2 or -1 read as
        // unchecked.
        return settings.ReadInteger(kSettingsSection, key, 1) == 1;
    };
    v.FullSize = flag(kSnapFullSizeKey);
    v.SmallSize = flag(kSnapSmallSizeKey);
    v.Bmp = flag(kSnapBmpKey);
    v.Jpg = flag(kSnapJpgKey);
    if (!v.FullSize && !v.SmallSize)
        v.FullSize = true;
    if (!v.Bmp && !v.Jpg)
        v.Bmp = true;
    v.JpgQuality = settings.ReadInteger(kSettingsSection, kJpgQualityKey, kStoredJpgQualityDefault);
    if (v.JpgQuality < kMinJpgQuality || v.JpgQuality > kMaxJpgQuality)
        v.JpgQuality = kStoredJpgQualityDefault;
    // The key is the same whatever its case ("Priority" in older files).
    v.Priority = settings.ReadInteger(kSettingsSection, "Priority", kNormalPriority);
    // kPriorityItems has four entries, so only 0 to 3 are kept and anything else becomes Normal.
    if (v.Priority < 0 || v.Priority >= static_cast<int>(std::size(kPriorityItems)))
        v.Priority = kNormalPriority;
    return v;
}

TPreferenceValues DefaultPreferences(const std::string& defaultFolder) {
    TPreferenceValues v;
    v.SnapFolder = defaultFolder;
    v.Bmp = true;
    v.Jpg = false;
    v.FullSize = true;
    v.SmallSize = false;
    v.Priority = kNormalPriority;
    v.JpgQuality = kDefaultJpgQuality;
    return v;
}

// Unchecking (false) while the partner is unchecked (false) gives true, so the box stays checked.
// Any other click takes the requested state.
bool PairedCheckState(bool requested, bool partnerChecked) {
    return requested || !partnerChecked;
}

bool StorePreferences(TIniFile& settings, const TPreferenceValues& values,
                      std::string_view qualityText, const std::string& defaultFolder) {
    auto bit = [](bool b) { return std::string(b ? "1" : "0"); };
    TIniValues out;
    out.emplace_back("snapOutPutDir",
                     values.SnapFolder.empty() ? defaultFolder : values.SnapFolder);
    out.emplace_back(kSnapBmpKey, bit(values.Bmp));
    out.emplace_back(kSnapJpgKey, bit(values.Jpg));
    out.emplace_back(kSnapFullSizeKey, bit(values.FullSize));
    out.emplace_back(kSnapSmallSizeKey, bit(values.SmallSize));
    int quality = 0;
    // " 150 " stores 100. "0", "-5" or "abc" store no key, so the file keeps its earlier quality.
    if (ParseInteger(TrimBlanks(qualityText), quality) && quality > 0)
        out.emplace_back(kJpgQualityKey, std::to_string(std::min(quality, kMaxJpgQuality)));
    out.emplace_back(kPriorityKey, std::to_string(values.Priority));
    return settings.WriteValues(kSettingsSection, out);
}
