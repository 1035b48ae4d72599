// ComWaitFor and ComReadLnWait run by real scripts over the loop:// plug and the receive path.
#include "HostFixture.h"
#include "script/host/ScriptRunner.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

using namespace scripthosttest;

namespace {

using Lines = std::vector<std::string>;

class TFailures final : public host::IScriptRunView {
public:
    void scriptFailed(const std::string& report, int32_t) override { failures.push_back(report); }
    std::vector<std::string> failures;
};

class Dialogues : public ::testing::Test {
protected:
    void run(const std::string& script)
    {
        runner.requestRun([&] { return script; });
        ASSERT_TRUE(view.failures.empty()) << view.failures.front();
    }
    TLoopSide side;
    TRecordingConsole console;
    TFailures view;
    host::TScriptRunner runner { side, console, &view };
};

struct DialogueRow {
    const char* name;
    const char* script;
    Lines out;
    // Sent by the test after the start, each 50 ms after the one before: bytes the script sent
    // itself may come back before its wait begins, and those do not count.
    std::vector<const char*> lateBytes = {};
};

void PrintTo(const DialogueRow& r, std::ostream* os)
{
    *os << r.name;
}

class DialogueScripts : public Dialogues, public ::testing::WithParamInterface<DialogueRow> { };

TEST_P(DialogueScripts, Output)
{
    const DialogueRow& row = GetParam();
    int after = 0;
    for (const char* bytes : row.lateBytes)
        QTimer::singleShot(after += 50, side.driver.get(), [this, bytes] { side.driver->SendText(bytes); });
    run(row.script);
    EXPECT_EQ(console.lines, row.out);
}

INSTANTIATE_TEST_SUITE_P(Rows, DialogueScripts,
    ::testing::Values(
        DialogueRow { "WaitForFindsTheText", "begin if ComWaitFor('OK', 5000) then Writeln('found'); end.",
            { "found" }, { "xxOKyy" } },
        // The text spans two received blocks.
        DialogueRow { "WaitForFindsTheTextAcrossBlocks",
            "begin if ComWaitFor('OK', 5000) then Writeln('found'); end.", { "found" }, { "xO", "Ky" } },
        DialogueRow { "WaitForTimesOut",
            "begin ComSendStr('no'); if not ComWaitFor('yes', 100) then Writeln('timeout'); end.",
            { "timeout" } },
        // Only what arrives after the call counts.
        DialogueRow { "WaitForIgnoresEarlierBytes",
            "begin ComSendStr('OK'); Delay(100); if ComWaitFor('OK', 100) then Writeln('True') else Writeln('False'); end.", { "False" } },
        // Two lines in one block: both are read, in order; ComReadLn still sees only the latest.
        DialogueRow { "ReadLnWaitReadsTwoQuickLines",
            "begin ComSendStr('one' + #13 + 'two' + #13);\n"
            "  Writeln(ComReadLnWait(5000)); Writeln(ComReadLnWait(5000));\n"
            "  Writeln('[' + ComReadLnWait(50) + ']'); Writeln(ComReadLn()); end.",
            { "one", "two", "[]", "two" } },
        DialogueRow { "ReadLnWaitWaitsForALineToComplete",
            "begin ComSendStr('par'); Writeln(ComReadLnWait(5000)); end.", { "partial" }, { "tial\r" } }),
    [](const ::testing::TestParamInfo<DialogueRow>& info) { return std::string(info.param.name); });

class DialogueStop : public Dialogues, public ::testing::WithParamInterface<const char*> { };

TEST_P(DialogueStop, StopEndsTheWaitAtOnce)
{
    QTimer::singleShot(100, side.driver.get(), [this] { runner.stop(); });
    QElapsedTimer clock;
    clock.start();
    run(std::string("begin Writeln('before'); ") + GetParam() + "; Writeln('after'); end.");
    EXPECT_LT(clock.elapsed(), 30000); // not the minute the script asked for
    EXPECT_EQ(console.lines, (Lines { "before" }));
    EXPECT_EQ(runner.ScriptRunState(), host::srIdle);
}

INSTANTIATE_TEST_SUITE_P(Routines, DialogueStop,
    ::testing::Values("ComWaitFor('never', 60000)", "ComReadLnWait(60000)"),
    [](const ::testing::TestParamInfo<const char*>& info) { return info.index == 0 ? "ComWaitFor" : "ComReadLnWait"; });

TEST(LineQueue, KeepsTheNewestThousandLines)
{
    rx::TSystemClock clock;
    rx::TReceivePath path(clock);
    std::string block;
    for (int i = 1; i <= 1001; ++i)
        block += std::to_string(i) + "\r";
    path.dispatcher().receiveBlock(block.data(), int(block.size()));
    const rx::TRxSlots& rxs = path.rxSlots();
    ASSERT_EQ(rxs.LineQueue.size(), rx::TRxSlots::kLineQueueLimit);
    EXPECT_EQ(rxs.LineQueue.front(), "2");
    EXPECT_EQ(rxs.LineQueue.back(), "1001");
}

} // namespace
