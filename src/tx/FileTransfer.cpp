// The transfer in front of the serial port.
#include "tx/FileTransfer.h"

#include "serial/SerialDriver.h"

#include <QEventLoop>
#include <QFileInfo>

namespace tx {

TFileTransfer::TFileTransfer(serial::TSerialDriver* driver, QObject* parent)
    : QObject(parent)
{
    setDriver(driver);
}

TFileTransfer::~TFileTransfer()
{
    // The handlers use m_session, which is destroyed before the QObject base would drop its
    // connections. Cutting them here keeps a late driver signal from reaching a half-destroyed
    // object.
    disconnect(m_lostConnection);
    disconnect(m_closedConnection);
}

void TFileTransfer::setDriver(serial::TSerialDriver* driver)
{
    // The old driver's signals must go first, or losing a port no longer in use would end a
    // transfer on the new one. On the first call both connections are empty and this does nothing.
    disconnect(m_lostConnection);
    disconnect(m_closedConnection);
    m_driver = driver;
    if (!driver)
        return;
    // Either way the transfer ends at once, not at its next write (a receiver may wait 10 s
    // for the next block): what came in stays in the file.
    m_lostConnection = connect(driver, &serial::TSerialDriver::portLost, this, [this](const QString& reason) {
        if (m_session)
            m_session->linkLost(reason);
    });
    m_closedConnection = connect(driver, &serial::TSerialDriver::portClosed, this, [this] {
        if (m_session)
            m_session->linkLost({});
    });
}

QString TFileTransfer::progressText(
    TTransferProtocol protocol, bool sending, qint64 done, qint64 total, const QString& file)
{
    QString text
        = protocolName(protocol) + (sending ? QStringLiteral(" send: ") : QStringLiteral(" receive: "));
    if (protocol == TTransferProtocol::Ymodem && !file.isEmpty())
        text += file + QLatin1Char(' ');
    // A negative total means the size is unknown, so only the count is shown: 4096 with total -1
    // ends in "4096 bytes".
    if (total >= 0)
        text += QStringLiteral("%1 of %2 bytes").arg(done).arg(total);
    else
        text += QStringLiteral("%1 bytes").arg(done);
    return text;
}

bool TFileTransfer::begin(std::unique_ptr<TTransferSession> session, bool sending, QString* error)
{
    // Copied out now because session is moved away below, while the refusal text and the progress
    // handler still need the protocol.
    const TTransferProtocol protocol = session->protocol();
    auto refuse = [&](const QString& why) {
        if (error)
            *error = protocolName(protocol) + QStringLiteral(": ") + why;
        return false;
    };
    // On any refusal the new session is destroyed with the parameter, and a running transfer is
    // left untouched.
    if (m_session)
        return refuse(QStringLiteral("another transfer is running"));
    if (!m_driver || !m_driver->IsOpen())
        return refuse(QStringLiteral("the port is not connected"));
    if (m_inDelivery && m_inDelivery())
        return refuse(QStringLiteral("cannot start while received data is being handled"));

    // Stored before anything is emitted or started, so that isRunning(), cancel() and
    // takeReceived() already see the transfer from inside the handlers.
    m_session = std::move(session);
    TTransferSession* s = m_session.get();
    connect(s, &TTransferSession::progress, this,
        [this, protocol, sending](qint64 done, qint64 total, const QString& file) {
            emit statusText(progressText(protocol, sending, done, total, file));
        });
    connect(s, &TTransferSession::finished, this, &TFileTransfer::sessionFinished);
    emit started();
    emit statusText(protocolName(protocol)
        + (sending ? QStringLiteral(" send: waiting for the receiver")
                   : QStringLiteral(" receive: waiting for the sender")));
    // Comes after the connections, so a session that finishes within start() is still cleaned up
    // and reported. begin() then returns true although m_session is empty again.
    s->start();
    return true;
}

bool TFileTransfer::startSend(TTransferProtocol protocol, const QStringList& files, QString* error)
{
    // The cast is made here because ITransferLink is a private base: inside make_unique the
    // conversion would not be accessible.
    return begin(
        std::make_unique<TXmodemSender>(static_cast<ITransferLink&>(*this), protocol, files, m_timings), true,
        error);
}

bool TFileTransfer::startReceive(TTransferProtocol protocol, const QString& target, QString* error)
{
    return begin(
        std::make_unique<TXmodemReceiver>(static_cast<ITransferLink&>(*this), protocol, target, m_timings),
        false, error);
}

TTransferResult TFileTransfer::waitFor(bool started, const QString& error)
{
    if (!started) {
        // A refused start gets its own result, so m_last keeps the outcome of the transfer before
        // it.
        TTransferResult r;
        r.status = TTransferResult::Status::Failed;
        r.message = error;
        return r;
    }
    // Every protocol wait is bounded (timeouts and retries), so this ends.
    QEventLoop loop;
    connect(this, &TFileTransfer::finished, &loop, &QEventLoop::quit);
    // A transfer may have ended inside start(), before the loop was connected to finished().
    // Entering the loop then would wait for a signal that has already gone by.
    if (m_session)
        loop.exec();
    return m_last;
}

TTransferResult TFileTransfer::runSend(TTransferProtocol protocol, const QStringList& files)
{
    QString error;
    const bool started = startSend(protocol, files, &error);
    return waitFor(started, error);
}

TTransferResult TFileTransfer::runReceive(TTransferProtocol protocol, const QString& target)
{
    QString error;
    const bool started = startReceive(protocol, target, &error);
    return waitFor(started, error);
}

int TFileTransfer::takeReceived(const char* data, int size)
{
    // A session that takes no bytes at the moment leaves the whole block to the normal receive
    // path, even though it is still running.
    if (!m_session || !m_session->takesBytes())
        return 0;
    return m_session->receive(data, size);
}

void TFileTransfer::cancel()
{
    if (m_session)
        m_session->cancel();
}

bool TFileTransfer::write(const char* data, int size)
{
    if (!m_driver || !m_driver->IsOpen()) {
        m_writeError = QStringLiteral("the port is not connected");
        return false;
    }
    // A partial write counts as a failure: if 100 of 132 bytes are accepted, the session is told
    // false.
    const int sent = m_driver->SendBytes(data, size);
    if (sent == size)
        return true;
    // Checked again because m_driver is a QPointer, which becomes null if the driver was deleted
    // during the write.
    m_writeError = m_driver ? m_driver->lastError() : QString();
    return false;
}

void TFileTransfer::sessionFinished()
{
    if (!m_session)
        return;
    // The result is copied while the session is still owned. By the time the signals below go out
    // m_session is empty, so waitFor() can return m_last and a handler of finished() may start the
    // next transfer.
    m_last = m_session->result();
    // The session is inside its own signal: let it return before it goes.
    m_session.release()->deleteLater();
    emit statusText(m_last.message);
    emit finished(m_last);
}

} // namespace tx
