// The main window's connection over ptys: refused modem lines noted in passing.
#include "MainFormFixture.h"
#include "common/LedIndicator.h"
#include "rx/ui/RxPanelBinder.h"
#include "serial/PortScanner.h"
#include "serial/Reconnector.h"
#include "serial/ui/LineStatusBinder.h"
#include "serial/ui/PortPanelBinder.h"
#include "support/Pty.h"
#include "support/Wait.h"

#include <QCheckBox>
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

// A USB board pulled out and plugged in again: the link keeps its name, the device behind it is
// a new one.
TEST_F(PortConnection, ALostPortIsWaitedForAndOpenedAgainWhileTheLogGoesOn)
{
    QTemporaryDir links;
    ASSERT_TRUE(links.isValid());
    const QString board = links.filePath(QStringLiteral("usb-Board-if00"));
    auto first = std::make_unique<testsupport::PtyPair>();
    ASSERT_TRUE(first->ok());
    ASSERT_TRUE(QFile::link(QString::fromStdString(first->slavePath()), board));
    TMainForm& f = makeForm({ board });
    f.show();
    ASSERT_TRUE(f.cbReconnect->isChecked()); // on by default
    f.portPanel().reconnector().setRetry(20, 5);
    const QString log = QDir(workDir()).filePath(QStringLiteral("board.log"));
    QString error;
    ASSERT_TRUE(f.rxPanel().startLogInto(log, false, &error)) << error.toStdString();
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(driver->IsOpen());
    ASSERT_TRUE(first->write("before\r"));
    ASSERT_TRUE(waitUntil([&] { return f.RxByteCount == 7; }));

    first.reset(); // pulled out
    ASSERT_TRUE(waitUntil([&] { return f.statusPanelText(0) == QStringLiteral("Waiting for %1 ...").arg(board); }));
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_EQ(f.ConnectBtn->text(), QStringLiteral("Disconnect"));
    ASSERT_TRUE(QFile::remove(board));

    testsupport::PtyPair second; // plugged in again under the same name
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(QFile::link(QString::fromStdString(second.slavePath()), board));
    ASSERT_TRUE(waitUntil([&] { return driver->IsOpen(); }));
    EXPECT_EQ(f.statusPanelText(0), QStringLiteral("Connected"));
    EXPECT_EQ(f.applicationTitle(), QStringLiteral("Kestrane - Connected"));
    EXPECT_EQ(driver->settings().comPort, board);
    ASSERT_TRUE(second.write("after\r"));
    ASSERT_TRUE(waitUntil([&] { return f.RxByteCount == 13; }));
    EXPECT_TRUE(driver->SendText("ok"));
    EXPECT_EQ(second.readExactly(2, 3000), "ok");

    f.rxPanel().StopLogClick();
    QFile written(log);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    const qsizetype before = text.indexOf("before\r\n");
    const qsizetype lost = text.indexOf("Port lost");
    const qsizetype back = text.indexOf("Port back: " + board.toUtf8());
    const qsizetype after = text.indexOf("after\r\n");
    EXPECT_GE(before, 0) << text.toStdString();
    EXPECT_GT(lost, before) << text.toStdString();
    EXPECT_GT(back, lost) << text.toStdString();
    EXPECT_GT(after, back) << text.toStdString();
}

TEST_F(PortConnection, DisconnectEndsTheWaiting)
{
    QTemporaryDir links;
    ASSERT_TRUE(links.isValid());
    const QString board = links.filePath(QStringLiteral("usb-Board-if00"));
    auto pty = std::make_unique<testsupport::PtyPair>();
    ASSERT_TRUE(pty->ok());
    ASSERT_TRUE(QFile::link(QString::fromStdString(pty->slavePath()), board));
    TMainForm& f = makeForm({ board });
    f.show();
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(driver->IsOpen());
    pty.reset();
    ASSERT_TRUE(waitUntil([&] { return f.portPanel().waitingForPort(); }));
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    EXPECT_FALSE(f.portPanel().waitingForPort());
    EXPECT_EQ(f.statusPanelText(0), QStringLiteral("Disconnected"));
    EXPECT_EQ(f.ConnectBtn->text(), QStringLiteral("&Connect"));

    // The board coming back now is not opened.
    ASSERT_TRUE(QFile::remove(board));
    testsupport::PtyPair second;
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(QFile::link(QString::fromStdString(second.slavePath()), board));
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(driver->IsOpen());
}

} // namespace
