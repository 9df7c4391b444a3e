// An owner-drawable horizontal track bar: the seek and volume bars of the
// preview pane, the editing dialogs' sliders and their range bars.
//
// Positions run from Minimum() to Maximum(); while the left button is held
// on the bar, the nearest thumb follows the pointer. With a second thumb the
// bar marks a range: Position() is its lower end, UpperPosition() its upper
// end, kept at least MinimumGap() apart. An owner may draw the bar itself
// (SetPainter) and may take the mouse itself (SetMouseMovesThumbs(false))
// from the MouseDown, MouseMove and MouseUp signals.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <cstdint>
#include <functional>

class TTrackBar : public QWidget {
    Q_OBJECT
public:
    // Draws the whole bar instead of the built-in look. ThumbX() and
    // UpperThumbX() give where the thumbs are to be drawn.
    using TPainter = std::function<void(QPainter& painter, const TTrackBar& bar)>;

    explicit TTrackBar(QWidget* parent = nullptr);

    int Minimum() const { return minimum_; }
    int Maximum() const { return maximum_; }
    // Both keep the positions inside the range (emitting their signals when
    // they move); a maximum below the minimum is raised to it.
    void SetMinimum(int minimum);
    void SetMaximum(int maximum);

    int Position() const { return position_; }
    // Sets the position (clamped to the range and, with a second thumb, to
    // UpperPosition() - MinimumGap()); emits PositionChanged when it changes.
    void SetPosition(int position);

    // ---- the second (upper) thumb ----
    // Turning it on puts the upper thumb at Maximum().
    void SetSecondThumb(bool on);
    bool SecondThumb() const { return secondThumb_; }
    int UpperPosition() const { return upperPosition_; }
    // Sets the upper position (clamped to the range and to at least
    // Position() + MinimumGap()); emits UpperPositionChanged when it changes.
    void SetUpperPosition(int position);
    // The smallest distance between the two thumbs (0 or more); the lower
    // thumb gives way when a new gap does not fit.
    void SetMinimumGap(int gap);
    int MinimumGap() const { return minimumGap_; }

    // Colours of the built-in look: behind the bar, the part up to the thumb
    // (between the thumbs with a second one), the rest.
    void SetColours(QColor background, QColor played, QColor rest);
    void SetThumb(const QPixmap& thumb) {
        thumb_ = thumb;
        update();
    }
    const QPixmap& Thumb() const { return thumb_; }
    // The picture of the upper thumb; the lower thumb's when not set.
    void SetUpperThumb(const QPixmap& thumb) {
        upperThumb_ = thumb;
        update();
    }

    // Owner drawing; an empty painter restores the built-in look.
    void SetPainter(TPainter painter) {
        painter_ = std::move(painter);
        update();
    }
    // The built-in look (for painters that only add to it).
    void PaintDefault(QPainter& painter) const;
    // Left edges of the thumbs' pictures for the current positions.
    int ThumbX() const { return ThumbXFor(position_, thumb_.width()); }
    int UpperThumbX() const;

    // Off: mouse input only emits the signals, the positions stay where the
    // owner puts them.
    void SetMouseMovesThumbs(bool on) { mouseMovesThumbs_ = on; }

    // The position for a pointer at `x`: Minimum() + x / (width - half the
    // thumb's width, rounded) * (Maximum() - Minimum()), truncated and
    // clamped.
    int PositionAt(int x) const;

signals:
    void PositionChanged(int position);
    void UpperPositionChanged(int position);
    // Left button pressed and released on the bar.
    void Pressed();
    void Released();
    // Every mouse button and move over the bar, with the pointer's x.
    void MouseDown(Qt::MouseButton button, int x);
    void MouseMove(Qt::MouseButtons buttons, int x);
    void MouseUp(Qt::MouseButton button, int x);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int ThumbXFor(int position, int thumbWidth) const;
    const QPixmap& UpperPicture() const { return upperThumb_.isNull() ? thumb_ : upperThumb_; }
    // Moves the grabbed thumb to the pointer.
    void Follow(int x);
    void KeepUpperInRange();

    int minimum_ = 0;
    int maximum_ = 10;
    int position_ = 0;
    bool secondThumb_ = false;
    int upperPosition_ = 10;
    int minimumGap_ = 0;
    bool mouseMovesThumbs_ = true;
    bool upperGrabbed_ = false; // the upper thumb follows the pointer
    QColor background_{24, 52, 91}, played_{118, 153, 202}, rest_{36, 75, 123};
    QPixmap thumb_;
    QPixmap upperThumb_;
    TPainter painter_;
};

// A colour given as a 0x00BBGGRR number.
QColor ColourFromBgr(uint32_t bgr);
