// A rectangle over a picture that the user moves by dragging its inside and
// resizes by dragging one of eight 5 x 5 pixel handles at its corners and
// edge midpoints. The control moves and resizes itself under the mouse
// (never below 10 pixels per side while resizing) and reports the press,
// every move and the release; its owner may correct the bounds from the
// Moved handler with SetBounds. Coordinates are the parent's.
#pragma once

#include "cropgeometry.h"

#include <QPoint>
#include <QRect>
#include <QWidget>

class TRectTracker : public QWidget {
    Q_OBJECT
public:
    // Edges a handle moves; 0 is the inside (a move).
    enum THandleEdge { heLeft = 1, heTop = 2, heRight = 4, heBottom = 8 };
    static constexpr int kHandleSize = 5;

    explicit TRectTracker(QWidget* parent = nullptr);

    TCropRect Bounds() const;
    void SetBounds(const TCropRect& bounds);
    // Whether the last press started a move (true) or a resize.
    bool PressMoves() const { return moving_; }
    // The edges moved by the handle at `pos` (control coordinates); 0 inside
    // and -1 outside the control.
    int HandleAt(QPoint pos) const;

signals:
    void Pressed(bool moving);
    void Moved();
    void Released();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void ShowCursorFor(int edges);

    bool dragging_ = false;
    bool moving_ = false;
    int edges_ = 0;     // the edges that follow the pointer while resizing
    QPoint pressAt_;    // the pointer at the press, parent coordinates
    QRect pressBounds_; // the bounds at the press
};
