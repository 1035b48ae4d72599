// Built-in routine library: strings, characters, numbers, arrays, enumerations and types.
#pragma once

#include <cstdint>

#include "script/engine/KsEngine.h"
#include "script/lib/KsStringList.h" // registered right after the built-ins

// Registers the 37 built-in routines (30 without the mathematical ones when noMath is set),
// all served by BuiltinCall. Call it from the host's OnUses("SYSTEM").
void RegisterBuiltins(TKsEngine& engine, bool noMath = false);

// The handler of every built-in routine; runs the function of the routine's table row.
// Returns 0, or 14 "type mismatch", 32770 "out of range" or 32778 "out of memory".
uint16_t BuiltinCall(
    TKsEngine* owner, void* hostData, TProcedure* routine, TKsVariant* result, TKsVarList* args);
