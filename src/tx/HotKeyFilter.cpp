// The hot-key filter.
#include "tx/HotKeyFilter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QWidget>

namespace tx {

THotKeyFilter::THotKeyFilter(QWidget* mainWindow, IHotKeyTarget* target, QObject* parent)
    : QObject(parent)
    , m_mainWindow(mainWindow)
    , m_target(target)
{
    qApp->installEventFilter(this);
}

THotKeyFilter::~THotKeyFilter()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

int THotKeyFilter::hotKeyAction(int key, Qt::KeyboardModifiers modifiers)
{
    const Qt::KeyboardModifiers mods
        = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const QString text
        = QKeySequence(QKeyCombination(mods, Qt::Key(key))).toString(QKeySequence::PortableText);
    if (text == QLatin1String("Esc"))
        return kClear;
    for (int i = 1; i <= 12; ++i) {
        const QString f = QStringLiteral("F%1").arg(i);
        if (text == f)
            return i;
        if (text == QLatin1String("Ctrl+") + f)
            return 12 + i;
    }
    return 0;
}

bool THotKeyFilter::HotKeyManager1KeyDown(int key, Qt::KeyboardModifiers shift)
{
    const int action = hotKeyAction(key, shift);
    if (action == kClear)
        m_target->hotKeyClear();
    else if (action > 0)
        m_target->hotKeyMacro(action);
    return action != 0;
}

bool THotKeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || QApplication::activeWindow() != m_mainWindow)
        return false;
    // A key press passes the application's filters once for its window and once for each widget
    // it propagates to: act only where it is first delivered to a widget, the focused control
    // (or the main window itself when no control has the focus).
    QWidget* focus = QApplication::focusWidget();
    if (watched != (focus ? static_cast<QObject*>(focus) : m_mainWindow))
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    HotKeyManager1KeyDown(key->key(), key->modifiers());
    return false; // the focused control still gets the key
}

} // namespace tx
