// The few ways the core talks to the user and to the desktop. The GUI
// installs Qt implementations of the message box and the folder chooser;
// tests install fakes. Opening a folder or page in the desktop's own program
// needs no toolkit and has a real implementation here.
#pragma once

#include <string>
#include <string_view>

enum class TMsgButtons { mbOk, mbYesNo };
enum class TMsgIcon { miWarning, miInformation, miError, miQuestion };
enum class TMsgResult { mrOk, mrYes, mrNo, mrCancel };

// A modal message box.
class TMessageBox {
public:
    virtual ~TMessageBox() = default;
    virtual TMsgResult Show(std::string_view text, std::string_view caption, TMsgButtons buttons,
                            TMsgIcon icon) = 0;
};

// The modal folder chooser. Returns the chosen folder, or an empty text when
// the user cancelled. Implementations apply TFolderChooserRules.
class TFolderBrowser {
public:
    virtual ~TFolderBrowser() = default;
    virtual std::string ChooseFolder(const std::string& startFolder) = 0;
};

// Opens a folder or a web address in the desktop's default program.
class TShellOpener {
public:
    virtual ~TShellOpener() = default;
    // Starts the program without waiting for it. False with `error` set when
    // it could not be started.
    virtual bool Open(const std::string& target, std::string& error) = 0;
};

// Runs "xdg-open <target>" (found on PATH) in the background; a reaper
// thread collects its exit status so no zombie is left behind.
class TXdgOpener : public TShellOpener {
public:
    bool Open(const std::string& target, std::string& error) override;
};
