// Files a name may lead to that are no ordinary file to read whole: a named pipe, a link to
// /dev/zero, a folder, a huge sparse file. Made in a test's temporary folder.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

enum class OddFile { NamedPipe, LinkToDevZero, Folder, HugeSparse };

struct OddFileRow {
    const char* name;
    OddFile kind;
    const char* said; // a part of the reason every reader gives
    friend void PrintTo(const OddFileRow& r, std::ostream* os) { *os << r.name; }
};

// The rows every reader is tried with.
inline const OddFileRow kOddFiles[] = {
    { "NamedPipe", OddFile::NamedPipe, "is a named pipe, not a regular file" },
    { "LinkToDevZero", OddFile::LinkToDevZero, "is a device, not a regular file" },
    { "Folder", OddFile::Folder, "is a folder, not a regular file" },
    { "HugeSparse", OddFile::HugeSparse, "is too large (200 MiB;" },
};

// Makes the odd file at path (which must not exist yet); false when the system refused.
inline bool makeOddFile(const QString& path, OddFile kind)
{
    const QByteArray p = QFile::encodeName(path);
    switch (kind) {
    case OddFile::NamedPipe:
        return ::mkfifo(p.constData(), 0600) == 0;
    case OddFile::LinkToDevZero:
        return ::symlink("/dev/zero", p.constData()) == 0;
    case OddFile::Folder:
        return QDir().mkdir(path);
    case OddFile::HugeSparse: {
        // 200 MiB that take no room on the disk: one line without an end, as far as a reader sees.
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.resize(200LL * 1024 * 1024);
    }
    }
    return false;
}

} // namespace testsupport
