// Test host for the conversion and date/time libraries: the engine helper's test host (built-ins,
// error routines, Writeln) plus both libraries, a Bytes routine that spells a string's bytes in
// decimal, and a date/time host with a clock and formats the test sets.
#pragma once

#include <string>

#include "KsTestHost.h"
#include "script/lib/KsConversion.h"
#include "script/lib/KsDateTime.h"

// A clock that answers what the test set, and formats the test chose.
class KsFixedDateTimeHost : public TKsDateTimeHost {
public:
    KsFixedDateTimeHost()
    {
        now = { 2020, 7, 14, 13, 5, 9, 42 };
        formats.ShortDateFormat = "dd/MM/yyyy";
        formats.LongTimeFormat = "HH:mm:ss";
    }
    TKsLocalDateTime CurrentDateTime() override { return now; }
    const TKsDateTimeFormats& Formats() override { return formats; }

    TKsLocalDateTime now;
    TKsDateTimeFormats formats;
};

class KsDataTestHost {
public:
    // With useStdClock the library gets no host of its own and falls back to the system clock.
    explicit KsDataTestHost(bool useStdClock = false)
    {
        TKsEngine::TKsUsesProc base = host.engine.OnUses;
        host.engine.OnUses = [this, base, useStdClock](void* data, TKsEngine* e, const std::string& unit) {
            const uint16_t code = base(data, e, unit);
            if (unit == "SYSTEM") {
                RegisterConversionLibrary(*e);
                RegisterDateTimeLibrary(*e, useStdClock ? nullptr : &clock);
                e->RegisterRoutine(&KsDataTestHost::bytes, "function Bytes(s: string): string");
            }
            return code;
        };
    }

    // The Writeln lines, then "load error ..." or "run error CODE MODULE(POS) TEXT" on failure.
    std::string run(std::string_view script) { return host.run(script); }

    KsFixedDateTimeHost clock;
    KsTestHost host;

private:
    static uint16_t bytes(TKsEngine*, void*, TProcedure*, TKsVariant* result, TKsVarList* args)
    {
        std::string out;
        for (unsigned char c : GetString(args->Get(0))) {
            if (!out.empty())
                out += ' ';
            out += std::to_string(c);
        }
        SetString(result, out);
        return 0;
    }
};
