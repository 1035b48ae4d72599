// SendMacro: encodes a macro string, carries out its commands and sends its bytes one by one.
#pragma once

#include "tx/MacroEncoder.h"
#include "tx/DesktopShell.h"
#include "tx/MacroHost.h"

#include <string>

namespace serial {
class TSerialDriver;
}

namespace tx {

// A "%M" nests at most this deep; a deeper one is skipped with a status-bar note, and so is
// every further "%M" until the outermost one has returned.
inline constexpr int kMaxMacroNesting = 16;

// The one entry point for macro strings. Re-entrant: a call made while another call waits
// (a repeat timer, a received line, a hot key during a %DLY, %BRK or RTS wait) runs to the end
// before the waiting call goes on, so its bytes go out between two bytes of the waiting one.
class TMacroSender {
public:
    // All must outlive the sender. area is what a send reads and shows; host and shell are what
    // the macro commands act on.
    TMacroSender(serial::TSerialDriver* driver, ITransmitArea* area, IMacroHost* host, IDesktopShell* shell);

    // Encodes text (commands act through the host, the shell and the driver while encoding) and, when
    // the port is open, sends every entry: the memo line, RTS on TX, the waits, the bytes as
    // single-byte writes, then the counter. Returns when every byte has been handed to the port.
    // Too long: the "Macro string is too long!" message and nothing else.
    void SendMacro(const std::string& text);

    void setDriver(serial::TSerialDriver* driver) { m_driver = driver; }
    int nestingDepth() const { return m_depth; }

private:
    class TCommands;
    void sendEntries(const std::vector<TMacroEntry>& entries);

    serial::TSerialDriver* m_driver;
    ITransmitArea* m_area;
    IMacroHost* m_host;
    IDesktopShell* m_shell;
    int m_depth = 0; // "%M" calls active on the stack
    bool m_nestingCut = false; // the limit was hit: the rest of this %M chain sends no macros
};

// The text the type-and-send line sends: the line itself, plus "#013" (or "#013#010" when
// crlf) when plusCR is on. The appended escapes count towards the 128-character limit.
std::string typedLineMacro(const std::string& line, bool plusCR, bool crlf);

} // namespace tx
