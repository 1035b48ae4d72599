// The main window's remembered settings: designed values on a fresh store, and changes that
// come back in the next main window, handed to the driver before any connect.
#include "MainFormFixture.h"

#include "common/CollapsibleBox.h"
#include "script/host/ScriptForm.h"
#include "common/RadioGroup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using testsupport::MainFormFixture;

namespace {

// Follows the main window's settings from a fresh store, through changes by the user, into the
// next window and its driver. Tests that span two program runs build a window in an inner block,
// change it, call endProgram() to close it and sync the store, then make a second window on the
// same store. Stored values arrive at show(), not at creation, so checks of restored values come
// after it. Each makeForm() also replaces the fixture's driver pointer, so the later checks read
// the second window's driver.
class MainFormSettingsTest : public MainFormFixture { };

// The designed 35, then the Reconnect choice and the file transfer protocol.
TEST_F(MainFormSettingsTest, MainWindowStoresItsPropertiesInOrder)
{
    TMainForm& f = makeForm();
    const QStringList expected = { "ComPortRG_ItemIndex", "BaudRateRG_ItemIndex", "DataBitsRG_ItemIndex",
        "ParityRG_ItemIndex", "StopBitsRG_ItemIndex", "HandshakingRG_ItemIndex", "Splitter_Top",
        "Panel3_Height", "Panel4_Height", "cbAuto_Checked", "CBoxBin_Checked", "CBoxDec_Checked",
        "CBoxHex_Checked", "TCBox_Checked", "CRLFCBox_Checked", "RxMemo_Font", "TxMemo_Font",
        "RxMemoStr_Checked", "RxMemoHex_Checked", "ChCount0_Value", "CRpLFCB_Checked", "TxEdit_Text",
        "RxClearChr_Value", "cbr_value_Text", "streamlogCB_Checked", "SettingsBox_Height", "macroBox_Height",
        "RxBox_Height", "TxBox_Height", "stayOnTopCB_Checked", "startScript_Checked", "TxCR_Checked",
        "ComSelectCB_Text", "sendDelay_Value", "autoscrollCB_Checked", "cbReconnect_Checked",
        "FileProtocolCB_ItemIndex" };
    // Compares order and length as well as names: a property added to the window must be added
    // above at the same place.
    EXPECT_EQ(f.Storage().propertyNames(), expected);
    EXPECT_EQ(f.Storage().section(), QStringLiteral("WindowState"));
}

TEST_F(MainFormSettingsTest, FreshStoreGivesTheDesignedValues)
{
    // The store is fresh because the fixture gives each test a new, private config folder.
    TMainForm& f = makeForm();
    f.show();
    EXPECT_EQ(f.ComPortRG->itemIndex(), 0);
    EXPECT_FALSE(f.ComPortRG->isVisible());
    EXPECT_EQ(f.BaudRateRG->itemIndex(), 4);
    // Ties the index to its rate, so a shifted list fails here even if item 4 is still selected.
    EXPECT_EQ(f.BaudRateRG->itemText(4), QStringLiteral("9600"));
    EXPECT_EQ(f.DataBitsRG->itemIndex(), 3);
    EXPECT_EQ(f.ParityRG->itemIndex(), 0);
    EXPECT_EQ(f.StopBitsRG->itemIndex(), 0);
    EXPECT_EQ(f.HandshakingRG->itemIndex(), 0);
    // These boxes start unchecked; the object name in the message tells which one broke the loop's
    // check.
    for (QCheckBox* box : { f.cbAuto, f.startScript, f.TCBox, f.CRLFCBox, f.streamlogCB, f.stayOnTopCB,
             f.DCBox, f.CBoxDec, f.CBoxHex, f.CBoxBin, f.CRpLFCB, f.TxCR, f.RTSinvCB })
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    EXPECT_TRUE(f.autoscrollCB->isChecked());
    EXPECT_TRUE(f.cbReconnect->isChecked());
    EXPECT_TRUE(f.AutoScrollOn);
    EXPECT_TRUE(f.RxMemoStr->isChecked());
    EXPECT_FALSE(f.RxMemoHex->isChecked());
    EXPECT_EQ(f.cbr_value->text(), QStringLiteral("9600"));
    EXPECT_EQ(f.RxClearChr->value(), -1);
    EXPECT_EQ(f.ChCount0->value(), 13);
    EXPECT_EQ(f.sendDelay->value(), 0);
    EXPECT_FALSE(f.StopLog->isEnabled());
    EXPECT_FALSE(f.Memo1->isVisible());
    EXPECT_FALSE(f.LogNote->isVisible());
    for (common::CollapsibleBox* box : { f.Panel1, f.SettingsBox, f.RxBox, f.TxBox, f.macroBox })
        EXPECT_FALSE(box->isCollapsed()) << box->objectName().toStdString();
    EXPECT_EQ(f.TCP_Port(), QStringLiteral("23"));
    EXPECT_EQ(driver->settings().comPortSpeed, serial::TBaudRate::br9600);
    // The custom rate is filled from its text field even while a listed rate is selected.
    EXPECT_EQ(driver->settings().customBR, 9600);
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

// Changes one setting of many kinds (radio items, check boxes, texts, a collapsed box, the window
// size), then checks the file, the next window and its driver in turn.
TEST_F(MainFormSettingsTest, ChangedSettingsComeBackInTheNextMainWindow)
{
    // Declared outside the block because it is compared after the first window is gone.
    QSize chosen;
    {
        TMainForm& f = makeForm();
        f.show();
        // A real mouse click, so the change goes the way a user's would, handlers included.
        testsupport::clickItem(f.BaudRateRG, 11); // 115200
        testsupport::clickItem(f.DataBitsRG, 2); // 7
        f.CBoxDec->setChecked(true);
        f.CBoxBin->setChecked(true);
        f.cbr_value->setText(QStringLiteral("31250"));
        f.autoscrollCB->setChecked(false);
        f.RxBoxDblClick();
        f.ChCount0->setValue(10);
        f.FileProtocolCB->setCurrentIndex(4); // YMODEM
        f.setTCP_Port(QStringLiteral("2323"));
        // A size the screen has room for (a larger one is fitted to the screen), though not
        // below the window's least size.
        chosen = QSize(std::max(f.minimumSizeHint().width(), 780), std::max(f.minimumSizeHint().height(), 720));
        // With a least size of 820 x 600, for example, chosen is 820 x 720.
        f.resize(chosen);
        // Must come before the file is read: the window is closed and the store synced here, which
        // puts the settings on disk.
        endProgram();
    }
    QFile file(common::settingsStorePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("[WindowState]"));
    // Looks at the raw text, so a renamed key fails here even though writing and reading back
    // would still agree with each other.
    EXPECT_TRUE(text.contains("BaudRateRG_ItemIndex=11"));
    EXPECT_TRUE(text.contains("FormVersion="));

    TMainForm& f = makeForm();
    EXPECT_EQ(driver->settings().comPortSpeed, serial::TBaudRate::br9600); // not restored before the show
    f.show();
    EXPECT_EQ(f.BaudRateRG->itemIndex(), 11);
    EXPECT_EQ(f.DataBitsRG->itemIndex(), 2);
    // Memo1 and Memo3 show because the CBoxDec and CBoxBin choices came back; Memo2 stays hidden
    // since CBoxHex was left alone.
    EXPECT_TRUE(f.Memo1->isVisible());
    EXPECT_FALSE(f.Memo2->isVisible());
    EXPECT_TRUE(f.Memo3->isVisible());
    EXPECT_EQ(f.cbr_value->text(), QStringLiteral("31250"));
    EXPECT_EQ(f.portPanel().CustomBaudRate, 31250);
    EXPECT_FALSE(f.AutoScrollOn);
    EXPECT_TRUE(f.RxBox->isCollapsed());
    EXPECT_EQ(f.ChCount0->value(), 10);
    EXPECT_EQ(f.FileProtocolCB->currentText(), QStringLiteral("YMODEM"));
    EXPECT_TRUE(f.ReceiveFileBtn->isEnabled());
    // The TCP port is not in the property list of the first test, so its return needs a check of
    // its own.
    EXPECT_EQ(f.TCP_Port(), QStringLiteral("2323"));
    EXPECT_EQ(f.size(), chosen); // the placement came back too
    // The restored choices reached the driver through their handlers, before any connect.
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_EQ(driver->settings().comPortSpeed, serial::TBaudRate::br115200);
    EXPECT_EQ(driver->settings().comPortDataBits, serial::TDataBits::db7BITS);
    // 31250 reaches the driver although the listed 115200 is the selected rate.
    EXPECT_EQ(driver->settings().customBR, 31250);
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_F(MainFormSettingsTest, RestoredCustomRateIsTheRateTheDriverHolds)
{
    {
        TMainForm& f = makeForm();
        f.show();
        f.cbr_value->setText(QStringLiteral("250000"));
        testsupport::clickItem(f.BaudRateRG, 14);
        endProgram();
    }
    TMainForm& f = makeForm();
    f.show();
    EXPECT_EQ(f.BaudRateRG->itemIndex(), 14);
    EXPECT_EQ(driver->settings().comPortSpeed, serial::TBaudRate::brCustom);
    // The designed text is 9600, so 250000 shows that the driver was given the restored text.
    EXPECT_EQ(driver->settings().customBR, 250000);
}

TEST_F(MainFormSettingsTest, RestoredPortTextIsTheDriversPort)
{
    {
        TMainForm& f = makeForm({ QStringLiteral("loop://") });
        f.show();
        // A typed port that is not among the offered ones, so restoring it cannot depend on
        // finding it in the list.
        f.ComSelectCB->setEditText(QStringLiteral("/dev/ttyUSB7"));
        endProgram();
    }
    TMainForm& f = makeForm({ QStringLiteral("loop://") });
    f.show();
    EXPECT_EQ(f.ComSelectCB->currentText(), QStringLiteral("/dev/ttyUSB7"));
    EXPECT_EQ(driver->settings().comPort, QStringLiteral("/dev/ttyUSB7"));
}

// Values are restored only at the show, so a window that skipped it holds none of the stored ones;
// saving from it would overwrite them.
TEST_F(MainFormSettingsTest, AMainWindowNeverShownLeavesTheStoreAsItWas)
{
    store->setValue(QStringLiteral("WindowState/BaudRateRG_ItemIndex"), 6);
    store->sync();
    {
        TMainForm& f = makeForm();
        f.BaudRateRG->setItemIndex(1);
        // Destroys the window directly instead of through endProgram(), which would close it
        // first. f must not be used after this.
        form.reset();
    }
    store->sync();
    // Neither the 1 set above nor the designed 4 may have replaced the stored 6.
    EXPECT_EQ(store->value(QStringLiteral("WindowState/BaudRateRG_ItemIndex")).toInt(), 6);
}

// A damaged store brought every start down: the window painted at a size of a billion pixels,
// or took gigabytes for a 60000 x 60000 window. Now the windows fit the screen and the numbers
// their ranges, and the user is told which values were limited.
TEST_F(MainFormSettingsTest, ADamagedStoreStillGivesWindowsThatFitTheScreen)
{
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    store->setValue(QStringLiteral("WindowState/Placement"), QStringLiteral("2 2 999999999 999999999 normal"));
    store->setValue(QStringLiteral("TscriptForm/Placement"), QStringLiteral("0 0 60000 60000 normal"));
    for (const char* name : { "Splitter_Top", "Panel3_Height", "Panel4_Height", "SettingsBox_Height",
             "RxBox_Height", "TxBox_Height", "macroBox_Height" })
        store->setValue(QStringLiteral("WindowState/") + QLatin1String(name), QStringLiteral("999999999"));
    // Too large for a 32-bit int, and the next value is one below the smallest; each must end at
    // the nearer limit of its box, not wrap round or fall to 0.
    store->setValue(QStringLiteral("WindowState/sendDelay_Value"), QStringLiteral("99999999999"));
    store->setValue(QStringLiteral("WindowState/RxClearChr_Value"), QStringLiteral("-2147483649"));
    store->sync();
    // The full set of windows is needed because the script window, whose placement is damaged too,
    // is not made by makeForm().
    TApplicationWindows& w = makeWindows();
    TMainForm& f = w.MainForm();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    // Painting into an image proves that the size is one that can really be drawn.
    EXPECT_FALSE(f.grab().toImage().isNull());
    // No larger than the screen, unless the window's least size is larger still.
    EXPECT_LE(f.width(), std::max(avail.width(), f.minimumSizeHint().width()));
    EXPECT_LE(f.height(), std::max(avail.height(), f.minimumSizeHint().height()));
    QWidget* script = w.tools().scriptForm;
    script->show();
    EXPECT_FALSE(script->grab().toImage().isNull());
    // Uses the frame geometry, so the title bar and borders must fit the screen as well.
    EXPECT_TRUE(avail.contains(script->frameGeometry()));
    EXPECT_EQ(f.sendDelay->value(), f.sendDelay->maximum());
    EXPECT_EQ(f.RxClearChr->value(), f.RxClearChr->minimum());
    ASSERT_FALSE(dialogs.errors.isEmpty());
    // The message must give the property's name, the stored text as it was, and the value now in
    // use.
    EXPECT_TRUE(dialogs.errors.join(QLatin1Char('\n'))
                    .contains(QStringLiteral("sendDelay_Value (99999999999, now %1)").arg(f.sendDelay->maximum())))
        << dialogs.errors.join(QLatin1Char('\n')).toStdString();
}

} // namespace
