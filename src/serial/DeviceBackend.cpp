// A system serial device behind QSerialPort.
#include "serial/DeviceBackend.h"

#include "serial/DeviceAccess.h"

#include <QFile>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#endif

namespace serial {

namespace {
// Keeps errors that QSerialPort raises during one of our own calls from being taken for a
// lost device: the call reports its failure itself.
struct CallScope {
    explicit CallScope(int& depth)
        : m_depth(depth)
    {
        ++m_depth;
    }
    ~CallScope() { --m_depth; }
    int& m_depth;
};

#ifdef Q_OS_UNIX
// Changes the terminal settings QSerialPort has no words for (both kinds of flow control at
// once, the XON and XOFF codes). QSerialPort reads the settings afresh before each change it
// makes, so these stay.
QString adjustTermios(int fd, bool hw, bool sw)
{
    termios t {};
    if (::tcgetattr(fd, &t) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (hw)
        t.c_cflag |= CRTSCTS;
    else
        t.c_cflag &= ~CRTSCTS;
    if (sw) {
        t.c_iflag |= IXON | IXOFF;
        t.c_iflag &= ~IXANY;
        t.c_cc[VSTART] = 17;
        t.c_cc[VSTOP] = 19;
    } else {
        t.c_iflag &= ~(IXON | IXOFF | IXANY);
    }
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return {};
}
#endif
} // namespace

DeviceBackend::DeviceBackend(const QString& port, QObject* parent)
    : SerialBackend(parent)
    , m_name(port)
{
    connect(&m_port, &QSerialPort::errorOccurred, this, &DeviceBackend::onError);
    connect(&m_port, &QSerialPort::readyRead, this, [this] {
#ifdef Q_OS_UNIX
        // QSerialPort read by itself after all: its reading is switched off again, and its
        // buffer is taken before the descriptor.
        if (m_readNotifier)
            takeOverReading();
#endif
        emit readyRead();
    });
#ifndef Q_OS_UNIX
    connect(&m_port, &QSerialPort::bytesWritten, this, [this] {
        if (m_waitingForRoom) {
            m_waitingForRoom = false;
            emit readyWrite();
        }
    });
#endif
}

DeviceBackend::~DeviceBackend()
{
    close();
}

#ifdef Q_OS_UNIX
namespace {

// The device's exclusive lock. A port scan elsewhere holds a shared lock for a moment while it
// looks at the device, so a refusal is tried again briefly; a lock that stays taken is a real
// holder. errno tells the last refusal's reason.
bool lockExclusively(int fd)
{
    for (int attempt = 0;; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK || attempt == 10)
            return false;
        ::usleep(2000);
    }
}

} // namespace
#endif

bool DeviceBackend::open(QString* reason)
{
    CallScope scope(m_callDepth);
#ifdef Q_OS_UNIX
    // Look before QSerialPort opens: its open reconfigures the device at once, which would
    // disturb an opener that holds the device under another name or as root. The descriptor
    // stays open until QSerialPort has its own, so no hang-up happens in between.
    // Without root, a device in exclusive mode already refuses this descriptor (EBUSY). Another
    // program's port scan may look at the device for a moment: a device that stays taken for a
    // few tries is held.
    int guard = -1;
    bool busy = false;
    for (int attempt = 0;; ++attempt) {
        guard = ::open(QFile::encodeName(deviceSystemLocation(m_name)).constData(),
            O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        busy = (guard < 0 && errno == EBUSY) || (guard >= 0 && deviceTakenElsewhere(guard));
        if (!busy || attempt == 10)
            break;
        if (guard >= 0)
            ::close(guard);
        ::usleep(5000);
    }
    if (busy) {
        if (guard >= 0)
            ::close(guard);
        OpenFailure failure;
        failure.error = QSerialPort::PermissionError;
        failure.lockHolder = deviceLockHolder(m_name);
        *reason = failure.lockHolder != 0 ? describeOpenFailure(m_name, failure)
                                          : QStringLiteral("%1 is in use (it is open elsewhere)").arg(m_name);
        return false;
    }
    const auto closeGuard = qScopeGuard([guard] {
        if (guard >= 0)
            ::close(guard);
    });
#endif
    m_port.setPortName(m_name);
    m_port.setReadBufferSize(kReadBufferLimit);
    // QSerialPort's defaults (9600 8N1, no flow control) are what every device takes; the
    // chosen settings follow one by one after opening, so one refused does not stop the open.
    m_port.setBaudRate(9600);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port.open(QIODevice::ReadWrite)) {
        *reason
            = describeOpenFailure(m_name, examineOpenFailure(m_name, m_port.error(), m_port.errorString()));
        return false;
    }
#ifdef Q_OS_UNIX
    const int fd = int(m_port.handle());
    if (!lockExclusively(fd)) {
        const int err = errno;
        m_port.close();
        *reason = err == EWOULDBLOCK
            ? QStringLiteral("%1 is in use (it is open elsewhere)").arg(m_name)
            : QStringLiteral("%1: %2").arg(m_name, QString::fromLocal8Bit(std::strerror(err)));
        return false;
    }
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] {
        m_writeNotifier->setEnabled(false);
        emit readyWrite();
    });
    m_readPaused = false;
    m_peeked.clear();
    takeOverReading();
#endif
    m_noModemLines = false;
    m_noCounters = false;
    m_errors = {};
    readCounters(true, nullptr);
    return true;
}

void DeviceBackend::close()
{
    if (m_readNotifier) {
        m_readNotifier->setEnabled(false);
        m_readNotifier->deleteLater();
        m_readNotifier = nullptr;
    }
    m_peeked.clear();
    if (m_writeNotifier) {
        m_writeNotifier->setEnabled(false);
        m_writeNotifier->deleteLater();
        m_writeNotifier = nullptr;
    }
    if (m_port.isOpen())
        m_port.close();
}

#ifdef Q_OS_UNIX
void DeviceBackend::takeOverReading()
{
    for (QSocketNotifier* n : m_port.findChildren<QSocketNotifier*>())
        if (n != m_readNotifier && n != m_writeNotifier && n->type() == QSocketNotifier::Read)
            n->setEnabled(false);
    if (!m_readNotifier) {
        m_readNotifier = new QSocketNotifier(int(m_port.handle()), QSocketNotifier::Read, this);
        connect(m_readNotifier, &QSocketNotifier::activated, this, &DeviceBackend::onReadable);
    }
    m_readNotifier->setEnabled(!m_readPaused);
}

void DeviceBackend::onReadable()
{
    const int fd = int(m_port.handle());
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) {
        emit readyRead();
        return;
    }
    // Readable with nothing waiting: the other end hung up or the device went away. A reader
    // that took the bytes between the system's word and this call leaves no hang-up behind.
    pollfd p { fd, POLLIN, 0 };
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n == 1) { // a byte after all: it waits for the reader
        m_peeked.push_back(c);
        emit readyRead();
        return;
    }
    hangUp(n < 0 ? errno : 0);
}

void DeviceBackend::hangUp(int err)
{
    m_errors.ioError = true;
    // A hung-up terminal reads as end of file; an error number tells more.
    const QString why = err != 0 && err != EAGAIN
        ? QString::fromLocal8Bit(std::strerror(err))
        : QStringLiteral("reading from it failed; the device was removed or hung up");
    const QString reason = QStringLiteral("%1 was disconnected (%2)").arg(m_name, why);
    close();
    emit lost(reason);
}

void DeviceBackend::absorbPortBuffer()
{
    const qint64 buffered = m_port.bytesAvailable();
    if (buffered <= 0)
        return;
    // exactly what it holds, so QSerialPort is not asked to read on
    const QByteArray b = m_port.read(buffered);
    m_peeked.append(b.constData(), size_t(b.size()));
}

qint64 DeviceBackend::readDescriptor(char* data, qint64 maxSize)
{
    // Errors are left to the read notifier: a device that went away also reads as hung up there.
    for (;;) {
        const ssize_t n = ::read(int(m_port.handle()), data, size_t(maxSize));
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return 0;
    }
}
#endif

void DeviceBackend::pauseReadNotifications(bool paused)
{
#ifdef Q_OS_UNIX
    m_readPaused = paused;
    if (m_readNotifier)
        m_readNotifier->setEnabled(!paused);
#else
    Q_UNUSED(paused);
#endif
}

qint64 DeviceBackend::bytesAvailable() const
{
#ifdef Q_OS_UNIX
    if (!m_port.isOpen())
        return 0;
    int waiting = 0;
    if (::ioctl(int(m_port.handle()), FIONREAD, &waiting) != 0)
        waiting = 0;
    return m_port.bytesAvailable() + qint64(m_peeked.size()) + waiting;
#else
    return m_port.bytesAvailable();
#endif
}

void DeviceBackend::onError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError || !m_port.isOpen())
        return;
    if (error == QSerialPort::WriteError)
        m_errors.ioError = true;
    if (m_callDepth > 0)
        return;
    if (error == QSerialPort::ReadError || error == QSerialPort::ResourceError
        || error == QSerialPort::DeviceNotFoundError) {
        m_errors.ioError = true;
        // A hung-up terminal reads as end of file, and Qt then words the error after whatever
        // errno held last: only a resource error carries a text worth showing.
        QString why;
        if (error == QSerialPort::ResourceError && !m_port.errorString().isEmpty())
            why = m_port.errorString();
        else if (error == QSerialPort::DeviceNotFoundError)
            why = QStringLiteral("the device is gone");
        else
            why = QStringLiteral("reading from it failed; the device was removed or hung up");
        const QString reason = QStringLiteral("%1 was disconnected (%2)").arg(m_name, why);
        close();
        emit lost(reason);
    }
}

QString DeviceBackend::refusal(const QString& what)
{
    QString text = m_port.errorString();
    if (m_port.error() == QSerialPort::NoError || text.isEmpty())
        text = QStringLiteral("not supported by the device");
    m_port.clearError();
    return QStringLiteral("%1: %2 refused (%3)").arg(m_name, what, text);
}

QString DeviceBackend::setBaudRate(std::int32_t bps)
{
    CallScope scope(m_callDepth);
    m_port.clearError();
    if (m_port.setBaudRate(bps))
        return {};
    return refusal(QStringLiteral("%1 bits per second").arg(bps));
}

QString DeviceBackend::setDataBits(TDataBits bits)
{
    CallScope scope(m_callDepth);
    static const QSerialPort::DataBits map[]
        = { QSerialPort::Data5, QSerialPort::Data6, QSerialPort::Data7, QSerialPort::Data8 };
    m_port.clearError();
    if (m_port.setDataBits(map[int(bits)]))
        return {};
    return refusal(QStringLiteral("%1 data bits").arg(int(bits) + 5));
}

QString DeviceBackend::setStopBits(TStopBits bits)
{
    CallScope scope(m_callDepth);
    m_port.clearError();
    const QSerialPort::StopBits qt = bits == TStopBits::sb1BITS ? QSerialPort::OneStop
        : bits == TStopBits::sb2BITS                            ? QSerialPort::TwoStop
                                                                : QSerialPort::OneAndHalfStop;
#ifdef Q_OS_UNIX
    // Terminals know one or two stop bits only; QSerialPort would pass 1.5 on as one.
    if (qt == QSerialPort::OneAndHalfStop)
        return QStringLiteral("%1: 1.5 stop bits refused (this system offers 1 or 2 stop bits)").arg(m_name);
#endif
    if (m_port.setStopBits(qt))
        return {};
    return refusal(bits == TStopBits::sb2BITS ? QStringLiteral("2 stop bits") : QStringLiteral("1 stop bit"));
}

QString DeviceBackend::setParity(TParity parity)
{
    CallScope scope(m_callDepth);
    static const QSerialPort::Parity map[] = { QSerialPort::NoParity, QSerialPort::OddParity,
        QSerialPort::EvenParity, QSerialPort::MarkParity, QSerialPort::SpaceParity };
    static const char* const names[]
        = { "no parity", "odd parity", "even parity", "mark parity", "space parity" };
    m_port.clearError();
    if (m_port.setParity(map[int(parity)]))
        return {};
    return refusal(QString::fromLatin1(names[int(parity)]));
}

QString DeviceBackend::setFlowControl(THwHandshaking hw, TSwHandshaking sw)
{
    CallScope scope(m_callDepth);
    const bool useHw = hw == THwHandshaking::hhRTSCTS;
    const bool useSw = sw == TSwHandshaking::shXONXOFF;
    const QString what = useHw && useSw ? QStringLiteral("RTS/CTS and XON/XOFF flow control")
        : useHw                         ? QStringLiteral("RTS/CTS flow control")
        : useSw                         ? QStringLiteral("XON/XOFF flow control")
                                        : QStringLiteral("no flow control");
    m_port.clearError();
    const QSerialPort::FlowControl qt = useHw ? QSerialPort::HardwareControl
        : useSw                               ? QSerialPort::SoftwareControl
                                              : QSerialPort::NoFlowControl;
    if (!m_port.setFlowControl(qt))
        return refusal(what);
#ifdef Q_OS_UNIX
    const QString failed = adjustTermios(int(m_port.handle()), useHw, useSw);
    if (!failed.isEmpty())
        return QStringLiteral("%1: %2 refused (%3)").arg(m_name, what, failed);
#else
    if (useHw && useSw)
        return QStringLiteral("%1: XON/XOFF together with RTS/CTS refused (RTS/CTS only)").arg(m_name);
#endif
    return {};
}

void DeviceBackend::discardBuffers()
{
    CallScope scope(m_callDepth);
    m_port.clear(QSerialPort::AllDirections);
    m_peeked.clear();
}

qint64 DeviceBackend::read(char* data, qint64 maxSize)
{
    CallScope scope(m_callDepth);
#ifdef Q_OS_UNIX
    if (!m_port.isOpen() || maxSize <= 0)
        return 0;
    absorbPortBuffer();
    qint64 taken = 0;
    if (!m_peeked.empty()) {
        taken = std::min<qint64>(maxSize, qint64(m_peeked.size()));
        std::memcpy(data, m_peeked.data(), size_t(taken));
        m_peeked.erase(0, size_t(taken));
    }
    if (taken < maxSize)
        taken += readDescriptor(data + taken, maxSize - taken);
    return taken;
#else
    return std::max<qint64>(m_port.read(data, maxSize), 0);
#endif
}

qint64 DeviceBackend::peek(char* data, qint64 maxSize)
{
    CallScope scope(m_callDepth);
#ifdef Q_OS_UNIX
    if (!m_port.isOpen() || maxSize <= 0)
        return 0;
    absorbPortBuffer();
    // what the descriptor holds joins the peeked bytes, which read() hands out first
    char chunk[4096];
    while (qint64(m_peeked.size()) < maxSize) {
        const qint64 n = readDescriptor(chunk, std::min<qint64>(qint64(sizeof chunk), maxSize - qint64(m_peeked.size())));
        if (n <= 0)
            break;
        m_peeked.append(chunk, size_t(n));
    }
    const qint64 n = std::min<qint64>(maxSize, qint64(m_peeked.size()));
    std::memcpy(data, m_peeked.data(), size_t(n));
    return n;
#else
    return std::max<qint64>(m_port.peek(data, maxSize), 0);
#endif
}

qint64 DeviceBackend::writeSome(const char* data, qint64 count, QString* reason)
{
    if (!m_port.isOpen())
        return -1;
#ifdef Q_OS_UNIX
    // Straight to the device: the count taken is what the system accepted, and nothing is
    // left queued in a buffer of ours after a timeout.
    const int fd = int(m_port.handle());
    for (;;) {
        const ssize_t n = ::write(fd, data, size_t(count));
        if (n >= 0) {
            if (n < count && m_writeNotifier)
                m_writeNotifier->setEnabled(true);
            return n;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (m_writeNotifier)
                m_writeNotifier->setEnabled(true);
            return 0;
        }
        const int err = errno;
        m_errors.ioError = true;
        *reason = QStringLiteral("%1: %2").arg(m_name, QString::fromLocal8Bit(std::strerror(err)));
        if (err == EIO || err == ENXIO || err == ENODEV) {
            // Hung up or unplugged: the same as a failed read.
            const QString lostReason = QStringLiteral("%1 was disconnected (%2)")
                                           .arg(m_name, QString::fromLocal8Bit(std::strerror(err)));
            close();
            emit lost(lostReason);
        }
        return -1;
    }
#else
    CallScope scope(m_callDepth);
    constexpr qint64 kQueueLimit = 4096;
    if (m_port.bytesToWrite() >= kQueueLimit) {
        m_waitingForRoom = true;
        return 0;
    }
    const qint64 n = m_port.write(data, std::min(count, kQueueLimit));
    if (n < 0) {
        m_errors.ioError = true;
        *reason = QStringLiteral("%1: %2").arg(m_name, m_port.errorString());
    }
    return n;
#endif
}

QString DeviceBackend::setDtr(bool on)
{
    CallScope scope(m_callDepth);
    m_port.clearError();
    if (m_port.setDataTerminalReady(on))
        return {};
    return refusal(on ? QStringLiteral("DTR on") : QStringLiteral("DTR off"));
}

QString DeviceBackend::setRts(bool on)
{
    CallScope scope(m_callDepth);
    m_port.clearError();
    if (m_port.setRequestToSend(on))
        return {};
    return refusal(on ? QStringLiteral("RTS on") : QStringLiteral("RTS off"));
}

QString DeviceBackend::setBreak(bool on)
{
    CallScope scope(m_callDepth);
    m_port.clearError();
    if (m_port.setBreakEnabled(on))
        return {};
    return refusal(on ? QStringLiteral("BREAK on") : QStringLiteral("BREAK off"));
}

TModemLines DeviceBackend::modemLines()
{
    CallScope scope(m_callDepth);
    TModemLines lines;
#ifdef Q_OS_UNIX
    // Read ten times a second: straight from the device, and not at all from one that has said
    // it has no modem lines.
    if (m_noModemLines || !m_port.isOpen())
        return lines;
    int bits = 0;
    if (::ioctl(int(m_port.handle()), TIOCMGET, &bits) != 0) {
        if (errno == ENOTTY || errno == EINVAL)
            m_noModemLines = true;
        return lines;
    }
    lines.cts = (bits & TIOCM_CTS) != 0;
    lines.dsr = (bits & TIOCM_DSR) != 0;
    lines.cd = (bits & TIOCM_CAR) != 0;
    lines.ri = (bits & TIOCM_RNG) != 0;
    return lines;
#endif
    // A device without modem lines (a pseudo-terminal) reads as all lines off.
    const QSerialPort::PinoutSignals s = m_port.pinoutSignals();
    m_port.clearError();
    lines.cts = s.testFlag(QSerialPort::ClearToSendSignal);
    lines.dsr = s.testFlag(QSerialPort::DataSetReadySignal);
    lines.cd = s.testFlag(QSerialPort::DataCarrierDetectSignal);
    lines.ri = s.testFlag(QSerialPort::RingIndicatorSignal);
    return lines;
}

void DeviceBackend::readCounters(bool baselineOnly, TLineErrors* errors)
{
#ifdef Q_OS_LINUX
    serial_icounter_struct ic {};
    // A device that keeps no counters (a pseudo-terminal) is not asked again until reopened.
    if (m_noCounters)
        return;
    if (!m_port.isOpen() || ::ioctl(int(m_port.handle()), TIOCGICOUNT, &ic) != 0) {
        m_noCounters = m_port.isOpen() && (errno == ENOTTY || errno == EINVAL);
        m_haveCounters = false;
        return;
    }
    const int now[5] = { ic.frame, ic.parity, ic.overrun, ic.brk, ic.buf_overrun };
    if (!baselineOnly && m_haveCounters && errors) {
        errors->frameError |= now[0] != m_counters[0];
        errors->parityError |= now[1] != m_counters[1];
        errors->overrun |= now[2] != m_counters[2];
        errors->breakDetected |= now[3] != m_counters[3];
        errors->rxOverflow |= now[4] != m_counters[4];
    }
    std::copy(std::begin(now), std::end(now), m_counters);
    m_haveCounters = true;
#else
    Q_UNUSED(baselineOnly);
    Q_UNUSED(errors);
#endif
}

TLineErrors DeviceBackend::takeLineErrors()
{
    TLineErrors e = m_errors;
    m_errors = {};
    readCounters(false, &e);
    return e;
}

} // namespace serial
