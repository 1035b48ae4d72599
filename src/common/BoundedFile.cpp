// Reading files the user names: only regular files, and only up to a size that suits their kind.
#include "common/BoundedFile.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace common {

namespace {

QString kindText(const QFileInfo& info)
{
    if (info.isDir())
        return QStringLiteral("a folder");
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) == 0) {
        if (S_ISFIFO(st.st_mode))
            return QStringLiteral("a named pipe");
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            return QStringLiteral("a device");
        if (S_ISSOCK(st.st_mode))
            return QStringLiteral("a socket");
    }
#endif
    return QStringLiteral("not a regular file");
}

QString notRegular(const QString& path, const QString& what, const QString& kind)
{
    const QString is = kind.startsWith(QLatin1String("not ")) ? kind : kind + QStringLiteral(", not a regular file");
    return QStringLiteral("The %1 %2 is %3.").arg(what, path, is);
}

QString tooLarge(const QString& path, const QString& what, qint64 size, qint64 maxBytes)
{
    return QStringLiteral("The %1 %2 is too large (%3; a %1 may have at most %4).")
        .arg(what, path, sizeText(size), sizeText(maxBytes));
}

} // namespace

QString sizeText(qint64 bytes)
{
    static const char* const units[] = { "KiB", "MiB", "GiB", "TiB" };
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    double v = double(bytes);
    int unit = -1;
    while (v >= 1024 && unit < 3) {
        v /= 1024;
        ++unit;
    }
    const bool whole = v == double(qint64(v));
    return QStringLiteral("%1 %2").arg(whole ? QString::number(qint64(v)) : QString::number(v, 'f', 1),
        QLatin1String(units[unit]));
}

TBoundedRead readBoundedFile(const QString& path, qint64 maxBytes, const QString& what)
{
    TBoundedRead r;
    QFile file;
#ifdef Q_OS_UNIX
    // Opening a named pipe for reading would wait for a writer: open without waiting, then look
    // at what was opened (not at the name, which may change in between).
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        r.reason = QStringLiteral("The %1 %2 cannot be read: %3.")
                       .arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        r.status = TBoundedRead::Status::NotRegular;
        r.reason = notRegular(path, what, kindText(QFileInfo(path)));
        return r;
    }
    if (st.st_size > maxBytes) {
        ::close(fd);
        r.status = TBoundedRead::Status::TooLarge;
        r.reason = tooLarge(path, what, qint64(st.st_size), maxBytes);
        return r;
    }
    // Regular files ignore O_NONBLOCK; clear it all the same for the reads below.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        r.reason = QStringLiteral("The %1 %2 cannot be read: %3.").arg(what, path, file.errorString());
        return r;
    }
#else
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        r.status = TBoundedRead::Status::NotRegular;
        r.reason = notRegular(path, what, kindText(info));
        return r;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        r.reason = QStringLiteral("The %1 %2 cannot be read: %3.").arg(what, path, file.errorString());
        return r;
    }
    if (file.size() > maxBytes) {
        r.status = TBoundedRead::Status::TooLarge;
        r.reason = tooLarge(path, what, file.size(), maxBytes);
        return r;
    }
#endif
    // The file may grow while it is read: never take more than one byte beyond the limit.
    r.data = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        r.data.clear();
        r.reason = QStringLiteral("The %1 %2 cannot be read: %3.").arg(what, path, file.errorString());
        return r;
    }
    if (r.data.size() > maxBytes) {
        r.data.clear();
        r.status = TBoundedRead::Status::TooLarge;
        r.reason = tooLarge(path, what, maxBytes + 1, maxBytes);
        return r;
    }
    r.ok = true;
    r.status = TBoundedRead::Status::Ok;
    return r;
}

bool openRegularFile(QFile& file, const QString& path, QIODevice::OpenMode mode, QString* reason)
{
    const bool writing = mode & QIODevice::WriteOnly;
    auto refuse = [&](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    auto notRegularReason = [&] {
        const QString kind = kindText(QFileInfo(path));
        return kind.startsWith(QLatin1String("not "))
            ? QStringLiteral("it is ") + kind
            : QStringLiteral("it is %1, not a regular file").arg(kind);
    };
#ifdef Q_OS_UNIX
    // Without O_NONBLOCK a named pipe's open waits for its other end, for ever if none comes.
    // What was opened is checked (not the name, which may change in between) before any byte
    // is written or the file is cut short.
    int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (writing)
        flags |= O_WRONLY | O_CREAT | ((mode & QIODevice::Append) ? O_APPEND : 0);
    else
        flags |= O_RDONLY;
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0666);
    if (fd < 0) {
        const int error = errno;
        // A pipe nobody reads refuses a writer at once (ENXIO); a folder cannot be written.
        if (error == ENXIO || error == EISDIR)
            return refuse(notRegularReason());
        return refuse(QString::fromLocal8Bit(std::strerror(error)));
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(notRegularReason());
    }
    if (writing && (mode & QIODevice::Truncate) && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return refuse(QString::fromLocal8Bit(std::strerror(error)));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(file.errorString());
    }
    return true;
#else
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return refuse(notRegularReason());
    file.setFileName(path);
    if (!file.open(mode))
        return refuse(file.errorString());
    return true;
#endif
}

QString checkWritableFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isFile())
        return {};
    return QStringLiteral("%1 is %2; nothing was written.")
        .arg(path, kindText(info).startsWith(QLatin1String("not ")) ? kindText(info)
                                                                    : kindText(info) + QStringLiteral(", not a regular file"));
}

} // namespace common
