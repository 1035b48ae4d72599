// The receive box searches.
#include "rx/RxFind.h"

namespace rx {

TLineMatch findInLines(const QStringList& lines, const QString& needle)
{
    // An empty needle returns the default "not found", as indexOf() would otherwise report a match
    // at column 0 of the first line.
    TLineMatch m;
    if (needle.isEmpty())
        return m;
    qsizetype offset = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype at = lines[i].indexOf(needle, 0, Qt::CaseSensitive);
        if (at >= 0) {
            m.found = true;
            m.line = i;
            m.column = at;
            m.crlfOffset = offset + at;
            return m;
        }
        // For the lines "ab" and "cd" and the needle "d", offset is 4 at the second line and
        // crlfOffset becomes 5.
        offset += lines[i].size() + 2;
    }
    return m;
}

qsizetype findSequence(const QString& text, const QString& needle)
{
    if (needle.isEmpty())
        return -1;
    return text.indexOf(needle, 0, Qt::CaseInsensitive);
}

} // namespace rx
