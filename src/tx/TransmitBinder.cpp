// The transmit area's bindings.
#include "tx/TransmitBinder.h"

#include "common/Dialogs.h"
#include "common/Latin1.h"
#include "common/RadioGroup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>

namespace tx {

namespace {
// Connects the transmit widgets to the objects that send macro strings, typed keys, plain files
// and protocol transfers, and answers their questions about delay and RTS from those same widgets.
// Typed lines go through the macro sender, keys pressed in the memo go out byte by byte, and the
// file buttons start a send or receive, or cancel the one under way. A plain file is sent inside
// the click handler, whereas a protocol transfer reports its end through a signal. m_transferBtn
// links the two halves of a transfer: it names the button that started it and is null when none
// did.
const char* const kSendFileCaption = "Send File";
const char* const kReceiveFileCaption = "Receive File";
const char* const kCancelCaption = "Cancel";
const char* const kSendFileHint
    = "Send file through serial line.\r\nUseful for downloading data\r\nto target controler.";
const char* const kReceiveFileHint = "Receive a file by XMODEM or YMODEM\r\n(choose the protocol beside it)";
} // namespace

// Maps the position in the protocol list to a protocol, so the order of kFileProtocolItems must
// match these cases. Item 0 is the plain send and would fall into the default; both callers handle
// item 0 and below before they call this.
TTransferProtocol fileProtocolOfItem(int item)
{
    switch (item) {
    case 1:
        return TTransferProtocol::XmodemChecksum;
    case 2:
        return TTransferProtocol::XmodemCrc;
    case 3:
        return TTransferProtocol::Xmodem1k;
    default:
        return TTransferProtocol::Ymodem;
    }
}

// The binder passes itself to the macro sender as its transmit area, so a send started here comes
// back through sendDelay, rtsOnTx, appendTxMemoLine and addTxByteCount. Widgets may be null: each
// is tested before it is connected.
TTransmitBinder::TTransmitBinder(const TTransmitWidgets& widgets, serial::TSerialDriver* driver,
    IMacroHost* host, IDesktopShell* shell, common::IDialogs* dialogs, QObject* parent)
    : QObject(parent)
    , m_w(widgets)
    , m_sendFileBtn(widgets.SendFileBtn)
    , m_dialogs(dialogs)
    , m_macros(driver, this, host, shell)
    , m_keys(driver, this)
    , m_files(driver)
    , m_transfer(driver)
{
    if (m_w.TxEdit)
        connect(m_w.TxEdit, &QLineEdit::returnPressed, this, &TTransmitBinder::TxEditKeyPress);
    if (m_w.TxSend)
        connect(m_w.TxSend, &QPushButton::clicked, this, &TTransmitBinder::TxSendClick);
    if (m_w.TxMemo) {
        m_w.TxMemo->installEventFilter(this);
        // Beyond this limit the oldest lines fall off the top, which bounds the memo's memory
        // during long sessions.
        m_w.TxMemo->setMaximumBlockCount(kTxMemoMaxLines);
    }
    if (m_w.SendBrkBtn)
        connect(m_w.SendBrkBtn, &QPushButton::clicked, this, &TTransmitBinder::SendBrkBtnClick);
    if (m_w.SendFileBtn)
        connect(m_w.SendFileBtn, &QPushButton::clicked, this, &TTransmitBinder::SendFileBtnClick);
    if (m_w.FileProtocolCB) {
        // A list that already has entries is kept, so nothing is added twice. Filling comes before
        // the connect below because the first item added moves the index from -1 to 0 and would
        // trigger updateFileControls early.
        if (m_w.FileProtocolCB->count() == 0)
            for (const char* item : kFileProtocolItems)
                m_w.FileProtocolCB->addItem(QString::fromLatin1(item));
        m_w.FileProtocolCB->setToolTip(QStringLiteral(
            "How Send File and Receive File carry a file:\r\nPlain sends its bytes as they are;\r\n"
            "XMODEM, XMODEM CRC, XMODEM-1K and YMODEM\r\nuse that protocol"));
        connect(m_w.FileProtocolCB, &QComboBox::currentIndexChanged, this, &TTransmitBinder::updateFileControls);
    }
    if (m_w.ReceiveFileBtn) {
        m_w.ReceiveFileBtn->setToolTip(QString::fromLatin1(kReceiveFileHint));
        connect(m_w.ReceiveFileBtn, &QPushButton::clicked, this, &TTransmitBinder::ReceiveFileBtnClick);
    }
    connect(&m_transfer, &TFileTransfer::statusText, this, &TTransmitBinder::showStatusMessage);
    connect(&m_transfer, &TFileTransfer::started, this, &TTransmitBinder::updateFileControls);
    connect(&m_transfer, &TFileTransfer::finished, this, &TTransmitBinder::transferFinished);
    // The signals report only later changes, so the initial enabled states have to be set once by
    // hand.
    updateFileControls();
}

TTransmitBinder::~TTransmitBinder()
{
    m_files.cancel();
}

// Each sender keeps its own driver pointer. One left out here would go on using the previous
// driver.
void TTransmitBinder::setDriver(serial::TSerialDriver* driver)
{
    m_macros.setDriver(driver);
    m_keys.setDriver(driver);
    m_files.setDriver(driver);
    m_transfer.setDriver(driver);
}

void TTransmitBinder::sendTypedLine()
{
    if (!m_w.TxEdit)
        return;
    const bool plusCR = m_w.TxCR && m_w.TxCR->isChecked();
    const bool crlf = m_w.CRpLFCB && m_w.CRpLFCB->isChecked();
    // The line is sent as a macro string, so escapes and commands typed into it take effect. With
    // both boxes checked "AT" becomes "AT#013#010"; with only the CR+LF box checked nothing is
    // appended.
    m_macros.SendMacro(typedLineMacro(common::textToBytes(m_w.TxEdit->text()), plusCR, crlf));
}

void TTransmitBinder::TxEditKeyPress()
{
    sendTypedLine();
}

void TTransmitBinder::TxSendClick()
{
    sendTypedLine();
}

void TTransmitBinder::TxMemoKeyPress(unsigned char key)
{
    m_keys.sendTypedKey(key, m_w.CRpLFCB && m_w.CRpLFCB->isChecked());
}

void TTransmitBinder::SendBrkBtnClick()
{
    m_keys.breakPulse();
}

void TTransmitBinder::SendFileBtnClick()
{
    // While something is being sent this button is the Cancel button, so both checks must come
    // before a file dialog opens. During a plain send the click arrives inside the sendFile call
    // that is still running; that outer call restores the caption when it returns.
    if (m_files.isSending()) {
        m_files.cancel();
        return;
    }
    if (m_transfer.isRunning()) {
        m_transfer.cancel();
        return;
    }
    QWidget* parent = m_sendFileBtn ? m_sendFileBtn->window() : nullptr;
    const int item = m_w.FileProtocolCB ? m_w.FileProtocolCB->currentIndex() : 0;
    // A missing list counts as item 0 and a list without a selection gives -1; both mean a plain
    // send.
    if (item <= 0) {
        const QString path = m_dialogs->openFileName(
            parent, QStringLiteral("Select file to send"), QString(), QString::fromLatin1(kSendFileFilter));
        if (!path.isEmpty())
            sendPlainFile(path);
        return;
    }
    const TTransferProtocol protocol = fileProtocolOfItem(item);
    QStringList files;
    // YMODEM can carry several files in one session, XMODEM just one, hence the different dialogs.
    // A cancelled dialog leaves files empty.
    if (protocol == TTransferProtocol::Ymodem)
        files = m_dialogs->openFileNames(
            parent, QStringLiteral("Select files to send"), QString(), QString::fromLatin1(kSendFileFilter));
    else if (const QString path = m_dialogs->openFileName(
                 parent, QStringLiteral("Select file to send"), QString(), QString::fromLatin1(kSendFileFilter));
        !path.isEmpty())
        files << path;
    if (files.isEmpty())
        return;
    QString error;
    if (!m_transfer.startSend(protocol, files, &error)) {
        showStatusMessage(error);
        m_dialogs->showError(parent, QStringLiteral("Send File"), error);
        return;
    }
    transferStarted(m_sendFileBtn);
}

void TTransmitBinder::ReceiveFileBtnClick()
{
    if (m_transfer.isRunning()) {
        m_transfer.cancel();
        return;
    }
    const int item = m_w.FileProtocolCB ? m_w.FileProtocolCB->currentIndex() : 0;
    // updateFileControls keeps the button disabled for this choice; the test also covers a direct
    // call.
    if (item <= 0)
        return; // plain bytes have no end to receive up to: they show in the receive box
    QWidget* parent = m_w.ReceiveFileBtn ? m_w.ReceiveFileBtn->window() : nullptr;
    const TTransferProtocol protocol = fileProtocolOfItem(item);
    // YMODEM transmits the file names, so a folder is enough. XMODEM sends no name, so the user
    // has to choose the file.
    const QString target = protocol == TTransferProtocol::Ymodem
        ? m_dialogs->folderName(parent, QStringLiteral("Select the folder for the received files"), QString())
        : m_dialogs->saveFileName(
            parent, QStringLiteral("Save received file as"), QString(), QString::fromLatin1(kSendFileFilter));
    if (target.isEmpty())
        return;
    QString error;
    if (!m_transfer.startReceive(protocol, target, &error)) {
        showStatusMessage(error);
        m_dialogs->showError(parent, QStringLiteral("Receive File"), error);
        return;
    }
    transferStarted(m_w.ReceiveFileBtn);
}

// Called once startSend or startReceive has succeeded. The second updateFileControls is needed
// because a run that began before m_transferBtn was set disables both buttons, including the one
// that must now serve as Cancel.
void TTransmitBinder::transferStarted(QPushButton* button)
{
    m_transferBtn = button;
    if (button) {
        button->setText(QString::fromLatin1(kCancelCaption));
        button->setToolTip(QStringLiteral("Stop the transfer (the other side is told)"));
    }
    updateFileControls();
}

// Resets both buttons without asking which one was in use, so it also suits transfers that no
// button started.
void TTransmitBinder::transferFinished(const TTransferResult& result)
{
    if (m_sendFileBtn) {
        m_sendFileBtn->setText(QString::fromLatin1(kSendFileCaption));
        m_sendFileBtn->setToolTip(QString::fromLatin1(kSendFileHint));
    }
    if (m_w.ReceiveFileBtn) {
        m_w.ReceiveFileBtn->setText(QString::fromLatin1(kReceiveFileCaption));
        m_w.ReceiveFileBtn->setToolTip(QString::fromLatin1(kReceiveFileHint));
    }
    // Noted before the pointer is cleared, since the error box below depends on it. The clearing
    // must not be skipped, or a later transfer started by a script would appear to belong to this
    // button.
    const bool byButton = m_transferBtn != nullptr;
    m_transferBtn = nullptr;
    updateFileControls();
    // A transfer a script ran reports to the script; one started here tells the user when it
    // failed (a cancel from this side needs no box).
    if (byButton && (result.status == TTransferResult::Status::Failed
                        || result.status == TTransferResult::Status::PeerCancelled)) {
        QWidget* parent = m_sendFileBtn ? m_sendFileBtn->window() : nullptr;
        m_dialogs->showError(parent, QStringLiteral("File transfer"), result.message);
    }
}

// While a transfer runs, only the button that started it stays enabled, as Cancel; with
// m_transferBtn null both are disabled. When idle, sending is possible and receiving needs an item
// above 0.
void TTransmitBinder::updateFileControls()
{
    const bool running = m_transfer.isRunning();
    const int item = m_w.FileProtocolCB ? m_w.FileProtocolCB->currentIndex() : 0;
    if (m_w.FileProtocolCB)
        m_w.FileProtocolCB->setEnabled(!running);
    if (m_w.ReceiveFileBtn)
        m_w.ReceiveFileBtn->setEnabled(running ? m_transferBtn == m_w.ReceiveFileBtn : item > 0);
    if (m_sendFileBtn)
        m_sendFileBtn->setEnabled(!running || m_transferBtn == m_sendFileBtn);
}

// Returns only when the send has ended. Send File stays enabled meanwhile, because its click is
// the way to cancel.
void TTransmitBinder::sendPlainFile(const QString& path)
{
    QWidget* parent = m_sendFileBtn ? m_sendFileBtn->window() : nullptr;
    // No transfer may start while the plain bytes go out.
    if (m_w.FileProtocolCB)
        m_w.FileProtocolCB->setEnabled(false);
    if (m_w.ReceiveFileBtn)
        m_w.ReceiveFileBtn->setEnabled(false);
    const int delay = sendDelay(); // read once: changes during the transfer do not apply
    if (m_sendFileBtn) {
        m_sendFileBtn->setText(QString::fromLatin1(kCancelCaption));
        m_sendFileBtn->setToolTip(QStringLiteral("Stop sending the file"));
    }
    const TFileSendResult r = m_files.sendFile(path, delay,
        [this](qint64 sent, qint64 size) { showStatusMessage(fileSendProgressText(sent, size)); });
    if (m_sendFileBtn) {
        m_sendFileBtn->setText(QString::fromLatin1(kSendFileCaption));
        m_sendFileBtn->setToolTip(QString::fromLatin1(kSendFileHint));
    }
    if (r.status == TFileSendResult::Status::OpenFailed || r.status == TFileSendResult::Status::ReadFailed)
        m_dialogs->showError(parent, QStringLiteral("Send File"),
            QString::fromLatin1(kFileAccessErrorText) + QLatin1Char('\n') + r.error);
    showStatusMessage(fileSendStatusText(r));
    // Frees the protocol list again and derives the Receive File state from the chosen item
    // instead of simply enabling it.
    updateFileControls();
}

void TTransmitBinder::appendMemoLine(QPlainTextEdit* memo, const QString& line)
{
    if (!memo)
        return;
    memo->appendPlainText(line);
    // The memo follows what is sent, wherever the user left its caret or scroll bar.
    memo->moveCursor(QTextCursor::End);
    memo->ensureCursorVisible();
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
}

// Without the control the answer is 0, which lets a macro's own %DLY waits apply. The macro sender
// asks before every byte, so a change takes effect in the middle of a macro.
int TTransmitBinder::sendDelay() const
{
    return m_w.sendDelay ? m_w.sendDelay->value() : 0;
}

bool TTransmitBinder::rtsOnTx() const
{
    return m_w.HandshakingRG && m_w.HandshakingRG->itemIndex() == kRtsOnTxItem;
}

bool TTransmitBinder::rtsInvert() const
{
    return m_w.RTSinvCB && m_w.RTSinvCB->isChecked();
}

void TTransmitBinder::addTxByteCount(int n, bool showNow)
{
    // Adding as unsigned makes the counter wrap instead of overflowing a signed value: 2147483647
    // plus 1 becomes -2147483648.
    TxByteCount = std::int32_t(std::uint32_t(TxByteCount) + std::uint32_t(n));
    if (showNow)
        emit countersChanged();
}

void TTransmitBinder::showMessage(const QString& text)
{
    QWidget* parent = m_w.TxMemo ? m_w.TxMemo->window() : nullptr;
    if (m_dialogs)
        m_dialogs->showMessage(parent, QStringLiteral("Kestrane"), text);
}

// Turns a key press into the bytes to send; an empty result sends nothing. The special keys are
// tested first so that their fixed bytes win over whatever text the platform supplies.
std::string TTransmitBinder::typedBytes(int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        return std::string(1, '\r');
    if (key == Qt::Key_Backspace)
        return std::string(1, '\b');
    if (key == Qt::Key_Delete)
        return {}; // an editing key: X11 gives it the text DEL (127), but it types nothing
    // Ctrl together with Alt is left out because Windows reports AltGr that way, and such keys
    // must give their printed character.
    if ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier)) {
        // Control codes follow the letter's position: Ctrl+C gives 67 - 65 + 1 = 3. The next range
        // continues at 27, so Ctrl+[ is ESC and Ctrl+_ is 31.
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return std::string(1, char(key - Qt::Key_A + 1));
        if (key >= Qt::Key_BracketLeft && key <= Qt::Key_Underscore) // [ \ ] ^ _
            return std::string(1, char(key - Qt::Key_BracketLeft + 27));
        if (key == Qt::Key_At)
            return std::string(1, '\0');
    }
    return common::textToBytes(text);
}

bool TTransmitBinder::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_w.TxMemo && event->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(event);
        // The cast keeps bytes above 127 in the range 128 to 255 where char is signed. A held key
        // sends again with each repeated press event.
        for (const char c : typedBytes(k->key(), k->modifiers(), k->text()))
            TxMemoKeyPress(static_cast<unsigned char>(c));
    }
    return QObject::eventFilter(watched, event); // the memo still takes the key
}

} // namespace tx
