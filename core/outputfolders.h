// The output and snapshot folders and the names of output files.
//
// Both folders live only in the settings file (keys OutPutDir and
// SnapOutPutDir of section "settings"). A folder that is missing from the
// file is ~/Videos/clipvane; a folder that cannot be used is replaced by the
// per-user fallback ~/clipvane. A leading "~" in a stored folder means the
// home folder. Every message goes through the TMessageBox given.
#pragma once

#include "dialogs.h"
#include "drives.h"
#include "globalobject.h"

#include <set>
#include <string>
#include <string_view>

// Message texts shown by the folder rules.
inline constexpr std::string_view kWarningCaption = "Warning";
inline constexpr std::string_view kMsgCannotCreateOutputDir = "Cannot create output directory:";
inline constexpr std::string_view kMsgWillCreateDefault = ".It will create default directory ";
inline constexpr std::string_view kMsgCdRomFolder =
    "Output folder cannot be located in CD-ROM.Please select another folder.";

// The destinations handed out during one batch, so that two sources with the
// same name never get the same destination even before either file exists.
class TOutputNameBatch {
public:
    bool Taken(const std::string& path) const { return names_.count(path) != 0; }
    void Take(const std::string& path) { names_.insert(path); }
    void Clear() { names_.clear(); }

private:
    std::set<std::string> names_;
};

class TOutputFolders {
public:
    TOutputFolders(const TGlobalObject& global, TMessageBox& messages, const TDriveInfo& drives)
        : global_(global), messages_(messages), drives_(drives) {}

    // ~/Videos/clipvane: the folder used when none is stored.
    static std::string DefaultFolder();
    // ~/clipvane: the folder used when the stored one cannot be used.
    static std::string FallbackFolder();

    // The folder stored under `key` (the default when none is), "~" expanded.
    std::string ReadFolder(std::string_view key) const;

    // A destination path in the output folder for `source`: the folder, the
    // source's file name without its last extension, "_(new)" or "_(new_N)",
    // then `ending` (for example ".mp4"). Names of existing files (or links,
    // or folders) and names already in `batch` are skipped; the result is
    // added to `batch`. Creates the output folder like EnsureFolder.
    std::string MakeOutputName(const std::string& source, std::string_view ending,
                               TOutputNameBatch* batch = nullptr);

    // The folder under `key` when a file can be written there; otherwise the
    // per-user fallback folder, which is stored under `key` (not created).
    std::string ResolveFolder(std::string_view key);

    // The folder under `key`, created with its missing parents. When that is
    // impossible the user is told, the default folder is created and stored,
    // and the default folder is returned.
    std::string EnsureFolder(std::string_view key);

    // Lets the user choose a folder for `key`. `editText` is what the folder
    // box shows; the result is what it should show afterwards (unchanged when
    // nothing was stored).
    std::string BrowseFolder(std::string_view key, const std::string& editText,
                             TFolderBrowser& chooser);

    // Opens the folder under `key` in the desktop's file manager, when the
    // folder box shows more than two characters. False when nothing was
    // opened (the user has been told why, unless the box was empty).
    bool OpenFolder(std::string_view key, const std::string& editText, TShellOpener& shell);

private:
    bool Store(std::string_view key, const std::string& folder);
    void Warn(const std::string& text);

    const TGlobalObject& global_;
    TMessageBox& messages_;
    const TDriveInfo& drives_;
};

// The rules of the folder chooser window (the window itself is part of the
// GUI and calls these).
class TFolderChooserRules {
public:
    TFolderChooserRules(const TGlobalObject& global, TMessageBox& messages,
                        const TDriveInfo& drives)
        : global_(global), messages_(messages), drives_(drives) {}

    // Where the chooser opens: the folder shown now when it exists, else the
    // home folder.
    std::string StartFolder(const std::string& current) const;
    // Whether Ok is enabled for the selected node: only real folders on disk
    // (absolute paths of existing folders) can be chosen.
    bool CanAccept(const std::string& node) const;
    // Ok pressed on `folder`: true when the window may close with it; false
    // (after telling the user) for a folder on an optical disc, in which case
    // the window stays open and nothing is chosen.
    bool Accept(const std::string& folder);

private:
    const TGlobalObject& global_;
    TMessageBox& messages_;
    const TDriveInfo& drives_;
};

// The file name of `path` without its last extension ("clip.version.avi" ->
// "clip.version"; a leading dot does not start an extension).
std::string BaseNameWithoutExtension(std::string_view path);
