// The receive dispatcher's line status met by the serial port and the status bar: each block
// reads the port's errors once and shows their text in status panel 3.
#pragma once

#include "rx/ReceiveDispatcher.h"
#include "serial/SerialDriver.h"
#include "serial/ui/LineStatusBinder.h"

namespace app {

class TPortLineStatus final : public rx::IRxLineStatus {
public:
    // Both must outlive this.
    TPortLineStatus(serial::TSerialDriver& driver, serial::TLineStatusBinder& panels)
        : m_driver(driver)
        , m_panels(panels)
    {
    }
    rx::TRxLineErrors readLineErrors() override
    {
        const serial::TLineErrors e = m_driver.ReadLineErrors();
        return { e.frameError, e.overrun };
    }
    void showLineStatus(const QString& text) override { m_panels.setStatus(3, text); }

private:
    serial::TSerialDriver& m_driver;
    serial::TLineStatusBinder& m_panels;
};

} // namespace app
