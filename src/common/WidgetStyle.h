// Small look helpers every window shares: the small button font, the fixed-pitch font and a
// button as wide as its caption.
#pragma once

#include <QFont>
#include <QPushButton>

class QWidget;

namespace common {

// The font of a "small font" control: the widget's font one step smaller.
void useSmallFont(QWidget* widget);
// The system's fixed-pitch font (what the designs call "Courier" and "Courier New").
QFont fixedPitchFont();

// A push button that asks for the width of its caption and a little padding, not the style's
// wide default, so that rows of buttons fit narrow windows.
class CompactButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
};

} // namespace common
