// The whole program for minutes under everything at once: a device (a pty) pours text lines in
// as fast as the program reads them, eight remote clients pour lines the program sends on to
// the device (and take the lines it mirrors to them), and every few seconds the device is
// unplugged (the pty's far end closed) and plugged in again (a new pty, connected again). The
// windows run offscreen with a stream log.
//   kes_soak_bench [SECONDS [UNPLUG_EVERY_SECONDS]]   (defaults 300 and 10)
// Prints: bytes the device wrote and the stream log lost or got wrong (must be 0), what the
// clients sent and what reached the device, the send queue's overflows, resident memory at the
// start and the end, the worst lateness of a 10 ms UI timer. Exit 0 when nothing was lost.
#include "app/AppWindows.h"
#include "automation/RemoteForm.h"
#include "common/SettingsStore.h"
#include "serial/SerialDriver.h"
#include "serial/ui/PortPanelBinder.h"
#include "serial/Reconnector.h"
#include "support/ScriptedDialogs.h"
#include "support/Pty.h"
#include "support/UiLoad.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kClients = 8;

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// A remote client in a thread of its own: connects to 127.0.0.1:port, writes numbered lines as
// fast as the server takes them and reads (and throws away) what the server sends; connects
// again when the server closed it. Runs until stop.
class FloodClient {
public:
    FloodClient(quint16 port, int id, const std::atomic<bool>& stop)
        : m_thread([this, port, id, &stop] { run(port, id, stop); })
    {
    }
    ~FloodClient() { m_thread.join(); }
    std::atomic<long long> sent { 0 };
    std::atomic<long long> received { 0 };
    std::atomic<int> connections { 0 };

private:
    void run(quint16 port, int id, const std::atomic<bool>& stop)
    {
        long long n = 0;
        char sink[65536];
        while (!stop) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr {};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                if (fd >= 0)
                    ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            ++connections;
            std::string pending;
            while (!stop) {
                while (pending.size() < 4096)
                    pending += "client " + std::to_string(id) + " line " + std::to_string(n++) + "\r\n";
                pollfd p { fd, POLLIN | POLLOUT, 0 };
                if (::poll(&p, 1, 20) < 0)
                    break;
                if (p.revents & POLLIN) {
                    const ssize_t r = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
                    if (r == 0)
                        break;
                    if (r > 0)
                        received += r;
                }
                if (p.revents & POLLOUT) {
                    const ssize_t w = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                        break;
                    if (w > 0) {
                        pending.erase(0, size_t(w));
                        sent += w;
                    }
                }
                if (p.revents & (POLLERR | POLLHUP))
                    break;
            }
            ::close(fd);
        }
    }
    std::thread m_thread;
};

// The device: writes the line pattern into the pty as fast as it is taken and reads what the
// program sends to it. Between unplugs the main thread pauses it and swaps the pty.
class Device {
public:
    explicit Device(const std::string& pattern)
        : m_pattern(pattern)
        , m_thread([this] { run(); })
    {
    }
    ~Device()
    {
        m_stop = true;
        m_thread.join();
    }
    // The main thread's side: pause() and wait for paused(); then swap the pty; then resume().
    void pause() { m_pauseWanted = true; }
    bool paused() const { return m_paused; }
    void resume(int masterFd)
    {
        m_fd = masterFd;
        m_pauseWanted = false;
    }
    std::atomic<long long> written { 0 };
    std::atomic<long long> fromProgram { 0 };

private:
    void run()
    {
        char sink[65536];
        size_t at = 0;
        while (!m_stop) {
            if (m_pauseWanted || m_fd < 0) {
                m_paused = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            m_paused = false;
            pollfd p { m_fd, POLLIN | POLLOUT, 0 };
            if (::poll(&p, 1, 20) <= 0)
                continue;
            if (p.revents & POLLIN) {
                const ssize_t r = ::read(m_fd, sink, sizeof sink);
                if (r > 0)
                    fromProgram += r;
            }
            if (p.revents & POLLOUT) {
                const size_t chunk = std::min<size_t>(4096, m_pattern.size() - at);
                const ssize_t n = ::write(m_fd, m_pattern.data() + at, chunk);
                if (n > 0) {
                    written += n;
                    at = (at + size_t(n)) % m_pattern.size();
                }
            }
        }
    }
    const std::string& m_pattern;
    std::atomic<int> m_fd { -1 };
    std::atomic<bool> m_pauseWanted { true };
    std::atomic<bool> m_paused { true };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const double seconds = std::max(argc > 1 ? std::atof(argv[1]) : 300.0, 1.0);
    const double unplugEvery = std::max(argc > 2 ? std::atof(argv[2]) : 10.0, 1.0);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    QDir().mkpath(dir.filePath(QStringLiteral("config")));
    QDir::setCurrent(dir.path());
    QApplication app(argc, argv);

    auto pty = std::make_unique<testsupport::PtyPair>();
    if (!pty->ok())
        return 1;
    testsupport::ScriptedDialogs dialogs;
    dialogs.unanswered = common::IDialogs::Answer::Ok;
    dialogs.echo = true;
    dialogs.saveAnswer = dir.filePath(QStringLiteral("stream.log"));
    const auto store = common::openSettingsStore();
    store->setValue(QStringLiteral("WindowState/TCP_Port"), QStringLiteral("0"));
    TApplicationWindows windows(
        dialogs, serial::createSerialDriver(), [] { return QStringList(); }, *store, [] { return QStringList(); });
    TMainForm& f = windows.MainForm();
    serial::TSerialDriver& driver = f.SerialDriver();
    f.resize(900, 720);
    f.show();
    f.streamlogCB->setChecked(true);
    f.StartLog->click();
    f.ComSelectCB->setEditText(QString::fromStdString(pty->slavePath()));
    f.ConnectBtn->click();
    auto* remote = qobject_cast<TremoteForm*>(windows.tools().remoteForm);
    remote->findChild<QCheckBox*>(QStringLiteral("enableCB"))->click();
    if (!f.StreamLogActive() || !driver.IsOpen() || !remote->server().isListening()) {
        std::fprintf(stderr, "set-up failed: log %d, port %d (%s), server %d\n", f.StreamLogActive(),
            driver.IsOpen(), qPrintable(driver.lastError()), remote->server().isListening());
        return 1;
    }

    // What arrived, counted here (the window's counter is 32 bits).
    long long received = 0;
    QObject::connect(&driver, &serial::TSerialDriver::OnReceiveData, [&](const char*, int n) { received += n; });
    serial::TSendQueueStats queue;
    auto addQueueStats = [&] {
        const serial::TSendQueueStats s = driver.sendQueueStats();
        queue.overflows += s.overflows;
        queue.droppedBytes += s.droppedBytes;
        queue.highWater = std::max(queue.highWater, s.highWater);
    };
    int lost = 0;
    QObject::connect(&driver, &serial::TSerialDriver::portLost, [&] {
        ++lost;
        addQueueStats(); // the figures of this connection, with what the loss threw away
    });

    // The stream log is compared with what the device wrote as it grows.
    const std::string pattern = testsupport::makeLinePattern();
    QFile log(dialogs.saveAnswer);
    long long logChecked = 0, logDiffering = 0;
    auto checkLog = [&] {
        if (!log.isOpen() && !log.open(QIODevice::ReadOnly))
            return;
        for (QByteArray part; !(part = log.read(1 << 20)).isEmpty();) {
            for (qsizetype i = 0; i < part.size(); ++i)
                logDiffering += part[i] != pattern[size_t((logChecked + i) % qint64(pattern.size()))];
            logChecked += part.size();
        }
    };

    const long rssStart = residentKiB();
    Device device(pattern);
    device.resume(pty->masterFd());
    std::atomic<bool> stopClients { false };
    std::vector<std::unique_ptr<FloodClient>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<FloodClient>(remote->server().listeningPort(), i, stopClients));

    testsupport::UiLatenessMeter lateness;
    lateness.start();
    QElapsedTimer run;
    run.start();
    const qint64 runMs = qint64(seconds * 1000);
    int unplugs = 0;
    long long unreadAtUnplug = 0; // bytes written that had not arrived when the device went
    bool failed = false;

    // The unplug, step by step on a 5 ms tick: pause the device and let the program read all it
    // wrote; close the far end; wait for the loss; plug a new pty in and connect to it.
    enum class Step { Running, Draining, Unplugged, Finishing } step = Step::Running;
    QElapsedTimer stepClock;
    qint64 nextUnplug = qint64(unplugEvery * 1000);
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        switch (step) {
        case Step::Running:
            if (run.elapsed() >= runMs) {
                device.pause();
                step = Step::Finishing;
                stepClock.start();
            } else if (run.elapsed() >= nextUnplug) {
                device.pause();
                step = Step::Draining;
                stepClock.start();
            }
            break;
        case Step::Draining:
            if (!device.paused() || (received < device.written && stepClock.elapsed() < 10000))
                break;
            unreadAtUnplug += device.written - received;
            checkLog();
            pty.reset(); // the far end closes: the program sees the device go
            ++unplugs;
            step = Step::Unplugged;
            stepClock.start();
            break;
        case Step::Unplugged: {
            if (driver.IsOpen() && stepClock.elapsed() < 10000)
                break;
            if (driver.IsOpen()) {
                std::fprintf(stderr, "the loss was not noticed\n");
                failed = true;
                app.quit();
                return;
            }
            // Plugged in again: a new pty, connected as a user would (the reconnector waits for
            // the old name, which a new pty need not get).
            pty = std::make_unique<testsupport::PtyPair>();
            if (f.portPanel().reconnector().waiting())
                f.ConnectBtn->click(); // ends the waiting
            f.ComSelectCB->setEditText(QString::fromStdString(pty->slavePath()));
            f.ConnectBtn->click();
            if (!driver.IsOpen()) {
                std::fprintf(stderr, "reconnect failed: %s\n", qPrintable(driver.lastError()));
                failed = true;
                app.quit();
                return;
            }
            device.resume(pty->masterFd());
            nextUnplug = run.elapsed() + qint64(unplugEvery * 1000);
            step = Step::Running;
            break;
        }
        case Step::Finishing:
            if (!device.paused() || (received < device.written && stepClock.elapsed() < 10000))
                break;
            app.quit();
            break;
        }
    });
    QTimer logWatch;
    QObject::connect(&logWatch, &QTimer::timeout, checkLog);
    tick.start();
    logWatch.start(1000);
    app.exec();
    const qint64 elapsedMs = run.elapsed();
    lateness.stop();
    stopClients = true;
    long long clientSent = 0, clientReceived = 0;
    int connections = 0;
    for (const auto& c : clients) {
        clientSent += c->sent;
        clientReceived += c->received;
        connections += c->connections;
    }
    // The lines the clients still had on their way reach the device a moment later.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    clients.clear();
    addQueueStats();
    const long rssEnd = residentKiB();
    f.StopLog->click();
    checkLog();

    const long long written = device.written;
    const long long logMissing = written - logChecked;
    std::printf("soak: %.0f s, unplug every %.0f s: %d unplugs, %d losses seen\n", double(elapsedMs) / 1000,
        unplugEvery, unplugs, lost);
    std::printf("device -> program: written %lld bytes (%.1f MB/s), received %lld, unread at unplugs %lld\n",
        written, double(written) / 1048576.0 / (double(elapsedMs) / 1000), received, unreadAtUnplug);
    std::printf("stream log: %lld bytes, lost %lld, differing %lld\n", logChecked, logMissing, logDiffering);
    std::printf("remote clients: %d clients, %d connections, sent %lld bytes, received %lld bytes\n", kClients,
        connections, clientSent, clientReceived);
    std::printf("program -> device: %lld bytes\n", (long long)device.fromProgram);
    std::printf("send queue: %lld overflows, %lld bytes dropped, most waiting %lld bytes\n", queue.overflows,
        queue.droppedBytes, queue.highWater);
    std::printf("resident memory: %ld KiB at the start, %ld KiB at the end\n", rssStart, rssEnd);
    std::printf("10 ms UI timer: %lld ticks, worst lateness %lld ms\n", lateness.ticks(),
        (long long)lateness.worstLateMs());
    f.close();
    return !failed && logMissing == 0 && logDiffering == 0 ? 0 : 2;
}
