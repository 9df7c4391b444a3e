/*
 * Shows a frameless splash window with the picture file or, when that is missing or unreadable, a
 * drawn one. On showing, it centres itself on the primary screen and starts a timer. Each tick
 * checks the main window, and once it is visible the timer stops and the window closes, deleting
 * itself.
 */
#include "splash.h"

#include "utils.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>

namespace {

// A 420 by 240 picture: a vertical gradient covering all of it, a light rounded square with a play
// triangle on the left, and the title, bold and word-wrapped, in the box to its right.
QPixmap DrawnSplash(const QString& title) {
    QPixmap picture(420, 240);
    QPainter p(&picture);
    QLinearGradient back(0, 0, 0, picture.height());
    back.setColorAt(0, QColor(52, 86, 139));
    back.setColorAt(1, QColor(24, 40, 72));
    p.fillRect(picture.rect(), back);
    p.setRenderHint(QPainter::Antialiasing);
    // A stylised play mark on a film frame.
    p.setBrush(QColor(236, 240, 246));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRect(40, 70, 100, 100), 14, 14);
    p.setBrush(QColor(52, 86, 139));
    const QPointF play[] = {{75, 95}, {75, 145}, {118, 120}};
    p.drawPolygon(play, 3);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPointSize(16);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(160, 70, 240, 100), Qt::AlignVCenter | Qt::TextWordWrap, title);
    return picture;
}

} // namespace

TfrmCover::TfrmCover(QWidget* mainWindow, const QString& title)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint), mainWindow_(mainWindow) {
    setObjectName("frmCover");
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, false); // closing the main window still ends the program
    const QString file = QString::fromStdString(ProgramFolder()) + "skin/splash.jpg";
    if (QFileInfo::exists(file))
        picture_.load(file, "JPG");
    // Also reached when the file exists but fails to load as a JPEG.
    if (picture_.isNull())
        picture_ = DrawnSplash(title);
    checkTimer_.setInterval(kCheckIntervalMs);
    connect(&checkTimer_, &QTimer::timeout, this, [this] { CheckTimerTick(); });
    // Sized before the window system makes the window (see SetDesignedSize).
    setFixedSize(picture_.size());
}

void TfrmCover::showEvent(QShowEvent* event) {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    checkTimer_.start();
    QWidget::showEvent(event);
}

void TfrmCover::paintEvent(QPaintEvent*) {
    QPainter(this).drawPixmap(0, 0, picture_);
}

void TfrmCover::CheckTimerTick() {
    if (mainWindow_ && mainWindow_->isVisible()) {
        // Stopped before closing so that no further tick runs while the deferred deletion is
        // pending.
        checkTimer_.stop();
        close();
    }
}

bool SplashWanted() {
    const QString platform = QGuiApplication::platformName();
    return platform != "offscreen" && platform != "minimal";
}
