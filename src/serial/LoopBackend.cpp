// The built-in "loop://" plug.
#include "serial/LoopBackend.h"

#include <QMetaObject>
#include <algorithm>
#include <cstring>

namespace serial {

LoopBackend::LoopBackend(QObject* parent)
    : SerialBackend(parent)
{
}

// Lines start off at each open and old errors are forgotten, so nothing from an earlier session
// shows in modemLines() or takeLineErrors().
bool LoopBackend::open(QString*)
{
    m_open = true;
    m_dtr = m_rts = m_break = false;
    m_errors = {};
    discardBuffers();
    return true;
}

void LoopBackend::close()
{
    m_open = false;
    discardBuffers();
}

QString LoopBackend::setBaudRate(std::int32_t bps)
{
    if (bps <= 0)
        return QStringLiteral("%1 bits per second is not a valid rate").arg(bps);
    return {};
}

// Emptying the buffer makes room just as reading does, hence freeRoom(): a sender held back by a
// full plug would otherwise wait for a read that has nothing left to take.
void LoopBackend::discardBuffers()
{
    m_buffer.clear();
    m_readPos = 0;
    freeRoom();
}

// A negative maxSize gives 0, so read() can add the result to m_readPos unchecked.
qint64 LoopBackend::peek(char* data, qint64 maxSize)
{
    const qint64 n = std::min(maxSize, bytesAvailable());
    if (n > 0)
        std::memcpy(data, m_buffer.data() + m_readPos, size_t(n));
    return std::max<qint64>(n, 0);
}

qint64 LoopBackend::read(char* data, qint64 maxSize)
{
    const qint64 n = peek(data, maxSize);
    m_readPos += size_t(n);
    if (m_readPos == m_buffer.size()) {
        // Consumed bytes are erased only past 64 KiB and past half the buffer, so small reads do
        // not each shift the rest. With 200000 bytes held and 100001 read, 99999 move to the
        // front.
        m_buffer.clear();
        m_readPos = 0;
    } else if (m_readPos > m_buffer.size() / 2 && m_readPos > 65536) {
        m_buffer.erase(0, m_readPos);
        m_readPos = 0;
    }
    if (n > 0)
        freeRoom();
    return n;
}

// Takes what fits and returns that count. With 1048000 bytes unread, a send of 1000 takes 576 and
// marks the sender as waiting.
qint64 LoopBackend::writeSome(const char* data, qint64 count, QString*)
{
    if (!m_open)
        return -1;
    const qint64 room = std::max<qint64>(kCapacity - bytesAvailable(), 0);
    const qint64 n = std::min(count, room);
    if (n > 0) {
        m_buffer.append(data, size_t(n));
        scheduleReadyRead();
    }
    if (n < count)
        m_senderWaiting = true;
    return n;
}

// Bytes come back through the event loop, as from a device, never inside the send call.
void LoopBackend::scheduleReadyRead()
{
    if (m_readyReadQueued)
        return;
    m_readyReadQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the signal, so a send made by the reader's slot queues a new one.
            m_readyReadQueued = false;
            if (m_open && bytesAvailable() > 0)
                emit readyRead();
        },
        Qt::QueuedConnection);
}

void LoopBackend::freeRoom()
{
    if (!m_senderWaiting || bytesAvailable() >= kCapacity)
        return;
    // One shortfall earns one readyWrite(); the next short write sets the flag again.
    m_senderWaiting = false;
    QMetaObject::invokeMethod(this, &LoopBackend::readyWrite, Qt::QueuedConnection);
}

QString LoopBackend::setDtr(bool on)
{
    m_dtr = on;
    return {};
}

QString LoopBackend::setRts(bool on)
{
    m_rts = on;
    return {};
}

QString LoopBackend::setBreak(bool on)
{
    // Only the change from off to on counts as a break; holding it on adds no second one.
    if (on && !m_break)
        m_errors.breakDetected = true;
    m_break = on;
    return {};
}

TModemLines LoopBackend::modemLines()
{
    TModemLines lines;
    lines.cts = m_rts;
    lines.dsr = m_dtr;
    lines.cd = m_dtr;
    lines.ri = false;
    return lines;
}

TLineErrors LoopBackend::takeLineErrors()
{
    TLineErrors e = m_errors;
    m_errors = {};
    return e;
}

} // namespace serial
