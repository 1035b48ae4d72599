// The remote clients service.
#include "automation/RemoteServer.h"

#include "automation/DateTimeText.h"
#include "common/Latin1.h"

#include <algorithm>

namespace automation {

namespace {

bool equalsIgnoringCase(const std::string& line, const char* command)
{
    const std::string_view cmd(command);
    if (line.size() != cmd.size())
        return false;
    return std::equal(line.begin(), line.end(), cmd.begin(), [](char a, char b) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

std::string toBytes(const QString& text)
{
    return common::textToBytes(text);
}

} // namespace

TRemoteServer::TRemoteServer(const QString& title, const QString& portText, Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_portText(portText)
{
    m_server.stopListening();
    m_server.banner = QString::fromLatin1(kBanner);
    connect(&m_server, &TLineServer::clientConnected, this, &TRemoteServer::LineServerClientConnect);
    connect(&m_server, &TLineServer::clientDisconnected, this, &TRemoteServer::LineServerClientDisconnect);
    connect(&m_server, &TLineServer::serverError, this, &TRemoteServer::LineServerBgException);
    AddDisplayLine(title);
}

QString TRemoteServer::listenFailureText(const QString& portText)
{
    return QStringLiteral("Remote Server Error\rPort ") + portText + QStringLiteral(" is in use.");
}

void TRemoteServer::setEnabled(bool on)
{
    m_enabled = on;
    if (on)
        listenNow();
    else
        m_server.stopListening();
}

void TRemoteServer::setPortText(const QString& text)
{
    m_server.stopListening();
    m_portText = text;
    if (m_enabled)
        listenNow();
}

void TRemoteServer::listenNow()
{
    bool ok = false;
    const uint port = m_portText.toUInt(&ok, 10);
    QString reason;
    if (!ok || port > 65535) {
        m_server.stopListening();
        reason = QStringLiteral("not a port number");
    } else if (m_server.listen(QHostAddress::AnyIPv4, quint16(port), &reason)) {
        AddDisplayLine(QStringLiteral("Waiting for clients on port ") + m_portText + QStringLiteral(" ..."));
        return;
    }
    emit listenFailed(listenFailureText(m_portText), reason);
}

void TRemoteServer::remoteSendToAll(const std::string& text)
{
    // send() never reports anything synchronously, so the list cannot change under the loop.
    for (int i = 0; i < m_server.clientCount(); ++i)
        m_server.client(i)->send(text);
}

void TRemoteServer::LineServerClientConnect(TRemoteClient* client)
{
    AddDisplayLine(QStringLiteral("Client connected. Remote: ") + client->peerAddress() + "/"
        + client->peerPort() + QStringLiteral(" Local: ") + client->localAddress() + "/"
        + client->localPort());
    connect(client, &TRemoteClient::OnClientLine, this, &TRemoteServer::OnClientLine);
    connect(client, &TRemoteClient::OnClientLineLimit, this, &TRemoteServer::OnClientLineLimit);
    connect(client, &TRemoteClient::OnClientError, this, &TRemoteServer::OnClientError);
    client->ConnectedAt = QDateTime::currentDateTime();
}

void TRemoteServer::LineServerClientDisconnect(TRemoteClient* client)
{
    const qint64 seconds = client->ConnectedAt.secsTo(QDateTime::currentDateTime());
    AddDisplayLine(QStringLiteral("Client disconnecting: ") + client->peerAddress() + QStringLiteral("   ")
        + QStringLiteral("Duration: ") + durationText(seconds));
}

void TRemoteServer::OnClientLine(TRemoteClient* client, const std::string& line)
{
    client->ClientLine = line;
    std::string& text = client->ClientLine;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    AddDisplayLine(QStringLiteral("Received from ") + client->peerAddress() + QStringLiteral(": '")
        + common::bytesToText(text) + QStringLiteral("'"));

    if (equalsIgnoringCase(text, ".help")) {
        client->send(kHelpText);
    } else if (equalsIgnoringCase(text, ".exit")) {
        client->closeAfterHandler();
    } else if (equalsIgnoringCase(text, ".time")) {
        client->send(toBytes(dateTimeText(QDateTime::currentDateTime())) + "\r\n");
    } else if (equalsIgnoringCase(text, ".connect")) {
        // The Connect button may process events (and so close this client): nothing after it.
        if (m_hooks.pressConnect)
            m_hooks.pressConnect();
    } else if (equalsIgnoringCase(text, ".who")) {
        sendWho(client);
    } else if (equalsIgnoringCase(text, ".exception")) {
        // Nothing: kept so that the word never reaches the port.
    } else if (m_hooks.writeToPort) {
        m_hooks.writeToPort(text + "\r\n");
    }
}

void TRemoteServer::LineServerBgException(const QString& className, const QString& message)
{
    AddDisplayLine(QStringLiteral("Server exception occured: ") + className + QStringLiteral(": ") + message);
}

void TRemoteServer::sendWho(TRemoteClient* client)
{
    std::string out = "There are " + std::to_string(m_server.clientCount()) + " connected clients:\r\n";
    for (int i = m_server.clientCount() - 1; i >= 0; --i) {
        const TRemoteClient* c = m_server.client(i);
        out += toBytes(c->peerAddress() + ":" + c->peerPort() + " " + dateTimeText(c->ConnectedAt)) + "\r\n";
    }
    client->send(out);
}

void TRemoteServer::OnClientLineLimit(TRemoteClient* client)
{
    AddDisplayLine(
        QStringLiteral("Line limit exceeded from ") + client->peerAddress() + QStringLiteral(". Closing."));
    client->closeNow();
}

void TRemoteServer::OnClientError(TRemoteClient* client, const QString& className, const QString& message)
{
    AddDisplayLine(QStringLiteral("Client exception occured: ") + className + QStringLiteral(": ") + message);
    client->closeNow();
}

} // namespace automation
