// The remote line server with real TCP clients on 127.0.0.1.
#include "automation/RemoteServer.h"

#include "RemoteTestClient.h"
#include "support/Wait.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace automation;
using testsupport::waitUntil;

namespace {

using remotetest::Client;
using remotetest::kBannerLine;

// Starts a listening server before each test, with hooks that record port writes and connect
// presses and a slot that collects listen errors. Tests connect real clients, send bytes, and use
// sync() before checking that something did not happen. The server is declared last, so it is
// destroyed before the members its callbacks write to.
struct RemoteServerTest : ::testing::Test {
    std::vector<std::string> portWrites;
    int connectPresses = 0;
    std::vector<QString> failures;
    std::unique_ptr<TRemoteServer> server;

    void SetUp() override
    {
        server = std::make_unique<TRemoteServer>("Kestrane test", "0",
            TRemoteServer::Hooks {
                [this](const std::string& b) { portWrites.push_back(b); },
                [this] { ++connectPresses; },
            });
        // Connected before the server is enabled, so an error on the very first listen would be
        // recorded too.
        QObject::connect(server.get(), &TRemoteServer::listenFailed,
            [this](const QString& m, const QString&) { failures.push_back(m); });
        server->setEnabled(true);
        ASSERT_TRUE(server->isListening());
    }

    std::unique_ptr<Client> connectClient()
    {
        const int before = server->lineServer().clientCount();
        auto c = std::make_unique<Client>(server->listeningPort());
        // The banner proves that the server has accepted the client, so its count can be checked
        // right after without another wait.
        EXPECT_TRUE(waitUntil([&] { return c->received.size() >= kBannerLine.size(); }));
        EXPECT_EQ(server->lineServer().clientCount(), before + 1);
        return c;
    }

    bool logHas(const QString& text) const { return server->displayLog().lines().contains(text); }
    // For lines whose end varies, such as a duration or the text of a system error; logHas() needs
    // the whole line.
    bool logStartsWith(const QString& prefix) const
    {
        for (const QString& l : server->displayLog().lines())
            if (l.startsWith(prefix))
                return true;
        return false;
    }

    // Sends ".who" and waits for its answer: everything sent before it has been handled.
    void sync(Client& c)
    {
        // Only text after this point is searched, so an older ".who" answer does not end the wait
        // too early.
        const size_t before = c.received.size();
        c.send(".who\r\n");
        ASSERT_TRUE(
            waitUntil([&] { return c.received.find("connected clients:", before) != std::string::npos; }));
        // The header can arrive before the rest of the answer, so this waits until the received
        // text ends with a line end.
        ASSERT_TRUE(waitUntil(
            [&] { return c.received.size() >= 2 && c.received.substr(c.received.size() - 2) == "\r\n"; }));
    }
};

} // namespace

TEST_F(RemoteServerTest, NewClientGetsTheBannerAndTheLogShowsIt)
{
    auto c = connectClient();
    EXPECT_EQ(c->received, kBannerLine);
    EXPECT_EQ(server->displayLog().lines().first(), "Kestrane test");
    // The log shows the port as it was set, here 0, and not the one the system picked.
    EXPECT_TRUE(logHas("Waiting for clients on port 0 ..."));
    // Remote and local are seen from the server: its remote port is the client's local port.
    const QString expected = QString("Client connected. Remote: 127.0.0.1/%1 Local: 127.0.0.1/%2")
                                 .arg(c->socket.localPort())
                                 .arg(server->listeningPort());
    EXPECT_TRUE(logHas(expected)) << server->displayLog().lines().join("\n").toStdString();
}

TEST_F(RemoteServerTest, TypedLineGoesToThePortWithCrLfAndIsNotEchoed)
{
    auto c = connectClient();
    c->send("hello\r\n");
    ASSERT_TRUE(waitUntil([&] { return !portWrites.empty(); }));
    EXPECT_EQ(portWrites, std::vector<std::string>({ "hello\r\n" }));
    EXPECT_TRUE(logHas("Received from 127.0.0.1: 'hello'"));
    sync(*c);
    // rfind() with position 0 is a test for the start of the text. The answer to ".who" must come
    // first; an echo of "hello" would stand in front of it.
    EXPECT_EQ(c->reply().rfind("There are 1 connected clients:\r\n", 0), 0u) << c->reply();
}

TEST_F(RemoteServerTest, SerialLineReachesEveryClient)
{
    auto a = connectClient();
    auto b = connectClient();
    // The text is passed on as given, CR LF included, to both clients.
    server->remoteSendToAll("OK 42\r\n");
    EXPECT_TRUE(waitUntil([&] { return a->reply() == "OK 42\r\n" && b->reply() == "OK 42\r\n"; }));
}

TEST_F(RemoteServerTest, WhoListsTheNewestClientFirst)
{
    auto older = connectClient();
    auto newer = connectClient();
    older->send(".who\r\n");
    ASSERT_TRUE(waitUntil([&] {
        const std::string r = older->reply();
        // Three line feeds make the answer complete: the header and one line for each of the two
        // clients.
        return std::count(r.begin(), r.end(), '\n') >= 3;
    }));
    const std::string r = older->reply();
    EXPECT_EQ(r.rfind("There are 2 connected clients:\r\n", 0), 0u) << r;
    // The blank after the port keeps a shorter port from matching a longer one, as ":5000" would
    // match in ":50001".
    const size_t newerAt = r.find("127.0.0.1:" + std::to_string(newer->socket.localPort()) + " ");
    const size_t olderAt = r.find("127.0.0.1:" + std::to_string(older->socket.localPort()) + " ");
    ASSERT_NE(newerAt, std::string::npos) << r;
    ASSERT_NE(olderAt, std::string::npos) << r;
    EXPECT_LT(newerAt, olderAt);
    EXPECT_TRUE(portWrites.empty());
}

// --- one line each: what reaches the port and what comes back ---

namespace {

// One line a client sends and all that should follow from it. The name becomes part of the test's
// name, so gtest allows just letters and digits in it.
struct LineCase {
    const char* name;
    std::string sent; // bytes the client sends (ending with CR LF)
    std::string toPort; // expected port write, "" for none
    std::string replyStarts; // expected start of the reply, "" for none
    int connectPresses;
};

// gtest finds this function by the type of its argument and prints the case name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClientLines : public RemoteServerTest, public ::testing::WithParamInterface<LineCase> { };

} // namespace

TEST_P(ClientLines, AreHandledAsCommandOrPortLine)
{
    const LineCase& lc = GetParam();
    auto c = connectClient();
    c->send(lc.sent);
    // Has to come before the checks: that nothing was written can be told only after the line has
    // been handled.
    sync(*c);
    if (lc.toPort.empty())
        EXPECT_TRUE(portWrites.empty()) << portWrites.front();
    else
        EXPECT_EQ(portWrites, std::vector<std::string>({ lc.toPort }));
    const std::string reply = c->reply();
    // When the line itself has no answer, the first thing after the banner must be the answer to
    // the ".who" from sync(). Any unexpected reply would stand before it.
    if (lc.replyStarts.empty())
        EXPECT_EQ(reply.rfind("There are 1", 0), 0u) << reply;
    else
        EXPECT_EQ(reply.rfind(lc.replyStarts, 0), 0u) << reply;
    EXPECT_EQ(connectPresses, lc.connectPresses);
}

// A blank before the dot makes ".who" an ordinary line for the port, while ".exception" is neither
// sent nor answered. Tabs become blanks up to the next multiple of eight: after "a" that is 7
// blanks, after "12345678" a full 8. A backspace removes the character before it, so "ab\bc" gives
// "ac", and on an empty line it does nothing. CRs just before the line end are dropped, but one
// inside the line stays. The binary case gives its length because it starts with a NUL.
INSTANTIATE_TEST_SUITE_P(Commands, ClientLines,
    ::testing::Values(
        LineCase { "WhoInCapitals", ".WHO\r\n", "", "There are 1 connected clients:\r\n127.0.0.1:", 0 },
        LineCase { "LeadingBlankGoesToPort", " .who\r\n", " .who\r\n", "", 0 },
        LineCase { "Help", ".Help\r\n", "",
            "Commands:\n\r  .exit\n\r  .who\n\r  .time\n\r  .connect\n\r  .time\n\r", 0 },
        LineCase { "ExceptionDoesNothing", ".exception\r\n", "", "", 0 },
        LineCase { "ConnectPressesTheButton", ".connect\r\n", "", "", 1 },
        LineCase { "EmptyLineGoesToPort", "\r\n", "\r\n", "", 0 },
        LineCase { "BackspaceRemoves", "ab\bc\r\n", "ac\r\n", "", 0 },
        LineCase { "BackspaceOnEmptyLine", "\b\bx\r\n", "x\r\n", "", 0 },
        LineCase { "TabToNextMultipleOfEight", "a\tb\tc\r\n", "a       b       c\r\n", "", 0 },
        LineCase { "TabAtAMultipleOfEight", "12345678\tx\r\n", "12345678        x\r\n", "", 0 },
        LineCase { "LoneCrStaysInTheLine", "a\rb\r\n", "a\rb\r\n", "", 0 },
        LineCase { "TrailingCrsAreStripped", "x\r\r\r\n", "x\r\n", "", 0 },
        LineCase { "BinaryAndNul", std::string("\x00\xff\x01z\r\n", 6), std::string("\x00\xff\x01z\r\n", 6),
            "", 0 }),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST_F(RemoteServerTest, TimeAnswersADateAndTimeLine)
{
    auto c = connectClient();
    c->send(".time\r\n");
    ASSERT_TRUE(waitUntil([&] { return c->reply().find("\r\n") != std::string::npos; }));
    const std::string r = c->reply();
    // The time itself changes, so only the form is checked: some length, a colon and the CR LF at
    // the end.
    EXPECT_GT(r.size(), 8u);
    EXPECT_EQ(r.substr(r.size() - 2), "\r\n");
    EXPECT_NE(r.find(':'), std::string::npos) << r;
    EXPECT_TRUE(portWrites.empty());
}

TEST_F(RemoteServerTest, ExitClosesAfterTheHandlerAndDropsWhatFollows)
{
    auto c = connectClient();
    // Both lines go out in one send, so "hello" may already be with the server when ".exit" is
    // handled. It must still not reach the port.
    c->send(".exit\r\nhello\r\n");
    ASSERT_TRUE(waitUntil([&] { return c->closed; }));
    EXPECT_TRUE(waitUntil([&] { return server->lineServer().clientCount() == 0; }));
    EXPECT_TRUE(portWrites.empty());
    EXPECT_TRUE(logHas("Received from 127.0.0.1: '.exit'"));
    // The client is connected for less than a second, hence a duration of zero.
    EXPECT_TRUE(logHas("Client disconnecting: 127.0.0.1   Duration: 00:00:00"))
        << server->displayLog().lines().join("\n").toStdString();
}

TEST_F(RemoteServerTest, EightyBytesAreKeptAndEightyOneDisconnect)
{
    auto keeps = connectClient();
    // 80 bytes with no line end are just held; nothing is written yet. The second client goes one
    // byte over, and only that one is closed, so the limit counts for each client by itself.
    keeps->send(std::string(80, 'k'));
    auto drops = connectClient();
    drops->send(std::string(81, 'd'));
    ASSERT_TRUE(waitUntil([&] { return drops->closed; }));
    EXPECT_TRUE(logHas("Line limit exceeded from 127.0.0.1. Closing."));
    // The line end does not count towards the limit: the held 80 bytes go out with CR LF as 82.
    keeps->send("\r\n");
    ASSERT_TRUE(waitUntil([&] { return !portWrites.empty(); }));
    EXPECT_EQ(portWrites, std::vector<std::string>({ std::string(80, 'k') + "\r\n" }));
    EXPECT_FALSE(keeps->closed);
    EXPECT_EQ(server->lineServer().clientCount(), 1);
}

TEST_F(RemoteServerTest, TabsCountTowardsTheLineLimit)
{
    auto c = connectClient();
    // Only 74 bytes are sent, but the limit counts columns: the first tab fills the line to 80,
    // which is still allowed, and the second takes it to 88.
    c->send(std::string(72, 'a') + "\t\t"); // 72 + 8 + 8 columns
    ASSERT_TRUE(waitUntil([&] { return c->closed; }));
    EXPECT_TRUE(logHas("Line limit exceeded from 127.0.0.1. Closing."));
}

TEST_F(RemoteServerTest, PortInUseGivesTheMessageAndNothingListens)
{
    QTcpServer occupier;
    // Takes the port on all IPv4 interfaces, the same way the server listens by default, so the
    // two must collide.
    ASSERT_TRUE(occupier.listen(QHostAddress::AnyIPv4, 0));
    const QString port = QString::number(occupier.serverPort());
    // The server is enabled, so a new port makes it listen again at once; the failure has been
    // reported when the call returns.
    server->setPortText(port);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "Remote Server Error\rPort " + port + " is in use.");
    EXPECT_FALSE(server->isListening());
    // Enabled is what was asked for and listening is what was achieved; a failed listen changes
    // only the second.
    EXPECT_TRUE(server->isEnabled());

    // Text that is not a number is reported with the same message, once for each try.
    server->setPortText("abc");
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[1], "Remote Server Error\rPort abc is in use.");
}

TEST_F(RemoteServerTest, PortChangeMovesTheListener)
{
    const quint16 old = server->listeningPort();
    QTcpServer probe;
    // Lets the system find a free port and gives it up again, so the server can be moved to a port
    // known to the test.
    ASSERT_TRUE(probe.listen(QHostAddress::AnyIPv4, 0));
    const quint16 next = probe.serverPort();
    probe.close();
    server->setPortText(QString::number(next));
    ASSERT_TRUE(server->isListening());
    EXPECT_EQ(server->listeningPort(), next);
    EXPECT_TRUE(logHas(QString("Waiting for clients on port %1 ...").arg(next)));
    // Listening on the old port works only if the server has let go of it, which shows that it
    // moved and did not just add a second listener.
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress::AnyIPv4, old)) << "the old port is still taken";
}

TEST_F(RemoteServerTest, ClientStillServedAfterEnableIsUnchecked)
{
    auto c = connectClient();
    // Read before the server is switched off, while there is still a listener to ask.
    const quint16 port = server->listeningPort();
    server->setEnabled(false);
    EXPECT_FALSE(server->isListening());

    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(waitUntil([&] { return refused.state() == QAbstractSocket::UnconnectedState; }));

    // Switching off ends only the listening. The connected client is still served in both
    // directions.
    server->remoteSendToAll("still here\r\n");
    EXPECT_TRUE(waitUntil([&] { return c->reply() == "still here\r\n"; }));
    c->send("typed\r\n");
    EXPECT_TRUE(waitUntil([&] { return portWrites == std::vector<std::string>({ "typed\r\n" }); }));
}

TEST_F(RemoteServerTest, FloodOfBinaryLinesIsHandledLineByLine)
{
    auto c = connectClient();
    std::string flood;
    // 20000 lines of 62 bytes are 1240000 bytes, sent in one go.
    const int kLines = 20000;
    auto* rng = QRandomGenerator::global();
    for (int i = 0; i < kLines; ++i) {
        for (int j = 0; j < 60; ++j) {
            char b = char(rng->bounded(256));
            // These four bytes end or edit a line. Replacing them keeps each line at 60 columns,
            // under the limit of 80, and lets it reach the port unchanged.
            if (b == '\r' || b == '\n' || b == '\b' || b == '\t')
                b = 'x';
            flood.push_back(b);
        }
        flood += "\r\n";
    }
    c->send(flood);
    ASSERT_TRUE(waitUntil([&] { return int(portWrites.size()) == kLines; }, 60000)) << portWrites.size();
    // The first line is 60 bytes plus CR LF, 62 in all.
    EXPECT_EQ(portWrites.front(), flood.substr(0, 62));
    // The flood writes far more log lines than this, so the log must have dropped old ones to stay
    // within its 201.
    EXPECT_LE(server->displayLog().lines().size(), 201);
    sync(*c);
    EXPECT_FALSE(c->closed);
}

TEST_F(RemoteServerTest, FloodWithoutLineEndsDisconnectsAndServerGoesOn)
{
    auto c = connectClient();
    // One MiB with no line end, far over the limit of 80.
    std::string junk(1 << 20, '\0');
    for (char& b : junk)
        b = char(QRandomGenerator::global()->bounded(256) | 0x20); // no CR, LF, BS, TAB
    c->send(junk);
    ASSERT_TRUE(waitUntil([&] { return c->closed; }, 30000));
    EXPECT_TRUE(portWrites.empty());
    // A new client gets its banner and an answer, so the flood has harmed only the connection it
    // came from.
    auto next = connectClient();
    sync(*next);
}

TEST_F(RemoteServerTest, ClientThatStopsReadingIsClosedWithBoundedOutput)
{
    // A plain socket that never reads, with a small receive buffer.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Set before connecting, as the receive window is settled then. The small buffer fills soon,
    // and the rest has to pile up on the server's side.
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server->listeningPort());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Waits until the server has accepted this socket, so that client(0) is the stuck one and not
    // the reader that connects next.
    ASSERT_TRUE(waitUntil([&] { return server->lineServer().clientCount() == 1; }));
    // The server removes the client at some point; a QPointer turns null then, where a plain
    // pointer would be left dangling.
    QPointer<TRemoteClient> stuck = server->lineServer().client(0);
    auto reader = connectClient(); // a healthy client alongside

    const std::string chunk(64 * 1024, 'z');
    qint64 maxPending = 0;
    // At most 2000 chunks of 64 KiB, 125 MiB in all, unless the server gives up on the client
    // before that.
    for (int i = 0; i < 2000 && stuck && !stuck->isClosed(); ++i) {
        server->remoteSendToAll(chunk);
        maxPending = std::max(maxPending, stuck->pendingOutput());
        // A condition that is never true makes waitUntil run out its short time, which lets the
        // sockets work between two chunks.
        waitUntil([] { return false; }, 1);
        // Thrown away each round, or the test itself would collect all that the healthy client
        // receives.
        reader->received.clear();
    }
    ::close(fd);
    EXPECT_TRUE(!stuck || stuck->isClosed());
    // The largest backlog seen in the loop has to stay within the client's own bound.
    EXPECT_LE(maxPending, TRemoteClient::kMaxPendingOutput);
    EXPECT_TRUE(logStartsWith("Client exception occured: EOutputOverflow: "))
        << server->displayLog().lines().join("\n").toStdString();
    // The one client left is the reader, and sync() shows that it is still answered.
    EXPECT_TRUE(waitUntil([&] { return server->lineServer().clientCount() == 1; }));
    sync(*reader);
}

TEST_F(RemoteServerTest, PeerThatVanishesIsRemoved)
{
    auto c = connectClient();
    // abort() drops the connection at once, with no ".exit" and nothing more sent, so the server
    // has to notice by itself.
    c->socket.abort();
    EXPECT_TRUE(waitUntil([&] { return server->lineServer().clientCount() == 0; }));
    EXPECT_TRUE(logStartsWith("Client disconnecting: 127.0.0.1   Duration: "));
}

TEST_F(RemoteServerTest, AcceptFailureIsLoggedAndTheServerAcceptsAgain)
{
    // A client connects while the process has no file descriptor left for the server's accept.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The socket is made before the limit is lowered, since afterwards this process could not open
    // it either.
    ASSERT_GE(fd, 0);
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup() returns the lowest free descriptor number, which is then given back. With the limit
    // set to that number, say 23, only 0 to 22 are allowed and they are all in use, so the
    // server's accept must fail. Descriptors already open keep working.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server->listeningPort());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connect succeeds without an accept, because the kernel completes it and keeps it waiting
    // in the listener's queue.
    const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Results are only stored here. A failing ASSERT leaves the test at once, and the limit has to
    // be restored first or the tests after this one would run without descriptors.
    const bool logged = waitUntil([&] { return logStartsWith("Server exception occured: ESocketError: "); });
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_EQ(connected, 0);
    ASSERT_TRUE(logged) << server->displayLog().lines().join("\n").toStdString();
    EXPECT_TRUE(server->isListening());

    std::string got;
    // The waiting connection is the one that must now be accepted and greeted. The read does not
    // block, so the event loop the server needs can run between tries; while nothing has come,
    // recv() returns -1 and the text stays as it is.
    EXPECT_TRUE(waitUntil([&] {
        char buf[256];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            got.append(buf, size_t(n));
        return got == kBannerLine;
    })) << got;
    ::close(fd);
}

TEST(DisplayLog, KeepsAtMost201LinesDroppingThe50Oldest)
{
    TDisplayLog log;
    int removed = 0;
    QObject::connect(&log, &TDisplayLog::oldestRemoved, [&](int n) { removed += n; });
    // Fills the log exactly to its limit of 201, which must not remove anything yet.
    for (int i = 0; i < 201; ++i)
        log.AddDisplayLine(QString::number(i));
    EXPECT_EQ(log.lines().size(), 201);
    EXPECT_EQ(removed, 0);
    // The 202nd line first drops the 50 oldest, "0" to "49": 201 - 50 + 1 leaves 152 lines, and
    // "50" is now the first. The signal reports the 50 removed lines.
    log.AddDisplayLine("new");
    EXPECT_EQ(log.lines().size(), 152);
    EXPECT_EQ(removed, 50);
    EXPECT_EQ(log.lines().first(), "50");
    EXPECT_EQ(log.lines().last(), "new");
}

// A client's lines are handled a few kilobytes per turn of the event loop (so that a client
// pouring lines shares the thread); every line still arrives, in order, also when the client
// goes away right after sending them.
TEST_F(RemoteServerTest, ManyLinesSentJustBeforeLeavingAllReachThePortInOrder)
{
    auto c = connectClient();
    std::string burst;
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i) {
        // The number in each line makes a lost, doubled or swapped one show up in the comparison.
        expected.push_back("line " + std::to_string(i) + "\r\n");
        burst += expected.back();
    }
    // The burst is 31890 bytes. This check makes sure it takes more than four turns to read, so
    // lines are still waiting when the client leaves.
    ASSERT_GT(burst.size(), size_t(4 * TRemoteClient::kReadPerTurn));
    c->send(burst);
    // Unlike abort(), this sends what is still buffered before it closes.
    c->socket.disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return server->lineServer().clientCount() == 0; }, 10000));
    EXPECT_EQ(portWrites.size(), expected.size());
    // Compared inside EXPECT_TRUE, so a failure does not print the 3000 lines; the size check
    // before it gives the useful number.
    EXPECT_TRUE(portWrites == expected);
}
