// The driver over the built-in loop:// plug: echo, delivery order and blocks, modem lines, settings.
#include "QtPrinters.h"
#include "serial/SerialDriver.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

using namespace serial;
using testsupport::waitUntil;

namespace {

// A driver on loop:// that collects what it receives.
class LoopDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        driver = createSerialDriver();
        driver->setComPort(QString::fromLatin1(kLoopPortName));
        // The slots are connected before the port opens, so no block or refusal is missed.
        // Appending by size keeps zero bytes, and blockSizes gets one entry for each delivery.
        QObject::connect(driver.get(), &TSerialDriver::OnReceiveData, [this](const char* data, int size) {
            received.append(data, size_t(size));
            blockSizes.push_back(size);
        });
        QObject::connect(driver.get(), &TSerialDriver::settingRefused,
            [this](const QString& reason) { refusals << reason; });
        ASSERT_TRUE(driver->OpenPort()) << driver->lastError().toStdString();
    }

    bool receivedAtLeast(size_t n)
    {
        // Tests for at least n, not exactly n, so surplus bytes also end the wait; callers then
        // compare the whole content to catch them.
        return waitUntil([&] { return received.size() >= n; });
    }

    std::unique_ptr<TSerialDriver> driver;
    std::string received;
    std::vector<int> blockSizes;
    QStringList refusals;
};

std::string allByteValues()
{
    std::string s;
    // Starts with the zero byte, so the result has to be passed on with its length and not as a C
    // string.
    for (int i = 0; i < 256; ++i)
        s.push_back(char(i));
    return s;
}

} // namespace

TEST_F(LoopDriver, EchoesEveryByteValueInOrder)
{
    const std::string bytes = allByteValues();
    EXPECT_EQ(driver->SendBytes(bytes.data(), int(bytes.size())), 256);
    ASSERT_TRUE(receivedAtLeast(256));
    EXPECT_EQ(received, bytes);
}

TEST_F(LoopDriver, DeliversLargeDataInBlocksOfAtMost8192InOrder)
{
    std::string big;
    // The factor 7 is odd, so each run of 256 bytes holds every value once, and i / 256 shifts
    // each run by one: byte 0 is 0 and byte 256 is 1. Blocks that were swapped or repeated would
    // therefore differ from what is expected.
    for (int i = 0; i < 100000; ++i)
        big.push_back(char((i * 7 + i / 256) & 0xFF));
    EXPECT_TRUE(driver->SendText(big));
    ASSERT_TRUE(receivedAtLeast(big.size()));
    EXPECT_EQ(received, big);
    for (int size : blockSizes) {
        EXPECT_GE(size, 1);
        EXPECT_LE(size, 8192);
    }
    // 100000 / 8192 is a little over 12, so blocks within the limit number at least 13.
    EXPECT_GE(blockSizes.size(), 13u);
}

// A handler that pumps events (as the receive handler does at the start of each block) must not
// see the next block inside itself; the next block comes after it returns.
TEST(LoopDelivery, NoBlockIsDeliveredInsideAnotherBlocksHandler)
{
    auto driver = createSerialDriver();
    driver->setComPort(QString::fromLatin1(kLoopPortName));
    ASSERT_TRUE(driver->OpenPort());
    int depth = 0, maxDepth = 0, blocks = 0;
    std::string received;
    QObject::connect(driver.get(), &TSerialDriver::OnReceiveData, [&](const char* data, int size) {
        // A block delivered inside another would raise depth to 2 before the first handler lowers
        // it again; maxDepth keeps that peak.
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        ++blocks;
        received.append(data, size_t(size));
        // Limited to the first block, because the second would otherwise send more data in its
        // turn, without end.
        if (blocks == 1) {
            // More data arrives while this block is being handled.
            driver->SendText("second");
            for (int i = 0; i < 20; ++i)
                QCoreApplication::processEvents();
        }
        --depth;
    });
    driver->SendText("first");
    // 5 bytes of "first" and 6 of "second" make 11.
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 11; }));
    EXPECT_EQ(received, "firstsecond");
    EXPECT_EQ(maxDepth, 1);
}

// dtr and rts are what the test sets; cts, dsr and cd are what it then expects to read. PrintTo
// makes GoogleTest name the row in messages instead of dumping its bytes.
struct ModemRow {
    const char* name;
    bool dtr, rts;
    bool cts, dsr, cd;
    friend void PrintTo(const ModemRow& r, std::ostream* os) { *os << r.name; }
};

class LoopModemLines : public ::testing::TestWithParam<ModemRow> { };

TEST_P(LoopModemLines, RtsDrivesCtsAndDtrDrivesDsrAndCd)
{
    const ModemRow& row = GetParam();
    auto driver = createSerialDriver();
    driver->setComPort(QString::fromLatin1(kLoopPortName));
    ASSERT_TRUE(driver->OpenPort());
    // Each line is first set to the opposite, so every row sees real changes. In DtrOnly, DTR goes
    // from off to on and RTS from on to off, which a freshly opened port alone would not show.
    driver->SetDtr(!row.dtr);
    driver->SetRts(!row.rts);
    driver->SetDtr(row.dtr);
    driver->SetRts(row.rts);
    const TModemLines lines = driver->ReadModemLines();
    EXPECT_EQ(lines.cts, row.cts);
    EXPECT_EQ(lines.dsr, row.dsr);
    EXPECT_EQ(lines.cd, row.cd);
    EXPECT_FALSE(lines.ri);
}

// The values run name, dtr, rts, cts, dsr, cd. The names become part of the test names, so they
// must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Rows, LoopModemLines,
    ::testing::Values(ModemRow { "AllOff", false, false, false, false, false },
        ModemRow { "DtrOnly", true, false, false, true, true },
        ModemRow { "RtsOnly", false, true, true, false, false },
        ModemRow { "Both", true, true, true, true, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoopClosed, OperationsOnAClosedPortDoNothing)
{
    auto driver = createSerialDriver();
    driver->setComPort(QString::fromLatin1(kLoopPortName));
    ASSERT_TRUE(driver->OpenPort());
    // Both lines are on before the port closes, so the all-off reading below comes from closing
    // and not from lines that were never set.
    driver->SetDtr(true);
    driver->SetRts(true);
    driver->ClosePort();
    driver->ClosePort(); // harmless twice
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_EQ(driver->SendBytes("x", 1), 0);
    EXPECT_FALSE(driver->SendText("x"));
    driver->SetDtr(true);
    const TModemLines lines = driver->ReadModemLines();
    EXPECT_FALSE(lines.cts || lines.dsr || lines.cd || lines.ri);
    EXPECT_EQ(driver->ReadText(), "");
}

TEST(LoopClosed, ReopeningStartsWithLinesOffAndNothingWaiting)
{
    auto driver = createSerialDriver();
    driver->setComPort(QString::fromLatin1(kLoopPortName));
    ASSERT_TRUE(driver->OpenPort());
    driver->SetDtr(true);
    // No event loop runs between this send and the close, so the bytes are still waiting when the
    // port closes and must not turn up after it reopens.
    driver->SendText("stale");
    driver->ClosePort();
    ASSERT_TRUE(driver->OpenPort());
    EXPECT_FALSE(driver->ReadModemLines().dsr);
    EXPECT_EQ(driver->ReadText(), "");
}

TEST(LoopOpen, NoPortNameFailsWithAReason)
{
    auto driver = createSerialDriver();
    EXPECT_FALSE(driver->OpenPort());
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_FALSE(driver->lastError().isEmpty());
}

TEST_F(LoopDriver, PortNameIsKeptWhileOpen)
{
    // While the port is open the new name is ignored without an error; the same call takes effect
    // after ClosePort. The device need not exist, since it is never opened.
    driver->setComPort(QStringLiteral("/dev/ttyUSB7"));
    EXPECT_EQ(driver->settings().comPort, QString::fromLatin1(kLoopPortName));
    driver->ClosePort();
    driver->setComPort(QStringLiteral("/dev/ttyUSB7"));
    EXPECT_EQ(driver->settings().comPort, QStringLiteral("/dev/ttyUSB7"));
}

// ReadText stops at the first zero byte; what follows stays for the next reading.
TEST_F(LoopDriver, ReadTextStopsAtZeroByteAndKeepsTheRest)
{
    // The explicit length of 5 keeps the zero byte and what follows; without it the string would
    // end at "ab".
    const std::string bytes("ab\0cd", 5);
    ASSERT_EQ(driver->SendBytes(bytes.data(), 5), 5);
    EXPECT_EQ(driver->ReadText(), "ab");
    // The zero byte itself is used up by the first reading: 5 bytes go in and 4 come back. Events
    // are not processed in between, so ReadText gets the bytes rather than the receive handler.
    EXPECT_EQ(driver->ReadText(), "cd");
    EXPECT_EQ(driver->ReadText(), "");
}

TEST_F(LoopDriver, ReadTextGivesAtMost8192Bytes)
{
    const std::string big(10000, 'q');
    ASSERT_TRUE(driver->SendText(big));
    EXPECT_EQ(driver->ReadText().size(), 8192u);
    // The second reading returns the remaining 1808 bytes, so the limit splits the data without
    // losing any.
    EXPECT_EQ(driver->ReadText().size(), 10000u - 8192u);
}

struct ChangeRow {
    const char* name;
    // A plain function pointer, so the lambdas in the rows below must not capture anything.
    void (*change)(TSerialDriver&);
    friend void PrintTo(const ChangeRow& r, std::ostream* os) { *os << r.name; }
};

// LoopDriver already derives from Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class LoopSettingChange : public LoopDriver, public ::testing::WithParamInterface<ChangeRow> { };

// A setting changed while open is applied at once and throws away the bytes still waiting.
TEST_P(LoopSettingChange, DiscardsWaitingBytes)
{
    ASSERT_TRUE(driver->SendText("old"));
    // "old" is still waiting here because no events have been processed since it was sent. If it
    // survived the change, received would begin with "old" and the comparison below would fail.
    GetParam().change(*driver);
    EXPECT_TRUE(driver->IsOpen());
    ASSERT_TRUE(driver->SendText("new"));
    ASSERT_TRUE(receivedAtLeast(3));
    EXPECT_EQ(received, "new");
    EXPECT_TRUE(refusals.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows, LoopSettingChange,
    ::testing::Values(ChangeRow { "Speed", [](TSerialDriver& d) { d.setComPortSpeed(TBaudRate::br115200); } },
        ChangeRow { "DataBits", [](TSerialDriver& d) { d.setComPortDataBits(TDataBits::db7BITS); } },
        ChangeRow { "StopBits", [](TSerialDriver& d) { d.setComPortStopBits(TStopBits::sb2BITS); } },
        ChangeRow { "Parity", [](TSerialDriver& d) { d.setComPortParity(TParity::ptEVEN); } },
        ChangeRow { "HwFlow", [](TSerialDriver& d) { d.setComPortHwHandshaking(THwHandshaking::hhRTSCTS); } },
        ChangeRow {
            "SwFlow", [](TSerialDriver& d) { d.setComPortSwHandshaking(TSwHandshaking::shXONXOFF); } },
        ChangeRow { "CustomRate",
            [](TSerialDriver& d) {
                // This row makes two changes while the port is open, and neither may be refused.
                d.setComPortSpeed(TBaudRate::brCustom);
                d.setCustomBR(250000);
            } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoopDriver, SettingsAreKeptAndRateFollowsTheCustomValue)
{
    driver->setComPortSpeed(TBaudRate::brCustom);
    driver->setCustomBR(31250);
    EXPECT_EQ(driver->settings().comPortSpeed, TBaudRate::brCustom);
    EXPECT_EQ(driver->settings().customBR, 31250);
    EXPECT_TRUE(refusals.isEmpty());
}

TEST_F(LoopDriver, AnInvalidCustomRateIsRefusedAndThePortKeepsWorking)
{
    driver->setComPortSpeed(TBaudRate::brCustom);
    driver->setCustomBR(0);
    // Exactly one refusal is expected, from the rate of 0; choosing brCustom beforehand must raise
    // none. The failure also shows as lastError and as modeError, yet the port stays open.
    ASSERT_EQ(refusals.size(), 1);
    EXPECT_FALSE(driver->lastError().isEmpty());
    EXPECT_TRUE(driver->ReadLineErrors().modeError);
    EXPECT_TRUE(driver->IsOpen());
    ASSERT_TRUE(driver->SendText("ok"));
    ASSERT_TRUE(receivedAtLeast(2));
    EXPECT_EQ(received, "ok");
}

TEST_F(LoopDriver, BreakIsAcceptedAndSeenAsABreakOnce)
{
    driver->SetBreak(true);
    driver->SetBreak(false);
    EXPECT_TRUE(refusals.isEmpty());
    // The loop returns the break to its sender. This reading clears it, so the next one reports
    // nothing; swapping the two checks would fail.
    EXPECT_TRUE(driver->ReadLineErrors().breakDetected);
    EXPECT_FALSE(driver->ReadLineErrors().any());
}

TEST(BaudRates, FixedSpeedsHaveTheirBitsPerSecond)
{
    EXPECT_EQ(baudRateValue(TBaudRate::br110), 110);
    EXPECT_EQ(baudRateValue(TBaudRate::br600), 600);
    EXPECT_EQ(baudRateValue(TBaudRate::br14400), 14400);
    EXPECT_EQ(baudRateValue(TBaudRate::br56000), 56000);
    EXPECT_EQ(baudRateValue(TBaudRate::br128000), 128000);
    EXPECT_EQ(baudRateValue(TBaudRate::br256000), 256000);
    // A custom speed has no fixed rate, so it gives 0 here; its number is kept in the settings as
    // customBR.
    EXPECT_EQ(baudRateValue(TBaudRate::brCustom), 0);
}

// A handler may close the port (the port choice changed while data came in): delivery stops
// there, and the port can be opened again afterwards.
TEST_F(LoopDriver, HandlerThatClosesThePortEndsDelivery)
{
    int blocks = 0;
    // Qt calls slots in the order they were connected, so the fixture's slot has already stored
    // the block when this one closes the port.
    QObject::connect(driver.get(), &TSerialDriver::OnReceiveData, [&](const char*, int) {
        ++blocks;
        driver->ClosePort();
    });
    const std::string big(50000, 'c');
    ASSERT_TRUE(driver->SendText(big));
    ASSERT_TRUE(waitUntil([&] { return blocks > 0; }));
    // This wait is meant to run out: with 50000 bytes sent and at most 8192 in a block, more
    // blocks would follow if closing did not end delivery.
    EXPECT_FALSE(waitUntil([&] { return blocks > 1; }, 100));
    EXPECT_FALSE(driver->IsOpen());
    ASSERT_TRUE(driver->OpenPort());
    ASSERT_TRUE(driver->SendText("again"));
    // Counts one full block from before the close plus the 5 bytes of "again". Bytes left over
    // from the first send would arrive ahead of "again" and spoil the check of the last 5.
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 8192 + 5; }));
    EXPECT_EQ(received.substr(received.size() - 5), "again");
}

// The loop plug makes room only when the driver delivers what it holds. A send made inside
// that delivery must not wait for room (nothing would make any): what the plug cannot take is
// queued and goes out, in order, once the delivery has returned.
TEST_F(LoopDriver, ASendInsideTheDeliveryThatOverfillsThePlugIsQueuedNotWaitedFor)
{
    // A minute is far above the 1000 ms checked below, so a send that waited for room would show
    // up clearly in insideMs.
    driver->setOutputTimeout(60000);
    // That is 1048576 + 20000 = 1068576 bytes; the excess of 20000 is what highWater is checked
    // against at the end. The letters repeat every 26 bytes, which does not divide 8192, so full
    // blocks out of order would show.
    std::string big(size_t(1 << 20) + 20000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 26);
    bool sentInside = false;
    qint64 insideMs = -1;
    QObject::connect(driver.get(), &TSerialDriver::OnReceiveData, [&](const char*, int) {
        if (sentInside)
            return;
        // Set before the send, so that later blocks, and any delivered during the send itself,
        // return at once instead of sending again.
        sentInside = true;
        QElapsedTimer clock;
        clock.start();
        // True means that all the data was accepted, though part of it is only queued; the check
        // on queued has to come before this handler returns and the queue starts to drain.
        EXPECT_TRUE(driver->SendText(big));
        insideMs = clock.elapsed();
        EXPECT_GT(driver->sendQueueStats().queued, 0);
    });
    ASSERT_TRUE(driver->SendText("go"));
    ASSERT_TRUE(receivedAtLeast(2 + big.size()));
    EXPECT_LT(insideMs, 1000);
    // Compared inside EXPECT_TRUE, so a failure does not print two strings of over a megabyte.
    EXPECT_TRUE(received == "go" + big);
    const TSendQueueStats stats = driver->sendQueueStats();
    EXPECT_EQ(stats.queued, 0);
    EXPECT_EQ(stats.overflows, 0);
    // highWater keeps the peak after the queue has emptied, so it can still be checked when queued
    // is back to 0.
    EXPECT_GE(stats.highWater, 20000);
}
