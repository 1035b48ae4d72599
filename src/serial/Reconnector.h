// Waiting for a lost port to come back, and opening it again with the same settings.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;
class QTimer;

namespace serial {

class TSerialDriver;

// After a port was lost (the driver has closed it), waits for the device to come back and opens
// it again with the driver's settings, which still name the port and its line settings. The port
// followed is the name the port was opened by, so a stable /dev/serial/by-id name finds a board
// that came back under another number.
//
// A device path is watched through its folders (inotify through QFileSystemWatcher, including
// the folders above it, which disappear with the last adapter), so waiting costs no CPU: an
// attempt is made when a folder changes. A device node that appears before it can be opened
// (its permissions are set a moment later) is tried again a few times, briefly. A port that is
// not a path (socket://, rfc2217://) is tried again every second.
class TReconnector : public QObject {
    Q_OBJECT
public:
    explicit TReconnector(TSerialDriver& driver, QObject* parent = nullptr);
    ~TReconnector() override;

    // Starts waiting for driver.settings().comPort; tries once at once.
    void startWaiting();
    // Ends the waiting (Disconnect).
    void cancel();
    bool waiting() const { return m_waiting; }
    QString portName() const { return m_port; }

    // The pause between attempts while the node exists but refuses, and how many are made
    // before the next folder change.
    void setRetry(int intervalMs, int attempts);

signals:
    // The port is open again (same settings).
    void reopened();

private:
    void watch();
    void attempt();

    TSerialDriver& m_driver;
    QFileSystemWatcher* m_watcher;
    QTimer* m_retry;
    bool m_waiting = false;
    QString m_port;
    QString m_path; // the device path watched; empty for a port that is not a path
    int m_retryInterval = 250;
    int m_retryAttempts = 20;
    int m_attemptsLeft = 0;
};

} // namespace serial
