// The port list: each serial device once, with what identifies it, its stable name and whether
// it is free, and a watch that tells when devices come and go.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QFileSystemWatcher;
class QTimer;

namespace serial {

struct TPortDescription;

// One entry of the port list.
struct TPortEntry {
    QString name; // what the port box stores and opens: the stable name when there is one
    QString location; // the device itself (/dev/ttyUSB0)
    QString description; // product description, may be empty
    QString manufacturer;
    QString serialNumber;
    bool hasVidPid = false;
    quint16 vendorId = 0;
    quint16 productId = 0;
    bool busy = false; // exists but cannot be opened now
    QString busyReason; // why ("in use by process 812", "Permission denied")

    // "name  FT232R USB UART, FTDI, serial A50285BI, USB 0403:6001, /dev/ttyUSB0 (busy: ...)":
    // the name first, then what is known.
    QString displayText() const;
};

// Where the scan looks. The system source lists the system's serial devices and the stable
// names in /dev/serial/by-id; a folder source (tests, or KESTRANE_PORT_SCAN_DIR) lists only the
// links in one folder, each link a port named by its path, so no system port is ever probed.
struct TPortScanSource {
    // The system's devices (empty for a folder source).
    std::function<QList<TPortDescription>()> devices;
    // The folder of stable names: every link in it names the device it points to.
    QString stableNames;
    // The folders whose changes mean that a device came or went.
    QStringList watched;

    static TPortScanSource system();
    static TPortScanSource folder(const QString& path);
    // The folder in KESTRANE_PORT_SCAN_DIR when it is set, the system otherwise.
    static TPortScanSource fromEnvironment();
};

// Scans on request and watches the source's folders (inotify through QFileSystemWatcher: no
// polling, no CPU while nothing changes). Everything on the UI thread.
class TPortScanner : public QObject {
    Q_OBJECT
public:
    explicit TPortScanner(TPortScanSource source, QObject* parent = nullptr);
    ~TPortScanner() override;

    // The devices, each once: the free ones first, then the busy ones, each group in name
    // order, then "loop://". Opens each device for a moment without changing its settings.
    QList<TPortEntry> scan();
    // The names of entries, in order.
    static QStringList names(const QList<TPortEntry>& entries);

    // How long changes are gathered before portsChanged (a device brings several nodes).
    void setSettleTime(int ms);

signals:
    // Devices came or went (or the watched folders themselves appeared): scan again.
    void portsChanged();

private:
    void onFolderChanged();
    void watchFolders();

    TPortScanSource m_source;
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer* m_settle = nullptr;
};

} // namespace serial
