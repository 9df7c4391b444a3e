/*
 * Keeps one or two integer positions inside a range and maps them to and from pixel x positions.
 * It paints either the built-in look or the owner's painter, and turns left-button presses and
 * drags into position changes. Every setter clamps in the same order: the range first, then the
 * lower thumb below the upper one by the gap, then the upper thumb above the lower one. Each
 * setter emits its signal only when its value actually moves. The mouse handlers emit their raw
 * signals before moving anything, so an owner that has turned thumb movement off still sees every
 * press, move and release.
 */
#include "trackbar.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// The low byte is red: 0x00336699 gives red 0x99, green 0x66 and blue 0x33.
QColor ColourFromBgr(uint32_t bgr) {
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

TTrackBar::TTrackBar(QWidget* parent) : QWidget(parent) {
    // PaintDefault centres the 4-pixel track and the thumbs inside this fixed 17-pixel height.
    setFixedHeight(17);
    setCursor(Qt::PointingHandCursor);
}

void TTrackBar::SetMinimum(int minimum) {
    minimum_ = minimum;
    // A minimum above the maximum drags the maximum up with it, so the range never inverts.
    maximum_ = std::max(maximum_, minimum_);
    KeepUpperInRange();
    // Passing the current value back in re-clamps it into the new range, and emits PositionChanged
    // if it moved.
    SetPosition(position_);
    update();
}

void TTrackBar::SetMaximum(int maximum) {
    maximum_ = std::max(maximum, minimum_);
    KeepUpperInRange();
    SetPosition(position_);
    update();
}

void TTrackBar::SetPosition(int position) {
    int highest = maximum_;
    // With a second thumb, the lower thumb stops the gap below the upper one but never below the
    // minimum. With range 0..100, upper 60 and gap 10, asking for 70 gives 50.
    if (secondThumb_)
        highest = std::max(minimum_, upperPosition_ - minimumGap_);
    position = std::clamp(position, minimum_, highest);
    if (position == position_)
        return;
    position_ = position;
    update();
    emit PositionChanged(position_);
}

void TTrackBar::SetSecondThumb(bool on) {
    secondThumb_ = on;
    if (on) {
        const int old = upperPosition_;
        // Turning the thumb on always puts it at the maximum and then pulls the lower thumb under
        // it. Turning it off leaves upperPosition_ as it was.
        upperPosition_ = maximum_;
        SetPosition(position_);
        if (upperPosition_ != old)
            emit UpperPositionChanged(upperPosition_);
    }
    update();
}

void TTrackBar::SetUpperPosition(int position) {
    // With a lower position of 50 and a gap of 10, the upper thumb cannot go below 60. Taking
    // min() with the maximum keeps this bound inside the range when the gap does not fit.
    const int lowest = std::min(maximum_, position_ + minimumGap_);
    position = std::clamp(position, lowest, maximum_);
    if (position == upperPosition_)
        return;
    upperPosition_ = position;
    update();
    emit UpperPositionChanged(upperPosition_);
}

void TTrackBar::SetMinimumGap(int gap) {
    minimumGap_ = std::max(gap, 0);
    if (!secondThumb_)
        return;
    // The lower thumb is clamped first, so it is the one that gives way. Lower 50, upper 55 and a
    // new gap of 10 give lower 45 and upper 55.
    SetPosition(position_);
    SetUpperPosition(upperPosition_);
}

// A changed range: the upper thumb moves inside it first, then the lower
// one below it, then the upper one above the lower by the gap where the
// range allows.
void TTrackBar::KeepUpperInRange() {
    if (!secondThumb_)
        return;
    // This is clamped directly rather than through SetUpperPosition, whose gap bound would still
    // use the old lower position.
    const int upper = std::clamp(upperPosition_, minimum_, maximum_);
    if (upper != upperPosition_) {
        upperPosition_ = upper;
        emit UpperPositionChanged(upperPosition_);
    }
    SetPosition(position_);
    SetUpperPosition(upperPosition_);
}

void TTrackBar::SetColours(QColor background, QColor played, QColor rest) {
    background_ = background;
    played_ = played;
    rest_ = rest;
    update();
}

int TTrackBar::ThumbXFor(int position, int thumbWidth) const {
    const int span = std::max(width() - thumbWidth, 1);
    const int range = maximum_ - minimum_;
    if (range <= 0)
        return 0;
    // 64-bit arithmetic keeps span times offset from overflowing on wide ranges. Width 200, thumb
    // 11 and position 50 of 0..100 give 189 * 50 / 100 = 94.
    return static_cast<int>(int64_t{span} * (position - minimum_) / range);
}

int TTrackBar::UpperThumbX() const {
    return ThumbXFor(upperPosition_, UpperPicture().width());
}

int TTrackBar::PositionAt(int x) const {
    const int halfThumb = static_cast<int>(std::lround(thumb_.width() / 2.0));
    // Width 200 with an 11-pixel thumb gives a half of 6 (5.5 rounded) and a span of 194, so x =
    // 97 on 0..100 gives 50. An x left of the bar truncates toward zero and is clamped to the
    // minimum.
    const int span = width() - halfThumb;
    if (span <= 0)
        return minimum_;
    const double value = static_cast<double>(x) / span * (maximum_ - minimum_);
    const double position = minimum_ + std::trunc(value);
    return static_cast<int>(std::clamp<double>(position, minimum_, maximum_));
}

// An owner painter replaces PaintDefault entirely; it may call PaintDefault itself.
void TTrackBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (painter_)
        painter_(p, *this);
    else
        PaintDefault(p);
}

void TTrackBar::PaintDefault(QPainter& p) const {
    p.fillRect(rect(), background_);
    const int track = 4;
    const int top = (height() - track) / 2;
    const int thumbX = ThumbX();
    const int middle = thumbX + thumb_.width() / 2;
    if (secondThumb_) {
        const int upperX = UpperThumbX();
        const int upperMiddle = upperX + UpperPicture().width() / 2;
        p.fillRect(QRect(0, top, width(), track), rest_);
        // A disabled bar shows neither the played stretch nor the thumbs.
        if (isEnabled())
            p.fillRect(QRect(middle, top, upperMiddle - middle, track), played_);
        if (!UpperPicture().isNull() && isEnabled())
            p.drawPixmap(upperX, (height() - UpperPicture().height()) / 2, UpperPicture());
    } else {
        // With one thumb, the played colour runs from the left edge to the thumb's middle.
        p.fillRect(QRect(0, top, middle, track), isEnabled() ? played_ : rest_);
        p.fillRect(QRect(middle, top, width() - middle, track), rest_);
    }
    if (!thumb_.isNull() && isEnabled())
        p.drawPixmap(thumbX, (height() - thumb_.height()) / 2, thumb_);
}

void TTrackBar::Follow(int x) {
    const int position = PositionAt(x);
    if (secondThumb_ && upperGrabbed_)
        SetUpperPosition(position);
    else
        SetPosition(position);
}

void TTrackBar::mousePressEvent(QMouseEvent* event) {
    const int x = qRound(event->position().x());
    emit MouseDown(event->button(), x);
    if (event->button() != Qt::LeftButton)
        return;
    emit Pressed();
    if (!mouseMovesThumbs_)
        return;
    if (secondThumb_) {
        // The nearer thumb follows; over both (they touch), the side of the
        // pointer decides.
        const int lower = ThumbX() + thumb_.width() / 2;
        const int upper = UpperThumbX() + UpperPicture().width() / 2;
        const int toLower = std::abs(x - lower), toUpper = std::abs(x - upper);
        // On equal distances the upper thumb wins only when the pointer is right of the lower
        // thumb's middle. This lets touching thumbs be pulled apart in either direction.
        upperGrabbed_ = toUpper < toLower || (toUpper == toLower && x > lower);
    }
    Follow(x);
}

void TTrackBar::mouseMoveEvent(QMouseEvent* event) {
    const int x = qRound(event->position().x());
    emit MouseMove(event->buttons(), x);
    // buttons() gives the buttons held during the move, so a drag continues only while the left
    // button stays down. upperGrabbed_ keeps the choice made at the press.
    if (mouseMovesThumbs_ && (event->buttons() & Qt::LeftButton))
        Follow(x);
}

void TTrackBar::mouseReleaseEvent(QMouseEvent* event) {
    // MouseUp is emitted for every button, Released only for the left one.
    emit MouseUp(event->button(), qRound(event->position().x()));
    if (event->button() == Qt::LeftButton)
        emit Released();
}
