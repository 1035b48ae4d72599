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

TgraphForm::TgraphForm(QWidget* parent)
    : QWidget(parent, Qt::Tool)
{
    setUp(this, "graphForm", "Rx graph", true, { 520, 300 });
}

TscriptForm::TscriptForm(QWidget* parent)
    : QWidget(parent, Qt::Tool)
{
    setUp(this, "scriptForm", "Simple scripting (experimental)", true, { 560, 480 });
}

TremoteForm::TremoteForm(QWidget* parent)
    : QWidget(parent, Qt::Tool)
{
    setUp(this, "remoteForm", "Remote Clients", false, { 420, 300 });
}

TreqrespForm::TreqrespForm(QWidget* parent)
    : QWidget(parent, Qt::Tool)
{
    setUp(this, "reqrespForm", "Request/Response (experimental)", false, { 420, 320 });
}

TmacroForm::TmacroForm(QWidget* parent)
    : QWidget(parent, Qt::Tool)
{
    setUp(this, "macroForm", "Macro Settings", false, { 560, 480 });
}
