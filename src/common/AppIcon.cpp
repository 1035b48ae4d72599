// The application icon, drawn in code (the same picture as packaging/kestrane.svg).
#include "common/AppIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace common {

namespace {

// Paints the same picture once for each icon size and gathers the results in one QIcon. Every
// shape is placed on a canvas of 128 by 128 units that the painter scales to the pixmap, so the
// coordinates hold for all sizes. Later shapes cover earlier ones, which makes the drawing order
// matter: background, trace, shell, dots.
QPixmap drawIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // At size 32 the factor is 0.25, so the trace's pen of 7 units comes out 1.75 pixels wide.
    p.scale(size / 128.0, size / 128.0);

    QLinearGradient bg(0, 4, 0, 124);
    bg.setColorAt(0, QColor(0x23, 0x83, 0xa3));
    bg.setColorAt(1, QColor(0x10, 0x3d, 0x52));
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(4, 4, 120, 120), 24, 24);

    const QPointF trace[]
        = { { 16, 44 }, { 34, 44 }, { 42, 22 }, { 54, 62 }, { 64, 32 }, { 72, 48 }, { 80, 44 }, { 112, 44 } };
    p.setPen(QPen(QColor(0xf5, 0xa6, 0x23), 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(trace, 8);

    QPainterPath shell;
    shell.moveTo(22, 70);
    shell.lineTo(106, 70);
    shell.lineTo(96, 106);
    shell.lineTo(32, 106);
    shell.closeSubpath();
    p.setPen(QPen(QColor(0x0b, 0x2c, 0x3b), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0xf4, 0xf7, 0xf9));
    p.drawPath(shell);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x10, 0x3d, 0x52));
    for (int i = 0; i < 5; ++i)
        p.drawEllipse(QPointF(38 + 13 * i, 82), 5, 5);
    // Starts half a step (6.5) further right, so these four dots sit below the gaps of the five
    // above.
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QPointF(44.5 + 13 * i, 96), 5, 5);
    return pixmap;
}

} // namespace

QIcon kestraneIcon()
{
    QIcon icon;
    for (int size : { 16, 24, 32, 48, 64, 128, 256 })
        icon.addPixmap(drawIcon(size));
    return icon;
}

} // namespace common
