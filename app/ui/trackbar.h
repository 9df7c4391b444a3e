// An owner-drawn horizontal track bar: the seek bar and the volume bar of
// the preview pane. Positions run from 0 to Maximum(); while the left
// button is held on the bar, the thumb follows the pointer.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

class TTrackBar : public QWidget {
    Q_OBJECT
public:
    explicit TTrackBar(QWidget* parent = nullptr);

    int Maximum() const { return maximum_; }
    void SetMaximum(int maximum);
    int Position() const { return position_; }
    // Sets the position (clamped to 0..Maximum()); emits PositionChanged
    // when it changes.
    void SetPosition(int position);

    // Colours: behind the bar, the part up to the thumb, the rest.
    void SetColours(QColor background, QColor played, QColor rest);
    void SetThumb(const QPixmap& thumb) {
        thumb_ = thumb;
        update();
    }

    // The position for a pointer at `x`: x / (width - half the thumb's
    // width, rounded) * Maximum(), truncated and clamped.
    int PositionAt(int x) const;

signals:
    void PositionChanged(int position);
    void Pressed();
    void Released();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int maximum_ = 10;
    int position_ = 0;
    QColor background_{24, 52, 91}, played_{118, 153, 202}, rest_{36, 75, 123};
    QPixmap thumb_;
};

// A colour given as a 0x00BBGGRR number.
QColor ColourFromBgr(uint32_t bgr);
