/*
 * Paints the application's small pictures in code, namely category badges, expand boxes, the empty
 * list backdrop, the preview pane glyphs and the track bar thumb, and holds shared window helpers:
 * a coloured title bar with buttons, sizing and centring a window within the screen, a read-only
 * look for line edits, and the status line after a snapshot.
 */
#include "skin.h"
#include "named.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolButton>

#include <algorithm>
#include <iterator>

QPixmap CategoryIcon(int category) {
    static const QColor kColours[] = {QColor(30, 110, 200), QColor(40, 150, 80),
                                      QColor(200, 120, 30), QColor(150, 60, 170),
                                      QColor(200, 50, 70)};
    static const char* const kLetters[] = {"W", "4", "V", "A", "M"};
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Any category outside the table's range draws as entry 2.
    const int index =
        category >= 0 && category < static_cast<int>(std::size(kLetters)) ? category : 2;
    p.setBrush(kColours[index]);
    p.setPen(kColours[index].darker(130));
    // The half-pixel offset puts the one-pixel border on whole pixels; it is drawn in the fill
    // colour darkened.
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    QFont font = p.font();
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, kLetters[index]);
    return pixmap;
}

QPixmap ExpandGlyph(bool expanded) {
    QPixmap pixmap(11, 11);
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    p.setPen(QColor(120, 120, 120));
    p.drawRect(0, 0, 10, 10);
    p.setPen(Qt::black);
    p.drawLine(3, 5, 7, 5);
    // The horizontal stroke is always drawn; the vertical one is added only when collapsed,
    // turning the minus into a plus.
    if (!expanded)
        p.drawLine(5, 3, 5, 7);
    return pixmap;
}

QPixmap EmptyListPicture(QSize size) {
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, QColor(250, 251, 253));
    gradient.setColorAt(1, QColor(226, 232, 242));
    // The gradient fills every pixel, so the pixmap needs no fill before it.
    p.fillRect(pixmap.rect(), gradient);
    p.setRenderHint(QPainter::Antialiasing);
    // A film strip with an arrow into it: "add your videos here".
    const QRectF strip(size.width() / 2.0 - 60, size.height() / 2.0 - 52, 120, 70);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(170, 184, 206));
    p.drawRoundedRect(strip, 6, 6);
    p.setBrush(QColor(250, 251, 253));
    for (int i = 0; i < 6; ++i) {
        // Six holes per edge at x offsets 8, 26, ... 98, each 9 wide, so the last ends at 107,
        // inside the 120-pixel strip.
        p.drawRect(QRectF(strip.left() + 8 + i * 18, strip.top() + 5, 9, 7));
        p.drawRect(QRectF(strip.left() + 8 + i * 18, strip.bottom() - 12, 9, 7));
    }
    p.setBrush(QColor(120, 140, 175));
    QPainterPath play;
    play.moveTo(strip.center().x() - 10, strip.center().y() - 14);
    play.lineTo(strip.center().x() + 16, strip.center().y());
    play.lineTo(strip.center().x() - 10, strip.center().y() + 14);
    play.closeSubpath();
    p.drawPath(play);
    QFont font = p.font();
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(QColor(90, 105, 130));
    p.drawText(QRectF(0, strip.bottom() + 10, size.width(), 24), Qt::AlignHCenter,
               "Click \"Add\" or drop video files here");
    return pixmap;
}

QPixmap PaneGlyph(TPaneGlyph glyph, bool enabled) {
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = enabled ? QColor(40, 62, 100) : QColor(160, 168, 182);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    // The base sits at `left` and the tip at `right` when pointing right, the other way round
    // otherwise; the tip is always at y 10 between y 4 and 16.
    auto triangle = [&p](qreal left, qreal right, bool pointsRight) {
        QPainterPath path;
        path.moveTo(pointsRight ? left : right, 4);
        path.lineTo(pointsRight ? right : left, 10);
        path.lineTo(pointsRight ? left : right, 16);
        path.closeSubpath();
        p.drawPath(path);
    };
    switch (glyph) {
    case TPaneGlyph::Play:
        triangle(5, 16, true);
        break;
    case TPaneGlyph::Pause:
        p.drawRect(QRectF(5, 4, 3.5, 12));
        p.drawRect(QRectF(11.5, 4, 3.5, 12));
        break;
    case TPaneGlyph::Stop:
        p.drawRect(QRectF(5, 5, 10, 10));
        break;
    case TPaneGlyph::Previous:
        p.drawRect(QRectF(3, 4, 2.5, 12));
        triangle(6, 16, false);
        break;
    case TPaneGlyph::Next:
        triangle(4, 14, true);
        p.drawRect(QRectF(14.5, 4, 2.5, 12));
        break;
    case TPaneGlyph::Snapshot:
        p.drawRoundedRect(QRectF(2, 6, 16, 11), 2, 2);
        p.drawRect(QRectF(6, 4, 6, 3));
        // The white lens is drawn after the body so that it sits over it.
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(10, 11.5), 3.5, 3.5);
        break;
    case TPaneGlyph::Volume:
    case TPaneGlyph::Muted: {
        QPainterPath speaker;
        speaker.moveTo(3, 7);
        speaker.lineTo(7, 7);
        speaker.lineTo(11, 3);
        speaker.lineTo(11, 17);
        speaker.lineTo(7, 13);
        speaker.lineTo(3, 13);
        speaker.closeSubpath();
        p.drawPath(speaker);
        p.setBrush(Qt::NoBrush);
        if (glyph == TPaneGlyph::Volume) {
            // The pen was NoPen for the filled shapes, so the arcs need a pen of their own; arc
            // angles are in sixteenths of a degree, here -60 to +60 degrees, on the speaker's open
            // side.
            p.setPen(QPen(ink, 1.5));
            p.drawArc(QRectF(8, 6, 6, 8), -60 * 16, 120 * 16);
            p.drawArc(QRectF(8, 3, 10, 14), -60 * 16, 120 * 16);
        } else {
            // The muted cross is red whatever the enabled state.
            p.setPen(QPen(QColor(190, 40, 40), 2));
            p.drawLine(QPointF(13, 7), QPointF(18, 13));
            p.drawLine(QPointF(18, 7), QPointF(13, 13));
        }
        break;
    }
    }
    return pixmap;
}

QPixmap TrackThumb() {
    QPixmap pixmap(11, 15);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient runs across the 11-pixel width; the outline is a box pointing down to a tip at
    // (5.5, 14.5).
    QLinearGradient gradient(0, 0, 11, 0);
    gradient.setColorAt(0, QColor(250, 250, 252));
    gradient.setColorAt(1, QColor(196, 206, 222));
    p.setBrush(gradient);
    p.setPen(QColor(90, 110, 140));
    QPainterPath path;
    path.moveTo(0.5, 0.5);
    path.lineTo(10.5, 0.5);
    path.lineTo(10.5, 10);
    path.lineTo(5.5, 14.5);
    path.lineTo(0.5, 10);
    path.closeSubpath();
    p.drawPath(path);
    return pixmap;
}

QWidget* MakeTitleBar(QWidget* owner, QLabel* title,
                      std::initializer_list<std::array<const char*, 3>> buttons,
                      std::vector<QToolButton*>* made) {
    // The object name matches the style sheet's QWidget#TitleBar selector, which keeps the
    // background to the bar and off its children.
    auto* bar = NewNamed<QWidget>("TitleBar", owner);
    bar->setFixedHeight(30);
    bar->setAutoFillBackground(true);
    bar->setStyleSheet(QString("QWidget#TitleBar { background: %1; } QLabel { color: white; "
                               "font-weight: bold; } QToolButton { color: white; border: none; "
                               "font-weight: bold; padding: 0 8px; }")
                           .arg(kTitleBarColor.name()));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 0, 4, 0);
    // The title takes the stretch, pushing the buttons to the right end in the given order.
    row->addWidget(title, 1);
    // Each triple is object name, text and tooltip; `made`, when not null, receives the buttons in
    // that order.
    for (const auto& [name, text, hint] : buttons) {
        auto* button = new QToolButton(bar);
        button->setObjectName(name);
        button->setText(text);
        button->setToolTip(hint);
        row->addWidget(button);
        if (made)
            made->push_back(button);
    }
    // The owner's eventFilter receives the bar's events.
    bar->installEventFilter(owner);
    return bar;
}

// Example: a size hint of 300 x 200 with a designed 400 x 150 gives 400 x 200, then the screen
// bound, and last the minimum size hint, which wins over the screen bound; an invalid designed
// size keeps the hint alone.
void SetDesignedSize(QWidget* window, QSize designed) {
    window->ensurePolished();
    QSize size = window->sizeHint();
    if (designed.isValid())
        size = size.expandedTo(designed);
    // Never larger than the screen, never smaller than the layout allows.
    if (const QScreen* screen = window->screen())
        size = size.boundedTo(screen->availableGeometry().size());
    window->resize(size.expandedTo(window->minimumSizeHint()));
}

void CentreOver(QWidget* window, const QWidget* owner) {
    QRect place(QPoint(), window->frameGeometry().size());
    place.moveCenter(owner->frameGeometry().center());
    if (const QScreen* screen = owner->screen()) {
        const QRect area = screen->availableGeometry();
        // The max keeps clamp's upper bound no lower than its lower one when the window is wider
        // or taller than the screen area, which pins it to the left or top edge; with an area from
        // 0 to 1919 and width 500, left is held in 0 to 1420.
        place.moveLeft(std::clamp(place.left(), area.left(),
                                  std::max(area.left(), area.right() - place.width() + 1)));
        place.moveTop(std::clamp(place.top(), area.top(),
                                 std::max(area.top(), area.bottom() - place.height() + 1)));
    }
    window->move(place.topLeft());
}

void ShowReadOnly(QLineEdit* box) {
    box->setReadOnly(true);
    // Click focus keeps the box out of the Tab order while its text can still be selected.
    box->setFocusPolicy(Qt::ClickFocus);
    box->setStyleSheet(QString("QLineEdit { background: %1; color: %2; }")
                           .arg(kWindowColor.name(), QColor(60, 60, 60).name()));
}

QString SnapshotStatus(const std::string& folder, const std::vector<std::string>& files) {
    QStringList names;
    for (const std::string& file : files)
        names << QString::fromStdString(file).section('/', -1);
    if (names.isEmpty())
        return "No snapshot was saved: the preferences choose no size or no format.";
    return QString("Snapshot saved in %1: %2")
        .arg(QString::fromStdString(folder), names.join(", "));
}
