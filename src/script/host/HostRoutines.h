// The port and host routines for scripts: their declarations and the one handler serving them.
#pragma once

#include "script/engine/KsEngine.h"

#include <array>
#include <string_view>

namespace host {

// The 31 declarations in registration order (the quick help lists them from here too).
inline constexpr std::array<std::string_view, 31> kHostRoutineDeclarations = {
    "procedure ComSendChr(txchr: byte)",
    "function ComReadChr: byte",
    "function ComReadLn: string",
    "procedure ComRead(var s: string; i: LongInt)",
    "procedure Delay(I: LongInt)",
    "procedure Beep",
    "procedure Quit",
    "procedure Graph_Rx(enable: boolean)",
    "procedure Graph_Text(x: integer; y: integer; text: string)",
    "procedure Graph_Clear",
    "procedure Graph_Point(x: integer; y: integer; col: string)",
    "procedure ComSetRTS(state: boolean)",
    "procedure ComSetDTR(state: boolean)",
    "procedure ShowMessage(s: string)",
    "procedure ComSendStr(s: string)",
    "procedure ComSendMacro(s: string)",
    "procedure Writeln(s: string)",
    "procedure Readln(var s: string)",
    "procedure ComBaud(s: string)",
    "procedure ComDataBits(s: string)",
    "procedure ComParity(s: string)",
    "procedure ComConnect",
    "procedure ComSendBreak",
    "function Random(I: Longint): Longint",
    "function StrCpy(s1: string; s2: string): string",
    "procedure RunApl(alpfilename: string)",
    "procedure Browse(url: string)",
    "procedure OpenFile(filename: string)",
    "function GetTimeStr: string",
    "function GetDateStr: string",
    "procedure WriteToFile(filename: string; text: string)",
};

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

// Registers the 31 routines in declaration order, all served by ScriptHostCall, then the
// dialogue routines (ScriptDialogues.h) and the file transfers (TransferRoutines.h). The engine's
// HostData must be the host::TScriptRunner that runs the script.
void RegisterHostRoutines(TKsEngine& engine);

// The handler of every host routine: acts by the routine's upper-case name and returns 0; a
// name it does not know does nothing. Arguments it cannot use are reported in message boxes
// and the script goes on. A file WriteToFile cannot write ends the run (TScriptRunner::abortRun).
uint16_t ScriptHostCall(
    TKsEngine* owner, void* hostData, TProcedure* routine, TKsVariant* result, TKsVarList* args);

} // namespace host
