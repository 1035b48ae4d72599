// A TCP client of the remote line server on 127.0.0.1 that collects everything it receives.
#pragma once

#include <QHostAddress>
#include <QTcpSocket>
#include <string>

namespace remotetest {

inline const std::string kBannerLine = "Welcome to Kestrane  server\r\n";

struct Client {
    QTcpSocket socket;
    std::string received;
    bool closed = false;

    explicit Client(quint16 port)
    {
        QObject::connect(
            &socket, &QTcpSocket::readyRead, [this] { received += socket.readAll().toStdString(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    void send(const std::string& bytes) { socket.write(bytes.data(), qint64(bytes.size())); }
    bool got(const std::string& text) const { return received.find(text) != std::string::npos; }
    // Everything after the banner.
    std::string reply() const
    {
        return received.size() >= kBannerLine.size() ? received.substr(kBannerLine.size()) : "";
    }
};

} // namespace remotetest
