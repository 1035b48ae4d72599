// Reading files the user names: only regular files, and only up to a size that suits their kind.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace common {

// The largest file of each kind that is read. Every one of them is read whole into memory, so a
// name that leads somewhere endless (a named pipe, a link to /dev/zero) or to a huge file
// would otherwise hang the program or exhaust its memory.
//
// A script: 8 MiB is some 200,000 lines, far beyond any script written by hand, while the engine
// still tokenizes it at once in a fraction of a second.
inline constexpr qint64 kMaxScriptFileBytes = 8 * 1024 * 1024;
// A macro file holds 49 short lines, a request/response table 20: 1 MiB leaves room for long
// texts and any line ends while keeping a wrong file (a log, a picture) from being taken in.
inline constexpr qint64 kMaxMacroFileBytes = 1024 * 1024;
inline constexpr qint64 kMaxTableFileBytes = 1024 * 1024;
// The settings store holds the script window's text besides a few hundred short values.
inline constexpr qint64 kMaxSettingsFileBytes = kMaxScriptFileBytes + 8 * 1024 * 1024;

// Outcome of a bounded read; reason is ready to show ("/tmp/x.ksc is a named pipe, not a
// regular file") and empty on success.
struct TBoundedRead {
    enum class Status {
        Ok,
        CannotRead, // missing, no permission, a read error: the system's reason
        NotRegular, // a folder, a named pipe, a device, a socket
        TooLarge,
    };
    Status status = Status::CannotRead;
    bool ok = false;
    QByteArray data;
    QString reason;
};

// Reads the whole of path when it is a regular file (a link is followed) of at most maxBytes.
// Never blocks on a named pipe or a device and never reads more than maxBytes + 1 bytes.
// A directory, pipe, device or socket, a file larger than maxBytes, a missing or unreadable
// file: ok false with the reason. what names the file's kind in the reason ("script").
TBoundedRead readBoundedFile(const QString& path, qint64 maxBytes, const QString& what);

// Empty when path may be written as a whole new file: it does not exist yet or is a regular
// file (a link is followed). Otherwise the reason: writing to a named pipe would block until
// someone reads it, writing to a device or a directory makes no sense.
QString checkWritableFile(const QString& path);

// Opens path into file with mode (ReadOnly, or WriteOnly with Append or Truncate; a file to
// write is created when missing) only when it is a regular file (a link is followed). Never
// blocks: a named pipe, a device, a folder or a socket is refused without waiting for the other
// end, as is a name that changes kind while it is opened. False with the reason ready to follow
// "Cannot write to file ...: " ("it is a named pipe, not a regular file", or the system's reason).
// The file is opened by its handle: file.fileName() is empty afterwards.
bool openRegularFile(QFile& file, const QString& path, QIODevice::OpenMode mode, QString* reason);

// "512 bytes", "64 KiB", "8 MiB", "1.5 GiB": a size for messages.
QString sizeText(qint64 bytes);

} // namespace common
