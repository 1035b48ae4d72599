// File sending, read in pieces.
#include "tx/FileSender.h"

#include "serial/SerialDriver.h"
#include "tx/PumpDelay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

namespace tx {

namespace {
// Bounds the memory a send needs, whatever the file's size; it does not change how bytes are
// written, which is still one at a time.
constexpr qint64 kPieceSize = 64 * 1024;
constexpr qint64 kProgressEveryMs = 100;
} // namespace

QString fileSendStatusText(const TFileSendResult& r)
{
    switch (r.status) {
    case TFileSendResult::Status::Cancelled:
        return QStringLiteral("Send file: cancelled after %1 of %2 bytes").arg(r.sent).arg(r.size);
    case TFileSendResult::Status::ReadFailed:
        return QStringLiteral("Send file: read error after %1 bytes send").arg(r.sent);
    // A file that could not be opened shares the plain text, and since its size stayed 0 that
    // reads "Send file: 0 bytes send". Callers that want the reason must look at the status and
    // error.
    case TFileSendResult::Status::OpenFailed:
    case TFileSendResult::Status::Done:
        break;
    }
    return QStringLiteral("Send file: %1 bytes send").arg(r.size);
}

QString fileSendProgressText(qint64 sent, qint64 size)
{
    return QStringLiteral("Send file: %1 of %2 bytes").arg(sent).arg(size);
}

TFileSender::TFileSender(serial::TSerialDriver* driver)
    : m_driver(driver)
{
}

void TFileSender::cancel()
{
    // With no send running the request is dropped.
    if (m_depth > 0)
        m_cancel = true;
}

TFileSendResult TFileSender::sendFile(const QString& path, int sendDelayMs, const Progress& progress)
{
    TFileSendResult r;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        r.status = TFileSendResult::Status::OpenFailed;
        r.error = file.errorString();
        return r;
    }
    r.size = file.size();
    // Only the outermost send clears the flag. A nested send that starts after a cancel leaves it
    // set, so it stops after its own first byte and the outer one still sees the request.
    if (m_depth == 0)
        m_cancel = false;
    // Counted before the first progress call, so a cancel() made from that callback already takes
    // effect.
    ++m_depth;

    QElapsedTimer sinceProgress;
    sinceProgress.start();
    if (progress)
        progress(0, r.size);
    QByteArray piece;
    bool stop = false;
    while (!stop) {
        piece = file.read(kPieceSize);
        // An empty piece means either the end of the file or a failed read; only the file's error
        // state tells them apart.
        if (piece.isEmpty()) {
            if (file.error() != QFileDevice::NoError) {
                r.status = TFileSendResult::Status::ReadFailed;
                r.error = file.errorString();
            }
            break;
        }
        for (qsizetype i = 0; i < piece.size(); ++i) {
            // The driver is looked up again for each byte, so setDriver() during a send applies
            // from the next byte on. Without a driver the bytes are still counted.
            if (m_driver)
                m_driver->SendBytes(piece.constData() + i, 1);
            ++r.sent;
            // One pass of event processing per byte; a send delay waits in that pass.
            if (sendDelayMs > 0)
                PumpDelay(sendDelayMs);
            else
                QCoreApplication::processEvents();
            // Tested after the byte is counted, so a cancel during the last byte's wait reports
            // Cancelled even though sent equals size.
            if (m_cancel) {
                r.status = TFileSendResult::Status::Cancelled;
                stop = true;
                break;
            }
            if (progress && sinceProgress.elapsed() >= kProgressEveryMs) {
                progress(r.sent, r.size);
                sinceProgress.restart();
            }
        }
    }
    // A file that grew or shrank while it was sent reports what went out.
    if (r.status == TFileSendResult::Status::Done)
        r.size = r.sent;
    if (progress)
        progress(r.sent, r.size);
    // The flag survives until the outermost send has left, which is how one cancel() reaches every
    // level.
    if (--m_depth == 0)
        m_cancel = false;
    return r;
}

} // namespace tx
