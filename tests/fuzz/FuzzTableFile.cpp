// Fuzzer: the request/response table file reader on any file content, then a round trip: what
// was read, saved and read again gives the same cells.
#include "automation/StringTable.h"
#include "automation/TableFile.h"

#include <QDir>
#include <QFile>
#include <cstdlib>
#include <unistd.h>

namespace {

// The process id in the name keeps fuzzer processes running side by side from overwriting each
// other's files.
QString scratchPath(const char* name)
{
    return QDir::temp().filePath(QStringLiteral("kes-fuzz-%1-%2").arg(::getpid()).arg(QLatin1String(name)));
}

void writeFile(const QString& path, const uint8_t* data, size_t size)
{
    // The file closes when f goes out of scope, so the bytes are flushed before the reader opens
    // the same path.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    f.write(reinterpret_cast<const char*>(data), qint64(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString in = scratchPath("in.dat");
    static const QString out = scratchPath("out.dat");
    writeFile(in, data, size);
    automation::TStringTableModel table(2, 9, 1);
    // The result is ignored on purpose: arbitrary bytes may be refused. Whatever the table holds
    // afterwards must still respect the cell limit and survive the round trip.
    automation::LoadTableFile(table, in);
    for (int row = 0; row < table.RowCount(); ++row)
        for (int col = 0; col < table.ColCount(); ++col)
            if (table.cell(col, row).size() > automation::kMaxCellBytes)
                std::abort();
    if (!automation::SaveTableFile(table, out).ok())
        std::abort();
    automation::TStringTableModel again(2, 9, 1);
    // Unlike the first load, this one must succeed, since the input was written by SaveTableFile
    // itself.
    const automation::TableFileResult r = automation::LoadTableFile(again, out);
    if (!r.ok())
        std::abort();
    // The first table sets the loop bounds, and cell() takes the column before the row.
    for (int row = 0; row < table.RowCount(); ++row)
        for (int col = 0; col < table.ColCount(); ++col)
            if (again.cell(col, row) != table.cell(col, row))
                std::abort();
    return 0;
}
