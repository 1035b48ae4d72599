// The port and host routines for scripts: their declarations and the one handler serving them.
#pragma once

#include "script/engine/KsEngine.h"

#include <array>
#include <span>
#include <string_view>

namespace serial {
class TSerialDriver;
}

namespace host {

class TScriptRunner;
class IScriptHostSide;
class IScriptConsole;

// What one call of a host routine works with.
struct THostCall {
    TScriptRunner& runner;
    IScriptHostSide& side;
    IScriptConsole& console;
    serial::TSerialDriver& port;
    TKsVariant* result;
    TKsVarList* args;
};

// One row of the host routine table: declaration, note for the help, and the function.
struct THostRoutine : TKsRoutineRow {
    void (*Function)(const THostCall& call);
};

// The table, in registration order (the quick help lists the routines from here too).
std::span<const THostRoutine> hostRoutines();

// The texts ComBaud, ComDataBits and ComParity accept, item i selecting item i of the group.
inline constexpr std::array<std::string_view, 12> kScriptBaudRates = { "600", "1200", "2400", "4800", "9600",
    "14400", "19200", "28800", "38400", "56000", "57600", "115200" };
inline constexpr std::array<std::string_view, 4> kScriptDataBits = { "5", "6", "7", "8" };
inline constexpr std::array<std::string_view, 5> kScriptParities = { "none", "odd", "even", "mark", "space" };

inline constexpr const char* kBaudNotSupportedText = "Scripting Error: baudrate not supported!";
inline constexpr const char* kDataBitsNotSupportedText
    = "Scripting Error: this data bit format is not supported!";
inline constexpr const char* kParityNotSupportedText = "Scripting Error: this parity type is not supported!";
inline constexpr const char* kWrongColourText = "Scripting Error: wrong color! Use R,G,B,0 or 1";

// Registers the table's routines in its order, all served by ScriptHostCall, then the file
// transfers (TransferRoutines.h). The engine's
// HostData must be the host::TScriptRunner that runs the script.
void RegisterHostRoutines(TKsEngine& engine);

// The handler of every host routine: runs the function of the routine's table row and returns
// 0; a routine without a row does nothing. Arguments it cannot use are reported in message boxes
// and the script goes on. A file WriteToFile cannot write ends the run (TScriptRunner::abortRun).
uint16_t ScriptHostCall(
    TKsEngine* owner, void* hostData, TProcedure* routine, TKsVariant* result, TKsVarList* args);

} // namespace host
