// Searches of the receive box's context menu, as plain functions over its text.
#pragma once

#include <QString>
#include <QStringList>

namespace rx {

// The longest search text "Find Hex Sequence" keeps; longer entries are cut to this length.
constexpr qsizetype kMaxHexSequenceLength = 255;

// "Find": the first line (from the top) that holds needle, exactly and with letter case.
struct TLineMatch {
    bool found = false;
    qsizetype line = 0; // index of the line
    qsizetype column = 0; // offset of the match in that line
    qsizetype crlfOffset = 0; // offset counting each earlier line as its length plus 2 (CR LF)
};
TLineMatch findInLines(const QStringList& lines, const QString& needle);

// "Find Hex Sequence": offset of the first occurrence of needle in text, ignoring letter case;
// -1 when there is none or needle is empty.
qsizetype findSequence(const QString& text, const QString& needle);

} // namespace rx
