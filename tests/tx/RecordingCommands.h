// The commands a macro string carries out, recorded as one short line each, in the order the
// encoder calls them: "SCRS[file]", "M3", "BAUD9600", "BRK20", "MSG[text]" ...
#pragma once

#include "tx/MacroEncoder.h"

#include <string>
#include <vector>

namespace txtest {

// name + number, built so GCC 12 sees no overlapping copy.
inline std::string tag(const char* name, int n)
{
    std::string s(name);
    s += std::to_string(n);
    return s;
}

class RecordingCommands final : public tx::IMacroCommands {
public:
    std::vector<std::string> log;
    bool scriptLoads = true; // what scriptStart answers

    bool scriptStart(const QString& f) override
    {
        log.push_back("SCRS[" + f.toStdString() + "]");
        return scriptLoads;
    }
    void scriptStop() override { log.push_back("SCRE"); }
    void logStart() override { log.push_back("LOGS"); }
    void logStop() override { log.push_back("LOGE"); }
    void openDocument(const QString& a) override { log.push_back("URL[" + a.toStdString() + "]"); }
    void sendMacroNumber(int n) override { log.push_back(tag("M", n)); }
    void runCommandLine(const QString& c) override { log.push_back("RUN[" + c.toStdString() + "]"); }
    void setBaudRate(serial::TBaudRate r) override { log.push_back(tag("BAUD", serial::baudRateValue(r))); }
    void timedBreak(int ms) override { log.push_back(tag("BRK", ms)); }
    void showMessage(const QString& t) override { log.push_back("MSG[" + t.toStdString() + "]"); }
};

} // namespace txtest
