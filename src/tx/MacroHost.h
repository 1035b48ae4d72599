// What the transmit paths need around them: the transmit area they read their options from and
// show their sends in, and the other windows that macro commands act on.
#pragma once

#include <QString>

namespace tx {

// The transmit area: its options, its memo and counter, and where its notes go. The transmit
// binder is the one in the program; tests and the headless runner have their own.
class ITransmitArea {
public:
    virtual ~ITransmitArea() = default;

    virtual int sendDelay() const = 0; // the send delay, 0..1000 ms
    virtual bool rtsOnTx() const = 0; // handshaking choice is "RTS on TX"
    virtual bool rtsInvert() const = 0; // "invert" is checked

    // One line at the end of the transmit memo (Latin-1: character n is byte n).
    virtual void appendTxMemoLine(const QString& line) = 0;
    // Adds n to TxByteCount. showNow: write the Rx and Tx counter panels at once (per-key
    // typing does; macros leave it to the regular panel refresh).
    virtual void addTxByteCount(int n, bool showNow) = 0;
    // A modal message box (returns when the user closed it).
    virtual void showMessage(const QString& text) = 0;
    // A note in status bar panel 4 (a skipped "%M", file sending).
    virtual void showStatusMessage(const QString& text) = 0;
};

// The macro commands that act on other windows.
class IMacroHost {
public:
    virtual ~IMacroHost() = default;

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
};

} // namespace tx
