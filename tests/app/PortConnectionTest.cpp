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
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using testsupport::waitUntil;

// Keeps a pulled-out pty's number from being handed to another test process while this one's
// window waits for the device: the waiting would open that stranger's pty when it appears
// under the old name. The device still hangs up when its far end closes.
class NumberHold {
public:
    explicit NumberHold(const std::string& slavePath)
        : m_fd(::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~NumberHold()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NumberHold(const NumberHold&) = delete;
    NumberHold& operator=(const NumberHold&) = delete;

private:
    int m_fd;
};

// A link name of the test's own: the serial port's lock file is named after the last part of the
// port's name, so tests running at the same time must not share one.
QString linkIn(const QTemporaryDir& dir, const char* name)
{
    return dir.filePath(QStringLiteral("%1-%2").arg(QLatin1String(name), QFileInfo(dir.path()).fileName()));
}

class PortConnection : public testsupport::MainFormFixture {
protected:
    // A board behind a stable name in the test's own folder of links.
    QTemporaryDir links;
    const QString board = linkIn(links, "usb-Board-if00");
    // A new device behind the board's name, as when a board is plugged in (the old link goes);
    // null when no pty could be made.
    std::unique_ptr<testsupport::PtyPair> plugIn()
    {
        auto pty = std::make_unique<testsupport::PtyPair>();
        QFile::remove(board);
        if (!pty->ok() || !QFile::link(QString::fromStdString(pty->slavePath()), board))
            return nullptr;
        return pty;
    }
};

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
    EXPECT_EQ(pty.readExactly(2, 15000), "ok");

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
    ASSERT_TRUE(links.isValid());
    testsupport::PtyPair a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    const QString nameA = linkIn(links, "usb-Board_A-if00");
    ASSERT_TRUE(QFile::link(QString::fromStdString(a.slavePath()), nameA));
    serial::TPortScanner scanner(serial::TPortScanSource::folder(links.path()));
    scanner.setSettleTime(20);
    TMainForm& f = makeForm();
    f.portPanel().setPortScanner(&scanner);
    f.show();
    QComboBox* box = f.ComSelectCB;
    ASSERT_EQ(box->count(), 2); // the board, loop://
    EXPECT_EQ(box->currentText(), nameA) << box->itemText(0).toStdString();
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
    const QString nameB = linkIn(links, "usb-Board_B-if00");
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
    auto first = plugIn();
    ASSERT_TRUE(first);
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

    // Pulled out: the stable link goes first, as it does when the system sees the device go,
    // so it never names a pty number that another test may be given next.
    QFile::remove(board);
    const NumberHold hold(first->slavePath());
    first.reset();
    ASSERT_TRUE(waitUntil(
        [&] { return f.statusPanelText(0) == QStringLiteral("Waiting for %1 ...").arg(board); }, 15000));
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_EQ(f.ConnectBtn->text(), QStringLiteral("Disconnect"));
    const auto second = plugIn(); // plugged in again under the same name
    ASSERT_TRUE(second);
    ASSERT_TRUE(waitUntil([&] { return driver->IsOpen(); }, 15000));
    EXPECT_EQ(f.statusPanelText(0), QStringLiteral("Connected"));
    EXPECT_EQ(f.applicationTitle(), QStringLiteral("Kestrane - Connected"));
    EXPECT_EQ(driver->settings().comPort, board);
    ASSERT_TRUE(second->write("after\r"));
    ASSERT_TRUE(waitUntil([&] { return f.RxByteCount == 13; }));
    EXPECT_TRUE(driver->SendText("ok"));
    EXPECT_EQ(second->readExactly(2, 15000), "ok");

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

// A network port is waited for the same way: the server drops the line, and the next connection
// it accepts brings the window back.
TEST_F(PortConnection, ALostNetworkPortIsConnectedAgain)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    std::vector<QTcpSocket*> peers;
    QObject::connect(&server, &QTcpServer::newConnection, [&] { peers.push_back(server.nextPendingConnection()); });
    TMainForm& f = makeForm();
    f.show();
    f.ComSelectCB->setEditText(QStringLiteral("socket://127.0.0.1:%1").arg(server.serverPort()));
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return f.statusPanelText(0) == QStringLiteral("Connected") && !peers.empty(); }));

    // The far end goes, and refuses for a while: the window keeps waiting.
    const quint16 port = server.serverPort();
    server.close();
    peers.front()->close();
    const QString waiting = QStringLiteral("Waiting for socket://127.0.0.1:%1 ...").arg(port);
    ASSERT_TRUE(waitUntil([&] { return f.statusPanelText(0) == waiting; }));
    waitUntil([] { return false; }, 1500); // a refused attempt or two
    EXPECT_EQ(f.statusPanelText(0), waiting);
    EXPECT_TRUE(f.portPanel().waitingForPort());
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    ASSERT_TRUE(waitUntil([&] { return peers.size() == 2; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return f.statusPanelText(0) == QStringLiteral("Connected"); }));
    EXPECT_FALSE(f.portPanel().waitingForPort());
    EXPECT_TRUE(driver->SendText("back"));
    QByteArray got;
    EXPECT_TRUE(waitUntil([&] {
        got += peers.back()->readAll();
        return got == "back";
    }));
}

// Opened by its device name, a board with a stable name is followed by that name: it may come
// back under another number.
TEST_F(PortConnection, ABoardOpenedByItsDeviceNameIsFollowedByItsStableName)
{
    const QString& stable = board;
    auto first = plugIn();
    ASSERT_TRUE(first);
    const QString firstDevice = QString::fromStdString(first->slavePath());
    serial::TPortScanner scanner(serial::TPortScanSource::folder(links.path()));
    TMainForm& f = makeForm();
    f.portPanel().setPortScanner(&scanner);
    f.show();
    f.ComSelectCB->setEditText(firstDevice);
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(driver->IsOpen());

    const NumberHold hold(first->slavePath());
    first.reset();
    ASSERT_TRUE(waitUntil(
        [&] { return f.statusPanelText(0) == QStringLiteral("Waiting for %1 ...").arg(stable); }, 15000));
    ASSERT_TRUE(QFile::remove(stable));
    // The board comes back under another number (the ones tried first stay open, so the next
    // one differs; other programs may be making ptys meanwhile).
    std::vector<std::unique_ptr<testsupport::PtyPair>> tried;
    do {
        tried.push_back(std::make_unique<testsupport::PtyPair>());
        ASSERT_TRUE(tried.back()->ok());
    } while (QString::fromStdString(tried.back()->slavePath()) == firstDevice && tried.size() < 8);
    testsupport::PtyPair& second = *tried.back();
    ASSERT_NE(QString::fromStdString(second.slavePath()), firstDevice);
    ASSERT_TRUE(QFile::link(QString::fromStdString(second.slavePath()), stable));
    ASSERT_TRUE(waitUntil([&] { return driver->IsOpen(); }, 15000));
    EXPECT_EQ(driver->settings().comPort, stable);
    EXPECT_EQ(f.ComSelectCB->currentText(), stable);
    EXPECT_TRUE(driver->SendText("hi"));
    EXPECT_EQ(second.readExactly(2, 15000), "hi");
}

TEST_F(PortConnection, DisconnectEndsTheWaiting)
{
    auto pty = plugIn();
    ASSERT_TRUE(pty);
    TMainForm& f = makeForm({ board });
    f.show();
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(driver->IsOpen()) << driver->lastError().toStdString() << " / "
                                  << f.statusPanel(0)->toolTip().toStdString();
    QFile::remove(board);
    const NumberHold hold(pty->slavePath());
    pty.reset();
    ASSERT_TRUE(waitUntil([&] { return f.portPanel().waitingForPort(); }, 15000));
    // Coming back to the program with Auto Dis/Connect keeps the waiting.
    f.cbAuto->setChecked(true);
    f.portPanel().AppEventsActivate();
    EXPECT_TRUE(f.portPanel().waitingForPort());
    f.cbAuto->setChecked(false);
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    EXPECT_FALSE(f.portPanel().waitingForPort());
    EXPECT_EQ(f.statusPanelText(0), QStringLiteral("Disconnected"));
    EXPECT_EQ(f.ConnectBtn->text(), QStringLiteral("&Connect"));

    // The board coming back now is not opened.
    const auto second = plugIn();
    ASSERT_TRUE(second);
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(driver->IsOpen());
}

} // namespace
