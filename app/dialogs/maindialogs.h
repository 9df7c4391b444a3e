// The main window's small windows and web links: each window is created on
// first use and reused; web pages open in the desktop's browser.
#pragma once

#include "dialogs.h"
#include "globalobject.h"
#include "outputfolders.h"
#include "weblinks.h"

#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class TfrmSettings;
class TfrmPreference;
class TfrmFileInfo;
class TfrmAbout;

class TMainDialogs {
public:
    // `messages` is read at each use, so the main window may replace its
    // message box later (tests do).
    TMainDialogs(TGlobalObject& global, QWidget* owner, TMessageBox*& messages,
                 TOutputFolders& folders, TFolderBrowser& browser, TShellOpener& shell);
    ~TMainDialogs();

    // The windows, created on first use. Showing them modally is up to the
    // caller (Show* below do it).
    TfrmSettings& Settings();
    TfrmPreference& Preferences();
    TfrmFileInfo& FileInfo();
    TfrmAbout& About();

    // Opens the settings window; `formatStored` runs after its Ok.
    void ShowSettings(const std::function<void()>& formatStored);
    void ShowPreferences();
    // The media information of `sourceFile` (empty: no row selected).
    void ShowFileInfo(const std::string& sourceFile);
    void ShowAbout();
    // Opens a web page; a failure to start the browser is shown.
    void OpenPage(TWebPage page);

    // The row of share buttons (imgbtnfc, imgbtntw, imgbtnreddit).
    QWidget* CreateShareBar(QWidget* parent);

private:
    TGlobalObject& global_;
    QWidget* owner_;
    TMessageBox*& messages_;
    TOutputFolders& folders_;
    TFolderBrowser& browser_;
    TShellOpener& shell_;
    std::unique_ptr<TfrmSettings> settings_;
    std::unique_ptr<TfrmPreference> preferences_;
    std::unique_ptr<TfrmFileInfo> fileInfo_;
    std::unique_ptr<TfrmAbout> about_;
};
