// The main window's hot keys: F1..F12 and Ctrl+F1..Ctrl+F12 send macros 1..24, Esc clears the
// receive box. One application-wide filter sees each key-down while the main window is the
// active window; the key then goes on to the focused control unchanged.
#pragma once

#include <QObject>

class QWidget;

namespace tx {

// What the hot keys act on (the main window implements it).
class IHotKeyTarget {
public:
    virtual ~IHotKeyTarget() = default;
    virtual void hotKeyMacro(int n) = 0; // send macro n, 1..24, as its button does
    virtual void hotKeyClear() = 0; // the receive box's CLEAR
};

class THotKeyFilter : public QObject {
    Q_OBJECT
public:
    // Installs itself on the application; removed again when destroyed. Both must outlive it.
    THotKeyFilter(QWidget* mainWindow, IHotKeyTarget* target, QObject* parent = nullptr);
    ~THotKeyFilter() override;

    // The action of a key with its Shift/Ctrl/Alt state, compared as shortcut text with
    // "F1".."F12", "Ctrl+F1".."Ctrl+F12" and "Esc": 1..24 for a macro, kClear for Esc, 0 for
    // nothing (Shift, Alt, Ctrl+Shift and the like match nothing).
    static constexpr int kClear = -1;
    static int hotKeyAction(int key, Qt::KeyboardModifiers modifiers);

    // The hot-key handler: carries out the key's action; returns whether it had one.
    bool HotKeyManager1KeyDown(int key, Qt::KeyboardModifiers shift);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_mainWindow;
    IHotKeyTarget* m_target;
};

} // namespace tx
