/*
 * Implements the global object's setters and static helpers, plus the POSIX user and folder
 * lookups they rely on, and the start-up steps. InitGlobalObject must run first: it sets the
 * settings-file and format-file paths from the configuration and data folders.
 * InstallShippedDefaults then reaches the settings file through Settings() and copies in any
 * default sections it lacks. Setters ignore empty values, or for the two file paths values of
 * three characters or fewer, and keep the previous value.
 */
#include "globalobject.h"

#include "utils.h"

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef PLUMO_VERSION
// With no build version the label text is empty, so GetVersionLabel returns an empty label.
#define PLUMO_VERSION ""
#endif

namespace {

// Unset and empty variables both read as empty.
std::string EnvValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// An empty path stays empty instead of becoming the root "/".
std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

// Only regular files count; a directory, or a path stat cannot reach, gives false.
bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

void TGlobalObject::SetHelpUrl(std::string_view value) {
    if (!value.empty())
        helpUrl_ = value;
}

void TGlobalObject::SetSettingsFile(std::string_view value) {
    if (value.size() > 3)
        settingsFile_ = value;
}

void TGlobalObject::SetFormatFile(std::string_view value) {
    if (value.size() > 3)
        formatFile_ = value;
}

void TGlobalObject::SetProductTitle(std::string_view value) {
    if (!value.empty())
        productTitle_ = value;
}

void TGlobalObject::SetVersionLabel(std::string_view value) {
    if (!value.empty())
        versionLabel_ = value;
}

void TGlobalObject::SetProductUrl(std::string_view value) {
    if (!value.empty())
        productUrl_ = value;
}

std::string TGlobalObject::RightStr(std::string_view s, int count) {
    if (count <= 0)
        return {};
    if (static_cast<size_t>(count) >= s.size())
        return std::string(s);
    // RightStr("video.mp4", 3) gives "mp4".
    return std::string(s.substr(s.size() - static_cast<size_t>(count)));
}

std::string TGlobalObject::GetVersionLabel() {
    return VersionLabelFromText(PLUMO_VERSION);
}

bool TGlobalObject::CanWriteToFolder(const std::string& folder) {
    if (folder.empty())
        return false;
    // mkstemp replaces the trailing XXXXXX with a unique suffix and creates the file exclusively,
    // so no existing file is touched; success needs both creation and removal.
    std::string pattern = WithSlash(folder) + "DAXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    close(fd);
    return unlink(name.data()) == 0;
}

std::string TGlobalObject::GetLoginName() {
    // The password entry of the real user id comes first; $USER is used only when that lookup
    // fails.
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_name != nullptr)
        return pw->pw_name;
    return EnvValue("USER");
}

std::string TGlobalObject::GetSpecialFolder(TSpecialFolder folder) {
    std::string home = HomeFolder();
    switch (folder) {
    case TSpecialFolder::sfCommonAppData: {
        // XDG: an unset, empty or relative XDG_CONFIG_HOME means ~/.config.
        std::string config = EnvValue("XDG_CONFIG_HOME");
        if (config.empty() || config.front() != '/') {
            // No home folder means no fallback, so the empty result signals failure.
            if (home.empty())
                return {};
            config = home + "/.config";
        }
        // XDG_CONFIG_HOME=/cfg/ gives "/cfg/plumo/".
        return WithSlash(WithSlash(config) + "plumo");
    }
    case TSpecialFolder::sfProfile:
        // An empty home gives an empty result, since WithSlash leaves it untouched.
        return WithSlash(home);
    case TSpecialFolder::sfMyVideo:
        return home.empty() ? std::string() : home + "/Videos/";
    }
    return {};
}

std::string VersionLabelFromText(std::string_view version) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : version) {
        // Collects dot-separated digit runs and stops at any other character or a dot with no
        // digits before it: "1.10.2-rc" gives " 1.102 ", "v1" gives empty, and parts after the
        // fourth are dropped.
        if (c >= '0' && c <= '9') {
            current += c;
        } else if (c == '.' && !current.empty()) {
            parts.push_back(current);
            current.clear();
        } else {
            break;
        }
    }
    if (!current.empty())
        parts.push_back(current);
    if (parts.empty())
        return {};
    std::string label = " " + parts[0];
    if (parts.size() > 1)
        label += ".";
    for (size_t i = 1; i < parts.size() && i < 4; ++i)
        label += parts[i];
    return label + " ";
}

std::string HomeFolder() {
    std::string home = EnvValue("HOME");
    if (home.empty()) {
        if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
            home = pw->pw_dir;
    }
    // Trailing slashes go, but a lone "/" is kept.
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home;
}

std::string ExpandHome(std::string_view path) {
    if (path == "~")
        return HomeFolder();
    // Only "~" and "~/..." expand; "~user/..." is returned unchanged.
    if (path.substr(0, 2) == "~/")
        return HomeFolder() + std::string(path.substr(1));
    return std::string(path);
}

std::string FindDataFolder(const std::string& programFolder) {
    // Candidates are tried in order and the first holding the format-profile file wins; realpath
    // removes the "..", with the unresolved path kept if it fails.
    for (const char* relative : {"/../data", "/../share/plumo", "/data"}) {
        std::string folder = programFolder + relative;
        if (IsFile(folder + "/" + std::string(kFormatFileName))) {
            char resolved[PATH_MAX];
            return realpath(folder.c_str(), resolved) != nullptr ? resolved : folder;
        }
    }
    return {};
}

int ReadPreviewVolume(const TIniFile& settings) {
    int volume = settings.ReadInteger(kSettingsSection, kVolumeKey, kDefaultPreviewVolume);
    // A stored value outside 0..128 gives 64, not the first-run default.
    return volume >= 0 && volume <= 128 ? volume : 64;
}

void InitGlobalObject(TGlobalObject& global, const std::string& dataFolder) {
    std::string configFolder = TGlobalObject::GetSpecialFolder(TSpecialFolder::sfCommonAppData);
    global.SetSettingsFile(configFolder + std::string(kSettingsFileName));
    // Joins ProgramFolder's result directly, so that result must end with "/".
    std::string data = dataFolder.empty() ? ProgramFolder() + "../share/plumo" : dataFolder;
    global.SetFormatFile(WithSlash(data) + std::string(kFormatFileName));
    global.SetProductTitle(kProductTitle);
    global.SetVersionLabel(kInitialVersionLabel);
    global.SetProductUrl(kProductUrl);
    global.SetHelpUrl("file://" + WithSlash(data) + std::string(kManualFile));
}

bool InstallDefaultSections(const TIniFile& defaults, TIniFile& settings, std::string& error) {
    for (const std::string& section : defaults.ReadSections()) {
        // A section the settings file already has is skipped whole, not merged key by key, so a
        // new key in an existing shipped section is not copied.
        if (settings.SectionExists(section))
            continue;
        TIniValues values = defaults.ReadSection(section);
        if (values.empty())
            continue;
        // Stops at the first failed write; sections written before it stay written.
        if (!settings.WriteValues(section, values)) {
            error = settings.LastError();
            return false;
        }
    }
    return true;
}

bool InstallShippedDefaults(const TGlobalObject& global, const std::string& dataFolder,
                            std::string& error) {
    std::string defaultsFile = WithSlash(dataFolder) + std::string(kDefaultSettingsFileName);
    if (!IsFile(defaultsFile)) {
        error = "The file of default format settings " + defaultsFile + " is missing.";
        return false;
    }
    // Settings() reads the file afresh, so this object lives only for the installation.
    TIniFile settings = global.Settings();
    return InstallDefaultSections(TIniFile(defaultsFile), settings, error);
}
