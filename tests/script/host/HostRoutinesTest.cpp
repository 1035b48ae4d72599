// The port and host routines run by real scripts over the loop:// plug and the receive path.
#include "script/host/HostRoutines.h"
#include "HostFixture.h"
#include "script/host/HeapUsage.h"
#include "script/host/ScriptRunner.h"
#include "support/OddFiles.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTime>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>

using namespace scripthosttest;

namespace {

// What a run reported.
class TRecordingView final : public host::IScriptRunView {
public:
    // The position passed with the report is dropped. The three kinds of ending are kept apart so
    // that a test can tell a script error from an aborted run; a run ended by Stop counts as
    // finished.
    void scriptFailed(const std::string& report, int32_t) override { failures.push_back(report); }
    void scriptFinished() override { ++finished; }
    void scriptAborted(const QString& message) override { aborts << message; }
    std::vector<std::string> failures;
    int finished = 0;
    QStringList aborts;
};

class HostRoutines : public ::testing::Test {
protected:
    void run(const std::string& script)
    {
        // The runner takes a function that yields the source, not the text itself. The run is over
        // when requestRun returns, which is why the tests can check the results on the next line.
        runner.requestRun([&] { return script; });
    }

    TLoopSide side;
    TRecordingConsole console;
    TRecordingView view;
    // Built from the three members above, so it has to stay declared after them: members are
    // constructed in order of declaration and destroyed in reverse.
    host::TScriptRunner runner { side, console, &view };
};

using Lines = std::vector<std::string>;

// The line travels the whole way: out through the driver, back over the plug, through the receive
// dispatcher while events are pumped, and into the slot that ComReadLn empties.
TEST_F(HostRoutines, ComSendStrOfALineAndCrIsReadBackByComReadLnOnce)
{
    run("var s: string;\n"
        "begin\n"
        "  ComSendStr('OK');\n"
        "  ComSendChr(13);\n"
        "  s := '';\n"
        "  while s = '' do s := ComReadLn();\n"
        "  Writeln(s);\n"
        "  Writeln('[' + ComReadLn() + ']');\n"
        "end.");
    // The streamed operand is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(view.failures.empty()) << view.failures.front();
    EXPECT_EQ(console.lines, (Lines { "OK", "[]" }));
    EXPECT_EQ(runner.ScriptRunState(), host::srIdle);
}

// The character slot holds one byte, so when 'ABC' arrives as one block, A and B are overwritten
// before the script looks. Reading C clears the slot, and the next read gives 0.
TEST_F(HostRoutines, ComReadChrSeesOnlyTheLatestByteOfABlock)
{
    run("var i: byte;\n"
        "begin\n"
        "  ComSendStr('ABC');\n"
        "  i := 0;\n"
        "  while i = 0 do i := ComReadChr();\n"
        "  Writeln(Chr(i));\n"
        "  Writeln(IntToStr(ComReadChr()));\n"
        "end.");
    EXPECT_TRUE(view.failures.empty()) << view.failures.front();
    EXPECT_EQ(console.lines, (Lines { "C", "0" }));
}

TEST_F(HostRoutines, ComReadTakesWaitingBytesPastTheReceivePath)
{
    // No events run during this script, so the receive dispatcher never gets the bytes.
    host::TScriptRunner quiet(side, console, &view, [] {});
    // ComRead takes its bytes straight from the driver. Asked for 5 with 3 waiting it returns the
    // 3, and with none waiting an empty string, without blocking. The final 0 shows that the
    // receive slots saw nothing.
    const std::string script = "var s: string;\n"
                               "begin\n"
                               "  ComSendStr('xyz'); ComRead(s, 5); Writeln(s);\n"
                               "  ComRead(s, 5); Writeln('[' + s + ']');\n"
                               "  Writeln(IntToStr(ComReadChr()));\n"
                               "end.";
    quiet.requestRun([&] { return script; });
    EXPECT_TRUE(view.failures.empty()) << view.failures.front();
    EXPECT_EQ(console.lines, (Lines { "xyz", "[]", "0" }));
}

// One routine call and what it must show and press.
struct SettingRow {
    const char* name;
    const char* call;
    // Texts expected in message boxes, in order; empty when the value is accepted.
    std::vector<std::string> messages;
    // Menu items or buttons expected to be pressed, written as the loop side records them: the
    // item's kind and its index.
    QStringList clicks;
};

// Joins the fixture with a row parameter, so that run() and the recorders are at hand in the
// parameterized test.
class HostSettings : public HostRoutines, public ::testing::WithParamInterface<SettingRow> { };

TEST_P(HostSettings, SelectsTheItemOrShowsItsMessage)
{
    const SettingRow& row = GetParam();
    // The loop side only notes a click and does not carry it out, so any change from this snapshot
    // would come from the routine itself.
    const auto before = side.driver->settings();
    run(std::string("begin\n  ") + row.call + ";\n  Writeln('next');\nend.");
    EXPECT_TRUE(view.failures.empty()) << view.failures.front();
    EXPECT_EQ(console.messages, row.messages);
    EXPECT_EQ(side.clicks, row.clicks);
    // The routine never fails the script, and never touches the port by itself.
    EXPECT_EQ(console.lines, (Lines { "next" }));
    EXPECT_EQ(side.driver->settings().comPortSpeed, before.comPortSpeed);
    EXPECT_EQ(side.driver->settings().comPortParity, before.comPortParity);
}

// Values are matched as exact text: '9600 ' with a blank is refused where '9600' presses item 4,
// and 'Even' is refused where 'even' presses parity item 2. The number after the kind is the index
// of the menu item, not the value, so 600 is item 0 and 115200 item 11.
INSTANTIATE_TEST_SUITE_P(Rows, HostSettings,
    ::testing::Values(SettingRow { "BaudWithBlank", "ComBaud('9600 ')", { host::kBaudNotSupportedText }, {} },
        SettingRow { "Baud9600", "ComBaud('9600')", {}, { "baud 4" } },
        SettingRow { "Baud600", "ComBaud('600')", {}, { "baud 0" } },
        SettingRow { "Baud115200", "ComBaud('115200')", {}, { "baud 11" } },
        SettingRow { "BaudCustomNotReachable", "ComBaud('128000')", { host::kBaudNotSupportedText }, {} },
        SettingRow { "DataBits7", "ComDataBits('7')", {}, { "databits 2" } },
        SettingRow { "DataBits9", "ComDataBits('9')", { host::kDataBitsNotSupportedText }, {} },
        SettingRow { "ParityEven", "ComParity('even')", {}, { "parity 2" } },
        SettingRow { "ParityCapitalised", "ComParity('Even')", { host::kParityNotSupportedText }, {} },
        SettingRow { "ParityNoneCapitalised", "ComParity('None')", { host::kParityNotSupportedText }, {} },
        SettingRow { "Connect", "ComConnect", {}, { "connect" } }),
    [](const auto& info) { return std::string(info.param.name); });

// Colour letters are case-sensitive: 'R' is not known and brings up the message once, but the
// point is still drawn with the pen's current colour, which is red in a new renderer.
TEST_F(HostRoutines, GraphPointWithAWrongColourShowsTheMessageAndStillPlots)
{
    run("begin\n"
        "  Graph_Point(3, 4, 'R');\n"
        "  Graph_Point(10, 20, 'r');\n"
        "end.");
    EXPECT_EQ(console.messages, (Lines { host::kWrongColourText }));
    const QImage& image = side.renderer.image();
    EXPECT_EQ(image.pixelColor(3, 4), QColor(255, 0, 0));
    // The pen kept its red.
    EXPECT_EQ(image.pixelColor(10, 20), QColor(255, 0, 0));
    // The diagonal neighbour is checked so that a point drawn larger than one pixel in that
    // direction would be noticed.
    EXPECT_NE(image.pixelColor(11, 21), QColor(255, 0, 0));
}

// Each call appends to the file and ends its text with CR LF, so the second call must neither
// truncate the file nor join its text to the first.
TEST_F(HostRoutines, WriteToFileTwiceGivesTwoCrLfLines)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("out.txt"));
    const std::string name = path.toStdString();
    run("begin\n"
        "  WriteToFile('"
        + name + "', 'first');\n  WriteToFile('" + name + "', 'second');\nend.");
    EXPECT_TRUE(view.failures.empty()) << view.failures.front();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("first\r\nsecond\r\n"));
}

TEST_F(HostRoutines, WriteToFileThatCannotBeWrittenEndsTheRunWithTheReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A folder cannot be opened as a file.
    const std::string name = dir.path().toStdString();
    // A file error is not a script error: it goes to scriptAborted with a message naming the path,
    // and neither scriptFailed nor scriptFinished is called. The statement after the failing one
    // does not run.
    run("begin\n  WriteToFile('" + name + "', 'x');\n  Writeln('after');\nend.");
    ASSERT_EQ(view.aborts.size(), 1);
    EXPECT_TRUE(view.aborts.front().contains(dir.path()));
    EXPECT_TRUE(view.failures.empty());
    EXPECT_EQ(view.finished, 0);
    EXPECT_TRUE(console.lines.empty());
    EXPECT_EQ(runner.ScriptRunState(), host::srIdle);
    EXPECT_FALSE(runner.engineBusy());

    // The engine runs the next script as usual.
    run("begin Writeln('again'); end.");
    // The aborted run wrote no lines, so the list holds only the line of this second run.
    EXPECT_EQ(console.lines, (Lines { "again" }));
    EXPECT_EQ(view.finished, 1);
}

class WriteToFileOdd : public HostRoutines, public ::testing::WithParamInterface<testsupport::OddFileRow> { };

// A name that leads to a named pipe (nobody reads it), a device or a folder ends the run at
// once with the error a file that cannot be opened gives; a regular file, however large, is
// appended to.
TEST_P(WriteToFileOdd, WritesOnlyARegularFileAndNeverWaits)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("odd"));
    ASSERT_TRUE(testsupport::makeOddFile(path, GetParam().kind));
    run("begin\n  WriteToFile('" + path.toStdString() + "', 'x');\n  Writeln('after');\nend.");
    // The large file is the one kind here that is a regular file, so the write succeeds and the
    // script goes on.
    if (GetParam().kind == testsupport::OddFile::HugeSparse) {
        EXPECT_TRUE(view.aborts.isEmpty());
        EXPECT_EQ(console.lines, (Lines { "after" }));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The appended text is 3 bytes, 'x' and CR LF. Seeking to them avoids reading the whole
        // huge file into memory.
        ASSERT_TRUE(file.seek(file.size() - 3));
        EXPECT_EQ(file.readAll(), QByteArray("x\r\n"));
        return;
    }
    // The row's text completes the sentence after "it", so the whole message is compared,
    // including the path.
    EXPECT_EQ(view.aborts,
        QStringList {
            QStringLiteral("Cannot write to file \"%1\": it %2").arg(path, QLatin1String(GetParam().said)) });
    EXPECT_TRUE(console.lines.empty());
    EXPECT_EQ(runner.ScriptRunState(), host::srIdle);
    // A second run on the same runner shows that the abort left it neither busy nor holding on to
    // the old script.
    run("begin Writeln('again'); end.");
    EXPECT_EQ(console.lines, (Lines { "again" }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, WriteToFileOdd, ::testing::ValuesIn(testsupport::kOddFiles),
    [](const auto& info) { return std::string(info.param.name); });

// Each draw adds 0, 1 or 2 to 65, giving A, B or C. With 200 draws the chance that some letter is
// missing is about 2 in 10 to the 35th, so the test does not depend on luck.
TEST_F(HostRoutines, RandomStaysBelowItsBoundAndGoesOnAcrossRuns)
{
    const std::string script = "var i: integer; s: string;\n"
                               "begin\n"
                               "  s := '';\n"
                               "  for i := 1 to 200 do s := s + Chr(65 + Random(3));\n"
                               "  Writeln(s);\n"
                               "  Writeln(IntToStr(Random(0)));\n"
                               "end.";
    run(script);
    run(script);
    ASSERT_EQ(console.lines.size(), 4u);
    // Each run writes two lines, the letters and then the result of Random(0), so the letters are
    // at 0 and 2.
    for (int i : { 0, 2 }) {
        const std::string& s = console.lines[size_t(i)];
        EXPECT_EQ(s.size(), 200u);
        EXPECT_EQ(s.find_first_not_of("ABC"), std::string::npos) << s;
        for (char c : { 'A', 'B', 'C' })
            EXPECT_NE(s.find(c), std::string::npos) << c << " never drawn";
    }
    EXPECT_EQ(console.lines[1], "0");
    // Not reseeded per run: the two runs draw different sequences.
    EXPECT_NE(console.lines[0], console.lines[2]);
}

TEST_F(HostRoutines, ConsoleAndShellRoutinesReachTheirServices)
{
    // One answer for two Readln calls: the second finds the queue empty, which counts as cancelled
    // and sets its variable to the empty string rather than keeping 'old'.
    console.answers.push_back("typed");
    run("var s, t: string;\n"
        "begin\n"
        "  Readln(s); Writeln(StrCpy('got ', s));\n"
        "  t := 'old'; Readln(t); Writeln('[' + t + ']');\n"
        "  ShowMessage('hello'); Beep;\n"
        "  ComSendMacro('#65'); RunApl('prog -x'); Browse('http://example.org'); OpenFile('a.txt');\n"
        "  Graph_Rx(true);\n"
        "  Quit; Writeln('after quit');\n"
        "end.");
    EXPECT_TRUE(view.failures.empty()) << view.failures.front();
    // The last line shows that Quit only asks the program to end: the script itself runs on to its
    // final statement.
    EXPECT_EQ(console.lines, (Lines { "got typed", "[]", "after quit" }));
    EXPECT_EQ(console.messages, (Lines { "hello" }));
    EXPECT_EQ(console.beeps, 1);
    EXPECT_EQ(side.macros, (Lines { "#65" }));
    EXPECT_EQ(side.commands, QStringList { "prog -x" });
    // Browse and OpenFile both go through the shell's openDocument, so they share one list in the
    // order of the calls.
    EXPECT_EQ(side.documents, (QStringList { "http://example.org", "a.txt" }));
    EXPECT_TRUE(side.rxPath.settings().GraphEnabled);
    EXPECT_EQ(side.quitRequests, 1);
    EXPECT_FALSE(side.driver->IsOpen()); // Quit closed the port
}

TEST_F(HostRoutines, EveryRunStartsFromFreshGlobalsAndSlotsAreNotReset)
{
    // Put into the slot directly, as if received earlier. The first run reads it as 113, the code
    // of 'q', and so clears it; the second run then reads 0. The global i starts from 0 in both
    // runs, so both write 1.
    side.rxSlots().LastRxChar = 'q'; // arrived before the run
    const std::string script
        = "var i: integer;\n"
          "begin i := i + 1; Writeln(IntToStr(i)); Writeln(IntToStr(ComReadChr())); end.";
    run(script);
    run(script);
    EXPECT_EQ(console.lines, (Lines { "1", "113", "1", "0" }));
}

TEST_F(HostRoutines, DateAndTimeTextsUseTheSystemFormats)
{
    run("begin Writeln(GetDateStr); Writeln(GetTimeStr); end.");
    ASSERT_EQ(console.lines.size(), 2u);
    rx::TSystemClock clock;
    EXPECT_EQ(QString::fromLatin1(console.lines[0]), clock.shortDate(QDate::currentDate()));
    // The time text is parsed back with the same system format, less its zone part, and compared
    // with the clock with 2 seconds of tolerance, since time passes between the script's call and
    // this check.
    const QTime shown = QLocale::system().toTime(
        QString::fromLatin1(console.lines[1]), rx::longTimeFormatWithoutZone(QLocale::system().timeFormat()));
    ASSERT_TRUE(shown.isValid()) << console.lines[1];
    EXPECT_LE(std::abs(shown.secsTo(QTime::currentTime())), 2);
}

TEST_F(HostRoutines, AUnitOtherThanSystemIsNotFound)
{
    run("program p; uses extras; begin Writeln('ran'); end.");
    // The failure comes while the script is being loaded, so none of its statements run and the
    // console stays empty.
    ASSERT_EQ(view.failures.size(), 1u);
    EXPECT_NE(view.failures.front().find("unit is not found"), std::string::npos) << view.failures.front();
    EXPECT_TRUE(console.lines.empty());
}

TEST_F(HostRoutines, SendsWithThePortClosedDoNothingAndRaiseNoError)
{
    side.driver->ClosePort();
    // Each routine in this script must return quietly on a closed port; ComRead leaves s empty
    // instead of raising an error.
    run("var s: string;\n"
        "begin ComSendStr('x'); ComSendChr(65); ComSendBreak; ComSetRTS(true); ComRead(s, 1);\n"
        "  Writeln('[' + s + ']'); end.");
    EXPECT_TRUE(view.failures.empty()) << view.failures.front();
    EXPECT_EQ(console.lines, (Lines { "[]" }));
}

TEST_F(HostRoutines, EventsArePumpedAtMostAboutOnceAMillisecondOfRunTime)
{
    int pumps = 0;
    // A runner of its own, whose event pump only counts. It uses the fixture's side, console and
    // view, so its output is found in the same place.
    host::TScriptRunner counted(side, console, &view, [&] { ++pumps; });
    const std::string script = "var i, j: longint;\n"
                               "begin for i := 1 to 300000 do j := j + 1; Writeln('done'); end.";
    QElapsedTimer clock;
    clock.start();
    counted.requestRun([&] { return script; });
    const qint64 ms = clock.elapsed();
    ASSERT_EQ(console.lines, (Lines { "done" }));
    // One pump for each whole millisecond, and one more because elapsed() rounds down.
    EXPECT_LE(pumps, ms + 1) << "over " << ms << " ms";
    // On a fast machine the loop may end before a pump is due, so a pump is demanded only from 5
    // ms on.
    if (ms >= 5) {
        EXPECT_GT(pumps, 0);
    }
}

TEST_F(HostRoutines, EventsKeepTheirPaceWhetherStatementsAreQuickOrSlow)
{
    // The hook reads the clock only every so many statements: that stride must follow the cost
    // of a statement, so a run of slow statements after quick ones (and the other way round)
    // still pumps about once a millisecond, never more often.
    struct Case {
        const char* name;
        const char* body;
    };
    // The slow statement builds a string of 4,000,000 characters, the quick one adds 1. The mixed
    // cases change cost in the middle of a run, when a stride settled for one kind of statement is
    // wrong for the other.
    const Case cases[] = {
        { "quick", "for i := 1 to 2000000 do j := j + 1;" },
        { "slow", "for i := 1 to 100 do s := StringOfChar('x', 4000000);" },
        { "quick then slow",
            "for i := 1 to 1000000 do j := j + 1; for i := 1 to 50 do s := StringOfChar('x', 4000000);" },
        { "slow then quick",
            "for i := 1 to 50 do s := StringOfChar('x', 4000000); for i := 1 to 1000000 do j := j + 1;" },
    };
    for (const Case& c : cases) {
        int pumps = 0;
        host::TScriptRunner counted(side, console, &view, [&] { ++pumps; });
        // The cases share the fixture's console, so the line of the case before has to go first.
        console.lines.clear();
        const std::string script
            = std::string("var i, j: longint; s: string;\nbegin ") + c.body + " Writeln('done'); end.";
        QElapsedTimer clock;
        clock.start();
        // std::clock counts the processor time of the process, unlike the elapsed timer, which
        // runs on while the process waits.
        const std::clock_t cpu0 = std::clock();
        counted.requestRun([&] { return script; });
        const qint64 ms = clock.elapsed();
        const double cpuMs = 1000.0 * double(std::clock() - cpu0) / CLOCKS_PER_SEC;
        ASSERT_EQ(console.lines, (Lines { "done" })) << c.name;
        EXPECT_LE(pumps, ms + 1) << c.name << " over " << ms << " ms";
        // The lower bound counts the time the run had the processor: a loaded machine holds the
        // process off for milliseconds at a time, which one pump then covers.
        if (cpuMs >= 40) {
            // Asks for a tenth of the nominal pace: 40 ms of processor time need at least 4 pumps,
            // 200 ms at least 20.
            EXPECT_GE(pumps, int(cpuMs / 10)) << c.name << " over " << cpuMs << " ms of processor time";
        }
    }
}

TEST_F(HostRoutines, StopIsAnsweredAtTheNextStatementAfterThePump)
{
    // The pump needs the runner that is built with it, so it goes through this pointer, which is
    // set before the run starts.
    host::TScriptRunner* self = nullptr;
    int readsAtStop = -1;
    host::TScriptRunner stopping(side, console, &view, [&] {
        // Waits for the first read, so that the stop falls inside the loop, and notes the count
        // once, so that stop() is called a single time.
        if (readsAtStop < 0 && side.slotReads > 0) {
            readsAtStop = side.slotReads;
            self->stop();
        }
    });
    self = &stopping;
    // Nothing is sent, so i stays 0 and the loop would not end by itself: this run returns only
    // because of the stop.
    const std::string script = "var i: byte;\n"
                               "begin while i = 0 do i := ComReadChr(); Writeln('after'); end.";
    stopping.requestRun([&] { return script; });
    ASSERT_GT(readsAtStop, 0);
    // An equal count means that not one more ComReadChr ran after the stop.
    EXPECT_EQ(side.slotReads, readsAtStop);
    EXPECT_TRUE(console.lines.empty());
    EXPECT_EQ(view.finished, 1);
    EXPECT_TRUE(view.failures.empty());
}

TEST_F(HostRoutines, StopGetsThroughOneLongStatement)
{
    // One statement summing half a million terms: the events are pumped inside it, and a Stop
    // clicked there ends the statement.
    host::TScriptRunner* self = nullptr;
    int pumps = 0;
    host::TScriptRunner stopping(side, console, &view, [&] {
        if (++pumps == 1)
            self->stop();
    });
    self = &stopping;
    std::string sum = "0";
    for (int i = 0; i < 500000; ++i)
        sum += " + 1";
    // ComReadChr, read as the last operand, would count a read had the statement gone on.
    const std::string script = "var x: longint;\nbegin x := " + sum + " + ComReadChr; Writeln('after'); end.";
    stopping.requestRun([&] { return script; });
    // The stop is given at the first pump. A second pump would mean that the sum went on for about
    // another millisecond or more.
    EXPECT_EQ(pumps, 1);
    EXPECT_EQ(side.slotReads, 0);
    EXPECT_TRUE(console.lines.empty());
    EXPECT_EQ(view.finished, 1);
    EXPECT_TRUE(view.failures.empty());
}

TEST(HeapUsage, FollowsWhatIsAllocatedAndFreed)
{
    // The probe the run's memory budget is measured with.
    const auto probe = host::heapUsageProbe();
    // The probe is a callable that can be empty where the heap's use cannot be told, so it is
    // checked before it is called.
    ASSERT_TRUE(probe) << "this C library tells the heap's use";
    const size_t before = probe();
    constexpr size_t kBlock = 64u << 20;
    auto block = std::make_unique<char[]>(kBlock);
    // Writing to the block makes the memory really used, not merely reserved.
    std::memset(block.get(), 1, kBlock);
    const size_t holding = probe();
    EXPECT_GE(holding, before + kBlock);
    block.reset();
    // Only half of the 64 MiB has to show as given back, which leaves room for whatever else
    // changes on the heap in between.
    EXPECT_LT(probe(), holding - kBlock / 2);
}

TEST_F(HostRoutines, DelayWaitsInTheEventLoopWithoutSpinning)
{
    const std::clock_t cpuBefore = std::clock();
    QElapsedTimer clock;
    clock.start();
    run("begin Delay(200); Writeln('waited'); end.");
    const qint64 wallMs = clock.elapsed();
    const double cpuMs = 1000.0 * double(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    EXPECT_EQ(console.lines, (Lines { "waited" }));
    EXPECT_GE(wallMs, 200);
    // A wait that polled in a busy loop would use nearly as much processor time as wall time; for
    // a 200 ms delay the limit is about 100 ms.
    EXPECT_LT(cpuMs, 0.5 * double(wallMs)) << "cpu " << cpuMs << " ms over " << wallMs << " ms";
}

// The 31 port and host routines, then the two dialogue routines.
TEST(HostRoutineTable, RegistersTheDeclarationsInOrder)
{
    TKsEngine engine;
    // The engine calls this hook while loading even though the script has no uses clause, and that
    // is when the host's routines have to be registered. Returning 0 lets the load go on.
    engine.OnUses = [](void*, TKsEngine* e, const std::string&) -> uint16_t {
        host::RegisterHostRoutines(*e);
        return 0;
    };
    ASSERT_TRUE(engine.LoadText("begin end."));
    std::vector<std::string> names;
    // The engine lists other routines as well; those of the host are recognised by their common
    // handler.
    for (TProcedure* p : engine.Routines())
        if (p->Handler == &host::ScriptHostCall)
            names.push_back(p->Name);
    ASSERT_EQ(names.size(), host::hostRoutines().size());
    // The order is checked at the edges of the groups: index 30 is the last of the 31 port and
    // host routines, and 31 and 32 are the dialogue routines. Names are kept in capitals.
    ASSERT_EQ(names.size(), 33u);
    EXPECT_EQ(names.front(), "COMSENDCHR");
    EXPECT_EQ(names[3], "COMREAD");
    EXPECT_EQ(names[30], "WRITETOFILE");
    EXPECT_EQ(names[31], "COMWAITFOR");
    EXPECT_EQ(names.back(), "COMREADLNWAIT");
}

} // namespace

TEST_F(HostRoutines, ConversionAndDateLibrariesAreThereWithTheSystemDateFormat)
{
    // An integer becomes a string of its 4 bytes, whatever its value. 513 is made of the two
    // different bytes 2 and 1, so a conversion that swapped them in one direction only would give
    // 258. The date is a leap day.
    run("begin\n"
        "  Writeln(IntToStr(Length(TransformIntegertoString(258))));\n"
        "  Writeln(IntToStr(TransformStringToWord(TransformWordtoString(513))));\n"
        "  Writeln(DateToStr(EncodeDate(2024, 2, 29)));\n"
        "end.");
    ASSERT_TRUE(view.failures.empty()) << view.failures.front();
    ASSERT_EQ(console.lines.size(), 3u);
    EXPECT_EQ(console.lines[0], "4");
    EXPECT_EQ(console.lines[1], "513");
    rx::TSystemClock clock;
    EXPECT_EQ(QString::fromLatin1(console.lines[2]), clock.shortDate(QDate(2024, 2, 29)));
}
