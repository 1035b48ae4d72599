// Receive panel under load: blocks of mixed text lines fed through the binder onto offscreen
// widgets (ASCII with stamps, all three side columns, a stream log) as fast as the event loop
// takes them, while a 10 ms timer measures how late the UI gets. Prints throughput, log bytes
// missing and the worst timer lateness.
//   kes_rx_bench_ui [SECONDS]   (default 10)
// Environment: RXBENCH_NO_COLUMNS=1 side columns off; RXBENCH_TEXT_EDITORS=1 side columns as plain
// text editors instead of side column views; RXBENCH_HEX=1 the receive box in HEX mode.
#include "common/Dialogs.h"
#include "rx/ui/RxBoxView.h"
#include "rx/ui/RxPanelBinder.h"
#include "support/ScriptedDialogs.h"
#include "support/UiLoad.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The parent must already have a layout, and it owns the new widget. findIn gets nothing but the
// root later, so the object name set here is what tells Memo1 from Memo2.
template <typename T> T* make(QWidget* parent, const char* name)
{
    auto* w = new T(parent);
    w->setObjectName(QLatin1String(name));
    parent->layout()->addWidget(w);
    return w;
}

} // namespace

int main(int argc, char** argv)
{
    // This has to happen before QApplication is constructed, because that is where Qt picks its
    // platform plugin. A platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Text that is not a number gives 0 from atof; the feeder then quits on its first tick without
    // feeding a block.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;

    QWidget root;
    new QHBoxLayout(&root);
    auto* rxMemo = make<rx::TRxBoxView>(&root, "RxMemo");
    make<QPlainTextEdit>(&root, "Memo1");
    make<QPlainTextEdit>(&root, "Memo2");
    make<QPlainTextEdit>(&root, "Memo3");
    // Any non-empty value switches the columns off, "0" included.
    const bool columns = qEnvironmentVariableIsEmpty("RXBENCH_NO_COLUMNS");
    for (const char* name : { "CBoxDec", "CBoxHex", "CBoxBin" })
        make<QCheckBox>(&root, name)->setChecked(columns);
    for (const char* name : { "TCBox", "streamlogCB", "autoscrollCB" })
        make<QCheckBox>(&root, name)->setChecked(true);
    for (const char* name : { "CRLFCBox", "DCBox" })
        make<QCheckBox>(&root, name);
    auto* clear = make<QSpinBox>(&root, "RxClearChr");
    // A spin box starts with the range 0 to 99 and clamps what it is given, so the range must come
    // before the value or -1 would become 0.
    clear->setRange(-1, 255);
    clear->setValue(-1);
    auto* count = make<QSpinBox>(&root, "ChCount0");
    count->setRange(0, 255);
    count->setValue(13);
    const bool hexMode = !qEnvironmentVariableIsEmpty("RXBENCH_HEX");
    make<QRadioButton>(&root, "RxMemoHex")->setChecked(hexMode);
    make<QRadioButton>(&root, "RxMemoStr")->setChecked(!hexMode);
    for (const char* name : { "ClrRxMemo", "StartLog", "StopLog", "Copy2Log" })
        make<QPushButton>(&root, name);
    make<QLineEdit>(&root, "LogNote");
    root.resize(1000, 700);
    root.show();

    // Declared ahead of the binder so that the directory, with the log in it, is removed only
    // after the binder is gone.
    QTemporaryDir dir;
    testsupport::ScriptedDialogs dialogs;
    dialogs.unanswered = common::IDialogs::Answer::Ok;
    dialogs.echo = true;
    dialogs.saveAnswer = dir.filePath("stream.log");
    rx::TSystemClock clock;
    rx::TReceivePath path(clock);
    rx::TRxWidgets widgets = rx::TRxWidgets::findIn(&root);
    const bool views = qEnvironmentVariableIsEmpty("RXBENCH_TEXT_EDITORS");
    // The swap must come before the binder is built from these widgets.
    if (views)
        widgets.replaceSideEditors();
    std::printf("side columns: %s\n", !columns ? "off" : views ? "side column views" : "plain text editors");
    rx::TRxPanelBinder binder(widgets, path, dialogs);
    binder.StartLogClick();
    // Without a running log the missing-bytes figure would mean nothing, so the bench gives up
    // here.
    if (!path.log().StreamLogActive()) {
        std::fprintf(stderr, "stream log did not start\n");
        return 1;
    }

    const std::string pattern = testsupport::makeLinePattern();
    constexpr std::size_t kBlock = 8192;
    long long fed = 0;
    std::size_t at = 0;
    long long worstBlockNs = 0;

    QElapsedTimer run;
    run.start();
    QTimer feeder;
    // An interval of 0 fires once per pass of the event loop, so other events get their turn
    // between two blocks.
    feeder.setInterval(0);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        if (run.elapsed() >= qint64(seconds * 1000)) {
            feeder.stop();
            app.quit();
            return;
        }
        // Starts over when a whole block no longer fits. With a pattern of 20000 bytes the blocks
        // start at 0 and 8192; 16384 + 8192 is too much, so the last 3616 bytes are never fed. The
        // pattern has to hold at least one block.
        if (at + kBlock > pattern.size())
            at = 0;
        QElapsedTimer t;
        // Times just what the call does before it returns; work left to the event loop shows in
        // the timer lateness instead.
        t.start();
        binder.SerialDriverReceiveData(pattern.data() + at, int(kBlock));
        worstBlockNs = std::max(worstBlockNs, t.nsecsElapsed());
        at += kBlock;
        fed += kBlock;
    });

    testsupport::UiLatenessMeter lateness;
    lateness.start();
    feeder.start();
    app.exec();

    // Stopped before the size is read, so that the count is taken from a finished file. The time
    // this takes is part of the elapsed time.
    binder.StopLogClick();
    const double elapsed = double(run.nsecsElapsed()) / 1e9;
    const long long logged = QFileInfo(dialogs.saveAnswer).size();
    const double mb = double(fed) / (1024.0 * 1024.0);
    std::printf("fed %.1f MB in %.2f s = %.2f MB/s through the widgets\n", mb, elapsed, mb / elapsed);
    // 0 means that the log is as long as the data fed; a negative figure means that it is longer.
    std::printf("stream log bytes missing: %lld\n", fed - logged);
    std::printf("slowest block (dispatch + widget update): %.1f ms\n", double(worstBlockNs) / 1e6);
    std::printf("10 ms timer: %lld ticks, worst lateness %lld ms (target < 50 ms)\n", lateness.ticks(),
        (long long)lateness.worstLateMs());
    // The Memo1 count comes from the display model, so it works for side column views and plain
    // editors alike.
    std::printf("receive box lines at end: %zu (%d rows), Memo1 lines: %zu\n", rxMemo->lineCount(), rxMemo->rowCount(),
        path.display().decColumn().size());
    return 0;
}
