// Hot keys through QTest key events on real offscreen windows.
#include "tx/HotKeyFilter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Drives the hot-key filter with synthetic key events and checks two results: which action numbers
// reach the recording target, and whether the focused line edit still receives the key. The
// fixture ties the filter to the main window, then shows and activates that window and focuses its
// edit before a test body runs. A table covers single keys with their modifiers; two further tests
// cover the active window, held keys and a window without focus.
class RecordingTarget final : public tx::IHotKeyTarget {
public:
    std::vector<int> actions; // macro numbers, 0 for CLEAR
    void hotKeyMacro(int n) override { actions.push_back(n); }
    void hotKeyClear() override { actions.push_back(0); }
};

// Counts the key presses that reach a control (modifier keys left out).
class KeyCounter final : public QObject {
public:
    int presses = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            // QTest sends a modifier as a key press of its own, so Ctrl+F1 arrives here as two
            // presses; skipping the modifier keeps the count at 1.
            if (key != Qt::Key_Control && key != Qt::Key_Shift && key != Qt::Key_Alt)
                ++presses;
        }
        return false;
    }
};

class HotKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&mainWindow);
        edit = new QLineEdit(&mainWindow);
        layout->addWidget(edit);
        edit->installEventFilter(&counter);
        mainWindow.show();
        // Activation comes before setFocus because a widget holds the application's focus only
        // while its window is active.
        activate(&mainWindow);
        edit->setFocus();
    }
    static void activate(QWidget* w)
    {
        w->activateWindow();
        QApplication::setActiveWindow(w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    }

    QWidget mainWindow;
    QWidget otherWindow;
    QLineEdit* edit = nullptr;
    KeyCounter counter;
    RecordingTarget target;
    // Declared last, so it is built after the window and the target it points to and destroyed
    // before them.
    tx::THotKeyFilter filter { &mainWindow, &target };
};

struct KeyRow {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // 0 already means CLEAR, so "no action" needs a value outside 0 to 24.
    int action; // -2: none
};

void PrintTo(const KeyRow& r, std::ostream* os)
{
    *os << r.name;
}

class HotKeyTable : public HotKeys, public ::testing::WithParamInterface<KeyRow> { };

TEST_P(HotKeyTable, ActsAndLetsTheKeyGoOn)
{
    const KeyRow& row = GetParam();
    QTest::keyClick(edit, row.key, row.modifiers);
    if (row.action == -2)
        EXPECT_TRUE(target.actions.empty());
    else
        EXPECT_EQ(target.actions, std::vector<int> { row.action });
    EXPECT_EQ(counter.presses, 1); // the focused control still got the key
}

// Ctrl adds 12 to the function key number: Ctrl+F1 gives 13, Ctrl+F12 gives 24.
INSTANTIATE_TEST_SUITE_P(Keys, HotKeyTable,
    ::testing::Values(KeyRow { "F1", Qt::Key_F1, Qt::NoModifier, 1 },
        KeyRow { "F12", Qt::Key_F12, Qt::NoModifier, 12 },
        KeyRow { "CtrlF1", Qt::Key_F1, Qt::ControlModifier, 13 },
        KeyRow { "CtrlF12", Qt::Key_F12, Qt::ControlModifier, 24 },
        KeyRow { "Esc", Qt::Key_Escape, Qt::NoModifier, 0 },
        KeyRow { "ShiftF1", Qt::Key_F1, Qt::ShiftModifier, -2 },
        KeyRow { "AltF1", Qt::Key_F1, Qt::AltModifier, -2 },
        KeyRow { "CtrlShiftF1", Qt::Key_F1, Qt::ControlModifier | Qt::ShiftModifier, -2 },
        KeyRow { "F13", Qt::Key_F13, Qt::NoModifier, -2 },
        KeyRow { "PlainLetter", Qt::Key_A, Qt::NoModifier, -2 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HotKeys, NothingWhileAnotherWindowIsActive)
{
    auto* otherEdit = new QLineEdit(&otherWindow);
    otherWindow.show();
    activate(&otherWindow);
    otherEdit->setFocus();
    QTest::keyClick(otherEdit, Qt::Key_F1);
    QTest::keyClick(otherEdit, Qt::Key_Escape);
    EXPECT_TRUE(target.actions.empty());

    // Going back shows that the silence came from the inactive window; a list of just 2 also shows
    // that the earlier F1 and Escape were not kept for later.
    activate(&mainWindow);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_F2);
    EXPECT_EQ(target.actions, std::vector<int> { 2 });
}

TEST_F(HotKeys, HeldKeyRepeatsAndNoFocusStillActs)
{
    QTest::keyPress(edit, Qt::Key_F3);
    // The last argument marks the event as auto-repeat. It must act like a first press, while the
    // release adds nothing, hence 3, 3.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_F3, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(edit, &repeat);
    QTest::keyRelease(edit, Qt::Key_F3);
    EXPECT_EQ(target.actions, (std::vector<int> { 3, 3 }));

    edit->clearFocus();
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    QTest::keyClick(&mainWindow, Qt::Key_F4);
    EXPECT_EQ(target.actions, (std::vector<int> { 3, 3, 4 }));
}

} // namespace
