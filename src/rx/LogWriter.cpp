// Log file records and their buffered writing.
#include "rx/LogWriter.h"

#include "common/HexDigits.h"

#include <cstdio>

namespace rx {

namespace {
// Records gather in one memory buffer and reach the file when the buffer hits its limit, on
// flush() or when the log closes. start() opens the file and sets the kind, the record writers
// append, and stop() or closeWithoutFooter() ends the log. A failed write closes the log and
// leaves the reason in m_lastError, so a caller must stop writing once a writer returns false.
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kRule = "-----------------------------------------------";
} // namespace

// A limit of 0 becomes 1, so every record goes to the file at once.
TLogWriter::TLogWriter(IRxClock& clock, std::size_t bufferLimit)
    : m_clock(clock)
    , m_bufferLimit(bufferLimit == 0 ? 1 : bufferLimit)
{
}

TLogWriter::~TLogWriter()
{
    closeWithoutFooter();
}

std::string TLogWriter::dateTimeLine()
{
    const QDateTime now = m_clock.now();
    const QString text = QStringLiteral("Date: ") + m_clock.shortDate(now.date()) + QStringLiteral(" - ")
        + m_clock.longTime(now.time());
    return text.toLatin1().toStdString();
}

bool TLogWriter::start(const QString& path, Kind kind, QString* error)
{
    if (isOpen())
        closeWithoutFooter();
    m_buffer.clear();
    // Only the open-line flag is reset; m_hexLogColumn carries over. If the last log stopped at
    // column 5, the first hex line here ends after 11 values.
    m_hexLineOpen = false;
    m_file.setFileName(path);
    // Unbuffered makes a full disk show up in the result of write() and not later, at close.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        if (error)
            *error = QStringLiteral("Cannot create file \"%1\". %2").arg(path, m_file.errorString());
        return false;
    }
    m_kind = kind;
    m_open = true;
    if (kind == Kind::Headed) {
        m_buffer.append("Kestrane log file").append(kCrLf);
        m_buffer.append(dateTimeLine()).append(kCrLf);
        m_buffer.append(kRule).append(kCrLf);
        // On failure writeOut() has already closed the file, so no log stays open.
        if (!flush()) {
            if (error)
                *error = m_lastError;
            return false;
        }
    }
    return true;
}

bool TLogWriter::stop(QString* error)
{
    if (!isOpen())
        return true;
    if (m_kind == Kind::Headed) {
        // This ends a hex line that is still open; after a finished line it leaves a blank one.
        m_buffer.append(kCrLf);
        m_buffer.append(kRule).append(kCrLf);
        m_buffer.append(dateTimeLine()).append(kCrLf);
        m_buffer.append("End log file").append(kCrLf);
    }
    const bool ok = flush();
    if (!ok && error)
        *error = m_lastError;
    closeFile();
    return ok;
}

void TLogWriter::closeWithoutFooter()
{
    if (!isOpen())
        return;
    flush();
    closeFile();
}

void TLogWriter::closeFile()
{
    m_file.close();
    m_open = false;
    m_buffer.clear();
}

bool TLogWriter::writeOut()
{
    const char* p = m_buffer.data();
    qint64 left = qint64(m_buffer.size());
    while (left > 0) {
        const qint64 n = m_file.write(p, left);
        // A short write just continues from p. A result of 0 counts as a failure, or the loop
        // could spin forever.
        if (n <= 0) {
            // The reason is read before closeFile(), because closing a QFile resets its error
            // string.
            m_lastError = QStringLiteral("Cannot write to file \"%1\". %2")
                              .arg(m_file.fileName(), m_file.errorString());
            closeFile();
            return false;
        }
        p += n;
        left -= n;
    }
    m_buffer.clear();
    return true;
}

bool TLogWriter::writeHexByte(unsigned char b)
{
    m_buffer.push_back(common::hexHigh(b));
    m_buffer.push_back(common::hexLow(b));
    m_buffer.push_back(' ');
    // Column 15 holds the 16th value of a row, so the row ends and the count returns to 0.
    if (m_hexLogColumn == 15) {
        m_buffer.append(kCrLf);
        m_hexLogColumn = 0;
    } else {
        ++m_hexLogColumn;
    }
    m_hexLineOpen = m_hexLogColumn != 0;
    return m_buffer.size() < m_bufferLimit || writeOut();
}

bool TLogWriter::writeTextLine(std::string_view stamp, std::string_view line)
{
    if (m_hexLineOpen) { // a text line after hex values of this log starts a line of its own
        m_buffer.append(kCrLf);
        // Hex values that follow this text begin a full row of 16.
        m_hexLogColumn = 0;
        m_hexLineOpen = false;
    }
    m_buffer.append(stamp).append(line).append(kCrLf);
    return m_buffer.size() < m_bufferLimit || writeOut();
}

bool TLogWriter::writeNote(const std::string& note, QString* error)
{
    if (!isOpen() || m_kind != Kind::Headed) {
        if (error)
            *error = isOpen()
                ? QStringLiteral("The note was not written: a stream log holds the received bytes only.")
                : QStringLiteral("The note was not written: no log file is open.");
        return false;
    }
    const TTimeSample t = sampleOf(m_clock.now());
    char buf[64];
    std::snprintf(buf, sizeof buf, "*NOTE-%2.2d.%2.2d.%2.2d@%2.2d:%2.2d:%2.2d - ", t.year, t.month, t.day,
        t.hour, t.minute, t.second);
    m_buffer.append(buf).append(note).append(kCrLf);
    if (m_buffer.size() >= m_bufferLimit && !writeOut()) {
        if (error)
            *error = m_lastError;
        return false;
    }
    return true;
}

} // namespace rx
