// Script engine benchmarks: runs a script file through an engine set up as the script window
// sets it up (built-ins, MaxBlockDepth 1000) and prints the best run time in seconds.
// Scripts check their own result with Check(condition); a failed check or a script error
// makes the run fail.
#include <algorithm>
#include <chrono>
#include <iostream>

#include "KsScriptFile.h"
#include "script/engine/KsEngine.h"
#include "script/lib/KsBuiltins.h"

namespace {

bool g_checkFailed = false;

uint16_t check(TKsEngine*, void*, TProcedure*, TKsVariant*, TKsVarList* args)
{
    if (!GetBoolean(args->Get(0)))
        g_checkFailed = true;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: ks_bench SCRIPT.ksc [REPEATS]\n";
        return 2;
    }
    const std::optional<std::string> file = ksfile::readScriptFile(argv[1]);
    if (!file)
        return 2;
    const std::string& text = *file;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    TKsEngine engine;
    engine.MaxBlockDepth = 1000;
    engine.OnUses = [](void*, TKsEngine* e, const std::string& unit) -> uint16_t {
        if (unit == "SYSTEM") {
            RegisterBuiltins(*e);
            e->RegisterErrorRoutines();
            e->RegisterRoutine(&check, "procedure Check(ok: boolean)");
        }
        return 0;
    };
    double best = 1e9;
    for (int r = 0; r < repeats; ++r) {
        if (!engine.LoadText(text)) {
            std::cerr << "load error " << engine.ErrorCode() << " at " << engine.ErrorPos() << "\n";
            return 1;
        }
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = engine.RunScript();
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok || g_checkFailed) {
            std::cerr << "run error " << engine.ErrorCode() << " at " << engine.ErrorPos() << " "
                      << TKsEngine::ErrorText(engine.ErrorCode(), engine.ErrorParam())
                      << (g_checkFailed ? " (check failed)" : "") << "\n";
            return 1;
        }
        engine.Cleanup();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    std::cout << best << "\n";
    return 0;
}
