// Readable GoogleTest output for Qt strings.
#pragma once

#include <QString>
#include <QStringList>
#include <ostream>

// Prints Qt values as UTF-8, in QString's own global namespace so GoogleTest's argument-dependent
// lookup finds it.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

// Items a and b print as {a, b}, unquoted; an empty list prints {}.
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '{' << list.join(QStringLiteral(", ")).toStdString() << '}';
}
