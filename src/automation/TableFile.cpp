// Reading and writing the table file.
#include "automation/TableFile.h"

#include "automation/StringTable.h"

#include "common/BoundedFile.h"

#include <QFile>
#include <string>

namespace automation {

namespace {

// Reads lines ended by CR, LF or CR LF from the file's bytes; a final line needs no line end.
class LineReader {
public:
    explicit LineReader(const QByteArray& data)
        : m_data(data)
    {
    }

    bool atEnd() const { return m_pos >= m_data.size(); }

    // Returns the bytes up to the next CR or LF and moves m_pos past that line end. Two line ends
    // in a row yield an empty line, so an empty cell keeps its place. At the end of the data it
    // also returns an empty string, so callers ask atEnd first to tell the two apart.
    std::string readLine()
    {
        const qsizetype start = m_pos;
        while (m_pos < m_data.size() && m_data[m_pos] != '\r' && m_data[m_pos] != '\n')
            ++m_pos;
        std::string line(m_data.constData() + start, size_t(m_pos - start));
        if (m_pos < m_data.size()) {
            // CR LF counts as one line end: in "a\r\nb" m_pos goes from 1 to 3. Otherwise the LF
            // would read as an extra empty line and shift every later cell.
            if (m_data[m_pos] == '\r' && m_pos + 1 < m_data.size() && m_data[m_pos + 1] == '\n')
                ++m_pos;
            ++m_pos;
        }
        return line;
    }

private:
    // Held by reference: the bytes must outlive the reader.
    const QByteArray& m_data;
    qsizetype m_pos = 0;
};

TableFileResult ioError(const QString& what, const QFile& file)
{
    return { TableFileError::EIoError, what + " " + file.fileName() + ": " + file.errorString() };
}

} // namespace

TableFileResult SaveTableFile(const TStringTableModel& table, const QString& path)
{
    // A named pipe would block the write until someone reads it; a device or folder is no table.
    if (const QString refused = common::checkWritableFile(path); !refused.isEmpty())
        return { TableFileError::EIoError, QStringLiteral("Cannot create file ") + refused };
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
    // QFile buffers writes, so a full disk may show only at the flush; without it such a save
    // could be reported as done.
    if (file.write(out.data(), qint64(out.size())) != qint64(out.size()) || !file.flush())
        return ioError(QStringLiteral("Cannot write file"), file);
    file.close();
    return {};
}

TableFileResult LoadTableFile(TStringTableModel& table, const QString& path)
{
    const common::TBoundedRead file
        = common::readBoundedFile(path, common::kMaxTableFileBytes, QStringLiteral("table file"));
    if (!file.ok) {
        // Only CannotRead is an I/O error; a wrong kind of file or one over the limit is
        // unsuitable. TreqrespForm::FormCreate relies on the difference: it shows the unsuitable
        // case and stays silent on the other.
        const bool unsuitable = file.status != common::TBoundedRead::Status::CannotRead;
        return { unsuitable ? TableFileError::EUnsuitableFile : TableFileError::EIoError, file.reason };
    }
    LineReader reader(file.data);
    for (int header = 0; header < 2; ++header) {
        // A file that ends right after its second line passes, and then no cell changes.
        if (reader.atEnd())
            return { TableFileError::EInvalidFile, QString::fromLatin1(kInvalidFileMessage) };
        reader.readLine();
    }
    int cut = 0;
    for (int row = 0; row < table.RowCount(); ++row) {
        for (int col = 0; col < table.ColCount(); ++col) {
            if (reader.atEnd())
                break; // on with the next row, which finds the end as well
            std::string line = reader.readLine();
            // setCell would cut the line too, but without telling; cutting here is what makes the
            // count possible.
            if (line.size() > kMaxCellBytes) {
                line.resize(kMaxCellBytes);
                ++cut;
            }
            table.setCell(col, row, line);
        }
    }
    // A table of 2 columns and 3 rows takes 2 + 6 lines; a ninth leads here. The line end after
    // the last cell is already consumed and does not count as another line.
    if (!reader.atEnd())
        return { TableFileError::ETooSmallGrid, QString::fromLatin1(kTooSmallGridMessage) };
    TableFileResult r;
    // Cut cells are no error: ok() stays true although message is set, so callers have to look at
    // cutCells.
    r.cutCells = cut;
    if (cut > 0)
        r.message = QStringLiteral("%1 cells of %2 were longer than %3 bytes and were cut.")
                        .arg(cut)
                        .arg(path)
                        .arg(kMaxCellBytes);
    return r;
}

} // namespace automation
