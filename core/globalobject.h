// The application-wide object: where the two configuration files are, the
// product strings, and the small folder and permission helpers around them.
#pragma once

#include "inifile.h"

#include <string>
#include <string_view>

// File names of the two configuration files.
inline constexpr std::string_view kSettingsFileName = "plumozivuv4irazudize.ini";
inline constexpr std::string_view kFormatFileName = "plumowmvmp4format.ini";
// Shipped defaults for the format sections of the settings file.
inline constexpr std::string_view kDefaultSettingsFileName = "plumodefaultsettings.ini";

// Section and keys of the settings file used by more than one window.
inline constexpr std::string_view kSettingsSection = "settings";
inline constexpr std::string_view kOutPutDirKey = "OutPutDir";
inline constexpr std::string_view kSnapOutPutDirKey = "SnapOutPutDir";
inline constexpr std::string_view kVolumeKey = "volume";
inline constexpr std::string_view kFormatCodeKey = "FormatCode";
inline constexpr std::string_view kFormatNameKey = "FormatName";

inline constexpr std::string_view kProductTitle = "Plumo WMV MP4 Converter";
inline constexpr std::string_view kInitialVersionLabel = " ver 1.10 ";
inline constexpr std::string_view kProductUrl = "https://plumo.example.org/wmv-mp4-converter.htm";
// The manual shipped in the data folder (see data/make-manual.cpp), and
// the anchor of its watermark part.
inline constexpr std::string_view kManualFile = "help/index.html";
inline constexpr std::string_view kWatermarkHelpAnchor = "#video-effect-water-mark";

// Folders GetSpecialFolder knows, numbered like the identifiers of the
// platform the design started on.
enum class TSpecialFolder : int {
    sfCommonAppData = 35, // the configuration folder: $XDG_CONFIG_HOME/plumo
    sfProfile = 40,       // the home folder
    sfMyVideo = 14,       // ~/Videos
};

class TGlobalObject {
public:
    const std::string& HelpUrl() const { return helpUrl_; }
    const std::string& SettingsFile() const { return settingsFile_; }
    const std::string& FormatFile() const { return formatFile_; }
    const std::string& ProductTitle() const { return productTitle_; }
    const std::string& VersionLabel() const { return versionLabel_; }
    const std::string& ProductUrl() const { return productUrl_; }

    // The two file setters ignore values of three characters or fewer; the
    // others ignore an empty value.
    void SetHelpUrl(std::string_view value);
    void SetSettingsFile(std::string_view value);
    void SetFormatFile(std::string_view value);
    void SetProductTitle(std::string_view value);
    void SetVersionLabel(std::string_view value);
    void SetProductUrl(std::string_view value);

    // Readers/writers of the two files (each call reads the file afresh).
    TIniFile Settings() const { return TIniFile(settingsFile_); }
    TIniFile Formats() const { return TIniFile(formatFile_); }

    // The last `count` characters of `s`; all of `s` when it is shorter.
    static std::string RightStr(std::string_view s, int count);
    // " major.minorreleasebuild " from the program's own version; empty when
    // the version cannot be read.
    static std::string GetVersionLabel();
    // True when a temporary file can be created in the folder and removed.
    static bool CanWriteToFolder(const std::string& folder);
    // The login name of the user running the program.
    static std::string GetLoginName();
    // The folder's path with a trailing "/"; empty when it cannot be found.
    static std::string GetSpecialFolder(TSpecialFolder folder);

private:
    std::string helpUrl_;
    std::string settingsFile_;
    std::string formatFile_;
    std::string productTitle_;
    std::string versionLabel_;
    std::string productUrl_;
};

// The label for a version text "a.b.c.d": " a.bcd " (missing parts are left
// out); empty when the text does not start with a number.
std::string VersionLabelFromText(std::string_view version);

// The user's home folder: $HOME, else the password database; no trailing "/".
std::string HomeFolder();
// A leading "~" or "~/" replaced by the home folder.
std::string ExpandHome(std::string_view path);
// The folder holding the shipped data files, searched relative to the program
// folder: ../data (build tree), ../share/plumo (installed), ./data. Empty
// when none holds the format-profile file.
std::string FindDataFolder(const std::string& programFolder);

// The preview volume of a first run (of 0..128): clearly audible.
inline constexpr int kDefaultPreviewVolume = 96;
// The preview volume stored in the settings file: kDefaultPreviewVolume when
// none (or no number) is stored, 64 for a value outside 0..128.
int ReadPreviewVolume(const TIniFile& settings);

// Start-up set-up of the global object: the settings file in the
// configuration folder, the format-profile file in the data folder (the
// installed location beside the program when `dataFolder` is empty), the
// product strings.
void InitGlobalObject(TGlobalObject& global, const std::string& dataFolder);

// Copies every section of the shipped defaults file that the settings file
// lacks into the settings file; sections already there are left alone, so
// the user's choices survive and formats added later get their defaults.
// False with `error` set when the settings file cannot be written.
bool InstallDefaultSections(const TIniFile& defaults, TIniFile& settings, std::string& error);

// Start-up step after InitGlobalObject: installs the shipped defaults file of
// `dataFolder` into the settings file (see InstallDefaultSections). False
// with `error` set when the defaults file is missing or the settings file
// cannot be written.
bool InstallShippedDefaults(const TGlobalObject& global, const std::string& dataFolder,
                            std::string& error);
