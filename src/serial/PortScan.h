// Finding serial ports: the free ones for the port choice, and the system's listing.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace serial {

// The system's serial devices that can be opened exclusively right now, then "loop://", then an
// example of each network port kind (to be edited to the server's address). Probing opens the device node without changing any of its settings and honours the locks
// the device backend takes.
QStringList scanFreePorts();
// The same probe over a caller-supplied list of device paths (tests pass their own ptys).
QStringList scanFreePorts(const QStringList& candidates);

// The lines of the "COMs" listing: "Available COM ports on system:", one line per serial
// device (location and description), "USB->COM adapters:", one line per USB device
// (location, VID:PID, manufacturer, serial number).
QStringList systemPortListing();

// One serial device as the listing shows it.
struct TPortDescription {
    QString location; // the system's path or name (/dev/ttyUSB0, COM3)
    QString description; // the system's description, may be empty
    QString manufacturer;
    QString serialNumber;
    bool hasVidPid = false; // a USB device
    quint16 vendorId = 0;
    quint16 productId = 0;
};
// The system's serial devices, as QSerialPortInfo reports them (nothing is opened).
QList<TPortDescription> systemPorts();
// The listing's lines for ports: every port in the first section, the USB ones (VID:PID as
// four lower-case hex digits each) in the second.
QStringList portListingLines(const QList<TPortDescription>& ports);

} // namespace serial
