/*
 * Owns the main window's secondary windows and its share buttons. Each accessor builds its window
 * on the first call, with the shared objects and the main window as owner, and returns that same
 * instance afterwards. The Show methods run the window modally through exec and prepare or clear
 * it around the call. Share buttons and web links both end in OpenPage, which asks the shell
 * opener for the page's address.
 */
#include "maindialogs.h"

#include "about.h"
#include "frmmediainfo.h"
#include "frmpreferences.h"
#include "frmsettings.h"
#include "named.h"

#include <QHBoxLayout>
#include <QPainter>

namespace {

// One share button: Name becomes the button's object name, Hint its tooltip, Page what a click
// opens, and Colour and Mark draw its icon.
struct TShareButton {
    const char* Name;
    const char* Hint;
    TWebPage Page;
    QColor Colour;
    const char* Mark;
};

const TShareButton kShareButtons[] = {
    {"imgbtnfc", "Facebook", TWebPage::wpFacebook, QColor(59, 89, 152), "f"},
    {"imgbtntw", "Twitter", TWebPage::wpTwitter, QColor(29, 161, 242), "t"},
    {"imgbtnreddit", "Reddit", TWebPage::wpReddit, QColor(255, 69, 0), "r"},
};

// A small rounded square in the service's colour with its letter.
QIcon ShareIcon(const TShareButton& button) {
    // A new pixmap's contents are undefined, so it is cleared first; the corners outside the
    // rounded square then stay transparent.
    QPixmap picture(18, 18);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(button.Colour);
    p.drawRoundedRect(QRect(0, 0, 18, 18), 4, 4);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(12);
    p.setFont(font);
    p.drawText(QRect(0, 0, 18, 18), Qt::AlignCenter, button.Mark);
    return QIcon(picture);
}

} // namespace

// Only stores the references; no window exists until its accessor is first called.
TMainDialogs::TMainDialogs(TGlobalObject& global, QWidget* owner, TMessageBox*& messages,
                           TOutputFolders& folders, TFolderBrowser& browser, TShellOpener& shell)
    : global_(global), owner_(owner), messages_(messages), folders_(folders), browser_(browser),
      shell_(shell) {
}

TMainDialogs::~TMainDialogs() = default;

TfrmSettings& TMainDialogs::Settings() {
    // The message box pointer is read here, at creation, so a window is given the box that was
    // current on its first use.
    if (!settings_)
        settings_ = std::make_unique<TfrmSettings>(global_, *messages_, owner_);
    return *settings_;
}

TfrmPreference& TMainDialogs::Preferences() {
    if (!preferences_)
        preferences_ = std::make_unique<TfrmPreference>(global_, folders_, browser_, shell_,
                                                        *messages_, owner_);
    return *preferences_;
}

TfrmFileInfo& TMainDialogs::FileInfo() {
    if (!fileInfo_)
        fileInfo_ = std::make_unique<TfrmFileInfo>(owner_);
    return *fileInfo_;
}

TfrmAbout& TMainDialogs::About() {
    if (!about_)
        about_ = std::make_unique<TfrmAbout>(global_, shell_, *messages_, owner_);
    return *about_;
}

void TMainDialogs::ShowSettings(const std::function<void()>& formatStored) {
    TfrmSettings& dialog = Settings();
    dialog.OnFormatStored = formatStored;
    dialog.exec();
}

void TMainDialogs::ShowPreferences() {
    Preferences().exec();
}

void TMainDialogs::ShowFileInfo(const std::string& sourceFile) {
    TfrmFileInfo& dialog = FileInfo();
    dialog.ShowFile(sourceFile);
    dialog.exec();
    dialog.ShowFile({}); // nothing of the file is kept once the window closes
}

void TMainDialogs::ShowAbout() {
    About().exec();
}

void TMainDialogs::OpenPage(TWebPage page) {
    std::string error;
    // Open reports failure by returning false, leaving the text to show in error.
    if (!shell_.Open(WebPageUrl(page, global_), error))
        messages_->Show(error, "Warning", TMsgButtons::mbOk, TMsgIcon::miWarning);
}

QWidget* TMainDialogs::CreateShareBar(QWidget* parent) {
    auto* bar = NewNamed<QWidget>("ShareBar", parent);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    for (const TShareButton& share : kShareButtons) {
        auto* button = new QToolButton(bar);
        button->setObjectName(share.Name);
        button->setToolTip(share.Hint);
        button->setIcon(ShareIcon(share));
        button->setAutoRaise(true);
        // Copied on each pass so each button's lambda opens its own page. The bar is the
        // connection's context, so the connection ends with the bar, but the lambda also uses
        // this, so the bar must not outlive this object.
        const TWebPage page = share.Page;
        QObject::connect(button, &QToolButton::clicked, bar, [this, page] { OpenPage(page); });
        row->addWidget(button);
    }
    return bar;
}
