// Receive path core throughput: mixed text lines through the dispatcher with time and date
// stamps, all three side columns and a headed log, no widgets. Prints MB/s.
//   kes_rx_bench_core [MEGABYTES]   (default 64)
#include "rx/ReceivePath.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// About 1 MiB of lines 0..100 characters long, CR LF ended, with a backspace or NUL now and then.
std::string makePattern()
{
    // The fixed seed gives the same bytes on every run, so the four configurations in main are fed
    // identical data.
    std::mt19937 rng(42);
    std::string out;
    // Whole lines are added until 1 MiB is reached, so the result can run past it by up to 101
    // bytes.
    while (out.size() < (1u << 20)) {
        const int len = int(rng() % 101);
        for (int i = 0; i < len; ++i) {
            // Out of 200 values, 0 gives a backspace and 1 a NUL; the rest become printable ASCII,
            // from 32 (space) to 126 (~).
            const unsigned r = rng() % 200;
            out.push_back(r == 0 ? '\b' : r == 1 ? '\0' : char(' ' + rng() % 95));
        }
        out += "\r\n";
    }
    return out;
}

// logBytes is 0 when the run kept no log, and report() then leaves the log size out.
struct Result {
    double seconds;
    long long bytes;
    long long logBytes;
};

// Builds a fresh receive path for each call, so no state carries over between configurations; the
// pattern and the log start stay outside the timed span.
Result run(long long total, bool columns, bool log, bool stamps)
{
    const std::string pattern = makePattern();
    rx::TSystemClock clock;
    rx::TReceivePath path(clock);
    rx::TRxSettings& s = path.settings();
    s.timeStamps = s.dateStamps = stamps;
    s.decColumn = s.hexColumn = s.binColumn = columns;
    QTemporaryDir dir;
    const QString logFile = dir.filePath("bench.log");
    if (log) {
        QString error;
        if (!path.log().start(logFile, rx::TLogWriter::Kind::Headed, &error)) {
            std::fprintf(stderr, "cannot start log: %s\n", qPrintable(error));
            std::exit(1);
        }
    }
    QElapsedTimer timer;
    timer.start();
    long long fed = 0;
    std::size_t at = 0;
    constexpr std::size_t kBlock = 8192;
    while (fed < total) {
        // Goes back to the start before a block would read past the end. The pattern holds 128
        // whole blocks of 8192 bytes, so the few bytes after them are not fed.
        if (at + kBlock > pattern.size())
            at = 0;
        path.dispatcher().receiveBlock(pattern.data() + at, int(kBlock));
        // a view would take the changes once per block
        path.display().takeBoxChanges();
        path.display().decColumn().takeChanges();
        path.display().hexColumn().takeChanges();
        path.display().binColumn().takeChanges();
        at += kBlock;
        fed += kBlock;
    }
    QString error;
    // Stopping the log counts towards the time, and comes before its file size is read.
    path.log().stop(&error);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    return { seconds, fed, log ? QFileInfo(logFile).size() : 0 };
}

void report(const char* name, const Result& r)
{
    const double mb = double(r.bytes) / (1024.0 * 1024.0);
    std::printf("%-44s %7.1f MB in %6.3f s = %8.1f MB/s", name, mb, r.seconds, mb / r.seconds);
    if (r.logBytes)
        std::printf("  (log %.1f MB)", double(r.logBytes) / (1024.0 * 1024.0));
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    const long long mb = argc > 1 ? std::atoll(argv[1]) : 64;
    const long long total = mb * 1024 * 1024;
    // Kept in a variable because its rate, with everything switched on, is the one held against
    // the target.
    const Result full = run(total, true, true, true);
    report("stamps + 3 side columns + headed log", full);
    report("stamps + headed log, no side columns", run(total, false, true, true));
    report("stamps + 3 side columns, no log", run(total, true, false, true));
    report("plain text lines only", run(total, false, false, false));
    const double rate = double(full.bytes) / (1024.0 * 1024.0) / full.seconds;
    std::printf("target >= 50 MB/s: %s\n", rate >= 50 ? "met" : "NOT met");
    // A missed target shows only in the printed line, not in the exit status.
    return 0;
}
