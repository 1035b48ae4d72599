// A file transfer in the main window: while it runs its bytes never reach the receive box (nor
// the counters' view of it); the device's first line after it does. One end of a pty
// null-modem line is the window's port, a transfer of our own the device on the other end.
#include "MainFormFixture.h"

#include "support/NullModem.h"
#include "support/Wait.h"
#include "tx/FileTransfer.h"

#include "script/host/ScriptForm.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace {

using testsupport::MainFormFixture;
using testsupport::waitUntil;

class TransferMainForm : public MainFormFixture { };

TEST_F(TransferMainForm, TheTransferOwnsItsBytesAndWhatFollowsReachesTheBox)
{
    testsupport::NullModem line;
    ASSERT_TRUE(line.ok());
    TMainForm& f = makeForm({ QString::fromStdString(line.ours.slavePath()) });
    f.show();
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(driver->IsOpen());

    auto device = serial::createSerialDriver();
    device->setComPort(QString::fromStdString(line.theirs.slavePath()));
    ASSERT_TRUE(device->OpenPort());
    tx::TFileTransfer sender(device.get());
    QObject::connect(device.get(), &serial::TSerialDriver::OnReceiveData,
        [&](const char* d, int n) { sender.takeReceived(d, n); });
    // Text lines in the file: shown in the box they would be unmistakable.
    QByteArray data;
    for (int i = 0; data.size() < 128 * 16; ++i)
        data += "LINE " + QByteArray::number(i) + "\r\n";
    data.resize(128 * 16);
    const QString from = workDir() + QStringLiteral("/fw.txt");
    QFile out(from);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(data) == data.size());
    out.close();
    // The device greets once the transfer has ended.
    QObject::connect(&sender, &tx::TFileTransfer::finished, [&] { device->SendBytes("READY\r", 6); });
    ASSERT_TRUE(sender.startSend(tx::TTransferProtocol::XmodemCrc, { from }));

    const QString target = workDir() + QStringLiteral("/got.txt");
    dialogs.fileAnswers << target;
    f.FileProtocolCB->setCurrentIndex(2); // "XMODEM CRC"
    ASSERT_EQ(f.FileProtocolCB->currentText(), QStringLiteral("XMODEM CRC"));
    QTest::mouseClick(f.ReceiveFileBtn, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return f.RxMemo->toPlainText().contains(QStringLiteral("READY")); }, 30000));

    EXPECT_EQ(sender.lastResult().status, tx::TTransferResult::Status::Done)
        << sender.lastResult().message.toStdString();
    QFile in(target);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), data);
    EXPECT_FALSE(f.RxMemo->toPlainText().contains(QStringLiteral("LINE")))
        << f.RxMemo->toPlainText().toStdString();
    EXPECT_EQ(f.statusPanelText(4), QStringLiteral("XMODEM: received 2048 bytes into got.txt"));
    EXPECT_EQ(f.ReceiveFileBtn->text(), QStringLiteral("Receive File"));
}

TEST_F(TransferMainForm, StopEndsAScriptWaitingInATransfer)
{
    TApplicationWindows& w = makeWindows();
    TMainForm& f = w.MainForm();
    f.show();
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton); // loop://: no sender will ever answer
    ASSERT_TRUE(driver->IsOpen());
    TscriptForm& script = *w.tools().scriptForm;
    script.scriptMemo->setPlainText(QStringLiteral("begin\n  if not XmodemReceive('never.bin') then "
                                                   "Writeln('not received');\n  Writeln('after');\nend."));
    bool pressed = false;
    QTimer::singleShot(300, &script, [&] {
        EXPECT_TRUE(f.fileTransfer()->isRunning());
        pressed = true;
        script.stopBtnClick();
    });
    QElapsedTimer clock;
    clock.start();
    script.runBtnClick(); // returns when the script has ended
    EXPECT_TRUE(pressed);
    EXPECT_LT(clock.elapsed(), 10000); // not the minute a sender may take to start
    EXPECT_FALSE(f.fileTransfer()->isRunning());
    EXPECT_EQ(f.fileTransfer()->lastResult().status, tx::TTransferResult::Status::Cancelled);
    // The routine tells why; the script itself stops at its next statement.
    EXPECT_EQ(script.Memo1->toPlainText(), QStringLiteral("XMODEM: cancelled after 0 bytes"));
}

} // namespace
