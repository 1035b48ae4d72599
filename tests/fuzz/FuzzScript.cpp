// Fuzzer: a script text loaded and run as the script window runs it (the same engine settings,
// the libraries that need no window), with a Stop after a bounded number of statements in place
// of the user's Stop button. Standard C++ only, like the engine.
#include "script/engine/KsEngine.h"
#include "script/lib/KsBuiltins.h"
#include "script/lib/KsConversion.h"
#include "script/lib/KsDateTime.h"
#include "script/lib/KsStringList.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// The script window's block depth; an array length and a statement count that keep one input
// to a fraction of a second.
constexpr int32_t kMaxBlockDepth = 1000;
constexpr int32_t kMaxArrayLength = 1 << 20;
constexpr int kStatementsBeforeStop = 200000;
constexpr uint16_t kStopCode = 32773;

struct Host {
    TKsEngine engine { this };
    int statements = 0;
    size_t written = 0;

    Host()
    {
        engine.MaxBlockDepth = kMaxBlockDepth;
        engine.MaxArrayLength = kMaxArrayLength;
        engine.OnUses = [](void*, TKsEngine* e, const std::string& unit) -> uint16_t {
            if (unit != "SYSTEM")
                return 0;
            RegisterBuiltins(*e);
            RegisterStringListClass(*e);
            RegisterConversionLibrary(*e);
            e->RegisterErrorRoutines();
            RegisterDateTimeLibrary(*e);
            e->RegisterRoutine(&Host::writeln, "procedure Writeln(s: string)");
            return 0;
        };
        engine.OnRunLine = [](void* host, TKsEngine*, int32_t) -> uint16_t {
            auto* self = static_cast<Host*>(host);
            return ++self->statements > kStatementsBeforeStop ? kStopCode : 0;
        };
    }

    static uint16_t writeln(TKsEngine*, void* host, TProcedure*, TKsVariant*, TKsVarList* args)
    {
        static_cast<Host*>(host)->written += GetString(args->Get(0)).size();
        return 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One engine for every input, as the window keeps one for every run.
    static Host* host = new Host;
    host->statements = 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (host->engine.LoadText(text))
        host->engine.RunScript();
    // Whatever the outcome, the error state is readable and its text can be made.
    (void)TKsEngine::ErrorText(host->engine.ErrorCode(), host->engine.ErrorParam());
    host->engine.Cleanup();
    return 0;
}
