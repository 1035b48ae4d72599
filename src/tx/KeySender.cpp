// Per-key typing and the BREAK button.
#include "tx/KeySender.h"

#include "serial/SerialDriver.h"
#include "tx/PumpDelay.h"

namespace tx {

TKeySender::TKeySender(serial::TSerialDriver* driver, ITransmitArea* area)
    : m_driver(driver)
    , m_area(area)
{
}

void TKeySender::sendTypedKey(unsigned char key, bool crlf)
{
    if (!m_driver || !m_driver->IsOpen())
        return;
    // One per key, also when Enter goes out as two bytes.
    m_area->addTxByteCount(1, true);
    const bool rts = m_area->rtsOnTx();
    const bool invert = m_area->rtsInvert();
    if (rts)
        m_driver->SetRts(!invert);
    if (key == 13 && crlf) {
        m_driver->SendText("\r\n");
    } else {
        const char byte = char(key);
        m_driver->SendBytes(&byte, 1);
    }
    if (rts) {
        PumpDelay(1);
        m_driver->SetRts(invert);
    }
}

void TKeySender::breakPulse()
{
    if (!m_driver || !m_driver->IsOpen())
        return;
    m_driver->SetBreak(true);
    m_driver->SetBreak(false);
}

} // namespace tx
