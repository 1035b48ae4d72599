// The main window's connection over ptys: refused modem lines noted in passing.
#include "MainFormFixture.h"
#include "common/LedIndicator.h"
#include "serial/PortScanner.h"
#include "serial/ui/LineStatusBinder.h"
#include "serial/ui/PortPanelBinder.h"
#include "support/Pty.h"
#include "support/Wait.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

using testsupport::waitUntil;

class PortConnection : public testsupport::MainFormFixture { };

TEST_F(PortConnection, ARefusedModemLineIsNotedOncePerConnectionAndGoesAway)
{
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    TMainForm& f = makeForm({ QString::fromStdString(pty.slavePath()) });
    f.show();
    f.lineStatus().setPassingNoteDuration(200);
    f.lineStatus().DTRLedClick(); // wanted on: a pty has no DTR
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(driver->IsOpen());
    EXPECT_TRUE(f.statusPanelText(4).contains(QStringLiteral("DTR on refused"))) << f.statusPanelText(4).toStdString();
    EXPECT_TRUE(f.lineStatus().statusPanel(4)->toolTip().contains(QStringLiteral("DTR on refused")));
    ASSERT_TRUE(waitUntil([&] { return f.statusPanelText(4).isEmpty(); }, 5000));

    // Further refusals on the same connection stay quiet; the port keeps working.
    f.lineStatus().DTRLedClick();
    f.lineStatus().RTSLedClick();
    EXPECT_EQ(f.statusPanelText(4), QString());
    EXPECT_TRUE(driver->SendText("ok"));
    EXPECT_EQ(pty.readExactly(2, 3000), "ok");

    // A setting the device refuses stays noted, with the modem line in its tool tip.
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    testsupport::clickItem(f.ParityRG, 2);
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(driver->IsOpen());
    EXPECT_TRUE(f.statusPanelText(4).contains(QStringLiteral("arity"))) << f.statusPanelText(4).toStdString();
    EXPECT_TRUE(f.lineStatus().statusPanel(4)->toolTip().contains(QStringLiteral("RTS on refused")));
    waitUntil([] { return false; }, 400);
    EXPECT_TRUE(f.statusPanelText(4).contains(QStringLiteral("arity")));
}

TEST_F(PortConnection, ThePortBoxDescribesEachDeviceStoresTheChosenNameAndFollowsDevices)
{
    QTemporaryDir links;
    ASSERT_TRUE(links.isValid());
    testsupport::PtyPair a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    const QString nameA = links.filePath(QStringLiteral("usb-Board_A-if00"));
    ASSERT_TRUE(QFile::link(QString::fromStdString(a.slavePath()), nameA));
    serial::TPortScanner scanner(serial::TPortScanSource::folder(links.path()));
    scanner.setSettleTime(20);
    TMainForm& f = makeForm();
    f.portPanel().setPortScanner(&scanner);
    f.show();
    QComboBox* box = f.ComSelectCB;
    ASSERT_EQ(box->count(), 2); // the board, loop://
    EXPECT_EQ(box->currentText(), nameA);
    EXPECT_TRUE(box->itemText(0).contains(QString::fromStdString(a.slavePath())));

    // Choosing an entry leaves its name in the box: that is what is stored and opened.
    box->setCurrentIndex(1);
    emit box->activated(1);
    EXPECT_EQ(box->currentText(), QStringLiteral("loop://"));
    box->setCurrentIndex(0);
    emit box->activated(0);
    EXPECT_EQ(box->currentText(), nameA);
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(driver->IsOpen());
    EXPECT_EQ(driver->settings().comPort, nameA);

    // A board plugged in appears without a click, the open one shows as this program's.
    const QString nameB = links.filePath(QStringLiteral("usb-Board_B-if00"));
    ASSERT_TRUE(QFile::link(QString::fromStdString(b.slavePath()), nameB));
    ASSERT_TRUE(waitUntil([&] { return box->findData(nameB) >= 0; }));
    EXPECT_EQ(box->currentText(), nameA); // the choice stays
    EXPECT_TRUE(box->itemText(box->findData(nameA)).contains(QStringLiteral("busy: in use by this program")))
        << box->itemText(box->findData(nameA)).toStdString();
    // Pulled out, it goes again.
    ASSERT_TRUE(QFile::remove(nameB));
    ASSERT_TRUE(waitUntil([&] { return box->findData(nameB) < 0; }));
    EXPECT_EQ(box->currentText(), nameA);
    endProgram();
    EXPECT_EQ(store->value(QStringLiteral("WindowState/ComSelectCB_Text")).toString(), nameA);
}

} // namespace
