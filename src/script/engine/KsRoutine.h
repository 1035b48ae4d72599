// Routine records: script routines and host routines as the engine, its libraries and the value
// operations see them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/engine/KsValue.h"

class TKsEngine;

// A host routine: writes `result` (null for a procedure) from `args` and returns an error code
// (0 success; 32773 also counts as success).
using TKsRoutineHandler = uint16_t (*)(
    TKsEngine* owner, void* hostData, TProcedure* routine, TKsVariant* result, TKsVarList* args);

// The direct form a host routine may have besides its handler, when it only computes its result
// from its value arguments: it reads and changes nothing else, calls nothing back into the
// engine (but MemoryAllows), and fails only by the code it returns. The compiled form then calls
// it with the arguments as they are, without a list or a result value; the handler is still
// what everything else calls (KsCallDirect serves a handler from the direct form). Both must
// give the same for the same arguments.
// Only the field of the parameter's or the result's kind is set.
struct TKsDirectArg {
    std::string_view text; // a parameter of type string
    int64_t value; // an integer parameter's value, a Char's code, a boolean's 0 or 1
    long double real; // a real parameter's value, as its type holds it
};
struct TKsDirectCall {
    TKsEngine* engine;
    const TKsDirectArg* args; // by parameter, read by its type
    std::string* text; // a function of type string sets its result here (it holds an older one)
    int64_t value; // an integer function's result (truncated to its type), a Char's, a boolean's
    long double real; // a real function's result (rounded to its type)
};
using TKsDirectFunction = uint16_t (*)(TKsDirectCall& call);
constexpr size_t kKsDirectParams = 4; // the most parameters a direct form takes

// Reads value, an argument of a parameter of type `type`, as a direct form takes it: a text in
// place (or, from a value of another kind, its text made in `made`), a real, or an ordinal.
void KsReadDirectArg(const TTypeRec* type, const TKsVariant* value, TKsDirectArg& arg, std::string& made);

// Runs the direct form f of routine p as its handler would run: each argument read from the list
// by its parameter's type, the result set into result by its type. 14 "type mismatch" for a
// routine of more than kKsDirectParams parameters or one that is not all value parameters.
uint16_t KsCallDirect(TKsDirectFunction f, TKsEngine* owner, const TProcedure* p, TKsVariant* result,
    TKsVarList* args);

// A row of a library's routine table: the declaration scripts call the routine by and one line
// for the help. A library derives its rows from this, adding the function that serves the
// routine, and registers each with RegisterRoutine(handler, row); the routine keeps a pointer to
// its row (TProcedure::Row), so the library's one handler reaches the function without a search.
// Rows live as long as the program (static tables).
struct TKsRoutineRow {
    std::string_view Declaration; // "function Copy(s: string; i1, i2: Longint): string"
    std::string_view Note;
    // The routine's name as the declaration spells it: "Copy", or "TForm.Close" for a method
    // (whose declaration is written as its heading, "procedure TForm.Close").
    std::string_view Name() const;
};

struct TKsParam {
    uint8_t Mode = pmValue; // TKsParamMode
    std::string Name; // upper case
    uint32_t Hash = 0;
    TTypeRec* Type = nullptr;
};

// A routine: a script routine (Implementation 0) or a host routine (1).
struct TProcedure {
    TKsEngine* Owner = nullptr;
    uint8_t Implementation = 0;
    uint16_t Flags = 0; // visibility bits 0-1; 0x10 virtual, 0x20 override, 0x40 constructor, 0x80 destructor
    std::string Name; // upper case; methods carry a leading "!"
    std::string Params; // the parameter string (KsValue.h)
    uint32_t NameHash = 0;
    TTypeRec* ClassType = nullptr; // for methods
    int32_t BodyPos = -1; // token position after the header's ';'; -1 while only declared
    TKsRoutineHandler Handler = nullptr; // host routines

    // Decoded from Params when it is set, so that calls never parse the string.
    TTypeRec* ResultType = nullptr;
    std::vector<TKsParam> ParamList;
    int32_t BodyIndex = -1;
    int32_t Seq = 0; // order of registration: the first of equal names wins lookups
    const TKsRoutineRow* Row = nullptr; // the library table's row it was registered from
    TKsDirectFunction Direct = nullptr; // a host routine's direct form, or null
};

enum : uint16_t {
    kProcVirtual = 0x10,
    kProcOverride = 0x20,
    kProcConstructor = 0x40,
    kProcDestructor = 0x80
};
