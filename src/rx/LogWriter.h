// Log files of received data: headed logs (header, text or hexadecimal records, notes, footer)
// and stream logs (the received bytes exactly as they arrived).
#pragma once

#include "rx/RxClock.h"

#include <QFile>
#include <QString>
#include <string>
#include <string_view>

namespace rx {

class TLogWriter {
public:
    enum class Kind { Headed, Stream };

    // Records are collected in memory and written when bufferLimit bytes are waiting, at flush()
    // (the receive handler flushes at the end of every block) and when the log closes.
    explicit TLogWriter(IRxClock& clock, std::size_t bufferLimit = 64 * 1024);
    ~TLogWriter();
    TLogWriter(const TLogWriter&) = delete;
    TLogWriter& operator=(const TLogWriter&) = delete;

    // Creates path (an existing file is emptied); a headed log gets its header, written at once.
    // On failure returns false with the system's reason in error, and no log is open.
    bool start(const QString& path, Kind kind, QString* error);
    // Ends the open log: a headed log gets its footer. Returns false with the reason when the
    // last writes fail; the log is closed either way. Nothing happens when no log is open.
    bool stop(QString* error);
    // Closes the open log without a footer (the main window closing). Pending records are written.
    void closeWithoutFooter();

    bool isOpen() const { return m_open; }
    bool StreamLogActive() const { return isOpen() && m_kind == Kind::Stream; }
    Kind kind() const { return m_kind; }
    QString fileName() const { return m_file.fileName(); }
    // Bytes on the current hexadecimal log line, 0..15; kept from log to log for the whole run.
    int HexLogColumn() const { return m_hexLogColumn; }

    // Record writers for the receive handler. Each returns false when the file refuses the data:
    // the log is then closed and lastError() holds the reason.
    bool writeStreamByte(unsigned char b)
    {
        m_buffer.push_back(char(b));
        return m_buffer.size() < m_bufferLimit || writeOut();
    }
    bool writeStreamBytes(const char* bytes, std::size_t n)
    {
        m_buffer.append(bytes, n);
        return m_buffer.size() < m_bufferLimit || writeOut();
    }
    // How many bytes writeStreamBytes() takes before the file is written to.
    std::size_t bufferRoom() const
    {
        return m_buffer.size() + 1 < m_bufferLimit ? m_bufferLimit - 1 - m_buffer.size() : 0;
    }
    bool writeHexByte(unsigned char b);
    // stamp (may be empty), the line, CR LF; an unfinished hex line of this log is ended first
    bool writeTextLine(std::string_view stamp, std::string_view line);
    bool flush() { return m_buffer.empty() || writeOut(); }

    // A note of the headed log: "*NOTE-yyyy.mm.dd@hh:mm:ss - " + note + CR LF, with the current
    // time; written with the next flush. Fails (with a reason) while no headed log is open.
    bool writeNote(const std::string& note, QString* error);

    QString lastError() const { return m_lastError; }

private:
    bool writeOut();
    std::string dateTimeLine();
    void closeFile();

    IRxClock& m_clock;
    std::size_t m_bufferLimit;
    QFile m_file;
    Kind m_kind = Kind::Headed;
    bool m_open = false; // m_file.isOpen(), read for every received byte
    std::string m_buffer;
    int m_hexLogColumn = 0;
    bool m_hexLineOpen = false; // this log's last hex line has no line end yet
    QString m_lastError;
};

} // namespace rx
