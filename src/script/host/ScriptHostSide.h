// What the script host needs from the rest of the program (the port, the receive slots, the
// main window's controls, the graph) and from whoever shows a script's output (the script
// window, or the command line of a headless run).
#pragma once

#include <QString>
#include <string>

namespace serial {
class TSerialDriver;
}
namespace rx {
struct TRxSlots;
}
namespace automation {
class TGraphRenderer;
}
namespace tx {
class IDesktopShell;
class TFileTransfer;
}

namespace host {

// The program around a script. The main window implements it in the program; the headless
// runner and tests have their own. Every call comes on the UI thread from inside a running
// script, so an implementation may run event handlers (a click handler, a modal box).
class IScriptHostSide {
public:
    virtual ~IScriptHostSide() = default;

    // The program's one serial port (ComSendChr, ComSendStr, ComRead, the modem lines, BREAK,
    // Quit's ClosePort).
    virtual serial::TSerialDriver& SerialDriver() = 0;
    // The slots the receive dispatcher fills: LastRxChar and LastRxLine, read and cleared by
    // ComReadChr and ComReadLn.
    virtual rx::TRxSlots& rxSlots() = 0;
    // The one entry point for macro strings (everything of the macro path applies).
    virtual void SendMacro(const std::string& text) = 0;

    // Select item `index` of BaudRateRG (0 = "600" .. 11 = "115200"), DataBitsRG (0 = "5" ..
    // 3 = "8") or ParityRG (0 = "none" .. 4 = "space") as a user's click does: the group's click
    // handler applies the setting. Selecting the item already selected changes nothing.
    virtual void clickBaudRateItem(int index) = 0;
    virtual void clickDataBitsItem(int index) = 0;
    virtual void clickParityItem(int index) = 0;
    // Presses ConnectBtn (connects when disconnected, disconnects when connected).
    virtual void pressConnectBtn() = 0;

    // Panel 4 of the main window's status bar ("Script is running...", "Script finished").
    virtual void setScriptStatus(const QString& text) = 0;

    // GraphEnabled, the receive graph's plotting switch (the graph window's box is left alone).
    virtual void setGraphEnabled(bool on) = 0;
    // The graph window's picture; null when there is none (the graph routines then do nothing).
    virtual automation::TGraphRenderer* graph() = 0;

    // Asks the application to end once control is back in its event loop, that is after the
    // running script has finished. The main window's own close handling does not run.
    virtual void requestQuit() = 0;

    // The desktop shell the macros use too (RunApl, Browse, OpenFile). No wait; failures are
    // ignored.
    virtual tx::IDesktopShell& desktopShell() = 0;

    // XMODEM and YMODEM over the port (XmodemSend and the others); null where there is none.
    virtual tx::TFileTransfer* fileTransfer() { return nullptr; }
};

// Where a script's output goes and where its input comes from. Texts are byte strings (the
// window shows byte n as the character U+00nn).
class IScriptConsole {
public:
    virtual ~IScriptConsole() = default;
    // Writeln: one more line of output.
    virtual void writeln(const std::string& text) = 0;
    // ShowMessage and the routines' error messages: returns when the user has seen it.
    virtual void showMessage(const std::string& text) = 0;
    // Readln: false when the user cancelled (the script's variable is then emptied).
    virtual bool readLine(std::string& text) = 0;
    // The system's default alert sound, no wait.
    virtual void beep() = 0;
};

} // namespace host
