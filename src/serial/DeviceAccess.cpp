// Who holds a serial device, and why it could not be opened.
#include "serial/DeviceAccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSysInfo>
#include <cstring>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace serial {

namespace {

#ifdef Q_OS_UNIX
// Accepts a port name or a full path. A path comes back unchanged, so callers may pass on a
// location that was already resolved, as probeDevice does with deviceLockHolder.
QString systemLocationOf(const QString& port)
{
    if (port.startsWith(QLatin1Char('/')))
        return port;
    return QSerialPortInfo(port).systemLocation();
}

// Where a lock file for the device may be: "LCK.." and the port name with '/' as '_' (as
// QSerialPort and the UUCP tools name it), in any of the classic lock folders, since each tool
// picks the first folder it can use and they do not all agree.
QStringList lockFileCandidates(const QString& systemLocation)
{
    QString name = systemLocation;
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    // "/dev/ttyUSB0" gives "LCK..ttyUSB0", and "/dev/pts/3" gives "LCK..pts_3"; a slash left in
    // would point into a subfolder.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    static const char* const folders[] = { "/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
        "/tmp", "/var/tmp", "/var/lock/lockdev", "/run/lock" };
    QStringList out;
    for (const char* folder : folders)
        out << QString::fromLatin1(folder) + QLatin1String("/LCK..") + name;
    out << QDir::tempPath() + QLatin1String("/LCK..") + name;
    // The temporary folder is often /tmp, which the list already has; the same lock file need not
    // be read twice.
    out.removeDuplicates();
    return out;
}

// The pid in a lock file: a decimal first line (QLockFile and UUCP text locks) or the old
// 4-byte binary form. host receives the third line's host name when QLockFile wrote it.
qint64 lockFilePid(const QString& path, QString* host)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray content = f.read(4096);
    const QList<QByteArray> lines = content.split('\n');
    bool ok = false;
    // Trimming matters because text locks may pad the number with spaces: "       812" reads as
    // 812.
    const qint64 pid = lines.value(0).trimmed().toLongLong(&ok);
    if (ok) {
        if (lines.size() >= 3)
            *host = QString::fromUtf8(lines.value(2).trimmed());
        // Zero and negative numbers must not reach processAlive, since kill takes them as process
        // groups and not as one process.
        return pid > 0 ? pid : 0;
    }
    // Tried only after the text form failed, because a text lock can be four bytes long too: "812"
    // with its line feed is read as text above.
    if (content.size() == 4) {
        qint32 binaryPid = 0;
        memcpy(&binaryPid, content.constData(), 4);
        return binaryPid > 0 ? binaryPid : 0;
    }
    return 0;
}

bool processAlive(qint64 pid)
{
    // Signal 0 delivers nothing and only checks that the process exists. EPERM means it exists but
    // belongs to another user, so it still counts as alive.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}
#endif

} // namespace

qint64 deviceLockHolder(const QString& port)
{
#ifdef Q_OS_UNIX
    const QString location = systemLocationOf(port);
    // A stale or unreadable lock file does not end the search; the first one with a holder that
    // counts decides.
    for (const QString& path : lockFileCandidates(location)) {
        if (!QFileInfo::exists(path))
            continue;
        QString host;
        const qint64 pid = lockFilePid(path, &host);
        if (pid <= 0)
            continue;
        // This comes before processAlive, which would look up the other machine's pid among the
        // processes of this one.
        if (!host.isEmpty() && host != QSysInfo::machineHostName())
            return pid; // held on another machine sharing the folder: we cannot tell, so it counts
        if (processAlive(pid))
            return pid;
    }
#else
    Q_UNUSED(port);
#endif
    return 0;
}

#ifdef Q_OS_UNIX
// Expects an open descriptor and leaves no lock on it. A flock that fails for a reason other than
// EWOULDBLOCK does not count as taken.
bool deviceTakenElsewhere(int fd)
{
#ifdef TIOCGEXCL
    // Root can open a device in spite of its exclusive mode, so a successful open proves nothing
    // and the mode is asked for.
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
        return true;
#endif
    // A shared lock is refused only while an opener holds the device's exclusive lock; two
    // lookers at once (port scans) do not refuse each other.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        return errno == EWOULDBLOCK;
    ::flock(fd, LOCK_UN);
    return false;
}

QString deviceSystemLocation(const QString& port)
{
    return systemLocationOf(port);
}
#endif

bool isSystemConsole(const QString& systemLocation, const QByteArray& activeConsoles)
{
    // Follows symbolic links, so an alias of a console's node is recognised too. The result is
    // empty when the path does not exist, and the given path is then used as it stands.
    QString resolved = QFileInfo(systemLocation).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = systemLocation;
    const QByteArray name = QFileInfo(resolved).fileName().toLocal8Bit();
    // Splitting an empty console list yields one empty entry, which an empty name would match.
    if (name.isEmpty())
        return false;
    // Simplifying drops the line feed at the end, so "tty0 ttyS0" gives two clean names. Whole
    // names are compared: ttyS1 does not match ttyS10.
    for (const QByteArray& console : activeConsoles.simplified().split(' ')) {
        if (console == name)
            return true;
    }
    return false;
}

bool probeDeviceFree(const QString& port)
{
    QString reason;
    // Busy and Absent both come out as false, and the reason is dropped.
    return probeDevice(port, &reason) == TDeviceProbe::Free;
}

TDeviceProbe probeDevice(const QString& port, QString* reason)
{
    // A device found free leaves the reason empty, whatever the caller's string held before.
    reason->clear();
#ifdef Q_OS_UNIX
    const QString location = systemLocationOf(port);
#ifdef Q_OS_LINUX
    // The console list and the lock files are checked first, so a device they rule out is never
    // opened. If the list cannot be read, this check is passed over.
    QFile consoles(QStringLiteral("/sys/class/tty/console/active"));
    if (consoles.open(QIODevice::ReadOnly) && isSystemConsole(location, consoles.readAll())) {
        *reason = QStringLiteral("the system console");
        return TDeviceProbe::Busy;
    }
#endif
    if (const qint64 holder = deviceLockHolder(location); holder != 0) {
        *reason = holder == QCoreApplication::applicationPid()
            ? QStringLiteral("in use by this program")
            : QStringLiteral("in use by process %1").arg(holder);
        return TDeviceProbe::Busy;
    }
    // O_NOCTTY keeps the device from becoming the program's controlling terminal, O_NONBLOCK keeps
    // the open from waiting for a carrier, and O_CLOEXEC keeps the descriptor out of programs
    // started meanwhile.
    const int fd
        = ::open(QFile::encodeName(location).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since the calls that build the text may change errno.
        const int error = errno;
        *reason = QString::fromLocal8Bit(std::strerror(error));
        // These errors mean no node or no working hardware behind it. Others, such as EACCES or
        // EBUSY, show that something is there, so they count as busy.
        if (error == ENOENT || error == ENXIO || error == ENODEV || error == EIO)
            return TDeviceProbe::Absent;
        return TDeviceProbe::Busy;
    }
    bool free = true;
    // A node such as /dev/null opens without trouble but is no terminal. Both refusals only clear
    // the flag, so each path reaches the one close below.
    if (::isatty(fd) != 1) {
        *reason = QStringLiteral("not a serial device");
        free = false;
    } else if (deviceTakenElsewhere(fd)) {
        *reason = QStringLiteral("in use by another program");
        free = false;
    }
    ::close(fd);
    return free ? TDeviceProbe::Free : TDeviceProbe::Busy;
#elif defined(Q_OS_WIN)
    QString name = port;
    // Windows needs this prefix for COM10 and above, and it does no harm to lower numbers. A name
    // that already has it is left alone.
    if (!name.startsWith(QLatin1String("\\\\.\\")))
        name.prepend(QLatin1String("\\\\.\\"));
    // A share mode of 0 asks for sole use, so the call fails while another handle is open.
    HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t*>(name.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
        nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *reason = QStringLiteral("in use or not available");
        // A missing port and a taken one are not told apart here, so Absent is not reported on
        // Windows.
        return TDeviceProbe::Busy;
    }
    ::CloseHandle(h);
    return TDeviceProbe::Free;
#else
    Q_UNUSED(port);
    *reason = QStringLiteral("not supported on this system");
    return TDeviceProbe::Absent;
#endif
}

OpenFailure examineOpenFailure(const QString& port, QSerialPort::SerialPortError error, const QString& qtText)
{
    OpenFailure f;
    f.error = error;
    f.systemText = qtText;
#ifdef Q_OS_UNIX
    const QString location = systemLocationOf(port);
    if (error != QSerialPort::DeviceNotFoundError)
        f.lockHolder = deviceLockHolder(location);
    const QByteArray path = QFile::encodeName(location);
    // The order of the tests matters: errno is read right after access has failed, before another
    // call can change it. A port with a known lock holder is not reported as a matter of rights.
    if (error == QSerialPort::PermissionError && f.lockHolder == 0
        && ::access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES) {
        f.accessDenied = true;
        struct stat st { };
        if (::stat(path.constData(), &st) == 0) {
            // A group id without an entry gives null; the name then stays empty and
            // describeOpenFailure names its default group.
            if (const group* g = ::getgrgid(st.st_gid))
                f.deviceGroup = QString::fromLocal8Bit(g->gr_name);
        }
    }
#else
    Q_UNUSED(port);
#endif
    return f;
}

QString describeOpenFailure(const QString& port, const OpenFailure& f)
{
    // The lock holder is tested before the access rights and the system's text, because it is the
    // most exact cause. DeviceBackend::open relies on this when it fills in only the error and the
    // holder.
    if (f.lockHolder != 0 && f.lockHolder == QCoreApplication::applicationPid())
        return QStringLiteral("%1 is in use (this program has it open already)").arg(port);
    if (f.lockHolder != 0)
        return QStringLiteral("%1 is in use (locked by process %2)").arg(port).arg(f.lockHolder);
    if (f.accessDenied) {
        // An unknown group or root is replaced by dialout, so the advice never tells the user to
        // join root.
        const QString group = f.deviceGroup.isEmpty() || f.deviceGroup == QLatin1String("root")
            ? QStringLiteral("dialout")
            : f.deviceGroup;
        // Both values go in with one arg call, which fills each %2 and does not expand a percent
        // sign inside the port name.
        return QStringLiteral("%1: Permission denied. To use serial ports, join the \"%2\" group "
                              "(sudo usermod -aG %2 $USER) and log in again.")
            .arg(port, group);
    }
    // The system's own words are preferred; the switch supplies a text for the kind of error only
    // when they are blank.
    QString text = f.systemText.trimmed();
    switch (f.error) {
    case QSerialPort::DeviceNotFoundError:
        if (text.isEmpty())
            text = QStringLiteral("No such device");
        return QStringLiteral("%1: %2").arg(port, text);
    case QSerialPort::PermissionError:
        if (text.isEmpty())
            text = QStringLiteral("the port is in use or access is denied");
        return QStringLiteral("%1: %2").arg(port, text);
    default:
        if (text.isEmpty())
            text = QStringLiteral("the port cannot be opened");
        return QStringLiteral("%1: %2").arg(port, text);
    }
}

} // namespace serial
