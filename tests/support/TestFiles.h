// Whole files for tests: random contents from a seed, written and read back in one call.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

namespace testsupport {

// n bytes of every value, the same for the same seed.
inline QByteArray randomBytes(qsizetype n, quint32 seed)
{
    QByteArray data(n, '\0');
    QRandomGenerator rng(seed);
    for (qsizetype i = 0; i < n; ++i)
        data[i] = char(rng.bounded(256));
    return data;
}

// Writes data as the whole file; false when it could not.
inline bool writeWholeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// The whole file, or "<missing>" when it cannot be read.
inline QByteArray readWholeFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace testsupport
