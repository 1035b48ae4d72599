// The XMODEM and YMODEM sessions against each other over an in-memory line that can damage or
// lose what passes: retries, a lost ACK, timeouts, the CRC-to-sum fallback, giving up, and the
// YMODEM receiver's care with sent file names.
#include "tx/XModem.h"
#include "tx/Crc.h"

#include "support/OddFiles.h"
#include "support/TestFiles.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

using testsupport::randomBytes;
using testsupport::waitUntil;
using tx::TTransferProtocol;
using tx::TTransferResult;

// One direction of the line: what a session writes reaches the peer's receive() from the event
// loop, after `mangle` may have changed it (damaged a byte, dropped a write).
class Wire final : public tx::ITransferLink {
public:
    tx::TTransferSession* peer = nullptr;
    std::function<std::string(int index, std::string bytes)> mangle;
    std::string written; // everything written, as written
    int writes = 0;

    bool write(const char* data, int size) override
    {
        std::string bytes(data, size_t(size));
        written += bytes;
        if (mangle)
            bytes = mangle(writes, bytes);
        ++writes;
        QTimer::singleShot(0, &m_context, [this, bytes] {
            if (peer && !bytes.empty())
                peer->receive(bytes.data(), int(bytes.size()));
        });
        return true;
    }

private:
    QObject m_context;
};

// One bit of byte i changed, as line noise would.
std::string flipped(std::string bytes, size_t i)
{
    if (i < bytes.size())
        bytes[i] = char(std::uint8_t(bytes[i]) ^ 0x10u);
    return bytes;
}

tx::TTransferTimings quick()
{
    tx::TTransferTimings t;
    t.startMs = 2000;
    t.promptMs = 30;
    t.replyMs = 150;
    t.charMs = 40;
    t.drainMs = 50;
    return t;
}

class Sessions : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString file(const QString& name, const QByteArray& data)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(testsupport::writeWholeFile(path, data));
        return path;
    }
    static QByteArray contents(const QString& path) { return testsupport::readWholeFile(path); }
    // Joins the two sessions and runs them until both have ended.
    bool runBoth(tx::TTransferSession& sender, tx::TTransferSession& receiver)
    {
        toReceiver.peer = &receiver;
        toSender.peer = &sender;
        receiver.start();
        sender.start();
        return waitUntil([&] { return sender.isFinished() && receiver.isFinished(); }, 20000);
    }

    QTemporaryDir dir;
    Wire toReceiver; // the sender's writes
    Wire toSender; // the receiver's writes
};

struct LineRow {
    const char* name;
    TTransferProtocol protocol;
};

void PrintTo(const LineRow& r, std::ostream* os)
{
    *os << r.name;
}

class DamagedLine : public Sessions, public ::testing::WithParamInterface<LineRow> { };

TEST_P(DamagedLine, ADamagedBlockAndALostAckStillGiveTheWholeFile)
{
    const TTransferProtocol protocol = GetParam().protocol;
    const QByteArray data = randomBytes(5 * 1024, 5);
    const QString from = file(QStringLiteral("send.bin"), data);
    const QString target = protocol == TTransferProtocol::Ymodem ? dir.filePath(QStringLiteral("in"))
                                                                 : dir.filePath(QStringLiteral("got.bin"));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("in")));
    // The third data block loses a bit on the way; the receiver's fourth ACK never arrives.
    int blocks = 0, acks = 0;
    toReceiver.mangle = [&](int, std::string b) {
        const bool dataBlock = b.size() > 100 && (b[1] != 0 || protocol != TTransferProtocol::Ymodem);
        return dataBlock && ++blocks == 3 ? flipped(b, 60) : b;
    };
    toSender.mangle = [&](int, std::string b) {
        if (b.size() == 1 && b[0] == '\x06' && ++acks == 4)
            return std::string();
        return b;
    };
    tx::TXmodemSender sender(toReceiver, protocol, { from }, quick());
    tx::TXmodemReceiver receiver(toSender, protocol, target, quick());
    ASSERT_TRUE(runBoth(sender, receiver));
    EXPECT_EQ(sender.result().status, TTransferResult::Status::Done) << sender.result().message.toStdString();
    EXPECT_EQ(receiver.result().status, TTransferResult::Status::Done)
        << receiver.result().message.toStdString();
    const QString got
        = protocol == TTransferProtocol::Ymodem ? dir.filePath(QStringLiteral("in/send.bin")) : target;
    EXPECT_EQ(contents(got), data);
    EXPECT_EQ(sender.result().bytes, data.size());
    EXPECT_EQ(receiver.result().bytes, data.size());
    EXPECT_NE(toSender.written.find('\x15'), std::string::npos) << "the damaged block was not refused";
}

INSTANTIATE_TEST_SUITE_P(Protocols, DamagedLine,
    ::testing::Values(LineRow { "XmodemChecksum", TTransferProtocol::XmodemChecksum },
        LineRow { "XmodemCrc", TTransferProtocol::XmodemCrc },
        LineRow { "Xmodem1k", TTransferProtocol::Xmodem1k }, LineRow { "Ymodem", TTransferProtocol::Ymodem }),
    [](const ::testing::TestParamInfo<LineRow>& info) { return std::string(info.param.name); });

// The port goes while a write waits for room (the write runs the event loop): the session
// still ends, with the loss as its result rather than the failed write.
TEST_F(Sessions, APortLostDuringAWriteEndsTheSession)
{
    struct LostDuringWrite final : tx::ITransferLink {
        tx::TTransferSession* session = nullptr;
        bool write(const char*, int) override
        {
            session->linkLost(QStringLiteral("unplugged"));
            return false;
        }
    } link;
    tx::TXmodemSender sender(link, TTransferProtocol::XmodemCrc, { file(QStringLiteral("a"), "abc") }, quick());
    link.session = &sender;
    sender.start();
    sender.receive("C", 1);
    ASSERT_TRUE(waitUntil([&] { return sender.isFinished(); }));
    EXPECT_EQ(sender.result().status, TTransferResult::Status::Failed);
    EXPECT_EQ(sender.result().message, QStringLiteral("XMODEM: the port was closed after 0 bytes (unplugged)"));
}

TEST_F(Sessions, ASenderNobodyAsksGivesUpAfterItsWait)
{
    tx::TTransferTimings t = quick();
    t.startMs = 100;
    tx::TXmodemSender sender(
        toReceiver, TTransferProtocol::XmodemCrc, { file(QStringLiteral("a"), "abc") }, t);
    sender.start();
    ASSERT_TRUE(waitUntil([&] { return sender.isFinished(); }));
    EXPECT_EQ(sender.result().status, TTransferResult::Status::Failed);
    EXPECT_EQ(sender.result().message, QStringLiteral("XMODEM: no receiver asked for the file within 1 s"));
    EXPECT_EQ(toReceiver.written, "");
}

TEST_F(Sessions, AReceiverAsksForACrcThenForTheSumThenGivesUp)
{
    tx::TTransferTimings t = quick();
    t.prompts = 5;
    t.crcPrompts = 3;
    tx::TXmodemReceiver receiver(
        toSender, TTransferProtocol::XmodemCrc, dir.filePath(QStringLiteral("x")), t);
    receiver.start();
    ASSERT_TRUE(waitUntil([&] { return receiver.isFinished(); }));
    EXPECT_EQ(toSender.written, "CCC\x15\x15");
    EXPECT_EQ(receiver.result().status, TTransferResult::Status::Failed);
    EXPECT_EQ(receiver.result().message, QStringLiteral("XMODEM: no sender started within 1 s"));
}

TEST_F(Sessions, EveryBlockDamagedMakesTheReceiverCancel)
{
    toReceiver.mangle = [](int, std::string b) { return b.size() > 100 ? flipped(b, 10) : b; };
    tx::TTransferTimings t = quick();
    t.retries = 4;
    tx::TXmodemSender sender(
        toReceiver, TTransferProtocol::XmodemCrc, { file(QStringLiteral("a"), randomBytes(512, 1)) }, t);
    tx::TXmodemReceiver receiver(
        toSender, TTransferProtocol::XmodemCrc, dir.filePath(QStringLiteral("b")), t);
    ASSERT_TRUE(runBoth(sender, receiver));
    EXPECT_EQ(receiver.result().status, TTransferResult::Status::Failed);
    EXPECT_EQ(receiver.result().message, QStringLiteral("XMODEM: gave up after 4 tries: damaged blocks"));
    EXPECT_EQ(sender.result().status, TTransferResult::Status::PeerCancelled);
    EXPECT_EQ(sender.result().message, QStringLiteral("XMODEM: the receiver cancelled after 0 bytes"));
    EXPECT_NE(toSender.written.find("\x18\x18"), std::string::npos);
}

// A YMODEM header block as a sender would frame it.
std::string header(const std::string& nameAndSize)
{
    std::string data = nameAndSize;
    data.resize(128, '\0');
    const std::uint16_t crc = tx::crc16Xmodem(data);
    return std::string("\x01\x00\xff", 3) + data + char(crc >> 8) + char(crc & 0xFF);
}

TEST_F(Sessions, AYmodemNameThatLeavesTheFolderIsRefused)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("in/sub")));
    tx::TXmodemReceiver receiver(
        toSender, TTransferProtocol::Ymodem, dir.filePath(QStringLiteral("in/sub")), quick());
    receiver.start();
    const std::string h = header(std::string("..\0"
                                             "12",
        5));
    receiver.receive(h.data(), int(h.size()));
    ASSERT_TRUE(waitUntil([&] { return receiver.isFinished(); }));
    EXPECT_EQ(receiver.result().status, TTransferResult::Status::Failed);
    EXPECT_EQ(receiver.result().message,
        QStringLiteral("YMODEM: refused the file name \"..\": it names no file inside the folder"));
    EXPECT_EQ(toSender.written.substr(toSender.written.size() - 2), "\x18\x18");
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("in"))).entryList(QDir::Files).isEmpty());
}

struct NameRow {
    const char* sent;
    const char* kept; // "" = refused
};

class SentName : public ::testing::TestWithParam<NameRow> { };

TEST_P(SentName, KeepsOnlyAPlainNameInsideTheFolder)
{
    EXPECT_EQ(tx::TXmodemReceiver::safeFileName(GetParam().sent), QString::fromUtf8(GetParam().kept));
}

INSTANTIATE_TEST_SUITE_P(Names, SentName,
    ::testing::Values(NameRow { "fw.bin", "fw.bin" }, NameRow { "build/out/fw.bin", "fw.bin" },
        NameRow { "../../etc/passwd", "passwd" }, NameRow { "/etc/passwd", "passwd" },
        NameRow { "C:\\boot\\fw.hex", "fw.hex" }, NameRow { "..", "" }, NameRow { ".", "" },
        NameRow { "dir/..", "" }, NameRow { "dir/", "" }, NameRow { "...", "..." }));

// A file to send or a target to receive into that is a named pipe, a device or a folder is
// refused at start, at once (opening a pipe would wait for its other end), and nothing is sent.
class OddTransferFile : public Sessions, public ::testing::WithParamInterface<testsupport::OddFileRow> { };

TEST_P(OddTransferFile, IsRefusedAtTheStartWithTheReason)
{
    const QString path = dir.filePath(QStringLiteral("odd"));
    ASSERT_TRUE(testsupport::makeOddFile(path, GetParam().kind));
    const QString reason = QStringLiteral(": it ") + QLatin1String(GetParam().said);
    tx::TXmodemSender sender(toReceiver, TTransferProtocol::Xmodem1k, { path }, quick());
    tx::TXmodemReceiver receiver(toSender, TTransferProtocol::Xmodem1k, path, quick());
    sender.start();
    receiver.start();
    ASSERT_TRUE(waitUntil([&] { return sender.isFinished() && receiver.isFinished(); }));
    EXPECT_EQ(sender.result().status, TTransferResult::Status::Failed);
    EXPECT_EQ(sender.result().message, QStringLiteral("XMODEM-1K: cannot read ") + path + reason);
    EXPECT_EQ(receiver.result().status, TTransferResult::Status::Failed);
    EXPECT_EQ(receiver.result().message, QStringLiteral("XMODEM-1K: cannot write ") + path + reason);
    EXPECT_EQ(toReceiver.written, "");
    EXPECT_EQ(toSender.written, "");
}

// (A huge sparse file is a regular file: it is sent and received into like any other.)
INSTANTIATE_TEST_SUITE_P(Kinds, OddTransferFile,
    ::testing::Values(testsupport::kOddFiles[0], testsupport::kOddFiles[1], testsupport::kOddFiles[2]),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
