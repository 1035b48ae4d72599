// The hand-driven sends that bypass the macro language: per-key typing and the BREAK button.
#pragma once

#include "tx/MacroHost.h"

namespace serial {
class TSerialDriver;
}

namespace tx {

class TKeySender {
public:
    // Both must outlive the sender.
    TKeySender(serial::TSerialDriver* driver, ITransmitArea* area);

    // One key typed into the transmit memo (13 for Enter, 8 for Backspace, control codes for
    // Ctrl combinations). With the port open: counts 1 and shows the counters at once, raises
    // RTS around the key when "RTS on TX" is chosen, and sends Enter as CR LF (one write) when
    // crlf, otherwise the byte alone. With the port closed nothing is sent or counted.
    void sendTypedKey(unsigned char key, bool crlf);

    // BREAK on and at once off again; nothing on a closed port.
    void breakPulse();

    void setDriver(serial::TSerialDriver* driver) { m_driver = driver; }

private:
    serial::TSerialDriver* m_driver;
    ITransmitArea* m_area;
};

} // namespace tx
