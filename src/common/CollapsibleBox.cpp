// An area that a double click shrinks to its caption strip and a single click brings back.
#include "common/CollapsibleBox.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QVBoxLayout>

namespace common {

// Turns mouse input on a titled box into click signals and switches the box between a fixed-height
// strip and free height. The mouse handlers only emit; whoever receives the signals calls
// setCollapsed(). Qt delivers press, release, double click, release, so clicked() goes out before
// doubleClicked(), and m_endOfDoubleClick silences the second release.
CollapsibleBox::CollapsibleBox(const QString& objectName, const QString& caption, QWidget* parent)
    : QGroupBox(caption, parent)
    , m_content(new QWidget(this))
{
    setObjectName(objectName);
    m_content->setObjectName(objectName + QStringLiteral("_content"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, caption.isEmpty() ? 2 : 0, 4, 2);
    layout->addWidget(m_content);
}

int CollapsibleBox::stripHeight() const
{
    if (title().isEmpty())
        return 6;
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    const QRect label = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
    // The font height keeps the strip readable when the style reports a flat or empty label
    // rectangle.
    return std::max(label.bottom() + 3, fontMetrics().height() + 2);
}

void CollapsibleBox::setCollapsed(bool collapsed)
{
    if (collapsed == m_collapsed)
        return;
    m_collapsed = collapsed;
    m_content->setVisible(!collapsed);
    if (collapsed) {
        setFixedHeight(stripHeight());
    } else {
        // setFixedHeight() pinned both the minimum and the maximum, so both must be released or
        // the box stays at strip height.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
    updateGeometry();
}

void CollapsibleBox::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    // Clears a mark left by a double click whose release never arrived, which would otherwise
    // swallow this click.
    m_endOfDoubleClick = false;
    event->accept();
}

void CollapsibleBox::mouseReleaseEvent(QMouseEvent* event)
{
    const bool wasPressed = m_pressed;
    m_pressed = false;
    event->accept();
    if (m_endOfDoubleClick) {
        m_endOfDoubleClick = false;
        return;
    }
    if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void CollapsibleBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    m_endOfDoubleClick = true;
    emit doubleClicked();
}

} // namespace common
