// Reading and writing macro files.
#include "tx/MacroFile.h"

#include "common/BoundedFile.h"

#include <QFile>
#include <QStringList>

namespace tx {

TMacroSet::TMacroSet()
    : fileName(QStringLiteral("."))
{
    for (int i = 0; i < kMacroCount; ++i)
        names[size_t(i)] = QStringLiteral("M%1").arg(i + 1);
}

TMacroFileResult saveMacroFile(const QString& path, const TMacroSet& set)
{
    // The whole content is built in memory first, so the file is not opened until everything to
    // write is ready.
    QByteArray out;
    auto line = [&out](const QString& text) {
        out += text.toLatin1();
        out += "\r\n";
    };
    line(QString::fromLatin1(kMacroFileHeader));
    for (int i = 0; i < kMacroCount; ++i) {
        line(set.names[size_t(i)]);
        line(set.texts[size_t(i)]);
    }
    // This must come before the open, because Truncate empties an existing file as soon as it is
    // opened.
    if (const QString refused = common::checkWritableFile(path); !refused.isEmpty())
        return { false, false, QStringLiteral("Cannot write ") + refused };
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return { false, false, QStringLiteral("Cannot write %1: %2").arg(path, f.errorString()) };
    // QFile buffers its writes, so an error such as a full disk may show only at the flush.
    if (f.write(out) != out.size() || !f.flush())
        return { false, false, QStringLiteral("Cannot write %1: %2").arg(path, f.errorString()) };
    return {};
}

namespace {

// Splits at CR, LF or CR LF; a line end after the last line does not start another line.
QStringList splitLines(const QByteArray& data)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n')
            continue;
        // Blank lines are kept as empty strings. The loader finds its fields by line number, so
        // dropping one would shift all the fields after it.
        lines << QString::fromLatin1(data.constData() + start, i - start);
        // Takes CR LF as one line end; otherwise each pair would add an empty line and upset the
        // numbering.
        if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < data.size())
        lines << QString::fromLatin1(data.constData() + start, data.size() - start);
    return lines;
}

} // namespace

TMacroFileResult loadMacroFile(const QString& path, bool oldFormat, TMacroSet& set)
{
    const common::TBoundedRead file
        = common::readBoundedFile(path, common::kMaxMacroFileBytes, QStringLiteral("macro file"));
    if (!file.ok)
        return { false, true, file.reason };
    const QStringList lines = splitLines(file.data);

    // Fields in reading order: (line number counted from 1, target).
    std::vector<std::pair<int, QString*>> fields;
    if (oldFormat) {
        for (int i = 0; i < 12; ++i)
            fields.emplace_back(2 + i, &set.texts[size_t(i)]);
        for (int i = 0; i < 12; ++i)
            fields.emplace_back(15 + i, &set.names[size_t(i)]);
    } else {
        for (int i = 0; i < kMacroCount; ++i) {
            fields.emplace_back(2 * (i + 1), &set.names[size_t(i)]);
            fields.emplace_back(2 * (i + 1) + 1, &set.texts[size_t(i)]);
        }
    }
    for (const auto& [lineNo, target] : fields) {
        // In both layouts the line numbers rise through the list, so once one is missing all later
        // ones are too, and stopping here loses nothing.
        if (lineNo > lines.size()) {
            return { false, false,
                QStringLiteral("%1 has only %2 lines; line %3 is missing, the fields from "
                               "there on keep their values.")
                    .arg(path)
                    .arg(lines.size())
                    .arg(lineNo) };
        }
        *target = lines[lineNo - 1];
    }
    return {};
}

} // namespace tx
