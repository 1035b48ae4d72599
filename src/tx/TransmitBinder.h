// Binds the main window's transmit area to the transmit logic: the type-and-send line with
// "+CR" and "CR=CR+LF", per-key sending from the transmit memo, BREAK and "Send File".
#pragma once

#include "tx/FileSender.h"
#include "tx/KeySender.h"
#include "tx/MacroHost.h"
#include "tx/MacroSender.h"

#include <QObject>
#include <QPointer>
#include <string>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace common {
class IDialogs;
}
namespace serial {
class TSerialDriver;
}

namespace tx {

// The transmit-area controls the main window built. Any of them may be null (then that input
// is simply not bound).
struct TTransmitWidgets {
    QLineEdit* TxEdit = nullptr;
    QPushButton* TxSend = nullptr;
    QCheckBox* TxCR = nullptr;
    QCheckBox* CRpLFCB = nullptr;
    QPlainTextEdit* TxMemo = nullptr;
    QPushButton* SendBrkBtn = nullptr;
    QPushButton* SendFileBtn = nullptr;
};

// The transmit memo keeps its newest lines only: every macro sent adds one, so an auto-repeat
// left running would otherwise grow it without bound.
inline constexpr int kTxMemoMaxLines = 100000;

// Owns the macro sender, the key sender and the file sender of the main window.
class TTransmitBinder : public QObject {
    Q_OBJECT
public:
    // driver, host and dialogs must outlive the binder; the widgets are watched (QPointer).
    TTransmitBinder(const TTransmitWidgets& widgets, serial::TSerialDriver* driver, IMacroHost* host,
        common::IDialogs* dialogs, QObject* parent = nullptr);
    ~TTransmitBinder() override;

    // The main window's SendMacro (see TMacroSender::SendMacro).
    void SendMacro(const std::string& text) { m_macros.SendMacro(text); }
    TMacroSender& macroSender() { return m_macros; }
    TFileSender& fileSender() { return m_files; }
    void setDriver(serial::TSerialDriver* driver);

    // --- handlers ---
    void TxEditKeyPress(); // Enter in TxEdit
    void TxSendClick();
    // A character typed into TxMemo; the memo still takes the key.
    void TxMemoKeyPress(unsigned char key);
    void SendBrkBtnClick();
    // Asks for a file and sends it; while a file goes out the button reads "Cancel" and a click
    // stops the transfer.
    void SendFileBtnClick();

    // One line at the end of a transmit memo (what IMacroHost::appendTxMemoLine does).
    static void appendMemoLine(QPlainTextEdit* memo, const QString& line);
    // The characters a key press types, as bytes: Enter 13, Backspace 8, Ctrl+letter its control
    // code, text above U+00FF "?". Empty for keys that type nothing (arrows, F-keys, Delete).
    static std::string typedBytes(int key, Qt::KeyboardModifiers modifiers, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sendTypedLine();

    TTransmitWidgets m_w;
    QPointer<QPushButton> m_sendFileBtn;
    IMacroHost* m_host;
    common::IDialogs* m_dialogs;
    TMacroSender m_macros;
    TKeySender m_keys;
    TFileSender m_files;
};

} // namespace tx
