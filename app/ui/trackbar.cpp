#include "trackbar.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

QColor ColourFromBgr(uint32_t bgr) {
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

TTrackBar::TTrackBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(17);
    setCursor(Qt::PointingHandCursor);
}

void TTrackBar::SetMaximum(int maximum) {
    maximum_ = std::max(maximum, 0);
    SetPosition(position_);
    update();
}

void TTrackBar::SetPosition(int position) {
    position = std::clamp(position, 0, maximum_);
    if (position == position_)
        return;
    position_ = position;
    update();
    emit PositionChanged(position_);
}

void TTrackBar::SetColours(QColor background, QColor played, QColor rest) {
    background_ = background;
    played_ = played;
    rest_ = rest;
    update();
}

int TTrackBar::PositionAt(int x) const {
    const int halfThumb = static_cast<int>(std::lround(thumb_.width() / 2.0));
    const int span = width() - halfThumb;
    if (span <= 0)
        return 0;
    const double value = static_cast<double>(x) / span * maximum_;
    return std::clamp(static_cast<int>(std::trunc(value)), 0, maximum_);
}

void TTrackBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
    const int track = 4;
    const int top = (height() - track) / 2;
    const int span = std::max(width() - thumb_.width(), 1);
    const int thumbX = maximum_ > 0 ? static_cast<int>(int64_t{span} * position_ / maximum_) : 0;
    const int middle = thumbX + thumb_.width() / 2;
    p.fillRect(QRect(0, top, middle, track), isEnabled() ? played_ : rest_);
    p.fillRect(QRect(middle, top, width() - middle, track), rest_);
    if (!thumb_.isNull() && isEnabled())
        p.drawPixmap(thumbX, (height() - thumb_.height()) / 2, thumb_);
}

void TTrackBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    emit Pressed();
    SetPosition(PositionAt(qRound(event->position().x())));
}

void TTrackBar::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton)
        SetPosition(PositionAt(qRound(event->position().x())));
}

void TTrackBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        emit Released();
}
