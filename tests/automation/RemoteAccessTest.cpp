// Access to the remote line server with real TCP clients on 127.0.0.1: allow list, password,
// read only, the bound on clients and where it listens.
#include "automation/RemoteAccess.h"
#include "automation/RemoteServer.h"

#include "RemoteTestClient.h"
#include "support/Wait.h"

#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>

using namespace automation;
using testsupport::waitUntil;

namespace {

using remotetest::Client;
using remotetest::kBannerLine;

// Runs a server whose hooks only record: lines meant for the port go to portWrites and presses of
// connect are counted. Tests call start() with their access settings first, as the other helpers
// use the server it creates. The server is declared last and so destroyed first, while the members
// its hooks write to still exist.
struct RemoteAccessTest : ::testing::Test {
    std::vector<std::string> portWrites;
    int connectPresses = 0;
    std::unique_ptr<TRemoteServer> server;

    // The access settings are applied before the server is enabled, so no client can get in under
    // the defaults. Port "0" gives a free port, which client() asks the server for.
    void start(const TRemoteAccess& access)
    {
        server = std::make_unique<TRemoteServer>("Kestrane test", "0",
            TRemoteServer::Hooks {
                [this](const std::string& b) { portWrites.push_back(b); },
                [this] { ++connectPresses; },
            });
        server->setAccess(access);
        server->setEnabled(true);
        ASSERT_TRUE(server->isListening());
    }

    // Does not wait for the banner, so a test can also use it to watch a client being refused.
    std::unique_ptr<Client> client() { return std::make_unique<Client>(server->listeningPort()); }
    // A client that was let in: it has the banner (and the prompt when a password is asked).
    std::unique_ptr<Client> admitted(const std::string& upTo = kBannerLine)
    {
        // The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns
        // a value. On a timeout the client is still returned and the test goes on.
        auto c = client();
        EXPECT_TRUE(waitUntil([&] { return c->got(upTo); })) << c->received;
        return c;
    }
    // A client let in once its address is no longer refused (after a wrong password's wait).
    std::unique_ptr<Client> admittedOnceUnlocked(const std::string& upTo)
    {
        std::unique_ptr<Client> c;
        // A refused client is closed for good, so each round makes a new one. The inner wait ends
        // as soon as the text arrives or the connection closes, and only an open client with the
        // text counts as let in.
        const bool in = waitUntil([&] {
            c = client();
            return waitUntil([&] { return c->got(upTo) || c->closed; }) && !c->closed;
        });
        // Null means the address was still refused when the time ran out; callers must check
        // before they use the client.
        return in ? std::move(c) : nullptr;
    }
    int logCount(const QString& prefix) const
    {
        // Counts by the start of the line, so the changing ends of log lines, such as durations
        // and ports, need not be known.
        int n = 0;
        for (const QString& l : server->displayLog().lines())
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
    QString log() const { return server->displayLog().lines().join(QLatin1Char('\n')); }
    // Everything a client sent before ".who" has been handled once the answer is in.
    void sync(Client& c)
    {
        // The search begins where the received text ended before the call, so the answer to an
        // earlier ".who" is not taken for this one.
        const size_t before = c.received.size();
        c.send(".who\r\n");
        ASSERT_TRUE(
            waitUntil([&] { return c.received.find("connected clients:", before) != std::string::npos; }));
    }
};

} // namespace

TEST(RemoteAllowList, MatchesAddressesAndNetworks)
{
    TAllowList list;
    // Commas and blanks both separate entries, and a list may mix networks with single IPv4 and
    // IPv6 addresses.
    ASSERT_TRUE(list.parse(QStringLiteral("192.168.1.0/24, 10.0.0.5 ::1")));
    const struct {
        const char* peer;
        bool allowed;
    } rows[] = { { "192.168.1.77", true }, { "192.168.2.1", false }, { "10.0.0.5", true },
        { "10.0.0.6", false }, { "::ffff:192.168.1.3", true }, { "::1", true }, { "127.0.0.1", false } };
    for (const auto& r : rows)
        EXPECT_EQ(list.allows(QHostAddress(QString::fromLatin1(r.peer))), r.allowed) << r.peer;

    QString reason;
    EXPECT_FALSE(list.parse(QStringLiteral("10.0.0.0/8 lab-box"), &reason));
    EXPECT_TRUE(reason.contains(QStringLiteral("lab-box")));
    EXPECT_TRUE(TAllowList().allows(QHostAddress(QStringLiteral("203.0.113.9")))) << "empty: everyone";
}

TEST(RemotePassword, IsStoredSaltedAndMatchesOnlyItself)
{
    // The same password is hashed twice and both results must match it later. passwordMatches()
    // gets nothing but the stored text and the attempt, so the salt has to be part of the stored
    // text.
    const QString a = hashPassword(QStringLiteral("s3cret"));
    const QString b = hashPassword(QStringLiteral("s3cret"));
    EXPECT_NE(a, b) << "each hash has its own salt";
    EXPECT_FALSE(a.contains(QStringLiteral("s3cret")));
    EXPECT_TRUE(passwordMatches(a, "s3cret"));
    EXPECT_TRUE(passwordMatches(b, "s3cret"));
    // Near misses: one character short, a blank too many, other case, and nothing at all.
    for (const char* wrong : { "s3cre", "s3cret ", "S3CRET", "" })
        EXPECT_FALSE(passwordMatches(a, wrong)) << wrong;
    // An empty hash means that no password is set. It must not be matched by an empty attempt, and
    // hashing an empty password has to give this same empty value.
    EXPECT_FALSE(passwordMatches(QString(), "")) << "no hash matches nothing";
    EXPECT_TRUE(hashPassword(QString()).isEmpty());
}

TEST_F(RemoteAccessTest, ClientOutsideTheAllowListIsRefusedBeforeTheBanner)
{
    TRemoteAccess access;
    access.allowedClients = QStringLiteral("10.0.0.0/8");
    start(access);
    auto c = client();
    ASSERT_TRUE(waitUntil([&] { return c->closed; }));
    EXPECT_EQ(c->received, "");
    EXPECT_EQ(logCount(QStringLiteral("Client refused: 127.0.0.1: not in the allowed clients")), 1)
        << log().toStdString();
    // A refused client leaves one refusal in the log and neither a connect nor a disconnect line.
    EXPECT_EQ(logCount(QStringLiteral("Client connected.")), 0);
    EXPECT_EQ(logCount(QStringLiteral("Client disconnecting")), 0);

    // New settings count for the next client without restarting the server.
    access.allowedClients = QStringLiteral("192.168.0.0/16 127.0.0.1");
    server->setAccess(access);
    auto d = admitted();
    d->send("hi\r\n");
    EXPECT_TRUE(waitUntil([&] { return portWrites == std::vector<std::string> { "hi\r\n" }; }));

    // An empty list admits everyone, so an unreadable one must not be treated as empty.
    access.allowedClients = QStringLiteral("not-an-address");
    server->setAccess(access);
    auto e = client();
    ASSERT_TRUE(waitUntil([&] { return e->closed; })) << "a list that cannot be read lets no one in";
    EXPECT_EQ(e->received, "");
}

// Nothing reaches the port, the log or the client before the password; a wrong one closes the
// client after a delay that doubles and refuses its address meanwhile; the right one lets in.
TEST_F(RemoteAccessTest, PasswordGuardsThePort)
{
    TRemoteAccess access;
    access.passwordHash = hashPassword(QStringLiteral("open sesame"));
    start(access);
    // With 300 ms to start from, the first wrong password costs 300 ms and the second 600 ms, the
    // two figures looked for in the log below.
    server->setPasswordDelay(300);
    const std::string prompted = kBannerLine + TRemoteServer::kPasswordPrompt;

    auto wrong = admitted(prompted);
    // Sent while the client is still at the prompt. The exact comparison after it is closed shows
    // that this line was never passed to it.
    server->remoteSendToAll("serial line\r\n");
    wrong->send("guess1\r\n");
    // The next lines must arrive after the server has judged the password, so the test waits for
    // the log entry before sending them.
    ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral("Wrong password from 127.0.0.1")) == 1; }));
    EXPECT_TRUE(server->displayLog().lines().contains(
        QStringLiteral("Wrong password from 127.0.0.1. Closing after 300 ms.")))
        << log().toStdString();
    wrong->send(".connect\r\nmore\r\n"); // ignored while it waits to be closed
    auto meanwhile = client();
    ASSERT_TRUE(waitUntil([&] { return meanwhile->closed; })) << "its address is refused until then";
    EXPECT_EQ(meanwhile->received, "");
    ASSERT_TRUE(waitUntil([&] { return wrong->closed; }));
    EXPECT_EQ(wrong->received, prompted) << "no serial line before the password";

    // Counted before admittedOnceUnlocked() runs, because its attempts may add refusals of their
    // own.
    ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral("Client refused")) == 1; }));
    // After the wait, the next wrong password costs twice as long.
    auto second = admittedOnceUnlocked(prompted);
    ASSERT_TRUE(second);
    second->send("guess2\r\n");
    EXPECT_TRUE(waitUntil([&] {
        return server->displayLog().lines().contains(
            QStringLiteral("Wrong password from 127.0.0.1. Closing after 600 ms."));
    })) << log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return second->closed; }));

    // The address may still be refused for a moment after the second wrong password, hence the
    // helper that tries again.
    auto leaving = admittedOnceUnlocked(prompted);
    ASSERT_TRUE(leaving);
    // At the prompt ".EXIT" is taken as the command, in any case of letters, and not as a password
    // attempt.
    leaving->send(".EXIT\r\n");
    ASSERT_TRUE(waitUntil([&] { return leaving->closed; }));
    EXPECT_EQ(logCount(QStringLiteral("Wrong password")), 2) << "leaving is not a wrong password";

    auto right = admittedOnceUnlocked(prompted);
    ASSERT_TRUE(right);
    right->send("open sesame\r\n");
    ASSERT_TRUE(waitUntil([&] { return right->got("Password accepted.\r\n"); }));
    right->send("hello\r\n");
    EXPECT_TRUE(waitUntil([&] { return !portWrites.empty(); }));
    // Only "hello" is there: neither the guesses, the lines sent after a wrong one nor the
    // password itself were passed on.
    EXPECT_EQ(portWrites, std::vector<std::string>({ "hello\r\n" }));
    server->remoteSendToAll("serial line\r\n");
    EXPECT_TRUE(waitUntil([&] { return right->got("serial line\r\n"); }));

    // Removing the password lets in a client that was still asked for it.
    auto asked = admitted(prompted);
    // An empty hash switches the password off, also for a client that is already connected and
    // waiting at the prompt.
    access.passwordHash.clear();
    server->setAccess(access);
    asked->send("plain\r\n");
    EXPECT_TRUE(waitUntil([&] { return portWrites.size() == 2; }));
    EXPECT_EQ(portWrites.back(), "plain\r\n");

    // Neither the right password nor the wrong guesses may show up in the log.
    EXPECT_FALSE(log().contains(QStringLiteral("open sesame")));
    EXPECT_FALSE(log().contains(QStringLiteral("guess")));
    // The ".connect" sent after the wrong password must not have pressed the button.
    EXPECT_EQ(connectPresses, 0);
}

TEST_F(RemoteAccessTest, ReadOnlyClientsWatchButNeverReachThePort)
{
    TRemoteAccess access;
    access.readOnly = true;
    start(access);
    auto c = admitted();
    c->send("reboot\r\n");
    // This command would press the connect button, so read only has to stop it as well as lines
    // for the port. ".who" changes nothing and is still answered, which sync() relies on.
    c->send(".connect\r\n");
    sync(*c);
    EXPECT_TRUE(portWrites.empty());
    EXPECT_EQ(connectPresses, 0);
    EXPECT_TRUE(c->got("Read only: not sent to the port\r\n"));
    EXPECT_TRUE(c->got(".connect refused: this server is read only\r\n"));
    EXPECT_EQ(logCount(QStringLiteral("Refused .connect from 127.0.0.1")), 1);
    // Read only limits what a client sends; serial lines still reach it.
    server->remoteSendToAll("OK\r\n");
    EXPECT_TRUE(waitUntil([&] { return c->got("OK\r\n"); }));

    access.readOnly = false; // takes effect from the next line
    server->setAccess(access);
    c->send("reboot\r\n");
    EXPECT_TRUE(waitUntil([&] { return portWrites == std::vector<std::string> { "reboot\r\n" }; }));
}

TEST_F(RemoteAccessTest, ClientsBeyondTheBoundAreRefused)
{
    TRemoteAccess access;
    access.maxClients = 2;
    start(access);
    auto a = admitted();
    auto b = admitted();
    auto c = client();
    // The third client is closed without a banner and the log names the bound. The two already
    // connected keep their places.
    ASSERT_TRUE(waitUntil([&] { return c->closed; }));
    EXPECT_EQ(c->received, "");
    EXPECT_EQ(logCount(QStringLiteral("Client refused: 127.0.0.1: 2 clients are connected")), 1)
        << log().toStdString();
    EXPECT_EQ(server->lineServer().clientCount(), 2);

    a->send(".exit\r\n");
    // The place is free only once the server has dropped the client. Connecting earlier could get
    // the new one refused.
    ASSERT_TRUE(waitUntil([&] { return server->lineServer().clientCount() == 1; }));
    auto d = admitted();
    EXPECT_EQ(server->lineServer().clientCount(), 2);
}

TEST_F(RemoteAccessTest, ShowsWhereItListensAndWhetherItIsOpenToEveryone)
{
    // The default settings listen on all IPv4 interfaces with no password and no allow list, which
    // is what counts as open to everyone.
    start(TRemoteAccess {});
    const QString port = QString::number(server->listeningPort());
    EXPECT_EQ(server->listeningAt(), QStringLiteral("0.0.0.0:") + port);
    EXPECT_TRUE(server->openToEveryone());

    TRemoteAccess local;
    local.listenOn = TListenOn::ThisMachine;
    // A changed listening address takes effect on the running server. With port "0" the port may
    // change too, so from here on only the address part is compared.
    server->setAccess(local);
    ASSERT_TRUE(server->isListening());
    EXPECT_TRUE(server->listeningAt().startsWith(QStringLiteral("127.0.0.1:")));
    EXPECT_FALSE(server->openToEveryone());
    // The client is not kept; the check inside admitted() shows that a local connection still gets
    // its banner.
    admitted();

    TRemoteAccess one;
    one.listenOn = TListenOn::OneAddress;
    one.listenAddress = QStringLiteral("127.0.0.1");
    server->setAccess(one);
    EXPECT_TRUE(server->listeningAt().startsWith(QStringLiteral("127.0.0.1:")));

    TRemoteAccess guarded;
    // All interfaces again, but a password is enough for the server not to count as open.
    guarded.passwordHash = hashPassword(QStringLiteral("x"));
    server->setAccess(guarded);
    EXPECT_TRUE(server->listeningAt().startsWith(QStringLiteral("0.0.0.0:")));
    EXPECT_FALSE(server->openToEveryone());

    server->setEnabled(false);
    EXPECT_EQ(server->listeningAt(), QString());
}
