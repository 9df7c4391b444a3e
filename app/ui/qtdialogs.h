// Qt implementations of the core's message box.
#pragma once

#include "dialogs.h"

class QWidget;

class TQtMessageBox final : public TMessageBox {
public:
    explicit TQtMessageBox(QWidget* parent) : parent_(parent) {}
    TMsgResult Show(std::string_view text, std::string_view caption, TMsgButtons buttons,
                    TMsgIcon icon) override;

private:
    QWidget* parent_;
};

// The folder chooser: Qt's folder dialog, with the core's rules applied to
// the folder picked (a folder on an optical disc is refused and asked again).
class TFolderChooserRules;

class TQtFolderBrowser final : public TFolderBrowser {
public:
    TQtFolderBrowser(QWidget* parent, TFolderChooserRules& rules)
        : parent_(parent), rules_(rules) {}
    std::string ChooseFolder(const std::string& startFolder) override;

private:
    QWidget* parent_;
    TFolderChooserRules& rules_;
};

// Opens folders, files and web pages with the desktop's own programs
// (QDesktopServices), without waiting for them.
class TDesktopOpener final : public TShellOpener {
public:
    bool Open(const std::string& target, std::string& error) override;
};

// Hands every request to a replaceable opener: the windows keep a reference
// to this one while tests swap what is behind it.
class TSwitchedOpener final : public TShellOpener {
public:
    explicit TSwitchedOpener(TShellOpener* target) : target_(target) {}
    bool Open(const std::string& target, std::string& error) override {
        return target_->Open(target, error);
    }
    void SetTarget(TShellOpener* target) { target_ = target; }

private:
    TShellOpener* target_;
};
