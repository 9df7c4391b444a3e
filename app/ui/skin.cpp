#include "skin.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

QPixmap CategoryIcon(int category) {
    static const QColor kColours[] = {QColor(30, 110, 200), QColor(40, 150, 80),
                                      QColor(200, 120, 30), QColor(150, 60, 170)};
    static const char* const kLetters[] = {"W", "4", "V", "A"};
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const int index = category >= 0 && category < 4 ? category : 2;
    p.setBrush(kColours[index]);
    p.setPen(kColours[index].darker(130));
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
    p.fillRect(pixmap.rect(), gradient);
    p.setRenderHint(QPainter::Antialiasing);
    // A film strip with an arrow into it: "add your videos here".
    const QRectF strip(size.width() / 2.0 - 60, size.height() / 2.0 - 52, 120, 70);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(170, 184, 206));
    p.drawRoundedRect(strip, 6, 6);
    p.setBrush(QColor(250, 251, 253));
    for (int i = 0; i < 6; ++i) {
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
