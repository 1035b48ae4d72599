// Binds the main window's transmit area to the transmit logic: the type-and-send line with
// "+CR" and "CR=CR+LF", per-key sending from the transmit memo, BREAK and "Send File", the
// memo that shows what was sent, TxByteCount, and the options a send reads (send delay,
// "RTS on TX" and "invert").
#pragma once

#include "tx/DesktopShell.h"
#include "tx/FileSender.h"
#include "tx/FileTransfer.h"
#include "tx/KeySender.h"
#include "tx/MacroHost.h"
#include "tx/MacroSender.h"

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace common {
class IDialogs;
class RadioGroup;
} // namespace common
namespace serial {
class TSerialDriver;
}

namespace tx {

// The transmit-area controls the main window built. Any of them may be null (then that input
// is simply not bound, and an option without its control is off or 0).
struct TTransmitWidgets {
    QLineEdit* TxEdit = nullptr;
    QPushButton* TxSend = nullptr;
    QCheckBox* TxCR = nullptr;
    QCheckBox* CRpLFCB = nullptr;
    QPlainTextEdit* TxMemo = nullptr;
    QPushButton* SendBrkBtn = nullptr;
    QPushButton* SendFileBtn = nullptr;
    QComboBox* FileProtocolCB = nullptr; // how Send File and Receive File carry a file
    QPushButton* ReceiveFileBtn = nullptr;
    QSpinBox* sendDelay = nullptr;
    common::RadioGroup* HandshakingRG = nullptr; // its item "RTS on TX" drives RTS around sends
    QCheckBox* RTSinvCB = nullptr;
};

// The items of FileProtocolCB: item 0 sends the file's bytes as they are; the others pick a
// protocol that Send File and Receive File use.
inline constexpr const char* kFileProtocolItems[] = { "Plain", "XMODEM", "XMODEM CRC", "XMODEM-1K", "YMODEM" };
// The protocol of an item above 0.
TTransferProtocol fileProtocolOfItem(int item);

// The handshaking item that makes the transmit routines drive RTS themselves.
inline constexpr int kRtsOnTxItem = 4;

// The transmit memo keeps its newest lines only: every macro sent adds one, so an auto-repeat
// left running would otherwise grow it without bound.
inline constexpr int kTxMemoMaxLines = 100000;

// Owns the macro sender, the key sender and the file sender of the main window, and is the
// transmit area they read and show in.
class TTransmitBinder : public QObject, public ITransmitArea {
    Q_OBJECT
public:
    // driver, host, shell and dialogs must outlive the binder; the widgets are watched (QPointer).
    TTransmitBinder(const TTransmitWidgets& widgets, serial::TSerialDriver* driver, IMacroHost* host,
        IDesktopShell* shell, common::IDialogs* dialogs, QObject* parent = nullptr);
    ~TTransmitBinder() override;

    // The main window's SendMacro (see TMacroSender::SendMacro).
    void SendMacro(const std::string& text) { m_macros.SendMacro(text); }
    TMacroSender& macroSender() { return m_macros; }
    TFileSender& fileSender() { return m_files; }
    // XMODEM and YMODEM over the port; the receive handler hands it each block first.
    TFileTransfer& fileTransfer() { return m_transfer; }
    void setDriver(serial::TSerialDriver* driver);

    // --- handlers ---
    void TxEditKeyPress(); // Enter in TxEdit
    void TxSendClick();
    // A character typed into TxMemo; the memo still takes the key.
    void TxMemoKeyPress(unsigned char key);
    void SendBrkBtnClick();
    // Asks for a file and sends it, plain or by the chosen protocol (YMODEM: one or more
    // files); while it goes out the button reads "Cancel" and a click stops the transfer.
    void SendFileBtnClick();
    // Asks where to put what arrives (XMODEM: a file, YMODEM: a folder) and receives it by the
    // chosen protocol; while it runs the button reads "Cancel". Disabled for "Plain".
    void ReceiveFileBtnClick();

    // One line at the end of a transmit memo, which then shows its end (what appendTxMemoLine
    // does).
    static void appendMemoLine(QPlainTextEdit* memo, const QString& line);

    // --- the transmit area ---
    int sendDelay() const override;
    bool rtsOnTx() const override;
    bool rtsInvert() const override;
    void appendTxMemoLine(const QString& line) override { appendMemoLine(m_w.TxMemo, line); }
    void addTxByteCount(int n, bool showNow) override;
    void showMessage(const QString& text) override;
    void showStatusMessage(const QString& text) override { emit statusMessage(text); }

    // One per key typed into the memo and one per byte of each macro sent; file sending and
    // the scripts' direct sends are not counted. Wraps like a 32-bit signed counter.
    std::int32_t TxByteCount = 0;

signals:
    // A note for status bar panel 4.
    void statusMessage(const QString& text);
    // TxByteCount grew and wants to be shown now rather than at the next panel refresh.
    void countersChanged();

public:
    // The characters a key press types, as bytes: Enter 13, Backspace 8, Ctrl+letter its control
    // code, text above U+00FF "?". Empty for keys that type nothing (arrows, F-keys, Delete).
    static std::string typedBytes(int key, Qt::KeyboardModifiers modifiers, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sendTypedLine();
    void sendPlainFile(const QString& path);
    void transferStarted(QPushButton* button);
    void transferFinished(const TTransferResult& result);
    void updateFileControls();

    TTransmitWidgets m_w;
    QPointer<QPushButton> m_sendFileBtn;
    common::IDialogs* m_dialogs;
    TMacroSender m_macros;
    TKeySender m_keys;
    TFileSender m_files;
    TFileTransfer m_transfer;
    QPointer<QPushButton> m_transferBtn; // the button that reads "Cancel" while a transfer runs
};

} // namespace tx
