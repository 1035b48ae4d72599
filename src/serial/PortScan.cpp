// Finding serial ports: the free ones for the port choice, and the system's listing.
#include "serial/PortScan.h"

#include "serial/DeviceAccess.h"
#include "serial/PortKinds.h"
#include "serial/SerialDriver.h"

#include <QSerialPortInfo>

namespace serial {

namespace {
// The name the port choice shows: the device path on Unix (/dev/ttyUSB0), the port name
// elsewhere (COM3).
QString choiceName(const QSerialPortInfo& info)
{
#ifdef Q_OS_UNIX
    return info.systemLocation();
#else
    return info.portName();
#endif
}
} // namespace

// The list is built in a fixed order: ports that passed the probe, then the loop name added by the
// overload below, then the network examples, which are never probed.
QStringList scanFreePorts()
{
    QStringList candidates;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        candidates << choiceName(info);
    QStringList ports = scanFreePorts(candidates);
    for (const TPortKind& kind : kPortKinds) {
        // Device name and loop rows have an empty example, so just the socket and rfc2217 rows add
        // an entry.
        if (!kind.example.empty())
            ports << QString::fromLatin1(kind.example.data(), qsizetype(kind.example.size()));
    }
    return ports;
}

QStringList scanFreePorts(const QStringList& candidates)
{
    QStringList free;
    const QString loop = QString::fromLatin1(kLoopPortName);
    for (const QString& port : candidates) {
        // The loop name is skipped in any letter case because it is appended once at the end; a
        // path already found free is not listed twice.
        if (port.compare(loop, Qt::CaseInsensitive) == 0 || free.contains(port))
            continue;
        if (probeDeviceFree(port))
            free << port;
    }
    free << loop;
    return free;
}

QStringList portListingLines(const QList<TPortDescription>& ports)
{
    // Both headings are written even for an empty list, which then gives exactly two lines.
    QStringList lines;
    lines << QStringLiteral("Available COM ports on system:");
    for (const TPortDescription& p : ports) {
        if (p.description.isEmpty())
            lines << p.location;
        else
            lines << QStringLiteral("%1  %2").arg(p.location, p.description);
    }
    lines << QStringLiteral("USB->COM adapters:");
    for (const TPortDescription& p : ports) {
        if (!p.hasVidPid)
            continue;
        // Each id is padded with zeros to four hex digits: 0x403 and 0x6001 give "0403:6001".
        QString line = QStringLiteral("%1  %2:%3")
                           .arg(p.location)
                           .arg(p.vendorId, 4, 16, QLatin1Char('0'))
                           .arg(p.productId, 4, 16, QLatin1Char('0'));
        if (!p.manufacturer.isEmpty())
            line += QStringLiteral("  ") + p.manufacturer;
        if (!p.serialNumber.isEmpty())
            line += QStringLiteral("  ") + p.serialNumber;
        lines << line;
    }
    return lines;
}

QList<TPortDescription> systemPorts()
{
    QList<TPortDescription> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        TPortDescription p;
        p.location = info.systemLocation();
        p.description = info.description();
        p.manufacturer = info.manufacturer();
        p.serialNumber = info.serialNumber();
        // Both ids must be known; a device with just one of them stays out of the adapter section
        // instead of showing a made-up 0000.
        p.hasVidPid = info.hasVendorIdentifier() && info.hasProductIdentifier();
        p.vendorId = info.vendorIdentifier();
        p.productId = info.productIdentifier();
        out << p;
    }
    return out;
}

QStringList systemPortListing()
{
    return portListingLines(systemPorts());
}

} // namespace serial
