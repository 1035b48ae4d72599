// Script dialogues with the device without poll loops: wait for a text, wait for a line.
#pragma once

#include "script/engine/KsEngine.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace serial {
class TSerialDriver;
}

namespace host {

class TScriptRunner;

// Registered after the port and host routines, in this order.
inline constexpr std::array<std::string_view, 2> kDialogueRoutineDeclarations = {
    "function ComWaitFor(s: string; timeoutMs: integer): boolean",
    "function ComReadLnWait(timeoutMs: integer): string",
};

// How a wait ended.
enum class TWaitEnd { Met, TimedOut, Stopped };

// Lets events run, as Delay does (sleeping in the event dispatcher between events, so a wait
// costs no CPU), until met() is true, timeoutMs have passed, or the run is stopped (Stop, or a
// routine that ended the run). met() is asked before the first wait and after every round of
// events. A timeout of 0 or less processes pending events once.
TWaitEnd waitWhileRunning(TScriptRunner& runner, int timeoutMs, const std::function<bool()>& met);

// ComWaitFor: true as soon as the bytes the port delivers from this call on contain text (an
// empty text is found at once); false on timeout or Stop. The bytes still take their usual way
// (receive box, log, LastRxChar, LastRxLine).
bool comWaitFor(TScriptRunner& runner, serial::TSerialDriver& port, const std::string& text, int timeoutMs);
// ComReadLnWait: the oldest line of the queue of completed lines (the lines LastRxLine gets,
// kept from the start of the program, at most 1000), waiting for one when the queue is empty;
// '' on timeout or Stop.
std::string comReadLnWait(TScriptRunner& runner, int timeoutMs);

// Registers the declarations above, served by ScriptDialogueCall.
void RegisterDialogueRoutines(TKsEngine& engine);
uint16_t ScriptDialogueCall(
    TKsEngine* owner, void* hostData, TProcedure* routine, TKsVariant* result, TKsVarList* args);

} // namespace host
