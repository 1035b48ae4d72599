// The transmit area bound to real widgets and the loop:// plug: the type-and-send line, per-key
// typing, BREAK, Send File with cancel; and the desktop shell's command start.
#include "support/ScriptedDialogs.h"
#include "TxTestHost.h"

#include "serial/SerialDriver.h"
#include "support/Wait.h"
#include "tx/DesktopShell.h"
#include "tx/TransmitBinder.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class TransmitArea : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        w.TxEdit = new QLineEdit(&window);
        w.TxSend = new QPushButton("-> Send", &window);
        w.TxCR = new QCheckBox("+CR", &window);
        w.CRpLFCB = new QCheckBox("CR=CR+LF", &window);
        w.TxMemo = new QPlainTextEdit(&window);
        w.SendBrkBtn = new QPushButton("BREAK", &window);
        w.SendFileBtn = new QPushButton("Send File", &window);
        w.sendDelay = new QSpinBox(&window);
        // The spin box holds the wait per byte in milliseconds;
        // SendFileButtonCancelsARunningTransfer sets it.
        w.sendDelay->setRange(0, 1000);
        driver = serial::createSerialDriver();
        driver->setComPort(QString::fromLatin1(serial::kLoopPortName));
        ASSERT_TRUE(driver->OpenPort());
        QObject::connect(driver.get(), &serial::TSerialDriver::OnReceiveData,
            [this](const char* d, int n) { received.append(d, size_t(n)); });
        // Made last, as it needs the finished widgets and the open driver. Its macro sender is
        // then given to the host, so that both work with the same one.
        binder = std::make_unique<tx::TTransmitBinder>(w, driver.get(), &host, &host, &dialogs);
        host.sender = &binder->macroSender();
        QObject::connect(binder.get(), &tx::TTransmitBinder::statusMessage,
            [this](const QString& text) { fileStatus << text; });
        QObject::connect(binder.get(), &tx::TTransmitBinder::countersChanged, [this] { ++shownNow; });
    }
    // As in any exact count here, n covers all bytes since the start or the last received.clear().
    bool receivedCount(size_t n)
    {
        return testsupport::waitUntil([&] { return received.size() >= n; }) && received.size() == n;
    }
    // The file is closed when f goes out of scope on return, so its data is written out before the
    // caller uses the path.
    QString writeFile(const char* name, const QByteArray& data)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return path;
    }

    // Destruction runs backwards: the binder goes before the dialogs, host, driver and window it
    // works with.
    QTemporaryDir dir;
    QWidget window;
    tx::TTransmitWidgets w;
    std::unique_ptr<serial::TSerialDriver> driver;
    txtest::RecordingHost host;
    testsupport::ScriptedDialogs dialogs;
    std::unique_ptr<tx::TTransmitBinder> binder;
    std::string received;
    QStringList fileStatus; // the binder's notes for status panel 4
    int shownNow = 0; // how often it asked for the counters to be shown at once
};

// The encoding comes last with a default, so that rows with plain ASCII text can leave it out.
struct LineRow {
    const char* name;
    QString text;
    bool plusCR;
    bool crlf;
    std::string bytes;
    common::TTextEncoding encoding = common::TTextEncoding::Utf8;
};

void PrintTo(const LineRow& r, std::ostream* os)
{
    *os << r.name;
}

class TypedLine : public TransmitArea, public ::testing::WithParamInterface<LineRow> { };

TEST_P(TypedLine, EnterAndSendButtonSendTheLineAsMacro)
{
    const LineRow& row = GetParam();
    binder->setTextEncoding(row.encoding);
    w.TxEdit->setText(row.text);
    w.TxCR->setChecked(row.plusCR);
    w.CRpLFCB->setChecked(row.crlf);
    QTest::keyClick(w.TxEdit, Qt::Key_Return);
    ASSERT_TRUE(receivedCount(row.bytes.size()));
    EXPECT_EQ(received, row.bytes);
    EXPECT_EQ(w.TxEdit->text(), row.text); // the line stays for the next Enter
    // Cleared so that the second count starts from zero; otherwise the button's bytes would add to
    // those of the Enter key.
    received.clear();
    w.TxSend->click();
    ASSERT_TRUE(receivedCount(row.bytes.size()));
    EXPECT_EQ(received, row.bytes);
}

// The escapes do not depend on the encoding: #233 is the single byte E9, while a typed é becomes
// C3 A9 in UTF-8. Latin-1 has no ✓ and sends "?". The expected UTF-8 bytes are split into two
// literals because the C of "°C" would otherwise be read as a further hex digit of \xB0.
INSTANTIATE_TEST_SUITE_P(Line, TypedLine,
    ::testing::Values(LineRow { "Plain", "AT", false, false, "AT" },
        LineRow { "PlusCr", "AT", true, false, "AT\r" }, LineRow { "PlusCrLf", "AT", true, true, "AT\r\n" },
        LineRow { "CrLfAloneChangesNothing", "AT", false, true, "AT" },
        LineRow { "MacroEscape", "$41", false, false, "A" },
        // plain characters in the chosen encoding, escapes still their own bytes
        LineRow { "Utf8Characters", QString::fromUtf8("°C é#233"), false, false,
            "\xC2\xB0"
            "C \xC3\xA9\xE9" },
        LineRow { "Latin1Characters", QString::fromUtf8("é✓"), false, false, "\xE9?",
            common::TTextEncoding::Latin1 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransmitArea, LineEndCountsTowardsTheLimit)
{
    w.TxCR->setChecked(true);
    // With +CR the macro is 124 + 4 = 128 characters long and still accepted, though only 125
    // bytes go out, since "#013" is one byte.
    w.TxEdit->setText(QString(124, 'a'));
    w.TxSend->click();
    ASSERT_TRUE(receivedCount(125));
    EXPECT_TRUE(dialogs.messages.isEmpty());
    w.CRpLFCB->setChecked(true);
    w.TxSend->click(); // 124 + 8 characters
    // 132 characters are refused with a message.
    EXPECT_EQ(dialogs.messages, QStringList { "Kestrane: Macro string is too long!" });
}

TEST_F(TransmitArea, MemoSendsEveryKeyAndStillTakesIt)
{
    QTest::keyClicks(w.TxMemo, "ab");
    // Enter now sends two bytes, which makes six bytes from five counted keys: a, b, Enter,
    // Backspace and Ctrl+C.
    w.CRpLFCB->setChecked(true);
    QTest::keyClick(w.TxMemo, Qt::Key_Return);
    QTest::keyClick(w.TxMemo, Qt::Key_Backspace);
    QTest::keyClick(w.TxMemo, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(w.TxMemo, Qt::Key_Left); // types nothing
    // X11 reports Delete with the text DEL (127); it is an editing key, not a typed character.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QStringLiteral("\x7f"));
    QCoreApplication::sendEvent(w.TxMemo, &del);
    ASSERT_TRUE(receivedCount(6));
    EXPECT_EQ(received, "ab\r\n\b\x03");
    EXPECT_EQ(binder->TxByteCount, 5); // Enter counts once
    EXPECT_EQ(shownNow, 5);
    // The memo took the keys too: the Backspace removed the line break that Enter made, Left
    // and Delete removed the "b".
    EXPECT_EQ(w.TxMemo->toPlainText(), "a");
}

TEST(TypedKeys, CharactersInTheChosenEncoding)
{
    using E = common::TTextEncoding;
    // typedBytes is static and needs no window: the key, the modifiers, the text and the encoding
    // decide the result. The last two calls pass key 0 and still get their bytes from the text.
    EXPECT_EQ(
        tx::TTransmitBinder::typedBytes(Qt::Key_Eacute, {}, QString::fromUtf8("é"), E::Utf8), "\xC3\xA9");
    EXPECT_EQ(tx::TTransmitBinder::typedBytes(Qt::Key_Eacute, {}, QString::fromUtf8("é"), E::Latin1), "\xE9");
    EXPECT_EQ(tx::TTransmitBinder::typedBytes(0, {}, QString::fromUtf8("✓"), E::Latin1), "?");
    EXPECT_EQ(tx::TTransmitBinder::typedBytes(0, {}, QString::fromUtf8("✓"), E::Utf8), "\xE2\x9C\x93");
}

TEST_F(TransmitArea, MemoKeepsOnlyItsNewestLines)
{
    // One line per macro sent: a repeat left running must not grow the memo without bound.
    const int extra = 3;
    // Adds the numbers 0 to max + 2. The oldest three, 0 to 2, must be gone, so the first line
    // left is "3" and the last one max + 2.
    for (int i = 0; i < tx::kTxMemoMaxLines + extra; ++i)
        tx::TTransmitBinder::appendMemoLine(w.TxMemo, QString::number(i));
    EXPECT_EQ(w.TxMemo->blockCount(), tx::kTxMemoMaxLines);
    EXPECT_EQ(w.TxMemo->document()->firstBlock().text(), QString::number(extra));
    EXPECT_EQ(w.TxMemo->document()->lastBlock().text(), QString::number(tx::kTxMemoMaxLines + extra - 1));
}

TEST_F(TransmitArea, MemoFollowsEachNewLine)
{
    window.resize(300, 200);
    // At a height of 80 pixels the 50 lines do not fit, which gives the scroll bar a range to move
    // in.
    w.TxMemo->setGeometry(0, 0, 300, 80);
    window.show();
    for (int i = 0; i < 50; ++i)
        tx::TTransmitBinder::appendMemoLine(w.TxMemo, QString::number(i));
    // The user looked back: caret and view at the top.
    w.TxMemo->moveCursor(QTextCursor::Start);
    QScrollBar* bar = w.TxMemo->verticalScrollBar();
    bar->setValue(0);
    // Without a range, value and maximum would both be 0 and the check for the end below would
    // pass without any scrolling.
    ASSERT_GT(bar->maximum(), 0);
    w.TxEdit->setText(QStringLiteral("AT"));
    w.TxSend->click();
    ASSERT_TRUE(receivedCount(2));
    EXPECT_EQ(w.TxMemo->document()->lastBlock().text(), QStringLiteral("AT"));
    // Waits because the view may reach its final position only after further events have been
    // processed.
    EXPECT_TRUE(testsupport::waitUntil([&] { return bar->value() == bar->maximum(); }, 15000))
        << bar->value() << " of " << bar->maximum();
    EXPECT_TRUE(w.TxMemo->textCursor().atEnd());
}

TEST_F(TransmitArea, MemoOnClosedPortSendsAndCountsNothing)
{
    driver->ClosePort();
    QTest::keyClicks(w.TxMemo, "xyz");
    w.SendBrkBtn->click();
    // The text is typed into the memo as usual; the closed port stops the sending and the
    // counting, not the editing.
    EXPECT_EQ(w.TxMemo->toPlainText(), "xyz");
    EXPECT_EQ(binder->TxByteCount, 0);
    EXPECT_TRUE(received.empty());
}

TEST_F(TransmitArea, BreakButtonPulsesBreak)
{
    // Reads away earlier line errors, so that the break found below comes from the button.
    driver->ReadLineErrors();
    w.SendBrkBtn->click();
    EXPECT_TRUE(driver->ReadLineErrors().breakDetected);
}

TEST_F(TransmitArea, SendFileReportsInPanelFour)
{
    // The data holds a zero byte and FF, and the length is given, to show that a file goes out
    // byte for byte and is not treated as text or as a macro.
    dialogs.fileAnswers << writeFile("three.bin", QByteArray("\x00\x01\xff", 3));
    w.SendFileBtn->click();
    ASSERT_TRUE(receivedCount(3));
    EXPECT_EQ(received, std::string("\x00\x01\xff", 3));
    ASSERT_FALSE(fileStatus.isEmpty());
    EXPECT_EQ(fileStatus.back(), "Send file: 3 bytes send");
    EXPECT_EQ(dialogs.filters,
        QStringList { "All files (*);;HEX file (*.hex);;BIN file (*.bin);;ASCII text file (*.txt)" });
    EXPECT_EQ(binder->TxByteCount, 0); // file sending is not counted
    EXPECT_TRUE(w.TxMemo->toPlainText().isEmpty());

    // Cancelled dialog: nothing happens.
    const qsizetype before = fileStatus.size();
    w.SendFileBtn->click();
    EXPECT_EQ(fileStatus.size(), before);
}

TEST_F(TransmitArea, SendFileThatCannotBeOpened)
{
    // The path lies in the temporary folder but no file is created there, so opening it fails. The
    // closing status text still appears, with 0 bytes.
    dialogs.fileAnswers << dir.filePath("missing.bin");
    w.SendFileBtn->click();
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors[0].contains("File access error!"));
    EXPECT_EQ(fileStatus.back(), "Send file: 0 bytes send");
}

TEST_F(TransmitArea, SendFileButtonCancelsARunningTransfer)
{
    dialogs.fileAnswers << writeFile("slow.bin", QByteArray(2000, 'z'));
    w.sendDelay->setValue(1); // about 2 s for the whole file
    QString captionWhileSending;
    // Must be set before the click below, which does not return until the send is over. The timer
    // fires while that send waits between bytes, and its own click on the same button cancels it.
    QTimer::singleShot(200, [&] {
        captionWhileSending = w.SendFileBtn->text();
        w.SendFileBtn->click();
    });
    w.SendFileBtn->click();
    // Needs no wait: the inner click has happened and the button has its old caption back by the
    // time the outer click returns.
    EXPECT_EQ(captionWhileSending, "Cancel");
    EXPECT_EQ(w.SendFileBtn->text(), "Send File");
    ASSERT_FALSE(fileStatus.isEmpty());
    EXPECT_TRUE(fileStatus.back().startsWith("Send file: cancelled after "))
        << fileStatus.back().toStdString();
    EXPECT_TRUE(fileStatus.back().endsWith(" of 2000 bytes"));
    // Progress was shown while the file went out.
    EXPECT_TRUE(fileStatus.first().startsWith("Send file: 0 of 2000"));
}

TEST(DesktopShell, CommandIsSplitNeverRunThroughAShell)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a"), b = dir.filePath("b");
    // Through a shell this would create "a" and "b"; split into arguments it creates "a;touch" and "b".
    ASSERT_TRUE(tx::runCommandLine(QStringLiteral("touch %1;touch \"%2\"").arg(a, b)));
    // The command runs as a separate process, so its files appear later. touch handles its
    // arguments in order: once b exists, the first file does too.
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(b); }));
    EXPECT_TRUE(QFile::exists(a + ";touch"));
    EXPECT_FALSE(QFile::exists(a));
    // An empty command line starts nothing and reports failure.
    EXPECT_FALSE(tx::runCommandLine(QString()));
}

TEST(DesktopShell, DocumentInTheCurrentFolderOpensAsAFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile f(dir.filePath("notes.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QString before = QDir::currentPath();
    // The current folder belongs to the whole process and would affect later tests. It is set back
    // before the results are checked, and no ASSERT stands in between that could leave early.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QUrl doc = tx::documentUrl(QStringLiteral("notes.txt"));
    // No file of this name is in the folder, so the text is taken as a host name and gets the
    // scheme http. A text that already has a scheme keeps it.
    const QUrl host = tx::documentUrl(QStringLiteral("example.org"));
    const QUrl full = tx::documentUrl(QStringLiteral("https://example.org/a b"));
    QDir::setCurrent(before);
    EXPECT_EQ(doc, QUrl::fromLocalFile(QFileInfo(f).absoluteFilePath()));
    EXPECT_EQ(host.scheme(), "http");
    EXPECT_EQ(host.host(), "example.org");
    EXPECT_EQ(full.scheme(), "https");
}

} // namespace
