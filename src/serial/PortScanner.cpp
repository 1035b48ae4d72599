// The port list: each serial device once, with what identifies it, its stable name and whether
// it is free, and a watch that tells when devices come and go.
#include "serial/PortScanner.h"

#include "serial/DeviceAccess.h"
#include "serial/PortScan.h"
#include "serial/SerialDriver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QTimer>
#include <algorithm>

namespace serial {

namespace {
const char kByIdFolder[] = "/dev/serial/by-id";
} // namespace

QString TPortEntry::displayText() const
{
    // Details that would repeat something are left out: a manufacturer equal to the description,
    // and a location equal to the name. The device path therefore appears just when a stable name
    // has taken its place, as with a by-id name for /dev/ttyUSB0.
    QStringList about;
    if (!description.isEmpty())
        about << description;
    if (!manufacturer.isEmpty() && manufacturer != description)
        about << manufacturer;
    if (!serialNumber.isEmpty())
        about << QStringLiteral("serial ") + serialNumber;
    if (hasVidPid)
        about << QStringLiteral("USB %1:%2")
                     .arg(vendorId, 4, 16, QLatin1Char('0'))
                     .arg(productId, 4, 16, QLatin1Char('0'));
    if (!location.isEmpty() && location != name)
        about << location;
    QString text = name;
    if (!about.isEmpty())
        text += QStringLiteral("  ") + about.join(QStringLiteral(", "));
    if (busy)
        text += QStringLiteral("  (busy: %1)").arg(busyReason);
    return text;
}

TPortScanSource TPortScanSource::system()
{
    TPortScanSource s;
    s.devices = &systemPorts;
    s.stableNames = QString::fromLatin1(kByIdFolder);
    // The parent folders are watched too, because the by-id folder may not exist yet; its creation
    // shows as a change in a parent, after which watchFolders() can add it.
    s.watched = { QStringLiteral("/dev"), QStringLiteral("/dev/serial"), s.stableNames };
    return s;
}

TPortScanSource TPortScanSource::folder(const QString& path)
{
    // The devices function stays empty, which scan() tests before calling it, so entries come from
    // the folder's links alone.
    TPortScanSource s;
    s.stableNames = path;
    s.watched = { path };
    return s;
}

TPortScanSource TPortScanSource::fromEnvironment()
{
    const QString folder = qEnvironmentVariable("KESTRANE_PORT_SCAN_DIR");
    // An unset and an empty variable both select the system. The call is qualified because the
    // local variable hides the function of the same name.
    return folder.isEmpty() ? system() : TPortScanSource::folder(folder);
}

TPortScanner::TPortScanner(TPortScanSource source, QObject* parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_watcher(new QFileSystemWatcher(this))
    , m_settle(new QTimer(this))
{
    m_settle->setSingleShot(true);
    m_settle->setInterval(300);
    connect(m_settle, &QTimer::timeout, this, [this] {
        // Folders are added before the signal goes out, so changes during the receiver's new scan
        // are already noticed. A folder that was removed and made again also needs this, since the
        // watcher drops deleted paths.
        watchFolders(); // a folder that appeared (the first USB adapter makes /dev/serial)
        emit portsChanged();
    });
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &TPortScanner::onFolderChanged);
    watchFolders();
}

TPortScanner::~TPortScanner() = default;

void TPortScanner::setSettleTime(int ms)
{
    m_settle->setInterval(ms);
}

void TPortScanner::watchFolders()
{
    const QStringList current = m_watcher->directories();
    for (const QString& folder : m_source.watched)
        if (!current.contains(folder) && QFileInfo(folder).isDir())
            m_watcher->addPath(folder);
}

void TPortScanner::onFolderChanged()
{
    // A running timer is not restarted, so a steady stream of changes cannot put off the signal.
    // Changes at 0, 100 and 250 ms give one signal at about 300 ms.
    if (!m_settle->isActive())
        m_settle->start();
}

// Entries are collected from the device list, renamed or extended by the links, then probed, and
// only then sorted, because the order depends on the busy flag found by the probe.
QList<TPortEntry> TPortScanner::scan()
{
    QList<TPortEntry> entries;
    // The value is an index, not a pointer, since appending to the list may move its entries. The
    // indexes hold until the probing loop starts removing entries.
    QHash<QString, qsizetype> byDevice; // canonical device path -> entry
    auto canonical = [](const QString& path) {
        const QString c = QFileInfo(path).canonicalFilePath();
        // A path that does not exist has no canonical form; it serves as its own key, otherwise
        // all such devices would share the empty key and collapse into one.
        return c.isEmpty() ? path : c;
    };
    if (m_source.devices) {
        for (const TPortDescription& d : m_source.devices()) {
            TPortEntry e;
            e.name = d.location;
            e.location = d.location;
            e.description = d.description;
            e.manufacturer = d.manufacturer;
            e.serialNumber = d.serialNumber;
            e.hasVidPid = d.hasVidPid;
            e.vendorId = d.vendorId;
            e.productId = d.productId;
            const QString key = canonical(d.location);
            if (byDevice.contains(key))
                continue;
            byDevice.insert(key, entries.size());
            entries << e;
        }
    }
    // A stable name replaces the device's own name; a link to a device the system does not list
    // (a folder source) is a port of its own.
    if (!m_source.stableNames.isEmpty()) {
        // The System filter is needed for links to device nodes, which are not regular files.
        // Sorting by name makes the choice repeatable when several links point to one device.
        const QFileInfoList links = QDir(m_source.stableNames)
                                        .entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& link : links) {
            const QString target = link.canonicalFilePath();
            if (target.isEmpty())
                continue; // a dangling link: the device has gone
            const QString path = link.absoluteFilePath();
            if (const auto it = byDevice.constFind(target); it != byDevice.constEnd()) {
                TPortEntry& e = entries[*it];
                // This holds only until a first link has renamed the entry, so further links to
                // the same device change nothing.
                if (e.name == e.location)
                    e.name = path;
                continue;
            }
            TPortEntry e;
            e.name = path;
            e.location = target;
            byDevice.insert(target, entries.size());
            entries << e;
        }
    }
    // Runs backwards so that removing an entry does not shift those still to be visited.
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        TPortEntry& e = entries[i];
        // A program that opened the device by its stable name locks that name.
        if (e.name != e.location) {
            if (const qint64 holder = deviceLockHolder(e.name); holder != 0) {
                e.busy = true;
                e.busyReason = holder == QCoreApplication::applicationPid()
                    ? QStringLiteral("in use by this program")
                    : QStringLiteral("in use by process %1").arg(holder);
                // The lock already settles it, so the device is not opened by the probe.
                continue;
            }
        }
        const TDeviceProbe probe = probeDevice(e.location, &e.busyReason);
        if (probe == TDeviceProbe::Absent)
            entries.removeAt(i);
        else
            e.busy = probe == TDeviceProbe::Busy;
    }
    // False sorts before true, so free ports lead. Names compare character by character:
    // /dev/ttyUSB10 comes before /dev/ttyUSB2.
    std::stable_sort(entries.begin(), entries.end(), [](const TPortEntry& a, const TPortEntry& b) {
        if (a.busy != b.busy)
            return !a.busy;
        return a.name < b.name;
    });
    // Added after probing and sorting, so it is never opened, stays last and keeps the default of
    // not busy.
    TPortEntry loop;
    loop.name = QString::fromLatin1(kLoopPortName);
    loop.description = QStringLiteral("loopback: what is sent comes back");
    entries << loop;
    return entries;
}

QStringList TPortScanner::names(const QList<TPortEntry>& entries)
{
    QStringList out;
    for (const TPortEntry& e : entries)
        out << e.name;
    return out;
}

} // namespace serial
