// The receive road through the automation pieces: bytes from a pty through the real serial
// driver and receive dispatcher reach the matcher (answers observed on the pty through the real
// SendMacro), the remote clients and the graph.
#include "automation/GraphRenderer.h"
#include "automation/RemoteServer.h"
#include "automation/ReqRespMatcher.h"
#include "app/RxAdapters.h"
#include "automation/StringTable.h"
#include "rx/ReceivePath.h"
#include "serial/SerialDriver.h"
#include "support/Pty.h"
#include "support/Wait.h"
#include "tx/MacroSender.h"

#include <QTcpSocket>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

// The transmit area and the other windows as the macro sender sees them: nothing but the
// essentials.
struct QuietHost final : tx::ITransmitArea, tx::IMacroHost, tx::IDesktopShell {
    // A delay of 0 and both RTS answers false leave the sender with plain sending, and the memo,
    // counter and message calls are swallowed, so what a test sees of an answer is just what comes
    // out at the pty.
    int sendDelay() const override { return 0; }
    bool rtsOnTx() const override { return false; }
    bool rtsInvert() const override { return false; }
    void appendTxMemoLine(const QString&) override { }
    void addTxByteCount(int, bool) override { }
    void showMessage(const QString&) override { }
    void showStatusMessage(const QString&) override { }
    void sendMacroNumber(int) override { }
    bool runCommandLine(const QString&) override { return true; }
    bool openDocument(const QString&) override { return true; }
};

// Wires one receive path to a matcher, a remote server and a graph, with a pty in place of the
// serial line. Members are built in the order they are declared, and each takes pointers,
// references or lambdas to earlier ones: the sender needs the driver and host, the matcher needs
// the table and sender, the sinks need what they wrap. Moving a member up can hand it something
// not yet built.
struct ReceiveRoad : ::testing::Test {
    testsupport::PtyPair pty;
    std::unique_ptr<serial::TSerialDriver> driver = serial::createSerialDriver();
    rx::TSystemClock clock;
    rx::TReceivePath path { clock };
    QuietHost host;
    // The host goes in three times because QuietHost implements all three interfaces the sender
    // asks for.
    tx::TMacroSender sender { driver.get(), &host, &host, &host };

    automation::TStringTableModel table { 2, 9, 1 };
    automation::TReqRespMatcher matcher { table, [this](const std::string& m) { sender.SendMacro(m); } };
    app::TReqRespRxMatcher matcherSink { matcher };
    // Port "0" lets the system pick a free port, which the test reads back with listeningPort().
    // The first hook sends client lines to the serial driver; the second is left empty.
    automation::TRemoteServer remote { "Kestrane test", "0",
        { [this](const std::string& b) { driver->SendText(b); }, {} } };
    app::TRemoteRxSink remoteSink { remote };
    automation::TGraphRenderer graph { "Kestrane test" };
    app::TGraphRxSink graphSink { graph };

    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        driver->setComPort(QString::fromStdString(pty.slavePath()));
        ASSERT_TRUE(driver->OpenPort()) << driver->lastError().toStdString();
        // This connection joins the driver to the dispatcher. Without it RxByteCount would never
        // grow and receive() would time out.
        QObject::connect(driver.get(), &serial::TSerialDriver::OnReceiveData,
            [this](const char* data, int size) { path.dispatcher().receiveBlock(data, size); });
        path.dispatcher().setMatcher(&matcherSink);
        path.dispatcher().setRemote(&remoteSink);
        path.dispatcher().setGraph(&graphSink);
        path.settings().ReqRespEnabled = true;
        // Column 0 holds the request and column 1 the answer. Row 1 is taken by the SYNC pair, so
        // the tests put their own pairs in row 2 and below. The "#013" leaves the port as a CR,
        // which is why answersUntilSync() looks for "ok\r".
        table.setCell(0, 1, "SYNC");
        table.setCell(1, 1, "ok#013");
    }

    // Sends bytes to the port and waits until the dispatcher has counted them all.
    void receive(const std::string& bytes)
    {
        // The count is read before the write, as bytes could otherwise be counted before the wait
        // has its starting point. The comparison is exact, so one receive() has to finish before
        // the next begins.
        const int before = path.rxSlots().RxByteCount;
        ASSERT_TRUE(pty.write(bytes));
        ASSERT_TRUE(waitUntil([&] { return path.rxSlots().RxByteCount == before + int(bytes.size()); }));
    }
    // What the port sent until the answer to "SYNC" (which is dropped). The first CR ends
    // whatever the receive box's last line holds (an empty line answers nothing here).
    std::string answersUntilSync()
    {
        // A test may end with the switch off or hex mode on, and SYNC would then get no answer, so
        // both are set back here.
        path.settings().ReqRespEnabled = true;
        path.settings().hexMode = false;
        receive("\rSYNC\r");
        std::string got;
        waitUntil([&] {
            got += pty.read(1);
            return got.size() >= 3 && got.substr(got.size() - 3) == "ok\r";
        });
        // The wait's result is not used, so the ending is tested again here. After a timeout the
        // failure shows what did arrive.
        if (got.size() < 3 || got.substr(got.size() - 3) != "ok\r") {
            ADD_FAILURE() << "no answer to SYNC, got '" << got << "'";
            return got;
        }
        // Cuts off the three characters of "ok\r": "PONG\rok\r" gives "PONG\r", and a lone "ok\r"
        // gives "".
        return got.substr(0, got.size() - 3);
    }
};

} // namespace

TEST_F(ReceiveRoad, LineCarriedOverTwoBlocksIsAnswered)
{
    table.setCell(0, 2, "PING");
    table.setCell(1, 2, "PONG#013");
    // "PI" has no line end, so it must be kept until "NG\r" completes the request in a second
    // block.
    receive("PI");
    receive("NG\r");
    EXPECT_EQ(answersUntilSync(), "PONG\r");
}

TEST_F(ReceiveRoad, LfNeverMatchesWithOrWithoutCrIsLf)
{
    // PONG carries no "#013" here; a wrong answer would still show, as "PONG" in front of the
    // "ok\r".
    table.setCell(0, 2, "PING");
    table.setCell(1, 2, "PONG");
    receive("PING\n");
    path.settings().crlf = true;
    receive("PING\n");
    EXPECT_EQ(answersUntilSync(), "");
}

TEST_F(ReceiveRoad, EqualRequestsAnswerUpperRowFirst)
{
    // Neither answer ends with a CR, so both run together and the result shows their order as well
    // as that both rows answered.
    table.setCell(0, 4, "GO");
    table.setCell(1, 4, "upper");
    table.setCell(0, 7, "GO");
    table.setCell(1, 7, "lower");
    receive("GO\r");
    EXPECT_EQ(answersUntilSync(), "upperlower");
}

TEST_F(ReceiveRoad, SwitchOffAndHexModeAnswerNothing)
{
    table.setCell(0, 2, "PING");
    table.setCell(1, 2, "PONG");
    // Each PING is stopped by one setting alone: the first by the switch with hex mode untouched,
    // the second by hex mode with the switch on again.
    path.settings().ReqRespEnabled = false;
    receive("PING\r");
    path.settings().ReqRespEnabled = true;
    path.settings().hexMode = true;
    receive("PING\r");
    EXPECT_EQ(answersUntilSync(), "");
}

TEST_F(ReceiveRoad, SerialLinesReachClientsAndClientLinesReachThePort)
{
    remote.setEnabled(true);
    ASSERT_TRUE(remote.isListening());
    QTcpSocket client;
    QByteArray got;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] { got += client.readAll(); });
    client.connectToHost(QHostAddress::LocalHost, remote.listeningPort());
    // Waits for the end of the greeting and then clears it, so that the comparison below sees
    // nothing but the serial line.
    ASSERT_TRUE(waitUntil([&] { return got.endsWith("server\r\n"); }));
    got.clear();

    // The explicit length is needed because the text holds a NUL, where a plain literal would end.
    // The client gets the NUL as "<0>", the backspace takes away the first "l", and "rest" stays
    // behind because its line has no end yet.
    receive(std::string("he\0l\blo\r\nrest", 14));
    EXPECT_TRUE(waitUntil([&] { return got == "he<0>lo\r\n"; })) << got.toStdString();

    // The other direction: the server's first hook passes the line to the driver, and it comes out
    // at the pty with its CR LF.
    client.write("typed\r\n");
    std::string atPort;
    EXPECT_TRUE(waitUntil([&] {
        atPort += pty.read(1);
        return atPort == "typed\r\n";
    })) << atPort;
}

TEST_F(ReceiveRoad, GraphPlotsBytesAndCsvLines)
{
    graph.setWindowExtent(504, 344);
    graph.clear();
    path.settings().GraphEnabled = true;
    // Three bytes move the graph three columns, one for each byte, so GraphX() ends at 3.
    receive(std::string("\0\xff\r", 3)); // the CR is a plotted byte too, and ends the line
    EXPECT_EQ(graph.GraphX(), 3);
    EXPECT_EQ(graph.image().pixelColor(1, 255), QColor(0, 0, 0));
    path.settings().CsvGraphEnabled = true;
    // In CSV mode the whole line takes one column, so GraphX() goes from 3 to 4. Each of the four
    // values sets its own series at 255 minus the value: 10 gives 245 and 40 gives 215.
    receive("10,20,30,40\r");
    EXPECT_EQ(graph.GraphX(), 4);
    EXPECT_EQ(graph.seriesY(), (std::array<int, 4> { 245, 235, 225, 215 }));
}
