// Waiting for a lost port to come back, and opening it again with the same settings.
#include "serial/Reconnector.h"

#include "serial/SerialDriver.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

namespace serial {

namespace {
// The device path of a port name: a path as it stands, "ttyUSB0" in /dev, nothing for a port
// that is no device (loop://, socket://HOST:PORT).
QString devicePathOf(const QString& port)
{
    if (port.startsWith(QLatin1Char('/')))
        return port;
    if (port.isEmpty() || port.contains(QLatin1String("://")))
        return {};
#ifdef Q_OS_UNIX
    return QStringLiteral("/dev/") + port;
#else
    return {};
#endif
}
constexpr int kNetworkRetryMs = 1000;
} // namespace

TReconnector::TReconnector(TSerialDriver& driver, QObject* parent)
    : QObject(parent)
    , m_driver(driver)
    , m_watcher(new QFileSystemWatcher(this))
    , m_retry(new QTimer(this))
{
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &TReconnector::attempt);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (!m_waiting)
            return;
        watch(); // a folder above may have come back
        m_attemptsLeft = m_retryAttempts;
        attempt();
    });
}

TReconnector::~TReconnector() = default;

void TReconnector::setRetry(int intervalMs, int attempts)
{
    m_retryInterval = intervalMs;
    m_retryAttempts = attempts;
}

void TReconnector::startWaiting()
{
    m_port = m_driver.settings().comPort.trimmed();
    m_path = devicePathOf(m_port);
    m_waiting = true;
    m_attemptsLeft = m_retryAttempts;
    watch();
    attempt();
}

void TReconnector::cancel()
{
    m_waiting = false;
    m_retry->stop();
    if (!m_watcher->directories().isEmpty())
        m_watcher->removePaths(m_watcher->directories());
}

void TReconnector::watch()
{
    if (m_path.isEmpty())
        return;
    // The device's folder and the folders above it, as far as they exist (three at most:
    // /dev/serial/by-id, /dev/serial, /dev).
    QStringList folders;
    QString folder = QFileInfo(m_path).absolutePath();
    for (int i = 0; i < 3 && !folder.isEmpty(); ++i) {
        if (QFileInfo(folder).isDir())
            folders << folder;
        const QString up = QFileInfo(folder).absolutePath();
        if (up == folder)
            break;
        folder = up;
    }
    const QStringList watched = m_watcher->directories();
    for (const QString& f : folders)
        if (!watched.contains(f))
            m_watcher->addPath(f);
}

void TReconnector::attempt()
{
    if (!m_waiting)
        return;
    if (m_driver.IsOpen()) {
        // Opened meanwhile by other means (a Connect).
        cancel();
        return;
    }
    if (!m_path.isEmpty() && !QFileInfo::exists(m_path))
        return; // not back yet: the next folder change tries again
    if (m_driver.OpenPort()) {
        cancel();
        emit reopened();
        return;
    }
    if (m_path.isEmpty()) {
        m_retry->start(kNetworkRetryMs);
    } else if (m_attemptsLeft > 0) {
        --m_attemptsLeft;
        m_retry->start(m_retryInterval);
    }
}

} // namespace serial
