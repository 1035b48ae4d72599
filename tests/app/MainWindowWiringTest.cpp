// The running main window with its tool windows: received bytes through the whole receive path,
// hot keys and macro buttons sending, the request/response table answering and the remote
// clients hearing a line, the command line's --encode-macro, and quitting during a file send.
#include "MainFormFixture.h"

#include "automation/FileStringGrid.h"
#include "automation/GraphForm.h"
#include "automation/RemoteForm.h"
#include "automation/ReqRespForm.h"
#include "support/Pty.h"
#include "support/Wait.h"
#include "tx/MacroForm.h"
#include "tx/TransmitBinder.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using testsupport::MainFormFixture;
using testsupport::PtyPair;
using testsupport::waitUntil;

namespace {

const QString kLoop = QString::fromLatin1(serial::kLoopPortName);

// A file that cannot be opened gives an empty array, just as an empty file does. A test that only
// looks for missing text would pass on it, so such a test must also check text that has to be
// there.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class MainWindowWiring : public MainFormFixture {
protected:
    // The nine windows with the main window shown and active (the hot keys need that).
    TMainForm& start(QStringList ports = { kLoop })
    {
        TApplicationWindows& w = makeWindows(std::move(ports));
        TMainForm& f = w.MainForm();
        f.show();
        f.activateWindow();
        QApplication::setActiveWindow(&f);
        // This helper returns a reference, so it cannot use an ASSERT macro, which needs a void
        // function. If the window does not become active, the failure is recorded and the test
        // still goes on.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&f));
        return f;
    }
    // A failed ASSERT in here leaves this helper only. The calling test continues with a closed
    // port and then usually fails in its next wait.
    void connectPort(TMainForm& f)
    {
        QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
        ASSERT_TRUE(driver->IsOpen()) << driver->lastError().toStdString();
    }
    TmacroForm& macros() { return *windows->tools().macroForm; }
    // T must be the real class of the window: the cast gives null for any other class, and the
    // result is dereferenced without a check.
    template <typename T> T& tool(QWidget* w) { return *qobject_cast<T*>(w); }
};

TEST_F(MainWindowWiring, BytesFromAPtyReachTheReceiveBoxSideColumnsAndStreamLog)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    TMainForm& f = start({ QString::fromStdString(pty.slavePath()), kLoop });
    f.CBoxDec->setChecked(true);
    f.CBoxHex->setChecked(true);
    f.CBoxBin->setChecked(true);
    f.streamlogCB->setChecked(true);
    const QString logPath = workDir() + QStringLiteral("/stream.log");
    // The answer has to be queued before the click, because the click is what asks for the file
    // name.
    dialogs.fileAnswers.push_back(logPath);
    QTest::mouseClick(f.StartLog, Qt::LeftButton);
    ASSERT_FALSE(f.StartLog->isEnabled());
    EXPECT_TRUE(f.StreamLogActive());
    EXPECT_TRUE(f.LogNote->isVisibleTo(&f));
    // The log is started before the port opens, so that the very first byte is in it. The
    // comparison at the end of the test expects all 16 bytes.
    connectPort(f);

    // The length is given because of the zero byte inside: without it the string would end after
    // "Hello\rW", at 7 bytes. Counted out, it is 6 bytes up to the first CR, 6 more up to the
    // second and 4 for "tail".
    const std::string sent("Hello\rW\0rld\rtail", 16);
    ASSERT_TRUE(pty.write(sent));
    ASSERT_TRUE(waitUntil([&] { return f.RxByteCount == int(sent.size()); }, 5000)) << f.RxByteCount;

    // In the receive box each CR becomes a line break and the zero byte is written as <0>, so the
    // text differs from the bytes that came in.
    EXPECT_EQ(f.RxMemo->toPlainText(), QStringLiteral("Hello\nW<0>rld\ntail"));
    EXPECT_EQ(f.CountedCharCount, 2); // the two CRs
    EXPECT_EQ(f.statusPanelText(3), QStringLiteral("Rx OK"));
    ASSERT_EQ(f.Memo1->lineCount(), sent.size());
    ASSERT_EQ(f.Memo2->lineCount(), sent.size());
    ASSERT_EQ(f.Memo3->lineCount(), sent.size());
    EXPECT_EQ(f.Memo1->lineText(0), QStringLiteral("72"));
    EXPECT_EQ(f.Memo2->lineText(0), QStringLiteral("48"));
    EXPECT_EQ(f.Memo3->lineText(0), QStringLiteral("01001000"));
    EXPECT_EQ(f.Memo1->lineText(7), QStringLiteral("0"));

    QTest::mouseClick(f.StopLog, Qt::LeftButton);
    EXPECT_TRUE(f.StartLog->isEnabled());
    EXPECT_FALSE(f.LogNote->isVisibleTo(&f));
    // The stream log holds the raw bytes: no header, no footer, and neither the CRs nor the zero
    // byte rewritten as they are in the receive box.
    EXPECT_EQ(readFile(logPath), QByteArray(sent.data(), qsizetype(sent.size())));
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join('\n').toStdString();
}

TEST_F(MainWindowWiring, ClosingTheMainWindowLeavesAHeadedLogWithoutItsFooter)
{
    TMainForm& f = start();
    const QString logPath = workDir() + QStringLiteral("/headed.log");
    dialogs.fileAnswers.push_back(logPath);
    QTest::mouseClick(f.StartLog, Qt::LeftButton);
    ASSERT_FALSE(f.StartLog->isEnabled());
    // The log dialog opens on its log files, not on all files.
    EXPECT_EQ(dialogs.selectedFilters.join(QLatin1Char('|')).toStdString(), "Log files (*.log)");
    connectPort(f);
    // The loop port returns what is sent, so 6 bytes for "first" with its CR and 7 for "second"
    // with its CR give the 13 waited for next.
    ASSERT_TRUE(driver->SendText("first\rsecond\r"));
    ASSERT_TRUE(waitUntil([&] { return f.RxByteCount == 13; }, 15000));
    // The window is closed with the log still running; Stop Log is not pressed here.
    f.close();
    const QByteArray log = readFile(logPath);
    // Each CR was logged as CR LF. This check also gives the next one its meaning, since an
    // unreadable log would come back empty and contain no footer either.
    EXPECT_TRUE(log.endsWith("first\r\nsecond\r\n")) << log.toStdString();
    EXPECT_FALSE(log.contains("End log file"));
}

TEST_F(MainWindowWiring, HotKeyF1SendsMacroOneAndEscClearsTheReceiveBox)
{
    TMainForm& f = start();
    f.CBoxDec->setChecked(true);
    // "#013" is one byte written in decimal, a CR, so the macro is 3 bytes long. The counts of 3
    // below follow from that.
    macros().macroE[0]->setText(QStringLiteral("hi#013"));
    connectPort(f);
    // The key goes to the focused control; the hot key acts on the way.
    f.TxEdit->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), f.TxEdit);
    QTest::keyClick(f.TxEdit, Qt::Key_F1);
    ASSERT_TRUE(waitUntil([&] { return f.RxByteCount == 3; }, 15000)) << f.RxByteCount;
    EXPECT_EQ(f.transmit().TxByteCount, 3);
    EXPECT_TRUE(f.RxMemo->toPlainText().startsWith(QStringLiteral("hi")))
        << f.RxMemo->toPlainText().toStdString();
    EXPECT_EQ(f.Memo1->lineCount(), 3u);

    // Esc empties the side column together with the receive box, although the focus is in the
    // transmit field.
    QTest::keyClick(f.TxEdit, Qt::Key_Escape);
    EXPECT_EQ(f.RxMemo->toPlainText(), QString());
    EXPECT_EQ(f.Memo1->lineCount(), 0u);
}

TEST_F(MainWindowWiring, MacroButtonSendsItsMacroAndCarriesItsName)
{
    TMainForm& f = start();
    // "$0D" is the hexadecimal way to write a CR, so this macro also goes out as 3 bytes. Index 2
    // is the third macro, in the macro window's arrays as well as in the main window's row of
    // buttons.
    macros().macroE[2]->setText(QStringLiteral("M3$0D"));
    macros().macroNE[2]->setText(QStringLiteral("Three"));
    EXPECT_EQ(f.macroB[2]->text(), QStringLiteral("Three"));
    connectPort(f);
    QTest::mouseClick(f.macroB[2], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return f.RxByteCount == 3; }, 15000)) << f.RxByteCount;
    EXPECT_EQ(f.RxMemo->toPlainText().left(2), QStringLiteral("M3"));
    EXPECT_EQ(f.transmit().TxByteCount, 3);
    EXPECT_TRUE(
        waitUntil([&] { return f.statusPanelText(2) == QStringLiteral("Tx: 3"); }, 15000)); // next LED tick
}

TEST_F(MainWindowWiring, AReceivedLineIsAnsweredFromTheTableAndReachesRemoteClientsAndTheGraph)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // Stored before start() creates the windows, so the value is in place whenever the remote
    // window reads it.
    store->setValue(QStringLiteral("WindowState/TCP_Port"), QStringLiteral("0"));
    TMainForm& f = start({ QString::fromStdString(pty.slavePath()), kLoop });
    auto& remote = tool<TremoteForm>(windows->tools().remoteForm);
    auto& reqresp = tool<TreqrespForm>(windows->tools().reqrespForm);
    auto& graph = tool<TgraphForm>(windows->tools().graphForm);

    // The remote clients window listens on the stored port (0: any free one).
    QTest::mouseClick(f.remoteBtn, Qt::LeftButton);
    ASSERT_TRUE(remote.isVisible());
    remote.findChild<QCheckBox*>(QStringLiteral("enableCB"))->click();
    ASSERT_TRUE(remote.server().isListening());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, remote.server().listeningPort());
    QByteArray heard;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] { heard += client.readAll(); });
    // The client is greeted first. Waiting for the end of the greeting and then clearing the
    // buffer lets the later check compare the whole of what was heard with the received line.
    ASSERT_TRUE(waitUntil([&] { return heard.contains("server\r\n"); }, 15000));
    heard.clear();

    // The two cells form one pair: "PING" is the request and "PONG#013" its answer, which goes out
    // as 5 bytes with the CR.
    reqresp.grid()->table().setCell(0, 1, "PING");
    reqresp.grid()->table().setCell(1, 1, "PONG#013");
    reqresp.findChild<QCheckBox*>(QStringLiteral("reqrespEnableCB"))->click();
    EXPECT_TRUE(f.ReqRespEnabled);
    QTest::mouseClick(f.Button3, Qt::LeftButton);
    graph.findChild<QCheckBox*>(QStringLiteral("graphEnable"))->click();
    EXPECT_TRUE(f.GraphEnabled);
    // Taken before the port opens, so that the difference measured later comes from the received
    // line alone.
    const int graphX = graph.renderer().GraphX();

    connectPort(f);
    ASSERT_TRUE(pty.write("PING\r"));
    EXPECT_EQ(pty.readExactly(5, 15000), "PONG\r");
    // The device ended its line with a CR, but the remote client gets it with CR LF.
    EXPECT_TRUE(waitUntil([&] { return heard == "PING\r\n"; }, 15000)) << heard.toStdString();
    // "PING" and its CR are 5 received bytes, and the graph moves on by one step for each.
    EXPECT_EQ(graph.renderer().GraphX(), graphX + 5);
    EXPECT_EQ(f.transmit().TxByteCount, 5);

    // Switched off, the same line answers nothing (the next answer would come first otherwise).
    reqresp.findChild<QCheckBox*>(QStringLiteral("reqrespEnableCB"))->click();
    EXPECT_FALSE(f.ReqRespEnabled);
    ASSERT_TRUE(pty.write("PING\r"));
    // Ten bytes are two lines of 5. Waiting for them makes sure the second line has come in before
    // the test looks for a missing answer.
    ASSERT_TRUE(waitUntil([&] { return f.RxByteCount == 10; }, 15000));
    EXPECT_EQ(pty.read(100), "");
}

TEST_F(MainWindowWiring, ARemoteClientsLineGoesToThePort)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    store->setValue(QStringLiteral("WindowState/TCP_Port"), QStringLiteral("0"));
    TMainForm& f = start({ QString::fromStdString(pty.slavePath()), kLoop });
    auto& remote = tool<TremoteForm>(windows->tools().remoteForm);
    remote.findChild<QCheckBox*>(QStringLiteral("enableCB"))->click();
    ASSERT_TRUE(remote.server().isListening());
    connectPort(f);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, remote.server().listeningPort());
    ASSERT_TRUE(client.waitForConnected(15000));
    client.write("ATZ\r\n");
    // The client's line reaches the port with its CR LF unchanged, which makes 5 bytes.
    EXPECT_EQ(pty.readExactly(5, 15000), "ATZ\r\n");
    // ".connect" presses Connect: the port closes.
    client.write(".connect\r\n");
    EXPECT_TRUE(waitUntil([&] { return !driver->IsOpen(); }, 15000));
    EXPECT_EQ(f.statusPanelText(0), QStringLiteral("Disconnected"));
}

TEST_F(MainWindowWiring, QuitWhileAFileGoesOutStopsTheSendAndEndsCleanly)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    TMainForm& f = start({ QString::fromStdString(pty.slavePath()), kLoop });
    const QString file = workDir() + QStringLiteral("/big.bin");
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(4000, 'x'));
    }
    f.sendDelay->setValue(2); // about 8 s for the whole file
    connectPort(f);
    dialogs.fileAnswers.push_back(file);
    bool quitPressed = false;
    // The click on Send File blocks until the send ends, so the quit has to be scheduled
    // beforehand. It fires from the event loop that runs during the send, and 100 ms is early in
    // about 8 s. quitPressed proves that it really ran.
    QTimer::singleShot(100, &f, [&] {
        quitPressed = true;
        f.QuitBtnClick();
    });
    QTest::mouseClick(f.SendFileBtn, Qt::LeftButton); // returns when the send has ended
    EXPECT_TRUE(quitPressed);
    EXPECT_FALSE(f.isVisible());
    EXPECT_FALSE(f.transmit().fileSender().isSending());
    EXPECT_EQ(f.SendFileBtn->text(), QStringLiteral("Send File"));
    const std::string arrived = pty.read(500);
    // Some bytes must have arrived, or the quit came before the send began; fewer than 4000 show
    // that it was cut short.
    EXPECT_GT(arrived.size(), 0u);
    EXPECT_LT(arrived.size(), 4000u);
    EXPECT_FALSE(f.statusPanelText(4).contains(QStringLiteral("4000 bytes send")))
        << f.statusPanelText(4).toStdString();
}

TEST_F(MainWindowWiring, QuitDuringAMacroDelayLetsTheMacroFinish)
{
    TMainForm& f = start();
    // The macro is 'A', a pause of 300 ms, then 'B'. The quit after 50 ms therefore falls into the
    // pause, and a count of 2 shows that 'B' was still sent afterwards.
    macros().macroE[0]->setText(QStringLiteral("A%DLY0300B"));
    connectPort(f);
    bool quitPressed = false;
    QTimer::singleShot(50, &f, [&] {
        quitPressed = true;
        f.QuitBtnClick();
    });
    QTest::mouseClick(f.macroB[0], Qt::LeftButton); // returns when the macro is out
    EXPECT_TRUE(quitPressed);
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.transmit().TxByteCount, 2);
    EXPECT_TRUE(waitUntil([&] { return f.RxByteCount == 2; }, 15000));
}

TEST_F(MainWindowWiring, ClosingTheMainWindowStopsTheMacroRepeats)
{
    TMainForm& f = start();
    macros().macroE[0]->setText(QStringLiteral("r"));
    macros().autoMvalue[0]->setValue(10);
    macros().autoMCB[0]->setChecked(true);
    connectPort(f);
    ASSERT_TRUE(macros().macroTimer[0]->isActive());
    // One byte could come from a single send; the second proves that the timer repeats.
    ASSERT_TRUE(waitUntil([&] { return f.transmit().TxByteCount >= 2; }, 15000));
    f.close();
    EXPECT_FALSE(macros().macroTimer[0]->isActive());
}

// The built program's --encode-macro.
struct CliRow {
    const char* name;
    QStringList args;
    // The rows expect 0 for an encoded macro, 1 for a macro that is refused and 2 for an unknown
    // option.
    int status;
    // Compared as a whole, including the line end, whereas err needs to match only in part.
    QByteArray out;
    QByteArray err; // a part of standard error; empty: nothing there
};

// GoogleTest finds this function through the namespace of CliRow, so it has to stay beside the
// struct. A failing row is then shown by its name.
void PrintTo(const CliRow& r, std::ostream* os)
{
    *os << r.name;
}

class KestraneCommandLine : public ::testing::TestWithParam<CliRow> { };

TEST_P(KestraneCommandLine, PrintsAndExits)
{
    const CliRow& row = GetParam();
    QProcess p;
    // No display is needed: the option is handled before any window exists.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KESTRANE_BINARY), row.args);
    // This also fails when the program could not be started. The test stops here because the exit
    // status and code would mean nothing then.
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), row.status);
    EXPECT_EQ(p.readAllStandardOutput(), row.out);
    const QByteArray err = p.readAllStandardError();
    // An empty part needs its own branch: contains() is true for an empty array, so unexpected
    // error output would go unnoticed.
    if (row.err.isEmpty())
        EXPECT_EQ(err, QByteArray());
    else
        EXPECT_TRUE(err.contains(row.err)) << err.toStdString();
}

// In "Entries", 'A' and 'T' are 41 and 54, "#013" gives 0D and "$0a" gives 0A. In "OwnDelay" the
// pause produces no byte of its own: it is printed as +250 on the byte after it, 42. The row names
// become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(EncodeMacro, KestraneCommandLine,
    ::testing::Values(CliRow { "Entries", { "--encode-macro", "AT#013$0a" }, 0, "41 54 0D 0A\n", {} },
        CliRow { "OwnDelay", { "--encode-macro", "A%DLY0250B" }, 0, "41 42+250\n", {} },
        CliRow { "TooLong", { "--encode-macro", QString(129, QLatin1Char('A')) }, 1, {},
            "Macro string is too long!" },
        CliRow { "UnknownOption", { "--frobnicate" }, 2, {}, "Usage: kestrane" }),
    [](const ::testing::TestParamInfo<CliRow>& info) { return std::string(info.param.name); });

} // namespace
