// The macro window: captions, auto-repeat, the file-name label, Load and Save, stored
// properties, and a repeat tick that lands inside another macro's wait.
#include "LoopPort.h"
#include "support/ScriptedDialogs.h"
#include "TxTestHost.h"

#include "common/FormStorage.h"
#include "serial/SerialDriver.h"
#include "support/Wait.h"
#include "tx/MacroForm.h"
#include "tx/MacroSender.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Operates the macro window through its child widgets, found by object name, and checks what it
// sends, shows, stores and reports. The fixture replaces the real sender with a list of texts,
// answers file dialogs from a script and attaches 24 buttons that stand for those of the main
// window. One test gives the form a settings store to check what survives into a second form. The
// last test connects a form to a real sender on a loopback port to see how two macros mix in time.
class MacroForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        for (int i = 0; i < 24; ++i) {
            // Array positions start at 0 and object names at 1, so mainButtons[3] is macroB4 and
            // belongs to macro 4. The main window owns the buttons.
            mainButtons[size_t(i)] = new QPushButton(&mainWindow);
            mainButtons[size_t(i)]->setObjectName(QStringLiteral("macroB%1").arg(i + 1));
        }
        form.setSendMacro([this](const std::string& t) { sent.push_back(t); });
        form.attachMainButtons(mainButtons);
    }
    QLineEdit* edit(const QString& name) { return form.findChild<QLineEdit*>(name); }

    QTemporaryDir dir;
    testsupport::ScriptedDialogs dialogs;
    QWidget mainWindow;
    std::array<QPushButton*, 24> mainButtons {};
    // Declared after the dialogs and the main window, so the form is destroyed while the objects
    // it was given still exist.
    TmacroForm form { &dialogs };
    std::vector<std::string> sent;
};

TEST_F(MacroForm, StartValuesAndNameToCaption)
{
    EXPECT_EQ(form.windowTitle(), "Macro Settings");
    EXPECT_EQ(form.findChild<QLabel*>("filenameL")->text(), ".");
    auto* interval = form.findChild<QSpinBox*>("autoM7value");
    ASSERT_TRUE(interval);
    EXPECT_EQ(interval->value(), 1000);
    EXPECT_EQ(interval->minimum(), 10);
    EXPECT_EQ(interval->maximum(), 99999);
    EXPECT_EQ(interval->singleStep(), 10);
    EXPECT_EQ(mainButtons[23]->text(), "M24");

    QLineEdit* name = edit("macro3NE");
    name->clear();
    // Typed as single key events, as a user would; both buttons of macro 3 must end up with the
    // full name.
    QTest::keyClicks(name, "Init");
    EXPECT_EQ(form.findChild<QPushButton*>("bMacro3")->text(), "Init");
    EXPECT_EQ(mainButtons[2]->text(), "Init");
}

TEST_F(MacroForm, ButtonsSendTheCurrentText)
{
    edit("macro4E")->setText("AT$0D");
    mainButtons[3]->click();
    form.findChild<QPushButton*>("bMacro4")->click();
    form.sendMacro(4);
    // Parentheses make three copies of the text, one for each way of sending: main button, button
    // on the form and direct call with the number 4.
    EXPECT_EQ(sent, (std::vector<std::string>(3, "AT$0D")));
}

TEST_F(MacroForm, AutoRepeatSendsColoursAndFollowsIntervalLive)
{
    edit("macro5E")->setText("ping");
    auto* repeat = form.findChild<QCheckBox*>("autoM5CB");
    auto* interval = form.findChild<QSpinBox*>("autoM5value");
    auto* timer = form.findChild<QTimer*>("macro5timer");
    ASSERT_TRUE(timer);
    // The normal colour depends on the platform style, so it is noted before the repeat starts and
    // compared at the end.
    const QColor normal = mainButtons[4]->palette().color(QPalette::ButtonText);
    interval->setValue(30);
    repeat->click();
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(mainButtons[4]->palette().color(QPalette::ButtonText), QColor(Qt::red));
    // Three sends at 30 ms need about 90 ms; the 15 s is only an upper limit for slow machines.
    ASSERT_TRUE(testsupport::waitUntil([&] { return sent.size() >= 3; }, 15000));
    // The text is read at every tick.
    edit("macro5E")->setText("pong");
    // No events run between setText and this count, so the next send can only carry the new text.
    const size_t before = sent.size();
    ASSERT_TRUE(testsupport::waitUntil([&] { return sent.size() > before; }, 15000));
    EXPECT_EQ(sent.back(), "pong");

    interval->setValue(5000); // live, without switching off and on
    EXPECT_TRUE(timer->isActive());
    // The running timer must take the new interval at once and stay active.
    EXPECT_EQ(timer->interval(), 5000);

    repeat->click();
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(mainButtons[4]->palette().color(QPalette::ButtonText), normal);
}

TEST_F(MacroForm, ClickIntoTextEditEmptiesFileName)
{
    auto* label = form.findChild<QLabel*>("filenameL");
    label->setText("/tmp/some.kmf");
    // A click alone is enough, without any typing: the shown file name no longer vouches for the
    // texts.
    QTest::mouseClick(edit("macro9E"), Qt::LeftButton);
    EXPECT_EQ(label->text(), "");
}

TEST_F(MacroForm, SaveAndLoadThroughDialogs)
{
    edit("macro1E")->setText("#013%M02");
    edit("macro24NE")->setText("Last");
    const QString path = dir.filePath("set"); // no extension: ".kmf" is added
    dialogs.fileAnswers << path;
    form.findChild<QPushButton*>("Button1")->click();
    EXPECT_EQ(form.findChild<QLabel*>("filenameL")->text(), path + ".kmf");
    EXPECT_TRUE(QFile::exists(path + ".kmf"));

    // The fields are changed first, so that the values found after loading can only have come from
    // the file.
    edit("macro1E")->clear();
    edit("macro24NE")->setText("x");
    dialogs.fileAnswers << path + ".kmf";
    form.findChild<QPushButton*>("BitBtn1")->click();
    EXPECT_EQ(edit("macro1E")->text(), "#013%M02");
    EXPECT_EQ(mainButtons[23]->text(), "Last");
    EXPECT_TRUE(dialogs.errors.isEmpty());
    // The first filter comes from saving and the second from loading, in the order of the two
    // clicks.
    EXPECT_EQ(dialogs.filters,
        (QStringList {
            "Kestrane Macro files (*.kmf);;All files (*)", "Kestrane Macro file (*.kmf);;All files (*)" }));

    // Cancelled: nothing changes. Unreadable: an error, nothing changes.
    dialogs.fileAnswers << "" << dir.filePath("missing.kmf");
    // The two clicks use up the two queued answers. The empty one stands for Cancel and must stay
    // silent, so exactly one error is expected, from the missing file.
    form.findChild<QPushButton*>("BitBtn1")->click();
    form.findChild<QPushButton*>("BitBtn1")->click();
    EXPECT_EQ(dialogs.errors.size(), 1);
    EXPECT_EQ(form.findChild<QLabel*>("filenameL")->text(), path + ".kmf");
}

TEST_F(MacroForm, ShortFileLoadsWhatItHasAndReports)
{
    const QString path = dir.filePath("short.kmf");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("# Kestrane macro file v2\r\nA\r\ntextA\r\nB\r\n");
    f.close();
    dialogs.fileAnswers << path;
    form.findChild<QPushButton*>("BitBtn1")->click();
    EXPECT_EQ(mainButtons[0]->text(), "A");
    EXPECT_EQ(mainButtons[1]->text(), "B");
    EXPECT_EQ(edit("macro1E")->text(), "textA");
    // The label takes the path even though the load reported an error, because part of the file
    // was used.
    EXPECT_EQ(form.findChild<QLabel*>("filenameL")->text(), path);
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors[0].contains("line 5"));
}

TEST_F(MacroForm, StoredPropertiesComeBackRepeatStateDoesNot)
{
    const QString ini = dir.filePath("store.ini");
    {
        QSettings store(ini, QSettings::IniFormat);
        TmacroForm first(&dialogs, &store);
        ASSERT_TRUE(first.storage());
        const QStringList names = first.storage()->propertyNames();
        // One label, 24 texts and 24 names make 49. The texts start at index 1 and the names at 1
        // + 24 = 25; intervals and repeat boxes are not in the list.
        ASSERT_EQ(names.size(), 49);
        EXPECT_EQ(names[0], "filenameL_Caption");
        EXPECT_EQ(names[1], "macro1E_Text");
        EXPECT_EQ(names[25], "macro1NE_Text");
        first.show();
        first.findChild<QLineEdit*>("macro7E")->setText("$01$02%XOR00");
        first.findChild<QLineEdit*>("macro7NE")->setText("Check");
        first.findChild<QSpinBox*>("autoM7value")->setValue(250);
        first.findChild<QCheckBox*>("autoM7CB")->setChecked(true);
        first.close();
        // The box is still checked while the form closes, so the second form would show it checked
        // if that state were stored.
        first.findChild<QCheckBox*>("autoM7CB")->setChecked(false);
    }
    QSettings store(ini, QSettings::IniFormat);
    EXPECT_EQ(store.value("TmacroForm/macro7E_Text").toString(), "$01$02%XOR00");
    TmacroForm second(&dialogs, &store);
    std::array<QPushButton*, 24> buttons {};
    QWidget owner;
    for (auto& b : buttons)
        b = new QPushButton(&owner);
    // Attached before show(), so the stored name, once restored, has a button whose caption can
    // follow it.
    second.attachMainButtons(buttons);
    second.show();
    EXPECT_EQ(second.findChild<QLineEdit*>("macro7E")->text(), "$01$02%XOR00");
    EXPECT_EQ(buttons[6]->text(), "Check"); // restoring a name runs the caption rule
    EXPECT_FALSE(second.findChild<QCheckBox*>("autoM7CB")->isChecked());
    // Back at the start value: the 250 set on the first form was not stored.
    EXPECT_EQ(second.findChild<QSpinBox*>("autoM7value")->value(), 1000);
    second.close();
}

// A repeat tick that fires while another macro waits in a %DLY puts its bytes between the
// waiting macro's bytes.
TEST(MacroRepeat, TickDuringDelayGoesOutBetweenBytes)
{
    txtest::LoopPort loop;
    ASSERT_TRUE(loop.open());
    const std::string& received = loop.received;
    testsupport::ScriptedDialogs dialogs;
    txtest::RecordingHost host;
    tx::TMacroSender sender(loop.driver.get(), &host, &host, &host);
    TmacroForm form(&dialogs);
    form.setSendMacro([&](const std::string& t) { sender.SendMacro(t); });

    // %DLY takes exactly four digits, so this is "1", a wait of 300 ms, then "2".
    form.findChild<QLineEdit*>("macro1E")->setText("1%DLY03002");
    form.findChild<QLineEdit*>("macro2E")->setText("xy");
    // A tick every 100 ms leaves room for about two inside the 300 ms wait.
    form.findChild<QSpinBox*>("autoM2value")->setValue(100);
    form.findChild<QCheckBox*>("autoM2CB")->setChecked(true);
    form.sendMacro(1);
    // Stopped as soon as sendMacro returns, so that no further "xy" follows and "2" stays the last
    // byte the wait below looks for.
    form.findChild<QCheckBox*>("autoM2CB")->setChecked(false);

    ASSERT_TRUE(testsupport::waitUntil([&] { return !received.empty() && received.back() == '2'; }));
    // "1", at least one "xy" and "2" make 4 bytes; fewer would mean that no tick fired during the
    // wait.
    ASSERT_GE(received.size(), 4u);
    EXPECT_EQ(received.front(), '1');
    const std::string middle = received.substr(1, received.size() - 2);
    // Whole pairs show that the repeated macro was never split, however many ticks fitted in.
    EXPECT_EQ(middle.size() % 2, 0u);
    for (size_t i = 0; i < middle.size(); i += 2)
        EXPECT_EQ(middle.substr(i, 2), "xy");
}

} // namespace
