/*
 * Builds and keeps the output and snapshot folders, and picks output file names that clash with
 * nothing. Each folder is read from the settings through ReadFolder, with home expanded and the
 * default folder used when none is stored. When a folder cannot be made or written to, the code
 * warns, substitutes the default or per-user folder, and stores that back through Store.
 * MakeOutputName runs EnsureFolder first, then tries numbered names against the disk and the
 * optional batch. BrowseFolder and OpenFolder do the same for the folder box, and every message
 * goes through Warn.
 */
#include "outputfolders.h"

#include <filesystem>
#include <sys/stat.h>

namespace {

// Uses stat, which follows links, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Anything at that name, including a dangling link, blocks the name.
bool NameInUse(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The error code keeps create_directories from throwing. Success is judged by IsFolder afterwards,
// so a folder that already exists succeeds and a plain file at that path fails.
bool CreateFolders(const std::string& folder) {
    if (folder.empty())
        return false;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return IsFolder(folder);
}

} // namespace

// "/media/clip.version.avi" gives "clip.version". Because dot > 0 is required, ".hidden" stays
// ".hidden". A path ending in "/" gives an empty name.
std::string BaseNameWithoutExtension(std::string_view path) {
    size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0)
        name = name.substr(0, dot);
    return std::string(name);
}

std::string TOutputFolders::DefaultFolder() {
    return TGlobalObject::GetSpecialFolder(TSpecialFolder::sfMyVideo) + "clipvane";
}

std::string TOutputFolders::FallbackFolder() {
    return TGlobalObject::GetSpecialFolder(TSpecialFolder::sfProfile) + "clipvane";
}

std::string TOutputFolders::ReadFolder(std::string_view key) const {
    return ExpandHome(global_.Settings().ReadString(kSettingsSection, key, DefaultFolder()));
}

void TOutputFolders::Warn(const std::string& text) {
    messages_.Show(text, kWarningCaption, TMsgButtons::mbOk, TMsgIcon::miWarning);
}

bool TOutputFolders::Store(std::string_view key, const std::string& folder) {
    TIniFile settings = global_.Settings();
    if (settings.WriteString(kSettingsSection, key, folder))
        return true;
    Warn(settings.LastError());
    return false;
}

// If neither the default nor the per-user folder can be created, the default is still stored and
// returned.
std::string TOutputFolders::EnsureFolder(std::string_view key) {
    std::string folder = ReadFolder(key);
    if (CreateFolders(folder))
        return folder;
    std::string fallback = DefaultFolder();
    Warn(std::string(kMsgCannotCreateOutputDir) + folder + std::string(kMsgWillCreateDefault) +
         fallback + "!");
    // When even the default cannot be made, the per-user folder is the last
    // place a conversion can still write to.
    if (!CreateFolders(fallback) && CreateFolders(FallbackFolder()))
        fallback = FallbackFolder();
    Store(key, fallback);
    return fallback;
}

// With folder ~/Videos/clipvane, source "a/clip.avi" and ending ".mp4", the first try is
// ".../clipvane/clip_(new).mp4", then "clip_(new_1).mp4", "clip_(new_2).mp4" and so on. The loop
// has no limit and stops at the first free name.
std::string TOutputFolders::MakeOutputName(const std::string& source, std::string_view ending,
                                           TOutputNameBatch* batch) {
    std::string folder = WithoutTrailingSlash(EnsureFolder(kOutPutDirKey));
    // A root folder already ends in its slash, so no second slash is added.
    if (folder != "/")
        folder += '/';
    const std::string base = folder + BaseNameWithoutExtension(source);
    auto available = [&](const std::string& name) {
        return !NameInUse(name) && (batch == nullptr || !batch->Taken(name));
    };
    std::string candidate = base + "_(new)" + std::string(ending);
    for (int n = 1; !available(candidate); ++n)
        candidate = base + "_(new_" + std::to_string(n) + ")" + std::string(ending);
    // Recording the name in the batch makes a later call skip it even before the file exists.
    if (batch != nullptr)
        batch->Take(candidate);
    return candidate;
}

// The fallback folder is stored without any check that it can be written to.
std::string TOutputFolders::ResolveFolder(std::string_view key) {
    std::string folder = ReadFolder(key);
    if (TGlobalObject::CanWriteToFolder(folder))
        return folder;
    folder = FallbackFolder();
    Store(key, folder);
    return folder;
}

std::string TOutputFolders::BrowseFolder(std::string_view key, const std::string& editText,
                                         TFolderBrowser& chooser) {
    TFolderChooserRules rules(global_, messages_, drives_);
    std::string chosen = chooser.ChooseFolder(rules.StartFolder(editText));
    if (chosen.empty())
        return editText;
    chosen = WithoutTrailingSlash(chosen);
    // Picking the folder already shown stores nothing.
    if (chosen == WithoutTrailingSlash(editText))
        return editText;
    if (drives_.IsDriveRoot(chosen)) {
        Warn("The path " + chosen + " is not a valid directory.");
        return editText;
    }
    if (TGlobalObject::CanWriteToFolder(chosen)) {
        Store(key, chosen);
    } else {
        Warn("You login as " + std::string(TrimBlanks(TGlobalObject::GetLoginName())) +
             " .You don't have permission to write to directory:" + chosen);
        Store(key, FallbackFolder());
    }
    // Reading the key back returns the stored value with home expanded, whichever branch stored
    // it.
    return ReadFolder(key);
}

bool TOutputFolders::OpenFolder(std::string_view key, const std::string& editText,
                                TShellOpener& shell) {
    // The box text decides only whether to open anything. The folder opened is the stored one.
    if (editText.size() <= 2)
        return false;
    std::string folder = ReadFolder(key);
    if (!IsFolder(folder)) {
        Warn("The folder " + folder + " does not exist.");
        return false;
    }
    std::string error;
    if (!shell.Open(folder, error)) {
        Warn(error);
        return false;
    }
    return true;
}

std::string TFolderChooserRules::StartFolder(const std::string& current) const {
    std::string folder = ExpandHome(current);
    if (!folder.empty() && IsFolder(folder))
        return folder;
    return HomeFolder();
}

bool TFolderChooserRules::CanAccept(const std::string& node) const {
    return !node.empty() && node.front() == '/' && IsFolder(node);
}

bool TFolderChooserRules::Accept(const std::string& folder) {
    if (!drives_.IsOpticalFileSystem(folder))
        return true;
    messages_.Show(kMsgCdRomFolder, global_.ProductTitle(), TMsgButtons::mbOk,
                   TMsgIcon::miInformation);
    return false;
}
