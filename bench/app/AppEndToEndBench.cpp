// The running program under load: a writer thread (the device) pours data into a pty while the
// whole set of windows (offscreen) receives it through the real serial backend, shows it in
// ASCII or HEX mode with the three side columns and writes a stream log. A 10 ms timer on the
// UI thread measures how late the UI gets. Then picocom receives the same data on a pty of its
// own (its terminal under script(1)), so both figures come from one run on one machine.
//   kes_app_bench [SECONDS] [--hex] [--random] [--rate BYTES_PER_S] [--idle] [--no-picocom]
//                 [--lateness]
// SECONDS (default 10, at most 60); --rate paces the writer (default: as fast as the pty takes
// it); --random sends random bytes instead of text lines; --idle only opens the port and
// measures the program's CPU time for SECONDS with nothing arriving. Every measurement starts
// after a second of settling (the window's first layout and paint). The 10 ms UI timer runs in
// full-rate runs, and in paced runs with --lateness (its own wake-ups would count as the
// program's).
// Environment: APPBENCH_TIME=1 time stamps on; APPBENCH_NO_COLUMNS=1 side columns off;
// APPBENCH_HIDDEN=1 the window stays hidden (so the figures leave out painting);
// APPBENCH_GATHER_MS=N the driver's gathering interval (0: off).
// Exit status 2 when a log lost or changed a byte.
#include "app/AppWindows.h"
#include "common/Dialogs.h"
#include "common/SettingsStore.h"
#include "rx/ui/RxBoxView.h"
#include "serial/SerialDriver.h"
#include "serial/SerialPortDriver.h"
#include "support/ScriptedDialogs.h"
#include "support/Pty.h"
#include "support/UiLoad.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

struct Options {
    double seconds = 10.0;
    bool hex = false;
    bool random = false;
    bool idle = false;
    bool picocom = true;
    bool lateness = false; // the 10 ms UI timer in a paced run too
    long rate = 0; // bytes a second, 0 = as fast as the pty takes them
};

double processCpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The device: writes the pattern over and over until the deadline, paced or as fast as the pty
// takes it. Counts what it wrote and the CPU time it used itself.
struct Writer {
    std::atomic<long long> written { 0 };
    std::atomic<bool> done { false };
    double cpu = 0;
    std::thread thread;

    void start(int fd, const std::string& pattern, qint64 runMs, long rate)
    {
        thread = std::thread([this, fd, &pattern, runMs, rate] {
            const double cpu0 = threadCpuSeconds();
            QElapsedTimer run;
            run.start();
            std::size_t at = 0;
            while (run.elapsed() < runMs) {
                std::size_t chunk = std::min<std::size_t>(4096, pattern.size() - at);
                if (rate > 0) {
                    // 10 ms slices: write what the rate allows so far, then wait
                    const long long due = (long long)(double(rate) * double(run.nsecsElapsed()) / 1e9);
                    if (written >= due) {
                        ::usleep(10000);
                        continue;
                    }
                    chunk = std::min<std::size_t>(chunk, std::size_t(due - written));
                }
                pollfd p { fd, POLLOUT, 0 };
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                const ssize_t n = ::write(fd, pattern.data() + at, chunk);
                if (n < 0) {
                    if (errno == EAGAIN || errno == EINTR)
                        continue;
                    break;
                }
                written += n;
                at = (at + std::size_t(n)) % pattern.size();
            }
            cpu = threadCpuSeconds() - cpu0;
            done = true;
        });
    }
    void join() { thread.join(); }
};

long long mismatches(const QByteArray& logged, const std::string& pattern)
{
    long long bad = 0;
    for (qsizetype i = 0; i < logged.size(); ++i)
        bad += logged[i] != pattern[std::size_t(i) % pattern.size()];
    return bad;
}

struct Figures {
    double mb = 0;
    double seconds = 0;
    double cpu = 0;
    long long missing = 0;
    long long differing = 0;
};

void printFigures(const char* who, const Figures& f)
{
    std::printf("%-9s %7.1f MB in %6.2f s = %6.2f MB/s, CPU %6.2f s = %.3f s/MB = %5.1f%% of a core; "
                "log missing %lld, differing %lld\n",
        who, f.mb, f.seconds, f.mb / f.seconds, f.cpu, f.mb > 0 ? f.cpu / f.mb : 0.0,
        100.0 * f.cpu / f.seconds, f.missing, f.differing);
}

// CPU seconds (user + system) of a process so far, from /proc.
double procCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i)
        fields >> skip;
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

pid_t childOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    in >> child;
    return child;
}

// picocom on a pty of its own, writing a log; its terminal is a pty that script(1) keeps.
bool runPicocom(
    const Options& o, const std::string& pattern, const QString& logPath, Figures& out, double& scriptCpu)
{
    testsupport::PtyPair pty;
    if (!pty.ok())
        return false;
    const std::string command = "picocom -q --logfile " + logPath.toStdString() + " " + pty.slavePath();
    const pid_t script = fork();
    if (script == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        // its terminal input never ends, so picocom runs until it is stopped
        execlp("script", "script", "-qfec", command.c_str(), "/dev/null", (char*)nullptr);
        _exit(127);
    }
    // picocom is ready once its log exists
    QElapsedTimer wait;
    wait.start();
    while (!QFileInfo::exists(logPath) && wait.elapsed() < 5000)
        ::usleep(10000);
    ::usleep(200000);
    const pid_t picocom = childOf(script);
    if (picocom <= 0) {
        kill(script, SIGTERM);
        waitpid(script, nullptr, 0);
        return false;
    }
    const double cpu0 = procCpuSeconds(picocom);
    const double scriptCpu0 = procCpuSeconds(script);
    Writer writer;
    QElapsedTimer run;
    run.start();
    writer.start(pty.masterFd(), pattern, qint64(o.seconds * 1000), o.rate);
    writer.join();
    QElapsedTimer drain;
    drain.start();
    while (QFileInfo(logPath).size() < writer.written && drain.elapsed() < 5000)
        ::usleep(5000);
    out.seconds = double(run.nsecsElapsed()) / 1e9;
    out.cpu = procCpuSeconds(picocom) - cpu0;
    scriptCpu = procCpuSeconds(script) - scriptCpu0;
    kill(picocom, SIGTERM);
    kill(script, SIGTERM);
    waitpid(script, nullptr, 0);
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return false;
    const QByteArray logged = log.readAll();
    out.mb = double(logged.size()) / (1024.0 * 1024.0);
    out.missing = writer.written - logged.size();
    out.differing = mismatches(logged, pattern);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--hex")
            o.hex = true;
        else if (a == "--random")
            o.random = true;
        else if (a == "--idle")
            o.idle = true;
        else if (a == "--no-picocom")
            o.picocom = false;
        else if (a == "--lateness")
            o.lateness = true;
        else if (a == "--rate" && i + 1 < argc)
            o.rate = std::atol(argv[++i]);
        else
            o.seconds = std::clamp(std::atof(argv[i]), 0.5, 60.0);
    }
    // The program's files go to a folder of their own: settings, the request/response table.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    QDir().mkpath(dir.filePath(QStringLiteral("config")));
    QDir::setCurrent(dir.path());

    QApplication app(argc, argv);
    testsupport::PtyPair pty;
    if (!pty.ok()) {
        std::fprintf(stderr, "no pty\n");
        return 1;
    }

    testsupport::ScriptedDialogs dialogs;
    dialogs.unanswered = common::IDialogs::Answer::Ok;
    dialogs.echo = true;
    dialogs.saveAnswer = dir.filePath(QStringLiteral("stream.log"));
    const auto store = common::openSettingsStore();
    const QString port = QString::fromStdString(pty.slavePath());
    TApplicationWindows windows(
        dialogs, serial::createSerialDriver(), [port] { return QStringList { port }; }, *store,
        [] { return QStringList(); });
    TMainForm& f = windows.MainForm();
    f.resize(900, 720);
    if (qEnvironmentVariableIsEmpty("APPBENCH_HIDDEN"))
        f.show(); // hidden, nothing is painted: the rest of the cost
    const bool columns = qEnvironmentVariableIsEmpty("APPBENCH_NO_COLUMNS");
    f.CBoxDec->setChecked(columns);
    f.CBoxHex->setChecked(columns);
    f.CBoxBin->setChecked(columns);
    f.TCBox->setChecked(!qEnvironmentVariableIsEmpty("APPBENCH_TIME"));
    (o.hex ? f.RxMemoHex : f.RxMemoStr)->setChecked(true);
    f.streamlogCB->setChecked(true);
    f.StartLog->click();
    if (!f.StreamLogActive()) {
        std::fprintf(stderr, "stream log did not start\n");
        return 1;
    }
    if (auto* port = dynamic_cast<serial::SerialPortDriver*>(&f.SerialDriver()); port && qEnvironmentVariableIsSet("APPBENCH_GATHER_MS"))
        port->setGatherInterval(qEnvironmentVariableIntValue("APPBENCH_GATHER_MS"));
    f.ConnectBtn->click();
    if (!f.SerialDriver().IsOpen()) {
        std::fprintf(stderr, "could not open %s\n", pty.slavePath().c_str());
        return 1;
    }

    std::string pattern = testsupport::makeLinePattern();
    if (o.random) {
        std::mt19937 rng(99);
        for (char& c : pattern)
            c = char(rng());
    }
    std::printf("%s mode, %s, side columns %s, time stamps %s, %.1f s, %s\n", o.hex ? "HEX" : "ASCII",
        o.idle         ? "idle"
            : o.random ? "random bytes"
                       : "text lines",
        columns ? "on" : "off", f.TCBox->isChecked() ? "on" : "off", o.seconds,
        o.idle       ? "nothing sent"
            : o.rate ? (std::to_string(o.rate) + " B/s").c_str()
                     : "full rate");

    // The window's first layout and paint, the fonts loaded: all before the measurement.
    {
        QEventLoop settle;
        QTimer::singleShot(1000, &settle, &QEventLoop::quit);
        settle.exec();
    }

    if (o.idle) {
        QElapsedTimer run;
        run.start();
        const double cpu0 = processCpuSeconds();
        QTimer::singleShot(int(o.seconds * 1000), &app, &QApplication::quit);
        app.exec();
        const double cpu = processCpuSeconds() - cpu0;
        const double wall = double(run.nsecsElapsed()) / 1e9;
        std::printf("idle with the port open: CPU %.3f s in %.2f s = %.2f%% of a core\n", cpu, wall,
            100.0 * cpu / wall);
        f.StopLog->click();
        f.close();
        return 0;
    }

    long long blocks = 0;
    int largestBlock = 0;
    QObject::connect(&f.SerialDriver(), &serial::TSerialDriver::OnReceiveData, [&](const char*, int size) {
        ++blocks;
        largestBlock = std::max(largestBlock, size);
    });

    Writer writer;
    QElapsedTimer run;
    run.start();
    const double cpu0 = processCpuSeconds();
    writer.start(pty.masterFd(), pattern, qint64(o.seconds * 1000), o.rate);

    testsupport::UiLatenessMeter lateness;
    // The end: the writer has stopped and everything it wrote has arrived (or 5 s passed).
    QElapsedTimer drain;
    QTimer watch;
    watch.setInterval(100); // seldom: its own wake-ups count as the program's
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!writer.done)
            return;
        if (!drain.isValid())
            drain.start();
        if (f.RxByteCount >= writer.written || drain.elapsed() > 5000)
            app.quit();
    });
    // The probe timer wakes the program a hundred times a second: in a paced run, where the
    // program's own wake-ups are what is measured, only when asked for.
    const bool probe = o.rate == 0 || o.lateness;
    if (probe)
        lateness.start();
    watch.start();
    app.exec();
    if (probe)
        lateness.stop();
    writer.join();
    Figures ours;
    ours.seconds = double(run.nsecsElapsed()) / 1e9;
    ours.cpu = processCpuSeconds() - cpu0 - writer.cpu; // the program's threads, not the device's

    f.StopLog->click();
    QFile log(dialogs.saveAnswer);
    if (!log.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the log\n");
        return 1;
    }
    const QByteArray logged = log.readAll();
    ours.mb = double(f.RxByteCount) / (1024.0 * 1024.0);
    ours.missing = writer.written - (long long)logged.size();
    ours.differing = mismatches(logged, pattern);
    printFigures("kestrane", ours);
    std::printf("          blocks: %lld, %.0f bytes on average, largest %d; ", blocks,
        blocks ? double(f.RxByteCount) / double(blocks) : 0.0, largestBlock);
    if (probe)
        std::printf("10 ms UI timer: %lld ticks, worst lateness %lld ms (target < 50 ms)\n", lateness.ticks(),
            (long long)lateness.worstLateMs());
    else
        std::printf("10 ms UI timer: not run (--lateness runs it)\n");
    std::printf("          receive box lines at end: %zu, Memo1 lines: %zu\n", f.RxMemo->lineCount(),
        f.Memo1->lineCount());
    f.close();
    bool ok = ours.missing == 0 && ours.differing == 0;

    if (o.picocom) {
        Figures theirs;
        double scriptCpu = 0;
        if (runPicocom(o, pattern, dir.filePath(QStringLiteral("picocom.log")), theirs, scriptCpu)) {
            printFigures("picocom", theirs);
            std::printf("          (its terminal, script(1), used %.2f s more)\n", scriptCpu);
            ok = ok && theirs.missing == 0 && theirs.differing == 0;
        } else {
            std::printf("picocom: could not be run\n");
        }
    }
    return ok ? 0 : 2;
}
