// SendMacro: the commands adapter and the send pass.
#include "tx/MacroSender.h"

#include "serial/SerialDriver.h"
#include "tx/PumpDelay.h"

namespace tx {

// Carries the encoder's commands to the host and the port.
class TMacroSender::TCommands final : public IMacroCommands {
public:
    explicit TCommands(TMacroSender& s)
        : m_s(s)
    {
    }

    bool scriptStart(const QString& file) override
    {
        if (m_s.m_host->scriptRunning())
            m_s.m_host->pressScriptStop();
        if (!m_s.m_host->loadScriptFile(file))
            return false;
        m_s.m_host->pressScriptRun();
        return true;
    }
    void scriptStop() override { m_s.m_host->pressScriptStop(); }
    void logStart() override { m_s.m_host->pressStartLog(); }
    void logStop() override { m_s.m_host->pressStopLog(); }
    void openDocument(const QString& address) override { m_s.m_shell->openDocument(address); }
    void runCommandLine(const QString& command) override { m_s.m_shell->runCommandLine(command); }
    void sendMacroNumber(int n) override
    {
        // A macro that reaches itself through %M would otherwise nest until the stack runs out.
        // Once the limit is hit, every further %M of the same chain is skipped as well: a macro
        // that calls itself twice would otherwise still make 2^16 sends on the way back up.
        if (m_s.m_nestingCut)
            return;
        if (m_s.m_depth >= kMaxMacroNesting) {
            m_s.m_nestingCut = true;
            m_s.m_area->showStatusMessage(
                QStringLiteral("Macros nest deeper than %1 levels: %M%2 was not sent")
                    .arg(kMaxMacroNesting)
                    .arg(n, 2, 10, QLatin1Char('0')));
            return;
        }
        ++m_s.m_depth;
        m_s.m_host->sendMacroNumber(n);
        --m_s.m_depth;
    }
    void setBaudRate(serial::TBaudRate rate) override
    {
        // The port takes the rate; the baud-rate choice shown in the main window stays.
        if (m_s.m_driver)
            m_s.m_driver->setComPortSpeed(rate);
    }
    void timedBreak(int ms) override
    {
        if (m_s.m_driver)
            m_s.m_driver->SetBreak(true);
        PumpDelay(ms);
        if (m_s.m_driver)
            m_s.m_driver->SetBreak(false);
    }
    void showMessage(const QString& text) override { m_s.m_area->showMessage(text); }

private:
    TMacroSender& m_s;
};

TMacroSender::TMacroSender(
    serial::TSerialDriver* driver, ITransmitArea* area, IMacroHost* host, IDesktopShell* shell)
    : m_driver(driver)
    , m_area(area)
    , m_host(host)
    , m_shell(shell)
{
}

void TMacroSender::SendMacro(const std::string& text)
{
    if (m_depth == 0)
        m_nestingCut = false; // a send that is no "%M" starts a chain afresh
    TCommands commands(*this);
    const TMacroEncoding enc = TMacroEncoder::encode(text, commands);
    if (enc.status == TMacroEncoding::Status::TooLong) {
        m_area->showMessage(QString::fromLatin1(kMacroTooLongText));
        return;
    }
    if (enc.status == TMacroEncoding::Status::Aborted)
        return;
    if (!m_driver || !m_driver->IsOpen())
        return; // the commands acted; nothing is sent, shown or counted
    sendEntries(enc.entries);
}

void TMacroSender::sendEntries(const std::vector<TMacroEntry>& entries)
{
    // The memo shows the bytes up to the first zero byte.
    std::string shown;
    shown.reserve(entries.size());
    for (const TMacroEntry& e : entries) {
        if (e.byte == 0)
            break;
        shown += char(e.byte);
    }
    m_area->appendTxMemoLine(QString::fromLatin1(shown.data(), qsizetype(shown.size())));

    const bool rts = m_area->rtsOnTx();
    const bool invert = m_area->rtsInvert();
    if (rts)
        m_driver->SetRts(!invert);
    for (const TMacroEntry& e : entries) {
        // The send delay is read before every byte; when set it replaces the byte's own delay.
        const int sendDelay = m_area->sendDelay();
        if (sendDelay < 1) {
            if (e.delayMs > 0)
                PumpDelay(e.delayMs);
        } else {
            PumpDelay(sendDelay);
        }
        // The port may have been closed while we waited: the driver then drops the byte.
        m_driver->SendText(std::string(1, char(e.byte)));
    }
    m_area->addTxByteCount(int(entries.size()), false);
    if (rts) {
        PumpDelay(100);
        m_driver->SetRts(invert);
    }
}

std::string typedLineMacro(const std::string& line, bool plusCR, bool crlf)
{
    if (!plusCR)
        return line;
    return line + (crlf ? "#013#010" : "#013");
}

} // namespace tx
