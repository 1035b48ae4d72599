// XMODEM and YMODEM against lrzsz (sx, rx, sb, rb) over a null-modem line (support/NullModem.h):
// our side opens one pty slave through the real serial backend, the lrzsz program reads the
// other slave and writes into the line's pipe. Both directions, 1 MB byte-exact, and a cancel
// from either side.
#include "tx/FileTransfer.h"

#include "serial/SerialDriver.h"
#include "support/NullModem.h"
#include "support/Pty.h"
#include "support/TestFiles.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testsupport::randomBytes;
using testsupport::readWholeFile;
using testsupport::waitUntil;
using testsupport::writeWholeFile;
using tx::TFileTransfer;
using tx::TTransferProtocol;
using tx::TTransferResult;

class LrzszPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(line.ok());
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("ours")));
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("theirs")));
        driver = serial::createSerialDriver();
        driver->setComPort(QString::fromStdString(line.ours.slavePath()));
        ASSERT_TRUE(driver->OpenPort()) << driver->lastError().toStdString();
        transfer = std::make_unique<TFileTransfer>(driver.get());
        QObject::connect(
            driver.get(), &serial::TSerialDriver::OnReceiveData, [this](const char* data, int size) {
                const int taken = transfer->takeReceived(data, size);
                leftover.append(data + taken, size - taken);
            });
        QObject::connect(
            transfer.get(), &TFileTransfer::statusText, [this](const QString& t) { status << t; });
    }

    void TearDown() override
    {
        if (peer.state() != QProcess::NotRunning) {
            peer.kill();
            peer.waitForFinished(5000);
        }
    }

    QString ours(const QString& name) const { return dir.filePath(QStringLiteral("ours/") + name); }
    QString theirs(const QString& name) const { return dir.filePath(QStringLiteral("theirs/") + name); }

    // Starts an lrzsz program in the folder "theirs" on the far end of the line.
    void startPeer(const QString& program, const QStringList& args)
    {
        QString name = program;
        if (QStandardPaths::findExecutable(name).isEmpty())
            name = QLatin1Char('l') + program; // the name some systems give lrzsz's programs
        ASSERT_TRUE(line.startOnFarEnd(peer, name, args, dir.filePath(QStringLiteral("theirs"))))
            << program.toStdString() << " (lrzsz) is not installed";
    }

    // Waits (event loop running) for the peer to end; its exit code, -1 when it did not end.
    int peerExit(int timeoutMs = 60000)
    {
        if (!waitUntil([&] { return peer.state() == QProcess::NotRunning; }, timeoutMs))
            return -1;
        return peer.exitStatus() == QProcess::NormalExit ? peer.exitCode() : -1;
    }

    std::string peerLog() { return peer.readAllStandardError().toStdString(); }
    // Waits for the running transfer to end (every protocol wait is bounded) and gives its result.
    TTransferResult finish()
    {
        EXPECT_TRUE(waitUntil([&] { return !transfer->isRunning(); }, 200000));
        return transfer->lastResult();
    }
    // Short waits, so that a peer that stops answering fails the test quickly.
    void shortTimings()
    {
        tx::TTransferTimings t;
        t.replyMs = 1500;
        t.retries = 3;
        transfer->setTimings(t);
    }

    testsupport::NullModem line;
    QTemporaryDir dir;
    std::unique_ptr<serial::TSerialDriver> driver;
    std::unique_ptr<TFileTransfer> transfer;
    QProcess peer;
    QByteArray leftover;
    QStringList status;
};

struct FileRow {
    const char* name;
    TTransferProtocol protocol;
    const char* program; // the lrzsz program on the other end
    QStringList args;
    QList<qsizetype> sizes; // one file per size (XMODEM: one)
};

void PrintTo(const FileRow& r, std::ostream* os)
{
    *os << r.name;
}

QString fileName(int i)
{
    return QStringLiteral("file%1.bin").arg(i);
}

// --- we send, lrzsz receives ---

class WeSend : public LrzszPeer, public ::testing::WithParamInterface<FileRow> { };

TEST_P(WeSend, TheReceiverGetsEveryByte)
{
    const FileRow& row = GetParam();
    QStringList files;
    QList<QByteArray> contents;
    for (int i = 0; i < row.sizes.size(); ++i) {
        contents << randomBytes(row.sizes[i], 100 + quint32(i));
        files << ours(fileName(i));
        ASSERT_TRUE(writeWholeFile(files.back(), contents.back()));
    }
    QStringList args = row.args;
    if (row.protocol != TTransferProtocol::Ymodem)
        args << fileName(0); // rx writes the name it is given
    // Our side waits first, so nothing the peer says at its start goes unheard.
    ASSERT_TRUE(transfer->startSend(row.protocol, files));
    startPeer(QString::fromLatin1(row.program), args);
    const TTransferResult r = finish();
    EXPECT_EQ(r.status, TTransferResult::Status::Done) << r.message.toStdString() << "\n" << peerLog();
    EXPECT_EQ(peerExit(), 0) << peerLog();
    qint64 total = 0;
    for (int i = 0; i < files.size(); ++i) {
        EXPECT_EQ(readWholeFile(theirs(fileName(i))), contents[i]) << fileName(i).toStdString();
        total += contents[i].size();
    }
    EXPECT_EQ(r.bytes, total);
    EXPECT_EQ(r.files, files);
    EXPECT_EQ(status.last(), r.message);
    EXPECT_TRUE(leftover.isEmpty()) << leftover.size();
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, WeSend,
    ::testing::Values(
        // rx asks with NAK (plain sum) unless told -c; 128-byte blocks either way.
        FileRow { "XmodemChecksum", TTransferProtocol::XmodemChecksum, "rx", { "-q" }, { 128 * 40 } },
        FileRow { "XmodemCrc", TTransferProtocol::XmodemCrc, "rx", { "-q", "-c" }, { 128 * 40 } },
        FileRow { "Xmodem1kOneMegabyte", TTransferProtocol::Xmodem1k, "rx", { "-q", "-c" }, { 1 << 20 } },
        // Odd sizes and an empty file: YMODEM carries the size, so nothing is padded.
        FileRow { "YmodemBatch", TTransferProtocol::Ymodem, "rb", { "-q" }, { 1 << 20, 1000, 0, 130 } }),
    [](const ::testing::TestParamInfo<FileRow>& info) { return std::string(info.param.name); });

// --- lrzsz sends, we receive ---

class WeReceive : public LrzszPeer, public ::testing::WithParamInterface<FileRow> { };

TEST_P(WeReceive, EveryByteArrives)
{
    const FileRow& row = GetParam();
    QStringList args = row.args;
    QList<QByteArray> contents;
    for (int i = 0; i < row.sizes.size(); ++i) {
        contents << randomBytes(row.sizes[i], 200 + quint32(i));
        ASSERT_TRUE(writeWholeFile(theirs(fileName(i)), contents.back()));
        args << fileName(i);
    }
    const bool batch = row.protocol == TTransferProtocol::Ymodem;
    const QString target = batch ? dir.filePath(QStringLiteral("ours")) : ours(QStringLiteral("got.bin"));
    ASSERT_TRUE(transfer->startReceive(row.protocol, target));
    startPeer(QString::fromLatin1(row.program), args);
    const TTransferResult r = finish();
    EXPECT_EQ(r.status, TTransferResult::Status::Done) << r.message.toStdString() << "\n" << peerLog();
    EXPECT_EQ(peerExit(), 0) << peerLog();
    for (int i = 0; i < contents.size(); ++i) {
        const QString got = batch ? ours(fileName(i)) : target;
        EXPECT_EQ(readWholeFile(got), contents[i]) << got.toStdString();
    }
    EXPECT_TRUE(leftover.isEmpty()) << leftover.size();
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, WeReceive,
    ::testing::Values(
        // XMODEM carries no length: sizes are whole blocks so the copy is exact.
        FileRow { "XmodemChecksum", TTransferProtocol::XmodemChecksum, "sx", { "-q" }, { 128 * 40 } },
        FileRow { "XmodemCrc", TTransferProtocol::XmodemCrc, "sx", { "-q" }, { 128 * 40 } },
        FileRow { "Xmodem1kOneMegabyte", TTransferProtocol::Xmodem1k, "sx", { "-q", "-k" }, { 1 << 20 } },
        FileRow { "YmodemBatch", TTransferProtocol::Ymodem, "sb", { "-q" }, { 1 << 20, 1000, 0, 130 } }),
    [](const ::testing::TestParamInfo<FileRow>& info) { return std::string(info.param.name); });

// --- cancels ---

TEST_F(LrzszPeer, AReceiverThatCancelsEndsOurSend)
{
    // rx refuses to write a file named by an absolute path and sends its cancel sequence.
    ASSERT_TRUE(writeWholeFile(ours(QStringLiteral("a.bin")), randomBytes(4096, 7)));
    shortTimings(); // a receiver that went away without its cancel would fail fast, not hang
    ASSERT_TRUE(transfer->startSend(TTransferProtocol::XmodemCrc, { ours(QStringLiteral("a.bin")) }));
    startPeer(QStringLiteral("rx"), { QStringLiteral("-c"), dir.filePath(QStringLiteral("theirs/a.bin")) });
    const TTransferResult r = finish();
    EXPECT_EQ(r.status, TTransferResult::Status::PeerCancelled) << r.message.toStdString();
    EXPECT_EQ(r.message, QStringLiteral("XMODEM: the receiver cancelled after 0 bytes"));
    EXPECT_EQ(status.last(), r.message);
    EXPECT_NE(peerExit(), 0);
    EXPECT_FALSE(QFile::exists(theirs(QStringLiteral("a.bin"))));
}

TEST_F(LrzszPeer, OurCancelEndsTheirSend)
{
    // 8 MiB takes over a second here; progress lines come at most every 100 ms.
    const QByteArray data = randomBytes(8 << 20, 8);
    ASSERT_TRUE(writeWholeFile(theirs(QStringLiteral("big.bin")), data));
    const QString target = ours(QStringLiteral("part.bin"));
    ASSERT_TRUE(transfer->startReceive(TTransferProtocol::Xmodem1k, target));
    // The cancel is queued from the first progress line (after "waiting for the sender"), so it
    // comes while blocks still flow however fast the machine sends them.
    bool cancelQueued = false;
    QObject::connect(transfer.get(), &TFileTransfer::statusText, transfer.get(), [&] {
        if (cancelQueued || status.size() < 2)
            return;
        cancelQueued = true;
        QTimer::singleShot(0, transfer.get(), [&] { transfer->cancel(); });
    });
    startPeer(QStringLiteral("sx"), { QStringLiteral("-k"), QStringLiteral("big.bin") });
    ASSERT_TRUE(waitUntil([&] { return cancelQueued && !transfer->isRunning(); }, 30000)) << peerLog();
    const TTransferResult& r = transfer->lastResult();
    EXPECT_EQ(r.status, TTransferResult::Status::Cancelled);
    EXPECT_TRUE(r.message.startsWith(QStringLiteral("XMODEM-1K: cancelled after ")))
        << r.message.toStdString();
    // The sender gives up, and what came in before the cancel stays in the file.
    EXPECT_NE(peerExit(30000), 0) << peerLog();
    const QByteArray part = readWholeFile(target);
    EXPECT_EQ(part.size(), r.bytes);
    EXPECT_GT(part.size(), 0);
    EXPECT_EQ(part, data.left(part.size()));
}

} // namespace
