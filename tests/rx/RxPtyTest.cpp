// Bytes written into a pseudo-terminal reach the receive box, the side columns and a stream log
// through the real serial backend and the receive panel binder.
#include "FakeClock.h"
#include "rx/ui/RxBoxView.h"
#include "rx/ui/RxPanelBinder.h"
#include "rx/ui/SideColumnView.h"
#include "serial/SerialDriver.h"
#include "support/ScriptedDialogs.h"
#include "support/Pty.h"
#include "support/Wait.h"

#include <QCheckBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Passes bytes from a pseudo-terminal through a serial driver, whose signal hands each block to
// the panel binder, and then checks the widgets, the receive path and the log file. The template
// puts named widgets under one root, and they must exist before findIn is called on it. Logging
// starts before anything is written, so the log can be compared with everything sent. The content
// checks run only once the received byte count equals the sent size.
template <typename T> T* make(QWidget* root, const char* name)
{
    auto* w = new T(root);
    w->setObjectName(QLatin1String(name));
    root->layout()->addWidget(w);
    return w;
}

TEST(RxPty, BytesReachBoxColumnsAndStreamLog)
{
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.ok());

    QWidget root;
    // make adds each widget to root->layout(), so the layout has to be installed before its first
    // call.
    new QVBoxLayout(&root);
    auto* box = make<rx::TRxBoxView>(&root, "RxMemo");
    make<QPlainTextEdit>(&root, "Memo1");
    make<QCheckBox>(&root, "CBoxDec")->setChecked(true);
    make<QCheckBox>(&root, "streamlogCB")->setChecked(true);
    make<QRadioButton>(&root, "RxMemoStr")->setChecked(true);

    QTemporaryDir dir;
    testsupport::ScriptedDialogs dialogs;
    dialogs.unanswered = common::IDialogs::Answer::Ok;
    dialogs.saveAnswer = dir.filePath("pty.log");
    rxtest::FakeClock clock;
    rx::TReceivePath path(clock);
    rx::TRxWidgets widgets = rx::TRxWidgets::findIn(&root);
    widgets.replaceSideEditors();
    rx::TRxPanelBinder binder(widgets, path, dialogs);

    std::unique_ptr<serial::TSerialDriver> driver = serial::createSerialDriver();
    driver->setComPort(QString::fromStdString(pty.slavePath()));
    ASSERT_TRUE(driver->OpenPort()) << driver->lastError().toStdString();
    struct Status final : rx::IRxLineStatus {
        serial::TSerialDriver* driver = nullptr;
        QString shown;
        rx::TRxLineErrors readLineErrors() override
        {
            const serial::TLineErrors e = driver->ReadLineErrors();
            return { e.frameError, e.overrun };
        }
        void showLineStatus(const QString& text) override { shown = text; }
    } lineStatus;
    lineStatus.driver = driver.get();
    path.dispatcher().setLineStatus(&lineStatus);
    const QString& status = lineStatus.shown;
    // The lambda holds the binder by reference. The driver is declared after the binder and is
    // destroyed first, which ends the connection while the binder still exists.
    QObject::connect(driver.get(), &serial::TSerialDriver::OnReceiveData,
        [&](const char* data, int size) { binder.SerialDriverReceiveData(data, size); });
    binder.StartLogClick();
    ASSERT_TRUE(path.log().StreamLogActive());

    std::string sent;
    for (int line = 0; line < 3000; ++line)
        sent += "line " + std::to_string(line) + "\r\n";
    // push_back is needed because appending the literal "\0" would add nothing. The lines take
    // 31890 bytes, so with the NUL and the tail 31895 are sent.
    sent.push_back('\0');
    sent += "tail";
    ASSERT_TRUE(pty.write(sent));
    ASSERT_TRUE(testsupport::waitUntil([&] { return path.rxSlots().RxByteCount == int(sent.size()); }, 10000))
        << path.rxSlots().RxByteCount << " of " << sent.size();

    EXPECT_EQ(status, "Rx OK");
    EXPECT_EQ(box->lineText(box->lineCount() - 1), "<0>tail");
    EXPECT_EQ(path.rxSlots().LastRxLine, "line 2999");
    // Memo1 began as a QPlainTextEdit; the cast relies on replaceSideEditors having run. The
    // column then holds one line per byte, line ends and NUL included.
    auto* dec = static_cast<rx::TSideColumnView*>(widgets.Memo1);
    EXPECT_EQ(dec->lineCount(), sent.size());
    EXPECT_EQ(dec->lineText(dec->lineCount() - 1), "108"); // 'l' of "tail"
    binder.StopLogClick();
    // Opened without the Text flag, so the CR LF pairs are compared byte for byte.
    QFile log(dialogs.saveAnswer);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().toStdString(), sent);
    EXPECT_TRUE(dialogs.errors.isEmpty());
    driver->ClosePort();
}

} // namespace
