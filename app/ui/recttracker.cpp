/*
 * The crop rectangle control: HandleAt sorts a point into one of eight handles, the inside or the
 * outside, paintEvent draws the frame and handles, and the mouse handlers turn a left-button
 * press, the moves and the release into changes of the widget's own geometry plus the Pressed,
 * Moved and Released signals. A drag keeps the pointer and bounds from the press and rebuilds the
 * bounds from them on every move.
 */
#include "recttracker.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

TRectTracker::TRectTracker(QWidget* parent) : QWidget(parent) {
    // Tracking makes mouseMoveEvent fire with no button held, so the cursor can change over the
    // handles.
    setMouseTracking(true);
    setCursor(Qt::SizeAllCursor);
    setMinimumSize(1, 1);
}

TCropRect TRectTracker::Bounds() const {
    const QRect g = geometry();
    return {g.x(), g.y(), g.width(), g.height()};
}

void TRectTracker::SetBounds(const TCropRect& bounds) {
    // A zero or negative width or height becomes 1, so the widget never collapses out of reach.
    setGeometry(bounds.Left, bounds.Top, std::max(bounds.Width, 1), std::max(bounds.Height, 1));
}

int TRectTracker::HandleAt(QPoint pos) const {
    const int w = width(), h = height();
    if (pos.x() < 0 || pos.y() < 0 || pos.x() >= w || pos.y() >= h)
        return -1;
    // Handles sit inside the bounds: at the corners and centred on the
    // edges. Corners win where handles overlap on a small rectangle.
    const auto near = [](int v, int start) { return v >= start && v < start + kHandleSize; };
    // Example with a 20 x 20 control: midX is (20-5)/2 = 7, so (8,1) is on the top edge and the
    // centre column and gives heTop, while (2,2) gives heLeft | heTop = 3.
    const int midX = (w - kHandleSize) / 2, midY = (h - kHandleSize) / 2;
    const bool left = near(pos.x(), 0), right = near(pos.x(), w - kHandleSize);
    const bool top = near(pos.y(), 0), bottom = near(pos.y(), h - kHandleSize);
    const bool centreX = near(pos.x(), midX), centreY = near(pos.y(), midY);
    // On a rectangle narrower than two handles both left and right can hold at once; left and top
    // then win.
    if ((left || right) && (top || bottom))
        return (left ? heLeft : heRight) | (top ? heTop : heBottom);
    if ((top || bottom) && centreX)
        return top ? heTop : heBottom;
    if ((left || right) && centreY)
        return left ? heLeft : heRight;
    return 0;
}

void TRectTracker::ShowCursorFor(int edges) {
    // -1 (outside) and 0 (inside) both fall to the move cursor.
    switch (edges) {
    case heLeft | heTop:
    case heRight | heBottom:
        setCursor(Qt::SizeFDiagCursor);
        break;
    case heRight | heTop:
    case heLeft | heBottom:
        setCursor(Qt::SizeBDiagCursor);
        break;
    case heLeft:
    case heRight:
        setCursor(Qt::SizeHorCursor);
        break;
    case heTop:
    case heBottom:
        setCursor(Qt::SizeVerCursor);
        break;
    default:
        setCursor(Qt::SizeAllCursor);
        break;
    }
}

void TRectTracker::paintEvent(QPaintEvent*) {
    // The inside stays transparent: the picture under it shows through.
    QPainter p(this);
    // The frame is shrunk by one pixel because a one-pixel drawRect also covers the right and
    // bottom pixels; white dashes over solid black stay visible on light and dark pictures.
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    p.setPen(QPen(Qt::black, 1, Qt::SolidLine));
    p.drawRect(frame);
    p.setPen(QPen(Qt::white, 1, Qt::DashLine));
    p.drawRect(frame);
    const int w = width(), h = height(), s = kHandleSize;
    const int midX = (w - s) / 2, midY = (h - s) / 2;
    const QPoint handles[] = {{0, 0},        {midX, 0},  {w - s, 0},    {0, midY},
                              {w - s, midY}, {0, h - s}, {midX, h - s}, {w - s, h - s}};
    p.setPen(Qt::black);
    for (const QPoint& at : handles) {
        p.fillRect(QRect(at, QSize(s, s)), Qt::white);
        // The outline uses s-1 so that its right and bottom lines land on the last pixel of the s
        // x s square.
        p.drawRect(QRect(at, QSize(s - 1, s - 1)));
    }
}

void TRectTracker::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Only left presses start a drag; a point outside the control is treated as the inside, that
    // is a move.
    edges_ = std::max(HandleAt(event->position().toPoint()), 0);
    moving_ = edges_ == 0;
    dragging_ = true;
    // The press point is kept in parent coordinates because the widget itself moves during the
    // drag, which would shift its own coordinates.
    pressAt_ = mapToParent(event->position().toPoint());
    pressBounds_ = geometry();
    emit Pressed(moving_);
}

void TRectTracker::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        ShowCursorFor(HandleAt(event->position().toPoint()));
        return;
    }
    // Measured from the press, so that corrections made by the owner do not
    // add up while the pointer moves on.
    const QPoint delta = mapToParent(event->position().toPoint()) - pressAt_;
    QRect r = pressBounds_;
    if (moving_) {
        // A move is not bounded here: the rectangle can leave the parent until its owner corrects
        // it.
        r.translate(delta);
    } else {
        // QRect's right() and bottom() are inclusive: work on the edges past
        // the rectangle instead.
        int left = r.left(), top = r.top();
        // Example: bounds left 10, width 50 give right 60; dragging the right handle by -100 would
        // give -40, so max holds right at left + kMinCropSide.
        int right = left + r.width(), bottom = top + r.height();
        if (edges_ & heLeft)
            left = std::min(left + delta.x(), right - kMinCropSide);
        if (edges_ & heRight)
            right = std::max(right + delta.x(), left + kMinCropSide);
        if (edges_ & heTop)
            top = std::min(top + delta.y(), bottom - kMinCropSide);
        if (edges_ & heBottom)
            bottom = std::max(bottom + delta.y(), top + kMinCropSide);
        r = QRect(left, top, right - left, bottom - top);
    }
    setGeometry(r);
    emit Moved();
}

void TRectTracker::mouseReleaseEvent(QMouseEvent* event) {
    // Releases of other buttons, or with no drag running, go to QWidget, so Released is sent once
    // per drag.
    if (event->button() != Qt::LeftButton || !dragging_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    dragging_ = false;
    emit Released();
}
