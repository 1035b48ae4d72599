// Who holds a serial device, and why it could not be opened: shared by the device backend and the scan.
#pragma once

#include <QSerialPort>
#include <QString>

namespace serial {

// The process holding a lock file on the device (the lock files QSerialPort and the classic
// UUCP tools leave under /var/lock and its siblings): its pid, or 0 when no live holder is
// known. A lock whose process has died does not count. This process counts as a holder.
qint64 deviceLockHolder(const QString& systemLocation);

// True when the device is one of the system's active consoles (activeConsoles: the names the
// kernel lists, as in /sys/class/tty/console/active, "tty0 ttyS0"). The kernel and a login
// prompt use such a line: it is never free for a terminal program.
bool isSystemConsole(const QString& systemLocation, const QByteArray& activeConsoles);

// True when the device can be opened exclusively right now. Opens the device node without
// changing any of its settings, and counts a device as taken when it is an active console,
// when a live lock file names it,
// when another opener made it exclusive, or when another opener holds its file lock.
bool probeDeviceFree(const QString& systemLocation);
// The same probe, telling a busy device (with the reason: "in use by process 812",
// "Permission denied", "not a serial device") from one that is not there at all (no such node,
// or a node without hardware behind it, as many legacy ttyS entries are).
enum class TDeviceProbe { Free, Busy, Absent };
TDeviceProbe probeDevice(const QString& systemLocation, QString* reason);

#ifdef Q_OS_UNIX
// True when an open descriptor's device is held by another opener: in exclusive mode, or under
// another descriptor's file lock.
bool deviceTakenElsewhere(int fd);
// The device's path for a port name as the user typed it (ttyUSB0 -> /dev/ttyUSB0).
QString deviceSystemLocation(const QString& port);
#endif

// What the user reads when opening failed: the device, the system's reason and, when access
// was denied, how to get access (the group that owns the device node).
struct OpenFailure {
    QSerialPort::SerialPortError error = QSerialPort::NoError;
    QString systemText; // the system's text for the failure
    qint64 lockHolder = 0; // a live lock file's process, 0 when none
    bool accessDenied = false;
    QString deviceGroup; // the group owning the node, when known
};
QString describeOpenFailure(const QString& port, const OpenFailure& failure);

// Collects what describeOpenFailure needs after QSerialPort refused to open port.
OpenFailure examineOpenFailure(
    const QString& port, QSerialPort::SerialPortError error, const QString& qtText);

} // namespace serial
