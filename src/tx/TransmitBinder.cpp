// The transmit area's bindings.
#include "tx/TransmitBinder.h"

#include "common/Dialogs.h"
#include "common/RadioGroup.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>

namespace tx {

namespace {
const char* const kSendFileCaption = "Send File";
const char* const kCancelCaption = "Cancel";
} // namespace

TTransmitBinder::TTransmitBinder(const TTransmitWidgets& widgets, serial::TSerialDriver* driver,
    IMacroHost* host, IDesktopShell* shell, common::IDialogs* dialogs, QObject* parent)
    : QObject(parent)
    , m_w(widgets)
    , m_sendFileBtn(widgets.SendFileBtn)
    , m_dialogs(dialogs)
    , m_macros(driver, this, host, shell)
    , m_keys(driver, this)
    , m_files(driver)
{
    if (m_w.TxEdit)
        connect(m_w.TxEdit, &QLineEdit::returnPressed, this, &TTransmitBinder::TxEditKeyPress);
    if (m_w.TxSend)
        connect(m_w.TxSend, &QPushButton::clicked, this, &TTransmitBinder::TxSendClick);
    if (m_w.TxMemo) {
        m_w.TxMemo->installEventFilter(this);
        m_w.TxMemo->setMaximumBlockCount(kTxMemoMaxLines);
    }
    if (m_w.SendBrkBtn)
        connect(m_w.SendBrkBtn, &QPushButton::clicked, this, &TTransmitBinder::SendBrkBtnClick);
    if (m_w.SendFileBtn)
        connect(m_w.SendFileBtn, &QPushButton::clicked, this, &TTransmitBinder::SendFileBtnClick);
}

TTransmitBinder::~TTransmitBinder()
{
    m_files.cancel();
}

void TTransmitBinder::setDriver(serial::TSerialDriver* driver)
{
    m_macros.setDriver(driver);
    m_keys.setDriver(driver);
    m_files.setDriver(driver);
}

void TTransmitBinder::sendTypedLine()
{
    if (!m_w.TxEdit)
        return;
    const bool plusCR = m_w.TxCR && m_w.TxCR->isChecked();
    const bool crlf = m_w.CRpLFCB && m_w.CRpLFCB->isChecked();
    m_macros.SendMacro(typedLineMacro(common::encodeText(m_w.TxEdit->text(), m_encoding), plusCR, crlf));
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
    if (m_files.isSending()) {
        m_files.cancel();
        return;
    }
    QWidget* parent = m_sendFileBtn ? m_sendFileBtn->window() : nullptr;
    const QString path = m_dialogs->openFileName(
        parent, QStringLiteral("Select file to send"), QString(), QString::fromLatin1(kSendFileFilter));
    if (path.isEmpty())
        return;
    const int delay = sendDelay(); // read once: changes during the transfer do not apply
    if (m_sendFileBtn) {
        m_sendFileBtn->setText(QString::fromLatin1(kCancelCaption));
        m_sendFileBtn->setToolTip(QStringLiteral("Stop sending the file"));
    }
    const TFileSendResult r = m_files.sendFile(path, delay,
        [this](qint64 sent, qint64 size) { showStatusMessage(fileSendProgressText(sent, size)); });
    if (m_sendFileBtn) {
        m_sendFileBtn->setText(QString::fromLatin1(kSendFileCaption));
        m_sendFileBtn->setToolTip(QStringLiteral(
            "Send file through serial line.\r\nUseful for downloading data\r\nto target controler."));
    }
    if (r.status == TFileSendResult::Status::OpenFailed || r.status == TFileSendResult::Status::ReadFailed)
        m_dialogs->showError(parent, QStringLiteral("Send File"),
            QString::fromLatin1(kFileAccessErrorText) + QLatin1Char('\n') + r.error);
    showStatusMessage(fileSendStatusText(r));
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

std::string TTransmitBinder::typedBytes(
    int key, Qt::KeyboardModifiers modifiers, const QString& text, common::TTextEncoding encoding)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        return std::string(1, '\r');
    if (key == Qt::Key_Backspace)
        return std::string(1, '\b');
    if (key == Qt::Key_Delete)
        return {}; // an editing key: X11 gives it the text DEL (127), but it types nothing
    if ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier)) {
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return std::string(1, char(key - Qt::Key_A + 1));
        if (key >= Qt::Key_BracketLeft && key <= Qt::Key_Underscore) // [ \ ] ^ _
            return std::string(1, char(key - Qt::Key_BracketLeft + 27));
        if (key == Qt::Key_At)
            return std::string(1, '\0');
    }
    return common::encodeText(text, encoding);
}

bool TTransmitBinder::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_w.TxMemo && event->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(event);
        for (const char c : typedBytes(k->key(), k->modifiers(), k->text(), m_encoding))
            TxMemoKeyPress(static_cast<unsigned char>(c));
    }
    return QObject::eventFilter(watched, event); // the memo still takes the key
}

} // namespace tx
