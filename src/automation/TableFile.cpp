// Reading and writing the table file.
#include "automation/TableFile.h"

#include "automation/StringTable.h"

#include <QFile>
#include <string>

namespace automation {

namespace {

// Reads lines ended by CR, LF or CR LF; a final line needs no line end.
class LineReader {
public:
    explicit LineReader(QFile& file)
        : m_file(file)
    {
    }

    bool atEnd()
    {
        fill();
        return m_pos >= m_buf.size() && m_eof;
    }

    std::string readLine()
    {
        std::string line;
        for (;;) {
            fill();
            if (m_pos >= m_buf.size())
                return line;
            const char c = m_buf[m_pos++];
            if (c == '\n')
                return line;
            if (c == '\r') {
                fill();
                if (m_pos < m_buf.size() && m_buf[m_pos] == '\n')
                    ++m_pos;
                return line;
            }
            line.push_back(c);
        }
    }

    bool failed() const { return m_failed; }

private:
    void fill()
    {
        if (m_pos < m_buf.size() || m_eof)
            return;
        m_buf.resize(64 * 1024);
        const qint64 n = m_file.read(m_buf.data(), qint64(m_buf.size()));
        if (n < 0)
            m_failed = true;
        if (n <= 0) {
            m_eof = true;
            m_buf.clear();
        } else {
            m_buf.resize(size_t(n));
        }
        m_pos = 0;
    }

    QFile& m_file;
    std::string m_buf;
    size_t m_pos = 0;
    bool m_eof = false;
    bool m_failed = false;
};

TableFileResult ioError(const QString& what, const QFile& file)
{
    return { TableFileError::EIoError, what + " " + file.fileName() + ": " + file.errorString() };
}

} // namespace

TableFileResult SaveTableFile(const TStringTableModel& table, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return ioError(QStringLiteral("Cannot create file"), file);
    std::string out = "RQT\r\n1.0\r\n";
    for (int row = 0; row < table.RowCount(); ++row) {
        for (int col = 0; col < table.ColCount(); ++col) {
            out += table.cell(col, row);
            out += "\r\n";
        }
    }
    if (file.write(out.data(), qint64(out.size())) != qint64(out.size()) || !file.flush())
        return ioError(QStringLiteral("Cannot write file"), file);
    file.close();
    return {};
}

TableFileResult LoadTableFile(TStringTableModel& table, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ioError(QStringLiteral("Cannot open file"), file);
    LineReader reader(file);
    for (int header = 0; header < 2; ++header) {
        if (reader.atEnd()) {
            if (reader.failed())
                return ioError(QStringLiteral("Cannot read file"), file);
            return { TableFileError::EInvalidFile, QString::fromLatin1(kInvalidFileMessage) };
        }
        reader.readLine();
    }
    for (int row = 0; row < table.RowCount(); ++row) {
        for (int col = 0; col < table.ColCount(); ++col) {
            if (reader.atEnd())
                break; // on with the next row, which finds the end as well
            table.setCell(col, row, reader.readLine());
        }
    }
    if (reader.failed())
        return ioError(QStringLiteral("Cannot read file"), file);
    if (!reader.atEnd())
        return { TableFileError::ETooSmallGrid, QString::fromLatin1(kTooSmallGridMessage) };
    return {};
}

} // namespace automation
