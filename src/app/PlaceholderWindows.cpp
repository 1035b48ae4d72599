// The tool windows whose content comes with later work.
#include "app/PlaceholderWindows.h"

namespace {

void setUp(QWidget* w, const char* name, const char* caption, bool stayOnTop, QSize size)
{
    w->setObjectName(QLatin1String(name));
    w->setWindowTitle(QLatin1String(caption));
    w->setWindowFlag(Qt::WindowStaysOnTopHint, stayOnTop);
    w->resize(size);
}

} // namespace

Thelpfrm::Thelpfrm(QWidget* parent)
    : QWidget(parent, Qt::Tool)
{
    setUp(this, "helpfrm", "Quick Help", false, { 520, 480 });
}
