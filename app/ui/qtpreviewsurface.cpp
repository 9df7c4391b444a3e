/*
 * Qt side of the engine's conversion preview window: Install registers a factory that builds this
 * widget for each PreviewSurfaceEvents object. The engine opens it at a fixed size, draws copied
 * pictures into it and moves it, while the widget reports the close button and mouse presses,
 * moves and releases back through the events object it was built with.
 */
#include "qtpreviewsurface.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace {

// Only the right and middle buttons are told apart; any other button value reports as the left
// one.
PreviewSurfaceEvents::TMouseButton ButtonOf(Qt::MouseButton button) {
    switch (button) {
    case Qt::RightButton:
        return PreviewSurfaceEvents::mbRight;
    case Qt::MiddleButton:
        return PreviewSurfaceEvents::mbMiddle;
    default:
        return PreviewSurfaceEvents::mbLeft;
    }
}

} // namespace

TQtPreviewSurface::TQtPreviewSurface(PreviewSurfaceEvents& events)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      events_(events) {
    setObjectName("PreviewWindow");
    // paintEvent covers the whole widget, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TQtPreviewSurface::Install() {
    SetPreviewSurfaceFactory([](PreviewSurfaceEvents& events) -> std::unique_ptr<PreviewSurface> {
        return std::make_unique<TQtPreviewSurface>(events);
    });
}

void TQtPreviewSurface::Open(int width, int height) {
    setFixedSize(width, height);
    // Without a primary screen the window opens wherever Qt places it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width / 2, height / 2));
    }
    show();
}

void TQtPreviewSurface::SetCaption(const std::string& caption) {
    setWindowTitle(QString::fromStdString(caption));
}

void TQtPreviewSurface::Draw(const TBitmap& picture) {
    // The engine's picture is only valid during the call: keep a copy.
    picture_ = QImage(picture.Bits(), picture.Width(), picture.Height(), picture.RowBytes(),
                      QImage::Format_BGR888)
                   .copy();
    // repaint paints at once, so each picture is on screen before Draw returns instead of being
    // queued and merged with later ones.
    repaint();
}

// False when the widget has no native window yet or the platform refuses the system move.
bool TQtPreviewSurface::StartSystemMove() {
    return windowHandle() && windowHandle()->startSystemMove();
}

void TQtPreviewSurface::Position(int& x, int& y) const {
    x = pos().x();
    y = pos().y();
}

void TQtPreviewSurface::MoveTo(int x, int y) {
    move(x, y);
}

void TQtPreviewSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // The picture is drawn unscaled at the top left; black shows around it and before the first
    // picture arrives.
    if (!picture_.isNull())
        p.drawImage(0, 0, picture_);
}

void TQtPreviewSurface::closeEvent(QCloseEvent* event) {
    events_.CloseRequested();
    // The close is always accepted, after the events object has been told.
    event->accept();
}

void TQtPreviewSurface::mousePressEvent(QMouseEvent* event) {
    // Pointer positions go out in global screen coordinates, not widget ones.
    const QPoint at = event->globalPosition().toPoint();
    events_.PointerPressed(ButtonOf(event->button()), at.x(), at.y());
}

void TQtPreviewSurface::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->globalPosition().toPoint();
    events_.PointerMoved(at.x(), at.y());
}

void TQtPreviewSurface::mouseReleaseEvent(QMouseEvent* event) {
    events_.PointerReleased(ButtonOf(event->button()));
}
