// Network ports: raw TCP and the Telnet com port control client.
#include "serial/NetworkBackend.h"

#include "serial/SerialDriver.h"

#include <QPointer>
#include <QTcpSocket>
#include <algorithm>
#include <cstring>

namespace serial {

namespace {
// Telnet.
constexpr quint8 kIac = 255;
constexpr quint8 kDont = 254;
constexpr quint8 kDo = 253;
constexpr quint8 kWont = 252;
constexpr quint8 kWill = 251;
constexpr quint8 kSb = 250;
constexpr quint8 kSe = 240;
constexpr quint8 kOptBinary = 0;
constexpr quint8 kOptSuppressGoAhead = 3;
constexpr quint8 kOptComPort = 44;

// Com port control commands as the client sends them; the server answers with the code + 100.
constexpr quint8 kSetBaudRate = 1;
constexpr quint8 kSetDataSize = 2;
constexpr quint8 kSetParity = 3;
constexpr quint8 kSetStopSize = 4;
constexpr quint8 kSetControl = 5;
constexpr quint8 kNotifyLineState = 6;
constexpr quint8 kNotifyModemState = 7;
constexpr quint8 kFlowControlSuspend = 8;
constexpr quint8 kFlowControlResume = 9;
constexpr quint8 kSetLineStateMask = 10;
constexpr quint8 kSetModemStateMask = 11;
constexpr quint8 kPurgeData = 12;
constexpr quint8 kServerOffset = 100;

// SET-CONTROL values.
constexpr quint8 kFlowNone = 1;
constexpr quint8 kFlowXonXoff = 2;
constexpr quint8 kFlowHardware = 3;
constexpr quint8 kBreakOn = 5;
constexpr quint8 kBreakOff = 6;
constexpr quint8 kDtrOn = 8;
constexpr quint8 kDtrOff = 9;
constexpr quint8 kRtsOn = 11;
constexpr quint8 kRtsOff = 12;

// Line state bits the client asks to hear about: break, framing, parity and overrun errors.
constexpr quint8 kLineStateMask = 0x1E;
constexpr quint8 kPurgeBoth = 3;
// A subnegotiation longer than this is not one we understand; the rest is dropped.
constexpr int kMaxSubLength = 64;

// Tells which options a server's DO may switch on at our end. WILL is judged separately in
// handleOption(), which does not accept com port control from the server's side.
bool supportedOption(quint8 option)
{
    return option == kOptBinary || option == kOptSuppressGoAhead || option == kOptComPort;
}
} // namespace

// Looks at the prefix only. A text with a good prefix and a bad address still counts as a network
// port, and open() later reports what is wrong with it.
bool NetworkBackend::isNetworkPort(const QString& portText)
{
    const QString t = portText.trimmed();
    return t.startsWith(QLatin1String(kSocketPortPrefix), Qt::CaseInsensitive)
        || t.startsWith(QLatin1String(kRfc2217PortPrefix), Qt::CaseInsensitive);
}

// The pointers must not be null. *protocol is set as soon as the prefix matches, *host and *port
// only on success, *reason only on failure.
bool NetworkBackend::parsePortText(
    const QString& portText, Protocol* protocol, QString* host, quint16* port, QString* reason)
{
    const QString t = portText.trimmed();
    QString rest;
    if (t.startsWith(QLatin1String(kSocketPortPrefix), Qt::CaseInsensitive)) {
        *protocol = Protocol::Raw;
        rest = t.mid(int(std::strlen(kSocketPortPrefix)));
    } else if (t.startsWith(QLatin1String(kRfc2217PortPrefix), Qt::CaseInsensitive)) {
        *protocol = Protocol::ComPortControl;
        rest = t.mid(int(std::strlen(kRfc2217PortPrefix)));
    } else {
        *reason = QStringLiteral("%1 is not a network port").arg(t);
        return false;
    }
    // The example in the message reuses the prefix as the user typed it, up to and including
    // "://".
    const auto malformed = [&] {
        *reason = QStringLiteral("%1: write the address as HOST:PORT (for example %2localhost:2217)")
                      .arg(t, t.left(t.indexOf(QLatin1String("://")) + 3));
        return false;
    };
    // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:2217"
    // splits into "[::1]" and "2217", and the brackets then come off. A result of -1 means no
    // colon, 0 means no host.
    const int colon = rest.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return malformed();
    QString h = rest.left(colon);
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    bool ok = false;
    const uint p = rest.mid(colon + 1).toUInt(&ok);
    // The host is tested again because "[]" becomes empty once its brackets are gone. The range
    // test makes the cast to quint16 below lossless: 65535 passes, 65536 is refused.
    if (h.isEmpty() || !ok || p == 0 || p > 65535)
        return malformed();
    *host = h;
    *port = quint16(p);
    return true;
}

// Nothing is connected here. A bad address is kept in m_parseError for open() to report, since a
// constructor has no result to return.
NetworkBackend::NetworkBackend(const QString& portText, QObject* parent)
    : SerialBackend(parent)
    , m_portText(portText.trimmed())
    , m_socket(new QTcpSocket(this))
{
    // open() recognises a bad address by a non-empty m_parseError alone, so a failed parse must
    // leave some text there.
    if (!parsePortText(m_portText, &m_protocol, &m_host, &m_port, &m_parseError) && m_parseError.isEmpty())
        m_parseError = QStringLiteral("%1 cannot be opened").arg(m_portText);
    // Bounded: when the reader falls behind, TCP's window holds the server back.
    m_socket->setReadBufferSize(kReadAhead);
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        // Whole seconds are shown as seconds: 5000 gives "5 s", 1500 gives "1500 ms".
        const int ms = m_connectTimeoutMs;
        onGone(ms % 1000 == 0 ? QStringLiteral("no connection within %1 s").arg(ms / 1000)
                              : QStringLiteral("no connection within %1 ms").arg(ms));
    });
    connect(m_socket, &QTcpSocket::connected, this, &NetworkBackend::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &NetworkBackend::onSocketReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &NetworkBackend::onBytesWritten);
    // One broken connection can raise both this signal and disconnected(). Both end in onGone(),
    // where the first to get through clears m_open and the second is ignored.
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] { onGone(m_socket->errorString()); });
    connect(m_socket, &QTcpSocket::disconnected, this,
        [this] { onGone(QStringLiteral("The remote host closed the connection")); });
}

NetworkBackend::~NetworkBackend()
{
    m_open = false;
    // The socket dies after this object; its last signals must not reach a half-destroyed one.
    m_socket->disconnect(this);
}

// True means only that connecting has begun; success follows as connected(), failure as lost().
// All state of the previous connection is reset, but baud rate, data bits, parity, stop bits and
// flow control are kept, to be sent once the server accepts com port control.
bool NetworkBackend::open(QString* reason)
{
    if (!m_parseError.isEmpty()) {
        if (reason)
            *reason = m_parseError;
        return false;
    }
    // Set before connectToHost(), because onGone() ignores failures while m_open is false and an
    // immediate one would be lost.
    m_open = true;
    m_connecting = true;
    m_rawNoted = false;
    m_waitingForRoom = false;
    m_beforeConnect.clear();
    m_rx.clear();
    m_rxPos = 0;
    m_modem = {};
    m_errors = {};
    // -1 means nobody has set the line since opening; sendAllSettings() then leaves it as the
    // server has it.
    m_dtr = m_rts = -1;
    m_break = false;
    m_parse = ParseState::Data;
    m_lastWasCr = false;
    m_us.reset();
    m_him.reset();
    m_refusedUs.reset();
    m_refusedHim.reset();
    m_comPortReady = false;
    m_comPortRefusedNoted = false;
    m_suspended = false;
    m_baudRequests = 0;
    m_answers = {};
    // The name lookup and the connect happen in the event loop; the result arrives as a signal.
    m_opening = true;
    m_socket->connectToHost(m_host, m_port);
    m_opening = false;
    // A connection completed inside connectToHost() has already cleared m_connecting and needs no
    // timeout.
    if (m_open && m_connecting)
        m_connectTimer.start(m_connectTimeoutMs);
    return true;
}

void NetworkBackend::close()
{
    // Cleared before abort(), so that the signals abort() raises are ignored by onGone() and a
    // requested close never emits lost().
    m_open = false;
    m_connecting = false;
    m_connectTimer.stop();
    m_socket->abort();
    m_rx.clear();
    m_rxPos = 0;
    m_beforeConnect.clear();
    m_modem = {};
}

// The order matters: m_connecting must be cleared first, since sendRaw() drops bytes while it is
// set, and the option offers go out ahead of the data queued while connecting.
void NetworkBackend::onConnected()
{
    if (!m_open)
        return;
    m_connecting = false;
    m_connectTimer.stop();
    // Turns off the gathering of small packets, which would delay short writes such as single
    // keystrokes.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (m_protocol == Protocol::ComPortControl) {
        // The server's DO in reply to this offer is what makes handleOption() send the line
        // settings. The binary option is negotiated once for each direction.
        sendVerb(kWill, kOptComPort);
        sendVerb(kDo, kOptBinary);
        sendVerb(kWill, kOptBinary);
        sendVerb(kDo, kOptSuppressGoAhead);
        sendVerb(kWill, kOptSuppressGoAhead);
    }
    if (!m_beforeConnect.isEmpty()) {
        // These bytes were already escaped by writeSome(), so they must go out as they are.
        sendRaw(m_beforeConnect);
        m_beforeConnect.clear();
    }
    // A slot on connected() may delete this object or close the port; both are checked before a
    // waiting sender is woken.
    QPointer<NetworkBackend> self(this);
    emit connected();
    if (self && m_open && m_waitingForRoom) {
        m_waitingForRoom = false;
        emit readyWrite();
    }
}

// Common end for the timeout, socket errors and a remote close. It delivers the remaining input
// first, then closes and emits lost() with the first reason received.
void NetworkBackend::onGone(const QString& reason)
{
    if (!m_open)
        return;
    if (m_opening) {
        // A failure noticed inside open() is reported once open() has returned, so that the
        // opener, which is told the port is open, hears about it.
        QMetaObject::invokeMethod(
            this, [this, reason] { onGone(reason); }, Qt::QueuedConnection);
        return;
    }
    QPointer<NetworkBackend> self(this);
    // Bytes that arrived before the end still reach the reader.
    const qint64 before = bytesAvailable();
    // The read-ahead limit is lifted here because abort() below throws away whatever the socket
    // still holds.
    pull(true);
    if (bytesAvailable() > before)
        emit readyRead();
    // The reader's slot may have closed the port or deleted this object; in either case there is
    // no loss left to report.
    if (!self || !m_open)
        return;
    // Cleared before abort() so that its disconnected() signal does not come back in here. Unlike
    // close(), m_rx is left alone, so a reader can still fetch the last bytes after lost().
    m_open = false;
    m_connecting = false;
    m_connectTimer.stop();
    m_socket->abort();
    m_modem = {};
    emit lost(QStringLiteral("%1: %2").arg(m_portText, reason));
}

// Compares the payload before and after, because a packet may hold nothing but Telnet commands,
// and those must not wake the reader.
void NetworkBackend::onSocketReadyRead()
{
    if (!m_open)
        return;
    const qint64 before = bytesAvailable();
    pull();
    if (m_open && bytesAvailable() > before)
        emit readyRead();
}

// The limit is tested before each chunk, so m_rx can pass kReadAhead by up to one chunk of 65536
// bytes. What stays in the socket fills its own bounded buffer until read() makes room.
void NetworkBackend::pull(bool unbounded)
{
    char buf[65536];
    while (m_socket->bytesAvailable() > 0 && (unbounded || bytesAvailable() < kReadAhead)) {
        const qint64 n = m_socket->read(buf, sizeof buf);
        if (n <= 0)
            break;
        decode(buf, n);
    }
}

// Strips Telnet commands from the stream and appends the payload to m_rx. The parser state lives
// in members, so a sequence may be split anywhere: an IAC ending one chunk and an IAC starting the
// next still give one data byte 255.
void NetworkBackend::decode(const char* data, qint64 n)
{
    if (m_protocol == Protocol::Raw) {
        m_rx.append(data, size_t(n));
        return;
    }
    const auto* p = reinterpret_cast<const quint8*>(data);
    const quint8* end = p + n;
    while (p < end) {
        if (m_parse == ParseState::Data) {
            if (m_him[kOptBinary]) {
                // The common case: copy the run up to the next IAC in one go.
                const auto* iac = static_cast<const quint8*>(std::memchr(p, kIac, size_t(end - p)));
                const quint8* stop = iac ? iac : end;
                m_rx.append(reinterpret_cast<const char*>(p), size_t(stop - p));
                p = stop;
                if (p < end) {
                    m_parse = ParseState::Iac;
                    ++p;
                }
                continue;
            }
            // Without binary mode each byte has to be looked at, for the CR rule as well as for
            // IAC.
            const quint8 b = *p++;
            if (b == kIac) {
                m_parse = ParseState::Iac;
                continue;
            }
            // Outside binary mode a CR travels as CR NUL; the NUL is not data.
            if (m_lastWasCr && b == 0) {
                m_lastWasCr = false;
                continue;
            }
            // Remembered across chunks too. CR NUL yields just the CR, while CR LF yields both
            // bytes.
            m_lastWasCr = b == '\r';
            m_rx.push_back(char(b));
            continue;
        }
        const quint8 b = *p++;
        switch (m_parse) {
        case ParseState::Iac:
            if (b == kIac) {
                m_rx.push_back(char(kIac));
                // The 255 is data standing after any CR, so a NUL that follows it is data as well.
                m_lastWasCr = false;
                m_parse = ParseState::Data;
            } else if (b == kDo || b == kDont || b == kWill || b == kWont) {
                m_verb = b;
                m_parse = ParseState::Option;
            } else if (b == kSb) {
                m_sub.clear();
                m_parse = ParseState::Sub;
            } else {
                m_parse = ParseState::Data; // NOP, go-ahead, data mark and the like
            }
            break;
        case ParseState::Option:
            m_parse = ParseState::Data;
            handleOption(m_verb, b);
            break;
        case ParseState::Sub:
            // Bytes beyond the limit are dropped, but the search for the closing IAC goes on,
            // which keeps the parser in step with the stream.
            if (b == kIac)
                m_parse = ParseState::SubIac;
            else if (m_sub.size() < kMaxSubLength)
                m_sub.append(char(b));
            break;
        case ParseState::SubIac:
            // A doubled IAC inside a value is one byte 255, not the end of the subnegotiation.
            if (b == kIac) {
                if (m_sub.size() < kMaxSubLength)
                    m_sub.append(char(kIac));
                m_parse = ParseState::Sub;
            } else {
                // SE ends it; anything else is a broken subnegotiation, ended here all the same.
                m_parse = ParseState::Data;
                handleSubnegotiation();
            }
            break;
        case ParseState::Data:
            break;
        }
    }
}

// Answers only when the state changes, so two ends never echo each other's verbs for ever.
void NetworkBackend::handleOption(quint8 verb, quint8 option)
{
    switch (verb) {
    case kDo:
        if (supportedOption(option)) {
            m_us[option] = true; // offered at connect, so no answer is due
            // A repeated DO finds m_comPortReady set and does not send the settings a second time.
            if (option == kOptComPort && !m_comPortReady) {
                m_comPortReady = true;
                sendAllSettings();
            }
        } else if (!m_refusedUs[option]) {
            // Each unsupported option is refused once per connection; open() clears these marks.
            m_refusedUs[option] = true;
            sendVerb(kWont, option);
        }
        break;
    case kDont:
        if (m_us[option]) {
            m_us[option] = false;
            sendVerb(kWont, option);
        }
        // The user is told once per connection. The port stays open and goes on carrying data.
        if (option == kOptComPort && !m_comPortRefusedNoted) {
            m_comPortReady = false;
            m_comPortRefusedNoted = true;
            emit refused(QStringLiteral("%1: the server offers no com port control; line settings and "
                                        "modem lines have no effect")
                             .arg(m_portText));
        }
        break;
    case kWill:
        // Com port control is missing here on purpose of the roles: this end offers it with WILL,
        // so a server's own WILL for it is answered with DONT.
        if (option == kOptBinary || option == kOptSuppressGoAhead) {
            m_him[option] = true; // asked for at connect, so no answer is due
        } else if (!m_refusedHim[option]) {
            m_refusedHim[option] = true;
            sendVerb(kDont, option);
        }
        break;
    case kWont:
        // Once binary is switched off here, decode() goes back to removing the NUL after a CR.
        if (m_him[option]) {
            m_him[option] = false;
            sendVerb(kDont, option);
        }
        break;
    default:
        break;
    }
}

// m_sub holds the option, the command and then the value. For example 44, 101, 0, 0, 37, 128 is
// the answer to command 1, with the rate 37 * 256 + 128 = 9600.
void NetworkBackend::handleSubnegotiation()
{
    if (m_sub.size() < 2 || quint8(m_sub[0]) != kOptComPort)
        return;
    const quint8 command = quint8(m_sub[1]);
    const QByteArray value = m_sub.mid(2);
    // -1 marks a missing value and keeps it apart from a real 0.
    const auto byte0 = [&value] { return value.isEmpty() ? -1 : int(quint8(value[0])); };
    if (command < kServerOffset)
        return; // a client command from the server side has no meaning here
    switch (command - kServerOffset) {
    case kSetBaudRate:
        // The rate is four bytes, highest first: 0, 1, 194, 0 is 65536 + 49664 = 115200. With two
        // requests under way, the first answer only lowers m_baudRequests to 1; the second brings
        // it to 0 and is compared with m_baud. An answer of 0 is not compared.
        if (value.size() >= 4) {
            m_answers.baudRate = (std::int64_t(quint8(value[0])) << 24) | (quint8(value[1]) << 16)
                | (quint8(value[2]) << 8) | quint8(value[3]);
            // Answers come in the order of the requests: the last one tells what the line runs at.
            if (m_baudRequests > 0 && --m_baudRequests == 0 && m_answers.baudRate != 0
                && m_answers.baudRate != m_baud) {
                emit refused(QStringLiteral("%1: the server runs the line at %2 bits per second, not %3")
                                 .arg(m_portText)
                                 .arg(m_answers.baudRate)
                                 .arg(m_baud));
            }
        }
        break;
    case kSetDataSize:
        m_answers.dataSize = byte0();
        break;
    case kSetParity:
        m_answers.parity = byte0();
        break;
    case kSetStopSize:
        m_answers.stopSize = byte0();
        break;
    case kSetControl:
        m_answers.control = byte0();
        break;
    case kPurgeData:
        m_answers.purge = byte0();
        break;
    case kNotifyLineState: {
        // Errors add up until takeLineErrors() fetches them, so a later notification cannot hide
        // an earlier one. A value of 0x18 records a framing error and a break.
        const int s = byte0();
        if (s < 0)
            return;
        m_errors.overrun |= (s & 0x02) != 0;
        m_errors.parityError |= (s & 0x04) != 0;
        m_errors.frameError |= (s & 0x08) != 0;
        m_errors.breakDetected |= (s & 0x10) != 0;
        return; // notifications are not answers
    }
    case kFlowControlSuspend:
        m_suspended = true; // the server's side is full: hold our data back until it resumes
        return;
    case kFlowControlResume:
        m_suspended = false;
        // The sender is woken here because the socket may have nothing left to write, in which
        // case no bytesWritten() would come to do it.
        if (m_waitingForRoom && m_socket->bytesToWrite() < kWriteLimit) {
            m_waitingForRoom = false;
            emit readyWrite();
        }
        return;
    case kNotifyModemState: {
        // The upper four bits are the present levels and replace the old ones: 0x90 means CTS and
        // CD on, DSR and RI off. The lower four, which only flag changes, are not used.
        const int s = byte0();
        if (s < 0)
            return;
        m_modem.cts = (s & 0x10) != 0;
        m_modem.dsr = (s & 0x20) != 0;
        m_modem.ri = (s & 0x40) != 0;
        m_modem.cd = (s & 0x80) != 0;
        return;
    }
    default:
        return;
    }
    // Reached only by answers to commands; notifications, flow control and unknown codes have
    // returned above.
    ++m_answers.answers;
}

// Bytes are dropped silently while closed or connecting. Settings made that early are not lost,
// since the setters store them for sendAllSettings().
void NetworkBackend::sendRaw(const QByteArray& bytes)
{
    if (m_open && !m_connecting)
        m_socket->write(bytes);
}

void NetworkBackend::sendVerb(quint8 verb, quint8 option)
{
    const char cmd[3] = { char(kIac), char(verb), char(option) };
    sendRaw(QByteArray(cmd, 3));
}

// Wraps a command as IAC SB ... IAC SE and doubles each 255 in the value, which would otherwise
// read as the start of a command. The rate 65280 is 0, 0, 255, 0 and travels as 0, 0, 255, 255, 0.
// The reserve covers six framing bytes and a fully doubled value.
void NetworkBackend::sendComPort(quint8 command, const QByteArray& value)
{
    QByteArray out;
    out.reserve(8 + value.size() * 2);
    out.append(char(kIac)).append(char(kSb)).append(char(kOptComPort)).append(char(command));
    for (char c : value) {
        out.append(c);
        if (quint8(c) == kIac)
            out.append(c);
    }
    out.append(char(kIac)).append(char(kSe));
    sendRaw(out);
}

// Brings the server to the stored state when it accepts com port control. DTR and RTS are sent
// only if someone set them, a break only if one is on. The two masks then ask for line errors and
// for every modem line change.
void NetworkBackend::sendAllSettings()
{
    setBaudRate(m_baud);
    setDataBits(m_dataBits);
    setParity(m_parity);
    setStopBits(m_stopBits);
    sendFlowControl();
    if (m_dtr >= 0)
        sendComPort(kSetControl, m_dtr ? kDtrOn : kDtrOff);
    if (m_rts >= 0)
        sendComPort(kSetControl, m_rts ? kRtsOn : kRtsOff);
    if (m_break)
        sendComPort(kSetControl, kBreakOn);
    sendComPort(kSetLineStateMask, kLineStateMask);
    sendComPort(kSetModemStateMask, quint8(0xFF));
}

// Returned by each setter on a raw connection, but with text only the first time after open(), so
// setting up a port does not repeat the same note for each parameter.
QString NetworkBackend::rawNote()
{
    if (m_rawNoted)
        return {};
    m_rawNoted = true;
    return QStringLiteral("%1 is a plain TCP connection: line settings and modem lines have no effect")
        .arg(m_portText);
}

// The range is checked before the protocol, so a bad rate is refused even on a raw connection. A
// good one is stored whether or not it can be sent yet.
QString NetworkBackend::setBaudRate(std::int32_t bps)
{
    if (bps <= 0)
        return QStringLiteral("%1 bits per second is not a valid rate").arg(bps);
    if (m_protocol == Protocol::Raw)
        return rawNote();
    m_baud = bps;
    if (comPortLive()) {
        const auto v = quint32(bps);
        const char be[4] = { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
        sendComPort(kSetBaudRate, QByteArray(be, 4));
        // Counts only requests really sent; handleSubnegotiation() takes one off per answer.
        ++m_baudRequests;
    }
    return {};
}

QString NetworkBackend::setDataBits(TDataBits bits)
{
    if (m_protocol == Protocol::Raw)
        return rawNote();
    m_dataBits = bits;
    // The wire carries the number of bits itself, so enumerator 0 is sent as 5 and enumerator 3 as
    // 8.
    if (comPortLive())
        sendComPort(kSetDataSize, quint8(5 + int(bits)));
    return {};
}

QString NetworkBackend::setStopBits(TStopBits bits)
{
    if (m_protocol == Protocol::Raw)
        return rawNote();
    m_stopBits = bits;
    if (comPortLive()) {
        // Code 3 is the protocol's one and a half stop bits and serves for whatever is neither one
        // nor two.
        const quint8 v = bits == TStopBits::sb1BITS ? 1 : bits == TStopBits::sb2BITS ? 2 : 3;
        sendComPort(kSetStopSize, v);
    }
    return {};
}

QString NetworkBackend::setParity(TParity parity)
{
    if (m_protocol == Protocol::Raw)
        return rawNote();
    m_parity = parity;
    // Shifted by one because 0 on the wire asks for the current parity instead of setting it.
    if (comPortLive())
        sendComPort(kSetParity, quint8(1 + int(parity)));
    return {};
}

QString NetworkBackend::setFlowControl(THwHandshaking hw, TSwHandshaking sw)
{
    if (m_protocol == Protocol::Raw)
        return rawNote();
    m_hw = hw;
    m_sw = sw;
    if (comPortLive())
        sendFlowControl();
    // The setting has been stored at this point; the text only tells that XON/XOFF was left out,
    // matching the order of the tests in sendFlowControl().
    if (hw == THwHandshaking::hhRTSCTS && sw == TSwHandshaking::shXONXOFF)
        return QStringLiteral("%1 takes one flow control at a time: RTS/CTS is used").arg(m_portText);
    return {};
}

void NetworkBackend::sendFlowControl()
{
    const quint8 v = m_hw == THwHandshaking::hhRTSCTS ? kFlowHardware
        : m_sw == TSwHandshaking::shXONXOFF           ? kFlowXonXoff
                                                      : kFlowNone;
    sendComPort(kSetControl, v);
}

void NetworkBackend::discardBuffers()
{
    m_rx.clear();
    m_rxPos = 0;
    if (m_protocol != Protocol::ComPortControl)
        return;
    // Before the server has taken the option there is nothing stale to purge: its buffers are
    // as new as the connection, and a purge then would drop what was sent while connecting.
    if (comPortLive())
        sendComPort(kPurgeData, kPurgeBoth);
}

// Copies without moving m_rxPos, so the same bytes can be fetched again. Zero or negative sizes
// give 0.
qint64 NetworkBackend::peek(char* data, qint64 maxSize)
{
    const qint64 n = std::min(maxSize, bytesAvailable());
    if (n <= 0)
        return 0;
    std::memcpy(data, m_rx.data() + m_rxPos, size_t(n));
    return n;
}

// Consumed bytes are erased only when they exceed both 64 KiB and half the buffer, which avoids
// moving the remainder on each small read.
qint64 NetworkBackend::read(char* data, qint64 maxSize)
{
    const qint64 n = peek(data, maxSize);
    m_rxPos += size_t(n);
    if (m_rxPos == m_rx.size()) {
        m_rx.clear();
        m_rxPos = 0;
    } else if (m_rxPos > 65536 && m_rxPos > m_rx.size() / 2) {
        m_rx.erase(0, m_rxPos);
        m_rxPos = 0;
    }
    // Room again: take what the socket held back.
    if (m_open && bytesAvailable() < kReadAhead && m_socket->bytesAvailable() > 0)
        pull();
    return n;
}

// Returns how many of the caller's bytes were taken, 0 when there is no room, -1 on failure.
// Doubled IACs are not counted: 65, 255, 66 goes out as four bytes and returns 3.
qint64 NetworkBackend::writeSome(const char* data, qint64 count, QString* reason)
{
    if (!m_open) {
        if (reason)
            *reason = QStringLiteral("%1 is not connected").arg(m_portText);
        return -1;
    }
    // While connecting, the queue to measure is m_beforeConnect, as nothing has reached the socket
    // yet. A server that asked for a pause leaves no room at all.
    const qint64 waiting = m_connecting ? m_beforeConnect.size() : m_socket->bytesToWrite();
    const qint64 room = m_suspended ? 0 : kWriteLimit - waiting;
    if (room <= 0) {
        // A promise of readyWrite(), kept by onConnected(), onBytesWritten() or the server's
        // resume, whichever finds room first.
        m_waitingForRoom = true;
        return 0;
    }
    const qint64 n = std::min(count, room);
    QByteArray out;
    if (m_protocol == Protocol::Raw) {
        // A raw connection needs no escaping, so this only wraps the caller's memory, which it
        // does not own.
        out = QByteArray::fromRawData(data, int(n));
    } else {
        out.reserve(int(n) + 16);
        const char* p = data;
        const char* end = data + n;
        while (p < end) {
            // Each run is copied up to and including the next IAC, then a second IAC is added.
            const auto* iac = static_cast<const char*>(std::memchr(p, char(kIac), size_t(end - p)));
            const char* stop = iac ? iac + 1 : end;
            out.append(p, int(stop - p));
            if (iac)
                out.append(char(kIac));
            p = stop;
        }
    }
    if (m_connecting) {
        m_beforeConnect.append(out);
    } else if (m_socket->write(out) < 0) {
        if (reason)
            *reason = m_socket->errorString();
        return -1;
    }
    if (n < count)
        m_waitingForRoom = true;
    return n;
}

void NetworkBackend::onBytesWritten()
{
    if (m_waitingForRoom && !m_suspended && m_socket->bytesToWrite() < kWriteLimit) {
        // Cleared before the signal, because the slot may write at once and set it again.
        m_waitingForRoom = false;
        emit readyWrite();
    }
}

QString NetworkBackend::setDtr(bool on)
{
    if (m_protocol == Protocol::Raw)
        return rawNote();
    // Stored as 1 or 0, which sets it apart from the -1 of a line never set.
    m_dtr = on ? 1 : 0;
    if (comPortLive())
        sendComPort(kSetControl, on ? kDtrOn : kDtrOff);
    return {};
}

QString NetworkBackend::setRts(bool on)
{
    if (m_protocol == Protocol::Raw)
        return rawNote();
    m_rts = on ? 1 : 0;
    if (comPortLive())
        sendComPort(kSetControl, on ? kRtsOn : kRtsOff);
    return {};
}

QString NetworkBackend::setBreak(bool on)
{
    if (m_protocol == Protocol::Raw)
        return rawNote();
    // Only a change is sent; repeating the present state costs no command.
    if (on == m_break)
        return {};
    m_break = on;
    if (comPortLive())
        sendComPort(kSetControl, on ? kBreakOn : kBreakOff);
    return {};
}

// Hands over what has gathered since the last call and starts afresh, so each error is reported
// once.
TLineErrors NetworkBackend::takeLineErrors()
{
    const TLineErrors e = m_errors;
    m_errors = {};
    return e;
}

} // namespace serial
