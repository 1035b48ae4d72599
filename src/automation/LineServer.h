// A line-oriented TCP server: accepts clients and delivers what each sends one line at a time.
#pragma once

#include <QDateTime>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <string>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace automation {

// One connected client. Received bytes are assembled into lines ended by CR LF; a backspace
// removes the byte before it from the line being assembled, a tab becomes blanks up to the next
// multiple of 8 columns, nothing is echoed. More than kLineLimit bytes waiting without a line
// end is an overflow (OnClientLineLimit).
//
// Robustness: reading from the socket is bounded (kReadBufferSize), so a flood is throttled by
// TCP itself; output waiting for a client that does not take it is capped at kMaxPendingOutput,
// beyond which the output is dropped and the client is closed with OnClientError
// ("EOutputOverflow"); a close that cannot flush within kCloseTimeoutMs is forced; TCP keep-alive
// is on, so a half-open connection ends with a socket error in the end.
//
// The server owns its clients and frees them (deleteLater) after they have closed: keep a
// QPointer across anything that processes events.
class TRemoteClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kLineLimit = 80;
    static constexpr qint64 kMaxPendingOutput = 1024 * 1024;
    static constexpr qint64 kReadBufferSize = 64 * 1024;
    static constexpr int kCloseTimeoutMs = 5000;
    // Bytes handled per turn of the event loop; the rest waits for the next turn, so that one
    // client pouring lines shares the UI thread with the other clients and the serial port.
    static constexpr qint64 kReadPerTurn = 4096;

    explicit TRemoteClient(QTcpSocket* socket, QObject* parent = nullptr);
    ~TRemoteClient() override;

    // The latest line received, without its line end (set by the line handler).
    std::string ClientLine;
    // When the client connected.
    QDateTime ConnectedAt;

    // Addresses as dotted IPv4 text, ports as decimal text, "error" when unknown. Taken at
    // connection, so they stay readable after the close.
    QString peerAddress() const { return m_peerAddress; }
    QString peerPort() const { return m_peerPort; }
    QString localAddress() const { return m_localAddress; }
    QString localPort() const { return m_localPort; }

    // Queues bytes for the client unchanged; nothing once closed or overflowed. Never emits
    // a signal itself: an overflow is reported from the event loop.
    void send(const std::string& bytes);
    // Discards what was received and not yet handled, drops waiting output, closes now.
    void closeNow();
    // Closes once the line handler running now has returned (at once when none runs); the
    // output queued so far is still delivered.
    void closeAfterHandler();
    bool isClosed() const { return m_closed; }
    qint64 pendingOutput() const;

signals:
    // One complete line, still ending in CR LF.
    void OnClientLine(automation::TRemoteClient* client, const std::string& line);
    // More than kLineLimit bytes without a line end. The handler is expected to close the
    // client; it is closed after the handler in any case.
    void OnClientLineLimit(automation::TRemoteClient* client);
    // A failure of the connection (socket error, output overflow); the client is closed after.
    void OnClientError(automation::TRemoteClient* client, const QString& className, const QString& message);
    // The connection has closed, whoever closed it. Emitted once.
    void closed(automation::TRemoteClient* client);

private:
    void onReadyRead();
    void processBytes(qint64 budget);
    void onDisconnected();
    bool feed(char c); // true when a line is complete in m_line
    void onSocketError();
    void reportOverflow();
    void finish();
    void gracefulClose();

    QTcpSocket* m_socket;
    QTimer* m_closeTimer;
    std::string m_line;
    bool m_pendingCr = false;
    bool m_inHandler = false;
    bool m_reading = false;
    bool m_continueQueued = false;
    bool m_closeRequested = false;
    bool m_overflowed = false;
    bool m_closed = false;
    QString m_peerAddress;
    QString m_peerPort;
    QString m_localAddress;
    QString m_localPort;
};

// The server socket and its list of clients, in connection order.
class TLineServer : public QObject {
    Q_OBJECT
public:
    explicit TLineServer(QObject* parent = nullptr);
    ~TLineServer() override;

    // Sent to every new client, followed by CR LF, after clientConnected.
    QString banner;

    // Starts listening; false with the system's reason when it cannot. Stops a listen first.
    bool listen(const QHostAddress& address, quint16 port, QString* reason = nullptr);
    void stopListening();
    bool isListening() const;
    quint16 serverPort() const; // the port listened on (the chosen one for port 0)

    int clientCount() const { return int(m_clients.size()); }
    TRemoteClient* client(int index) const;
    // A snapshot that stays safe while clients come and go.
    std::vector<QPointer<TRemoteClient>> clientsSnapshot() const;

signals:
    // A client was accepted; raised before the banner is sent. Install the line handlers here.
    void clientConnected(automation::TRemoteClient* client);
    // A client closed; it is freed after this returns to the event loop.
    void clientDisconnected(automation::TRemoteClient* client);
    // Accepting failed (e.g. no file descriptors left). The server goes on listening and tries
    // to accept again after kAcceptRetryMs.
    void serverError(const QString& className, const QString& message);

public:
    static constexpr int kAcceptRetryMs = 1000;

private:
    void onNewConnection();
    void onAcceptError();
    void onClientClosed(TRemoteClient* client);

    QTcpServer* m_server;
    QTimer* m_acceptRetry;
    std::vector<TRemoteClient*> m_clients;
};

} // namespace automation
