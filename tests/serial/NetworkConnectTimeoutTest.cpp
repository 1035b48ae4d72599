// A network port whose connect never completes: the wait ends after the connect timeout as a
// lost port with a clear reason, the event loop keeps running meanwhile, and the port can be
// opened again. The far end is a listening socket on 127.0.0.1 whose accept queue is full.
#include "serial/NetworkBackend.h"
#include "support/Wait.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using serial::NetworkBackend;
using testsupport::waitUntil;

// listen(fd, 0) and connections nobody accepts: once the queue is full the system drops every
// further SYN, so a connect to the port hangs until its own timeout.
class FullBacklog {
public:
    FullBacklog()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
            || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        m_port = ntohs(a.sin_port);
        for (int i = 0; i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            m_fillers.push_back(c);
        }
        // The last filler must be left hanging, or this system does not drop SYNs that way.
        pollfd p { m_fillers.back(), POLLOUT, 0 };
        m_full = ::poll(&p, 1, 300) == 0;
    }
    ~FullBacklog()
    {
        for (int c : m_fillers)
            ::close(c);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    bool full() const { return m_full; }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
    bool m_full = false;
};

class ConnectTimeout : public ::testing::TestWithParam<const char*> { };

TEST_P(ConnectTimeout, EndsAsALostPortWithTheReasonAndThePortOpensAgain)
{
    FullBacklog far;
    if (!far.full())
        GTEST_SKIP() << "connects to a full accept queue complete on this system";
    const QString text = QLatin1String(GetParam()) + QStringLiteral("127.0.0.1:%1").arg(far.port());
    NetworkBackend backend(text);
    EXPECT_EQ(backend.connectTimeout(), 15000);
    backend.setConnectTimeout(400);
    QStringList lost;
    QObject::connect(&backend, &serial::SerialBackend::lost, [&](const QString& r) { lost << r; });
    QString reason;
    ASSERT_TRUE(backend.open(&reason)) << reason.toStdString();
    EXPECT_TRUE(backend.isConnecting());

    // Meanwhile the program goes on: another connection is made and carries bytes.
    QTcpServer live;
    ASSERT_TRUE(live.listen(QHostAddress::LocalHost));
    NetworkBackend other(QStringLiteral("socket://127.0.0.1:%1").arg(live.serverPort()));
    ASSERT_TRUE(other.open(&reason));
    ASSERT_TRUE(waitUntil([&] { return live.hasPendingConnections() && !other.isConnecting(); }));
    QTcpSocket* peer = live.nextPendingConnection();
    ASSERT_EQ(other.writeSome("hi", 2, &reason), 2);
    ASSERT_TRUE(waitUntil([&] { return peer->bytesAvailable() >= 2; }));
    EXPECT_EQ(peer->readAll(), QByteArray("hi"));
    EXPECT_TRUE(lost.isEmpty());
    EXPECT_TRUE(backend.isConnecting());

    const QString expected = text + QStringLiteral(": no connection within 400 ms");
    ASSERT_TRUE(waitUntil([&] { return !lost.isEmpty(); }, 10000));
    EXPECT_EQ(lost, QStringList { expected });
    EXPECT_FALSE(backend.isOpen());
    EXPECT_FALSE(backend.isConnecting());
    EXPECT_TRUE(other.isOpen());

    // Opened again, it waits again and ends the same way once.
    ASSERT_TRUE(backend.open(&reason)) << reason.toStdString();
    EXPECT_TRUE(backend.isConnecting());
    ASSERT_TRUE(waitUntil([&] { return lost.size() == 2; }, 10000));
    EXPECT_EQ(lost[1], expected);
    other.close();
}

INSTANTIATE_TEST_SUITE_P(Protocols, ConnectTimeout, ::testing::Values("socket://", "rfc2217://"),
    [](const auto& info) { return std::string(info.index == 0 ? "Raw" : "ComPortControl"); });

} // namespace
