// The command line: the parser's table of accepted and refused lines, the built program's exit
// codes, and the window options put on top of the stored settings.
#include "app/CommandLine.h"
#include "app/StartOptions.h"
#include "common/ProfileStore.h"
#include "rx/ui/RxPanelBinder.h"
#include "support/Wait.h"

#include "MainFormFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

using app::TCommandLine;
using Mode = TCommandLine::Mode;

// Tests the command line at three depths: rows of arguments go straight to the parser, other rows
// start the built program in a child process, and two window tests pass a parsed line to
// app::applyStartOptions and look at the form and the driver. A table row holds both its arguments
// and what is expected of them, so a new case is usually just a new row. The window tests show the
// form before they apply options, because the stored settings are taken up at the show.
struct ParseRow {
    // Becomes part of the test's name through the lambda that ends the table, so it must be unique
    // there and made of plain letters and digits.
    const char* name;
    QStringList args;
    Mode mode;
    // Fields checked for accepted lines.
    QString port = {};
    // 0 stands for a line without --baud; the parser is expected to leave 0 as well.
    int baud = 0;
    bool connect = false;
    QString log = {};
    bool stream = false;
    QString script = {};
    QString profile = {};
    // Read only for UsageError rows. Rows are filled by position, so one that sets this last
    // member must spell out all those before it.
    const char* errorPart = ""; // part of the usage error
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of ParseRow;
// without it a failure would print the row as raw bytes.
void PrintTo(const ParseRow& r, std::ostream* os)
{
    *os << r.name;
}

class ParseCommandLine : public ::testing::TestWithParam<ParseRow> { };

TEST_P(ParseCommandLine, ModeAndSettings)
{
    const ParseRow& row = GetParam();
    const TCommandLine c = app::parseCommandLine(row.args);
    // Stops here on a wrong mode, since the checks below depend on it. The parser's error is
    // printed so that an unexpected refusal explains itself.
    ASSERT_EQ(int(c.mode), int(row.mode)) << c.error.toStdString();
    if (row.mode == Mode::UsageError) {
        EXPECT_TRUE(c.error.contains(QLatin1String(row.errorPart))) << c.error.toStdString();
        // What a refused line leaves in the other fields is not checked.
        return;
    }
    // Help, version and macro rows pass through here too: "--port x --help" expects an empty port,
    // so settings read before --help must not show.
    EXPECT_EQ(c.port, row.port);
    EXPECT_EQ(c.baud, row.baud);
    EXPECT_EQ(c.connect, row.connect);
    EXPECT_EQ(c.logFile, row.log);
    EXPECT_EQ(c.streamLog, row.stream);
    // A free-standing script and the one after --run both arrive in scriptFile; only the mode
    // tells them apart.
    EXPECT_EQ(c.scriptFile, row.script);
    EXPECT_EQ(c.profile, row.profile);
}

// In ToolkitOptionsPass, "offscreen" must be taken as the value of -platform: counted as a script
// it would make f.ksc the second one, which TwoScripts expects to be refused.
INSTANTIATE_TEST_SUITE_P(Lines, ParseCommandLine,
    ::testing::Values(ParseRow { "Nothing", {}, Mode::Window },
        ParseRow { "ScriptForTheEditor", { "a.ksc" }, Mode::Window, {}, 0, false, {}, false, "a.ksc" },
        ParseRow { "EveryWindowOption",
            { "--profile", "bench 2", "--port", "/dev/ttyUSB0", "--baud", "115200", "--connect", "--log",
                "out.log", "--stream", "x.ksc" },
            Mode::Window, "/dev/ttyUSB0", 115200, true, "out.log", true, "x.ksc", "bench 2" },
        ParseRow { "ValuesAfterEquals", { "--port=loop://", "--baud=250000" }, Mode::Window, "loop://", 250000 },
        ParseRow { "ToolkitOptionsPass", { "-platform", "offscreen", "--style=fusion", "-reverse", "f.ksc" },
            Mode::Window, {}, 0, false, {}, false, "f.ksc" },
        ParseRow { "Run", { "--run", "s.ksc", "--port", "loop://", "--profile", "lab" }, Mode::Run, "loop://", 0,
            false, {}, false, "s.ksc", "lab" },
        ParseRow { "RunOptionsFirst", { "--baud", "9600", "--run", "s.ksc" }, Mode::Run, {}, 9600, false, {},
            false, "s.ksc" },
        ParseRow { "ShortHelp", { "-h" }, Mode::Help }, ParseRow { "HelpWins", { "--port", "x", "--help" }, Mode::Help },
        ParseRow { "Version", { "--version" }, Mode::Version },
        ParseRow { "EncodeMacro", { "--encode-macro", "AT#013" }, Mode::EncodeMacro },
        ParseRow { "LikeHelp", { "-help" }, Mode::UsageError, {}, 0, false, {}, false, {}, {}, "-help" },
        ParseRow { "ShortVersion", { "-v" }, Mode::UsageError, {}, 0, false, {}, false, {}, {}, "unknown option -v" },
        ParseRow { "Typo", { "--conect" }, Mode::UsageError, {}, 0, false, {}, false, {}, {}, "--conect" },
        ParseRow { "PortWithoutName", { "--port" }, Mode::UsageError, {}, 0, false, {}, false, {}, {}, "needs a value" },
        ParseRow { "BaudNotANumber", { "--baud", "fast" }, Mode::UsageError, {}, 0, false, {}, false, {}, {},
            "not a baud rate" },
        ParseRow { "BaudZero", { "--baud", "0" }, Mode::UsageError, {}, 0, false, {}, false, {}, {},
            "not a baud rate" },
        ParseRow { "StreamWithoutLog", { "--stream" }, Mode::UsageError, {}, 0, false, {}, false, {}, {},
            "--stream goes with --log" },
        ParseRow { "ConnectWithRun", { "--run", "s.ksc", "--connect" }, Mode::UsageError, {}, 0, false, {}, false,
            {}, {}, "not for --run" },
        ParseRow { "SecondScriptWithRun", { "--run", "s.ksc", "t.ksc" }, Mode::UsageError, {}, 0, false, {}, false,
            {}, {}, "t.ksc" },
        ParseRow { "TwoScripts", { "a.ksc", "b.ksc" }, Mode::UsageError, {}, 0, false, {}, false, {}, {}, "b.ksc" },
        ParseRow { "Twice", { "--port", "a", "--port", "b" }, Mode::UsageError, {}, 0, false, {}, false, {}, {},
            "twice" },
        ParseRow { "ProfileThatWalksFolders", { "--profile", "../x" }, Mode::UsageError, {}, 0, false, {}, false,
            {}, {}, "not a profile name" },
        ParseRow { "EncodeMacroWithMore", { "--encode-macro", "A", "--port", "x" }, Mode::UsageError, {}, 0, false,
            {}, false, {}, {}, "--encode-macro" }),
    [](const ::testing::TestParamInfo<ParseRow>& info) { return std::string(info.param.name); });

// The built program: exit codes and where the text goes.
struct ProcessRow {
    const char* name;
    // ECHO and SCRIPT stand for script paths, which are known only once the test has made its
    // temporary folder.
    QStringList args;
    // The rows expect 0 for a run that did its work and 2 for a refused line or a profile that is
    // not found.
    int status;
    QByteArray outPart; // empty: standard output stays empty
    QByteArray errPart; // empty: standard error stays empty
};

void PrintTo(const ProcessRow& r, std::ostream* os)
{
    *os << r.name;
}

class KestraneProcess : public ::testing::TestWithParam<ProcessRow> { };

// Both output streams are checked in each row, so text on the wrong stream fails even when the
// exit code is right.
TEST_P(KestraneProcess, ExitCodeAndOutput)
{
    const ProcessRow& row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString script = dir.filePath(QStringLiteral("s.ksc"));
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Prints only after the drawing calls, so "drawn" in the output shows that the script got past
    // them.
    f.write("begin Graph_Text(10, 10, 'label'); Graph_Point(3, 4, 'R'); Graph_Clear; Writeln('drawn'); end.");
    // Closing flushes the file, so that the child process reads the whole script.
    f.close();
    // A script that needs the port, and a profile that names loop://.
    const QString echo = dir.filePath(QStringLiteral("echo.ksc"));
    QFile e(echo);
    ASSERT_TRUE(e.open(QIODevice::WriteOnly));
    e.write("begin ComSendStr('hi' + #13); Writeln('[' + ComReadLnWait(5000) + ']'); end.");
    e.close();
    // The part between "profile." and ".conf" is the name given to --profile, here "loop".
    QFile profile(dir.filePath(QStringLiteral("kestrane.profile.loop.conf")));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write("[WindowState]\nComSelectCB_Text=loop://\nBaudRateRG_ItemIndex=11\n");
    profile.close();
    QStringList args = row.args;
    // Replaces the word wherever it stands inside an argument, so a row must not use ECHO or
    // SCRIPT in capitals for anything else.
    args.replaceInStrings(QStringLiteral("ECHO"), echo);
    args.replaceInStrings(QStringLiteral("SCRIPT"), script);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The test run may have a platform set for its own windows; if the child inherited it, a
    // hidden need for a display could go unnoticed.
    env.remove(QStringLiteral("QT_QPA_PLATFORM")); // none of these needs a display
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Lets the child find the profile written above and keeps the user's own settings out of the
    // result.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KESTRANE_BINARY), args);
    // False also when the program could not be started, so a missing binary stops the test here.
    ASSERT_TRUE(p.waitForFinished(30000));
    // An exit code means something only after a normal exit, not after a crash.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), row.status);
    const QByteArray out = p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    if (row.outPart.isEmpty())
        EXPECT_EQ(out, QByteArray());
    else
        EXPECT_TRUE(out.contains(row.outPart)) << out.toStdString();
    // Strict on purpose of the empty case: a single stray warning on standard error fails the row.
    if (row.errPart.isEmpty())
        EXPECT_EQ(err, QByteArray()) << err.toStdString();
    else
        EXPECT_TRUE(err.contains(row.errPart)) << err.toStdString();
}

// The refused --run rows expect empty standard output, which also shows that the script never got
// as far as printing "drawn".
INSTANTIATE_TEST_SUITE_P(Runs, KestraneProcess,
    ::testing::Values(ProcessRow { "Help", { "--help" }, 0, "--profile NAME", {} },
        ProcessRow { "ShortHelp", { "-h" }, 0, "Usage: kestrane", {} },
        ProcessRow { "Version", { "--version" }, 0, "Kestrane " KESTRANE_VERSION "\n", {} },
        ProcessRow { "ShortV", { "-v" }, 2, {}, "unknown option -v" },
        ProcessRow { "TypoOfHelp", { "--hepl" }, 2, {}, "unknown option --hepl" },
        ProcessRow { "WindowOptionUnderRun", { "--run", "SCRIPT", "--log", "x.log" }, 2, {}, "not for --run" },
        // The graph routines draw on the picture without a display.
        ProcessRow { "GraphUnderRun", { "--run", "SCRIPT" }, 0, "drawn\n", {} },
        // The profile's port opens without --port.
        ProcessRow { "ProfilePortUnderRun", { "--run", "ECHO", "--profile", "loop" }, 0, "[hi]\n", {} },
        ProcessRow { "NoPortUnderRun", { "--run", "ECHO" }, 0, "[]\n", {} },
        ProcessRow { "MissingProfileUnderRun", { "--run", "SCRIPT", "--profile", "nothere" }, 2, {},
            "no profile \"nothere\"" }),
    [](const ::testing::TestParamInfo<ProcessRow>& info) { return std::string(info.param.name); });

// The window options on top of the stored settings.
class StartOptionsTest : public testsupport::MainFormFixture { };

TEST_F(StartOptionsTest, PortRateLogAndConnectGoOnTopOfTheStoredSettings)
{
    // Item 11 differs from both the designed item 4 and the custom item 14, so each later check
    // can tell which source won.
    store->setValue(QStringLiteral("WindowState/BaudRateRG_ItemIndex"), 11);
    TMainForm& f = makeForm({ QStringLiteral("/dev/ttyKES0"), QString::fromLatin1(serial::kLoopPortName) });
    f.show();
    ASSERT_EQ(f.BaudRateRG->itemIndex(), 11);
    const QString log = QDir(workDir()).filePath(QStringLiteral("start.log"));
    const TCommandLine line
        = app::parseCommandLine({ "--port", "loop://", "--baud", "250000", "--connect", "--log", log, "--stream" });
    ASSERT_EQ(int(line.mode), int(Mode::Window));
    app::applyStartOptions(f, line, dialogs);

    EXPECT_EQ(f.ComSelectCB->currentText(), QStringLiteral("loop://"));
    // 250000 has no item of its own, so the custom item is selected and the rate goes into the
    // text field beside it.
    EXPECT_EQ(f.BaudRateRG->itemIndex(), 14); // custom
    EXPECT_EQ(f.cbr_value->text(), QStringLiteral("250000"));
    EXPECT_EQ(driver->settings().comPortSpeed, serial::TBaudRate::brCustom);
    EXPECT_EQ(driver->settings().customBR, 250000);
    // The disabled start button shows that --log has already begun the log.
    EXPECT_FALSE(f.StartLog->isEnabled());
    // Connected once the window's events run.
    ASSERT_TRUE(testsupport::waitUntil([&] { return driver->IsOpen(); }));
    EXPECT_EQ(f.statusPanelText(0), QStringLiteral("Connected"));
    driver->SendText("abc");
    ASSERT_TRUE(testsupport::waitUntil([&] { return f.RxByteCount >= 3; }));
    f.rxPanel().StopLogClick();
    QFile written(log);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("abc")); // a stream log: the bytes alone
}

// The counterpart of the custom rate: 57600 is in the list, so its own item is selected and the
// driver gets the listed speed instead of brCustom.
TEST_F(StartOptionsTest, ListedRateSelectsItsItem)
{
    TMainForm& f = makeForm();
    f.show();
    app::applyStartOptions(f, app::parseCommandLine({ "--baud", "57600" }), dialogs);
    EXPECT_EQ(f.BaudRateRG->itemIndex(), 10);
    EXPECT_EQ(driver->settings().comPortSpeed, serial::TBaudRate::br57600);
    EXPECT_FALSE(driver->IsOpen()); // no --connect
}

} // namespace
