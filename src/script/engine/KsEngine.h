// The script engine: loads a script text, runs it by walking its tokens, and offers hosts and
// libraries registration of routines, types and variables, calls, resources and the error state.
//
// A host runs a script by LoadText, then (when ErrorCode() is 0) RunScript, then reads the error
// state, then Cleanup. Nothing is thrown: every operation sets the error state (the first error of
// a run stays) and returns failure.
//
// Libraries follow one pattern: a registration function called from the host's OnUses("SYSTEM")
// registers declarations with RegisterRoutine(handler, "function Name(a: T): R"), and one handler
// serves them all by comparing TProcedure::Name (upper case, "!" prefix for methods). A handler
// reads its arguments from the list (VAR arguments are references: follow them with Deref), writes
// the result with SetInteger/SetReal/SetString/SetBoolean and returns 0 or an error code.
//
// Host classes follow the same pattern: AddClass(name, classText, handler) declares the class and
// serves every method it declares itself with `handler` ("!CREATE", "!COUNT", ...; SELF is
// argument 0, SelfObject gives the instance). A native object lives in a RESOURCEPOINTER field
// (ObjectField finds it) and is registered with AddResource, so that Cleanup frees what a script
// left; IsValidResource lets the handler refuse a stale pointer. Instances stay valid until
// Cleanup, so a native object may keep its TKsObject* as a back reference and hand it to the
// script again with NewObjectValue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "script/engine/KsErrors.h"
#include "script/engine/KsParser.h"
#include "script/engine/KsRoutine.h"
#include "script/engine/KsValue.h"
#include "script/engine/KsValueOps.h"

class TKsEngine;
struct TKsCodeCache;
struct TKsCodeNode;
struct TKsCodeBlock;

// Frees a native object registered as a resource.
using TKsFreeProc = void (*)(void* hostData, void* object);

class TKsEngine {
public:
    using TKsUsesProc
        = std::function<uint16_t(void* hostData, TKsEngine* engine, const std::string& unitName)>;
    using TKsRunLineProc = std::function<uint16_t(void* hostData, TKsEngine* engine, int32_t position)>;
    using TKsExternalProc = std::function<bool(void* hostData, TKsEngine* engine, const std::string& library,
        const std::string& callingConvention, TProcedure* routine, const std::string& externalName)>;

    explicit TKsEngine(void* hostData = nullptr);
    virtual ~TKsEngine();
    TKsEngine(const TKsEngine&) = delete;
    TKsEngine& operator=(const TKsEngine&) = delete;

    // ---- Host settings ----
    void* HostData = nullptr;
    // Called with "SYSTEM" at every load (register everything there) and with each USES name;
    // a non-zero answer to a USES name becomes the load error.
    TKsUsesProc OnUses;
    // The line check before most statements: 0 continues, anything else stops with that code
    // (32773 ends the innermost routine, or the run, without an error).
    TKsRunLineProc OnRunLine;
    // For a host that needs its line check only now and then: a counter it owns, which every
    // statement's line check counts down; OnRunLine is called only when it reaches 0 or below
    // (the host sets it anew there, and sets it to 0 to be asked at the next statement). Null:
    // OnRunLine at every statement.
    int32_t* LineCountdown = nullptr;
    // Called now and then inside one long statement (an expression of thousands of operands, a
    // library routine building a large value), so that a host can keep its window alive and stop
    // the run there: 0 goes on, anything else fails the statement with that code.
    std::function<uint16_t(void* hostData, TKsEngine* engine)> OnPoll;
    // Binds a routine declared EXTERNAL; absent means EXTERNAL declarations fail.
    TKsExternalProc OnExternal;
    int32_t MaxBlockDepth = 2147483647; // nested blocks before error 32778
    int32_t MaxArrayLength = 2147483647; // largest length SetArrayLength accepts
    // Memory a run may take for the values it grows on request (long strings, array elements):
    // a request beyond what is left stops the statement with error 32778 "out of memory" before
    // anything is allocated. What is left is the budget less what the heap gained since the run
    // began, as MemoryInUse reports it; without MemoryInUse each request alone is held to it.
    size_t MemoryBudget = SIZE_MAX;
    std::function<size_t()> MemoryInUse; // bytes the process heap holds now
    // A cap on the native stack a run may use. The engine measures the stack of the thread that
    // enters it and keeps a safety margin below its end (see nativeStackExceeded); this only
    // lowers that, so that deep recursion under a large MaxBlockDepth ends in error 32778.
    size_t NativeStackLimit = SIZE_MAX;
    // Expressions and BEGIN blocks run from their compiled form after their first run
    // (KsCompile.h, KsCompileBody.cpp); false reads every statement and expression from its
    // tokens, the reference the compiled form must match.
    bool CompileEnabled = true;

    // ---- Loading and running ----
    // Tokenizes and pre-scans the text; true when ErrorCode() is 0 afterwards.
    bool LoadText(std::string_view text);
    // Runs the main block; true when it ended without an error. Does nothing without a main block.
    // Memory exhaustion inside the run ends it with error 32778 instead of an exception.
    bool RunScript();
    // Frees what a run left: resources (newest first), object instances, globals and types.
    // A cleaned-up engine must be loaded again before it runs.
    void Cleanup();

    // For library routines doing long work: asks OnPoll; false with its answer set as the error.
    bool PollHost();
    // For the engine and libraries before they grow a value by `bytes`: false when MemoryBudget
    // does not allow it (the caller fails with error 32778 and leaves the value as it was).
    bool MemoryAllows(size_t bytes);
    // What one array element costs in memory, for MemoryAllows: the value, the allocator's
    // header and the element list's pointer.
    static constexpr size_t kArrayElementBytes = kKsArrayElementBytes;
    // Strings shorter than this grow without asking MemoryAllows (they cannot exhaust memory
    // on their own; the arrays that would hold many of them are counted).
    static constexpr size_t kCheckedStringBytes = kKsCheckedStringBytes;

    // ---- Error state ----
    uint16_t ErrorCode() const { return m_error.Code; }
    int32_t ErrorPos() const { return m_error.Pos; }
    const std::string& ErrorParam() const { return m_error.Param; }
    const std::string& ErrorModule() const { return m_error.Module; }
    // Code 0 clears the state; otherwise sets it unless an error is already set.
    void RunError(uint16_t code);
    void RunErrorWithParam(uint16_t code, std::string_view param);
    static std::string ErrorText(uint16_t code, std::string_view param) { return KsErrorText(code, param); }
    // The record a TRY fills when it catches a run-time error.
    const TKsError& LastError() const { return m_lastError; }
    // GetLastErrorCode, GetLastErrorParam, GetLastErrorModule, GetLastErrorAsString, RaiseError,
    // GetLastErrorPosition.
    void RegisterErrorRoutines();

    // ---- Registration (names upper-cased; texts tokenized with a temporary parser) ----
    // "procedure Name(a: T; var b: U)" or "function Name: R"; null when the text is malformed.
    TProcedure* RegisterRoutine(TKsRoutineHandler handler, std::string_view declaration);
    // The same from a library table's row, which the routine keeps (TProcedure::Row).
    TProcedure* RegisterRoutine(TKsRoutineHandler handler, const TKsRoutineRow& row);
    // A host routine with a prepared parameter string (for parameters no declaration can spell).
    TProcedure* AddHostRoutine(TKsRoutineHandler handler, std::string_view upperName, std::string params);
    // A named type from a type text (any type syntax, classes included); null (and the error
    // state cleared) on failure.
    TTypeRec* AddType(std::string_view name, std::string_view typeText);
    // A host class: declares the class from a class text ("class(TParent) private f: T; public
    // constructor Create; function Count: Integer; ... end;") and makes every method the class
    // itself declares a host routine served by `handler`. The handler tells methods apart by
    // TProcedure::Name ("!CREATE", "!COUNT", ...) and finds SELF as argument 0 (SelfObject).
    // Null when the text is not a class declaration (the error state is cleared).
    TTypeRec* AddClass(std::string_view name, std::string_view classText, TKsRoutineHandler handler);
    // A global of that type; null (and the error state cleared) on failure.
    TKsVariant* AddVariable(std::string_view name, std::string_view typeText, bool readOnly);
    TTypeRec* FindTypeByName(std::string_view name) const;
    TTypeRec* TypeFromHandle(uint32_t handle) const { return m_types->ByHandle(handle); }
    TProcedure* FindRoutine(std::string_view name) const;

    void AddResource(TKsFreeProc freeProc, void* object);
    void RemoveResource(void* object);
    bool IsValidResource(TKsFreeProc freeProc, void* object) const;

    // ---- Objects, for host classes ----
    // The object argument 0 of a method call holds; null when there is none.
    static TKsObject* SelfObject(const TKsVarList* args);
    // The object's field of that name (any case) declared nearest to its runtime class, any
    // visibility; null when the object has no such field or was destroyed.
    TKsVariant* ObjectField(TKsObject* obj, std::string_view name) const;
    // A new value (owned by the caller, free with DestroyVariant) of the object's runtime class
    // holding the object: for Sender arguments of event handlers and SELF entries of CallRoutine.
    TKsVariant* NewObjectValue(TKsObject* obj) const;
    // The method of that name (any case) declared in the class or its nearest ancestor, any
    // visibility, without virtual dispatch; null when there is none. A handler calls an ancestor's
    // method (a parent constructor) with CallRoutine on it.
    TProcedure* FindMethod(TTypeRec* cls, std::string_view name) const;

    // ---- Calls ----
    // Runs a routine with a host-built argument list (one entry per parameter, SELF first for
    // methods; VAR and CONST entries are references). Returns the result (owned by the caller)
    // or null; the error state tells failure.
    TKsVariant* CallRoutine(TProcedure* routine, TKsVarList* args);
    TProcedure* CurrentRoutine() const { return m_call.stack.empty() ? nullptr : m_call.stack.back(); }
    TKsVarList* CurrentArgs() const { return m_call.currentArgs; }

    // True when the upper-case name is SELF, a unit, a routine, a type, (when asked) a global,
    // or an entry of localList.
    bool IsNameTaken(std::string_view upperName, bool checkGlobals, const TKsVarList* localList) const;

    // ---- Values for libraries ----
    // Stores src into dest by the assignment rules; false with error 14 (or 32776) set.
    bool Assign(TKsVariant* dest, TKsVariant* src);
    TKsVariant* CopyValue(TKsVariant* v);
    TKsVariant* MakeReference(TKsVariant* v) { return ::MakeReference(v, m_tyVarRef); }
    TKsVariant* MakeBoolean(bool b) { return ::MakeBoolean(b, m_tyBoolean); }
    // The name GETTYPE reports: the type's name, "VAR" for an anonymous type.
    std::string TypeName(const TTypeRec* t) const;

    // ---- State ----
    const std::string& ModuleName() const { return m_load.moduleName; }
    bool IsUnit() const { return m_load.isUnit; }
    const TKsStringList& Units() const { return m_load.units; }
    TKsVarList& Globals() { return m_globals; }
    TKsTypeList& Types() { return *m_types; }
    const std::vector<TProcedure*>& Routines() const { return m_routines; }
    int32_t MainBlockPos() const { return m_load.mainBlockPos; }
    int32_t BlockDepth() const { return m_blockDepth; }
    TKsParser& Parser() { return m_parser; }

protected:
    // The line check: calls OnRunLine; its answer becomes the error code.
    virtual uint16_t RunLine(int32_t position);

private:
    friend struct TKsBodyRunner; // compiled blocks (KsCompileBody.cpp)
    using ObjList = std::vector<TKsVariant*>;
    // What reading a designator gave: nothing (the error is set), a variable to read or write in
    // place, or a new value the caller owns and releases.
    enum class DesignatorOutcome : uint8_t { Failed, Variable, Owned };
    struct Designator {
        DesignatorOutcome outcome = DesignatorOutcome::Failed;
        TKsVariant* value = nullptr;
        bool readOnly = false;
    };
    enum class DesignatorMode { Value, Var, Address };
    struct Operand {
        TKsVariant* v;
        bool borrowed; // a variable read in place, copied before anything can change it
    };

    void reset();
    void registerBaseTypes();
    void setParams(TProcedure* p, std::string params);
    TProcedure* addRoutine(std::string_view upperName, uint8_t impl);
    void clearRoutines();
    uint32_t handleOf(TTypeRec* t) const { return t ? t->Handle : 0; }

    // Error helpers
    bool fail(uint16_t code)
    {
        RunError(code);
        return false;
    }
    bool failParam(uint16_t code, std::string_view param)
    {
        RunErrorWithParam(code, param);
        return false;
    }
    bool expect(TKsTokenKind kind, uint16_t code)
    {
        if (m_p->Kind() != kind)
            return fail(code);
        m_p->Next();
        return true;
    }
    bool lineCheck() { return !OnRunLine || (LineCountdown && --*LineCountdown > 0) || lineCheckCall(); }
    bool lineCheckCall();

    // Declarations at load time (KsLoader.cpp)
    bool prescan();
    bool readUses();
    bool readConstSection();
    bool readVarSection(TKsVarList* list, bool global);
    bool readTypeSection();
    bool readNewGlobalName(std::string& name);
    bool readRoutineDeclaration();
    bool readParamList(std::string& params, std::vector<std::string>& names, bool allowConst, bool isFunction,
        const std::string& ownName, bool checkTaken, const TKsClassType* members = nullptr);
    bool readRoutineHeading(bool isFunction, const std::string& name, bool checkTaken,
        const TKsClassType* members, std::string& params);
    bool checkForwards();
    bool skipRoutineBody();
    TTypeRec* readType(bool allowClass, std::string_view newName);
    TTypeRec* readTypeName();
    bool readFieldNames(
        std::vector<std::string>& group, const std::function<bool(const std::string&)>& taken);
    TTypeRec* readRecordType(std::string_view newName);
    TTypeRec* readEnumType(std::string_view newName);
    TTypeRec* readProcType(std::string_view newName);
    // "class of T" and class declarations (KsClass.cpp). Objects are TKsObject (fields first,
    // then property slots); methods are TProcedure entries with ClassType set and a "!" name,
    // listed in TKsClassType::Methods and in Routines.
    TTypeRec* readClassType(std::string_view newName);
    bool readClassFields(TTypeRec* cls, uint8_t visibility);
    bool readClassMethod(TTypeRec* cls, uint8_t visibility);
    bool readClassProperty(TTypeRec* cls, uint8_t visibility);
    bool isOwnMember(const TKsClassType* ct, std::string_view upperName) const;
    bool readStringConstant(std::string& out);

    // Statements (KsExec.cpp)
    bool runBlock(const ObjList* objs, TKsVarList* locals, bool skip);
    bool runBody(const ObjList* objs, TKsVarList* locals, int state);
    bool runStatements(const ObjList* objs, TKsVarList* locals, int state);
    bool skipBlock();
    bool skipSimple();
    bool runAssignOrCall(const ObjList* objs, TKsVarList* locals);
    bool runIf(const ObjList* objs, TKsVarList* locals);
    // The same statements after their line check (compiled blocks hand them over there).
    bool assignOrCallChecked(const ObjList* objs, TKsVarList* locals);
    bool ifChecked(const ObjList* objs, TKsVarList* locals);
    // runBlock of the BEGIN at the cursor through its compiled form (KsCompileBody.cpp): 1 done,
    // 0 failed (error set), -1 not compiled (the cursor unchanged; the walker runs it).
    int runCompiledBlock(const ObjList* objs, TKsVarList* locals);
    // The compiled form of the BEGIN block at token `at` for that frame, compiled when needed;
    // null when it is not compiled.
    TKsCodeBlock* compiledBlock(int32_t at, TKsVarList* locals, bool withSelf);
    // invoke for a script routine called from a compiled block; the error state tells failure.
    TKsVariant* invokeScript(TProcedure* p, TKsVarList* args);
    // What invoke does for a script routine once its arguments (and RESULT) are in `args`:
    // the call record, the body (compiled when it can be), the reader put back.
    // A method's SELF list may come with it, and the place where the body's compiled form was
    // last found.
    bool runScriptFrame(
        TProcedure* p, TKsVarList* args, const ObjList* selfList = nullptr, TKsCodeBlock** known = nullptr);
    bool runCase(const ObjList* objs, TKsVarList* locals);
    bool runWhile(const ObjList* objs, TKsVarList* locals);
    bool runRepeat(const ObjList* objs, TKsVarList* locals);
    bool runFor(const ObjList* objs, TKsVarList* locals);
    bool runWith(const ObjList* objs, TKsVarList* locals);
    bool runTry(const ObjList* objs, TKsVarList* locals);
    // What follows a TRY's protected part: the cursor after it when it ended well (on its EXCEPT,
    // FINALLY, BREAK or CONTINUE), anywhere when it failed.
    bool finishTry(const ObjList* objs, TKsVarList* locals, int32_t tryIndex, bool bodyOk);
    bool evalCondition(const ObjList* objs, TKsVarList* locals, TKsTokenKind stop, bool& out);
    bool atBreakOrContinue() const
    {
        const TKsTokenKind k = m_p->Kind();
        return k == tkBreak || k == tkContinue;
    }

    // Expressions (KsEval.cpp) and designators (KsDesignator.cpp)
    bool evaluate(const ObjList* objs, TKsVarList* locals, TKsTokenKind stop, TKsVariant* dest);
    // The general path of evaluate: operands and operators on the shared lists, then reduced.
    bool evaluateList(const ObjList* objs, TKsVarList* locals, TKsTokenKind stop, TKsVariant* dest);
    bool readOperand(const ObjList* objs, TKsVarList* locals, TKsVariant* dest, size_t base);
    bool readLiteralRun(TKsVariant* out);
    TKsVariant* quickOperand(
        const ObjList* objs, TKsVarList* locals, TKsTokenKind stop, TKsVariant* dest, TKsVariant& literal);
    bool reduce(size_t base, size_t opBase);
    // The value operations (KsValueOps.h) with their error code set as the error state.
    bool binaryOp(Operand& left, TKsVariant* right, uint8_t op);
    bool compareValues(TKsVariant* l, TKsVariant* r, uint8_t op, bool& result)
    {
        const uint16_t code = KsCompare(l, r, op, result);
        return code == 0 || fail(code);
    }
    bool assignCore(TKsVariant* dest, TKsVariant* src)
    {
        const uint16_t code = KsAssign(m_valueEnv, dest, src);
        return code == 0 || fail(code);
    }
    void copyInto(TKsVariant* dest, TKsVariant* src) { KsCopyInto(dest, src); }
    // Fills d (passed by reference: a returned struct costs a store-forwarding stall per read).
    void readDesignator(const ObjList* objs, TKsVarList* locals, DesignatorMode mode, Designator& d);
    bool readSuffixes(const ObjList* objs, TKsVarList* locals, DesignatorMode mode, Designator& d);
    bool materializeBorrowed();
    TKsVariant* acquireTemp(TTypeRec* type);
    // Never throws (the pools have their room reserved), so clean-up on any way out may call it.
    void releaseTemp(TKsVariant* v) noexcept;
    // A temporary owned until it is released or handed on (take), on every way out of a frame,
    // an exception included.
    class TempRef {
    public:
        TempRef(TKsEngine* e, TKsVariant* v)
            : m_e(e)
            , m_v(v)
        {
        }
        ~TempRef()
        {
            if (m_v)
                m_e->releaseTemp(m_v);
        }
        TempRef(const TempRef&) = delete;
        TempRef& operator=(const TempRef&) = delete;
        TKsVariant* get() const { return m_v; }
        TKsVariant* take()
        {
            TKsVariant* v = m_v;
            m_v = nullptr;
            return v;
        }

    private:
        TKsEngine* m_e;
        TKsVariant* m_v;
    };
    TempRef tempRef(TTypeRec* type) { return TempRef(this, acquireTemp(type)); }
    // An argument list (with the values it holds) owned until the end of the frame, an
    // exception included.
    class ArgsRef {
    public:
        ArgsRef(TKsEngine* e, TKsVarList* list)
            : m_e(e)
            , m_list(list)
        {
        }
        ~ArgsRef() { m_e->releaseArgs(m_list); }
        ArgsRef(const ArgsRef&) = delete;
        ArgsRef& operator=(const ArgsRef&) = delete;
        TKsVarList* get() const { return m_list; }

    private:
        TKsEngine* m_e;
        TKsVarList* m_list;
    };

    // Calls (KsCall.cpp)
    bool readArguments(TProcedure* p, TKsVarList* args, const ObjList* objs, TKsVarList* locals);
    TKsVariant* invoke(TProcedure* p, TKsVarList* args, TKsObject* self, bool& ok);
    bool runScriptBody(TProcedure* p, TKsVarList* args, bool withSelf);
    TKsVariant* callFromScript(
        TProcedure* p, const ObjList* objs, TKsVarList* locals, TKsObject* self, bool& ok);
    TKsVarList* acquireArgs();
    void releaseArgs(TKsVarList* args) noexcept;
    // True when the native stack below the host's entry into the engine is used up to the
    // usable part (measured at the entry from the thread's real stack; see StackBase). The
    // address of a local stands for the current depth.
    bool nativeStackExceeded() const
    {
        const char here = 0;
        return m_call.stackBase
            && reinterpret_cast<uintptr_t>(m_call.stackBase) - reinterpret_cast<uintptr_t>(&here)
            > m_call.stackUsable;
    }
    // What a host call into the engine restores when memory runs out part way.
    struct EntryState {
        int32_t blockDepth;
        TKsParser* parser;
    };
    EntryState entryState() const { return { m_blockDepth, m_p }; }
    void recoverFromExhaustion(const EntryState& entry);
    // Inside a run (a TRY's protected part): puts back what the unwound frames could not and
    // sets error 32778; answers false.
    bool exhausted(const EntryState& entry)
    {
        m_blockDepth = entry.blockDepth;
        m_p = entry.parser;
        return fail(kErrOutOfMemory);
    }
    TKsVariant* callRoutine(TProcedure* routine, TKsVarList* args);
    struct StackBase;

    // Classes (KsClass.cpp) and name lookup (KsNames.cpp)
    TProcedure* findRoutineHashed(std::string_view upperName, uint32_t hash) const;
    TProcedure* dispatchVirtual(TProcedure* found, TTypeRec* startClass) const;
    TProcedure* findMethod(TTypeRec* cls, std::string_view upperName, uint32_t hash, bool publicOnly) const;
    TKsVariant* constructObject(
        TTypeRec* cls, TProcedure* ctor, const ObjList* objs, TKsVarList* locals, bool& ok);
    static uint16_t objectMethodCall(
        TKsEngine* owner, void* hostData, TProcedure* routine, TKsVariant* result, TKsVarList* args);
    static uint16_t errorRoutineCall(
        TKsEngine* owner, void* hostData, TProcedure* routine, TKsVariant* result, TKsVarList* args);
    // Index in obj->Fields of the field or property slot found by name, searching from the static
    // class towards TOBJECT (each class: its fields, then its properties); -1 when none is
    // visible. From outside only public members count; from inside also private ones of the
    // static class and protected ones of any class.
    int32_t findMember(const TKsObject* obj, TTypeRec* staticClass, std::string_view upperName, uint32_t hash,
        bool inside) const;
    // Reads a property slot into a new temporary (getter or field); null with the error set.
    TKsVariant* readProperty(TKsVariant* slot);
    // Writes a property slot through its setter or field.
    bool writeProperty(TKsVariant* slot, TKsVariant* value);
    // A designator that ended on a property slot becomes the property's value (not in VAR mode).
    bool resolveProperty(Designator& d);
    void readInherited(const ObjList* objs, TKsVarList* locals, Designator& d);
    // A new argument list holding SELF for a call of method p on self.
    TKsVarList* methodArgs(TProcedure* p, TKsObject* self);

    // ---- Data ----
    TKsParser m_parser;
    TKsParser* m_p = &m_parser; // the parser being read: the script, or a registration text
    // What loading the script set beside its types, globals and routines.
    struct LoadState {
        std::string moduleName = "MAIN";
        bool isUnit = false;
        TKsStringList units;
        int32_t mainBlockPos = -1;
    };
    LoadState m_load;
    // Calls in progress: the routines entered (innermost last) and the innermost's arguments,
    // argument lists kept for reuse, and where the host entered the engine on the native stack
    // with how far below it a run may go (StackBase, nativeStackExceeded).
    struct CallState {
        std::vector<TProcedure*> stack;
        TKsVarList* currentArgs = nullptr;
        std::vector<TKsVarList*> argsPool;
        const char* stackBase = nullptr;
        size_t stackUsable = 0;
        int entryDepth = 0;
    };
    CallState m_call;
    static constexpr size_t kPoolArgs = 256;
    // Expression evaluation: the stacks shared by nested evaluations (indices only, never
    // pointers into them), where borrowed operands may start, temporaries kept for reuse, and
    // the operands the general path reads until the next OnPoll.
    static constexpr size_t kPoolValues = 4096;
    static constexpr uint32_t kPollStride = 4096;
    struct EvalState {
        std::vector<Operand> operands;
        std::vector<uint8_t> operators;
        size_t borrowLow = SIZE_MAX;
        std::vector<TKsVariant*> valuePool;
        uint32_t pollCountdown = kPollStride;
    };
    EvalState m_eval;
    // Memory budget accounting: the heap when the run began, bytes granted since the last probe.
    struct MemoryState {
        size_t heapAtRunStart = 0;
        size_t unprobedBytes = 0;
    };
    MemoryState m_memory;
    std::unique_ptr<TKsTypeList> m_types;
    TKsVarList m_globals;
    std::vector<TProcedure*> m_routines;
    std::unordered_multimap<uint32_t, TProcedure*> m_routineIndex;
    int32_t m_blockDepth = 0;
    std::vector<TKsObject*> m_instances;
    struct Resource {
        TKsFreeProc freeProc;
        void* object;
    };
    std::vector<Resource> m_resources;
    TKsError m_error;
    TKsError m_lastError;

    // Base types of the current type list.
    TTypeRec* m_tyByte = nullptr;
    TTypeRec* m_tyShortInt = nullptr;
    TTypeRec* m_tyChar = nullptr;
    TTypeRec* m_tyWord = nullptr;
    TTypeRec* m_tySmallInt = nullptr;
    TTypeRec* m_tyCardinal = nullptr;
    TTypeRec* m_tyLongInt = nullptr;
    TTypeRec* m_tyString = nullptr;
    TTypeRec* m_tyExtended = nullptr;
    TTypeRec* m_tyBoolean = nullptr;
    TTypeRec* m_tyArray = nullptr;
    TTypeRec* m_tyVarRef = nullptr;
    TTypeRec* m_tyVariant = nullptr;
    TTypeRec* m_tyNil = nullptr;
    TTypeRec* m_tyObject = nullptr;
    TTypeRec* m_tyProcAnon = nullptr;
    TTypeRec* m_tyResource = nullptr;
    TTypeRec* m_tyProperty = nullptr; // anonymous; property slots carry their type in the slot
    // What the value operations take from the engine: base types and the memory check.
    TKsValueEnv m_valueEnv;

    // The entry (not followed) a name names among the locals, then the globals; null when
    // neither has it.
    TKsVariant* findVariable(const TKsToken& t, TKsVarList* locals)
    {
        if (locals) {
            const int32_t i = locals->Find(t.Text, t.Hash);
            if (i >= 0)
                return locals->Get(i);
        }
        const int32_t i = m_globals.Find(t.Text, t.Hash);
        return i >= 0 ? m_globals.Get(i) : nullptr;
    }
    // Drops the compiled form (when the loaded script's tokens change).
    void clearCode();
    uint64_t m_routineGen = 1; // changes whenever the routine list does
    // An expression of integer variables and literals joined by + - * DIV MOD and at most one
    // comparison, computed without the evaluation list: 1 done, 0 not such an expression or
    // anything unusual (the cursor is where it was; the general path reads it again).

    // Compiled expressions (KsCompile.cpp), by token index of the loaded script.
    struct CodeValue {
        int64_t v = 0;
        TTypeRec* type = nullptr; // an integer type or a boolean one
    };
    std::shared_ptr<TKsCodeCache> m_code;
    // evaluate through the compiled form of the expression at the cursor: 1 done, -1 failed
    // (error set), 0 left to the token reader with the cursor unchanged.
    int evaluateCompiled(TKsVarList* locals, TKsTokenKind stop, TKsVariant* dest);
    bool evalCode(int32_t node, TKsVarList* locals, TTypeRec* litType, CodeValue& out);
    bool evalOperand(int32_t node, TKsVarList* locals, TTypeRec* litType, CodeValue& out);
    TKsVariant* codeVariable(TKsCodeNode& node, TKsVarList* locals);
};
