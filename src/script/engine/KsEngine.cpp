// Script engine: life cycle, error state, resources, running the main block, TOBJECT's methods
// and the error routines.
#include "script/engine/KsEngineParts.h"

#include <algorithm>
#include <new>
#include <stdexcept>

// Holds the engine's life cycle: reset clears everything and registers the base types, constants
// and TOBJECT's methods, RunScript executes the main block of a loaded script, and Cleanup tears
// the loaded state down again. A single error record is shared by all of it; the first failure
// stays in it until it is cleared with code 0. Native methods and routines receive their arguments
// as a list and report an error code, with 0 for success. The host takes part through optional
// callbacks for line checks, polling and memory use.
TKsEngine::TKsEngine(void* hostData)
    : HostData(hostData)
    , m_types(std::make_unique<TKsTypeList>())
{
    m_load.units.Add("SYSTEM");
    // Room for the pools up front: returning a value to them never allocates, so clean-up that
    // runs while memory is exhausted cannot throw.
    m_eval.valuePool.reserve(kPoolValues);
    m_call.argsPool.reserve(kPoolArgs);
}

TKsEngine::~TKsEngine()
{
    Cleanup();
    clearRoutines();
    m_globals.Clear();
    clearCode();
    // The pools hold plain pointers, so their contents are deleted by hand. This comes after the
    // clearing above, which may still hand values back to them.
    for (TKsVariant* v : m_eval.valuePool)
        delete v;
    for (TKsVarList* l : m_call.argsPool)
        delete l;
    m_types->Clear();
}

// ---- Error state --------------------------------------------------------------------------------

void TKsEngine::RunError(uint16_t code)
{
    RunErrorWithParam(code, {});
}

// Code 0 clears the error; any other code is recorded only if none is pending, so callers further
// up can report their own failure without hiding the cause. The position is read from the current
// parser, so an error should be raised before the token it concerns is passed.
void TKsEngine::RunErrorWithParam(uint16_t code, std::string_view param)
{
    if (code == 0) {
        // A position of -1 means that none is recorded. Clearing is requested often, and this test
        // skips the string work when there is nothing to clear.
        if (m_error.Code != 0 || m_error.Pos != -1) {
            m_error.Code = 0;
            m_error.Pos = -1;
            m_error.Param.clear();
            m_error.Module.clear();
        }
        return;
    }
    if (m_error.Code != 0)
        return;
    m_error.Code = code;
    m_error.Pos = m_p->Position();
    m_error.Param.assign(param);
    m_error.Module = m_load.moduleName;
}

uint16_t TKsEngine::RunLine(int32_t position)
{
    return OnRunLine ? OnRunLine(HostData, this, position) : 0;
}

// Asks the host whether to go on at the current position. Code 0 continues and clears a leftover
// error; any other code becomes the run error and the false result stops execution.
bool TKsEngine::lineCheckCall()
{
    const uint16_t code = RunLine(m_p->Position());
    if (code == 0) {
        if (m_error.Code != 0 || m_error.Pos != -1) // the state is clear already as a rule
            RunError(0);
        return true;
    }
    RunError(code);
    return false;
}

// ---- Life cycle ---------------------------------------------------------------------------------

void TKsEngine::clearCode()
{
    m_code.reset();
}

// Drops the loaded script and everything it created, leaving an engine without types that must go
// through reset before the next load. The order matters: resources and instances go first, while
// the routines and types they may refer to still exist. m_error is not touched here.
void TKsEngine::Cleanup()
{
    clearCode();
    m_lastError = TKsError {};
    m_blockDepth = 0;
    m_globals.Clear();
    // Newest first, so a resource that builds on an older one is freed before it. An entry without
    // a free routine is merely forgotten.
    for (auto it = m_resources.rbegin(); it != m_resources.rend(); ++it)
        if (it->freeProc)
            it->freeProc(HostData, it->object);
    m_resources.clear();
    // Objects the script has destroyed are still in this list, because !DESTROY only blanks their
    // fields. This is where the memory of each is given back, once.
    for (TKsObject* o : m_instances)
        delete o;
    m_instances.clear();
    // Routines and the main block refer to the types being dropped, so nothing of the loaded
    // script stays runnable: the next run needs a new load.
    clearRoutines();
    m_load.mainBlockPos = -1;
    m_call.stack.clear();
    m_call.currentArgs = nullptr;
    m_types = std::make_unique<TKsTypeList>();
    // These shortcuts point into the type list that was just replaced. They stay null until
    // registerBaseTypes fills them again.
    m_tyByte = m_tyShortInt = m_tyChar = m_tyWord = m_tySmallInt = m_tyCardinal = m_tyLongInt = nullptr;
    m_tyString = m_tyExtended = m_tyBoolean = m_tyArray = m_tyVarRef = m_tyVariant = m_tyNil = nullptr;
    m_tyObject = m_tyProcAnon = m_tyResource = m_tyProperty = nullptr;
}

void TKsEngine::clearRoutines()
{
    for (TProcedure* p : m_routines)
        delete p;
    m_routines.clear();
    m_routineIndex.clear();
    // The number changes with every clearing, so that a lookup result remembered from before can
    // be told from a current one.
    ++m_routineGen;
}

// Cleanup has to run before the load state is replaced and the types are registered, since it
// drops the type list. The constants come last because they need the Boolean and nil types.
void TKsEngine::reset()
{
    Cleanup();
    m_load = LoadState {};
    m_globals.Clear();
    registerBaseTypes();
    auto addConst = [&](const char* name, TTypeRec* t, bool b) {
        TKsVariant* v = CreateVariant(t);
        v->V.Bool = b;
        // The flag is set after the value has been stored. readDesignator carries it over to the
        // designator, which marks TRUE, FALSE and NIL as not assignable.
        v->Flags |= kKsReadOnly;
        m_globals.Add(v, name);
    };
    addConst("TRUE", m_tyBoolean, true);
    addConst("FALSE", m_tyBoolean, false);
    addConst("NIL", m_tyNil, false);
}

void TKsEngine::registerBaseTypes()
{
    TKsTypeList& t = *m_types;
    m_tyByte = t.Add("BYTE", tyByte, nullptr);
    m_tyShortInt = t.Add("SHORTINT", tyShortInt, nullptr);
    m_tyChar = t.Add("CHAR", tyChar, nullptr);
    m_tyWord = t.Add("WORD", tyWord, nullptr);
    m_tySmallInt = t.Add("SMALLINT", tySmallInt, nullptr);
    m_tyCardinal = t.Add("CARDINAL", tyCardinal, nullptr);
    m_tyLongInt = t.Add("LONGINT", tyLongInt, nullptr);
    // An alias entry that refers to LONGINT, not a separate integer type.
    t.Add("INTEGER", tyAlias, m_tyLongInt);
    m_tyString = t.Add("STRING", tyString, nullptr);
    t.Add("REAL", tyReal, nullptr);
    t.Add("SINGLE", tySingle, nullptr);
    t.Add("DOUBLE", tyDouble, nullptr);
    m_tyExtended = t.Add("EXTENDED", tyExtended, nullptr);
    t.Add("COMP", tyComp, nullptr);
    m_tyBoolean = t.Add("BOOLEAN", tyBoolean, nullptr);
    m_tyResource = t.Add("RESOURCEPOINTER", tyResourcePointer, nullptr);
    m_tyArray = t.Add("!ARRAY", tyArray, nullptr);
    m_tyVarRef = t.Add("!VAR", tyVarRef, nullptr);
    m_tyVariant = t.Add("VARIANT", tyVariant, nullptr);
    // The class description is passed to Add as a plain pointer and then given to Desc, which owns
    // it from there on. cls stays usable below for adding the methods.
    auto* cls = new TKsClassType;
    m_tyObject = t.Add("TOBJECT", tyClass, cls);
    m_tyObject->Desc.reset(cls);
    m_tyNil = t.Add("", tyNil, nullptr);
    m_tyProcAnon = t.Add("", tyProcedural, nullptr);
    m_tyProperty = t.Add("", tyProperty, nullptr);
    m_valueEnv.Boolean = m_tyBoolean;
    m_valueEnv.Extended = m_tyExtended;
    m_valueEnv.String = m_tyString;
    m_valueEnv.VarRef = m_tyVarRef;
    // The lambda captures nothing, so it can serve as a plain function pointer; the engine comes
    // back to it through Context.
    m_valueEnv.MemoryAllows
        = [](void* engine, size_t bytes) { return static_cast<TKsEngine*>(engine)->MemoryAllows(bytes); };
    m_valueEnv.Context = this;

    struct MethodDef {
        const char* name;
        uint16_t flags;
        TTypeRec* result;
        const char* param;
    };
    const MethodDef defs[] = {
        { "!CREATE", 2 | kProcConstructor, nullptr, nullptr },
        { "!DESTROY", 2 | kProcDestructor | kProcVirtual, nullptr, nullptr },
        { "!FREE", 2, nullptr, nullptr },
        { "!CLASSNAMEIS", 2, m_tyBoolean, "FTYPE" },
        { "!CLASSNAME", 2, m_tyString, nullptr },
        { "!GETANCESTORS", 2, m_tyString, nullptr },
    };
    // Encodes each signature as the result type's handle, followed for a parameter by its mode,
    // name length, name and type handle. For !CLASSNAMEIS that is the Boolean handle, pmValue, 5,
    // FTYPE and the string handle.
    for (const auto& d : defs) {
        std::string params;
        KsAppendU32(params, handleOf(d.result));
        if (d.param) {
            params.push_back(static_cast<char>(pmValue));
            KsAppendU32(params, static_cast<uint32_t>(std::string_view(d.param).size()));
            params.append(d.param);
            KsAppendU32(params, handleOf(m_tyString));
        }
        TProcedure* p = addRoutine(d.name, 1);
        p->Flags = d.flags;
        p->Handler = &TKsEngine::objectMethodCall;
        p->ClassType = m_tyObject;
        setParams(p, std::move(params));
        cls->Methods.push_back(p);
    }
}

// Tells whether a request still fits the budget, which limits the growth of the heap since the run
// began rather than its total size.
bool TKsEngine::MemoryAllows(size_t bytes)
{
    // A request larger than the whole budget can never fit, so it is refused without asking the
    // heap.
    if (bytes > MemoryBudget)
        return false;
    if (!MemoryInUse || MemoryBudget == SIZE_MAX)
        return true;
    // The heap is asked only for a large request or after 16 MiB of smaller ones (asking walks
    // the allocator's free lists), so that the question costs next to nothing beside the copying
    // it comes with; a run may overshoot its budget by that much.
    constexpr size_t kLargeRequest = 16u << 20, kProbeEvery = 16u << 20;
    // With requests of 1 MiB the first fifteen pass unasked; the sixteenth brings the sum to 16
    // MiB and triggers a measurement, after which counting starts again from zero.
    m_memory.unprobedBytes += bytes;
    if (bytes < kLargeRequest && m_memory.unprobedBytes < kProbeEvery)
        return true;
    m_memory.unprobedBytes = 0;
    const size_t now = MemoryInUse();
    // The heap can be smaller than at the start of the run. That counts as no growth, since the
    // unsigned subtraction would otherwise wrap to a huge number.
    const size_t gained = now > m_memory.heapAtRunStart ? now - m_memory.heapAtRunStart : 0;
    // Comparing with what is left avoids adding two large sizes, which could overflow. With a
    // budget of 100 MiB and 90 gained, 10 more pass and 11 do not.
    return gained <= MemoryBudget && bytes <= MemoryBudget - gained;
}

// The countdown is restarted before the host is asked, so the next poll is a full stride away
// whatever the answer. A code other than 0 becomes the run error.
bool TKsEngine::PollHost()
{
    m_eval.pollCountdown = kPollStride;
    if (!OnPoll)
        return true;
    const uint16_t code = OnPoll(HostData, this);
    return code == 0 || fail(code);
}

// ---- Resources -----------------------------------------------------------------------------------

void TKsEngine::AddResource(TKsFreeProc freeProc, void* object)
{
    m_resources.push_back({ freeProc, object });
}

// Only forgets the entry; the free routine is not called, so the object is the caller's to deal
// with. Searching from the end removes the newest entry if the object was added twice.
void TKsEngine::RemoveResource(void* object)
{
    for (auto it = m_resources.rbegin(); it != m_resources.rend(); ++it)
        if (it->object == object) {
            // A reverse iterator's base lies one place behind its element. For the last of three
            // entries base() is position 3, and stepping on once first gives position 2, the entry
            // itself.
            m_resources.erase(std::next(it).base());
            return;
        }
}

// The free routine must match as well as the object, so a live resource of one kind is not
// accepted where another is expected.
bool TKsEngine::IsValidResource(TKsFreeProc freeProc, void* object) const
{
    for (const auto& r : m_resources)
        if (r.object == object && r.freeProc == freeProc)
            return true;
    return false;
}

// ---- Running ------------------------------------------------------------------------------------

void TKsEngine::recoverFromExhaustion(const EntryState& entry)
{
    // A script asked for more memory than there is (a string doubled without end): the statement
    // fails with "out of memory" and the engine stays usable. The frames that unwound released
    // their temporaries and call records on the way; what the exception skipped is put back as it
    // was when the host entered the engine.
    m_blockDepth = entry.blockDepth;
    // The parser is restored before RunError below, which takes the error position from it.
    m_p = entry.parser;
    // Only the outermost entry may empty these. In a nested entry, where the host has called back
    // into the engine during a run, they still hold the state of the outer run.
    if (m_call.entryDepth == 1) {
        m_eval.operands.clear();
        m_eval.operators.clear();
        m_eval.borrowLow = SIZE_MAX;
        m_call.stack.clear();
        m_call.currentArgs = nullptr;
    }
    RunError(kErrOutOfMemory);
}

// Returns true when the main block ran to its end or was stopped on purpose. Without a main block
// nothing is run, and the result only reflects an error that is already pending.
bool TKsEngine::RunScript()
{
    StackBase stackBase(this);
    m_p = &m_parser;
    m_call.stack.clear();
    if (m_load.mainBlockPos < 0)
        return ErrorCode() == 0;
    // Comes after the test for a main block, so that an error pending from before is not wiped
    // when there is nothing to run.
    RunError(0);
    m_parser.SeekPosition(m_load.mainBlockPos);
    // The starting point for MemoryAllows, which counts only what the heap gains from here on.
    m_memory.heapAtRunStart = MemoryInUse ? MemoryInUse() : 0;
    m_memory.unprobedBytes = 0;
    const EntryState entry = entryState();
    try {
        // The closing period is checked only if the block succeeded; after a failure the parser
        // stands wherever the error happened.
        if (runBlock(nullptr, nullptr, false) && m_parser.Kind() != tkPeriod)
            RunError(kErrPeriodExpected);
    } catch (const std::bad_alloc&) {
        recoverFromExhaustion(entry);
    } catch (const std::length_error&) {
        recoverFromExhaustion(entry);
    }
    // Stopping the script is not a failure, so this one code is cleared and the run counts as
    // successful.
    if (m_error.Code == kErrStop)
        RunError(0);
    m_blockDepth = 0;
    return m_error.Code == 0;
}

// ---- TOBJECT methods and the error routines ------------------------------------------------------

uint16_t TKsEngine::objectMethodCall(
    TKsEngine* e, void*, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    // Entry 0 of the arguments is Self. The methods share this handler and are told apart by their
    // registered names, so a new row in registerBaseTypes needs a branch here too.
    TKsVariant* selfValue = Deref(args->Get(0));
    TKsObject* self = selfValue->Kind() == tyClass ? selfValue->V.Obj : nullptr;
    if (!self)
        return kErrClassNotCreated;
    const std::string& n = routine->Name;
    if (n == "!CREATE")
        return 0;
    if (n == "!DESTROY") {
        if (self->Destroyed)
            return kErrClassAlreadyFreed;
        // What the fields own is freed; the entries stay (blank) until Cleanup, so a designator
        // still holding one while a call destroys the object reads a default value, not freed memory.
        for (int32_t i = 0; i < self->Fields->Count(); ++i) {
            // Type and flags are put back after the reset and before KsInitOwned, so that the
            // blank field keeps its declared type and is set up again as an empty value of it.
            TKsVariant* f = self->Fields->Get(i);
            TTypeRec* t = f->TypeRec;
            const uint8_t flags = f->Flags;
            KsResetValue(f);
            f->TypeRec = t;
            f->Flags = flags;
            KsInitOwned(f);
        }
        self->Destroyed = true;
        return 0;
    }
    if (n == "!FREE") {
        if (self->Destroyed)
            return kErrClassAlreadyFreed;
        // TOBJECT's Destroy as the runtime class overrides it.
        TProcedure* d = e->findMethod(e->m_tyObject, "DESTROY", 0, false);
        if (!d)
            return kErrCommandNotSupported;
        // Dispatched on the object's own class, so a Destroy written in the script runs even
        // though the search began at TOBJECT.
        d = e->dispatchVirtual(d, self->Class);
        ArgsRef a(e, e->methodArgs(d, self));
        bool ok = true;
        e->releaseTemp(e->invoke(d, a.get(), self, ok));
        // A failing Destroy has already recorded its error; its code is passed on so that !FREE
        // fails with the same one.
        return ok ? 0 : e->ErrorCode();
    }
    // Runs from the object's own class up to the root, whose parent is null.
    std::vector<std::string> chain;
    for (TTypeRec* c = self->Class; c; c = static_cast<TKsClassType*>(c->Ext)->Parent)
        chain.push_back(c->Name);
    if (n == "!CLASSNAMEIS") {
        // Compared in upper case against the whole chain, so the answer is true for any ancestor's
        // name as well as for the class itself.
        const std::string want = KsUpperCase(GetString(args->Get(1)));
        SetBoolean(result, std::find(chain.begin(), chain.end(), want) != chain.end());
        return 0;
    }
    if (n == "!CLASSNAME") {
        SetString(result, self->Class->Name);
        return 0;
    }
    if (n == "!GETANCESTORS") {
        // Joins the chain from the root down: a class TB derived from TA gives TOBJECT.TA.TB.
        std::string s;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            s += (s.empty() ? "" : ".") + *it;
        SetString(result, s);
        return 0;
    }
    return kErrCommandNotSupported;
}

namespace {

// Pairs a routine's declaration with the code behind it. The function is handed the error that a
// TRY caught, which is kept apart from the one currently pending.
struct TErrorRow : TKsRoutineRow {
    uint16_t (*Function)(TKsEngine* e, const TKsError& last, TKsVariant* result, TKsVarList* args);
};

// The error routines in the order they are registered.
const TErrorRow kErrorRoutines[] = {
    { { "function GetLastErrorCode: word;",
          "The code of the error a TRY caught; 0 once an EXCEPT part has ended." },
        [](TKsEngine*, const TKsError& last, TKsVariant* result, TKsVarList*) -> uint16_t {
            SetInteger(result, last.Code);
            return 0;
        } },
    { { "function GetLastErrorParam: string;", "The parameter text of that error." },
        [](TKsEngine*, const TKsError& last, TKsVariant* result, TKsVarList*) -> uint16_t {
            SetString(result, last.Param);
            return 0;
        } },
    { { "function GetLastErrorModule: string;", "The module in which it happened." },
        [](TKsEngine*, const TKsError& last, TKsVariant* result, TKsVarList*) -> uint16_t {
            SetString(result, last.Module);
            return 0;
        } },
    { { "function GetLastErrorAsString: string;",
          "The message of that error, as the script window shows it." },
        [](TKsEngine*, const TKsError& last, TKsVariant* result, TKsVarList*) -> uint16_t {
            SetString(result, KsErrorText(last.Code, last.Param));
            return 0;
        } },
    { { "procedure RaiseError(ErrorCode: Word; Param: string);",
          "Raises a run-time error with param as its text; a code below 32768 becomes 32777. A TRY "
          "catches it." },
        [](TKsEngine* e, const TKsError&, TKsVariant*, TKsVarList* args) -> uint16_t {
            uint16_t code = static_cast<uint16_t>(GetInteger(args->Get(0)));
            // Tests the top bit after the value was cut to 16 bits: 5 is replaced, 32768 is kept,
            // and 70000 has become 4464 and is replaced too.
            if (!(code & 0x8000))
                code = kErrScriptRaised;
            // Recorded here together with its text. When the returned code is reported again, the
            // pending error stays as it is and keeps that text.
            e->RunErrorWithParam(code, GetString(args->Get(1)));
            return code;
        } },
    { { "function GetLastErrorPosition: Longint;", "The position in the script text where it happened." },
        [](TKsEngine*, const TKsError& last, TKsVariant* result, TKsVarList*) -> uint16_t {
            SetInteger(result, last.Pos);
            return 0;
        } },
};

} // namespace

uint16_t TKsEngine::errorRoutineCall(
    TKsEngine* e, void*, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    // The cast holds only for rows of kErrorRoutines, which the comparison of the handler confirms
    // before the row is used.
    const auto* row = static_cast<const TErrorRow*>(routine->Row);
    if (!row || routine->Handler != &errorRoutineCall)
        return 0;
    return row->Function(e, e->m_lastError, result, args);
}

void TKsEngine::RegisterErrorRoutines()
{
    // Registration follows table order. The table has static storage, so the row a routine points
    // to outlives the engine's routines.
    for (const TErrorRow& row : kErrorRoutines)
        RegisterRoutine(&errorRoutineCall, row);
}
