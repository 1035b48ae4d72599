// Remote clients flooding the port on loop:// (whose echo comes back through the receive
// dispatcher and out to every client): the window keeps working, nothing crashes, and the
// transmit path answers at once afterwards. Real TCP clients on 127.0.0.1, each in its own
// thread so that they pour lines while the window's event loop runs.
#include "MainFormFixture.h"

#include "automation/RemoteForm.h"
#include "support/Wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using testsupport::MainFormFixture;
using testsupport::waitUntil;

namespace {

const QString kLoop = QString::fromLatin1(serial::kLoopPortName);

// A client that connects to 127.0.0.1:port, writes numbered lines as fast as the server takes
// them for durationMs (reading and throwing away whatever comes back), then disconnects.
class FloodClient {
public:
    FloodClient(quint16 port, int id, int durationMs)
        : m_thread([this, port, id, durationMs] { run(port, id, durationMs); })
    {
    }
    ~FloodClient()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    bool done() const { return m_done; }
    long long linesWritten() const { return m_lines; }
    bool connected() const { return m_connected; }

private:
    void run(quint16 port, int id, int durationMs)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            m_connected = true;
            const auto start = std::chrono::steady_clock::now();
            const auto end = start + std::chrono::milliseconds(durationMs);
            char sink[65536];
            std::string pending;
            long long n = 0;
            while (std::chrono::steady_clock::now() < end) {
                while (pending.size() < 4096)
                    pending += "client " + std::to_string(id) + " line " + std::to_string(n++) + "\r\n";
                pollfd p { fd, POLLIN | POLLOUT, 0 };
                if (::poll(&p, 1, 20) < 0)
                    break;
                if (p.revents & POLLIN) {
                    if (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) == 0)
                        break; // the server closed us (output overflow, line limit)
                }
                if (p.revents & POLLOUT) {
                    const ssize_t w = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                        break;
                    if (w > 0)
                        pending.erase(0, size_t(w));
                }
                if (p.revents & (POLLERR | POLLHUP))
                    break;
            }
            m_lines = n;
        }
        if (fd >= 0)
            ::close(fd);
        m_done = true;
    }

    std::atomic<bool> m_done { false };
    std::atomic<bool> m_connected { false };
    std::atomic<long long> m_lines { 0 };
    std::thread m_thread;
};

class RemoteFlood : public MainFormFixture {
protected:
    TMainForm& startOnLoop()
    {
        store->setValue(QStringLiteral("WindowState/TCP_Port"), QStringLiteral("0"));
        TMainForm& f = makeWindows({ kLoop }).MainForm();
        f.show();
        remote().findChild<QCheckBox*>(QStringLiteral("enableCB"))->click();
        EXPECT_TRUE(remote().server().isListening());
        QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
        EXPECT_TRUE(driver->IsOpen()) << driver->lastError().toStdString();
        return f;
    }
    TremoteForm& remote() { return *qobject_cast<TremoteForm*>(windows->tools().remoteForm); }
    quint16 port() { return remote().server().listeningPort(); }

    // Floods with `clients` clients at once for durationMs and waits (event loop running) until
    // they have all disconnected and the server has seen them go.
    void flood(int clients, int durationMs)
    {
        std::vector<std::unique_ptr<FloodClient>> all;
        for (int i = 0; i < clients; ++i)
            all.push_back(std::make_unique<FloodClient>(port(), i, durationMs));
        const bool finished = waitUntil(
            [&] {
                return std::all_of(all.begin(), all.end(), [](const auto& c) { return c->done(); });
            },
            durationMs + 20000);
        ASSERT_TRUE(finished) << "the clients could not finish: the window stopped serving them";
        for (const auto& c : all)
            EXPECT_TRUE(c->connected());
        all.clear();
        ASSERT_TRUE(waitUntil([&] { return remote().server().lineServer().clientCount() == 0; }, 10000));
    }

    // The transmit path works at once: a line sent now comes back through the loop and reaches
    // a freshly connected client.
    void expectTransmitPathWorks()
    {
        // The loop plug may still be echoing what the flood queued, and that echo goes to every
        // client: a probe client connected now could be flooded by the backlog (and closed as one
        // that takes no data). A marker sent first comes back after all of it.
        std::string tail;
        const auto watch = QObject::connect(driver, &serial::TSerialDriver::OnReceiveData,
            [&](const char* data, int size) {
                tail.append(data, size_t(size));
                if (tail.size() > 64)
                    tail.erase(0, tail.size() - 64);
            });
        EXPECT_TRUE(driver->SendText("FLOOD-DRAINED\r"));
        const bool drained
            = waitUntil([&] { return tail.find("FLOOD-DRAINED\r") != std::string::npos; }, 30000);
        QObject::disconnect(watch);
        ASSERT_TRUE(drained) << "the flood's echo never ended";

        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port());
        ASSERT_TRUE(probe.waitForConnected(15000));
        QByteArray heard;
        QObject::connect(&probe, &QTcpSocket::readyRead, [&] { heard += probe.readAll(); });
        ASSERT_TRUE(waitUntil([&] { return heard.contains("server\r\n"); }, 15000));
        QElapsedTimer sendTime;
        sendTime.start();
        EXPECT_TRUE(driver->SendText("PROBE-AFTER-FLOOD\r"));
        EXPECT_LT(sendTime.elapsed(), 1000) << "the send waited";
        EXPECT_TRUE(waitUntil([&] { return heard.contains("PROBE-AFTER-FLOOD\r\n"); }, 30000))
            << "the echo never came back";
        EXPECT_TRUE(driver->IsOpen());
    }
};

TEST_F(RemoteFlood, OneClientPouringLinesThenLeavingLeavesTheTransmitPathWorking)
{
    TMainForm& f = startOnLoop();
    flood(1, 2000);
    expectTransmitPathWorks();
    EXPECT_GT(f.RxByteCount, 0);
}

TEST_F(RemoteFlood, SeveralClientsAtOnceAreServedAndOverflowIsReportedAndCounted)
{
    TMainForm& f = startOnLoop();
    // The log keeps its newest lines only, so its queue notes are collected as they come.
    QStringList notes;
    QObject::connect(&remote().server().displayLog(), &automation::TDisplayLog::lineAdded,
        [&](const QString& line) {
            if (line.startsWith(QStringLiteral("Send queue")))
                notes << line;
        });
    flood(8, 1500);
    expectTransmitPathWorks();
    // What the port could not take was counted and said where the user looks; a flood that
    // the port kept up with dropped nothing.
    const serial::TSendQueueStats stats = driver->sendQueueStats();
    if (stats.droppedBytes > 0) {
        EXPECT_GT(stats.overflows, 0);
        ASSERT_GE(notes.size(), 2);
        EXPECT_TRUE(notes.first().startsWith(QStringLiteral("Send queue full: "))) << notes.first().toStdString();
        EXPECT_EQ(notes.last(),
            QStringLiteral("Send queue drained; %1 bytes in %2 sends were dropped while it was full")
                .arg(stats.droppedBytes)
                .arg(stats.overflows));
        EXPECT_TRUE(f.statusPanelText(4).contains(QStringLiteral("dropped")))
            << f.statusPanelText(4).toStdString();
    }
    EXPECT_EQ(stats.queued, 0) << "the queue drained";
}

} // namespace
