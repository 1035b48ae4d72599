// The remote clients service.
#include "automation/RemoteServer.h"

#include "automation/DateTimeText.h"
#include "common/Latin1.h"

#include <QHostAddress>
#include <QTimer>
#include <algorithm>

namespace automation {

namespace {

// Compares the whole line, so ".HELP" is the command ".help" while ".help " with a blank is not.
// The sizes must be equal before std::equal runs, as it would read past the end of a shorter
// command.
bool equalsIgnoringCase(const std::string& line, const char* command)
{
    const std::string_view cmd(command);
    if (line.size() != cmd.size())
        return false;
    return std::equal(line.begin(), line.end(), cmd.begin(), [](char a, char b) {
        // Only A to Z are folded, whatever the locale: 'H' - 'A' + 'a' gives 'h'. Other bytes,
        // those above 127 included, must match exactly.
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

std::string toBytes(const QString& text)
{
    return common::textToBytes(text);
}

} // namespace

// Sits between the line server and the serial port. A new client is refused or let in by
// refusalFor(). Its lines then come to OnClientLine(), which passes them to checkPassword() while
// the client is in m_awaitingPassword, and otherwise runs a dot command or writes to the port.
// Text for the clients goes out through remoteSendToAll(). The sets hold client pointers, which
// LineServerClientDisconnect() takes out again.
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
    // Keeps what was asked for, not whether listening worked. After a failure it stays true, so
    // the next change of port or address tries again.
    m_enabled = on;
    if (on)
        listenNow();
    else
        m_server.stopListening();
    emit listeningChanged();
}

void TRemoteServer::setPortText(const QString& text)
{
    m_server.stopListening();
    m_portText = text;
    if (m_enabled)
        listenNow();
    emit listeningChanged();
}

void TRemoteServer::setAccess(const TRemoteAccess& access)
{
    // Has to be worked out before m_access is overwritten. Only a new listening place restarts the
    // listening; the password, allow list, read-only switch and client bound take effect without
    // it.
    const bool moved = access.listenOn != m_access.listenOn || access.listenAddress != m_access.listenAddress;
    m_access = access;
    if (access.passwordHash.isEmpty()) {
        // No password any more: those waiting to give one are in (not those being closed).
        for (auto it = m_awaitingPassword.begin(); it != m_awaitingPassword.end();)
            it = m_wrongPassword.contains(*it) ? std::next(it) : m_awaitingPassword.erase(it);
    }
    m_allowListError.clear();
    // A list that failed to parse is empty, and an empty list allows everyone. The error text is
    // what makes refusalFor() turn clients away instead, so it must not stay empty after a
    // failure.
    if (!m_allowList.parse(access.allowedClients, &m_allowListError) && m_allowListError.isEmpty())
        m_allowListError = QStringLiteral("the allowed clients cannot be read");
    if (moved) {
        m_server.stopListening();
        if (m_enabled)
            listenNow();
    }
    emit listeningChanged();
}

QString TRemoteServer::listeningAt() const
{
    if (!m_server.isListening())
        return {};
    QHostAddress a;
    listenAddressOf(m_access, &a, nullptr);
    const QString host = a.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(a.toString())
        : a.toString();
    return host + QLatin1Char(':') + QString::number(m_server.serverPort());
}

bool TRemoteServer::openToEveryone() const
{
    return m_access.listenOn == TListenOn::AllInterfaces && m_access.passwordHash.isEmpty();
}

// Success returns early; the three kinds of failure (bad number, no address, listen refused) meet
// at the one listenFailed below. The callers emit listeningChanged afterwards, so it is not done
// here.
void TRemoteServer::listenNow()
{
    bool ok = false;
    const uint port = m_portText.toUInt(&ok, 10);
    QString reason;
    QHostAddress address;
    // The range is checked before the cast to quint16, which would turn 65536 into 0. Empty text
    // and "-1" already fail the conversion.
    if (!ok || port > 65535) {
        m_server.stopListening();
        reason = QStringLiteral("not a port number");
    } else if (!listenAddressOf(m_access, &address, &reason)) {
        m_server.stopListening();
    } else if (m_server.listen(address, quint16(port), &reason)) {
        AddDisplayLine(QStringLiteral("Waiting for clients on port ") + m_portText + QStringLiteral(" ..."));
        return;
    }
    emit listenFailed(listenFailureText(m_portText), reason);
}

void TRemoteServer::remoteSendToAll(const std::string& text)
{
    // send() never reports anything synchronously, so the list cannot change under the loop.
    for (int i = 0; i < m_server.clientCount(); ++i) {
        TRemoteClient* c = m_server.client(i);
        // The isEmpty() test spares a lookup for each client in the usual case that nobody is
        // waiting.
        if (!m_awaitingPassword.isEmpty() && m_awaitingPassword.contains(c))
            continue; // nothing goes to a client that has not given the password
        c->send(text);
    }
}

// Gives the reason to turn a client away, or empty text to let it in. The first check that fails
// decides which reason is logged.
QString TRemoteServer::refusalFor(TRemoteClient* client)
{
    const QString peer = client->peerAddress();
    if (!m_allowListError.isEmpty())
        return QStringLiteral("the allowed clients are not valid (%1)").arg(m_allowListError);
    if (!m_allowList.allows(QHostAddress(peer)))
        return QStringLiteral("not in the allowed clients");
    // Failures are kept by address without the port, so a new connection from the same address is
    // still locked out. constFind() adds no entry for addresses that never failed.
    const auto f = m_failures.constFind(peer);
    if (f != m_failures.cend() && !f->lockedUntil.hasExpired())
        return QStringLiteral("wrong password, wait %1 ms").arg(f->lockedUntil.remainingTime());
    // The new client is in the count already.
    if (m_access.maxClients > 0 && m_server.clientCount() > m_access.maxClients)
        return QStringLiteral("%1 clients are connected, the most allowed").arg(m_access.maxClients);
    return {};
}

void TRemoteServer::refuse(TRemoteClient* client, const QString& why)
{
    AddDisplayLine(QStringLiteral("Client refused: ") + client->peerAddress() + QStringLiteral(": ") + why);
    // Marked before closing, so that the disconnect handler knows the client however soon it is
    // called. A refused client has no ConnectedAt set here, and the handler must not log a
    // duration for it.
    m_refused.insert(client);
    client->closeNow();
}

void TRemoteServer::LineServerClientConnect(TRemoteClient* client)
{
    // A refused client returns before its line signals are connected, so nothing it sends is
    // handled here.
    if (const QString why = refusalFor(client); !why.isEmpty()) {
        refuse(client, why);
        return;
    }
    AddDisplayLine(QStringLiteral("Client connected. Remote: ") + client->peerAddress() + "/"
        + client->peerPort() + QStringLiteral(" Local: ") + client->localAddress() + "/"
        + client->localPort());
    connect(client, &TRemoteClient::OnClientLine, this, &TRemoteServer::OnClientLine);
    connect(client, &TRemoteClient::OnClientLineLimit, this, &TRemoteServer::OnClientLineLimit);
    connect(client, &TRemoteClient::OnClientError, this, &TRemoteServer::OnClientError);
    client->ConnectedAt = QDateTime::currentDateTime();
    if (!m_access.passwordHash.isEmpty()) {
        // Put on the list before this handler returns, so remoteSendToAll() passes the client over
        // from the start.
        m_awaitingPassword.insert(client);
        // After the banner, which the line server sends once this handler has returned.
        QMetaObject::invokeMethod(
            client, [client] { client->send(kPasswordPrompt); }, Qt::QueuedConnection);
    }
}

void TRemoteServer::LineServerClientDisconnect(TRemoteClient* client)
{
    // The pointers must leave the sets with the client: a later client could be created at the
    // same memory address and would be taken for this one.
    m_awaitingPassword.remove(client);
    m_wrongPassword.remove(client);
    if (m_refused.remove(client))
        return;
    const qint64 seconds = client->ConnectedAt.secsTo(QDateTime::currentDateTime());
    AddDisplayLine(QStringLiteral("Client disconnecting: ") + client->peerAddress() + QStringLiteral("   ")
        + QStringLiteral("Duration: ") + durationText(seconds));
}

void TRemoteServer::OnClientLine(TRemoteClient* client, const std::string& line)
{
    client->ClientLine = line;
    // A reference into the client, so it lasts only as long as the client does. All trailing CR
    // and LF go: "AT\r\n" becomes "AT".
    std::string& text = client->ClientLine;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // Comes before the log line and the commands, so a client without the password can neither run
    // one, apart from .exit, nor have its text logged or sent to the port.
    if (!m_awaitingPassword.isEmpty() && m_awaitingPassword.contains(client)) {
        checkPassword(client); // the line is never logged
        return;
    }
    AddDisplayLine(QStringLiteral("Received from ") + client->peerAddress() + QStringLiteral(": '")
        + common::bytesToText(text) + QStringLiteral("'"));

    if (equalsIgnoringCase(text, ".help")) {
        client->send(kHelpText);
    } else if (equalsIgnoringCase(text, ".exit")) {
        client->closeAfterHandler();
    } else if (equalsIgnoringCase(text, ".time")) {
        client->send(toBytes(dateTimeText(QDateTime::currentDateTime())) + "\r\n");
    } else if (equalsIgnoringCase(text, ".connect")) {
        // Read-only use covers this command as well as typed text; .help, .time and .who still
        // answer.
        if (m_access.readOnly) {
            AddDisplayLine(QStringLiteral("Refused .connect from ") + client->peerAddress()
                + QStringLiteral(": the server is read only"));
            client->send(".connect refused: this server is read only\r\n");
            return;
        }
        // The Connect button may process events (and so close this client): nothing after it.
        if (m_hooks.pressConnect)
            m_hooks.pressConnect();
    } else if (equalsIgnoringCase(text, ".who")) {
        sendWho(client);
    } else if (equalsIgnoringCase(text, ".exception")) {
        // Nothing: kept so that the word never reaches the port.
    } else if (m_access.readOnly) {
        client->send("Read only: not sent to the port\r\n");
    } else if (m_hooks.writeToPort) {
        // The line ending removed above is replaced by exactly one CR LF, whatever the client
        // sent. An empty line reaches the port as a bare CR LF.
        m_hooks.writeToPort(text + "\r\n");
    }
}

// Takes the line from ClientLine, where OnClientLine() has already removed the line ending; with
// it the hash would not match.
void TRemoteServer::checkPassword(TRemoteClient* client)
{
    if (m_wrongPassword.contains(client))
        return; // closing after its wrong password: the rest it sends is ignored
    if (equalsIgnoringCase(client->ClientLine, ".exit")) {
        client->closeAfterHandler(); // leaving is no guess
        return;
    }
    const QString peer = client->peerAddress();
    if (passwordMatches(m_access.passwordHash, client->ClientLine)) {
        // The right password also ends the doubling: the next wrong one from this address starts
        // again at the shortest delay.
        m_failures.remove(peer);
        m_awaitingPassword.remove(client);
        AddDisplayLine(QStringLiteral("Password accepted from ") + peer);
        client->send("Password accepted.\r\n");
        return;
    }
    client->ClientLine.clear();
    // From now on its further lines are ignored, and setAccess() does not let it in if the
    // password is removed before it is closed.
    m_wrongPassword.insert(client);
    Failures& f = m_failures[peer];
    // Doubling with each wrong one from the same address, so guessing gets slow fast.
    const int shift = std::min(f.count, 16);
    // The shift is done in 64 bits and limited to 16, then the result is cut to the maximum. With
    // a base of 1000 ms the first three wrong passwords would give 1000, 2000 and 4000 ms, if the
    // maximum allows.
    const int delay = int(std::min<qint64>(qint64(m_passwordDelayMs) << shift, kMaxPasswordDelayMs));
    ++f.count;
    // The address is locked for as long as this client is kept waiting, so connecting again does
    // not shorten the delay.
    f.lockedUntil = QDeadlineTimer(delay);
    AddDisplayLine(QStringLiteral("Wrong password from ") + peer + QStringLiteral(". Closing after ")
        + QString::number(delay) + QStringLiteral(" ms."));
    // It stays among those awaiting the password, so nothing reaches it or the port meanwhile.
    QTimer::singleShot(delay, client, [client] { client->closeNow(); });
    // Bounds the memory used for addresses that failed once and never came back. Those still
    // locked are kept. It comes last because erasing entries could invalidate the reference f.
    if (m_failures.size() > 4096) {
        for (auto it = m_failures.begin(); it != m_failures.end();)
            it = it->lockedUntil.hasExpired() ? m_failures.erase(it) : std::next(it);
    }
}

void TRemoteServer::LineServerBgException(const QString& className, const QString& message)
{
    AddDisplayLine(QStringLiteral("Server exception occured: ") + className + QStringLiteral(": ") + message);
}

void TRemoteServer::sendWho(TRemoteClient* client)
{
    // The count and the list include clients still waiting to give the password and the one
    // asking. The lines run from the last index to the first, and the answer goes out as one text.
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
    // The client is not marked as refused, so its disconnection is logged with its duration as
    // usual.
    client->closeNow();
}

void TRemoteServer::OnClientError(TRemoteClient* client, const QString& className, const QString& message)
{
    AddDisplayLine(QStringLiteral("Client exception occured: ") + className + QStringLiteral(": ") + message);
    client->closeNow();
}

} // namespace automation
