// The string list class for scripts: TKsStringList, each object owning one native list.
#pragma once

#include "script/engine/KsEngine.h"

// Declares the script class TKsStringList (Create, Destroy, Clear, GetItem, SetItem, Count, Add,
// Delete) served by StringListCall. Call it from the host's OnUses("SYSTEM"), after the built-ins.
void RegisterStringListClass(TKsEngine& engine);

// The handler of every TKsStringList method; SELF is argument 0. A method on an object whose
// native list was never created or is already destroyed fails with 32769; an object without a
// DATA field fails with 32772. Indices outside 0 to Count - 1 read '' and change nothing.
uint16_t StringListCall(
    TKsEngine* owner, void* hostData, TProcedure* routine, TKsVariant* result, TKsVarList* args);
