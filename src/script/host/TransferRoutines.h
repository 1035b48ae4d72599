// File transfers for scripts: XMODEM and YMODEM over the program's port, so a board can be
// flashed from a script (also a headless one).
#pragma once

#include "script/engine/KsEngine.h"

#include <array>
#include <string_view>

namespace host {

// Registered after the port and host routines and the dialogue routines, in this order.
inline constexpr std::array<std::string_view, 4> kTransferRoutineDeclarations = {
    "function XmodemSend(fileName: string): boolean",
    "function XmodemReceive(fileName: string): boolean",
    "function YmodemSend(fileName: string): boolean",
    "function YmodemReceive(folder: string): boolean",
};

// Registers the declarations above, served by ScriptTransferCall.
void RegisterTransferRoutines(TKsEngine& engine);

// Runs the transfer to its end while events go on and returns True when it completed. Stop
// cancels it (the other side is told) and the routine returns False once it has ended. A
// transfer that cannot start or fails writes its message as a line of the script's output
// (the debug pane; standard output when headless) and shows it in status panel 4.
uint16_t ScriptTransferCall(
    TKsEngine* owner, void* hostData, TProcedure* routine, TKsVariant* result, TKsVarList* args);

} // namespace host
