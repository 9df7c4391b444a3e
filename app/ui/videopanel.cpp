/*
 * Receives frames from the player's play thread and converts YUV pictures to BGR images. It stores
 * the newest image with its placement under a mutex and asks the main thread for a queued repaint.
 * resizeEvent mirrors the panel's size into atomics, so the play thread can read it without
 * touching the widget. paintEvent draws the stored image under the same lock, keeping the
 * picture's shape when the panel has been resized since.
 */
#include "videopanel.h"

#include <QCloseEvent>
#include <QMetaObject>
#include <QPainter>

extern "C" {
#include <libavutil/pixfmt.h>
}

TVideoPanel::TVideoPanel(QWidget* parent) : QWidget(parent) {
    // paintEvent fills every pixel black first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
}

void TVideoPanel::ClientSize(int& width, int& height) {
    width = width_.load();
    height = height_.load();
}

void TVideoPanel::resizeEvent(QResizeEvent* event) {
    width_ = width();
    height_ = height();
    QWidget::resizeEvent(event);
}

void TVideoPanel::ShowPicture(const player::TYuvPicture& picture,
                              const player::TDisplayRect& target, int, int) {
    const uint8_t* planes[4] = {picture.Planes[0], picture.Planes[1], picture.Planes[2], nullptr};
    const int lines[4] = {picture.Linesize[0], picture.Linesize[1], picture.Linesize[2], 0};
    // When conversion fails, the previous picture stays on screen.
    if (!converter_.FrameToBitmap(planes, lines, AV_PIX_FMT_YUV420P, picture.Height, picture.Width))
        return;
    TBitmap& bmp = converter_.Bitmap();
    const QImage view(bmp.Bits(), bmp.Width(), bmp.Height(), bmp.RowBytes(), QImage::Format_BGR888);
    // The view only wraps the converter's reused bitmap. copy() gives the published image its own
    // pixels, so converting the next frame cannot change it.
    Publish(view.copy(), QRect(target.Left, target.Top, target.Width, target.Height));
}

void TVideoPanel::ShowImage(const TBitmap& image) {
    const QImage view(image.Bits(), image.Width(), image.Height(), image.RowBytes(),
                      QImage::Format_BGR888);
    // A still image is stretched over the whole panel, at the size last recorded by resizeEvent.
    Publish(view.copy(), QRect(0, 0, width_.load(), height_.load()));
}

void TVideoPanel::Publish(QImage image, QRect target) {
    {
        std::lock_guard lock(mutex_);
        image_ = std::move(image);
        target_ = target;
    }
    // Painting belongs to the main thread; the play thread does not wait.
    QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

void TVideoPanel::Clear() {
    {
        std::lock_guard lock(mutex_);
        image_ = QImage();
    }
    update();
}

QImage TVideoPanel::CurrentImage() const {
    std::lock_guard lock(mutex_);
    return image_;
}

void TVideoPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // The lock is held while drawing, so the play thread cannot replace image_ in the middle of a
    // paint.
    std::lock_guard lock(mutex_);
    if (image_.isNull())
        return;
    if (target_.isEmpty()) {
        painter.drawImage(rect(), image_);
        return;
    }
    // The player placed the picture for the panel's size when the file
    // opened; a panel resized since shows it with the same shape, centred.
    const QSize shape = target_.size().scaled(size(), Qt::KeepAspectRatio);
    // A 640x360 target in an 800x600 panel becomes 800x450, placed 75 pixels down.
    const QRect fitted(QPoint((width() - shape.width()) / 2, (height() - shape.height()) / 2),
                       shape);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target_.size() == size() ? target_ : fitted, image_);
}

void TVideoPanel::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void TVideoPanel::closeEvent(QCloseEvent* event) {
    event->ignore(); // the panel lives as long as its window
}
