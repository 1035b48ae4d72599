// The application icon, drawn in code (the same picture as packaging/kestrane.svg), so it shows
// without an SVG image plugin.
#pragma once

#include <QIcon>

namespace common {

QIcon kestraneIcon();

} // namespace common
