// Fuzzer: what a remote client sends, over a real TCP connection on 127.0.0.1 to the remote
// server (line assembly with backspace and tab editing, the line limit, the dot commands), then
// the client goes away. The server must have served and freed the client within a bound.
#include "automation/RemoteServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <cstdlib>

namespace {

struct Server {
    size_t portBytes = 0;
    automation::TRemoteServer remote { QStringLiteral("Kestrane fuzz"), QStringLiteral("0"),
        { [this](const std::string& bytes) { portBytes += bytes.size(); }, [] {} } };
    quint16 port = 0;
    int accepted = 0;

    Server()
    {
        QObject::connect(&remote.lineServer(), &automation::TLineServer::clientConnected, [this] { ++accepted; });
        if (!remote.lineServer().listen(QHostAddress::LocalHost, 0))
            std::abort();
        port = remote.lineServer().serverPort();
    }
};

QCoreApplication* app = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    app = new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Server* server = new Server;
    const int before = server->accepted;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server->port);
    if (!client.waitForConnected(5000))
        std::abort();
    client.write(reinterpret_cast<const char*>(data), qint64(size));
    // Everything written goes out before the end of the connection; the server may close the
    // client before that (line limit, .exit).
    client.disconnectFromHost();
    // The server takes the client, serves it, notices the close and frees it: back to none.
    QDeadlineTimer deadline(10000);
    while (server->accepted == before || server->remote.lineServer().clientCount() > 0
        || client.state() != QAbstractSocket::UnconnectedState) {
        if (deadline.hasExpired())
            std::abort();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (client.state() == QAbstractSocket::ConnectedState || client.state() == QAbstractSocket::ClosingState)
            client.readAll(); // what the server answered
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
