// Send File and Receive File by XMODEM and YMODEM in the transmit area: real widgets on one end
// of a pty null-modem line, a transfer of our own on the other end.
#include "support/ScriptedDialogs.h"
#include "TxTestHost.h"

#include "serial/SerialDriver.h"
#include "support/NullModem.h"
#include "support/TestFiles.h"
#include "support/Wait.h"
#include "tx/FileTransfer.h"
#include "tx/TransmitBinder.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testsupport::waitUntil;

QByteArray randomBytes(qsizetype n)
{
    return testsupport::randomBytes(n, 99);
}
using tx::TTransferProtocol;
using tx::TTransferResult;

// Starts at 1 because item 0 is "Plain", which is no transfer protocol. Gives -1 for a protocol
// that is not in the list.
int itemOf(TTransferProtocol p)
{
    for (int i = 1; i < int(std::size(tx::kFileProtocolItems)); ++i)
        if (tx::fileProtocolOfItem(i) == p)
            return i;
    return -1;
}

class TransferWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(line.ok());
        ASSERT_TRUE(dir.isValid());
        // The widgets must exist before the binder is made from w. Their parent, window, owns and
        // deletes them.
        w.SendFileBtn = new QPushButton("Send File", &window);
        w.FileProtocolCB = new QComboBox(&window);
        w.ReceiveFileBtn = new QPushButton("Receive File", &window);
        ours = open(line.ours);
        theirs = open(line.theirs);
        binder = std::make_unique<tx::TTransmitBinder>(w, ours.get(), &host, &host, &dialogs);
        // As the main window routes a received block: the transfer first, the rest to the box.
        QObject::connect(ours.get(), &serial::TSerialDriver::OnReceiveData, [this](const char* d, int n) {
            // takeReceived returns how many bytes from the front belong to the transfer. With 10
            // received and 7 taken, the last 3 go to the box.
            const int taken = binder->fileTransfer().takeReceived(d, n);
            toTheBox.append(d + taken, n - taken);
        });
        QObject::connect(
            binder.get(), &tx::TTransmitBinder::statusMessage, [this](const QString& t) { panel4 << t; });
        // The far end is a bare transfer without widgets; bytes it does not take are dropped.
        far = std::make_unique<tx::TFileTransfer>(theirs.get());
        QObject::connect(theirs.get(), &serial::TSerialDriver::OnReceiveData,
            [this](const char* d, int n) { far->takeReceived(d, n); });
    }

    // Opens one end of the line. The check is EXPECT because gtest's ASSERT macros return without
    // a value and so cannot be used in a function that returns one; the same goes for file().
    std::unique_ptr<serial::TSerialDriver> open(const testsupport::PtyPair& pty)
    {
        auto d = serial::createSerialDriver();
        d->setComPort(QString::fromStdString(pty.slavePath()));
        EXPECT_TRUE(d->OpenPort()) << d->lastError().toStdString();
        return d;
    }
    QString file(const QString& name, const QByteArray& data)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(testsupport::writeWholeFile(path, data));
        return path;
    }
    static QByteArray contents(const QString& path) { return testsupport::readWholeFile(path); }
    // Waits up to 60 s for both ends, as they finish at different moments: checking results after
    // only one has ended could read the other too early.
    bool bothEnded()
    {
        return waitUntil([&] { return !binder->fileTransfer().isRunning() && !far->isRunning(); }, 60000);
    }

    // The order of the members matters for destruction, which runs backwards: the transfers go
    // before the drivers they use, and the drivers before the line they are open on.
    testsupport::NullModem line;
    QTemporaryDir dir;
    QWidget window;
    tx::TTransmitWidgets w;
    std::unique_ptr<serial::TSerialDriver> ours;
    std::unique_ptr<serial::TSerialDriver> theirs;
    txtest::RecordingHost host;
    testsupport::ScriptedDialogs dialogs;
    std::unique_ptr<tx::TTransmitBinder> binder;
    std::unique_ptr<tx::TFileTransfer> far;
    QByteArray toTheBox;
    QStringList panel4;
};

TEST_F(TransferWindow, ReceiveFileNeedsAProtocol)
{
    // The combo box must have one item per table entry, because itemOf uses table positions as
    // item numbers.
    ASSERT_EQ(w.FileProtocolCB->count(), int(std::size(tx::kFileProtocolItems)));
    EXPECT_EQ(w.FileProtocolCB->itemText(0), QStringLiteral("Plain"));
    EXPECT_FALSE(w.ReceiveFileBtn->isEnabled());
    w.FileProtocolCB->setCurrentIndex(itemOf(TTransferProtocol::Ymodem));
    EXPECT_TRUE(w.ReceiveFileBtn->isEnabled());
    w.FileProtocolCB->setCurrentIndex(0);
    EXPECT_FALSE(w.ReceiveFileBtn->isEnabled());
}

TEST_F(TransferWindow, SendFileByXmodem1kArrivesWhole)
{
    // 65536 bytes fill 64 blocks of 1024 exactly. XMODEM sends no file length and pads the last
    // block, so another size would not compare equal to the received file.
    const QByteArray data = randomBytes(64 * 1024);
    dialogs.fileAnswers << file(QStringLiteral("image.bin"), data);
    const QString got = dir.filePath(QStringLiteral("got.bin"));
    // The receiver is started first, since in XMODEM it is the receiver that asks the sender to
    // begin.
    ASSERT_TRUE(far->startReceive(TTransferProtocol::Xmodem1k, got));
    w.FileProtocolCB->setCurrentIndex(itemOf(TTransferProtocol::Xmodem1k));
    // The click returns while the transfer is still running, so the next lines see the window in
    // its busy state.
    w.SendFileBtn->click();
    // While it runs: the button cancels, nothing else can start.
    EXPECT_EQ(w.SendFileBtn->text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(w.FileProtocolCB->isEnabled());
    EXPECT_FALSE(w.ReceiveFileBtn->isEnabled());
    ASSERT_TRUE(bothEnded());
    EXPECT_EQ(far->lastResult().status, TTransferResult::Status::Done)
        << far->lastResult().message.toStdString();
    EXPECT_EQ(contents(got), data);
    EXPECT_EQ(panel4.last(), QStringLiteral("XMODEM-1K: sent 65536 bytes of image.bin"));
    EXPECT_EQ(w.SendFileBtn->text(), QStringLiteral("Send File"));
    EXPECT_TRUE(w.FileProtocolCB->isEnabled());
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join('\n').toStdString();
    // Every byte the receiver answered with was taken by the transfer; none leaked into the box.
    EXPECT_TRUE(toTheBox.isEmpty());
}

TEST_F(TransferWindow, ReceiveFileByYmodemCancelledFromItsButton)
{
    const QString sent = file(QStringLiteral("big.bin"), randomBytes(1 << 20));
    // A folder of its own keeps the received big.bin from landing on the file being sent, which
    // has the same name and lies in dir.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("in")));
    // YMODEM carries the file name itself, so the window asks for a folder instead of a file.
    dialogs.fileAnswers << dir.filePath(QStringLiteral("in"));
    ASSERT_TRUE(far->startSend(TTransferProtocol::Ymodem, { sent }));
    w.FileProtocolCB->setCurrentIndex(itemOf(TTransferProtocol::Ymodem));
    w.ReceiveFileBtn->click();
    EXPECT_EQ(w.ReceiveFileBtn->text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(w.SendFileBtn->isEnabled());
    // More than two status texts mean that the transfer is under way; 1 MiB is large enough for it
    // to be still running when the second click comes.
    ASSERT_TRUE(waitUntil([&] { return panel4.size() > 2; }));
    w.ReceiveFileBtn->click();
    ASSERT_TRUE(bothEnded());
    // The two ends report the same event differently: Cancelled where the button was pressed,
    // PeerCancelled at the other end.
    EXPECT_EQ(binder->fileTransfer().lastResult().status, TTransferResult::Status::Cancelled);
    EXPECT_TRUE(panel4.last().startsWith(QStringLiteral("YMODEM: cancelled after ")))
        << panel4.last().toStdString();
    EXPECT_EQ(far->lastResult().status, TTransferResult::Status::PeerCancelled);
    EXPECT_TRUE(dialogs.errors.isEmpty()); // our own cancel needs no box
    EXPECT_EQ(w.ReceiveFileBtn->text(), QStringLiteral("Receive File"));
    EXPECT_TRUE(w.SendFileBtn->isEnabled());
}

TEST_F(TransferWindow, AFailureIsShownInABox)
{
    dialogs.fileAnswers << file(QStringLiteral("a.bin"), randomBytes(1 << 20));
    ASSERT_TRUE(far->startReceive(TTransferProtocol::XmodemCrc, dir.filePath(QStringLiteral("b.bin"))));
    w.FileProtocolCB->setCurrentIndex(itemOf(TTransferProtocol::XmodemCrc));
    w.SendFileBtn->click();
    ASSERT_TRUE(waitUntil([&] { return panel4.size() > 2; }));
    // This time the other side cancels, which our side treats as a failure: it shows an error box,
    // unlike a cancel by our own button.
    far->cancel();
    ASSERT_TRUE(bothEnded());
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(
        dialogs.errors[0].startsWith(QStringLiteral("File transfer: XMODEM: the receiver cancelled after ")))
        << dialogs.errors[0].toStdString();
}

TEST_F(TransferWindow, BytesAfterTheTransferReachTheReceiveBox)
{
    // The far side answers the last ACK at once with a line of its own, in the same breath.
    dialogs.fileAnswers << file(QStringLiteral("s.bin"), randomBytes(128));
    const QString got = dir.filePath(QStringLiteral("r.bin"));
    ASSERT_TRUE(far->startReceive(TTransferProtocol::XmodemCrc, got));
    // Sends from within the finished signal, so these bytes can reach our side in one block with
    // the last protocol byte. The split at takeReceived has to part them.
    QObject::connect(far.get(), &tx::TFileTransfer::finished, [this] { theirs->SendBytes("OK\r", 3); });
    w.FileProtocolCB->setCurrentIndex(itemOf(TTransferProtocol::XmodemCrc));
    w.SendFileBtn->click();
    ASSERT_TRUE(bothEnded());
    ASSERT_TRUE(waitUntil([&] { return toTheBox.size() >= 3; }));
    // Comparing the whole content also shows that no protocol byte came along with the line.
    EXPECT_EQ(toTheBox, QByteArray("OK\r"));
}

} // namespace
