// A small script host for tests and benchmarks: the built-ins, the string list class, the error
// routines and a Writeln that collects lines, on one engine set up as the script window sets it up.
#pragma once

#include <string>
#include <string_view>

#include "script/engine/KsEngine.h"
#include "script/lib/KsBuiltins.h"
#include "script/lib/KsStringList.h"

class KsTestHost {
public:
    KsTestHost()
        : engine(this)
    {
        engine.MaxBlockDepth = 1000;
        engine.OnUses = [](void* host, TKsEngine* e, const std::string& unit) -> uint16_t {
            auto* self = static_cast<KsTestHost*>(host);
            if (unit == "SYSTEM") {
                RegisterBuiltins(*e);
                RegisterStringListClass(*e);
                e->RegisterErrorRoutines();
                e->RegisterRoutine(&KsTestHost::writeln, "procedure Writeln(s: string)");
                return 0;
            }
            return self->acceptUnits ? 0 : 32768;
        };
    }

    // Loads and runs; answers the output lines followed by an error line when the load or the
    // run failed: "load error CODE MODULE(POS) TEXT" or "run error CODE MODULE(POS) TEXT".
    std::string run(std::string_view script)
    {
        output.clear();
        if (!engine.LoadText(script)) {
            appendError("load error");
        } else if (!engine.RunScript()) {
            appendError("run error");
        }
        engine.Cleanup();
        return output;
    }

    TKsEngine engine;
    std::string output;
    bool acceptUnits = true;

private:
    void appendError(const char* what)
    {
        output += std::string(what) + " " + std::to_string(engine.ErrorCode()) + " " + engine.ErrorModule()
            + "(" + std::to_string(engine.ErrorPos()) + ") "
            + TKsEngine::ErrorText(engine.ErrorCode(), engine.ErrorParam()) + "\n";
    }
    static uint16_t writeln(TKsEngine*, void* host, TProcedure*, TKsVariant*, TKsVarList* args)
    {
        auto* self = static_cast<KsTestHost*>(host);
        self->output += GetString(args->Get(0));
        self->output += '\n';
        return 0;
    }
};
