// Small look helpers every window shares: the small button font and the fixed-pitch font.
#include "common/WidgetStyle.h"

#include <QFontDatabase>
#include <QWidget>

namespace common {

// Derives each look from what the widget, the style or the system already provides. A font is
// sized in points or in pixels and the unused measure reads -1, so only the one in use is lowered.
void useSmallFont(QWidget* widget)
{
    QFont font = widget->font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(std::max(6.0, font.pointSizeF() - 1.0));
    else if (font.pixelSize() > 0)
        font.setPixelSize(std::max(8, font.pixelSize() - 1));
    widget->setFont(font);
}

QSize CompactButton::sizeHint() const
{
    QString caption = text();
    caption.remove(QLatin1Char('&'));
    const QSize styled = QPushButton::sizeHint();
    const int width = fontMetrics().horizontalAdvance(caption) + 2 * fontMetrics().averageCharWidth() + 6;
    // The height is the lower bound for a short caption, the style's width the upper one.
    return { std::min(styled.width(), std::max(width, styled.height())), styled.height() };
}

QFont fixedPitchFont()
{
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

} // namespace common
