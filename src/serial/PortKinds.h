// The kinds of port text the driver understands, one row each, for the port box and the help.
#pragma once

#include <string_view>

namespace serial {

struct TPortKind {
    std::string_view written; // how the port text is written
    std::string_view meaning;
    std::string_view example; // a port text of this kind; "" when the port box lists no example
};

// The network rows' examples are offered in the port box after the scanned ports.
inline constexpr TPortKind kPortKinds[] = {
    { "a device name", "A serial device as the system names it, opened exclusively.", "" },
    { "loop://",
        "The built-in loopback plug: every byte sent comes back, RTS drives CTS, DTR drives DSR and CD.",
        "" },
    { "socket://HOST:PORT",
        "Raw TCP to a device server: bytes pass unchanged; line settings and modem lines have no "
        "effect. Connects in the background; a refused or dropped connection is a lost port.",
        "socket://localhost:2000" },
    { "rfc2217://HOST:PORT",
        "Telnet com port control: the line settings, flow control, DTR, RTS and BREAK go to the "
        "server, its modem lines light the LEDs and its line errors show in the status bar.",
        "rfc2217://localhost:2217" },
};

} // namespace serial
