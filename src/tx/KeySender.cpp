// Per-key typing and the BREAK button.
#include "tx/KeySender.h"

#include "serial/SerialDriver.h"
#include "tx/PumpDelay.h"

namespace tx {

TKeySender::TKeySender(serial::TSerialDriver* driver, IMacroHost* host)
    : m_driver(driver)
    , m_host(host)
{
}

void TKeySender::sendTypedKey(unsigned char key, bool crlf)
{
    if (!m_driver || !m_driver->IsOpen())
        return;
    // One per key, also when Enter goes out as two bytes.
    m_host->addTxByteCount(1, true);
    const bool rts = m_host->rtsOnTx();
    const bool invert = m_host->rtsInvert();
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
