// The send pass of SendMacro and per-key typing through the loop:// plug, and PumpDelay.
#include "LoopPort.h"
#include "TxTestHost.h"

#include "serial/SerialDriver.h"
#include "support/Wait.h"
#include "tx/KeySender.h"
#include "tx/MacroSender.h"
#include "tx/PumpDelay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <ctime>
#include <gtest/gtest.h>

namespace {

// A sender on an open loop:// port; every byte that comes back is recorded with its arrival
// time and the CTS line (which the plug drives from RTS) at that moment.
class LoopSend : public ::testing::Test {
protected:
    void SetUp() override
    {
        driver = serial::createSerialDriver();
        driver->setComPort(QString::fromLatin1(serial::kLoopPortName));
        ASSERT_TRUE(driver->OpenPort()) << driver->lastError().toStdString();
        // Runs once per received block and appends to three containers in step, so arrivals[i] and
        // ctsSeen[i] belong to received[i]. The modem lines are read for each byte, which gives
        // the level at arrival and not at the time of sending.
        QObject::connect(driver.get(), &serial::TSerialDriver::OnReceiveData, [this](const char* d, int n) {
            for (int i = 0; i < n; ++i) {
                received += d[i];
                arrivals.push_back(clock.elapsed());
                ctsSeen.push_back(driver->ReadModemLines().cts);
            }
        });
        host.sender = &sender;
        clock.start();
    }
    void TearDown() override { driver->ClosePort(); }

    // Waits up to 5 s for at least n bytes, then demands exactly n, so a surplus that is already
    // there fails the test too. Nothing in this fixture clears received: n is the total since the
    // start of the test, not the count of the last send.
    bool receivedCount(size_t n)
    {
        return testsupport::waitUntil([&] { return received.size() >= n; }, 5000) && received.size() == n;
    }
    // Milliseconds one SendMacro call takes.
    qint64 timedSend(const std::string& text)
    {
        QElapsedTimer t;
        t.start();
        sender.SendMacro(text);
        return t.elapsed();
    }

    // The containers below are destroyed before the driver whose callback writes to them; TearDown
    // has closed the port by then. Keep the sender after driver and host, so that it goes before
    // the objects it points to.
    std::unique_ptr<serial::TSerialDriver> driver;
    txtest::RecordingHost host;
    // Starts without a driver because the driver is made later, in SetUp. The one host stands in
    // for all three interfaces the sender takes.
    tx::TMacroSender sender { nullptr, &host, &host, &host };
    std::string received;
    std::vector<qint64> arrivals;
    std::vector<bool> ctsSeen;
    QElapsedTimer clock;

    // Hands over the driver for the macro tests. The key tests skip this, since TKeySender gets
    // the driver in its constructor.
    void useDriver() { sender.setDriver(driver.get()); }
};

TEST_F(LoopSend, BytesMemoLineAndCounter)
{
    useDriver();
    // $00 is a byte in hex and #013 one in decimal, so the string gives four bytes: A, T, 0 and
    // 13.
    sender.SendMacro("AT$00#013");
    ASSERT_TRUE(receivedCount(4));
    // The length 4 is needed: built from the bare literal, the expected string would end before
    // the zero byte.
    EXPECT_EQ(received, std::string("AT\0\r", 4));
    // The memo line stops at the first zero byte; the counter counts every entry.
    EXPECT_EQ(host.memo, QStringList { "AT" });
    EXPECT_EQ(host.txByteCount, 4);
    // A macro does not ask for the counters to be shown at once; a typed key does, see
    // SentAndCountedOnce.
    EXPECT_EQ(host.shownNow, 0);

    // An empty macro still writes its memo line, though it adds no byte to the counter.
    sender.SendMacro("");
    EXPECT_EQ(host.memo, (QStringList { "AT", "" }));
    EXPECT_EQ(host.txByteCount, 4);
}

TEST_F(LoopSend, ClosedPortRunsCommandsButSendsNothing)
{
    useDriver();
    host.macroTexts[0] = "Z";
    driver->ClosePort();
    sender.SendMacro("%M01AB%RUN\"x\"");
    EXPECT_EQ(host.commands, (QStringList { "M1", "RUN x" }));
    EXPECT_TRUE(host.memo.isEmpty());
    EXPECT_EQ(host.txByteCount, 0);
    // Gives a byte sent by mistake time to come back before received is checked.
    tx::PumpDelay(50);
    EXPECT_TRUE(received.empty());
}

TEST_F(LoopSend, TooLongShowsMessageOnly)
{
    useDriver();
    // 4 + 125 = 129 characters. The empty command list shows that the length is checked before
    // %M01 is carried out.
    sender.SendMacro("%M01" + std::string(125, 'a'));
    EXPECT_EQ(host.messages, QStringList { "Macro string is too long!" });
    EXPECT_TRUE(host.commands.isEmpty());
    EXPECT_TRUE(host.memo.isEmpty());
}

TEST_F(LoopSend, OwnDelayWithoutSendDelay)
{
    useDriver();
    // %DLY takes four digits, here 123 ms, and the wait belongs to the byte after it, the D at
    // arrivals[3].
    const qint64 took = timedSend("ABC%DLY0123DEF");
    ASSERT_TRUE(receivedCount(6));
    EXPECT_EQ(received, "ABCDEF");
    EXPECT_GE(took, 123);
    // The wait sits between C and D (arrival times allow for the plug's delivery latency).
    EXPECT_GE(arrivals[3] - arrivals[2], 100);
    EXPECT_LT(arrivals[2] - arrivals[0], 100);
}

TEST_F(LoopSend, SendDelayReplacesOwnDelayAndPrecedesFirstByte)
{
    useDriver();
    host.delay = 5;
    // The upper bound of 400 ms lies below the 500 ms in the string, so it fails if the D's own
    // delay is waited for as well.
    const qint64 took = timedSend("ABC%DLY0500DEF");
    // Six waits of 5 ms; the 500 ms of the D are not used.
    EXPECT_GE(took, 30);
    EXPECT_LT(took, 400);
    ASSERT_TRUE(receivedCount(6));

    // With a single byte there is no gap between bytes, so these 60 ms can come only from a wait
    // tied to that byte.
    host.delay = 60;
    EXPECT_GE(timedSend("A"), 60);
}

TEST_F(LoopSend, DelayAtEndAddsNoWait)
{
    useDriver();
    // No byte follows the delay, so there is nothing to wait for; waiting anyway would take at
    // least 500 ms.
    EXPECT_LT(timedSend("ABC%DLY0500"), 400);
    ASSERT_TRUE(receivedCount(3));
}

struct RtsRow {
    const char* name;
    bool invert;
};

void PrintTo(const RtsRow& r, std::ostream* os)
{
    *os << r.name;
}

class RtsOnTx : public LoopSend, public ::testing::WithParamInterface<RtsRow> { };

TEST_P(RtsOnTx, RaisedWhileSendingAndReleasedAfter)
{
    useDriver();
    host.rts = true;
    host.invert = GetParam().invert;
    // Plain rests with RTS low and is raised to send, Inverted rests high and is lowered. CTS must
    // therefore read !invert for each byte and invert again afterwards.
    driver->SetRts(host.invert); // the resting level
    const qint64 took = timedSend("XYZ");
    EXPECT_GE(took, 100); // RTS is held 100 ms after the last byte
    ASSERT_TRUE(receivedCount(3));
    for (bool cts : ctsSeen)
        EXPECT_EQ(cts, !host.invert);
    EXPECT_EQ(driver->ReadModemLines().cts, host.invert);
}

INSTANTIATE_TEST_SUITE_P(Send, RtsOnTx,
    ::testing::Values(RtsRow { "Plain", false }, RtsRow { "Inverted", true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoopSend, BreakAndBaudRateActWhileEncoding)
{
    useDriver();
    // The result is dropped on purpose: line errors noted earlier are read here, so that a break
    // found below can be put down to %BRK.
    driver->ReadLineErrors();
    const qint64 took = timedSend("%CBR57600%BRK0040A");
    EXPECT_GE(took, 40);
    EXPECT_TRUE(driver->ReadLineErrors().breakDetected);
    EXPECT_EQ(driver->settings().comPortSpeed, serial::TBaudRate::br57600);
    EXPECT_EQ(host.messages, QStringList { "CBR  = 57600" });
    ASSERT_TRUE(receivedCount(1));
}

// A send that starts while another waits completes between two bytes of the waiting one.
TEST_F(LoopSend, NestedSendGoesOutBetweenBytes)
{
    useDriver();
    QTimer::singleShot(50, [this] { sender.SendMacro("xy"); });
    // The four digits are 0200 and the last 2 is a byte to send. The timer fires at 50 ms, inside
    // the 200 ms wait before that byte, because the wait keeps processing events.
    sender.SendMacro("1%DLY02002");
    ASSERT_TRUE(receivedCount(4));
    EXPECT_EQ(received, "1xy2");
    // "12" comes first although its last byte goes out after "xy": the memo line is written before
    // the wait.
    EXPECT_EQ(host.memo, (QStringList { "12", "xy" }));
    EXPECT_EQ(host.txByteCount, 4);
}

TEST_F(LoopSend, MacroCommandSendsOtherMacroFirst)
{
    useDriver();
    host.macroTexts[2] = "inner";
    // Macro numbers start at 1, so %M03 sends macroTexts[2].
    sender.SendMacro("A%M03B");
    ASSERT_TRUE(receivedCount(7));
    // %M acts while encoding, so the inner macro's bytes precede all of this string's.
    EXPECT_EQ(received, "innerAB");
}

TEST_F(LoopSend, SelfReferenceStopsAtNestingLimit)
{
    useDriver();
    host.macroTexts[0] = "%M01A";
    sender.SendMacro(host.macroTexts[0]);
    // The outermost send is not a nested one, hence the + 1: with the limit of 16 named in the
    // status message, 17 sends each give one A.
    const size_t sends = size_t(tx::kMaxMacroNesting) + 1;
    ASSERT_TRUE(receivedCount(sends));
    EXPECT_EQ(received, std::string(sends, 'A'));
    ASSERT_EQ(host.statusMessages.size(), 1);
    EXPECT_TRUE(host.statusMessages[0].contains("16"));
    EXPECT_EQ(sender.nestingDepth(), 0);
}

TEST_F(LoopSend, MacroReachingItselfTwiceStopsAtTheLimitToo)
{
    // Each level calls itself twice: without a cut at the limit the way back up would still
    // send 2^16 macros (and with more calls per level never end).
    useDriver();
    host.macroTexts[0] = "%M01A%M01B";
    sender.SendMacro(host.macroTexts[0]);
    const size_t levels = size_t(tx::kMaxMacroNesting) + 1;
    // Each level sends its own "AB" once. The first %M01 goes down to the limit, and on the way
    // back the second one is ignored at each level: 17 levels give 34 bytes.
    ASSERT_TRUE(receivedCount(2 * levels)) << received.size();
    std::string expected;
    for (size_t i = 0; i < levels; ++i)
        expected += "AB";
    EXPECT_EQ(received, expected);
    EXPECT_EQ(host.statusMessages.size(), 1);
    EXPECT_EQ(sender.nestingDepth(), 0);

    // The next chain starts afresh.
    host.macroTexts[0] = "x";
    // The outer string has no bytes of its own, so the total grows by one, the inner x.
    sender.SendMacro("%M01");
    EXPECT_TRUE(receivedCount(2 * levels + 1));
}

// The host side of the script and log commands.
class ScriptHost final : public txtest::RecordingHost {
public:
    // Decides whether %SCRS has to stop a script first. Pressing stop clears it and pressing run
    // does not set it again.
    bool running = true;
    bool loads = true;
    bool scriptRunning() const override { return running; }
    void pressScriptStop() override
    {
        commands << "stop";
        running = false;
    }
    bool loadScriptFile(const QString& f) override
    {
        commands << "load " + f;
        return loads;
    }
    void pressScriptRun() override { commands << "run"; }
    void pressStartLog() override { commands << "log start"; }
    void pressStopLog() override { commands << "log stop"; }
};

TEST(SendScriptCommands, StopLoadRunAndAFailedLoadSendsNothing)
{
    txtest::LoopPort loop;
    ASSERT_TRUE(loop.open());
    const std::string& received = loop.received;
    ScriptHost host;
    tx::TMacroSender sender(loop.driver.get(), &host, &host, &host);
    // %SCRS expands to stop, load and run because a script is running. The final %SCRE presses
    // stop although running is false by then.
    sender.SendMacro("A%SCRS\"job.ksc\"B%LOGSC%SCRE");
    EXPECT_EQ(host.commands, (QStringList { "stop", "load job.ksc", "run", "log start", "stop" }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return received.size() == 3; }));
    EXPECT_EQ(received, "ABC");

    host.commands.clear();
    host.loads = false;
    // No stop is recorded this time, as running is still false. The failed load ends the whole
    // macro: %LOGS has already acted, but %LOGE is not reached, and neither X nor Y is sent or put
    // in the memo.
    sender.SendMacro("%LOGSX%SCRS\"gone.ksc\"Y%LOGE");
    EXPECT_EQ(host.commands, (QStringList { "log start", "load gone.ksc" }));
    tx::PumpDelay(50);
    EXPECT_EQ(received, "ABC");
    EXPECT_EQ(host.memo.size(), 1);
}

struct KeyRow {
    const char* name;
    unsigned char key;
    bool crlf;
    std::string bytes;
};

void PrintTo(const KeyRow& r, std::ostream* os)
{
    *os << r.name;
}

class TypedKey : public LoopSend, public ::testing::WithParamInterface<KeyRow> { };

TEST_P(TypedKey, SentAndCountedOnce)
{
    tx::TKeySender keys(driver.get(), &host);
    keys.sendTypedKey(GetParam().key, GetParam().crlf);
    ASSERT_TRUE(receivedCount(GetParam().bytes.size()));
    EXPECT_EQ(received, GetParam().bytes);
    // Counts keys, not bytes: Enter with CR+LF sends two bytes and still counts as one.
    EXPECT_EQ(host.txByteCount, 1);
    EXPECT_EQ(host.shownNow, 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, TypedKey,
    ::testing::Values(KeyRow { "Letter", 'a', false, "a" }, KeyRow { "EnterCr", 13, false, "\r" },
        KeyRow { "EnterCrLf", 13, true, "\r\n" }, KeyRow { "BackspaceCrLfOn", 8, true, "\b" },
        KeyRow { "CtrlC", 3, false, "\x03" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoopSend, TypedKeyRaisesRtsAndClosedPortIgnoresKeys)
{
    tx::TKeySender keys(driver.get(), &host);
    host.rts = true;
    keys.sendTypedKey('q', false);
    ASSERT_TRUE(receivedCount(1));
    EXPECT_FALSE(driver->ReadModemLines().cts);
    driver->ClosePort();
    // On the closed port the key must add neither a byte nor a count, so both stay as "q" left
    // them.
    keys.sendTypedKey('r', false);
    keys.breakPulse();
    tx::PumpDelay(30);
    EXPECT_EQ(received, "q");
    EXPECT_EQ(host.txByteCount, 1);
}

TEST(TypedLine, LineEndEscapes)
{
    // The second flag has an effect only together with the first. The line end is added as escape
    // text, so each one costs four characters of the macro's length.
    EXPECT_EQ(tx::typedLineMacro("AT", false, true), "AT");
    EXPECT_EQ(tx::typedLineMacro("AT", true, false), "AT#013");
    EXPECT_EQ(tx::typedLineMacro("AT", true, true), "AT#013#010");
}

TEST(PumpDelay, ProcessesPendingEventsAlsoForZero)
{
    int ran = 0;
    QTimer::singleShot(0, [&] { ++ran; });
    // A zero or negative time still makes one pass through the event loop, which is what lets each
    // zero timer fire.
    tx::PumpDelay(0);
    QTimer::singleShot(0, [&] { ++ran; });
    tx::PumpDelay(-5);
    EXPECT_EQ(ran, 2);
}

TEST(PumpDelay, WaitsWithoutSpinning)
{
    int ticks = 0;
    QTimer t;
    QObject::connect(&t, &QTimer::timeout, [&] { ++ticks; });
    t.start(20);
    // clock() measures processor time, not elapsed time, so a wait that sleeps adds almost nothing
    // to it.
    const std::clock_t cpu0 = std::clock();
    QElapsedTimer wall;
    wall.start();
    tx::PumpDelay(300);
    const qint64 took = wall.elapsed();
    const double cpuMs = 1000.0 * double(std::clock() - cpu0) / CLOCKS_PER_SEC;
    EXPECT_GE(took, 300);
    EXPECT_GE(ticks, 5); // timers ran during the wait
    EXPECT_LT(cpuMs, 100.0); // a spinning wait would burn the whole 300 ms
}

} // namespace
