// Script engine: life cycle, error state, registration, loading and declarations, calls.
#include "script/engine/KsEngine.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <unordered_set>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif
#if defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__) || defined(__DragonFly__)
#include <pthread_np.h>
#endif

namespace {
// The names of one declaration group (A, B, C: T), for the duplicate check: a scan while the group
// is short, a hash set once it is long, so that a list of a hundred thousand names loads in
// linear time. Holds views of token texts, which the parser keeps while it is read.
class NameGroup {
public:
    // False when the name is in the group already.
    bool insert(std::string_view name)
    {
        if (m_set.empty()) {
            if (std::find(m_names.begin(), m_names.end(), name) != m_names.end())
                return false;
            if (m_names.size() < kScanLimit) {
                m_names.push_back(name);
                return true;
            }
            m_set.insert(m_names.begin(), m_names.end());
        }
        return m_set.insert(name).second;
    }
    void clear()
    {
        m_names.clear();
        m_set.clear();
    }

private:
    static constexpr size_t kScanLimit = 16;
    std::vector<std::string_view> m_names;
    std::unordered_set<std::string_view> m_set;
};
} // namespace

namespace {

// The native stack of the calling thread: its lowest address and its size, from the system; a
// null address where the system cannot tell. Stacks grow downwards on every platform served.
struct NativeStack {
    const char* low = nullptr;
    size_t size = 0;
};

NativeStack queryNativeStack()
{
    NativeStack st;
#if defined(__linux__)
    // For the main thread the C library derives the size from the stack limit (ulimit -s).
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr) {
            st.low = static_cast<const char*>(addr);
            st.size = size;
        }
        pthread_attr_destroy(&attr);
    }
#elif defined(__APPLE__)
    const char* high = static_cast<const char*>(pthread_get_stackaddr_np(pthread_self()));
    const size_t size = pthread_get_stacksize_np(pthread_self());
    if (high && size) {
        st.low = high - size;
        st.size = size;
    }
#elif defined(_WIN32)
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    if (low && high > low) {
        st.low = reinterpret_cast<const char*>(low);
        st.size = static_cast<size_t>(high - low);
    }
#elif defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__) || defined(__DragonFly__)
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (pthread_attr_get_np(pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr) {
            st.low = static_cast<const char*>(addr);
            st.size = size;
        }
    }
    pthread_attr_destroy(&attr);
#endif
    return st;
}

// The stack of this thread, asked once (the question reads system tables on some platforms).
const NativeStack& threadNativeStack()
{
    thread_local const NativeStack st = queryNativeStack();
    return st;
}

// Stack a run may use from `base` down: what is left below it less a safety margin, a quarter of
// the stack and at least 512 KiB, for what runs between two checks of the engine (a host routine,
// the window's event processing inside a run). Where the system cannot tell, 1 MiB, which every
// thread the program runs scripts on has.
size_t usableStackBelow(const char* base)
{
    constexpr size_t kMinMargin = 512 * 1024, kFallback = 1024 * 1024;
    const NativeStack& st = threadNativeStack();
    if (!st.low || base <= st.low)
        return kFallback;
    const size_t room = static_cast<size_t>(base - st.low);
    const size_t margin = std::max(kMinMargin, st.size / 4);
    return room > margin ? room - margin : 0;
}

} // namespace

// Remembers where the native stack stood when the host entered the engine, and how far below it
// a run may go.
struct TKsEngine::StackBase {
    TKsEngine* e;
    explicit StackBase(TKsEngine* engine)
        : e(engine)
    {
        if (e->m_entryDepth++ == 0) {
            char probe;
            e->m_stackBase = &probe;
            e->m_stackUsable = std::min(e->NativeStackLimit, usableStackBelow(&probe));
        }
    }
    ~StackBase() { --e->m_entryDepth; }
};

TKsEngine::TKsEngine(void* hostData)
    : HostData(hostData)
    , m_types(std::make_unique<TKsTypeList>())
{
    m_units.Add("SYSTEM");
    // Room for the pools up front: returning a value to them never allocates, so clean-up that
    // runs while memory is exhausted cannot throw.
    m_valuePool.reserve(kPoolValues);
    m_argsPool.reserve(kPoolArgs);
}

TKsEngine::~TKsEngine()
{
    Cleanup();
    clearRoutines();
    m_globals.Clear();
    clearLiterals();
    for (TKsVariant* v : m_valuePool)
        delete v;
    for (TKsVarList* l : m_argsPool)
        delete l;
    m_types->Clear();
}

// ---- Error state --------------------------------------------------------------------------------

void TKsEngine::RunError(uint16_t code)
{
    RunErrorWithParam(code, {});
}

void TKsEngine::RunErrorWithParam(uint16_t code, std::string_view param)
{
    if (code == 0) {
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
    m_error.Module = m_moduleName;
}

uint16_t TKsEngine::RunLine(int32_t position)
{
    return OnRunLine ? OnRunLine(HostData, this, position) : 0;
}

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

void TKsEngine::clearLiterals()
{
    for (auto& l : m_literals)
        delete l.value;
    m_literals.clear();
    for (TKsVariant* v : m_retiredLiterals)
        delete v;
    m_retiredLiterals.clear();
    m_nameSlots.clear();
    m_skipEnd.clear();
    m_exprShape.clear();
    m_exprSteps.clear();
    m_stepPool.clear();
    m_code.reset();
}

void TKsEngine::sizeTokenTables()
{
    const size_t n = static_cast<size_t>(m_parser.Count());
    m_nameSlots.assign(n, NameSlot {});
    m_skipEnd.assign(n, 0);
    m_exprShape.assign(n, 0);
    m_exprSteps.assign(n, 0);
    m_stepPool.clear();
    m_code.reset();
}

void TKsEngine::Cleanup()
{
    clearLiterals();
    m_lastError = TKsError {};
    m_blockDepth = 0;
    m_globals.Clear();
    for (auto it = m_resources.rbegin(); it != m_resources.rend(); ++it)
        if (it->freeProc)
            it->freeProc(HostData, it->object);
    m_resources.clear();
    for (TKsObject* o : m_instances)
        delete o;
    m_instances.clear();
    // Routines and the main block refer to the types being dropped, so nothing of the loaded
    // script stays runnable: the next run needs a new load.
    clearRoutines();
    m_mainBlockPos = -1;
    m_callStack.clear();
    m_currentArgs = nullptr;
    m_types = std::make_unique<TKsTypeList>();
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
    ++m_routineGen;
}

void TKsEngine::reset()
{
    Cleanup();
    m_isUnit = false;
    m_moduleName = "MAIN";
    m_units.Clear();
    m_globals.Clear();
    registerBaseTypes();
    auto addConst = [&](const char* name, TTypeRec* t, bool b) {
        TKsVariant* v = CreateVariant(t);
        v->V.Bool = b;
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
    auto* cls = new TKsClassType;
    m_tyObject = t.Add("TOBJECT", tyClass, cls);
    m_tyObject->Desc.reset(cls);
    m_tyNil = t.Add("", tyNil, nullptr);
    m_tyProcAnon = t.Add("", tyProcedural, nullptr);
    m_tyProperty = t.Add("", tyProperty, nullptr);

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

TProcedure* TKsEngine::addRoutine(std::string_view upperName, uint8_t impl)
{
    auto* p = new TProcedure;
    p->Owner = this;
    p->Implementation = impl;
    p->Name.assign(upperName);
    p->NameHash = KsNameHash(p->Name);
    p->Seq = static_cast<int32_t>(m_routines.size());
    m_routines.push_back(p);
    m_routineIndex.emplace(p->NameHash, p);
    ++m_routineGen;
    return p;
}

void TKsEngine::setParams(TProcedure* p, std::string params)
{
    p->Params = std::move(params);
    p->ResultType = TypeFromHandle(ParamTypeHandle(p->Params, 0));
    p->ParamList.clear();
    const int32_t n = ParamCount(p->Params);
    size_t at = 4;
    for (int32_t i = 0; i < n; ++i) {
        TKsParam prm;
        prm.Mode = static_cast<uint8_t>(p->Params[at]);
        const uint32_t len = KsReadU32(p->Params, at + 1);
        prm.Name = p->Params.substr(at + 5, len);
        prm.Hash = KsNameHash(prm.Name);
        prm.Type = ResolveType(TypeFromHandle(KsReadU32(p->Params, at + 5 + len)));
        at += 5 + len + 4;
        p->ParamList.push_back(std::move(prm));
    }
}

TProcedure* TKsEngine::findRoutineHashed(std::string_view upper, uint32_t h) const
{
    TProcedure* best = nullptr;
    auto range = m_routineIndex.equal_range(h);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->Name == upper && (!best || it->second->Seq < best->Seq))
            best = it->second;
    return best;
}

TProcedure* TKsEngine::FindRoutine(std::string_view name) const
{
    const std::string upper = KsUpperCase(name);
    return findRoutineHashed(upper, KsNameHash(upper));
}

TTypeRec* TKsEngine::FindTypeByName(std::string_view name) const
{
    return ResolveType(m_types->Find(KsUpperCase(name)));
}

bool TKsEngine::IsNameTaken(std::string_view upper, bool checkGlobals, const TKsVarList* localList) const
{
    if (upper == "SELF" || m_units.IndexOf(upper) >= 0)
        return true;
    const uint32_t h = KsNameHash(upper);
    auto range = m_routineIndex.equal_range(h);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->Name == upper)
            return true;
    if (checkGlobals && m_globals.Find(upper, h) >= 0)
        return true;
    if (m_types->Find(upper, h))
        return true;
    return localList && localList->Find(upper, h) >= 0;
}

std::string TKsEngine::TypeName(const TTypeRec* t) const
{
    if (!t || t->Name.empty())
        return "VAR";
    return t->Name;
}

bool TKsEngine::MemoryAllows(size_t bytes)
{
    if (bytes > MemoryBudget)
        return false;
    if (!MemoryInUse || MemoryBudget == SIZE_MAX)
        return true;
    // The heap is asked only for a large request or after 16 MiB of smaller ones (asking walks
    // the allocator's free lists), so that the question costs next to nothing beside the copying
    // it comes with; a run may overshoot its budget by that much.
    constexpr size_t kLargeRequest = 16u << 20, kProbeEvery = 16u << 20;
    m_unprobedBytes += bytes;
    if (bytes < kLargeRequest && m_unprobedBytes < kProbeEvery)
        return true;
    m_unprobedBytes = 0;
    const size_t now = MemoryInUse();
    const size_t gained = now > m_heapAtRunStart ? now - m_heapAtRunStart : 0;
    return gained <= MemoryBudget && bytes <= MemoryBudget - gained;
}

bool TKsEngine::PollHost()
{
    m_pollCountdown = kPollStride;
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

void TKsEngine::RemoveResource(void* object)
{
    for (auto it = m_resources.rbegin(); it != m_resources.rend(); ++it)
        if (it->object == object) {
            m_resources.erase(std::next(it).base());
            return;
        }
}

bool TKsEngine::IsValidResource(TKsFreeProc freeProc, void* object) const
{
    for (const auto& r : m_resources)
        if (r.object == object && r.freeProc == freeProc)
            return true;
    return false;
}

// ---- Loading --------------------------------------------------------------------------------------

bool TKsEngine::LoadText(std::string_view text)
{
    StackBase stackBase(this);
    m_p = &m_parser;
    RunError(0);
    m_moduleName = "MAIN";
    if (!m_parser.Tokenize(text)) {
        // Nothing of an earlier load stays runnable after a failed tokenize.
        reset();
        m_mainBlockPos = -1;
        const auto& te = m_parser.LastError();
        static const uint16_t codes[]
            = { 0, kErrCommentError, kErrStringError, kErrCharError, kErrSyntaxError };
        m_error.Code = codes[static_cast<int>(te.Failure)];
        m_error.Pos = te.Pos;
        m_error.Param.clear();
        m_error.Module = m_moduleName;
        return false;
    }
    const EntryState entry = entryState();
    try {
        return prescan();
    } catch (const std::bad_alloc&) {
        recoverFromExhaustion(entry);
    } catch (const std::length_error&) {
        recoverFromExhaustion(entry);
    }
    m_mainBlockPos = -1;
    return false;
}

bool TKsEngine::prescan()
{
    reset();
    m_units.Add("SYSTEM");
    if (OnUses)
        OnUses(HostData, this, "SYSTEM");
    m_p = &m_parser;
    RunError(0);
    m_mainBlockPos = -1;
    m_parser.SeekIndex(0);
    bool headerAllowed = true;
    bool usesRead = false;
    for (;;) {
        const TKsTokenKind k = m_parser.Kind();
        bool ok = true;
        switch (k) {
        case tkEndOfText:
            return true;
        case tkProgram:
        case tkUnit:
            if (!headerAllowed)
                return fail(kErrBeginExpected);
            m_parser.Next();
            if (m_parser.Kind() != tkIdentifier)
                return fail(kErrIdentifierExpected);
            m_moduleName = m_parser.Text();
            m_parser.Next();
            if (!expect(tkSemicolon, kErrSemicolonExpected))
                return false;
            m_isUnit = k == tkUnit;
            headerAllowed = false;
            break;
        case tkUses:
            if (usesRead)
                return fail(kErrBeginExpected);
            usesRead = true;
            headerAllowed = false;
            ok = readUses();
            break;
        case tkType:
            ok = readTypeSection();
            break;
        case tkVar:
            ok = readVarSection(&m_globals, true);
            break;
        case tkConst:
            ok = readConstSection();
            break;
        case tkProcedure:
        case tkFunction:
        case tkConstructor:
        case tkDestructor:
            ok = readRoutineDeclaration();
            break;
        case tkBegin:
            if (!checkForwards())
                return false;
            m_mainBlockPos = m_parser.Position();
            return true;
        case tkEnd:
            if (!m_isUnit)
                return fail(kErrBeginExpected);
            if (!checkForwards())
                return false;
            m_mainBlockPos = m_parser.Position();
            return true;
        default:
            return fail(kErrBeginExpected);
        }
        if (!ok)
            return false;
    }
}

bool TKsEngine::checkForwards()
{
    for (TProcedure* p : m_routines) {
        if (p->Implementation != 0 || p->BodyPos != -1)
            continue;
        std::string name = p->Name;
        if (p->ClassType)
            name = p->ClassType->Name + "." + (name.empty() ? name : name.substr(1));
        return failParam(kErrUnsatisfiedForward, name);
    }
    return true;
}

bool TKsEngine::readUses()
{
    m_p->Next();
    for (;;) {
        if (m_p->Kind() == tkEndOfText)
            return fail(kErrUnexpectedEndOfFile);
        if (m_p->Kind() != tkIdentifier)
            return fail(kErrIdentifierExpected);
        const std::string name = m_p->Text();
        if (IsNameTaken(name, true, nullptr))
            return fail(kErrDuplicateIdentifier);
        m_units.Add(name);
        if (!OnUses)
            return failParam(kErrUnknownIdentifier, name);
        const uint16_t code = OnUses(HostData, this, name);
        if (code != 0)
            return fail(code);
        m_p->Next();
        if (m_p->Kind() == tkComma) {
            m_p->Next();
            continue;
        }
        if (m_p->Kind() == tkSemicolon) {
            m_p->Next();
            return true;
        }
        if (m_p->Kind() == tkEndOfText)
            return fail(kErrUnexpectedEndOfFile);
        return fail(kErrSemicolonExpected);
    }
}

// Reads `NAME =` that opens a constant or a type: a name no global uses yet, then the equal sign.
bool TKsEngine::readNewGlobalName(std::string& name)
{
    if (m_p->Kind() != tkIdentifier)
        return fail(kErrIdentifierExpected);
    name = m_p->Text();
    if (IsNameTaken(name, true, nullptr))
        return fail(kErrDuplicateIdentifier);
    m_p->Next();
    return expect(tkEqual, kErrIsExpected);
}

bool TKsEngine::readConstSection()
{
    m_p->Next();
    do {
        std::string name;
        if (!readNewGlobalName(name))
            return false;
        TKsVariant* v = CreateVariant(m_tyVarRef);
        if (!evaluate(nullptr, nullptr, tkSemicolon, v)) {
            delete v;
            return false;
        }
        if (!expect(tkSemicolon, kErrSemicolonExpected)) {
            delete v;
            return false;
        }
        v->Flags |= kKsReadOnly;
        m_globals.Add(v, name);
    } while (m_p->Kind() == tkIdentifier);
    return true;
}

bool TKsEngine::readVarSection(TKsVarList* list, bool global)
{
    m_p->Next();
    std::vector<std::string> group;
    NameGroup seen;
    do {
        group.clear();
        seen.clear();
        for (;;) {
            if (m_p->Kind() == tkEndOfText)
                return fail(kErrUnexpectedEndOfFile);
            if (m_p->Kind() != tkIdentifier)
                return fail(kErrIdentifierExpected);
            const std::string& name = m_p->Text();
            if (IsNameTaken(name, global, global ? nullptr : list) || !seen.insert(name))
                return fail(kErrDuplicateIdentifier);
            group.push_back(name);
            m_p->Next();
            if (m_p->Kind() == tkComma) {
                m_p->Next();
                continue;
            }
            if (m_p->Kind() == tkEndOfText)
                return fail(kErrUnexpectedEndOfFile);
            if (!expect(tkColon, kErrColonExpected))
                return false;
            break;
        }
        TTypeRec* t = readType(false, {});
        if (!t)
            return false;
        if (m_p->Kind() == tkEndOfText)
            return fail(kErrUnexpectedEndOfFile);
        if (!expect(tkSemicolon, kErrSemicolonExpected))
            return false;
        for (const auto& n : group)
            list->Add(CreateVariant(t), n);
    } while (m_p->Kind() == tkIdentifier);
    return true;
}

bool TKsEngine::readTypeSection()
{
    m_p->Next();
    do {
        std::string name;
        if (!readNewGlobalName(name))
            return false;
        TTypeRec* t = readType(true, name);
        if (!t)
            return false;
        if (t->Name != name && !m_types->Add(name, tyAlias, t))
            return fail(kErrDuplicateIdentifier);
        if (!expect(tkSemicolon, kErrSemicolonExpected))
            return false;
    } while (m_p->Kind() == tkIdentifier);
    return true;
}

TTypeRec* TKsEngine::readTypeName()
{
    if (m_p->Kind() != tkIdentifier) {
        RunErrorWithParam(kErrUnknownIdentifier, m_p->Text());
        return nullptr;
    }
    TTypeRec* t = m_types->Find(m_p->Text(), m_p->Current()->Hash);
    if (!t) {
        RunErrorWithParam(kErrUnknownIdentifier, m_p->Text());
        return nullptr;
    }
    m_p->Next();
    return ResolveType(t);
}

TTypeRec* TKsEngine::readType(bool allowClass, std::string_view newName)
{
    if (nativeStackExceeded()) { // "array of array of ..." nested beyond reason
        RunError(kErrOutOfMemory);
        return nullptr;
    }
    switch (m_p->Kind()) {
    case tkIdentifier:
        return readTypeName();
    case tkArray: {
        m_p->Next();
        if (!expect(tkOf, kErrOfExpected))
            return nullptr;
        TTypeRec* elem;
        if (m_p->Kind() == tkConst) {
            m_p->Next();
            elem = m_tyVarRef;
        } else {
            elem = readType(false, {});
            if (!elem)
                return nullptr;
        }
        return m_types->Add("", tyArray, elem);
    }
    case tkRecord:
        return readRecordType(newName);
    case tkOpenRound:
        return readEnumType(newName);
    case tkProcedure:
    case tkFunction:
        return readProcType(newName);
    case tkClass:
        if (!allowClass) {
            RunError(kErrClassNotAllowedHere);
            return nullptr;
        }
        return readClassType(newName);
    default:
        RunError(kErrIdentifierExpected);
        return nullptr;
    }
}

// Reads `A, B, C :` that opens a group of record or class fields into group. A name already in
// the group, or one that taken says the type already has, is a duplicate.
bool TKsEngine::readFieldNames(
    std::vector<std::string>& group, const std::function<bool(const std::string&)>& taken)
{
    NameGroup seen;
    for (const auto& n : group)
        seen.insert(n);
    for (;;) {
        if (m_p->Kind() != tkIdentifier)
            return fail(kErrIdentifierExpected);
        const std::string& name = m_p->Text();
        if (taken(name) || !seen.insert(name))
            return fail(kErrDuplicateIdentifier);
        group.push_back(name);
        m_p->Next();
        if (m_p->Kind() == tkComma) {
            m_p->Next();
            continue;
        }
        return expect(tkColon, kErrColonExpected);
    }
}

TTypeRec* TKsEngine::readRecordType(std::string_view newName)
{
    m_p->Next();
    auto desc = std::make_unique<TKsRecordType>();
    std::vector<std::string> group;
    while (m_p->Kind() != tkEnd) {
        group.clear();
        const TKsRecordType* fields = desc.get();
        const bool named = readFieldNames(group, [fields](const std::string& name) {
            for (const auto& f : fields->Decoded)
                if (f.Name == name)
                    return true;
            return false;
        });
        if (!named)
            return nullptr;
        TTypeRec* t = readType(false, {});
        if (!t)
            return nullptr;
        for (const auto& n : group) {
            if (!desc->Fields.empty())
                desc->Fields += ' ';
            desc->Fields += n + ' ' + std::to_string(t->Handle);
            desc->Decoded.push_back({ n, KsNameHash(n), t });
        }
        if (!expect(tkSemicolon, kErrSemicolonExpected))
            return nullptr;
    }
    m_p->Next();
    TKsRecordType* raw = desc.get();
    TTypeRec* t = m_types->Add(newName, tyRecord, raw);
    if (!t) {
        RunError(kErrDuplicateIdentifier);
        return nullptr;
    }
    t->Desc = std::move(desc);
    return t;
}

TTypeRec* TKsEngine::readEnumType(std::string_view newName)
{
    m_p->Next();
    std::vector<std::string> names;
    for (;;) {
        if (m_p->Kind() != tkIdentifier) {
            RunError(kErrIdentifierExpected);
            return nullptr;
        }
        const std::string& name = m_p->Text();
        if (IsNameTaken(name, true, nullptr) || std::find(names.begin(), names.end(), name) != names.end()
            || name == newName) {
            RunError(kErrDuplicateIdentifier);
            return nullptr;
        }
        names.push_back(name);
        m_p->Next();
        if (m_p->Kind() == tkComma) {
            m_p->Next();
            continue;
        }
        if (!expect(tkCloseRound, kErrCloseRoundExpected))
            return nullptr;
        break;
    }
    TTypeRec* t
        = m_types->Add(newName, tyEnum, reinterpret_cast<void*>(static_cast<intptr_t>(names.size() - 1)));
    if (!t) {
        RunError(kErrDuplicateIdentifier);
        return nullptr;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        TKsVariant* v = CreateVariant(t);
        v->V.Int = static_cast<int64_t>(i);
        v->Flags |= kKsReadOnly;
        m_globals.Add(v, names[i]);
    }
    return t;
}

namespace {
// A routine's parameters as stored: per name its mode, the name's length, the name and the
// handle of its type.
void appendParamGroup(std::string& body, uint8_t mode, const std::vector<std::string>& group, uint32_t type)
{
    for (const auto& n : group) {
        body.push_back(static_cast<char>(mode));
        KsAppendU32(body, static_cast<uint32_t>(n.size()));
        body += n;
        KsAppendU32(body, type);
    }
}
} // namespace

TTypeRec* TKsEngine::readProcType(std::string_view newName)
{
    const bool isFunction = m_p->Kind() == tkFunction;
    m_p->Next();
    std::string body;
    std::vector<std::string> names;
    if (m_p->Kind() == tkOpenRound) {
        m_p->Next();
        while (m_p->Kind() != tkCloseRound) {
            uint8_t mode = pmValue;
            if (m_p->Kind() == tkVar) {
                mode = pmVar;
                m_p->Next();
            }
            std::vector<std::string> group;
            for (;;) {
                if (m_p->Kind() != tkIdentifier) {
                    RunError(kErrIdentifierExpected);
                    return nullptr;
                }
                const std::string& n = m_p->Text();
                if (std::find(names.begin(), names.end(), n) != names.end()) {
                    RunError(kErrDuplicateIdentifier);
                    return nullptr;
                }
                names.push_back(n);
                group.push_back(n);
                m_p->Next();
                if (m_p->Kind() == tkComma) {
                    m_p->Next();
                    continue;
                }
                if (!expect(tkColon, kErrColonExpected))
                    return nullptr;
                break;
            }
            TTypeRec* t = readTypeName();
            if (!t)
                return nullptr;
            appendParamGroup(body, mode, group, t->Handle);
            if (m_p->Kind() == tkSemicolon)
                m_p->Next();
            else if (m_p->Kind() != tkCloseRound) {
                RunError(kErrCloseRoundExpected);
                return nullptr;
            }
        }
        m_p->Next();
    }
    uint32_t resultHandle = 0;
    if (isFunction) {
        if (!expect(tkColon, kErrColonExpected))
            return nullptr;
        TTypeRec* r = readTypeName();
        if (!r)
            return nullptr;
        resultHandle = r->Handle;
    }
    auto desc = std::make_unique<TKsProcType>();
    KsAppendU32(desc->Params, resultHandle);
    desc->Params += body;
    if (m_p->Kind() == tkOf) {
        m_p->Next();
        if (m_p->Kind() != tkIdentifier || m_p->Text() != "OBJECT") {
            RunError(kErrObjectExpected);
            return nullptr;
        }
        m_p->Next();
        desc->OfObject = true;
    }
    TKsProcType* raw = desc.get();
    TTypeRec* t = m_types->Add(newName, tyProcedural, raw);
    if (!t) {
        RunError(kErrDuplicateIdentifier);
        return nullptr;
    }
    t->Desc = std::move(desc);
    return t;
}

bool TKsEngine::readParamList(std::string& body, std::vector<std::string>& names, bool allowConst,
    bool isFunction, const std::string& ownName, bool checkTaken, const TKsClassType* members)
{
    m_p->Next(); // (
    if (m_p->Kind() == tkCloseRound) {
        m_p->Next();
        return true;
    }
    for (;;) {
        uint8_t mode = pmValue;
        if (m_p->Kind() == tkVar) {
            mode = pmVar;
            m_p->Next();
        } else if (allowConst && m_p->Kind() == tkConst) {
            mode = pmConst;
            m_p->Next();
        }
        std::vector<std::string> group;
        for (;;) {
            if (m_p->Kind() != tkIdentifier)
                return fail(kErrIdentifierExpected);
            const std::string& n = m_p->Text();
            if ((checkTaken && IsNameTaken(n, false, nullptr)) || (members && isOwnMember(members, n))
                || std::find(names.begin(), names.end(), n) != names.end() || n == ownName
                || (isFunction && n == "RESULT"))
                return fail(kErrDuplicateIdentifier);
            names.push_back(n);
            group.push_back(n);
            m_p->Next();
            if (m_p->Kind() == tkComma) {
                m_p->Next();
                continue;
            }
            if (m_p->Kind() != tkColon)
                return fail(kErrCommaExpected);
            m_p->Next();
            break;
        }
        TTypeRec* t = readType(false, {});
        if (!t)
            return false;
        appendParamGroup(body, mode, group, t->Handle);
        if (m_p->Kind() == tkSemicolon) {
            m_p->Next();
            continue;
        }
        if (m_p->Kind() == tkCloseRound) {
            m_p->Next();
            return true;
        }
        return fail(kErrSemicolonExpected);
    }
}

bool TKsEngine::readStringConstant(std::string& out)
{
    if (m_p->Kind() == tkString) {
        const std::string& t = m_p->Text();
        out = t.substr(1, t.size() - 2);
        m_p->Next();
        return true;
    }
    if (m_p->Kind() == tkIdentifier) {
        const int32_t i = m_globals.Find(m_p->Text(), m_p->Current()->Hash);
        if (i < 0)
            return failParam(kErrUnknownIdentifier, m_p->Text());
        TKsVariant* v = m_globals.Get(i);
        if (!v->IsReadOnly() || !KsIsStringKind(v->Kind()))
            return fail(kErrStringExpected);
        out = GetString(v);
        m_p->Next();
        return true;
    }
    return fail(kErrStringExpected);
}

// Reads what follows a routine's name: the parameters if any, a function's result type and the
// closing semicolon. params gets the result type's handle (0 for a procedure), then the
// parameters as readParamList writes them.
bool TKsEngine::readRoutineHeading(bool isFunction, const std::string& name, bool checkTaken,
    const TKsClassType* members, std::string& params)
{
    std::string body;
    std::vector<std::string> names;
    if (m_p->Kind() == tkOpenRound
        && !readParamList(body, names, true, isFunction, name, checkTaken, members))
        return false;
    uint32_t resultHandle = 0;
    if (isFunction) {
        if (!expect(tkColon, kErrColonExpected))
            return false;
        TTypeRec* r = readTypeName();
        if (!r)
            return false;
        resultHandle = r->Handle;
    }
    if (!expect(tkSemicolon, kErrSemicolonExpected))
        return false;
    KsAppendU32(params, resultHandle);
    params += body;
    return true;
}

bool TKsEngine::readRoutineDeclaration()
{
    const TKsTokenKind kind = m_p->Kind();
    m_p->Next();
    if (m_p->Kind() != tkIdentifier)
        return fail(kErrIdentifierExpected);
    std::string name = m_p->Text();
    m_p->Next();
    TProcedure* target = nullptr;
    TTypeRec* cls = ResolveType(m_types->Find(name));
    if (cls && cls->Kind == tyClass) {
        if (!expect(tkPeriod, kErrPeriodExpected))
            return false;
        if (m_p->Kind() != tkIdentifier)
            return fail(kErrIdentifierExpected);
        const std::string method = m_p->Text();
        auto* ct = static_cast<TKsClassType*>(cls->Ext);
        for (void* m : ct->Methods) {
            auto* p = static_cast<TProcedure*>(m);
            if (p->Name == "!" + method)
                target = p;
        }
        if (!target)
            return failParam(kErrUnknownIdentifier, method);
        if (target->Implementation != 0 || target->BodyPos != -1)
            return fail(kErrDuplicateIdentifier);
        const bool isCtor = target->Flags & kProcConstructor;
        const bool isDtor = target->Flags & kProcDestructor;
        const bool hasResult = ParamTypeHandle(target->Params, 0) != 0;
        const bool match = kind == tkConstructor ? isCtor
            : kind == tkDestructor               ? isDtor
            : kind == tkFunction                 ? (!isCtor && !isDtor && hasResult)
                                                 : (!isCtor && !isDtor && !hasResult);
        if (!match)
            return fail(kErrParameterError);
        m_p->Next();
        name = method;
    } else {
        if (kind == tkConstructor || kind == tkDestructor)
            return fail(kErrIdentifierExpected);
        TProcedure* p = FindRoutine(name);
        if (p && p->Implementation == 0 && p->BodyPos == -1 && !p->ClassType)
            target = p;
        else if (IsNameTaken(name, true, nullptr))
            return fail(kErrDuplicateIdentifier);
    }
    std::string params;
    if (!readRoutineHeading(kind == tkFunction, name, true, nullptr, params))
        return false;
    if (target) {
        if (params != target->Params)
            return fail(kErrParameterError);
        target->BodyPos = m_p->Position();
        target->BodyIndex = m_p->Index();
        return skipRoutineBody();
    }
    TProcedure* p = addRoutine(name, 0);
    setParams(p, std::move(params));
    p->BodyPos = m_p->Position();
    p->BodyIndex = m_p->Index();
    if (m_p->Kind() == tkForward) {
        m_p->Next();
        p->BodyPos = -1;
        p->BodyIndex = -1;
        return expect(tkSemicolon, kErrSemicolonExpected);
    }
    if (m_p->Kind() == tkExternal) {
        m_p->Next();
        std::string library, extName = name, convention;
        if (!readStringConstant(library))
            return false;
        if (m_p->Kind() == tkIdentifier && m_p->Text() == "NAME") {
            m_p->Next();
            if (!readStringConstant(extName))
                return false;
        }
        if (!expect(tkSemicolon, kErrSemicolonExpected))
            return false;
        if (m_p->Kind() == tkIdentifier) {
            convention = m_p->Text();
            m_p->Next();
            if (!expect(tkSemicolon, kErrSemicolonExpected))
                return false;
        }
        p->BodyPos = -1;
        p->BodyIndex = -1;
        if (!OnExternal || !OnExternal(HostData, this, library, convention, p, extName))
            return failParam(kErrUnknownIdentifier, m_p->Text());
        if (p->Implementation == 0 && p->BodyPos == -1)
            p->Implementation = 1; // the resolver supplied a handler
        return true;
    }
    return skipRoutineBody();
}

bool TKsEngine::skipRoutineBody()
{
    if (m_p->Kind() == tkVar)
        while (m_p->Kind() != tkBegin && m_p->Kind() != tkEndOfText)
            m_p->Next();
    if (!runBlock(nullptr, nullptr, true))
        return false;
    return expect(tkSemicolon, kErrSemicolonExpected);
}

// ---- Registration ------------------------------------------------------------------------------

TProcedure* TKsEngine::RegisterRoutine(TKsRoutineHandler handler, std::string_view declaration)
{
    StackBase stackBase(this);
    TKsParser temp;
    if (!temp.Tokenize(declaration))
        return nullptr;
    TKsParser* saved = m_p;
    m_p = &temp;
    struct Restore {
        TKsEngine* e;
        TKsParser* p;
        ~Restore() { e->m_p = p; }
    } restore { this, saved };

    const bool isProcedure = temp.Kind() == tkProcedure;
    temp.Next();
    if (temp.Kind() != tkIdentifier)
        return nullptr;
    const std::string name = temp.Text();
    temp.Next();
    std::string body;
    if (temp.Kind() == tkOpenRound) {
        temp.Next();
        for (;;) {
            uint8_t mode = pmValue;
            if (temp.Kind() == tkVar) {
                mode = pmVar;
                temp.Next();
            } else if (temp.Kind() == tkConst) {
                mode = pmConst;
                temp.Next();
            }
            std::vector<std::string> group;
            for (;;) {
                if (temp.Kind() != tkIdentifier)
                    return nullptr;
                group.push_back(temp.Text());
                temp.Next();
                if (temp.Kind() == tkComma) {
                    temp.Next();
                    continue;
                }
                if (temp.Kind() != tkColon)
                    return nullptr;
                temp.Next();
                break;
            }
            TTypeRec* t = readType(false, {});
            if (!t)
                return nullptr;
            appendParamGroup(body, mode, group, t->Handle);
            const TKsTokenKind after = temp.Kind();
            temp.Next();
            if (after != tkSemicolon)
                break;
        }
    }
    uint32_t resultHandle = 0;
    if (!isProcedure) {
        temp.Next(); // the ':'
        TTypeRec* r = readType(false, {});
        if (!r)
            return nullptr;
        resultHandle = r->Handle;
    }
    std::string params;
    KsAppendU32(params, resultHandle);
    params += body;
    TProcedure* p = addRoutine(name, 1);
    p->Handler = handler;
    setParams(p, std::move(params));
    return p;
}

std::string_view TKsRoutineRow::Name() const
{
    // The word after the keyword (procedure, function, constructor, destructor), with the class
    // name before a dot for a method.
    std::string_view d = Declaration;
    const size_t start = d.find(' ');
    if (start == std::string_view::npos)
        return {};
    size_t end = start + 1;
    while (end < d.size()
        && ((d[end] >= 'A' && d[end] <= 'Z') || (d[end] >= 'a' && d[end] <= 'z')
            || (d[end] >= '0' && d[end] <= '9') || d[end] == '_' || d[end] == '.'))
        ++end;
    return d.substr(start + 1, end - start - 1);
}

TProcedure* TKsEngine::RegisterRoutine(TKsRoutineHandler handler, const TKsRoutineRow& row)
{
    TProcedure* p = RegisterRoutine(handler, row.Declaration);
    if (p)
        p->Row = &row;
    return p;
}

TProcedure* TKsEngine::AddHostRoutine(
    TKsRoutineHandler handler, std::string_view upperName, std::string params)
{
    TProcedure* p = addRoutine(upperName, 1);
    p->Handler = handler;
    setParams(p, std::move(params));
    return p;
}

TTypeRec* TKsEngine::AddType(std::string_view name, std::string_view typeText)
{
    StackBase stackBase(this);
    const std::string upper = KsUpperCase(name);
    TKsParser temp;
    if (upper.empty() || IsNameTaken(upper, true, nullptr) || !temp.Tokenize(typeText))
        return nullptr;
    TKsParser* saved = m_p;
    m_p = &temp;
    TTypeRec* t = readType(true, upper);
    if (t && t->Name != upper)
        t = m_types->Add(upper, tyAlias, t);
    m_p = saved;
    if (!t)
        RunError(0);
    return t;
}

TKsVariant* TKsEngine::AddVariable(std::string_view name, std::string_view typeText, bool readOnly)
{
    StackBase stackBase(this);
    const std::string upper = KsUpperCase(name);
    TKsParser temp;
    if (upper.empty() || IsNameTaken(upper, true, nullptr) || !temp.Tokenize(typeText))
        return nullptr;
    TKsParser* saved = m_p;
    m_p = &temp;
    TTypeRec* t = readType(false, {});
    m_p = saved;
    if (!t) {
        RunError(0);
        return nullptr;
    }
    TKsVariant* v = CreateVariant(t);
    if (readOnly)
        v->Flags |= kKsReadOnly;
    return m_globals.Add(v, upper);
}

// ---- Running ------------------------------------------------------------------------------------

void TKsEngine::recoverFromExhaustion(const EntryState& entry)
{
    // A script asked for more memory than there is (a string doubled without end): the statement
    // fails with "out of memory" and the engine stays usable. The frames that unwound released
    // their temporaries and call records on the way; what the exception skipped is put back as it
    // was when the host entered the engine.
    m_blockDepth = entry.blockDepth;
    m_p = entry.parser;
    if (m_entryDepth == 1) {
        m_operands.clear();
        m_operators.clear();
        m_borrowLow = SIZE_MAX;
        m_callStack.clear();
        m_currentArgs = nullptr;
    }
    RunError(kErrOutOfMemory);
}

bool TKsEngine::RunScript()
{
    StackBase stackBase(this);
    m_p = &m_parser;
    m_callStack.clear();
    if (m_mainBlockPos < 0)
        return ErrorCode() == 0;
    RunError(0);
    m_parser.SeekPosition(m_mainBlockPos);
    m_heapAtRunStart = MemoryInUse ? MemoryInUse() : 0;
    m_unprobedBytes = 0;
    const EntryState entry = entryState();
    try {
        if (runBlock(nullptr, nullptr, false) && m_parser.Kind() != tkPeriod)
            RunError(kErrPeriodExpected);
    } catch (const std::bad_alloc&) {
        recoverFromExhaustion(entry);
    } catch (const std::length_error&) {
        recoverFromExhaustion(entry);
    }
    if (m_error.Code == kErrStop)
        RunError(0);
    m_blockDepth = 0;
    return m_error.Code == 0;
}

TKsVarList* TKsEngine::acquireArgs()
{
    if (m_argsPool.empty())
        return new TKsVarList;
    TKsVarList* l = m_argsPool.back();
    m_argsPool.pop_back();
    return l;
}

void TKsEngine::releaseArgs(TKsVarList* args) noexcept
{
    args->DetachEach([this](TKsVariant* v) { releaseTemp(v); });
    if (m_argsPool.size() < kPoolArgs)
        m_argsPool.push_back(args);
    else
        delete args;
}

TKsVariant* TKsEngine::acquireTemp(TTypeRec* type)
{
    TKsVariant* v;
    if (m_valuePool.empty()) {
        v = new TKsVariant;
    } else {
        v = m_valuePool.back();
        m_valuePool.pop_back();
    }
    // Pooled values come back blank (numbers zero, strings empty), so scalars need no set-up.
    v->TypeRec = ResolveType(type);
    const uint16_t k = v->Kind();
    if (k == tyArray || k == tyRecord || k == tyVariant)
        KsInitOwned(v);
    return v;
}

void TKsEngine::releaseTemp(TKsVariant* v) noexcept
{
    if (!v)
        return;
    if (m_valuePool.size() >= kPoolValues) {
        delete v;
        return;
    }
    const uint16_t k = v->Kind();
    if (k == tyArray || k == tyRecord || k == tyVariant || v->Str.capacity() > 1024) {
        KsResetValue(v);
    } else {
        v->TypeRec = nullptr;
        v->Flags = 0;
        v->Str.clear();
        v->V.Pair = { nullptr, nullptr };
    }
    m_valuePool.push_back(v);
}

bool TKsEngine::readArguments(TProcedure* p, TKsVarList* args, const ObjList* objs, TKsVarList* locals)
{
    const size_t n = p->ParamList.size();
    if (n == 0) {
        if (m_p->Kind() == tkOpenRound) {
            m_p->Next();
            return expect(tkCloseRound, kErrCloseRoundExpected);
        }
        return true;
    }
    if (m_p->Kind() != tkOpenRound)
        return fail(kErrRoundOpenExpected);
    for (size_t i = 0; i < n; ++i) {
        m_p->Next();
        const TKsParam& prm = p->ParamList[i];
        if (prm.Mode == pmValue) {
            TKsVariant* v = acquireTemp(prm.Type);
            args->Add(v, prm.Name, prm.Hash);
            if (!evaluate(objs, locals, tkCloseRound, v))
                return false;
        } else {
            Designator d;
            readDesignator(objs, locals, DesignatorMode::Var, d);
            if (d.outcome == DesignatorOutcome::Failed)
                return false;
            if (d.outcome == DesignatorOutcome::Variable && Deref(d.value)->Kind() == tyProperty) {
                // A property is no variable: a CONST argument gets its value.
                if (prm.Mode == pmVar)
                    return fail(kErrVariableExpected);
                if (!resolveProperty(d))
                    return false;
                if (d.value->TypeRec != prm.Type && prm.Type != m_tyArray && prm.Type != m_tyVarRef) {
                    releaseTemp(d.value);
                    return fail(kErrTypeMismatch);
                }
            }
            if (d.outcome == DesignatorOutcome::Owned) {
                if (prm.Mode == pmVar) {
                    releaseTemp(d.value);
                    return fail(kErrVariableExpected);
                }
                d.value->Flags |= kKsReadOnly;
                args->Add(d.value, prm.Name, prm.Hash);
            } else {
                if (prm.Mode == pmVar && d.readOnly)
                    return fail(kErrVariableExpected);
                TKsVariant* target = Deref(d.value);
                if (target->TypeRec != prm.Type && prm.Type != m_tyArray && prm.Type != m_tyVarRef)
                    return fail(kErrTypeMismatch);
                TKsVariant* ref = acquireTemp(m_tyVarRef);
                ref->V.Ref = target;
                if (prm.Mode == pmConst)
                    ref->Flags |= kKsReadOnly;
                args->Add(ref, prm.Name, prm.Hash);
            }
        }
        if (i + 1 == n) {
            if (!expect(tkCloseRound, kErrRoundCloseExpected))
                return false;
        } else if (m_p->Kind() != tkComma) {
            return fail(kErrCommaExpected);
        }
    }
    return true;
}

// Runs a script routine's VAR section and body with args as its locals (SELF first when
// withSelf), then puts the reader back where it was. STOP inside the body ends only the body.
// Inlined into both callers (it is used only in this file): a call per script call is measurable.
[[gnu::always_inline]] inline bool TKsEngine::runScriptBody(TProcedure* p, TKsVarList* args, bool withSelf)
{
    const int32_t savedIndex = m_p->Index();
    bool ok = true;
    if (p->BodyIndex < 0) {
        ok = fail(kErrUnsatisfiedForward);
    } else {
        m_p->SeekIndex(p->BodyIndex);
        if (m_p->Kind() == tkVar)
            ok = readVarSection(args, false);
        if (ok) {
            ObjList selfList;
            if (withSelf)
                selfList.push_back(args->Get(0));
            ok = runBlock(withSelf ? &selfList : nullptr, args, false);
            if (!ok && m_error.Code == kErrStop) {
                RunError(0);
                ok = true;
            }
        }
    }
    m_p->SeekIndex(savedIndex);
    return ok;
}

TKsVariant* TKsEngine::invoke(TProcedure* p, TKsVarList* args, TKsObject* self, bool& ok)
{
    ok = true;
    if (p->Owner != this) {
        // A routine of another engine runs there; its error comes back with its position and module.
        TKsVariant* r = p->Owner->CallRoutine(p, args);
        if (p->Owner->ErrorCode() != 0 && m_error.Code == 0) {
            m_error.Code = p->Owner->ErrorCode();
            m_error.Pos = p->Owner->ErrorPos();
            m_error.Param = p->Owner->ErrorParam();
            m_error.Module = p->Owner->ErrorModule();
        }
        ok = m_error.Code == 0;
        return r;
    }
    materializeBorrowed();
    m_callStack.push_back(p);
    TKsVarList* savedArgs = m_currentArgs;
    m_currentArgs = args;
    struct Frame { // undone on every way out, an exception included
        TKsEngine* e;
        TKsVarList* savedArgs;
        ~Frame()
        {
            e->m_callStack.pop_back();
            e->m_currentArgs = savedArgs;
        }
    } frame { this, savedArgs };
    TempRef result(this, p->ResultType ? acquireTemp(p->ResultType) : nullptr);
    if (p->Implementation == 1) {
        uint16_t code = p->Handler ? p->Handler(this, HostData, p, result.get(), args)
                                   : uint16_t(kErrCommandNotSupported);
        // A library's long text counts against the run's memory budget like the engine's own.
        if ((code == 0 || code == kErrStop) && result.get() && result.get()->Kind() == tyString
            && result.get()->Str.size() >= kCheckedStringBytes && !MemoryAllows(result.get()->Str.size()))
            code = kErrOutOfMemory;
        if (code == 0 || code == kErrStop) {
            RunError(0);
        } else {
            RunError(code);
            ok = false;
        }
    } else {
        if (result.get()) {
            TKsVariant* ref = acquireTemp(m_tyVarRef);
            ref->V.Ref = result.get();
            static const uint32_t kResultHash = KsNameHash("RESULT");
            args->Add(ref, "RESULT", kResultHash);
        }
        ok = runScriptBody(p, args, self != nullptr);
    }
    return ok ? result.take() : nullptr;
}

TKsVariant* TKsEngine::callFromScript(
    TProcedure* p, const ObjList* objs, TKsVarList* locals, TKsObject* self, bool& ok)
{
    struct Args { // released on every way out, an exception included
        TKsEngine* e;
        TKsVarList* list;
        ~Args() { e->releaseArgs(list); }
    } args { this, acquireArgs() };
    if (p->ClassType) {
        TKsVariant* s = acquireTemp(p->ClassType);
        s->V.Obj = self;
        s->Flags |= kKsReadOnly;
        args.list->Add(s, "SELF");
    }
    TKsVariant* result = nullptr;
    ok = readArguments(p, args.list, objs, locals);
    if (ok)
        result = invoke(p, args.list, self, ok);
    return result;
}

TKsVariant* TKsEngine::CallRoutine(TProcedure* routine, TKsVarList* args)
{
    StackBase stackBase(this);
    const EntryState entry = entryState();
    try {
        return callRoutine(routine, args);
    } catch (const std::bad_alloc&) {
        recoverFromExhaustion(entry);
    } catch (const std::length_error&) {
        recoverFromExhaustion(entry);
    }
    return nullptr;
}

TKsVariant* TKsEngine::callRoutine(TProcedure* routine, TKsVarList* args)
{
    RunError(0);
    auto failAt = [&](uint16_t code, int32_t pos) -> TKsVariant* {
        RunError(code);
        m_error.Pos = pos;
        return nullptr;
    };
    if (!routine)
        return failAt(kErrUnknownIdentifier, -1);
    const int32_t off = routine->ClassType ? 1 : 0;
    TKsObject* self = nullptr;
    TKsVariant* savedSelf = nullptr;
    if (off) {
        if (args->Count() < 1 || args->GetName(0) != "SELF")
            return failAt(kErrParameterError, -1);
        TKsVariant* s = Deref(args->Get(0));
        self = s->Kind() == tyClass ? s->V.Obj : nullptr;
        if (s->TypeRec != routine->ClassType) {
            savedSelf = args->Get(0);
            TKsVariant* ns = CreateVariant(routine->ClassType);
            ns->V.Obj = self;
            ns->Flags |= kKsReadOnly;
            args->SetValue(0, ns);
        }
    }
    auto restoreSelf = [&]() {
        if (savedSelf) {
            delete args->Get(0);
            args->SetValue(0, savedSelf);
        }
    };
    if (args->Count() != static_cast<int32_t>(routine->ParamList.size()) + off) {
        restoreSelf();
        return failAt(kErrParameterError, -1);
    }
    for (size_t i = 0; i < routine->ParamList.size(); ++i) {
        const TKsParam& prm = routine->ParamList[i];
        const int32_t at = static_cast<int32_t>(i) + off;
        TKsVariant* e = args->Get(at);
        bool good = true;
        if (prm.Mode != pmValue) {
            good = e->Kind() == tyVarRef && e->V.Ref;
            if (good) {
                TKsVariant* target = Deref(e);
                good = target->TypeRec == prm.Type || prm.Type == m_tyArray || prm.Type == m_tyVarRef;
            }
            if (good && prm.Mode == pmConst)
                e->Flags |= kKsReadOnly;
        } else {
            TKsVariant* src = Deref(e);
            if (src->TypeRec != prm.Type && !(src->Kind() == tyArray && prm.Type == m_tyArray)) {
                TKsVariant tmp(src->TypeRec);
                good = assignCore(&tmp, src);
                if (good) {
                    ChangeType(e, prm.Type);
                    good = assignCore(e, &tmp);
                }
                RunError(0);
            }
        }
        if (!good) {
            restoreSelf();
            return failAt(kErrParameterError, at);
        }
        args->Rename(at, prm.Name);
    }
    TKsVariant* result = nullptr;
    bool ok = true;
    if (routine->Implementation == 0 && routine->ResultType) {
        // The host's list holds the result itself for the call.
        TKsVariant* r = CreateVariant(routine->ResultType);
        args->Add(r, "RESULT");
        // invoke() adds its own RESULT reference for script functions; give it the value instead.
        m_callStack.push_back(routine);
        {
            struct Frame { // undone on every way out, an exception included
                TKsEngine* e;
                TKsVarList* savedArgs;
                ~Frame()
                {
                    e->m_callStack.pop_back();
                    e->m_currentArgs = savedArgs;
                }
            } frame { this, m_currentArgs };
            m_currentArgs = args;
            materializeBorrowed();
            ok = runScriptBody(routine, args, off != 0);
        }
        const int32_t ri = args->Find("RESULT");
        // Locals read from the body's VAR section follow RESULT; drop them with their values.
        while (args->Count() > ri + 1) {
            delete args->Get(args->Count() - 1);
            args->Delete(args->Count() - 1);
        }
        args->Delete(ri);
        if (ok)
            result = r;
        else
            delete r;
    } else {
        const int32_t before = args->Count();
        result = invoke(routine, args, self, ok);
        while (args->Count() > before) {
            delete args->Get(args->Count() - 1);
            args->Delete(args->Count() - 1);
        }
        if (result) {
            // Values from the engine's pool are ordinary heap values: the caller may delete them.
        }
    }
    restoreSelf();
    if (ok)
        RunError(0);
    return result;
}

// ---- TOBJECT methods and the error routines ------------------------------------------------------

bool TKsEngine::classIsA(TTypeRec* cls, TTypeRec* ancestor) const
{
    for (TTypeRec* c = cls; c; c = static_cast<TKsClassType*>(c->Ext)->Parent)
        if (c == ancestor)
            return true;
    return false;
}

TProcedure* TKsEngine::findMethod(TTypeRec* cls, std::string_view upperName, uint32_t, bool publicOnly) const
{
    for (TTypeRec* c = cls; c; c = static_cast<TKsClassType*>(c->Ext)->Parent) {
        auto* ct = static_cast<TKsClassType*>(c->Ext);
        for (void* m : ct->Methods) {
            auto* p = static_cast<TProcedure*>(m);
            if (p->Name.size() == upperName.size() + 1 && std::string_view(p->Name).substr(1) == upperName
                && (!publicOnly || (p->Flags & 3) == 2))
                return p;
        }
    }
    return nullptr;
}

uint16_t TKsEngine::objectMethodCall(
    TKsEngine* e, void*, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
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
        d = e->dispatchVirtual(d, self->Class);
        TKsVarList* a = e->acquireArgs();
        TKsVariant* s = e->acquireTemp(d->ClassType);
        s->V.Obj = self;
        s->Flags |= kKsReadOnly;
        a->Add(s, "SELF");
        bool ok = true;
        TKsVariant* r = e->invoke(d, a, self, ok);
        e->releaseTemp(r);
        e->releaseArgs(a);
        return ok ? 0 : e->ErrorCode();
    }
    std::vector<std::string> chain;
    for (TTypeRec* c = self->Class; c; c = static_cast<TKsClassType*>(c->Ext)->Parent)
        chain.push_back(c->Name);
    if (n == "!CLASSNAMEIS") {
        const std::string want = KsUpperCase(GetString(args->Get(1)));
        SetBoolean(result, std::find(chain.begin(), chain.end(), want) != chain.end());
        return 0;
    }
    if (n == "!CLASSNAME") {
        SetString(result, self->Class->Name);
        return 0;
    }
    if (n == "!GETANCESTORS") {
        std::string s;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            s += (s.empty() ? "" : ".") + *it;
        SetString(result, s);
        return 0;
    }
    return kErrCommandNotSupported;
}

namespace {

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
            if (!(code & 0x8000))
                code = kErrScriptRaised;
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
    const auto* row = static_cast<const TErrorRow*>(routine->Row);
    if (!row || routine->Handler != &errorRoutineCall)
        return 0;
    return row->Function(e, e->m_lastError, result, args);
}

void TKsEngine::RegisterErrorRoutines()
{
    for (const TErrorRow& row : kErrorRoutines)
        RegisterRoutine(&errorRoutineCall, row);
}
