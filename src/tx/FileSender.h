// File sending: the bytes of a file go to the port unchanged, one write per byte, with the
// send delay after each byte and the event loop kept running between bytes.
#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

namespace serial {
class TSerialDriver;
}

namespace tx {

inline const char* const kFileAccessErrorText = "File access error!";
inline const char* const kSendFileFilter
    = "All files (*);;HEX file (*.hex);;BIN file (*.bin);;ASCII text file (*.txt)";

struct TFileSendResult {
    enum class Status { Done, Cancelled, OpenFailed, ReadFailed };
    Status status = Status::Done;
    qint64 size = 0; // bytes in the file (0 when it could not be opened)
    qint64 sent = 0; // bytes handed to the port (dropped ones on a closed port included)
    QString error; // the system's reason for OpenFailed / ReadFailed
};

// The text for status panel 4 once a send has ended: "Send file: N bytes send" (N the file's
// size, also when the port was closed and the bytes were dropped), or the cancel or read
// failure note with the count that went out.
QString fileSendStatusText(const TFileSendResult& result);
// The text for status panel 4 while a file goes out.
QString fileSendProgressText(qint64 sent, qint64 size);

class TFileSender {
public:
    using Progress = std::function<void(qint64 sent, qint64 size)>;

    // driver must outlive the sender.
    explicit TFileSender(serial::TSerialDriver* driver);

    // Sends the file at path. The file is read in pieces, so any size goes; sendDelayMs is read
    // once here. For each byte: one SendBytes, then one pass over the pending events, which is
    // PumpDelay(sendDelayMs) when there is a delay (so the wait also follows the last byte). progress is
    // called about every 100 ms and at the end. Other handlers run between bytes and may send too; a nested
    // send runs to its end first. cancel() stops every running send after its current byte.
    TFileSendResult sendFile(const QString& path, int sendDelayMs, const Progress& progress = {});

    void cancel();
    bool isSending() const { return m_depth > 0; }
    void setDriver(serial::TSerialDriver* driver) { m_driver = driver; }

private:
    serial::TSerialDriver* m_driver;
    int m_depth = 0;
    bool m_cancel = false;
};

} // namespace tx
