// Finding serial ports: the free ones for the port choice, and the system's listing.
#pragma once

#include <QString>
#include <QStringList>

namespace serial {

// The system's serial devices that can be opened exclusively right now, then "loop://".
// Probing opens the device node without changing any of its settings and honours the locks
// the device backend takes.
QStringList scanFreePorts();
// The same probe over a caller-supplied list of device paths (tests pass their own ptys).
QStringList scanFreePorts(const QStringList& candidates);

// The lines of the "COMs" listing: "Available COM ports on system:", one line per serial
// device (location and description), "USB->COM adapters:", one line per USB device
// (location, VID:PID, manufacturer, serial number).
QStringList systemPortListing();

} // namespace serial
