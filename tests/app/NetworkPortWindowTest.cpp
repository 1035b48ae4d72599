// A network port in the main window: connecting in the background, then connected; a refused
// connection leaves the window as a lost device does.
#include "MainFormFixture.h"
#include "support/Wait.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

using testsupport::waitUntil;

namespace {
class NetworkPortWindow : public testsupport::MainFormFixture { };
} // namespace

TEST_F(NetworkPortWindow, ShowsConnectingUntilTheServerAnswersAndCarriesBytes)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket* peer = nullptr;
    // The accepted socket is a child of the server, which deletes it, so the test does not.
    QObject::connect(&server, &QTcpServer::newConnection, [&] { peer = server.nextPendingConnection(); });
    TMainForm& f = makeForm({ QString::fromLatin1(serial::kLoopPortName) });
    f.show();
    f.ComSelectCB->setEditText(QStringLiteral("socket://127.0.0.1:%1").arg(server.serverPort()));
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    // The driver already counts as open while the connection is being made, and the title and
    // button follow it. The status panel alone tells connecting from connected.
    EXPECT_TRUE(driver->IsOpen());
    EXPECT_EQ(f.statusPanelText(0), QStringLiteral("Connecting..."));
    EXPECT_EQ(f.applicationTitle(), QStringLiteral("Kestrane - Connected"));
    EXPECT_EQ(f.ConnectBtn->text(), QStringLiteral("Disconnect"));
    ASSERT_TRUE(waitUntil([&] { return f.statusPanelText(0) == QStringLiteral("Connected"); }));
    // Waited for separately, because the window can report the connection before the server's own
    // signal has been delivered.
    ASSERT_TRUE(waitUntil([&] { return peer != nullptr; }));
    EXPECT_TRUE(driver->SendText("ping"));
    QByteArray got;
    EXPECT_TRUE(waitUntil([&] {
        // TCP may deliver the four bytes in pieces, so they are collected over several polls.
        got += peer->readAll();
        return got == "ping";
    }));
}

TEST_F(NetworkPortWindow, RefusedConnectionIsALostPortWithTheSystemsReason)
{
    // The probe takes a free port number and gives it up at the end of the block. With nobody
    // listening there, the connection is refused.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    TMainForm& f = makeForm({ QString::fromLatin1(serial::kLoopPortName) });
    f.show();
    f.ComSelectCB->setEditText(QStringLiteral("rfc2217://127.0.0.1:%1").arg(closedPort));
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !driver->IsOpen(); }));
    EXPECT_EQ(f.statusPanelText(0), QStringLiteral("Disconnected"));
    // The reason is the system's own wording, so only one word is looked for, in either case.
    EXPECT_TRUE(f.statusPanel(0)->toolTip().contains(QStringLiteral("refused"), Qt::CaseInsensitive))
        << f.statusPanel(0)->toolTip().toStdString();
    // After the refusal the title, the button and the scan button are back in their disconnected
    // state, ready for another attempt.
    EXPECT_EQ(f.applicationTitle(), QStringLiteral("Kestrane - Disconnected"));
    EXPECT_EQ(f.ConnectBtn->text(), QStringLiteral("&Connect"));
    EXPECT_TRUE(f.scanBtn->isEnabled());
}
