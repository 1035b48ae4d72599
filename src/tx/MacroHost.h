// What the transmit paths need from the main window: its settings, counters, memo, status
// bar, message boxes and the tool windows that macro commands drive.
#pragma once

#include <QString>

namespace tx {

class IMacroHost {
public:
    virtual ~IMacroHost() = default;

    // --- transmit settings of the main window ---
    virtual int sendDelay() const = 0; // the send delay, 0..1000 ms
    virtual bool rtsOnTx() const = 0; // handshaking choice is "RTS on TX"
    virtual bool rtsInvert() const = 0; // "invert" is checked

    // --- what a send shows ---
    // One line at the end of the transmit memo (Latin-1: character n is byte n).
    virtual void appendTxMemoLine(const QString& line) = 0;
    // Adds n to TxByteCount. showNow: write the Rx and Tx counter panels at once (per-key
    // typing does; macros leave it to the regular panel refresh).
    virtual void addTxByteCount(int n, bool showNow) = 0;
    // A modal message box (returns when the user closed it).
    virtual void showMessage(const QString& text) = 0;
    // A short note in the status bar.
    virtual void showStatusMessage(const QString& text) = 0;
    // Status bar panel 4 (file sending).
    virtual void setFileStatus(const QString& text) = 0;

    // --- what macro commands act on ---
    // Sends macro n (1..24) as the macro window's send button bMacro<n> does.
    virtual void sendMacroNumber(int n) = 0;
    // The log buttons' actions, each only while that button is enabled.
    virtual void pressStartLog() { }
    virtual void pressStopLog() { }
    // The script window. Until it exists these do nothing.
    virtual bool scriptRunning() const { return false; }
    virtual void pressScriptStop() { }
    // Loads file into the script editor; false when it cannot be read (the error is shown).
    virtual bool loadScriptFile(const QString& file)
    {
        (void)file;
        return true;
    }
    virtual void pressScriptRun() { } // returns when the run has ended
    // The desktop shell (tx/DesktopShell.h gives the real ones). Failures are ignored.
    virtual void runCommandLine(const QString& command) = 0;
    virtual void openDocument(const QString& address) = 0;
};

} // namespace tx
