// The network ports: raw TCP and com port control against ser2net with a pty behind it, and the
// client's wire bytes against a small Telnet server of the test's own.
#include "QtPrinters.h"
#include "serial/NetworkBackend.h"
#include "serial/SerialDriver.h"
#include "support/Pty.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <termios.h>

using namespace serial;
using testsupport::waitUntil;

namespace {

QString ser2netProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("ser2net"),
        { QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/sbin"),
            QStringLiteral("/usr/local/sbin") });
}

// A TCP port on 127.0.0.1 that nothing listens on right now.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// A com port control command as it travels: IAC SB COM-PORT, the bytes as given, IAC SE.
QByteArray comPortCommand(std::initializer_list<int> bytes)
{
    QByteArray s("\xff\xfa\x2c", 3);
    for (int b : bytes)
        s.append(char(b));
    return s.append("\xff\xf0", 2);
}

// A line setter of the driver and the control value com port control sends for it.
struct LineCommand {
    void (TSerialDriver::*set)(bool);
    bool on;
    int value;
};
const LineCommand kLineCommands[]
    = { { &TSerialDriver::SetDtr, true, 8 }, { &TSerialDriver::SetRts, true, 11 },
          { &TSerialDriver::SetBreak, true, 5 }, { &TSerialDriver::SetBreak, false, 6 },
          { &TSerialDriver::SetDtr, false, 9 }, { &TSerialDriver::SetRts, false, 12 } };

// A TCP server on 127.0.0.1 of the test's own that takes one peer and records what it sends.
// acceptComPort: answers the peer's offer of com port control, as a com port server does.
struct RecordingServer {
    QTcpServer server;
    QTcpSocket* peer = nullptr;
    QByteArray wire;
    bool offered = false; // the peer offered com port control (and, with acceptComPort, got DO)

    explicit RecordingServer(bool acceptComPort = false)
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this, acceptComPort] {
            peer = server.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, [this, acceptComPort] {
                wire += peer->readAll();
                if (!offered && wire.contains(QByteArray("\xff\xfb\x2c", 3))) {
                    offered = true;
                    if (acceptComPort)
                        peer->write(QByteArray("\xff\xfd\x2c", 3)); // DO COM-PORT
                }
            });
        });
    }
    quint16 port() const { return server.serverPort(); }
};

// True when something listens on 127.0.0.1:port (read from the kernel's table, so no connection
// is made that the server would count as a client).
bool listening(quint16 port)
{
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray want
        = QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> cols = line.simplified().split(' ');
        if (cols.size() > 3 && cols[1] == want && cols[3] == "0A")
            return true;
    }
    return false;
}

// Where two byte strings first differ (for a short failure message), or "equal".
std::string firstDifference(const std::string& want, const std::string& got)
{
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i])
        ++i;
    if (i == want.size() && i == got.size())
        return "equal";
    return "first difference at byte " + std::to_string(i) + " (want " + std::to_string(want.size())
        + " bytes, got " + std::to_string(got.size()) + ")";
}

std::string patternBytes(size_t n, int seed)
{
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; ++i)
        s.push_back(char((i * 31 + i / 256 + size_t(seed)) & 0xFF));
    return s;
}

// ser2net in front of a pty: accepts on 127.0.0.1 (raw TCP or Telnet com port control) and
// connects each client to the pty's slave; the test reads and writes the master.
class Ser2Net : public ::testing::Test {
protected:
    // connector: where ser2net sends its clients (the pty unless given).
    void start(bool comPortControl, const QString& connector = QString())
    {
        const QString program = ser2netProgram();
        if (program.isEmpty())
            GTEST_SKIP() << "ser2net is not installed (make test installs it)";
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(dir.isValid());
        port = freePort();
        ASSERT_NE(port, 0);
        const QString config = dir.filePath(QStringLiteral("ser2net.yaml"));
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("connection: &test\n"
                               "  accepter: %1tcp,127.0.0.1,%2\n"
                               "  connector: %3\n"
                               "  options:\n"
                               "    kickolduser: true\n")
                    .arg(comPortControl ? QStringLiteral("telnet(rfc2217),") : QString())
                    .arg(port)
                    .arg(connector.isEmpty() ? QStringLiteral("serialdev,%1,9600n81,local")
                                                   .arg(QString::fromStdString(pty.slavePath()))
                                             : connector)
                    .toUtf8());
        f.close();
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(program,
            { QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"), config, QStringLiteral("-P"),
                dir.filePath(QStringLiteral("ser2net.pid")) });
        ASSERT_TRUE(server.waitForStarted(5000)) << server.errorString().toStdString();
        ASSERT_TRUE(
            waitUntil([&] { return listening(port) || server.state() == QProcess::NotRunning; }, 10000));
        ASSERT_TRUE(listening(port)) << server.readAll().toStdString();
        portText = QLatin1String(comPortControl ? kRfc2217PortPrefix : kSocketPortPrefix)
            + QStringLiteral("127.0.0.1:%1").arg(port);
    }

    void TearDown() override
    {
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished(5000);
        }
    }

    // A driver on the server's port, collecting what it receives and what it reports.
    std::unique_ptr<TSerialDriver> openDriver()
    {
        auto d = createSerialDriver();
        d->setComPort(portText);
        QObject::connect(d.get(), &TSerialDriver::OnReceiveData,
            [this](const char* data, int size) { received.append(data, size_t(size)); });
        QObject::connect(d.get(), &TSerialDriver::portLost, [this](const QString& r) { lostReasons << r; });
        QObject::connect(
            d.get(), &TSerialDriver::settingRefused, [this](const QString& r) { refusals << r; });
        QObject::connect(d.get(), &TSerialDriver::portConnected, [this] { ++connectedCount; });
        return d;
    }

    termios ptyTermios()
    {
        termios t {};
        tcgetattr(pty.masterFd(), &t);
        return t;
    }

    testsupport::PtyPair pty;
    QTemporaryDir dir;
    QProcess server;
    quint16 port = 0;
    QString portText;
    std::string received;
    QStringList lostReasons;
    QStringList refusals;
    int connectedCount = 0;
};

class Ser2NetBytes : public Ser2Net, public ::testing::WithParamInterface<bool> { };

} // namespace

// Every byte value, 255 included, both ways and in order; the open reports success at once and
// the port is connecting until the server answers.
TEST_P(Ser2NetBytes, CarriesEveryByteValueBothWaysExactly)
{
    start(GetParam());
    if (IsSkipped())
        return;
    auto driver = openDriver();
    ASSERT_TRUE(driver->OpenPort()) << driver->lastError().toStdString();
    EXPECT_TRUE(driver->IsOpen());
    EXPECT_TRUE(driver->IsConnecting());

    // Sent while connecting: it waits and goes out once connected.
    const std::string out = patternBytes(64 * 1024, 1);
    EXPECT_EQ(driver->SendBytes(out.data(), int(out.size())), int(out.size()));
    EXPECT_EQ(firstDifference(out, pty.readExactly(out.size(), 10000)), "equal");
    EXPECT_FALSE(driver->IsConnecting());
    EXPECT_EQ(connectedCount, 1);

    const std::string in = patternBytes(64 * 1024, 7);
    ASSERT_TRUE(pty.write(in));
    ASSERT_TRUE(waitUntil([&] { return received.size() >= in.size(); }, 10000));
    EXPECT_EQ(firstDifference(in, received), "equal");
    EXPECT_TRUE(lostReasons.isEmpty()) << lostReasons.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Protocols, Ser2NetBytes, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? std::string("ComPortControl") : std::string("RawTcp"); });

// A raw connection has no line settings or modem lines: said once per connection, not per call.
TEST_F(Ser2Net, RawTcpReportsOnceThatLineSettingsHaveNoEffect)
{
    start(false);
    if (IsSkipped())
        return;
    auto driver = openDriver();
    ASSERT_TRUE(driver->OpenPort());
    driver->setComPortSpeed(TBaudRate::br115200);
    driver->SetDtr(true);
    driver->SetRts(true);
    driver->SetBreak(true);
    ASSERT_EQ(refusals.size(), 1) << refusals.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(refusals[0].contains(QStringLiteral("no effect")));
    EXPECT_TRUE(refusals[0].contains(portText));
    const TModemLines lines = driver->ReadModemLines();
    EXPECT_FALSE(lines.cts || lines.dsr || lines.cd || lines.ri);
}

// Settings given before the connection and changes while open both reach the device: the rate,
// odd parity and two stop bits show in the pty's termios (a pty keeps no parity-enable flag or
// data size of its own, but the rate, the odd flag and the stop bits it keeps).
TEST_F(Ser2Net, ComPortControlSettingsReachThePty)
{
    start(true);
    if (IsSkipped())
        return;
    auto driver = openDriver();
    driver->setComPortSpeed(TBaudRate::br57600);
    ASSERT_TRUE(driver->OpenPort());
    EXPECT_TRUE(waitUntil(
        [&] {
            const termios t = ptyTermios();
            return cfgetospeed(&t) == B57600;
        },
        10000))
        << "rate given before the connection";

    driver->setComPortSpeed(TBaudRate::br19200);
    driver->setComPortParity(TParity::ptODD);
    driver->setComPortStopBits(TStopBits::sb2BITS);
    EXPECT_TRUE(waitUntil(
        [&] {
            const termios t = ptyTermios();
            return cfgetospeed(&t) == B19200 && (t.c_cflag & PARODD) && (t.c_cflag & CSTOPB);
        },
        10000));

    // Even parity clears the odd flag (the pty itself drops the parity-enable flag).
    driver->setComPortParity(TParity::ptEVEN);
    driver->setComPortStopBits(TStopBits::sb1BITS);
    EXPECT_TRUE(waitUntil([&] { return !(ptyTermios().c_cflag & PARODD); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return !(ptyTermios().c_cflag & CSTOPB); }, 10000));
    EXPECT_TRUE(refusals.isEmpty()) << refusals.join(QLatin1Char('\n')).toStdString();
}

// ser2net answers each control command with the state it set; the BREAK request is among them.
// (A pty has no modem lines, so ser2net gives no answer for DTR or RTS there; the bridge test
// below shows those.)
TEST_F(Ser2Net, ComPortControlBreakIsAnsweredByTheServer)
{
    start(true);
    if (IsSkipped())
        return;
    NetworkBackend backend(portText);
    QString reason;
    ASSERT_TRUE(backend.open(&reason)) << reason.toStdString();
    ASSERT_TRUE(waitUntil([&] { return backend.comPortControlReady(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return backend.serverAnswers().baudRate == 9600; }, 10000));
    const int before = backend.serverAnswers().answers;
    EXPECT_EQ(backend.setBreak(true), QString());
    EXPECT_TRUE(waitUntil([&] { return backend.serverAnswers().answers > before; }, 10000));
    EXPECT_EQ(backend.serverAnswers().control, 5); // BREAK on
    backend.close();
}

// The server going away in the middle of a transfer: the port is lost with the reason, what
// arrived before is delivered, and nothing more is sent.
TEST_P(Ser2NetBytes, ServerGoingAwayMidTransferLosesThePort)
{
    start(GetParam());
    if (IsSkipped())
        return;
    auto driver = openDriver();
    ASSERT_TRUE(driver->OpenPort());
    ASSERT_TRUE(waitUntil([&] { return connectedCount == 1; }, 10000));
    const std::string in = patternBytes(16 * 1024, 3);
    ASSERT_TRUE(pty.write(in));
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 1024; }, 10000));
    server.kill();
    ASSERT_TRUE(waitUntil([&] { return !lostReasons.isEmpty(); }, 10000));
    EXPECT_EQ(lostReasons.size(), 1);
    EXPECT_TRUE(lostReasons[0].startsWith(portText)) << lostReasons[0].toStdString();
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_EQ(firstDifference(in.substr(0, received.size()), received), "equal");
    EXPECT_EQ(driver->SendText("more"), false);
}

// ser2net as a bridge to a com port control device of the test's own: the DTR, RTS and BREAK
// commands it understood from the client come out on its device side. (The modem state coming
// back is shown by the wire test below: ser2net does not pass a device's notifications on.)
TEST_F(Ser2Net, ComPortControlLinesPassThroughSer2NetToTheDevice)
{
    RecordingServer device(true);
    ASSERT_TRUE(device.server.isListening());
    start(true, QStringLiteral("telnet(rfc2217),tcp,127.0.0.1,%1").arg(device.port()));
    if (IsSkipped())
        return;
    auto driver = openDriver();
    ASSERT_TRUE(driver->OpenPort());
    ASSERT_TRUE(waitUntil([&] { return device.offered; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return connectedCount == 1; }, 10000));
    for (const LineCommand& l : kLineCommands) {
        device.wire.clear();
        (driver.get()->*l.set)(l.on);
        EXPECT_TRUE(waitUntil(
            [&] {
                return device.wire.contains(comPortCommand({ 5, l.value }));
            },
            10000))
            << "control value " << l.value << " did not reach the device";
    }
}

namespace {

struct FailingPort {
    const char* name;
    QString text; // %1 is a port nothing listens on
    bool opens; // false: OpenPort itself fails; true: the connection fails later
    const char* reasonPart;
};

class NetworkPortFailure : public ::testing::TestWithParam<FailingPort> { };

} // namespace

// A connection that cannot be made is a lost port with the system's reason; a malformed text is
// refused at open.
TEST_P(NetworkPortFailure, IsReportedWithItsReason)
{
    const FailingPort& row = GetParam();
    const QString text = row.text.contains(QLatin1String("%1")) ? row.text.arg(freePort()) : row.text;
    auto driver = createSerialDriver();
    QStringList lost;
    QObject::connect(driver.get(), &TSerialDriver::portLost, [&](const QString& r) { lost << r; });
    driver->setComPort(text);
    ASSERT_EQ(driver->OpenPort(), row.opens) << driver->lastError().toStdString();
    if (!row.opens) {
        EXPECT_TRUE(driver->lastError().contains(QLatin1String(row.reasonPart)))
            << driver->lastError().toStdString();
        return;
    }
    ASSERT_TRUE(waitUntil([&] { return !lost.isEmpty(); }, 10000));
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_TRUE(lost[0].contains(QLatin1String(row.reasonPart), Qt::CaseInsensitive))
        << lost[0].toStdString();
    EXPECT_EQ(driver->lastError(), lost[0]);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetworkPortFailure,
    ::testing::Values(FailingPort { "RawRefused", QStringLiteral("socket://127.0.0.1:%1"), true, "refused" },
        FailingPort { "ComPortRefused", QStringLiteral("rfc2217://127.0.0.1:%1"), true, "refused" },
        FailingPort { "NoPort", QStringLiteral("socket://127.0.0.1"), false, "HOST:PORT" },
        FailingPort { "PortZero", QStringLiteral("rfc2217://localhost:0"), false, "HOST:PORT" },
        FailingPort { "NoHost", QStringLiteral("socket://:2000"), false, "HOST:PORT" }),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// A Telnet server of the test's own that records the client's bytes and sends what a test says.
class WireServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(far.server.isListening());
        driver = createSerialDriver();
        driver->setComPort(QStringLiteral("rfc2217://127.0.0.1:%1").arg(far.port()));
        QObject::connect(driver.get(), &TSerialDriver::OnReceiveData,
            [this](const char* data, int size) { received.append(data, size_t(size)); });
    }

    bool wireHas(const QByteArray& bytes)
    {
        return waitUntil([&] { return far.wire.contains(bytes); });
    }
    static QByteArray sub(std::initializer_list<int> bytes) { return comPortCommand(bytes); }
    // Connects and accepts com port control, as a server would.
    void accept()
    {
        ASSERT_TRUE(driver->OpenPort());
        ASSERT_TRUE(waitUntil([&] { return far.peer != nullptr; }));
        ASSERT_TRUE(wireHas(QByteArray("\xff\xfb\x2c", 3))) << "the client offers com port control";
        far.wire.clear();
        far.peer->write(
            QByteArray("\xff\xfd\x2c\xff\xfb\x00\xff\xfb\x03", 9)); // DO COM-PORT, WILL BINARY, WILL SGA
    }

    RecordingServer far;
    std::unique_ptr<TSerialDriver> driver;
    std::string received;
};

} // namespace

// Once the server accepts, the settings given so far go out; DTR, RTS and BREAK each send their
// control value; a setting change while open is followed by a purge of both directions.
TEST_F(WireServer, SendsSettingsLinesAndPurges)
{
    driver->setComPortDataBits(TDataBits::db7BITS);
    driver->setComPortParity(TParity::ptEVEN);
    driver->setComPortHwHandshaking(THwHandshaking::hhRTSCTS);
    accept();
    EXPECT_TRUE(wireHas(sub({ 1, 0, 0, 0x25, 0x80 }))) << "9600 bps";
    EXPECT_TRUE(wireHas(sub({ 2, 7 })));
    EXPECT_TRUE(wireHas(sub({ 3, 3 })));
    EXPECT_TRUE(wireHas(sub({ 4, 1 })));
    EXPECT_TRUE(wireHas(sub({ 5, 3 }))) << "hardware flow control";
    EXPECT_TRUE(wireHas(sub({ 11, 0xff, 0xff }))) << "modem state notifications asked for last (255 doubled)";
    EXPECT_FALSE(far.wire.contains(sub({ 12, 3 }))) << "no purge of what was sent while connecting";

    for (const LineCommand& l : kLineCommands) {
        far.wire.clear();
        (driver.get()->*l.set)(l.on);
        EXPECT_TRUE(wireHas(sub({ 5, l.value }))) << "control value " << l.value;
    }

    far.wire.clear();
    driver->setCustomBR(0x0001FFFF); // a rate whose bytes hold a 255: doubled inside the command
    driver->setComPortSpeed(TBaudRate::brCustom);
    EXPECT_TRUE(wireHas(sub({ 1, 0, 1, 0xff, 0xff, 0xff, 0xff }) + sub({ 12, 3 })));
}

// Data is escaped both ways; the server's modem-state and line-state notifications become the
// driver's modem lines and line errors; option requests the client does not serve are declined.
TEST_F(WireServer, EscapesDataAndFollowsNotifications)
{
    accept();
    const std::string out("a\xff"
                          "b\xff\xff",
        5);
    EXPECT_EQ(driver->SendBytes(out.data(), int(out.size())), 5);
    EXPECT_TRUE(wireHas(QByteArray("a\xff\xff"
                                   "b\xff\xff\xff\xff",
        8)));

    far.peer->write(QByteArray("x\xff\xffy\xff\xfb\x01z", 8)); // data, IAC IAC, WILL ECHO, data
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 4; }));
    EXPECT_EQ(received, std::string("x\xffyz", 4));
    EXPECT_TRUE(wireHas(QByteArray("\xff\xfe\x01", 3))) << "DONT ECHO";

    const struct {
        int state;
        TModemLines want;
    } modem[] = { { 0x10, { true, false, false, false } }, { 0x20, { false, true, false, false } },
        { 0x40, { false, false, true, false } }, { 0x80, { false, false, false, true } },
        { 0xB1, { true, true, false, true } }, { 0x00, {} } };
    for (const auto& m : modem) {
        far.peer->write(sub({ 107, m.state }));
        EXPECT_TRUE(waitUntil([&] {
            const TModemLines l = driver->ReadModemLines();
            return l.cts == m.want.cts && l.dsr == m.want.dsr && l.ri == m.want.ri && l.cd == m.want.cd;
        })) << "modem state "
            << m.state;
    }

    far.peer->write(sub({ 106, 0x1E }));
    TLineErrors e;
    EXPECT_TRUE(waitUntil([&] {
        e = driver->ReadLineErrors();
        return e.any();
    }));
    EXPECT_TRUE(e.overrun && e.parityError && e.frameError && e.breakDetected);
    EXPECT_FALSE(driver->ReadLineErrors().any()) << "a reading clears them";
}

// A server that cannot run the line at the rate asked answers with the rate it runs: reported.
TEST_F(WireServer, RateTheServerDidNotTakeIsReported)
{
    QStringList refusals;
    QObject::connect(driver.get(), &TSerialDriver::settingRefused, [&](const QString& r) { refusals << r; });
    accept();
    ASSERT_TRUE(wireHas(sub({ 1, 0, 0, 0x25, 0x80 })));
    far.peer->write(sub({ 101, 0, 0, 0x25, 0x80 })); // 9600 as asked
    driver->setComPortSpeed(TBaudRate::br115200);
    ASSERT_TRUE(wireHas(sub({ 1, 0, 1, 0xC2, 0x00 })));
    far.peer->write(sub({ 101, 0, 0, 0x96, 0x00 })); // 38400 instead
    ASSERT_TRUE(waitUntil([&] { return !refusals.isEmpty(); }));
    EXPECT_EQ(refusals.size(), 1) << refusals.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(refusals[0].contains(QStringLiteral("38400 bits per second, not 115200")))
        << refusals[0].toStdString();
}

// The server may hold the client's data back (its own buffer is full) and let it go again.
TEST(ComPortFlow, ServerSuspendHoldsDataUntilResume)
{
    RecordingServer far(true);
    NetworkBackend backend(QStringLiteral("rfc2217://127.0.0.1:%1").arg(far.port()));
    int readyWrites = 0;
    QObject::connect(&backend, &SerialBackend::readyWrite, [&] { ++readyWrites; });
    QString reason;
    ASSERT_TRUE(backend.open(&reason));
    ASSERT_TRUE(waitUntil([&] { return backend.comPortControlReady(); }));
    // SUSPEND, then a modem state: once the lines show, the suspend has been read too.
    far.peer->write(comPortCommand({ 108 }) + comPortCommand({ 107, 0x10 }));
    ASSERT_TRUE(waitUntil([&] { return backend.modemLines().cts; }));
    EXPECT_EQ(backend.writeSome("x", 1, &reason), 0) << "held back";
    far.peer->write(comPortCommand({ 109 })); // RESUME
    ASSERT_TRUE(waitUntil([&] { return readyWrites > 0; }));
    EXPECT_EQ(backend.writeSome("y", 1, &reason), 1);
    EXPECT_TRUE(waitUntil([&] { return far.wire.contains('y'); }));
    EXPECT_FALSE(far.wire.contains('x'));
    backend.close();
}
