// The conversion preview window as a Qt tool window: stays on top, only a
// close button, shows each encoded picture unscaled and can be dragged by
// any point.
#pragma once

#include "previewer.h"

#include <QImage>
#include <QWidget>

class TQtPreviewSurface : public QWidget, public PreviewSurface {
    Q_OBJECT
public:
    explicit TQtPreviewSurface(PreviewSurfaceEvents& events);

    void Open(int width, int height) override;
    void SetCaption(const std::string& caption) override;
    void Draw(const TBitmap& picture) override;
    bool StartSystemMove() override;
    void Position(int& x, int& y) const override;
    void MoveTo(int x, int y) override;

    // The factory the application installs for the engine.
    static void Install();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    PreviewSurfaceEvents& events_;
    QImage picture_;
};
