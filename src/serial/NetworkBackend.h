// Network ports: raw TCP ("socket://HOST:PORT") and a Telnet com port control client
// ("rfc2217://HOST:PORT"), each behaving as a serial device for connect, loss and reconnect.
#pragma once

#include "serial/SerialBackend.h"

#include <QByteArray>
#include <QTimer>
#include <algorithm>
#include <bitset>
#include <string>

class QTcpSocket;

namespace serial {

// One TCP connection used as a serial port. open() only starts the connection (the name lookup
// and the connect run in the event loop, so a slow host never freezes the window): the port is
// open and isConnecting() until connected() is emitted; bytes sent meanwhile wait and go out
// then. A refused, timed-out or dropped connection emits lost() with the system's reason, after
// the bytes already received have been handed on.
//
// Raw: bytes pass unchanged both ways. A raw connection has no line settings and no modem
// lines: the first setter after each open reports that once, later ones are accepted quietly.
//
// Com port control: the client offers the com port option, binary mode and suppress-go-ahead;
// once the server accepts the option, every line setting, DTR, RTS and BREAK go to the server at
// once (those given while connecting are sent on acceptance), changes while open are followed by
// a purge of the server's buffers (not the acceptance itself: what was sent while connecting stays), and the
// server's modem-state and line-state notifications feed modemLines() and takeLineErrors(); while the server
// has suspended the flow, writeSome() takes nothing (readyWrite() follows its resume). A 255 byte in the data
// is doubled on the wire both ways.
class NetworkBackend final : public SerialBackend {
    Q_OBJECT
public:
    enum class Protocol { Raw, ComPortControl };

    // The longest wait for a connection before the port counts as lost, unless set otherwise.
    static constexpr int kConnectTimeoutMs = 15000;
    // Received bytes decoded ahead of the reader; beyond it TCP's own window holds the server back.
    static constexpr qint64 kReadAhead = 1 << 20;
    // Bytes waiting to go out before writeSome() takes no more.
    static constexpr qint64 kWriteLimit = 256 * 1024;

    // What the server last confirmed of each setting (com port control); -1 until it answered.
    struct ServerAnswers {
        std::int64_t baudRate = -1;
        int dataSize = -1;
        int parity = -1; // 1 none, 2 odd, 3 even, 4 mark, 5 space
        int stopSize = -1; // 1 one, 2 two, 3 one and a half
        int control = -1; // the last control answer (flow, BREAK, DTR or RTS state)
        int purge = -1;
        int answers = 0; // every answer counts, also one repeating the last value
    };

    // True when the port text names a network port (by its prefix, any letter case).
    static bool isNetworkPort(const QString& portText);
    // Splits "socket://HOST:PORT" or "rfc2217://HOST:PORT" ("[v6]" hosts allowed); false with
    // the reason when the text is not of that form.
    static bool parsePortText(
        const QString& portText, Protocol* protocol, QString* host, quint16* port, QString* reason);

    NetworkBackend(const QString& portText, QObject* parent = nullptr);
    ~NetworkBackend() override;

    bool open(QString* reason) override;
    void close() override;
    bool isOpen() const override { return m_open; }
    bool isConnecting() const override { return m_open && m_connecting; }

    QString setBaudRate(std::int32_t bps) override;
    QString setDataBits(TDataBits bits) override;
    QString setStopBits(TStopBits bits) override;
    QString setParity(TParity parity) override;
    QString setFlowControl(THwHandshaking hw, TSwHandshaking sw) override;
    void discardBuffers() override;

    qint64 bytesAvailable() const override { return qint64(m_rx.size() - m_rxPos); }
    qint64 read(char* data, qint64 maxSize) override;
    qint64 peek(char* data, qint64 maxSize) override;
    qint64 writeSome(const char* data, qint64 count, QString* reason) override;

    QString setDtr(bool on) override;
    QString setRts(bool on) override;
    QString setBreak(bool on) override;
    TModemLines modemLines() override { return m_modem; }
    TLineErrors takeLineErrors() override;

    // The wait for a connection, from the next open() on (at least 1 ms). A connect that has not
    // completed by then ends as a lost port: "no connection within 15 s".
    void setConnectTimeout(int ms) { m_connectTimeoutMs = std::max(ms, 1); }
    int connectTimeout() const { return m_connectTimeoutMs; }

    Protocol protocol() const { return m_protocol; }
    // True once the server accepted com port control (never for raw).
    bool comPortControlReady() const { return m_comPortReady; }
    const ServerAnswers& serverAnswers() const { return m_answers; }

private:
    void onConnected();
    void onSocketReadyRead();
    void onBytesWritten();
    // The connection failed or ended: hand on what was received, then report the port lost.
    void onGone(const QString& reason);
    // Reads from the socket into the receive buffer while it has room (all when unbounded).
    void pull(bool unbounded = false);
    void decode(const char* data, qint64 n);
    void handleOption(quint8 verb, quint8 option);
    void handleSubnegotiation();
    void sendRaw(const QByteArray& bytes);
    void sendVerb(quint8 verb, quint8 option);
    void sendComPort(quint8 command, const QByteArray& value);
    void sendComPort(quint8 command, quint8 value) { sendComPort(command, QByteArray(1, char(value))); }
    void sendAllSettings();
    void sendFlowControl();
    QString rawNote();
    // For com port control: sends the setting at once when the server is ready, else keeps it.
    bool comPortLive() const { return m_protocol == Protocol::ComPortControl && m_comPortReady; }

    Protocol m_protocol = Protocol::Raw;
    QString m_portText;
    QString m_host;
    quint16 m_port = 0;
    QString m_parseError;
    QTcpSocket* m_socket = nullptr;
    QTimer m_connectTimer;
    int m_connectTimeoutMs = kConnectTimeoutMs;
    bool m_open = false;
    bool m_connecting = false;
    bool m_opening = false; // inside open()
    bool m_waitingForRoom = false;
    bool m_rawNoted = false;
    QByteArray m_beforeConnect; // encoded bytes sent while connecting
    std::string m_rx; // decoded bytes not yet read start at m_rxPos
    size_t m_rxPos = 0;
    TModemLines m_modem;
    TLineErrors m_errors;

    // Wanted line settings (sent when the server is ready and at each change).
    std::int32_t m_baud = 9600;
    TDataBits m_dataBits = TDataBits::db8BITS;
    TStopBits m_stopBits = TStopBits::sb1BITS;
    TParity m_parity = TParity::ptNONE;
    THwHandshaking m_hw = THwHandshaking::hhNONE;
    TSwHandshaking m_sw = TSwHandshaking::shNONE;
    int m_dtr = -1; // -1 not set since open, else 0 or 1
    int m_rts = -1;
    bool m_break = false;

    // Telnet state.
    enum class ParseState { Data, Iac, Option, Sub, SubIac };
    ParseState m_parse = ParseState::Data;
    quint8 m_verb = 0;
    QByteArray m_sub;
    bool m_lastWasCr = false;
    std::bitset<256> m_us; // options we perform
    std::bitset<256> m_him; // options the server performs
    std::bitset<256> m_refusedUs; // options we already declined to perform
    std::bitset<256> m_refusedHim; // options we already asked the server not to perform
    bool m_comPortReady = false;
    bool m_comPortRefusedNoted = false;
    bool m_suspended = false; // the server asked us to stop sending
    int m_baudRequests = 0; // rate requests not answered yet
    ServerAnswers m_answers;
};

} // namespace serial
