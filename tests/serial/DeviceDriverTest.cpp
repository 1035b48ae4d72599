// The driver over the real QSerialPort backend, on pseudo-terminals.
#include "PtySpeed.h"
#include "QtPrinters.h"
#include "serial/SerialDriver.h"
#include "serial/SerialPortDriver.h"
#include "support/Pty.h"
#include "support/Wait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <vector>
#include <termios.h>
#include <unistd.h>

using namespace serial;
using testsupport::PtyPair;
using testsupport::waitUntil;

namespace {

std::string allByteValues()
{
    std::string s;
    for (int i = 0; i < 256; ++i)
        s.push_back(char(i));
    return s;
}

// Counts the socket-notifier activations the event loop delivers: a port that keeps
// signalling an error shows up here as thousands per second.
class SocketActivityCounter : public QObject {
public:
    SocketActivityCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~SocketActivityCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::SockAct)
            ++count;
        return false;
    }
};

// A driver on a fresh pty, with a second descriptor of the slave kept by the test to look at
// the terminal's settings and input queue.
class PtyDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        slaveFd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(slaveFd, 0);
        driver = createSerialDriver();
        driver->setComPort(QString::fromStdString(pty.slavePath()));
        QObject::connect(driver.get(), &TSerialDriver::OnReceiveData,
            [this](const char* data, int size) { received.append(data, size_t(size)); });
        QObject::connect(driver.get(), &TSerialDriver::settingRefused,
            [this](const QString& reason) { refusals << reason; });
        QObject::connect(driver.get(), &TSerialDriver::portLost, [this](const QString& reason) {
            ++lostCount;
            lostReason = reason;
        });
    }
    void TearDown() override
    {
        driver.reset();
        if (slaveFd >= 0)
            ::close(slaveFd);
    }

    void open() { ASSERT_TRUE(driver->OpenPort()) << driver->lastError().toStdString(); }

    // Waits (without running the event loop, so the driver does not read) until n bytes wait
    // in the terminal's input queue.
    bool inputQueued(int n)
    {
        for (int i = 0; i < 200; ++i) {
            int queued = 0;
            if (::ioctl(slaveFd, FIONREAD, &queued) == 0 && queued >= n)
                return true;
            pollfd p { slaveFd, POLLIN, 0 };
            ::poll(&p, 1, 10);
        }
        return false;
    }

    PtyPair pty;
    int slaveFd = -1;
    std::unique_ptr<TSerialDriver> driver;
    std::string received;
    QStringList refusals;
    int lostCount = 0;
    QString lostReason;
};

} // namespace

TEST_F(PtyDriver, CarriesAllByteValuesBothWaysByteExact)
{
    open();
    EXPECT_TRUE(driver->IsOpen());
    std::string bytes = allByteValues();
    bytes += bytes; // twice, so a lost or doubled byte cannot hide
    ASSERT_EQ(driver->SendBytes(bytes.data(), int(bytes.size())), int(bytes.size()));
    EXPECT_EQ(pty.readExactly(bytes.size(), 5000), bytes);

    ASSERT_TRUE(pty.write(bytes));
    ASSERT_TRUE(waitUntil([&] { return received.size() >= bytes.size(); }));
    EXPECT_EQ(received, bytes);
}

TEST_F(PtyDriver, LargeTransferArrivesCompleteAndInOrder)
{
    open();
    std::string big;
    for (int i = 0; i < 300000; ++i)
        big.push_back(char((i * 31 + i / 251) & 0xFF));
    ASSERT_TRUE(pty.write(big));
    ASSERT_TRUE(waitUntil([&] { return received.size() >= big.size(); }, 10000));
    EXPECT_EQ(received, big);
}

struct RateRow {
    const char* name;
    TBaudRate speed;
    std::int32_t custom;
    long expected;
    friend void PrintTo(const RateRow& r, std::ostream* os) { *os << r.name; }
};

class PtyRate : public PtyDriver, public ::testing::WithParamInterface<RateRow> { };

// The terminal holds the new rate right after the change, while the port stays open.
TEST_P(PtyRate, ChangeWhileOpenReachesTheDevice)
{
    const RateRow& row = GetParam();
    open();
    EXPECT_EQ(serialtest::outputSpeed(slaveFd), 9600);
    driver->setCustomBR(row.custom);
    driver->setComPortSpeed(row.speed);
    EXPECT_EQ(serialtest::outputSpeed(slaveFd), row.expected);
    EXPECT_TRUE(refusals.isEmpty()) << refusals.join("; ").toStdString();
    EXPECT_TRUE(driver->IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Rows, PtyRate,
    ::testing::Values(RateRow { "Std115200", TBaudRate::br115200, 9600, 115200 },
        RateRow { "Std300", TBaudRate::br300, 9600, 300 },
        RateRow { "Nonstandard56000", TBaudRate::br56000, 9600, 56000 },
        RateRow { "Custom230400", TBaudRate::brCustom, 230400, 230400 },
        RateRow { "Custom250000", TBaudRate::brCustom, 250000, 250000 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PtyDriver, RateChosenBeforeOpeningIsSetAtOpen)
{
    driver->setComPortSpeed(TBaudRate::br57600);
    open();
    EXPECT_EQ(serialtest::outputSpeed(slaveFd), 57600);
}

TEST_F(PtyDriver, SettingChangeWhileOpenDiscardsWaitingInput)
{
    open();
    ASSERT_TRUE(pty.write("stale"));
    ASSERT_TRUE(inputQueued(5));
    driver->setComPortSpeed(TBaudRate::br19200);
    ASSERT_TRUE(pty.write("fresh"));
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 5; }));
    EXPECT_EQ(received, "fresh");
}

TEST_F(PtyDriver, BothFlowControlsAreSetAndSurviveARateChange)
{
    driver->setComPortHwHandshaking(THwHandshaking::hhRTSCTS);
    driver->setComPortSwHandshaking(TSwHandshaking::shXONXOFF);
    open();
    driver->setComPortSpeed(TBaudRate::br38400);
    termios t {};
    ASSERT_EQ(::tcgetattr(slaveFd, &t), 0);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE(t.c_iflag & IXON);
    EXPECT_TRUE(t.c_iflag & IXOFF);
    EXPECT_FALSE(t.c_iflag & IXANY);
    EXPECT_EQ(t.c_cc[VSTART], 17);
    EXPECT_EQ(t.c_cc[VSTOP], 19);
    driver->setComPortSwHandshaking(TSwHandshaking::shNONE);
    ASSERT_EQ(::tcgetattr(slaveFd, &t), 0);
    EXPECT_FALSE(t.c_iflag & IXON);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
}

// A pty has no notion of 7 data bits or even parity: the port opens anyway, the refusals are
// reported, and data still flows.
TEST_F(PtyDriver, RefusedSettingsAreReportedAndThePortStillWorks)
{
    driver->setComPortDataBits(TDataBits::db7BITS);
    driver->setComPortParity(TParity::ptEVEN);
    open();
    EXPECT_EQ(refusals.size(), 2) << refusals.join("; ").toStdString();
    EXPECT_TRUE(driver->lastError().contains("7 data bits")) << driver->lastError().toStdString();
    EXPECT_TRUE(driver->lastError().contains("even parity")) << driver->lastError().toStdString();
    EXPECT_TRUE(driver->ReadLineErrors().modeError);
    ASSERT_TRUE(pty.write("still here"));
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 10; }));
    EXPECT_EQ(received, "still here");
    EXPECT_EQ(driver->SendBytes("ok", 2), 2);
    EXPECT_EQ(pty.readExactly(2, 5000), "ok");
}

TEST_F(PtyDriver, SecondOpenOfTheSamePathIsRefusedWithAReason)
{
    open();
    auto second = createSerialDriver();
    second->setComPort(QString::fromStdString(pty.slavePath()));
    EXPECT_FALSE(second->OpenPort());
    EXPECT_FALSE(second->IsOpen());
    const std::string reason = second->lastError().toStdString();
    EXPECT_NE(reason.find(pty.slavePath()), std::string::npos) << reason;
    EXPECT_NE(reason.find("in use (this program has it open already)"), std::string::npos) << reason;
    // The first opener is undisturbed.
    ASSERT_TRUE(pty.write("x"));
    ASSERT_TRUE(waitUntil([&] { return received == "x"; }));
    // Once the first lets go, the port can be opened again.
    driver->ClosePort();
    EXPECT_TRUE(second->OpenPort()) << second->lastError().toStdString();
}

TEST_F(PtyDriver, APathThatOpensNothingFailsWithTheSystemsReason)
{
    const QString missing
        = QStringLiteral("/dev/kestrane-no-such-port-%1").arg(QCoreApplication::applicationPid());
    driver->setComPort(missing);
    EXPECT_FALSE(driver->OpenPort());
    const std::string reason = driver->lastError().toStdString();
    EXPECT_NE(reason.find(missing.toStdString()), std::string::npos) << reason;
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;
}

// Closing the master is how a USB adapter being pulled out looks: the port closes at once,
// portLost comes once, and nothing keeps the event loop busy afterwards.
TEST_F(PtyDriver, DeviceGoneWhileOpenClosesThePortOnceAndLeavesTheLoopIdle)
{
    open();
    int blocks = 0;
    QObject::connect(driver.get(), &TSerialDriver::OnReceiveData, [&](const char*, int) { ++blocks; });
    pty.closeMaster();
    ::close(slaveFd);
    slaveFd = -1;
    ASSERT_TRUE(waitUntil([&] { return lostCount > 0; }));
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_FALSE(lostReason.isEmpty());
    EXPECT_EQ(driver->lastError(), lostReason);
    EXPECT_TRUE(driver->ReadLineErrors().ioError);

    SocketActivityCounter activity;
    QElapsedTimer idle;
    idle.start();
    waitUntil([&] { return idle.elapsed() >= 300; }, 1000);
    EXPECT_LE(activity.count, 2);
    EXPECT_EQ(lostCount, 1);
    EXPECT_EQ(blocks, 0);
    EXPECT_EQ(driver->SendBytes("x", 1), 0);
    driver->ClosePort();
}

// Nobody reads the master: the terminal fills up and the send gives up after OutputTimeout,
// telling how much went out as a negative count.
TEST_F(PtyDriver, SendToAPortThatNeverDrainsReturnsNegatedCountAfterTheTimeout)
{
    open();
    driver->setOutputTimeout(300);
    const std::string big(4 << 20, 'z');
    QElapsedTimer clock;
    clock.start();
    const int result = driver->SendBytes(big.data(), int(big.size()));
    EXPECT_LT(result, 0);
    EXPECT_GT(-result, 0);
    EXPECT_LT(-result, int(big.size()));
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_TRUE(driver->ReadLineErrors().txFull);
    EXPECT_TRUE(driver->IsOpen());
    // What went out is exactly what the count says.
    const std::string arrived = pty.read(1000, big.size());
    std::string all = arrived;
    for (std::string more; !(more = pty.read(200, big.size())).empty();)
        all += more;
    EXPECT_EQ(all.size(), size_t(-result));
}

// OutputTimeout bounds each wait for room, not the whole send: a long send on a slow line that
// keeps draining goes out completely, however long it takes in all.
TEST_F(PtyDriver, SendThatKeepsDrainingOutlastsTheTimeout)
{
    open();
    driver->setOutputTimeout(200);
    std::string big(3 << 19, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 23);
    std::string arrived;
    QTimer drain; // a reader slower than the sender: about 16 KiB per 5 ms
    QObject::connect(&drain, &QTimer::timeout, [&] { arrived += pty.read(0, 16 << 10); });
    drain.start(5);
    QElapsedTimer clock;
    clock.start();
    const int result = driver->SendBytes(big.data(), int(big.size()));
    const qint64 took = clock.elapsed();
    drain.stop();
    EXPECT_EQ(result, int(big.size()));
    EXPECT_GT(took, 200); // the send did outlast the timeout
    EXPECT_FALSE(driver->ReadLineErrors().txFull);
    arrived += pty.readExactly(big.size() - arrived.size(), 5000);
    EXPECT_TRUE(arrived == big);
}

TEST_F(PtyDriver, ModemLinesOfAPtyReadAsOffWithoutClosingThePort)
{
    open();
    const TModemLines lines = driver->ReadModemLines();
    EXPECT_FALSE(lines.cts || lines.dsr || lines.cd || lines.ri);
    EXPECT_TRUE(driver->IsOpen());
    EXPECT_EQ(lostCount, 0);
}

// A send stalled on a full port ends as soon as the device goes away, not at the timeout.
TEST_F(PtyDriver, StalledSendEndsWhenTheDeviceGoesAway)
{
    open();
    driver->setOutputTimeout(60000);
    const std::string big(4 << 20, 'u');
    QTimer::singleShot(200, [this] { pty.closeMaster(); });
    QElapsedTimer clock;
    clock.start();
    const int result = driver->SendBytes(big.data(), int(big.size()));
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_LT(result, 0);
    EXPECT_TRUE(waitUntil([&] { return lostCount > 0; }));
    EXPECT_FALSE(driver->IsOpen());
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(lostCount, 1);
}

// Another name for the same device (a symlink, like /dev/serial/by-id/...) gets another lock
// file name, and root passes exclusive mode: the second opener must still be refused.
TEST_F(PtyDriver, SecondOpenThroughAnotherNameOfTheSameDeviceIsRefused)
{
    open();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString alias = dir.filePath(QStringLiteral("kestrane-alias"));
    ASSERT_TRUE(QFile::link(QString::fromStdString(pty.slavePath()), alias));
    auto second = createSerialDriver();
    second->setComPort(alias);
    EXPECT_FALSE(second->OpenPort());
    EXPECT_TRUE(second->lastError().contains("in use")) << second->lastError().toStdString();
    EXPECT_FALSE(second->IsOpen());
    EXPECT_TRUE(driver->IsOpen());
    // The refused opener left the holder's device as it was: still in exclusive mode.
    int exclusive = 0;
    ASSERT_EQ(::ioctl(slaveFd, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0);
    ASSERT_TRUE(pty.write("y"));
    ASSERT_TRUE(waitUntil([&] { return received == "y"; }));
}

// With the terminal full (nobody reads the master), sends made inside the delivery of received
// data never wait: they are queued up to the queue's limit, a send beyond it is refused whole,
// counted and reported, and a later send from outside goes out after them, in call order.
TEST_F(PtyDriver, SendsInsideTheDeliveryOfAFullPortAreQueuedBoundedAndKeepTheirOrder)
{
    open();
    driver->setOutputTimeout(150);
    const std::string filler(4 << 20, 'f');
    const int took = -driver->SendBytes(filler.data(), int(filler.size()));
    ASSERT_GT(took, 0); // the terminal is full now
    QStringList notes;
    QObject::connect(driver.get(), &TSerialDriver::sendQueueNote, [&](const QString& n) { notes << n; });
    const std::string first(1000, '1');
    const std::string tooMuch(size_t(kSendQueueLimit), '!');
    const std::string second(500, '2');
    qint64 insideMs = -1;
    bool handled = false;
    QObject::connect(driver.get(), &TSerialDriver::OnReceiveData, [&](const char*, int) {
        if (handled)
            return;
        handled = true;
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(driver->SendText(first));
        EXPECT_FALSE(driver->SendText(tooMuch));
        EXPECT_TRUE(driver->QueueText(second));
        insideMs = clock.elapsed();
    });
    ASSERT_TRUE(pty.write("x"));
    ASSERT_TRUE(waitUntil([&] { return handled; }));
    EXPECT_LT(insideMs, 100);
    TSendQueueStats stats = driver->sendQueueStats();
    EXPECT_EQ(stats.queued, qint64(first.size() + second.size()));
    EXPECT_EQ(stats.overflows, 1);
    EXPECT_EQ(stats.droppedBytes, qint64(tooMuch.size()));
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0], QStringLiteral("Send queue full: %1 bytes in 1 sends dropped").arg(tooMuch.size()));

    // From outside a delivery a send may wait: it waits for the queue ahead of it and then
    // goes out itself, while the far end reads.
    std::string arrived;
    QTimer drain;
    QObject::connect(&drain, &QTimer::timeout, [&] { arrived += pty.read(0, 1 << 20); });
    drain.start(2);
    driver->setOutputTimeout(5000);
    EXPECT_TRUE(driver->SendText("tail"));
    drain.stop();
    const size_t expected = size_t(took) + first.size() + second.size() + 4;
    arrived += pty.readExactly(expected - std::min(expected, arrived.size()), 5000);
    ASSERT_EQ(arrived.size(), expected);
    EXPECT_TRUE(arrived == filler.substr(0, size_t(took)) + first + second + "tail");
    stats = driver->sendQueueStats();
    EXPECT_EQ(stats.queued, 0);
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes[1],
        QStringLiteral("Send queue drained; %1 bytes in 1 sends were dropped while it was full")
            .arg(tooMuch.size()));
}

// Closing the port throws the queue away, and says how much was not sent.
TEST_F(PtyDriver, ClosingWithBytesQueuedReportsWhatWasNotSent)
{
    open();
    driver->setOutputTimeout(100);
    const std::string filler(4 << 20, 'f');
    ASSERT_LT(driver->SendBytes(filler.data(), int(filler.size())), 0);
    ASSERT_TRUE(driver->QueueText(std::string(300, 'q')));
    QStringList notes;
    QObject::connect(driver.get(), &TSerialDriver::sendQueueNote, [&](const QString& n) { notes << n; });
    driver->ClosePort();
    EXPECT_EQ(notes, QStringList { QStringLiteral("300 queued bytes were not sent (the port closed)") });
    EXPECT_EQ(driver->sendQueueStats().droppedBytes, 300);
}

// --- gathered reading ---

// A device that writes in many small pieces: every byte arrives, in order, in far fewer blocks
// than pieces, and the program is woken far less often than the device writes.
TEST_F(PtyDriver, ManySmallPiecesArriveCompleteAndInOrderInFewerBlocks)
{
    open();
    int blocks = 0;
    QObject::connect(driver.get(), &TSerialDriver::OnReceiveData, [&](const char*, int) { ++blocks; });
    constexpr int kPieces = 400;
    std::vector<std::string> pieces;
    std::string expected;
    for (int i = 0; i < kPieces; ++i) {
        std::string piece;
        for (int k = 0; k <= (i * 7) % 13; ++k)
            piece.push_back(char((i * 13 + k * 5) & 0xFF));
        expected += piece;
        pieces.push_back(piece);
    }
    SocketActivityCounter activity;
    std::thread device([&] {
        for (const std::string& piece : pieces) {
            pty.write(piece);
            ::usleep(500); // the device's pace: a piece every half millisecond
        }
    });
    const bool arrived = waitUntil([&] { return received.size() >= expected.size(); }, 20000);
    device.join();
    ASSERT_TRUE(arrived) << received.size() << " of " << expected.size();
    EXPECT_EQ(received, expected);
    EXPECT_LT(blocks, kPieces / 3);
    EXPECT_LT(activity.count, kPieces / 3);
}

// After a quiet spell the first bytes are delivered at once, not after the gathering interval;
// what follows them at once waits for the gathering pass and comes in one block; a pass that
// finds nothing ends the gathering.
TEST_F(PtyDriver, FirstBytesAfterAQuietSpellComeAtOnceTheRestWithTheGatheringPass)
{
    open();
    auto& port = dynamic_cast<SerialPortDriver&>(*driver);
    port.setGatherInterval(1500);
    int blocks = 0;
    QObject::connect(driver.get(), &TSerialDriver::OnReceiveData, [&](const char*, int) { ++blocks; });

    ASSERT_TRUE(pty.write("a"));
    ASSERT_TRUE(waitUntil([&] { return received == "a"; }, 1000)); // well before 1.5 s
    EXPECT_TRUE(port.isGathering());
    ASSERT_TRUE(pty.write("b"));
    ASSERT_TRUE(pty.write("c"));
    ASSERT_TRUE(waitUntil([&] { return received == "abc"; }, 5000));
    EXPECT_EQ(blocks, 2);

    ASSERT_TRUE(waitUntil([&] { return !port.isGathering(); }, 5000));
    ASSERT_TRUE(pty.write("d"));
    ASSERT_TRUE(waitUntil([&] { return received == "abcd"; }, 1000));
    EXPECT_EQ(blocks, 3);
}

// A line the program talks to is read as it comes: sending ends the gathering, so the answer
// is delivered at once.
TEST_F(PtyDriver, SendingEndsTheGatheringSoTheAnswerComesAtOnce)
{
    open();
    auto& port = dynamic_cast<SerialPortDriver&>(*driver);
    port.setGatherInterval(3000);
    ASSERT_TRUE(pty.write("a"));
    ASSERT_TRUE(waitUntil([&] { return received == "a"; }, 1000));
    ASSERT_TRUE(port.isGathering());

    ASSERT_TRUE(driver->SendText("?"));
    EXPECT_FALSE(port.isGathering());
    EXPECT_EQ(pty.readExactly(1, 2000), "?");
    ASSERT_TRUE(pty.write("answer"));
    ASSERT_TRUE(waitUntil([&] { return received == "aanswer"; }, 1000)); // well before 3 s
    EXPECT_FALSE(port.isGathering());
}

// ReadText takes the text before the zero byte; the bytes after it come first in the next
// delivery, before those that arrive later.
TEST_F(PtyDriver, ReadTextKeepsWhatFollowsTheZeroByteInOrder)
{
    open();
    ASSERT_TRUE(pty.write(std::string("ab\0cd", 5)));
    ASSERT_TRUE(inputQueued(5));
    EXPECT_EQ(driver->ReadText(), "ab");
    ASSERT_TRUE(pty.write("ef"));
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 4; }));
    EXPECT_EQ(received, "cdef");
}

// A gathering pass that finds much waiting shows a fast line: it is read as it comes from then
// on, so gathering never holds a fast line back to what the port buffers.
TEST_F(PtyDriver, AGatheringPassThatFindsMuchEndsTheGathering)
{
    open();
    auto& port = dynamic_cast<SerialPortDriver&>(*driver);
    port.setGatherInterval(1500);
    ASSERT_TRUE(pty.write("a"));
    ASSERT_TRUE(waitUntil([&] { return received == "a"; }, 1000));
    ASSERT_TRUE(port.isGathering());
    const std::string burst(size_t(SerialPortDriver::kFastPass) + 1000, 'f');
    ASSERT_TRUE(pty.write(burst));
    ASSERT_TRUE(inputQueued(int(burst.size()))); // all of it waits for the one gathering pass
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1 + burst.size(); }, 5000));
    EXPECT_FALSE(port.isGathering());
    ASSERT_TRUE(pty.write("b"));
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2 + burst.size(); }, 1000)); // before 1.5 s
    EXPECT_EQ(received, "a" + burst + "b");
}

// The device goes away while the port is left alone between gathering passes: what came before
// is delivered and the loss is reported once.
TEST_F(PtyDriver, DeviceGoneWhileGatheringIsReportedOnce)
{
    open();
    auto& port = dynamic_cast<SerialPortDriver&>(*driver);
    port.setGatherInterval(200);
    ASSERT_TRUE(pty.write("abc"));
    ASSERT_TRUE(waitUntil([&] { return received == "abc"; }, 1000));
    ASSERT_TRUE(pty.write("de"));
    ASSERT_TRUE(port.isGathering());
    pty.closeMaster();
    ::close(slaveFd);
    slaveFd = -1;
    ASSERT_TRUE(waitUntil([&] { return lostCount > 0; }, 5000));
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_EQ(lostCount, 1);
    EXPECT_TRUE(received == "abc" || received == "abcde") << received;
}
