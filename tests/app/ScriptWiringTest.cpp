// The script window inside the program: the script file named on the command line, the
// auto-start, Quit while a script runs, "%SCRS" and "%SCRE", the host routines acting on the
// main window's controls, and the built program's --run.
#include "MainFormFixture.h"

#include "script/host/ScriptForm.h"
#include "support/Wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

using testsupport::MainFormFixture;
using testsupport::waitUntil;

namespace {

const QString kLoop = QString::fromLatin1(serial::kLoopPortName);

// A script that runs until it is stopped (the engine lets events through between statements).
const char kEndless[] = "var i: longint;\nbegin\n  while true do i := i + 1;\nend.";

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

class ScriptWiring : public MainFormFixture {
protected:
    // The nine windows, the main window shown (which shows and closes the script window once).
    TMainForm& start(const QString& startupFile = {})
    {
        TApplicationWindows& w = makeWindows();
        TMainForm& f = w.MainForm();
        if (!startupFile.isEmpty())
            f.setStartupScriptFile(startupFile);
        f.show();
        return f;
    }
    TscriptForm& script() { return *windows->tools().scriptForm; }
    // A script file in the test's folder; its lines end with CR LF as the window saves them.
    QString scriptFile(const QString& name, const QString& text)
    {
        const QString path = workDir() + QLatin1Char('/') + name;
        QString crlf = text;
        crlf.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        EXPECT_TRUE(writeFile(path, crlf.toLatin1()));
        return path;
    }
    QStringList debugLines()
    {
        const QString text = script().Memo1->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    // Calls fn from the event loop, that is from inside a running script, after ms.
    void during(int ms, std::function<void()> fn) { QTimer::singleShot(ms, &script(), std::move(fn)); }
};

// ---- the first command-line argument --------------------------------------------------------

struct StartupRow {
    const char* name;
    const char* argument; // "%1" stands for the test's folder
    bool loads; // the file's text replaces the stored one
};

void PrintTo(const StartupRow& r, std::ostream* os)
{
    *os << r.name;
}

class ScriptWiringStartup : public ScriptWiring, public ::testing::WithParamInterface<StartupRow> { };

TEST_P(ScriptWiringStartup, TheNamedFileLandsInTheEditorAndIsStoredForTheNextStart)
{
    const StartupRow& row = GetParam();
    const QString fileText = QStringLiteral("program FromFile;\nbegin\n  Writeln('loaded');\nend.");
    scriptFile(QStringLiteral("start.ksc"), fileText);
    // What the store holds from an earlier start.
    store->setValue(QStringLiteral("TscriptForm/scriptMemo_Lines"), QStringLiteral("begin\nend."));
    const QString expected = row.loads ? fileText : QStringLiteral("begin\nend.");

    start(QString::fromLatin1(row.argument).arg(workDir()));
    EXPECT_FALSE(script().isVisible()); // shown and closed again by the first show
    EXPECT_EQ(script().scriptMemo->toPlainText(), expected);
    EXPECT_FALSE(script().ScriptModified);

    // The next start without an argument shows the same text: it was stored at this start.
    endProgram();
    start();
    EXPECT_EQ(script().scriptMemo->toPlainText(), expected);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, ScriptWiringStartup,
    ::testing::Values(StartupRow { "ExistingFile", "%1/start.ksc", true },
        StartupRow { "MissingFile", "%1/none.ksc", false }, StartupRow { "Folder", "%1", false }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- auto-start -------------------------------------------------------------------------------

TEST_F(ScriptWiring, AutoStartRunsTheCommandLineScriptAndClosesTheWindowWithoutStoppingIt)
{
    store->setValue(QStringLiteral("WindowState/startScript_Checked"), true);
    // The script waits for a byte on the port, so it is still running when Timer2 has closed
    // the window; the byte that ends it is sent only once the window is gone.
    const QString path = scriptFile(QStringLiteral("auto.ksc"),
        QStringLiteral("var i: longint;\nbegin\n  Writeln('started');\n  i := 0;\n"
                       "  while i = 0 do i := ComReadChr();\n  Writeln('got ' + chr(i));\nend."));
    TMainForm& f = start(path);
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(driver->IsOpen());

    // Counted from here on: the first show's show-and-close is over.
    testsupport::ShowHideRecorder seen(&script());
    bool closedWhileRunning = false;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (seen.shows == 1 && seen.hides == 1 && script().ScriptRunState() == host::srRunning
            && !closedWhileRunning) {
            closedWhileRunning = true;
            EXPECT_FALSE(script().runBtn->isEnabled());
            EXPECT_TRUE(script().stopBtn->isEnabled());
            EXPECT_EQ(f.statusPanelText(4), QStringLiteral("Script is running..."));
            driver->SendText("K");
        }
    });
    watch.start();
    // Timer1 fires after 500 ms and returns only when the script has ended.
    EXPECT_TRUE(waitUntil([&] { return script().statusPanelText(0) == QStringLiteral("End"); }, 5000));
    watch.stop();
    EXPECT_EQ(seen.shows, 1);
    EXPECT_TRUE(closedWhileRunning);
    EXPECT_FALSE(script().isVisible());
    EXPECT_EQ(debugLines(), (QStringList { QStringLiteral("started"), QStringLiteral("got K") }));
    EXPECT_EQ(f.statusPanelText(4), QStringLiteral("Script finished"));
    EXPECT_FALSE(f.Timer1->isActive());
    EXPECT_FALSE(f.Timer2->isActive());
}

// ---- Quit -------------------------------------------------------------------------------------

TEST_F(ScriptWiring, QuitWhileAScriptLoopsPressesStopAndTheProgramEnds)
{
    TMainForm& f = start();
    script().scriptMemo->setPlainText(QString::fromLatin1(kEndless));
    bool quitPressed = false;
    bool watchdog = false;
    // The program's own loop: the Run click comes from it, and Quit has to end it.
    QTimer::singleShot(0, &f, [&] { script().runBtnClick(); });
    QTimer::singleShot(100, &f, [&] {
        EXPECT_EQ(script().ScriptRunState(), host::srRunning);
        quitPressed = true;
        f.QuitBtnClick();
    });
    QTimer::singleShot(10000, &f, [&] {
        watchdog = true;
        script().stopBtnClick();
        QCoreApplication::exit(3);
    });
    const int status = QApplication::exec();
    EXPECT_FALSE(watchdog);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(quitPressed);
    EXPECT_EQ(script().ScriptRunState(), host::srIdle);
    EXPECT_FALSE(script().Engine().ErrorCode() != 0) << script().Memo1->toPlainText().toStdString();
    EXPECT_EQ(script().statusPanelText(0), QStringLiteral("End"));
    EXPECT_FALSE(f.isVisible());
}

TEST_F(ScriptWiring, ClosingTheMainWindowWhileAScriptLoopsEndsTheProgramToo)
{
    TMainForm& f = start();
    script().scriptMemo->setPlainText(QString::fromLatin1(kEndless));
    bool watchdog = false;
    QTimer::singleShot(0, &f, [&] { script().runBtnClick(); });
    QTimer::singleShot(100, &f, [&] { f.close(); });
    QTimer::singleShot(10000, &f, [&] {
        watchdog = true;
        script().stopBtnClick();
        QCoreApplication::exit(3);
    });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(watchdog);
    EXPECT_EQ(script().ScriptRunState(), host::srIdle);
    EXPECT_EQ(script().statusPanelText(0), QStringLiteral("End"));
}

TEST_F(ScriptWiring, TheScriptsQuitEndsTheProgramAfterTheScriptWithoutTheCloseHandling)
{
    TMainForm& f = start();
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(driver->IsOpen());
    script().scriptMemo->setPlainText(QStringLiteral("begin\n  Quit;\n  Writeln('after quit');\nend."));
    bool watchdog = false;
    QTimer::singleShot(0, &f, [&] { script().runBtnClick(); });
    QTimer::singleShot(10000, &f, [&] {
        watchdog = true;
        QCoreApplication::exit(3);
    });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(watchdog);
    EXPECT_EQ(debugLines(), QStringList { QStringLiteral("after quit") });
    EXPECT_FALSE(driver->IsOpen());
    // The main window was not closed: its close handling did not run.
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.ConnectBtn->text(), QStringLiteral("Disconnect"));
}

// ---- the macro commands -----------------------------------------------------------------------

TEST_F(ScriptWiring, ScrsLoadsTheQuotedFileAndRunsIt)
{
    TMainForm& f = start();
    const QString text = QStringLiteral("begin\n  Writeln('from macro');\nend.");
    const QString path = scriptFile(QStringLiteral("macro script.ksc"), text);
    script().ScriptModified = true;
    f.SendMacro(("%SCRS\"" + path + "\"").toStdString()); // returns when the run has ended
    EXPECT_EQ(script().scriptMemo->toPlainText(), text);
    EXPECT_TRUE(script().ScriptModified); // loading by macro leaves it as it was
    EXPECT_EQ(debugLines(), QStringList { QStringLiteral("from macro") });
    EXPECT_EQ(script().statusPanelText(0), QStringLiteral("End"));
    EXPECT_EQ(f.statusPanelText(4), QStringLiteral("Script finished"));
    EXPECT_EQ(script().ScriptRunState(), host::srIdle);
}

TEST_F(ScriptWiring, ScrsNamingAMissingFileShowsTheErrorAndRunsNothing)
{
    TMainForm& f = start();
    const QString before = script().scriptMemo->toPlainText();
    f.SendMacro(("%SCRS\"" + workDir() + "/none.ksc\"").toStdString());
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors.front().contains(QStringLiteral("none.ksc")))
        << dialogs.errors.front().toStdString();
    EXPECT_EQ(script().scriptMemo->toPlainText(), before);
    EXPECT_EQ(script().statusPanelText(0), QString()); // never ran
}

TEST_F(ScriptWiring, ScreStopsARunningScript)
{
    TMainForm& f = start();
    script().scriptMemo->setPlainText(QString::fromLatin1(kEndless));
    bool sent = false;
    during(50, [&] {
        EXPECT_EQ(script().ScriptRunState(), host::srRunning);
        sent = true;
        f.SendMacro("%SCRE");
    });
    script().runBtnClick(); // returns when the script has ended
    EXPECT_TRUE(sent);
    EXPECT_EQ(script().ScriptRunState(), host::srIdle);
    EXPECT_EQ(script().statusPanelText(0), QStringLiteral("End"));
    EXPECT_EQ(debugLines(), QStringList());
    EXPECT_TRUE(script().runBtn->isEnabled());
    EXPECT_FALSE(script().stopBtn->isEnabled());
}

TEST_F(ScriptWiring, ScrsWhileAScriptRunsStopsItAndRunsTheNewOneAfterIt)
{
    TMainForm& f = start();
    const QString path
        = scriptFile(QStringLiteral("next.ksc"), QStringLiteral("begin\n  Writeln('next');\nend."));
    script().scriptMemo->setPlainText(QStringLiteral("begin\n  Writeln('first');\n  while true do ;\nend."));
    bool sent = false;
    during(50, [&] {
        sent = true;
        // Stops the first script, loads the file and asks for a run; the engine is still
        // inside the first script, so the run waits for it to end.
        f.SendMacro(("%SCRS\"" + path + "\"").toStdString());
        EXPECT_TRUE(script().runner().runHeld());
    });
    script().runBtnClick(); // returns when both runs have ended
    EXPECT_TRUE(sent);
    // The second run emptied the debug pane and wrote its own line.
    EXPECT_EQ(debugLines(), QStringList { QStringLiteral("next") });
    EXPECT_EQ(script().statusPanelText(0), QStringLiteral("End"));
    EXPECT_EQ(script().ScriptRunState(), host::srIdle);
    EXPECT_FALSE(script().runner().runHeld());
}

// ---- host routines acting on the main window ------------------------------------------------

struct RoutineRow {
    const char* name;
    bool connected; // the port is open before the script runs
    const char* statement;
    std::function<bool(TMainForm&, const serial::TSerialDriver&)> check;
};

void PrintTo(const RoutineRow& r, std::ostream* os)
{
    *os << r.name;
}

class ScriptWiringRoutines : public ScriptWiring, public ::testing::WithParamInterface<RoutineRow> { };

TEST_P(ScriptWiringRoutines, ActLikeTheMainWindowsControls)
{
    const RoutineRow& row = GetParam();
    TMainForm& f = start();
    if (row.connected) {
        QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
        ASSERT_TRUE(driver->IsOpen());
    }
    ASSERT_FALSE(row.check(f, *driver)); // not so before the script
    script().scriptMemo->setPlainText(QStringLiteral("begin\n  %1;\nend.").arg(QLatin1String(row.statement)));
    script().runBtnClick();
    EXPECT_EQ(script().statusPanelText(0), QStringLiteral("End"))
        << script().Memo1->toPlainText().toStdString();
    EXPECT_TRUE(row.check(f, *driver));
    EXPECT_EQ(dialogs.messages, QStringList());
}

INSTANTIATE_TEST_SUITE_P(MainWindow, ScriptWiringRoutines,
    ::testing::Values(RoutineRow { "ComBaud", false, "ComBaud('19200')",
                          [](TMainForm& f, const serial::TSerialDriver& d) {
                              return f.BaudRateRG->itemIndex() == 6
                                  && d.settings().comPortSpeed == serial::TBaudRate::br19200;
                          } },
        RoutineRow { "ComDataBits", false, "ComDataBits('7')",
            [](TMainForm& f, const serial::TSerialDriver& d) {
                return f.DataBitsRG->itemIndex() == 2 && d.settings().comPortDataBits == serial::TDataBits(2);
            } },
        RoutineRow { "ComParity", false, "ComParity('even')",
            [](TMainForm& f, const serial::TSerialDriver& d) {
                return f.ParityRG->itemIndex() == 2 && d.settings().comPortParity == serial::TParity(2);
            } },
        RoutineRow { "ComConnect", false, "ComConnect",
            [](TMainForm& f, const serial::TSerialDriver& d) {
                return d.IsOpen() && f.ConnectBtn->text() == QStringLiteral("Disconnect");
            } },
        RoutineRow { "Graph_Rx", false, "Graph_Rx(true)",
            [](TMainForm& f, const serial::TSerialDriver&) { return f.GraphEnabled; } },
        RoutineRow { "ComSendMacro", true, "ComSendMacro('A$42')",
            [](TMainForm& f, const serial::TSerialDriver&) {
                // Through the main window's macro path: its memo line and its counter.
                return f.transmit().TxByteCount == 2 && f.TxMemo->toPlainText() == QStringLiteral("AB");
            } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptWiring, ComReadLnSeesTheLineTheMainWindowsReceivePathAssembled)
{
    TMainForm& f = start();
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(driver->IsOpen());
    script().scriptMemo->setPlainText(QStringLiteral("var s: string;\nbegin\n  ComSendStr('ping' + #13);\n"
                                                     "  s := '';\n  while s = '' do s := ComReadLn();\n"
                                                     "  Writeln('echo ' + s);\nend."));
    during(5000, [&] { script().stopBtnClick(); }); // only if the line never comes
    script().runBtnClick();
    EXPECT_EQ(debugLines(), QStringList { QStringLiteral("echo ping") });
    // The line went through the whole receive path: the receive box shows it too.
    EXPECT_TRUE(f.RxMemo->toPlainText().contains(QStringLiteral("ping")))
        << f.RxMemo->toPlainText().toStdString();
}

// ---- the built program's --run ----------------------------------------------------------------

struct RunRow {
    const char* name;
    const char* script;
    QStringList extra; // after FILE
    int status;
    QByteArray out;
};

void PrintTo(const RunRow& r, std::ostream* os)
{
    *os << r.name;
}

class KestraneRun : public ::testing::TestWithParam<RunRow> { };

TEST_P(KestraneRun, RunsTheScriptWithoutADisplay)
{
    const RunRow& row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("run.ksc"));
    ASSERT_TRUE(writeFile(path, row.script));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KESTRANE_BINARY), QStringList { QStringLiteral("--run"), path } + row.extra);
    ASSERT_TRUE(p.waitForStarted(10000));
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        FAIL() << "kestrane --run did not end";
    }
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), row.status) << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.readAllStandardOutput(), row.out);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, KestraneRun,
    ::testing::Values(
        RunRow { "LoopRoundTrip",
            "var s: string;\r\nbegin\r\n  Writeln('hello');\r\n  ComSendStr('ping' + #13);\r\n"
            "  s := '';\r\n  while s = '' do s := ComReadLn();\r\n  Writeln('echo ' + s);\r\nend.",
            { "--port", "loop://" }, 0, "hello\necho ping\n" },
        // The output before the error stays; the position is the byte offset of the ";".
        RunRow { "SyntaxError", "program Broken;\r\nbegin\r\n  Writeln('x');\r\n  Writeln('y';\r\nend.", {},
            1, "x\nError: BROKEN(54) round close expected\n" },
        RunRow { "UsageError", "begin end.", { "--baud" }, 2, "" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
