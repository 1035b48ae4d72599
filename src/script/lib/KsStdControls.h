// The standard controls library for scripts: TButton, TEdit, TLabel and TMemo, all derived from
// the forms library's TControl (see KsForms.h for what every control shares).
#pragma once

#include "script/engine/KsEngine.h"

// Registers TBUTTON, TEDIT, TLABEL and TMEMO, all served by StdControlCall. Call it from the
// host's OnUses("SYSTEM") right after RegisterFormsLibrary.
void RegisterStdControlsLibrary(TKsEngine& engine);

// The handler of every method of the four classes; runs the function of the method's table row.
// An object without an FControl field, or (except Create) without its native control of the
// class's kind, gives 32772. Create(AParent) builds the native control and runs TControl's Create
// with AParent, passing on its error (the native control is then dropped). TEdit and TMemo texts
// are byte strings (a memo's lines joined by CR LF); characters that have no byte read as "?".
uint16_t StdControlCall(
    TKsEngine* owner, void* hostData, TProcedure* routine, TKsVariant* result, TKsVarList* args);
