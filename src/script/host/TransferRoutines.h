// File transfers for scripts: XMODEM and YMODEM over the program's port, so a board can be
// flashed from a script (also a headless one).
#pragma once

#include "script/engine/KsEngine.h"
#include "tx/XModem.h"

#include <span>

namespace host {

// One row of the transfer routine table: declaration, note for the help, what it runs.
struct TTransferRoutine : TKsRoutineRow {
    tx::TTransferProtocol protocol;
    bool sending;
};

// The table, registered after the port and host routines and the dialogue routines, in order.
std::span<const TTransferRoutine> transferRoutines();

// Registers the table, served by ScriptTransferCall.
void RegisterTransferRoutines(TKsEngine& engine);

// Runs the row's transfer to its end while events go on and returns True when it completed.
// Stop cancels it (the other side is told) and the routine returns False once it has ended. A
// transfer that cannot start or fails writes its message as a line of the script's output
// (the debug pane; standard output when headless); the window shows it in status panel 4 too.
uint16_t ScriptTransferCall(
    TKsEngine* owner, void* hostData, TProcedure* routine, TKsVariant* result, TKsVarList* args);

} // namespace host
