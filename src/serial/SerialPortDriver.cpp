// The program's serial port driver: settings, receive delivery and send timeout over a backend.
#include "serial/SerialPortDriver.h"

#include "serial/DeviceBackend.h"
#include "serial/LoopBackend.h"
#include "serial/NetworkBackend.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstring>

namespace serial {

namespace {
// Blocks delivered in one go before the event loop gets a turn again.
constexpr int kBlocksPerPass = 16;
// ReadText's largest result.
constexpr int kReadTextMax = 8192;
// The line's pace is judged over windows of this length.
constexpr qint64 kPaceWindowMs = 100;
} // namespace

SerialPortDriver::SerialPortDriver(QObject* parent)
    : TSerialDriver(parent)
{
    m_txClock.start();
    m_gatherTimer = new QTimer(this);
    // repeating while gathering: each tick is a pass, and the timer is not set anew for each
    m_gatherTimer->setTimerType(Qt::PreciseTimer);
    connect(m_gatherTimer, &QTimer::timeout, this, &SerialPortDriver::deliverBlocks);
}

SerialPortDriver::~SerialPortDriver()
{
    if (m_waitLoop)
        m_waitLoop->quit();
    if (m_backend) {
        m_backend->close();
        delete m_backend.data();
    }
}

std::int32_t SerialPortDriver::requestedRate() const
{
    if (m_settings.comPortSpeed == TBaudRate::brCustom)
        return m_settings.customBR;
    return baudRateValue(m_settings.comPortSpeed);
}

void SerialPortDriver::setComPort(const QString& name)
{
    if (!IsOpen())
        m_settings.comPort = name;
}

void SerialPortDriver::setComPortSpeed(TBaudRate rate)
{
    if (m_settings.comPortSpeed == rate)
        return;
    m_settings.comPortSpeed = rate;
    settingChanged(Setting::Rate);
}

void SerialPortDriver::setCustomBR(std::int32_t bps)
{
    if (m_settings.customBR == bps)
        return;
    m_settings.customBR = bps;
    if (m_settings.comPortSpeed == TBaudRate::brCustom)
        settingChanged(Setting::Rate);
}

void SerialPortDriver::setComPortDataBits(TDataBits bits)
{
    if (m_settings.comPortDataBits == bits)
        return;
    m_settings.comPortDataBits = bits;
    settingChanged(Setting::DataBits);
}

void SerialPortDriver::setComPortStopBits(TStopBits bits)
{
    if (m_settings.comPortStopBits == bits)
        return;
    m_settings.comPortStopBits = bits;
    settingChanged(Setting::StopBits);
}

void SerialPortDriver::setComPortParity(TParity parity)
{
    if (m_settings.comPortParity == parity)
        return;
    m_settings.comPortParity = parity;
    settingChanged(Setting::Parity);
}

void SerialPortDriver::setComPortHwHandshaking(THwHandshaking hw)
{
    if (m_settings.comPortHwHandshaking == hw)
        return;
    m_settings.comPortHwHandshaking = hw;
    settingChanged(Setting::Flow);
}

void SerialPortDriver::setComPortSwHandshaking(TSwHandshaking sw)
{
    if (m_settings.comPortSwHandshaking == sw)
        return;
    m_settings.comPortSwHandshaking = sw;
    settingChanged(Setting::Flow);
}

void SerialPortDriver::setOutputTimeout(int ms)
{
    m_settings.outputTimeout = std::max(ms, 0);
}

void SerialPortDriver::settingChanged(Setting which)
{
    if (!IsOpen())
        return;
    if (applySetting(which))
        m_lastError.clear();
    if (m_backend)
        m_backend->discardBuffers();
}

bool SerialPortDriver::applySetting(Setting which)
{
    QString refused;
    switch (which) {
    case Setting::Rate: {
        const std::int32_t bps = requestedRate();
        if (bps <= 0)
            refused = QStringLiteral("%1 bits per second is not a valid rate").arg(bps);
        else
            refused = m_backend->setBaudRate(bps);
        break;
    }
    case Setting::DataBits:
        refused = m_backend->setDataBits(m_settings.comPortDataBits);
        break;
    case Setting::StopBits:
        refused = m_backend->setStopBits(m_settings.comPortStopBits);
        break;
    case Setting::Parity:
        refused = m_backend->setParity(m_settings.comPortParity);
        break;
    case Setting::Flow:
        refused = m_backend->setFlowControl(m_settings.comPortHwHandshaking, m_settings.comPortSwHandshaking);
        break;
    }
    if (refused.isEmpty())
        return true;
    m_errors.modeError = true;
    report(refused);
    return false;
}

void SerialPortDriver::report(const QString& reason)
{
    m_lastError = reason;
    emit settingRefused(reason);
}

bool SerialPortDriver::OpenPort()
{
    if (IsOpen())
        return true;
    releaseBackend();
    m_lastError.clear();
    const QString name = m_settings.comPort.trimmed();
    if (name.isEmpty()) {
        m_lastError = QStringLiteral("No port is chosen");
        return false;
    }

    SerialBackend* backend = nullptr;
    if (name.compare(QLatin1String(kLoopPortName), Qt::CaseInsensitive) == 0)
        backend = new LoopBackend(this);
    else if (NetworkBackend::isNetworkPort(name))
        backend = new NetworkBackend(name, this);
    else
        backend = new DeviceBackend(name, this);
    QString reason;
    if (!backend->open(&reason)) {
        delete backend;
        m_lastError = reason.isEmpty() ? QStringLiteral("%1 cannot be opened").arg(name) : reason;
        return false;
    }
    m_backend = backend;
    m_errors = {};
    stopGathering();
    m_slowLine = true;
    m_paceBytes = 0;
    m_paceWindow.start();
    m_block.resize(size_t(std::max(m_settings.comPortInBufSize, 1)));
    connect(backend, &SerialBackend::readyRead, this, &SerialPortDriver::onBackendReadyRead);
    connect(backend, &SerialBackend::lost, this, &SerialPortDriver::onBackendLost);
    connect(backend, &SerialBackend::readyWrite, this, &SerialPortDriver::flushQueue);
    m_txStats = {};
    connect(backend, &SerialBackend::connected, this, &SerialPortDriver::portConnected);
    connect(backend, &SerialBackend::refused, this, [this](const QString& reason) {
        m_errors.modeError = true;
        report(reason);
    });

    // Each setting on its own: one the device refuses is reported and the others still apply.
    QStringList refusals;
    for (Setting s :
        { Setting::Rate, Setting::DataBits, Setting::StopBits, Setting::Parity, Setting::Flow }) {
        if (!m_backend)
            return false;
        if (!applySetting(s))
            refusals << m_lastError;
    }
    if (!m_backend)
        return false;
    if (m_settings.enableDTROnOpen) {
        const QString refused = m_backend->setDtr(true);
        if (!refused.isEmpty()) {
            report(refused);
            refusals << refused;
        }
    }
    m_backend->discardBuffers();
    m_lastError = refusals.join(QLatin1Char('\n'));
    return true;
}

void SerialPortDriver::releaseBackend()
{
    if (!m_backend)
        return;
    SerialBackend* b = m_backend.data();
    m_backend = nullptr;
    stopGathering();
    disconnect(b, nullptr, this, nullptr);
    b->close();
    discardQueue(QStringLiteral("the port closed"));
    // A send waiting for room may still hold it on the stack.
    b->deleteLater();
}

void SerialPortDriver::ClosePort()
{
    if (!m_backend)
        return;
    releaseBackend();
    emit portClosed();
}

bool SerialPortDriver::IsOpen() const
{
    return m_backend && m_backend->isOpen();
}

bool SerialPortDriver::IsConnecting() const
{
    return m_backend && m_backend->isConnecting();
}

int SerialPortDriver::SendBytes(const char* data, int count)
{
    if (!IsOpen() || count <= 0 || !data)
        return 0;
    noteSending();
    // What waits in the queue goes out first: the line carries the bytes in the order of the calls.
    flushQueue();
    if (!IsOpen())
        return 0;
    qint64 direct = 0;
    if (queuedBytes() == 0) {
        QString reason;
        const qint64 n = m_backend->writeSome(data, count, &reason);
        if (n < 0) {
            m_errors.ioError = true;
            m_lastError = reason;
            return 0;
        }
        direct = n;
        if (direct == count) {
            m_lastError.clear();
            return count;
        }
    }
    if (!mayWait()) {
        // Inside a delivery (the delivery itself is what makes room on the loop plug) or inside
        // another send's wait: never a wait of our own.
        return queueBounded(data + direct, count - direct) ? count : -int(direct);
    }
    const qint64 start = m_txEnqueued;
    appendToQueue(data + direct, count - direct);
    return waitForQueue(start, m_txEnqueued, count, direct);
}

int SerialPortDriver::waitForQueue(qint64 start, qint64 end, int count, qint64 direct)
{
    QPointer<SerialBackend> backend = m_backend;
    QPointer<SerialPortDriver> self(this);
    const auto handedOver = [&] { return int(direct + std::clamp(m_txWritten, start, end) - start); };
    QDeadlineTimer deadline(m_settings.outputTimeout);
    qint64 lastWritten = m_txWritten;
    while (m_txWritten < end) {
        // The timeout bounds each wait for room: a slow line that keeps taking bytes is no timeout.
        if (m_txWritten != lastWritten) {
            lastWritten = m_txWritten;
            deadline.setRemainingTime(m_settings.outputTimeout);
        } else if (deadline.hasExpired()) {
            // Our bytes the port did not take are dropped; bytes queued behind them stay.
            const qint64 from = std::max(start, m_txWritten);
            const size_t at = m_txHead + size_t(from - m_txWritten);
            m_txQueue.erase(at, size_t(end - from));
            m_txEnqueued -= end - from;
            m_errors.txFull = true;
            m_lastError
                = QStringLiteral("The port took no more data within %1 ms").arg(m_settings.outputTimeout);
            const int sent = int(direct + from - start);
            if (queuedBytes() == 0)
                queueDrained();
            return -sent;
        }
        // Wait for room with the event loop running; the port may be closed or lost meanwhile.
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(backend, &SerialBackend::lost, &loop, &QEventLoop::quit);
        connect(backend, &QObject::destroyed, &loop, &QEventLoop::quit);
        connect(this, &SerialPortDriver::portLost, &loop, &QEventLoop::quit);
        connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
        timer.start(int(std::max<qint64>(deadline.remainingTime(), 0)));
        m_waitLoop = &loop;
        loop.exec();
        if (!self)
            return -int(direct); // the driver was destroyed while waiting (the program is closing)
        m_waitLoop = nullptr;
        if (!backend || backend != m_backend || !backend->isOpen()) {
            m_errors.ioError = true;
            return -handedOver();
        }
    }
    m_lastError.clear();
    return count;
}

bool SerialPortDriver::SendText(const std::string& text)
{
    if (!IsOpen())
        return false;
    if (text.empty())
        return true;
    return SendBytes(text.data(), int(text.size())) == int(text.size());
}

bool SerialPortDriver::QueueText(const std::string& text)
{
    if (!IsOpen())
        return false;
    if (text.empty())
        return true;
    noteSending();
    // Written at the event loop's next turn, together with whatever else was queued by then:
    // lines that come in bursts (a client pouring them) go out in a few writes, not one each.
    if (queuedBytes() + qint64(text.size()) > kSendQueueLimit) {
        flushQueue(); // room for it now, perhaps
        if (!IsOpen())
            return false;
    }
    if (!queueBounded(text.data(), qint64(text.size())))
        return false;
    if (!m_flushQueued) {
        m_flushQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_flushQueued = false;
                flushQueue();
            },
            Qt::QueuedConnection);
    }
    return true;
}

TSendQueueStats SerialPortDriver::sendQueueStats() const
{
    TSendQueueStats s = m_txStats;
    s.queued = queuedBytes();
    return s;
}

void SerialPortDriver::appendToQueue(const char* data, qint64 count)
{
    m_txQueue.append(data, size_t(count));
    m_txEnqueued += count;
    m_txStats.highWater = std::max(m_txStats.highWater, queuedBytes());
}

bool SerialPortDriver::queueBounded(const char* data, qint64 count)
{
    if (count <= 0)
        return true;
    if (queuedBytes() + count > kSendQueueLimit) {
        noteOverflow(count);
        return false;
    }
    appendToQueue(data, count);
    return true;
}

void SerialPortDriver::flushQueue()
{
    if (!m_backend || queuedBytes() == 0)
        return;
    QPointer<SerialBackend> backend = m_backend;
    QString reason;
    const qint64 n = backend->writeSome(m_txQueue.data() + m_txHead, queuedBytes(), &reason);
    if (!backend || backend != m_backend)
        return; // lost inside the write: the queue is gone with the port
    if (n < 0) {
        m_errors.ioError = true;
        m_lastError = reason;
        discardQueue(reason);
        return;
    }
    if (n == 0)
        return; // the port says when it has room again
    m_txHead += size_t(n);
    m_txWritten += n;
    if (m_txHead == m_txQueue.size()) {
        m_txQueue.clear();
        m_txHead = 0;
        queueDrained();
    } else if (m_txHead > 65536 && m_txHead > m_txQueue.size() / 2) {
        m_txQueue.erase(0, m_txHead);
        m_txHead = 0;
    }
    if (m_waitLoop)
        m_waitLoop->quit(); // the waiting send looks at its bytes again
}

void SerialPortDriver::noteOverflow(qint64 bytes)
{
    ++m_txStats.overflows;
    m_txStats.droppedBytes += bytes;
    ++m_txEpisodeOverflows;
    m_txEpisodeDropped += bytes;
    m_errors.txFull = true;
    // Said once when it starts, then at most once a second with the figures so far.
    const qint64 now = m_txClock.elapsed();
    if (m_txOverflowing && now - m_txLastNoteMs < 1000)
        return;
    m_txOverflowing = true;
    m_txLastNoteMs = now;
    emit sendQueueNote(QStringLiteral("Send queue full: %1 bytes in %2 sends dropped")
                           .arg(m_txEpisodeDropped)
                           .arg(m_txEpisodeOverflows));
}

void SerialPortDriver::queueDrained()
{
    if (!m_txOverflowing)
        return;
    const QString note = QStringLiteral("Send queue drained; %1 bytes in %2 sends were dropped while it was full")
                             .arg(m_txEpisodeDropped)
                             .arg(m_txEpisodeOverflows);
    m_txOverflowing = false;
    m_txEpisodeDropped = m_txEpisodeOverflows = 0;
    emit sendQueueNote(note);
}

void SerialPortDriver::discardQueue(const QString& why)
{
    const qint64 lost = queuedBytes();
    m_txQueue.clear();
    m_txHead = 0;
    m_txEnqueued = m_txWritten;
    m_txOverflowing = false;
    m_txEpisodeDropped = m_txEpisodeOverflows = 0;
    if (m_waitLoop)
        m_waitLoop->quit();
    if (lost <= 0)
        return;
    m_txStats.droppedBytes += lost;
    emit sendQueueNote(QStringLiteral("%1 queued bytes were not sent (%2)").arg(lost).arg(why));
}

void SerialPortDriver::SetDtr(bool on)
{
    if (!IsOpen())
        return;
    const QString refused = m_backend->setDtr(on);
    if (refused.isEmpty())
        m_lastError.clear();
    else
        report(refused);
}

void SerialPortDriver::SetRts(bool on)
{
    if (!IsOpen())
        return;
    const QString refused = m_backend->setRts(on);
    if (refused.isEmpty())
        m_lastError.clear();
    else
        report(refused);
}

void SerialPortDriver::SetBreak(bool on)
{
    if (!IsOpen())
        return;
    const QString refused = m_backend->setBreak(on);
    if (refused.isEmpty())
        m_lastError.clear();
    else
        report(refused);
}

TModemLines SerialPortDriver::ReadModemLines()
{
    if (!IsOpen())
        return {};
    return m_backend->modemLines();
}

TLineErrors SerialPortDriver::ReadLineErrors()
{
    TLineErrors e = m_errors;
    m_errors = {};
    if (IsOpen()) {
        const TLineErrors p = m_backend->takeLineErrors();
        e.frameError |= p.frameError;
        e.parityError |= p.parityError;
        e.overrun |= p.overrun;
        e.breakDetected |= p.breakDetected;
        e.ioError |= p.ioError;
        e.modeError |= p.modeError;
        e.rxOverflow |= p.rxOverflow;
        e.txFull |= p.txFull;
    }
    return e;
}

// The text ends at the first zero byte; that byte is consumed with it and what follows it stays
// waiting for the next reading, so no received byte is thrown away.
std::string SerialPortDriver::ReadText()
{
    if (!IsOpen())
        return {};
    char buf[kReadTextMax];
    const qint64 n = m_backend->peek(buf, kReadTextMax);
    if (n <= 0)
        return {};
    const char* zero = static_cast<const char*>(std::memchr(buf, 0, size_t(n)));
    const qint64 textLen = zero ? zero - buf : n;
    m_backend->read(buf, zero ? textLen + 1 : textLen);
    return std::string(buf, size_t(textLen));
}

void SerialPortDriver::onBackendReadyRead()
{
    // While a handler runs, the running delivery picks the new bytes up when it returns; while
    // gathering, the gathering pass does.
    if (!m_delivering && !m_gathering)
        deliverBlocks();
}

void SerialPortDriver::deliverBlocks()
{
    if (m_delivering)
        return;
    m_delivering = true;
    qint64 taken = 0;
    qint64 waiting = -1; // not known
    for (int i = 0; i < kBlocksPerPass && IsOpen(); ++i) {
        const qint64 n = m_backend->read(m_block.data(), qint64(m_block.size()));
        if (n <= 0) {
            waiting = 0;
            break;
        }
        taken += n;
        emit OnReceiveData(m_block.data(), int(n));
        if (!IsOpen())
            break;
        // a block shorter than asked for took all there was, unless more came meanwhile
        waiting = n < qint64(m_block.size()) ? m_backend->bytesAvailable() : -1;
        if (waiting == 0)
            break;
    }
    m_delivering = false;
    if (IsOpen())
        afterPass(taken, waiting < 0 ? m_backend->bytesAvailable() : waiting);
}

void SerialPortDriver::afterPass(qint64 taken, qint64 waiting)
{
    m_paceBytes += taken;
    if (m_gathering && taken >= kFastPass) {
        // Left alone, the line brought more than a slow line does: it is read as it comes. The
        // pace is judged afresh over a window without gathering (which holds a fast line back
        // to what the port buffers meanwhile).
        m_slowLine = false;
        m_paceBytes = 0;
        m_paceWindow.start();
    } else if (const qint64 windowMs = m_paceWindow.elapsed(); windowMs >= kPaceWindowMs) {
        m_slowLine = m_paceBytes * std::max(m_gatherMs, 1) < kGatherBelow * windowMs;
        m_paceBytes = 0;
        m_paceWindow.start();
    }
    const bool talking = m_sinceSend.isValid() && m_sinceSend.elapsed() < kConversationMs;
    if (taken > 0 && m_slowLine && taken < kGatherBelow && !talking && m_gatherMs > 0) {
        // a little came: let the line bring more before the next read
        if (!m_gathering) {
            m_gathering = true;
            m_backend->pauseReadNotifications(true);
            m_gatherTimer->start(m_gatherMs);
        }
        return;
    }
    if (m_gathering) {
        // nothing came while gathering (a quiet spell begins), the line is fast, or the
        // program talks to it: the port says again when bytes arrive, and they are read at once
        m_gathering = false;
        m_gatherTimer->stop();
        m_backend->pauseReadNotifications(false);
    }
    if (waiting > 0)
        queueDelivery();
}

void SerialPortDriver::noteSending()
{
    m_sinceSend.start();
    if (m_gathering && !m_delivering) {
        // the answer's first byte is read as soon as it arrives
        m_gatherTimer->stop();
        m_gathering = false;
        m_backend->pauseReadNotifications(false);
        if (m_backend->bytesAvailable() > 0)
            queueDelivery();
    }
}

void SerialPortDriver::stopGathering()
{
    m_gatherTimer->stop();
    if (m_gathering && m_backend)
        m_backend->pauseReadNotifications(false);
    m_gathering = false;
}

void SerialPortDriver::queueDelivery()
{
    if (m_deliveryQueued)
        return;
    m_deliveryQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_deliveryQueued = false;
            deliverBlocks();
        },
        Qt::QueuedConnection);
}

void SerialPortDriver::onBackendLost(const QString& reason)
{
    if (sender() != m_backend.data())
        return;
    releaseBackend();
    m_errors.ioError = true;
    m_lastError = reason;
    emit portLost(reason);
}

std::unique_ptr<TSerialDriver> createSerialDriver(QObject* parent)
{
    return std::make_unique<SerialPortDriver>(parent);
}

} // namespace serial
