// A panel that shows the player's pictures (the main window's preview and
// the editing dialogs' panels). The player's play thread hands pictures
// over; the panel keeps the latest one and paints it in the main thread, so
// a paused picture stays and is repainted whenever the panel is exposed.
#pragma once

#include "picture.h"
#include "videosink.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <mutex>

class TVideoPanel : public QWidget, public player::VideoSink {
    Q_OBJECT
public:
    explicit TVideoPanel(QWidget* parent = nullptr);

    // ---- called from the player's play thread ----
    void ClientSize(int& width, int& height) override;
    void ShowPicture(const player::TYuvPicture& picture, const player::TDisplayRect& target,
                     int displayWidth, int displayHeight) override;
    void ShowImage(const TBitmap& image) override;

    // Forgets the picture; the panel turns black.
    void Clear();
    // The picture shown now, at the size it was drawn (for snapshots).
    QImage CurrentImage() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Publish(QImage image, QRect target);

    TPictureConverter converter_; // play thread only
    std::atomic<int> width_{0}, height_{0};
    mutable std::mutex mutex_; // guards image_ and target_
    QImage image_;
    QRect target_;
};
