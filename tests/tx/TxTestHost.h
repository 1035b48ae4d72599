// A recording transmit area, macro host and desktop shell for transmit tests: settings the test
// sets, and everything a send shows or asks for, in order.
#pragma once

#include "tx/DesktopShell.h"
#include "tx/MacroHost.h"
#include "tx/MacroSender.h"

#include <QString>
#include <QStringList>
#include <array>

namespace txtest {

class RecordingHost : public tx::ITransmitArea, public tx::IMacroHost, public tx::IDesktopShell {
public:
    int delay = 0;
    bool rts = false;
    bool invert = false;
    QStringList memo;
    QStringList messages;
    QStringList statusMessages;
    QStringList commands;
    int txByteCount = 0;
    int shownNow = 0; // how often the counters were written at once
    std::array<std::string, 24> macroTexts {};
    tx::TMacroSender* sender = nullptr; // for sendMacroNumber

    int sendDelay() const override { return delay; }
    bool rtsOnTx() const override { return rts; }
    bool rtsInvert() const override { return invert; }
    void appendTxMemoLine(const QString& line) override { memo << line; }
    void addTxByteCount(int n, bool showNow) override
    {
        txByteCount += n;
        shownNow += showNow ? 1 : 0;
    }
    void showMessage(const QString& text) override { messages << text; }
    void showStatusMessage(const QString& text) override { statusMessages << text; }
    void sendMacroNumber(int n) override
    {
        commands << QStringLiteral("M%1").arg(n);
        if (sender)
            sender->SendMacro(macroTexts[size_t(n - 1)]);
    }
    bool runCommandLine(const QString& c) override
    {
        commands << "RUN " + c;
        return true;
    }
    bool openDocument(const QString& a) override
    {
        commands << "URL " + a;
        return true;
    }
};

} // namespace txtest
