// The line-oriented TCP server and its clients.
#include "automation/LineServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace automation {

namespace {

// An IPv4 address wrapped in an IPv6 one is shown in its plain dotted form.
QString addressText(const QHostAddress& address)
{
    if (address.isNull())
        return QStringLiteral("error");
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    return address.toString();
}

QString portText(quint16 port)
{
    return port == 0 ? QStringLiteral("error") : QString::number(port);
}

} // namespace

// --- TRemoteClient ---

TRemoteClient::TRemoteClient(QTcpSocket* socket, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_closeTimer(new QTimer(this))
{
    // The client takes over the socket, which is then deleted along with it.
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kReadBufferSize);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_peerAddress = addressText(m_socket->peerAddress());
    m_peerPort = portText(m_socket->peerPort());
    m_localAddress = addressText(m_socket->localAddress());
    m_localPort = portText(m_socket->localPort());
    ConnectedAt = QDateTime::currentDateTime();

    m_closeTimer->setSingleShot(true);
    m_closeTimer->setInterval(kCloseTimeoutMs);
    // The timer is started only by gracefulClose() and stopped by finish().
    connect(m_closeTimer, &QTimer::timeout, this, &TRemoteClient::closeNow);
    connect(m_socket, &QTcpSocket::readyRead, this, &TRemoteClient::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &TRemoteClient::onDisconnected);
    // Queued: an error is never reported from inside a call that is sending or closing.
    connect(m_socket, &QTcpSocket::errorOccurred, this, &TRemoteClient::onSocketError, Qt::QueuedConnection);
    // A connection that ended before it was accepted sends no disconnected signal.
    QTimer::singleShot(0, this, [this] {
        // This runs from the event loop, when TLineServer has had time to connect to closed. If
        // the end was already handled, finish() does nothing.
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            finish();
    });
}

TRemoteClient::~TRemoteClient()
{
    m_closed = true;
    // The socket is a child and is destroyed after this body; its signals must not reach an object
    // that is half gone.
    m_socket->disconnect(this);
}

qint64 TRemoteClient::pendingOutput() const
{
    return m_socket->bytesToWrite();
}

// A caller may loop over clients while sending, since no client is closed or removed within this
// call.
void TRemoteClient::send(const std::string& bytes)
{
    if (m_closed || m_overflowed || bytes.empty())
        return;
    // A text is queued whole or not at all. With 1,048,000 bytes waiting, 576 more still fit, but
    // 577 trip the limit. The flag then stays set, so later sends are dropped and the overflow is
    // reported once.
    if (m_socket->bytesToWrite() + qint64(bytes.size()) > kMaxPendingOutput) {
        m_overflowed = true;
        QMetaObject::invokeMethod(this, &TRemoteClient::reportOverflow, Qt::QueuedConnection);
        return;
    }
    m_socket->write(bytes.data(), qint64(bytes.size()));
}

void TRemoteClient::closeNow()
{
    if (m_closed)
        return;
    m_line.clear();
    m_pendingCr = false;
    // Must be set before abort(), which can emit disconnected at once; onDisconnected() then skips
    // the bytes still unread and goes straight to finish().
    m_closeRequested = true;
    m_socket->abort();
    finish();
}

void TRemoteClient::closeAfterHandler()
{
    if (m_closed)
        return;
    m_closeRequested = true;
    // Inside a handler or a read loop only the request is noted. processBytes() stops after the
    // current line, and its caller completes the close.
    if (!m_inHandler && !m_reading)
        gracefulClose();
}

void TRemoteClient::gracefulClose()
{
    if (m_closed)
        return;
    // With nothing left to write the socket may disconnect immediately; otherwise it stays open
    // until the output is flushed.
    m_socket->disconnectFromHost();
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        finish();
    else if (!m_closeTimer->isActive())
        m_closeTimer->start(); // a peer that never takes the rest must not keep us waiting
}

void TRemoteClient::onReadyRead()
{
    // A handler that processes events may bring us back here; the loop further up the stack
    // reads what arrived meanwhile.
    if (m_reading)
        return;
    // A line handler may delete this client; after that not even m_reading may be touched.
    QPointer<TRemoteClient> self(this);
    m_reading = true;
    processBytes(kReadPerTurn);
    if (!self)
        return;
    m_reading = false;
    // A close requested by a handler is carried out here, once the read loop has unwound.
    if (m_closeRequested && !m_closed) {
        gracefulClose();
    } else if (!m_closed && m_socket->bytesAvailable() > 0 && !m_continueQueued) {
        // The rest after the event loop's next turn: a client pouring lines must not keep the
        // other clients and the serial port waiting.
        m_continueQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before reading, so that this turn can queue another one. The queued call
                // is needed because readyRead announces new data only, not what is already
                // buffered.
                m_continueQueued = false;
                onReadyRead();
            },
            Qt::QueuedConnection);
    }
}

void TRemoteClient::onDisconnected()
{
    // What the client sent before it went is still handled, all of it.
    if (!m_closed && !m_closeRequested && !m_reading) {
        QPointer<TRemoteClient> self(this);
        m_reading = true;
        // No per-turn budget here: the socket is gone and no later turn would fetch the rest. self
        // is tested first, as a handler may have deleted the client.
        while (self && !m_closed && !m_closeRequested && m_socket->bytesAvailable() > 0)
            processBytes(m_socket->bytesAvailable());
        if (!self)
            return;
        m_reading = false;
    }
    finish();
}

// Reads until the budget is used, the socket is empty or a close is requested. The budget is
// tested between reads, so the last read may exceed it.
void TRemoteClient::processBytes(qint64 budget)
{
    QPointer<TRemoteClient> self(this);
    char buf[4096];
    for (qint64 taken = 0; taken < budget && !m_closed && !m_closeRequested;) {
        const qint64 n = m_socket->read(buf, sizeof buf);
        taken += n;
        if (n <= 0)
            return;
        for (qint64 i = 0; i < n; ++i) {
            if (!feed(buf[i])) {
                // The limit is tested after each byte: 80 bytes and then CR LF make a valid line,
                // while an 81st byte ends the connection. A CR still waiting for its LF is not
                // counted.
                if (m_line.size() <= size_t(kLineLimit))
                    continue;
                m_line.clear();
                emit OnClientLineLimit(this);
                // Does nothing if the handler has closed the client already.
                if (self)
                    closeNow();
                return;
            }
            std::string line;
            // m_line is emptied before the handler runs, so the next line starts fresh. The
            // handler gets a local string, which stays valid even if the client is deleted
            // meanwhile.
            line.swap(m_line);
            line += "\r\n";
            // Makes closeAfterHandler() wait until the signal has returned.
            m_inHandler = true;
            emit OnClientLine(this, line);
            if (!self)
                return;
            m_inHandler = false;
            if (m_closed || m_closeRequested)
                return; // what follows the line that closed the client is discarded
        }
    }
}

// Only CR LF ends a line; a lone LF is stored like any other byte. For CR CR LF the first CR goes
// into the line and the second one forms the line end.
bool TRemoteClient::feed(char c)
{
    if (m_pendingCr) {
        m_pendingCr = false;
        if (c == '\n')
            return true;
        m_line.push_back('\r'); // a CR not followed by LF is an ordinary byte of the line
    }
    switch (c) {
    case '\r':
        m_pendingCr = true;
        break;
    case '\b':
        // A backspace on an empty line is ignored.
        if (!m_line.empty())
            m_line.pop_back();
        break;
    case '\t':
        // Example: after "ab" a tab adds 8 - 2 = 6 blanks. At a multiple of 8 it adds a full 8.
        m_line.append(8 - m_line.size() % 8, ' ');
        break;
    default:
        m_line.push_back(c);
        break;
    }
    return false;
}

void TRemoteClient::onSocketError()
{
    // The signal arrives queued, so the client may have closed in the meantime.
    if (m_closed)
        return;
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError) {
        // An ordinary close by the peer: disconnected follows (or has come already).
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            finish();
        return;
    }
    emit OnClientError(this, QStringLiteral("ESocketError"), m_socket->errorString());
    closeNow();
}

// Runs from the event loop after send() has set m_overflowed. closeNow() then throws away the
// output still waiting.
void TRemoteClient::reportOverflow()
{
    if (m_closed)
        return;
    emit OnClientError(this, QStringLiteral("EOutputOverflow"),
        QStringLiteral("the client takes no data, more than %1 bytes are waiting").arg(kMaxPendingOutput));
    closeNow();
}

void TRemoteClient::finish()
{
    if (m_closed)
        return;
    // Set before the signal, so that slots calling send() or closeNow() have no effect and closed
    // goes out once.
    m_closed = true;
    m_closeTimer->stop();
    emit closed(this);
}

// --- TLineServer ---

TLineServer::TLineServer(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_acceptRetry(new QTimer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &TLineServer::onNewConnection);
    connect(m_server, &QTcpServer::acceptError, this, &TLineServer::onAcceptError);
    m_acceptRetry->setSingleShot(true);
    m_acceptRetry->setInterval(kAcceptRetryMs);
    connect(m_acceptRetry, &QTimer::timeout, m_server, &QTcpServer::resumeAccepting);
}

void TLineServer::onAcceptError()
{
    // The server has paused accepting; a later try may find resources again.
    emit serverError(QStringLiteral("ESocketError"), m_server->errorString());
    // A slot of serverError may have stopped the server, and then there is nothing to retry.
    if (m_server->isListening())
        m_acceptRetry->start();
}

TLineServer::~TLineServer()
{
    // The clients are children and are deleted by the QObject destructor, after m_clients is gone;
    // none may call back into this object by then.
    for (TRemoteClient* c : m_clients)
        c->disconnect(this);
    m_clients.clear();
}

// Clients already connected are kept. After a failure the server listens on nothing, as the old
// listen has been closed.
bool TLineServer::listen(const QHostAddress& address, quint16 port, QString* reason)
{
    // A retry still pending belongs to the previous listen.
    m_acceptRetry->stop();
    m_server->close();
    if (m_server->listen(address, port))
        return true;
    if (reason)
        *reason = m_server->errorString();
    return false;
}

void TLineServer::stopListening()
{
    m_acceptRetry->stop();
    m_server->close();
}

bool TLineServer::isListening() const
{
    return m_server->isListening();
}

quint16 TLineServer::serverPort() const
{
    return m_server->serverPort();
}

// An index holds only until a client leaves, as the later ones then move up. Out of range gives
// null.
TRemoteClient* TLineServer::client(int index) const
{
    if (index < 0 || index >= clientCount())
        return nullptr;
    return m_clients[size_t(index)];
}

std::vector<QPointer<TRemoteClient>> TLineServer::clientsSnapshot() const
{
    // An entry turns null when its client is freed. Between closing and being freed it is still
    // set, so isClosed() matters too.
    return { m_clients.begin(), m_clients.end() };
}

void TLineServer::onNewConnection()
{
    // One newConnection signal may stand for several waiting connections.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto* c = new TRemoteClient(socket, this);
        connect(c, &TRemoteClient::closed, this, &TLineServer::onClientClosed);
        m_clients.push_back(c);
        // A slot of clientConnected may close or delete the client, and then no banner is sent.
        QPointer<TRemoteClient> guard(c);
        emit clientConnected(c);
        // Banner characters outside Latin-1 are lost in the conversion.
        if (guard && !c->isClosed())
            c->send(banner.toLatin1().toStdString() + "\r\n");
    }
}

void TLineServer::onClientClosed(TRemoteClient* client)
{
    // Removed before the signal, so slots see the list without this client. Deletion is deferred
    // because this runs inside the client's own finish().
    std::erase(m_clients, client);
    emit clientDisconnected(client);
    client->deleteLater();
}

} // namespace automation
