// A round LED-style indicator: lit or dark, optionally clickable.
#include "common/LedIndicator.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

namespace common {

// Paints a small round lamp and turns a complete left click on it into clicked(). setLit() stores
// the state and schedules a repaint, and paintEvent() picks its colours from that state. A click
// leaves the lamp as it is, so whoever handles the signal decides whether to call setLit().
LedIndicator::LedIndicator(const QString& objectName, QColor litColor, QWidget* parent)
    : QWidget(parent)
    , m_litColor(litColor)
{
    setObjectName(objectName);
    setFixedSize(14, 14);
}

void LedIndicator::setLit(bool lit)
{
    if (lit == m_lit)
        return;
    m_lit = lit;
    update();
}

void LedIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // One pixel in on each side (14x14 becomes 12x12), so the outline's pen is not cut off at the
    // widget's edge.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QColor base = m_lit ? m_litColor : m_litColor.darker(420);
    QRadialGradient glow(r.center() - QPointF(r.width() / 5, r.height() / 5), r.width() * 0.75);
    glow.setColorAt(0, m_lit ? base.lighter(170) : base.lighter(160));
    glow.setColorAt(1, base);
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
    p.setBrush(glow);
    p.drawEllipse(r);
}

void LedIndicator::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
}

void LedIndicator::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt keeps sending the mouse to the pressed widget, so the release can lie outside it;
    // dragging off the lamp cancels the click.
    const bool click
        = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click)
        emit clicked();
}

} // namespace common
