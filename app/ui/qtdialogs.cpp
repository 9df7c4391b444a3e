/*
 * Qt versions of the core's dialog interfaces: a modal message box, a folder chooser that keeps
 * asking until the core's rules accept a folder or the user cancels, and an opener that passes
 * paths and addresses to QDesktopServices.
 */
#include "qtdialogs.h"

#include "outputfolders.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

// The box is modal and local, so Show returns only after the user closes it; any icon value not
// matched leaves the box without an icon.
TMsgResult TQtMessageBox::Show(std::string_view text, std::string_view caption, TMsgButtons buttons,
                               TMsgIcon icon) {
    QMessageBox box(parent_);
    box.setText(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    box.setWindowTitle(QString::fromUtf8(caption.data(), static_cast<int>(caption.size())));
    switch (icon) {
    case TMsgIcon::miWarning:
        box.setIcon(QMessageBox::Warning);
        break;
    case TMsgIcon::miInformation:
        box.setIcon(QMessageBox::Information);
        break;
    case TMsgIcon::miError:
        box.setIcon(QMessageBox::Critical);
        break;
    case TMsgIcon::miQuestion:
        box.setIcon(QMessageBox::Question);
        break;
    }
    // With Yes and No, anything but Yes (closing the box with Escape, for example) counts as mrNo;
    // every other buttons value shows only OK and always returns mrOk.
    if (buttons == TMsgButtons::mbYesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? TMsgResult::mrYes : TMsgResult::mrNo;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return TMsgResult::mrOk;
}

// Cancelling returns an empty string; a refused folder reopens the dialog at that folder, so the
// loop ends only on a cancel or an accepted folder.
std::string TQtFolderBrowser::ChooseFolder(const std::string& startFolder) {
    std::string start = rules_.StartFolder(startFolder);
    for (;;) {
        const QString chosen = QFileDialog::getExistingDirectory(parent_, "Browse for Folder",
                                                                 QString::fromStdString(start));
        if (chosen.isEmpty())
            return {};
        std::string folder = chosen.toStdString();
        // Accept runs only when CanAccept has already agreed, because && stops at the first false.
        if (rules_.CanAccept(folder) && rules_.Accept(folder))
            return folder;
        start = folder;
    }
}

bool TDesktopOpener::Open(const std::string& target, std::string& error) {
    const QString text = QString::fromStdString(target);
    // A path is a file; anything with a scheme is a web address.
    const QUrl url = text.startsWith('/') ? QUrl::fromLocalFile(text) : QUrl(text);
    if (QDesktopServices::openUrl(url))
        return true;
    error = "No program of the desktop could open " + target + ".";
    return false;
}
