// The running program under load: a writer pours mixed text lines into a pty as fast as the pty
// takes them while the whole set of windows (offscreen) receives them through the real serial
// backend, shows ASCII with the three side columns and writes a stream log. A 10 ms timer on the
// UI thread measures how late the UI gets. Prints throughput, log bytes missing and mismatching,
// and the worst timer lateness.
//   kes_app_bench [SECONDS]   (default 10, at most 60)
// Environment: APPBENCH_TIME=1 time stamps on; APPBENCH_NO_COLUMNS=1 side columns off.
#include "app/AppWindows.h"
#include "common/Dialogs.h"
#include "common/SettingsStore.h"
#include "serial/SerialDriver.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

class NoDialogs final : public common::IDialogs {
public:
    QString logFile;
    void showMessage(QWidget*, const QString&, const QString& t) override
    {
        std::printf("message: %s\n", qPrintable(t));
    }
    void showError(QWidget*, const QString&, const QString& t) override
    {
        std::printf("error: %s\n", qPrintable(t));
    }
    Answer ask(QWidget*, const QString&, const QString&, bool) override { return Answer::Ok; }
    bool inputText(QWidget*, const QString&, const QString&, QString&) override { return false; }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override
    {
        return logFile;
    }
    bool chooseFont(QWidget*, QFont&) override { return false; }
    void beep() override { }
};

// 1 MiB of printable lines of 0..100 characters with CR LF ends; its length is a whole number
// of lines, so the stream repeats it seamlessly.
std::string makePattern()
{
    std::mt19937 rng(42);
    std::string out;
    while (out.size() < (1u << 20)) {
        const int len = int(rng() % 101);
        for (int i = 0; i < len; ++i)
            out.push_back(char(' ' + rng() % 95));
        out += "\r\n";
    }
    return out;
}

// The pty's master in raw mode; the slave's path is what the main window opens.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string slavePath;
    Pty()
    {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        termios t {};
        for (int fd : { slave, master })
            if (tcgetattr(fd, &t) == 0) {
                cfmakeraw(&t);
                tcsetattr(fd, TCSANOW, &t);
            }
        slavePath = name;
    }
    ~Pty()
    {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const double seconds = std::clamp(argc > 1 ? std::atof(argv[1]) : 10.0, 0.5, 60.0);
    // The program's files go to a folder of their own: settings, the request/response table.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    QDir().mkpath(dir.filePath(QStringLiteral("config")));
    QDir::setCurrent(dir.path());

    QApplication app(argc, argv);
    Pty pty;
    if (pty.master < 0) {
        std::fprintf(stderr, "no pty\n");
        return 1;
    }

    NoDialogs dialogs;
    dialogs.logFile = dir.filePath(QStringLiteral("stream.log"));
    const auto store = common::openSettingsStore();
    const QString port = QString::fromStdString(pty.slavePath);
    TApplicationWindows windows(
        dialogs, serial::createSerialDriver(), [port] { return QStringList { port }; }, *store,
        [] { return QStringList(); });
    TMainForm& f = windows.MainForm();
    f.resize(900, 720);
    f.show();
    const bool columns = qEnvironmentVariableIsEmpty("APPBENCH_NO_COLUMNS");
    f.CBoxDec->setChecked(columns);
    f.CBoxHex->setChecked(columns);
    f.CBoxBin->setChecked(columns);
    f.TCBox->setChecked(!qEnvironmentVariableIsEmpty("APPBENCH_TIME"));
    f.streamlogCB->setChecked(true);
    f.StartLog->click();
    if (!f.StreamLogActive()) {
        std::fprintf(stderr, "stream log did not start\n");
        return 1;
    }
    f.ConnectBtn->click();
    if (!f.SerialDriver().IsOpen()) {
        std::fprintf(stderr, "could not open %s\n", pty.slavePath.c_str());
        return 1;
    }
    std::printf("port %s, side columns %s, time stamps %s, %.1f s\n", pty.slavePath.c_str(),
        columns ? "on" : "off", f.TCBox->isChecked() ? "on" : "off", seconds);

    long long blocks = 0;
    int largestBlock = 0;
    QObject::connect(&f.SerialDriver(), &serial::TSerialDriver::OnReceiveData, [&](const char*, int size) {
        ++blocks;
        largestBlock = std::max(largestBlock, size);
    });

    // The writer is the device: it writes as fast as the pty takes the bytes, so the program's
    // reading sets the pace. It stops at the deadline.
    const std::string pattern = makePattern();
    std::atomic<long long> written { 0 };
    std::atomic<bool> writerDone { false };
    QElapsedTimer run;
    run.start();
    const qint64 runMs = qint64(seconds * 1000);
    std::thread writer([&] {
        std::size_t at = 0;
        while (run.elapsed() < runMs) {
            pollfd p { pty.master, POLLOUT, 0 };
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const std::size_t chunk = std::min<std::size_t>(4096, pattern.size() - at);
            const ssize_t n = ::write(pty.master, pattern.data() + at, chunk);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    continue;
                break;
            }
            written += n;
            at = (at + std::size_t(n)) % pattern.size();
        }
        writerDone = true;
    });

    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QElapsedTimer sinceTick;
    qint64 worstLate = 0;
    long long ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 late = sinceTick.elapsed() - 10;
        if (ticks > 0)
            worstLate = std::max(worstLate, late);
        ++ticks;
        sinceTick.restart();
    });
    // The end: the writer has stopped and everything it wrote has arrived (or 5 s passed).
    QElapsedTimer drain;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!writerDone)
            return;
        if (!drain.isValid())
            drain.start();
        if (f.RxByteCount >= written || drain.elapsed() > 5000)
            app.quit();
    });
    sinceTick.start();
    tick.start();
    watch.start();
    app.exec();
    tick.stop();
    writer.join();
    const double elapsed = double(run.nsecsElapsed()) / 1e9;

    f.StopLog->click();
    QFile log(dialogs.logFile);
    if (!log.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the log\n");
        return 1;
    }
    const QByteArray logged = log.readAll();
    long long mismatches = 0;
    for (qsizetype i = 0; i < logged.size(); ++i)
        mismatches += logged[i] != pattern[std::size_t(i) % pattern.size()];

    const long long sent = written;
    const long long received = f.RxByteCount;
    const double mb = double(received) / (1024.0 * 1024.0);
    std::printf("written %lld bytes, received %lld bytes (%.1f MB) in %.2f s = %.2f MB/s\n", sent, received,
        mb, elapsed, mb / elapsed);
    std::printf("stream log: %lld bytes, missing %lld, differing %lld\n", (long long)logged.size(),
        sent - (long long)logged.size(), mismatches);
    std::printf("blocks: %lld, %.0f bytes on average, largest %d\n", blocks,
        blocks ? double(received) / double(blocks) : 0.0, largestBlock);
    std::printf(
        "10 ms UI timer: %lld ticks, worst lateness %lld ms (target < 50 ms)\n", ticks, (long long)worstLate);
    std::printf("receive box lines at end: %d, Memo1 lines: %zu\n", f.RxMemo->document()->blockCount(),
        f.Memo1->lineCount());
    f.close();
    return sent == (long long)logged.size() && mismatches == 0 ? 0 : 2;
}
