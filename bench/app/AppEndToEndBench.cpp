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
#include "support/ScriptedDialogs.h"
#include "support/Pty.h"
#include "support/UiLoad.h"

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
#include <poll.h>
#include <thread>
#include <unistd.h>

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
        std::fprintf(stderr, "could not open %s\n", pty.slavePath().c_str());
        return 1;
    }
    std::printf("port %s, side columns %s, time stamps %s, %.1f s\n", pty.slavePath().c_str(),
        columns ? "on" : "off", f.TCBox->isChecked() ? "on" : "off", seconds);

    long long blocks = 0;
    int largestBlock = 0;
    QObject::connect(&f.SerialDriver(), &serial::TSerialDriver::OnReceiveData, [&](const char*, int size) {
        ++blocks;
        largestBlock = std::max(largestBlock, size);
    });

    // The writer is the device: it writes as fast as the pty takes the bytes, so the program's
    // reading sets the pace. It stops at the deadline.
    const std::string pattern = testsupport::makeLinePattern();
    std::atomic<long long> written { 0 };
    std::atomic<bool> writerDone { false };
    QElapsedTimer run;
    run.start();
    const qint64 runMs = qint64(seconds * 1000);
    std::thread writer([&] {
        std::size_t at = 0;
        while (run.elapsed() < runMs) {
            pollfd p { pty.masterFd(), POLLOUT, 0 };
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const std::size_t chunk = std::min<std::size_t>(4096, pattern.size() - at);
            const ssize_t n = ::write(pty.masterFd(), pattern.data() + at, chunk);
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

    testsupport::UiLatenessMeter lateness;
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
    lateness.start();
    watch.start();
    app.exec();
    lateness.stop();
    writer.join();
    const double elapsed = double(run.nsecsElapsed()) / 1e9;

    f.StopLog->click();
    QFile log(dialogs.saveAnswer);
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
    std::printf("10 ms UI timer: %lld ticks, worst lateness %lld ms (target < 50 ms)\n", lateness.ticks(),
        (long long)lateness.worstLateMs());
    std::printf("receive box lines at end: %zu, Memo1 lines: %zu\n", f.RxMemo->lineCount(),
        f.Memo1->lineCount());
    f.close();
    return sent == (long long)logged.size() && mismatches == 0 ? 0 : 2;
}
