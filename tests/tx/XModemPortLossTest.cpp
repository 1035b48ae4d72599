// A transfer whose port goes away: a device pulled out or the port closed by the user ends the
// transfer at once (not at its next write, seconds later) with the reason in its result and the
// status line, keeps what came in, and leaves the transfer free for the next connection. Our
// side runs through the real serial backend on a pty; the test plays the peer on the master.
#include "tx/Crc.h"
#include "tx/FileTransfer.h"

#include "serial/SerialDriver.h"
#include "support/Pty.h"
#include "support/TestFiles.h"
#include "support/Wait.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testsupport::PtyPair;
using testsupport::waitUntil;
using tx::TFileTransfer;
using tx::TTransferProtocol;
using tx::TTransferResult;

constexpr char ACK = 0x06;
constexpr int kBlock = 1024;

// A 1K block as a sender frames it.
std::string block1k(std::uint8_t number, const std::string& data)
{
    std::string b;
    b += char(0x02);
    b += char(number);
    b += char(std::uint8_t(255 - number));
    b += data;
    const std::uint16_t crc = tx::crc16Xmodem(data);
    b += char(crc >> 8);
    b += char(crc & 0xFF);
    return b;
}

enum class Gone { Unplugged, Closed };

struct LossRow {
    const char* name;
    bool sending;
    Gone gone;
};

void PrintTo(const LossRow& r, std::ostream* os)
{
    *os << r.name;
}

class PortLoss : public ::testing::TestWithParam<LossRow> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(dir.isValid());
        driver = serial::createSerialDriver();
        driver->setComPort(QString::fromStdString(pty.slavePath()));
        ASSERT_TRUE(driver->OpenPort()) << driver->lastError().toStdString();
        // The default waits: a receiver waits 10 s for the next block, a sender 10 s for an ACK.
        transfer = std::make_unique<TFileTransfer>(driver.get());
        QObject::connect(driver.get(), &serial::TSerialDriver::OnReceiveData,
            [this](const char* data, int size) { transfer->takeReceived(data, size); });
        QObject::connect(driver.get(), &serial::TSerialDriver::portLost,
            [this](const QString& reason) { lostReason = reason; });
        QObject::connect(
            transfer.get(), &TFileTransfer::statusText, [this](const QString& t) { status << t; });
    }

    PtyPair pty;
    QTemporaryDir dir;
    std::unique_ptr<serial::TSerialDriver> driver;
    std::unique_ptr<TFileTransfer> transfer;
    QString lostReason;
    QStringList status;
};

TEST_P(PortLoss, EndsTheTransferAtOnceAndKeepsWhatCameIn)
{
    const LossRow& row = GetParam();
    const std::string first(kBlock, 'a');
    const QString target = dir.filePath(QStringLiteral("part.bin"));
    if (row.sending) {
        const std::string whole = first + std::string(3 * kBlock, 'b');
        ASSERT_TRUE(testsupport::writeWholeFile(
            dir.filePath(QStringLiteral("out.bin")), QByteArray::fromStdString(whole)));
        ASSERT_TRUE(
            transfer->startSend(TTransferProtocol::Xmodem1k, { dir.filePath(QStringLiteral("out.bin")) }));
        ASSERT_TRUE(pty.write("C"));
        ASSERT_EQ(pty.readExactly(kBlock + 5, 5000), block1k(1, first));
        ASSERT_TRUE(pty.write(std::string(1, ACK)));
        ASSERT_EQ(pty.readExactly(kBlock + 5, 5000).size(), size_t(kBlock + 5)); // block 2, never ACKed
    } else {
        ASSERT_TRUE(transfer->startReceive(TTransferProtocol::Xmodem1k, target));
        ASSERT_EQ(pty.readExactly(1, 5000), "C");
        ASSERT_TRUE(pty.write(block1k(1, first)));
        ASSERT_EQ(pty.readExactly(1, 5000), std::string(1, ACK));
    }
    ASSERT_TRUE(transfer->isRunning());

    if (row.gone == Gone::Unplugged)
        pty.closeMaster();
    else
        driver->ClosePort();
    // Well before any protocol wait would have noticed.
    ASSERT_TRUE(waitUntil([&] { return !transfer->isRunning(); }, 3000));

    const TTransferResult& r = transfer->lastResult();
    EXPECT_EQ(r.status, TTransferResult::Status::Failed);
    EXPECT_EQ(r.bytes, kBlock);
    QString expected = QStringLiteral("XMODEM-1K: the port was closed after 1024 bytes");
    if (row.gone == Gone::Unplugged) {
        ASSERT_FALSE(lostReason.isEmpty());
        expected += QStringLiteral(" (%1)").arg(lostReason);
    }
    EXPECT_EQ(r.message, expected);
    ASSERT_FALSE(status.isEmpty());
    EXPECT_EQ(status.last(), expected);
    if (!row.sending) {
        EXPECT_EQ(testsupport::readWholeFile(target), QByteArray::fromStdString(first));
    }

    // Connected again (to a new device where the old one was pulled out), a new transfer starts.
    PtyPair again;
    PtyPair& peer = row.gone == Gone::Unplugged ? again : pty;
    ASSERT_TRUE(peer.ok());
    driver->setComPort(QString::fromStdString(peer.slavePath()));
    ASSERT_TRUE(driver->OpenPort()) << driver->lastError().toStdString();
    QString error;
    ASSERT_TRUE(
        transfer->startReceive(TTransferProtocol::Xmodem1k, dir.filePath(QStringLiteral("next.bin")), &error))
        << error.toStdString();
    EXPECT_EQ(peer.readExactly(1, 5000), "C");
    driver->ClosePort();
    EXPECT_TRUE(waitUntil([&] { return !transfer->isRunning(); }, 3000));
}

INSTANTIATE_TEST_SUITE_P(Transfers, PortLoss,
    ::testing::Values(LossRow { "ReceiveUnplugged", false, Gone::Unplugged },
        LossRow { "ReceiveClosed", false, Gone::Closed }, LossRow { "SendUnplugged", true, Gone::Unplugged },
        LossRow { "SendClosed", true, Gone::Closed }),
    [](const ::testing::TestParamInfo<LossRow>& info) { return std::string(info.param.name); });

} // namespace
