// The main window: start-up order, collapsing areas, connection, modem lines on loop://,
// counters, the port box, and what a port that cannot be used does.
#include "MainFormFixture.h"

#include "common/CollapsibleBox.h"
#include "common/LedIndicator.h"
#include "common/RadioGroup.h"
#include "infowin/AboutFrm.h"
#include "infowin/AsciiFrm.h"
#include "script/host/ScriptForm.h"
#include "support/Pty.h"
#include "support/Wait.h"
#include "tx/MacroForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <ctime>

using testsupport::MainFormFixture;
using testsupport::waitUntil;

namespace {

// The driver's loop port name as a QString, because port lists, combo texts and driver settings
// are all compared as QString here.
const QString kLoop = QString::fromLatin1(serial::kLoopPortName);

// Adds nothing to the fixture; it only gives these tests a suite name of their own. State is
// shared through the inherited members: `form` and the raw `driver` pointer into it, the fake
// `dialogs` with their counters, the settings `store` and the `listing` text.
class MainFormTest : public MainFormFixture { };

// Walks creationOrder() in step with the table, so a row's position is part of what is expected:
// swapping two windows at start-up fails even if both have the right caption and style.
TEST_F(MainFormTest, NineWindowsAreCreatedInOrderWithTheirCaptionsAndStyles)
{
    TApplicationWindows& w = makeWindows();
    struct Expected {
        const char* className;
        QString caption;
        bool tool;
        bool onTop;
    };
    const Expected expected[] = {
        { "TMainForm", TMainForm::titleText(), false, false },
        { "TAboutFrm", QStringLiteral("About Kestrane"), false, false },
        { "Tasciifrm", QStringLiteral("Ascii table"), true, false },
        { "Thelpfrm", QStringLiteral("Quick Help"), true, false },
        { "TgraphForm", QStringLiteral("Rx graph"), true, true },
        { "TscriptForm", QStringLiteral("Simple scripting (experimental)"), true, true },
        { "TremoteForm", QStringLiteral("Remote Clients"), true, false },
        { "TreqrespForm", QStringLiteral("Request/Response (experimental)"), true, false },
        { "TmacroForm", QStringLiteral("Macro Settings"), true, false },
    };
    // Stops the test on a mismatch, since the loop below indexes creationOrder() by the table's
    // size and would read past the end of a shorter list.
    ASSERT_EQ(w.creationOrder().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        QWidget* window = w.creationOrder()[i];
        SCOPED_TRACE(expected[i].className);
        EXPECT_STREQ(window->metaObject()->className(), expected[i].className);
        EXPECT_EQ(window->windowTitle(), expected[i].caption);
        // Qt::Tool is a composite of several window bits, so the masked windowType() is compared
        // for equality; testing single flags could also match other window kinds. The stay-on-top
        // hint is a separate flag and is tested as one.
        EXPECT_EQ(window->windowType() == Qt::Tool, expected[i].tool);
        EXPECT_EQ(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint), expected[i].onTop);
        // Creating the windows must not show any of them; showing is left to the caller, even for
        // the main window.
        EXPECT_FALSE(window->isVisible());
    }
    EXPECT_TRUE(w.MainForm().windowTitle().startsWith(QStringLiteral("Kestrane ")));
    EXPECT_NE(qobject_cast<QDialog*>(w.creationOrder()[1]), nullptr); // the about box is modal
}

// Takes each button with the window it belongs to through one full cycle: hidden, opened by a
// click, hidden again by close().
TEST_F(MainFormTest, ToolButtonsOpenTheirWindows)
{
    TApplicationWindows& w = makeWindows();
    TMainForm& f = w.MainForm();
    f.show();
    const std::pair<QPushButton*, QWidget*> pairs[] = {
        { f.asciitblBtn, w.tools().asciifrm },
        { f.HelpBtn, w.tools().helpfrm },
        { f.Button3, w.tools().graphForm },
        { f.scriptBtn, w.tools().scriptForm },
        { f.remoteBtn, w.tools().remoteForm },
        { f.Button4, w.tools().reqrespForm },
        { f.Button5, w.tools().macroForm },
    };
    for (const auto& [button, window] : pairs) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_FALSE(window->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(window->isVisible());
        // The pointer is used again right after this, so the tool windows must not delete
        // themselves on close.
        window->close();
        EXPECT_FALSE(window->isVisible()); // closing hides; the window lives on
    }
}

// One full connect and disconnect through the same button, which acts as a toggle. After each
// click the driver, status panel 0, both titles, the button caption and the scan button have to
// agree.
TEST_F(MainFormTest, WithoutADeviceLoopIsChosenAndConnectSaysConnected)
{
    TMainForm& f = makeForm({ kLoop });
    f.show();
    EXPECT_EQ(f.ComSelectCB->currentText(), kLoop);
    EXPECT_EQ(f.ConnectBtn->text(), QStringLiteral("Connect"));
    // Panel 0 is empty until the first attempt; "Disconnected" is expected only after a port has
    // really been closed.
    EXPECT_EQ(f.statusPanelText(0), QString());
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    EXPECT_TRUE(driver->IsOpen());
    EXPECT_EQ(driver->settings().comPort, kLoop);
    EXPECT_EQ(f.statusPanelText(0), QStringLiteral("Connected"));
    EXPECT_EQ(f.applicationTitle(), QStringLiteral("Kestrane - Connected"));
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Kestrane - Connected"));
    EXPECT_EQ(f.ConnectBtn->text(), QStringLiteral("Disconnect"));
    EXPECT_FALSE(f.scanBtn->isEnabled());
    // focusWidget() names the child that last took focus within this window, so the check does not
    // depend on the window being the active one on the desktop.
    EXPECT_EQ(f.focusWidget(), f.TxMemo);

    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_EQ(f.statusPanelText(0), QStringLiteral("Disconnected"));
    EXPECT_EQ(f.applicationTitle(), QStringLiteral("Kestrane - Disconnected"));
    // The caption after a close carries the mnemonic mark, unlike the plain "Connect" of a fresh
    // window. Other tests use this difference to tell a closed port from one that never opened.
    EXPECT_EQ(f.ConnectBtn->text(), QStringLiteral("&Connect"));
    EXPECT_TRUE(f.scanBtn->isEnabled());
    EXPECT_EQ(dialogs.beeps, 0);
}

TEST_F(MainFormTest, ChangingThePortChoiceWhileConnectedClosesThePort)
{
    // The form opens the slave path like any other device, while the test reads the bytes that
    // come out through the pair.
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const QString ptyPath = QString::fromStdString(pty.slavePath());
    TMainForm& f = makeForm({ kLoop, ptyPath });
    f.show();
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(driver->IsOpen());
    // Index 1 is the pty path, second in the list given to makeForm. The change of choice alone
    // has to close the port; no button is clicked.
    f.ComSelectCB->setCurrentIndex(1);
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_EQ(f.statusPanelText(0), QStringLiteral("Disconnected"));
    EXPECT_EQ(f.ConnectBtn->text(), QStringLiteral("&Connect"));
    // Connect now opens the newly chosen port: bytes reach the pty.
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(driver->IsOpen());
    EXPECT_EQ(driver->settings().comPort, ptyPath);
    EXPECT_TRUE(driver->SendText("hello"));
    EXPECT_EQ(pty.readExactly(5, 15000), "hello");
}

// The form is built by hand here because its port lister has to read the local list by reference:
// assigning `ports` later changes what the next scan finds.
TEST_F(MainFormTest, RescanFillsThePortBoxAndChoosesTheFirstEntry)
{
    QStringList ports = { QStringLiteral("/dev/ttyFAKE1"), kLoop };
    auto d = serial::createSerialDriver();
    // The raw pointer is taken before the move, because `d` is empty once the form has taken
    // ownership of the driver.
    driver = d.get();
    form = std::make_unique<TMainForm>(
        dialogs, std::move(d), [&ports] { return ports; }, *store);
    EXPECT_EQ(form->ComSelectCB->count(), 2);
    EXPECT_EQ(form->ComSelectCB->currentText(), QStringLiteral("/dev/ttyFAKE1"));
    // A scan that finds nothing must remove the old entries and also the text, so no stale port
    // name stays in the box, and it must not raise an error dialog.
    ports = {};
    QTest::mouseClick(form->scanBtn, Qt::LeftButton);
    EXPECT_EQ(form->ComSelectCB->count(), 0);
    EXPECT_EQ(form->ComSelectCB->currentText(), QString());
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

// --- collapsing areas ---

struct CollapseRow {
    // Object name of the box to look up. It also becomes the case's name in the test output, so it
    // may hold only letters, digits and underscores.
    const char* area;
};

class CollapseTest : public MainFormFixture, public ::testing::WithParamInterface<CollapseRow> { };

// Checks that collapsing is fully reversible: the height is recorded while open, has to shrink to
// exactly stripHeight(), and has to return to the recorded value.
TEST_P(CollapseTest, DoubleClickLeavesTheCaptionStripAndOneClickRestores)
{
    TMainForm& f = makeForm();
    f.show();
    // Searches by type and by name, so an area that exists but is no CollapsibleBox also gives
    // null and ends the test before it is used.
    auto* box = f.findChild<common::CollapsibleBox*>(QLatin1String(GetParam().area));
    ASSERT_NE(box, nullptr);
    // Read after show(), when the layout has given the box its real height.
    const int openHeight = box->height();
    const QPoint strip(box->width() / 2, 2); // on the caption strip, clear of the controls
    QTest::mouseDClick(box, Qt::LeftButton, {}, strip);
    // Layout changes arrive as posted events; without this the heights read next could still be
    // the old ones.
    QApplication::processEvents();
    EXPECT_TRUE(box->isCollapsed());
    EXPECT_EQ(box->height(), box->stripHeight());
    EXPECT_LT(box->height(), openHeight);
    EXPECT_FALSE(box->content()->isVisible());
    QTest::mouseClick(box, Qt::LeftButton, {}, strip);
    QApplication::processEvents();
    EXPECT_FALSE(box->isCollapsed());
    EXPECT_TRUE(box->content()->isVisible());
    EXPECT_EQ(box->height(), openHeight);
}

// The name generator labels each case by its area, as in Areas/CollapseTest.../RxBox, instead of
// by a bare index.
INSTANTIATE_TEST_SUITE_P(Areas, CollapseTest,
    ::testing::Values(CollapseRow { "Panel1" }, CollapseRow { "SettingsBox" }, CollapseRow { "RxBox" },
        CollapseRow { "TxBox" }, CollapseRow { "macroBox" }),
    [](const auto& info) { return std::string(info.param.area); });

// --- modem lines and counters on loop:// ---

TEST_F(MainFormTest, DtrAndRtsClicksShowOnTheInputLedsWithinALedTick)
{
    // On the loop port DTR comes back as DSR and CD, RTS comes back as CTS, and nothing raises RI.
    // The clicks below change one output at a time to show that the two groups are independent.
    TMainForm& f = makeForm();
    f.show();
    // Clicked while disconnected: lit, handed over at the next connect.
    QTest::mouseClick(f.DTRLed, Qt::LeftButton);
    EXPECT_TRUE(f.DTRLed->isLit());
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(driver->IsOpen());
    // The input LEDs follow on a timer, not inside the click, so they are waited for. The limit is
    // in milliseconds and generous; the wait ends as soon as the condition holds.
    EXPECT_TRUE(waitUntil([&] { return f.DSRLed->isLit() && f.CDLed->isLit(); }, 15000));
    // Checked after the wait, when the LEDs have been refreshed at least once, so a dark CTS means
    // RTS is really off and not just that nothing has been read yet.
    EXPECT_FALSE(f.CTSLed->isLit());
    EXPECT_FALSE(f.RILed->isLit());

    QTest::mouseClick(f.RTSLed, Qt::LeftButton);
    EXPECT_TRUE(f.RTSLed->isLit());
    EXPECT_TRUE(waitUntil([&] { return f.CTSLed->isLit(); }, 15000));

    QTest::mouseClick(f.DTRLed, Qt::LeftButton);
    EXPECT_FALSE(f.DTRLed->isLit());
    EXPECT_TRUE(waitUntil([&] { return !f.DSRLed->isLit() && !f.CDLed->isLit(); }, 15000));
    // RTS is still on, so dropping DTR must leave CTS lit.
    EXPECT_TRUE(f.CTSLed->isLit());
    EXPECT_FALSE(f.RILed->isLit());
}

// Separates two ways of updating: received and sent counts reach the status bar on a timer and are
// waited for, while both resets must show at once and are checked without waiting.
TEST_F(MainFormTest, CountersShowOnTheTickAndResetAtOnce)
{
    TMainForm& f = makeForm();
    f.show();
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(driver->IsOpen());
    // The explicit length is needed because the text holds a NUL, at which a plain string
    // conversion would stop. The bytes are a, b, CR, c, d, CR, NUL, CR: eight in all, three of
    // them CR.
    ASSERT_TRUE(driver->SendText(std::string("ab\rcd\r\0\r", 8)));
    EXPECT_TRUE(waitUntil([&] { return f.statusPanelText(1) == QStringLiteral("Rx: 8"); }, 15000));
    EXPECT_EQ(f.RxByteCount, 8);
    EXPECT_EQ(f.CountedCharCount, 3); // ChCount0 is 13: every CR
    EXPECT_EQ(f.LabCount0->text(), QStringLiteral("3"));
    // Sets the counter directly instead of sending, which shows that the panel text is taken from
    // this field on the tick.
    f.transmit().TxByteCount = 5;
    EXPECT_TRUE(waitUntil([&] { return f.statusPanelText(2) == QStringLiteral("Tx: 5"); }, 15000));

    // "Reset Cnt" clears the counted characters only, and shows it at once.
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    // No wait here: a reset that only showed on the next tick would fail on the label check below.
    EXPECT_EQ(f.CountedCharCount, 0);
    EXPECT_EQ(f.LabCount0->text(), QStringLiteral("0"));
    EXPECT_EQ(f.RxByteCount, 8);

    // A double click on the status bar clears both byte counters at once.
    QTest::mouseDClick(f.statusPanel(1), Qt::LeftButton);
    // The click hit panel 1, the Rx panel, yet the Tx counter must be cleared as well. The panel
    // texts are also read without waiting.
    EXPECT_EQ(f.RxByteCount, 0);
    EXPECT_EQ(f.transmit().TxByteCount, 0);
    EXPECT_EQ(f.statusPanelText(1), QStringLiteral("Rx: 0"));
    EXPECT_EQ(f.statusPanelText(2), QStringLiteral("Tx: 0"));

    // Another counted character; connecting and disconnecting resets nothing.
    f.ChCount0->setValue('c');
    // ChCount0 now holds the code of 'c', so "cxc" adds 3 to the byte counter and 2 to the counted
    // characters, both starting from the zeros left by the resets above.
    ASSERT_TRUE(driver->SendText("cxc"));
    EXPECT_TRUE(waitUntil([&] { return f.LabCount0->text() == QStringLiteral("2"); }, 15000));
    // The first click closes the port and the second opens it again; the 3 and the 2 have to
    // survive both.
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    EXPECT_EQ(f.RxByteCount, 3);
    EXPECT_EQ(f.CountedCharCount, 2);
}

// The listing is written into the box as text and does not pass through the receive path, so the
// byte counter stays at 0. The lines are joined by single newlines with none after the last.
TEST_F(MainFormTest, ComsListingGoesStraightIntoTheReceiveBox)
{
    listing = { QStringLiteral("Available COM ports on system:"), QStringLiteral("/dev/ttyS0 (console)"),
        QStringLiteral("USB->COM adapters:") };
    TMainForm& f = makeForm();
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    EXPECT_EQ(f.RxMemo->toPlainText(), listing.join(QLatin1Char('\n')));
    EXPECT_EQ(f.RxByteCount, 0);
}

// With the box checked, losing the application's focus closes the port and gaining it opens the
// port. The first half goes through the real signal, the second half calls the two handlers
// directly.
TEST_F(MainFormTest, AutoDisConnectFollowsTheApplicationFocus)
{
    TMainForm& f = makeForm();
    f.show();
    f.cbAuto->setChecked(true);
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(driver->IsOpen());
    // What the application hears when the user switches to another program and back.
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    // Becoming active with the port already open must leave it open; the handler is not a toggle.
    EXPECT_TRUE(driver->IsOpen());
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_EQ(f.applicationTitle(), QStringLiteral("Kestrane - Disconnected"));
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(driver->IsOpen());
    EXPECT_EQ(f.applicationTitle(), QStringLiteral("Kestrane - Connected"));

    // A port already closed stays closed on leaving.
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    // The button has just closed the port, so leaving the program finds nothing to close and must
    // not open it by mistake.
    f.portPanel().AppEventsDeactivate();
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_EQ(f.applicationTitle(), QStringLiteral("Kestrane - Disconnected"));

    // Unchecked, the focus changes nothing.
    f.portPanel().AppEventsActivate();
    // Activation opens the port although the user had closed it by hand, because the box is still
    // checked. The next step needs an open port, hence the hard stop.
    ASSERT_TRUE(driver->IsOpen());
    f.cbAuto->setChecked(false);
    f.portPanel().AppEventsDeactivate();
    EXPECT_TRUE(driver->IsOpen());
}

// Clicks items in the radio groups and reads the driver's settings directly afterwards. The port
// stays closed throughout, so the settings must be handed over by the click and not only at
// connect.
TEST_F(MainFormTest, PortSettingsReachTheDriver)
{
    TMainForm& f = makeForm();
    f.show();
    struct Case {
        common::RadioGroup* group;
        int index;
        // Evaluated after the click. Rows look at different fields and enum types, so each carries
        // its own check instead of an expected value.
        std::function<bool()> holds;
    };
    // Kept as a reference so that the checks below see the settings as they are after each click.
    const serial::TSerialSettings& s = driver->settings();
    // The rows run in order on one form, and the handshaking rows build on each other. Item 3
    // turns on both hardware and software flow control, item 2 has to take the hardware part away
    // again, and item 4 has to keep exactly that. Put straight after item 3, the item 4 row would
    // no longer fit.
    const Case cases[] = {
        { f.BaudRateRG, 11, [&] { return s.comPortSpeed == serial::TBaudRate::br115200; } },
        { f.BaudRateRG, 0, [&] { return s.comPortSpeed == serial::TBaudRate::br600; } },
        { f.DataBitsRG, 0, [&] { return s.comPortDataBits == serial::TDataBits::db5BITS; } },
        { f.ParityRG, 4, [&] { return s.comPortParity == serial::TParity::ptSPACE; } },
        { f.StopBitsRG, 2, [&] { return s.comPortStopBits == serial::TStopBits::sb2BITS; } },
        { f.HandshakingRG, 3,
            [&] {
                return s.comPortHwHandshaking == serial::THwHandshaking::hhRTSCTS
                    && s.comPortSwHandshaking == serial::TSwHandshaking::shXONXOFF;
            } },
        { f.HandshakingRG, 2,
            [&] {
                return s.comPortHwHandshaking == serial::THwHandshaking::hhNONE
                    && s.comPortSwHandshaking == serial::TSwHandshaking::shXONXOFF;
            } },
        // "RTS on TX" leaves the flow control as the previous choice set it.
        { f.HandshakingRG, 4,
            [&] {
                return s.comPortHwHandshaking == serial::THwHandshaking::hhNONE
                    && s.comPortSwHandshaking == serial::TSwHandshaking::shXONXOFF;
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group->objectName().toStdString() + " " + std::to_string(c.index));
        testsupport::clickItem(c.group, c.index);
        EXPECT_EQ(c.group->itemIndex(), c.index);
        EXPECT_TRUE(c.holds());
    }
}

// Follows the rate through two stages: the panel's CustomBaudRate tracks the edit box on every
// change, while the driver's customBR changes only when the settings are applied.
TEST_F(MainFormTest, CustomRateIsHandedOverOnlyWhenItIsAWholeNumber)
{
    TMainForm& f = makeForm();
    f.show();
    EXPECT_EQ(f.portPanel().CustomBaudRate, 9600);
    f.cbr_value->setText(QStringLiteral("250000"));
    EXPECT_EQ(f.portPanel().CustomBaudRate, 250000);
    EXPECT_EQ(driver->settings().customBR, 9600); // a change waits for the next click or connect
    // Item 14 is the custom rate; clicking it selects brCustom and hands over the number typed
    // before.
    testsupport::clickItem(f.BaudRateRG, 14);
    EXPECT_EQ(driver->settings().comPortSpeed, serial::TBaudRate::brCustom);
    EXPECT_EQ(driver->settings().customBR, 250000);

    f.cbr_value->setText(QStringLiteral("fast"));
    // Text that is no number gives 0, which marks the rate as unusable and is never passed on.
    EXPECT_EQ(f.portPanel().CustomBaudRate, 0);
    testsupport::clickItem(f.BaudRateRG, 14);
    // Applying a second time without a click must not let the 0 through either, so the driver
    // keeps the last good value, 250000.
    f.portPanel().ApplyPortSettings();
    EXPECT_EQ(driver->settings().customBR, 250000);
    // The complaint is placed in the edit box's tool tip and not in a dialog, so typing a
    // half-finished number interrupts nobody.
    EXPECT_TRUE(f.cbr_value->toolTip().contains(QStringLiteral("Not a whole number")));
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_F(MainFormTest, StayOnTopAndFontButton)
{
    {
        // A stored setting that the user changes in this session.
        TMainForm& first = makeForm();
        // Showing and closing this first window leaves settings and a placement in the store.
        // Without them the second window would have nothing that could wrongly come back when its
        // style is switched.
        first.show();
        first.close();
        // Destroys the first window before the second is made on the same store; `first` must not
        // be used after this.
        form.reset();
    }
    TMainForm& f = makeForm();
    f.show();
    // Switching the window's style shows it again: that is no new show, so neither the stored
    // settings nor the stored placement come back over what the user has changed since.
    testsupport::clickItem(f.BaudRateRG, 11);
    ASSERT_EQ(f.BaudRateRG->itemIndex(), 11);
    const QRect moved(f.geometry().topLeft() + QPoint(30, 40), f.size());
    f.setGeometry(moved);
    // The window system may apply a move late. The test stops if it never happens, as the position
    // check further down would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return f.geometry() == moved; }, 15000));
    f.stayOnTopCB->setChecked(true);
    EXPECT_TRUE(waitUntil([&] { return f.windowFlags().testFlag(Qt::WindowStaysOnTopHint); }, 15000));
    // Qt hides a window when its flags change, so the form has to show itself again; this waits
    // for that second show.
    EXPECT_TRUE(waitUntil([&] { return f.isVisible(); }, 15000));
    EXPECT_EQ(f.BaudRateRG->itemIndex(), 11);
    EXPECT_EQ(driver->settings().comPortSpeed, serial::TBaudRate::br115200);
    EXPECT_EQ(f.geometry().topLeft(), moved.topLeft());
    f.stayOnTopCB->setChecked(false);
    EXPECT_TRUE(waitUntil([&] { return !f.windowFlags().testFlag(Qt::WindowStaysOnTopHint); }, 15000));

    QFont chosen(QStringLiteral("Monospace"), 15);
    // A font in fontChoice stands for the user accepting the dialog, and an empty optional for
    // cancelling it. Both memos must take the chosen font.
    dialogs.fontChoice = chosen;
    QTest::mouseClick(f.FontSetBtn, Qt::LeftButton);
    EXPECT_EQ(dialogs.fontRequests, 1);
    EXPECT_EQ(f.RxMemo->font().pointSize(), 15);
    EXPECT_EQ(f.TxMemo->font().pointSize(), 15);
    dialogs.fontChoice.reset(); // cancelled: nothing changes
    QTest::mouseClick(f.FontSetBtn, Qt::LeftButton);
    EXPECT_EQ(f.RxMemo->font().pointSize(), 15);
}

// --- ports that cannot be used ---

struct BadPortRow {
    const char* name;
    // Chooses how the switch in the test prepares the port: a name with no device behind it, a
    // device another driver holds open, or no text at all.
    enum Kind { Missing, InUse, Empty } kind;
};

class BadPortTest : public MainFormFixture, public ::testing::WithParamInterface<BadPortRow> { };

// Whatever the cause, a failed connect has to look the same: driver closed, error text in panel 0,
// a reason in its tool tip, one beep and no error dialog. Afterwards the window has to connect
// normally.
TEST_P(BadPortTest, ConnectFailsWithTheStatusTextTheReasonAndABeep)
{
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const QString ptyPath = QString::fromStdString(pty.slavePath());
    // Lives outside the switch so that, in the InUse case, it keeps the pty open until the test
    // ends. In the other cases it never opens anything.
    auto holder = serial::createSerialDriver();
    QString port;
    switch (GetParam().kind) {
    case BadPortRow::Missing:
        port = QStringLiteral("/dev/kestrane-no-such-port");
        break;
    case BadPortRow::InUse:
        port = ptyPath;
        holder->setComPort(ptyPath);
        // If the holder cannot open the port, the port is not in use and the rest of the case
        // would test something else.
        ASSERT_TRUE(holder->OpenPort());
        break;
    // `port` stays empty, so the setEditText() below wipes the loop name from the box.
    case BadPortRow::Empty:
        break;
    }
    TMainForm& f = makeForm({ kLoop });
    f.show();
    // Typing a name pops nothing up: the text is the port's name.
    f.ComSelectCB->setEditText(port);
    EXPECT_TRUE(dialogs.errors.isEmpty());
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_EQ(f.statusPanelText(0), QStringLiteral("Error: port is not available"));
    EXPECT_FALSE(f.statusPanel(0)->toolTip().isEmpty());
    EXPECT_EQ(f.applicationTitle(), QStringLiteral("Kestrane - Disconnected"));
    EXPECT_EQ(dialogs.beeps, 1);
    // Still without the mnemonic mark: no port was opened, so the caption written on closing a
    // port must not appear.
    EXPECT_EQ(f.ConnectBtn->text(), QStringLiteral("Connect"));
    EXPECT_TRUE(f.scanBtn->isEnabled());
    EXPECT_TRUE(dialogs.errors.isEmpty());
    // The program goes on: the loop plug still connects.
    f.ComSelectCB->setCurrentIndex(0);
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    EXPECT_TRUE(driver->IsOpen());
    EXPECT_EQ(f.statusPanelText(0), QStringLiteral("Connected"));
    // A successful connect has to remove the reason left in the tool tip by the failed one.
    EXPECT_TRUE(f.statusPanel(0)->toolTip().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Ports, BadPortTest,
    ::testing::Values(BadPortRow { "NameThatOpensNothing", BadPortRow::Missing },
        BadPortRow { "PortInUse", BadPortRow::InUse }, BadPortRow { "EmptyPortText", BadPortRow::Empty }),
    [](const auto& info) { return std::string(info.param.name); });

// Destroying the pty plays the part of unplugging the device. The form has to notice by itself, go
// to the same state as after a manual disconnect, say so in panel 4, and neither spin nor stop its
// timers.
TEST_F(MainFormTest, DeviceGoneWhileConnectedLeavesADisconnectedIdleWindow)
{
    // Held by pointer so that it can be destroyed in the middle of the test.
    auto pty = std::make_unique<testsupport::PtyPair>();
    ASSERT_TRUE(pty->ok());
    const QString ptyPath = QString::fromStdString(pty->slavePath());
    TMainForm& f = makeForm({ ptyPath, kLoop });
    f.show();
    f.cbReconnect->setChecked(false); // with Reconnect off the window stays disconnected
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(driver->IsOpen());
    ASSERT_TRUE(pty->write("abc"));
    // Proves that reception was running before the device goes away.
    ASSERT_TRUE(waitUntil([&] { return f.RxByteCount == 3; }, 15000));

    pty.reset(); // the device is pulled out
    EXPECT_TRUE(waitUntil([&] { return !driver->IsOpen(); }, 15000));
    // The driver can be closed before the window has dealt with it, so the caption gets a wait of
    // its own; the panel and title checks after it rely on that.
    EXPECT_TRUE(waitUntil([&] { return f.ConnectBtn->text() == QStringLiteral("&Connect"); }, 15000));
    EXPECT_EQ(f.statusPanelText(0), QStringLiteral("Disconnected"));
    EXPECT_EQ(f.applicationTitle(), QStringLiteral("Kestrane - Disconnected"));
    EXPECT_TRUE(f.scanBtn->isEnabled());
    EXPECT_TRUE(f.statusPanelText(4).startsWith(QStringLiteral("Port lost")));

    // Idle: half a second of event loop costs little CPU, and the timers still tick.
    f.RxByteCount = 77;
    // std::clock() counts processor time used by the process, not time passed, so quiet waiting
    // adds almost nothing to it.
    const std::clock_t before = std::clock();
    // The 77 was written only to the field, so it can reach the panel only through a timer that
    // still runs.
    EXPECT_TRUE(waitUntil([&] { return f.statusPanelText(1) == QStringLiteral("Rx: 77"); }, 15000));
    // The condition is never true, so this simply runs the event loop for the full 500 ms; the
    // result is ignored on purpose.
    waitUntil([] { return false; }, 500);
    const double cpuSeconds = double(std::clock() - before) / CLOCKS_PER_SEC;
    // A loop spinning on the dead port would burn about 0.5 s of processor time in that half
    // second and go over the limit.
    EXPECT_LT(cpuSeconds, 0.4);

    // And the user can connect elsewhere.
    f.ComSelectCB->setCurrentIndex(1);
    // The list began with the pty path, so the index 1 chosen above is the loop port.
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    EXPECT_TRUE(driver->IsOpen());
}

// A refused setting is tried at both moments, on an open port and while opening one. Each time the
// port has to stay usable, shown by bytes arriving at the other end, with the refusal noted in
// panel 4.
TEST_F(MainFormTest, SettingTheDeviceRefusesIsReportedAndThePortKeepsWorking)
{
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    TMainForm& f = makeForm({ QString::fromStdString(pty.slavePath()) });
    f.show();
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(driver->IsOpen());
    testsupport::clickItem(f.ParityRG, 2); // a pty has no notion of parity
    EXPECT_TRUE(driver->IsOpen());
    EXPECT_TRUE(f.statusPanelText(4).startsWith(QStringLiteral("Setting refused")));
    EXPECT_TRUE(driver->SendText("ok"));
    EXPECT_EQ(pty.readExactly(2, 15000), "ok");

    // Chosen before the port opens, the refused setting does not keep it from opening.
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    // The button is a toggle, so the port has to be closed here for the next click to be the
    // connect that applies the refused parity.
    ASSERT_FALSE(driver->IsOpen());
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    EXPECT_TRUE(driver->IsOpen());
    EXPECT_EQ(f.statusPanelText(0), QStringLiteral("Connected"));
    EXPECT_TRUE(f.statusPanelText(4).startsWith(QStringLiteral("Setting refused")));
    // Leaves out the first letter so that both "Parity" and "parity" match.
    EXPECT_TRUE(f.statusPanelText(4).contains(QStringLiteral("arity"))) << f.statusPanelText(4).toStdString();
    EXPECT_TRUE(driver->SendText("on"));
    EXPECT_EQ(pty.readExactly(2, 15000), "on");

    // Back to a setting the device takes: the next connect clears the note.
    testsupport::clickItem(f.ParityRG, 0);
    // Disconnects, and the click after it connects again; the note is expected to be gone only
    // after that new connect.
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    EXPECT_TRUE(driver->IsOpen());
    // Looks for the parity note only and not for an empty panel, so other text there is allowed.
    EXPECT_FALSE(f.statusPanelText(4).contains(QStringLiteral("arity")))
        << f.statusPanelText(4).toStdString();
}

} // namespace

namespace {

// Every control other parts and the settings find by name, with its caption.
struct ControlRow {
    const char* name;
    const char* caption;
};

class ControlNameTest : public MainFormFixture, public ::testing::WithParamInterface<ControlRow> { };

// Object names are a contract here: findChild() uses them, and settings keys such as
// WindowState/StopBitsRG_ItemIndex are built on them. Renaming a control would cut it off from its
// stored value.
TEST_P(ControlNameTest, ControlIsFoundByNameWithItsCaption)
{
    TMainForm& f = makeForm();
    QWidget* w = f.findChild<QWidget*>(QLatin1String(GetParam().name));
    ASSERT_NE(w, nullptr);
    // Each kind of control keeps its caption in a different property. Those that match none of the
    // casts, such as the splitter and the spin boxes, leave this empty, which is why their rows
    // expect "".
    QString caption;
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        caption = b->text();
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        caption = g->title();
    else if (auto* l = qobject_cast<QLabel*>(w))
        caption = l->text();
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        caption = e->text();
    EXPECT_EQ(caption, QString::fromUtf8(GetParam().caption));
}

// Captions are compared exactly, so the blanks in " Baud rate " and "Parity " and the & marks
// count. For cbr_value the caption is the text in the edit box, 9600.
INSTANTIATE_TEST_SUITE_P(MainWindow, ControlNameTest,
    ::testing::Values(ControlRow { "ConnectBtn", "Connect" }, ControlRow { "scanBtn", "&ReScan" },
        ControlRow { "HelpBtn", "&Help" }, ControlRow { "aboutBtn", "&About.." },
        ControlRow { "QuitBtn", "&Quit" }, ControlRow { "GroupBox1", "COM Port" },
        ControlRow { "Button1", "COMs" }, ControlRow { "BaudRateRG", " Baud rate " },
        ControlRow { "DataBitsRG", "Data bits" }, ControlRow { "ParityRG", "Parity " },
        ControlRow { "StopBitsRG", "Stop bits" }, ControlRow { "HandshakingRG", "Handshaking " },
        ControlRow { "RTSinvCB", "invert" }, ControlRow { "SettingsBox", "Settings" },
        ControlRow { "FontSetBtn", "Set font" }, ControlRow { "cbAuto", "Auto Dis/Connect" },
        ControlRow { "startScript", "AutoStart Script" }, ControlRow { "TCBox", "Time" },
        ControlRow { "CRLFCBox", "CR=LF" }, ControlRow { "streamlogCB", "Stream log" },
        ControlRow { "stayOnTopCB", "Stay on Top" }, ControlRow { "Label11", "custom BR" },
        ControlRow { "cbr_value", "9600" }, ControlRow { "Label7", "Rx Clear" },
        ControlRow { "asciitblBtn", "ASCII table" }, ControlRow { "Button3", "Graph" },
        ControlRow { "scriptBtn", "Scripting" }, ControlRow { "remoteBtn", "Remote" },
        ControlRow { "RxBox", "Receive" }, ControlRow { "ClrRxMemo", "CLEAR" },
        ControlRow { "autoscrollCB", "AutoScroll" }, ControlRow { "Button2", "Reset Cnt" },
        ControlRow { "Label5", "Cnt =" }, ControlRow { "LabCount0", "0" }, ControlRow { "RxMemoHex", "HEX" },
        ControlRow { "RxMemoStr", "ASCII" }, ControlRow { "DCBox", "LogDateStamp" },
        ControlRow { "StartLog", "StartLog" }, ControlRow { "StopLog", "StopLog" },
        ControlRow { "Button4", "Req/Resp" }, ControlRow { "CBoxDec", "Dec" },
        ControlRow { "CBoxHex", "Hex" }, ControlRow { "CBoxBin", "Bin" }, ControlRow { "Label1", "dec" },
        ControlRow { "Label2", "hex" }, ControlRow { "Label3", "bin" }, ControlRow { "TxBox", "Transmit" },
        ControlRow { "ClrTxMemo", "CLEAR" }, ControlRow { "SendFileBtn", "Send File" },
        ControlRow { "CRpLFCB", "CR=CR+LF" }, ControlRow { "SendBrkBtn", "BREAK" },
        ControlRow { "macroBox", "Macros" }, ControlRow { "Button5", "Set Macros" },
        ControlRow { "macroB1", "M1" }, ControlRow { "macroB24", "M24" }, ControlRow { "GroupBox4", "" },
        ControlRow { "TxEdit", "" }, ControlRow { "TxSend", "-> Send" }, ControlRow { "TxCR", "+CR" },
        ControlRow { "LogNote", "LogNote" }, ControlRow { "Copy2Log", "-> Log File" },
        ControlRow { "RxMemo", "" }, ControlRow { "TxMemo", "" }, ControlRow { "Memo1", "" },
        ControlRow { "Memo2", "" }, ControlRow { "Memo3", "" }, ControlRow { "Splitter", "" },
        ControlRow { "StatusBar", "" }, ControlRow { "CTSLed", "" }, ControlRow { "DSRLed", "" },
        ControlRow { "CDLed", "" }, ControlRow { "RILed", "" }, ControlRow { "DTRLed", "" },
        ControlRow { "RTSLed", "" }, ControlRow { "ComSelectCB", "" }, ControlRow { "ChCount0", "" },
        ControlRow { "RxClearChr", "" }, ControlRow { "sendDelay", "" }, ControlRow { "Panel1", "" },
        ControlRow { "Panel3", "" }, ControlRow { "Panel4", "" }),
    [](const auto& info) { return std::string(info.param.name); });

// Counts shows and hides instead of looking at the window's state, because the script window
// appears only briefly and ends up hidden either way. Two of each are expected: one pair from the
// first show of the main window, one from the timers.
TEST_F(MainFormTest, AutoStartScriptShowsTheScriptWindowAndClosesItAgain)
{
    store->setValue(QStringLiteral("WindowState/startScript_Checked"), true);
    // A stored script that ends at once (the initial one waits for ESC on the port).
    store->setValue(QStringLiteral("TscriptForm/scriptMemo_Lines"), QStringLiteral("begin\nend."));
    // Made only after both values are in the store, so that the forms find them when they load
    // their settings.
    TApplicationWindows& w = makeWindows();
    QWidget* script = w.tools().scriptForm;
    // Attached before the main window is shown; later it would miss the first show and hide.
    testsupport::ShowHideRecorder seen(script);
    w.MainForm().show();
    EXPECT_FALSE(script->isVisible()); // shown and closed once by the first show
    EXPECT_EQ(seen.shows, 1);
    EXPECT_EQ(seen.hides, 1);
    // Timer1 shows it again and runs the script; Timer2 closes it.
    EXPECT_TRUE(waitUntil([&] { return seen.hides == 2; }, 15000));
    EXPECT_EQ(seen.shows, 2);
    EXPECT_FALSE(script->isVisible());
    // Both timers have to be stopped by now, or the script window would come up again.
    EXPECT_FALSE(w.MainForm().Timer1->isActive());
    EXPECT_FALSE(w.MainForm().Timer2->isActive());
}

TEST_F(MainFormTest, AutoStartScriptUncheckedLeavesTheScriptWindowAlone)
{
    TApplicationWindows& w = makeWindows();
    w.MainForm().show();
    // Once Timer1 has stopped, the moment for starting the script has passed, so a hidden window
    // and an idle Timer2 mean that nothing was started.
    EXPECT_TRUE(waitUntil([&] { return !w.MainForm().Timer1->isActive(); }, 15000));
    EXPECT_FALSE(w.tools().scriptForm->isVisible());
    EXPECT_FALSE(w.MainForm().Timer2->isActive());
}

// Goes from a click on a setting to the stored value: Quit has to close the window, and closing
// has to write the settings without any further step.
TEST_F(MainFormTest, QuitClosesTheMainWindowAndStoresItsSettings)
{
    TApplicationWindows& w = makeWindows();
    TMainForm& f = w.MainForm();
    f.show();
    testsupport::clickItem(f.StopBitsRG, 2);
    QTest::mouseClick(f.QuitBtn, Qt::LeftButton);
    EXPECT_FALSE(f.isVisible());
    // Brings the store in line with its permanent storage before the value is read back.
    store->sync();
    EXPECT_EQ(store->value(QStringLiteral("WindowState/StopBitsRG_ItemIndex")).toInt(), 2);
}

} // namespace

namespace {

// A splitter position set by the user holds only until the next resize, which deals the height out
// again by the form's own shares.
TEST_F(MainFormTest, ResizingGivesPanel4ItsShareBackAfterTheSplitterWasMoved)
{
    TMainForm& f = makeForm();
    f.show();
    // Fixes a known size first; the two heights read after it are the shares that must return at
    // the end.
    f.resize(780, 720);
    QApplication::processEvents();
    const int panel4 = f.Panel4->height();
    const int panel3 = f.Panel3->height();
    ASSERT_GT(panel3, panel4);
    // Moves 60 pixels from Panel3 to Panel4 and keeps the sum unchanged, so the splitter has no
    // reason to scale the sizes.
    f.Splitter->setSizes({ panel3 - 60, panel4 + 60 });
    EXPECT_EQ(f.Panel4->height(), panel4 + 60);
    // Taller, the receive box gains the most; back at the old height, the old shares return.
    f.resize(780, 780);
    QApplication::processEvents();
    // Growth is measured from the original heights, not from the moved ones. If all 60 extra
    // pixels go to the two panels, Panel4 may take 20 at most and Panel3 at least 40.
    EXPECT_GE(f.Panel3->height() - panel3, 2 * (f.Panel4->height() - panel4));
    f.resize(780, 720);
    QApplication::processEvents();
    EXPECT_EQ(f.Panel4->height(), panel4);
    EXPECT_EQ(f.Panel3->height(), panel3);
}

TEST_F(MainFormTest, OnACommonScreenTheReceiveBoxGetsAGenerousShareOfTheHeight)
{
    // The receive box is what the user watches: at the size a new window takes on a
    // 1280 x 1024 screen it is the tallest area, at least three tenths of the window.
    const QSize size = TMainForm::initialSize(QRect(0, 0, 1280, 1024));
    // For a screen height of 1024 this allows at most 964.
    EXPECT_LE(size.height(), 1024 - 60); // room for a title bar and a panel
    TMainForm& f = makeForm();
    f.show();
    // After the first show: the test's screen is smaller, and the window keeps itself on it.
    f.resize(size);
    QApplication::processEvents();
    // The shares below mean something only at exactly this height, so a window that was kept
    // smaller ends the test.
    ASSERT_EQ(f.height(), size.height());
    // Three tenths in whole numbers, without a rounding division: a window 900 high needs a
    // receive box of at least 270, since 270 * 10 equals 900 * 3.
    EXPECT_GE(f.RxMemo->height() * 10, f.height() * 3) << f.RxMemo->height() << " of " << f.height();
    EXPECT_GT(f.RxMemo->height(), 2 * f.TxMemo->height());
    EXPECT_GT(f.RxMemo->height(), f.Panel1->height());
    // A small screen is filled, no more.
    EXPECT_EQ(TMainForm::initialSize(QRect(0, 0, 800, 600)), QSize(800, 600));
}

// The counterpart of choosing another entry: a single typed character makes the text a different
// port name and has to close the open port.
TEST_F(MainFormTest, TypingIntoThePortBoxWhileConnectedClosesThePort)
{
    TMainForm& f = makeForm({ kLoop });
    f.show();
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(driver->IsOpen());
    QTest::keyClicks(f.ComSelectCB->lineEdit(), QStringLiteral("x"));
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_EQ(f.statusPanelText(0), QStringLiteral("Disconnected"));
    EXPECT_TRUE(dialogs.errors.isEmpty());
    // The typed name is the one the next connect tries.
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    // The driver is given the typed name even though no such port opens, so the failure belongs to
    // the new text and not to the loop port.
    EXPECT_EQ(driver->settings().comPort, kLoop + QStringLiteral("x"));
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_EQ(f.statusPanelText(0), QStringLiteral("Error: port is not available"));
}

struct ToolTipRow {
    const char* name;
    const char* reason;
    // Whether the tip has to mention the dialout group; false means the word must be absent.
    bool dialoutHint;
    const char* contains;
};

// The tool tip comes from a static function of its two texts, so these cases need neither window
// nor driver and skip the fixture.
class OpenFailureToolTipTest : public ::testing::TestWithParam<ToolTipRow> { };

TEST_P(OpenFailureToolTipTest, CarriesTheSystemsReason)
{
    const ToolTipRow& row = GetParam();
    const QString tip
        = serial::TPortPanelBinder::openFailureToolTip(QString::fromUtf8(row.reason), QStringLiteral("/dev/ttyUSB0"));
    // Compared for equality so that it works both ways: the hint has to be there for a permission
    // problem, and must not send the user after group rights when the port is merely busy.
    EXPECT_EQ(tip.contains(QStringLiteral("dialout")), row.dialoutHint) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QString::fromUtf8(row.contains))) << tip.toStdString();
}

// Two rows are edge cases. In HintAlreadyGiven the system's reason names the group itself and its
// wording has to survive; in NoReason the reason is empty and the tip has to name the port instead
// of being blank.
INSTANTIATE_TEST_SUITE_P(Reasons, OpenFailureToolTipTest,
    ::testing::Values(
        ToolTipRow { "PermissionDenied", "/dev/ttyUSB0: Permission denied", true, "Permission denied" },
        ToolTipRow { "HintAlreadyGiven", "Permission denied (join the dialout group)", true, "join" },
        ToolTipRow { "Busy", "/dev/ttyUSB0: Device or resource busy", false, "busy" },
        ToolTipRow { "NoReason", "", false, "/dev/ttyUSB0" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
