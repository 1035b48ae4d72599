// Small look helpers every window shares: the small button font and the fixed-pitch font.
#pragma once

#include <QFont>

class QWidget;

namespace common {

// The font of a "small font" control: the widget's font one step smaller.
void useSmallFont(QWidget* widget);
// The system's fixed-pitch font (what the designs call "Courier" and "Courier New").
QFont fixedPitchFont();

} // namespace common
