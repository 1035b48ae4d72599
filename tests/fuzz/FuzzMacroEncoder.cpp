// Fuzzer: the macro encoder on any string, with commands that record what they were asked.
// Checks what every encoding must keep: at most 128 entries, too-long strings refused whole.
#include "tx/MacroEncoder.h"

#include <cstdlib>

namespace {

class CountingCommands final : public tx::IMacroCommands {
public:
    int calls = 0;
    bool scriptStart(const QString&) override { return ++calls % 2 == 0; }
    void scriptStop() override { ++calls; }
    void logStart() override { ++calls; }
    void logStop() override { ++calls; }
    void openDocument(const QString&) override { ++calls; }
    void sendMacroNumber(int n) override
    {
        if (n < 1 || n > 12)
            std::abort(); // only %M01..%M12 reach the macro set
        ++calls;
    }
    void runCommandLine(const QString&) override { ++calls; }
    void setBaudRate(serial::TBaudRate) override { ++calls; }
    void timedBreak(int ms) override
    {
        if (ms < 0 || ms > 9999)
            std::abort();
        ++calls;
    }
    void showMessage(const QString&) override { ++calls; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CountingCommands commands;
    const tx::TMacroEncoding enc = tx::TMacroEncoder::encode(text, commands);
    if (enc.entries.size() > 128)
        std::abort();
    if (enc.status == tx::TMacroEncoding::Status::TooLong && (!enc.entries.empty() || commands.calls != 0))
        std::abort();
    for (const tx::TMacroEntry& e : enc.entries) {
        if (e.delayMs < 0 || e.delayMs > 9999)
            std::abort();
    }
    return 0;
}
