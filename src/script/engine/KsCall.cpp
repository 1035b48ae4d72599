// Script engine: calls of script and host routines, argument lists and the native-stack guard.
#include "script/engine/KsEngineParts.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif
#if defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__) || defined(__DragonFly__)
#include <pthread_np.h>
#endif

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

} // namespace

// Stack a run may use from `base` down: what is left below it less a safety margin, a quarter of
// the stack and at least 512 KiB, for what runs between two checks of the engine (a host routine,
// the window's event processing inside a run). Where the system cannot tell, 1 MiB, which every
// thread the program runs scripts on has.
size_t KsUsableStackBelow(const char* base)
{
    constexpr size_t kMinMargin = 512 * 1024, kFallback = 1024 * 1024;
    const NativeStack& st = threadNativeStack();
    if (!st.low || base <= st.low)
        return kFallback;
    const size_t room = static_cast<size_t>(base - st.low);
    const size_t margin = std::max(kMinMargin, st.size / 4);
    return room > margin ? room - margin : 0;
}

// ---- Argument lists -----------------------------------------------------------------------------

TKsVarList* TKsEngine::acquireArgs()
{
    if (m_call.argsPool.empty())
        return new TKsVarList;
    TKsVarList* l = m_call.argsPool.back();
    m_call.argsPool.pop_back();
    return l;
}

void TKsEngine::releaseArgs(TKsVarList* args) noexcept
{
    args->DetachEach([this](TKsVariant* v) { releaseTemp(v); });
    if (m_call.argsPool.size() < kPoolArgs)
        m_call.argsPool.push_back(args);
    else
        delete args;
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
                args->Add(ref, prm.Name, prm.Hash);
                // The routine may shrink or replace the array the variable belongs to.
                KsPin(target);
                ref->V.Ref = target;
                ref->Flags |= kKsPinnedRef;
                if (prm.Mode == pmConst)
                    ref->Flags |= kKsReadOnly;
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
    if (!p->Direct) // a routine with a direct form changes no variable
        materializeBorrowed();
    m_call.stack.push_back(p);
    TKsVarList* savedArgs = m_call.currentArgs;
    m_call.currentArgs = args;
    struct Frame { // undone on every way out, an exception included
        TKsEngine* e;
        TKsVarList* savedArgs;
        ~Frame()
        {
            e->m_call.stack.pop_back();
            e->m_call.currentArgs = savedArgs;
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
    ArgsRef args(this, acquireArgs());
    if (p->ClassType) {
        TKsVariant* s = acquireTemp(p->ClassType);
        s->V.Obj = self;
        s->Flags |= kKsReadOnly;
        args.get()->Add(s, "SELF");
    }
    TKsVariant* result = nullptr;
    ok = readArguments(p, args.get(), objs, locals);
    if (ok)
        result = invoke(p, args.get(), self, ok);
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
        m_call.stack.push_back(routine);
        {
            struct Frame { // undone on every way out, an exception included
                TKsEngine* e;
                TKsVarList* savedArgs;
                ~Frame()
                {
                    e->m_call.stack.pop_back();
                    e->m_call.currentArgs = savedArgs;
                }
            } frame { this, m_call.currentArgs };
            m_call.currentArgs = args;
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

void KsReadDirectArg(const TTypeRec* type, const TKsVariant* value, TKsDirectArg& arg, std::string& made)
{
    const TKsVariant* v = Deref(const_cast<TKsVariant*>(value));
    const uint16_t k = type->Kind;
    if (k == tyString) {
        if (v && v->Kind() == tyString) {
            arg.text = v->Str;
        } else {
            made = GetString(v);
            arg.text = made;
        }
    } else if (KsIsRealKind(k)) {
        arg.real = GetReal(v);
    } else if (k == tyChar) {
        arg.value = v && v->Kind() == tyChar ? v->V.Int : 0;
    } else if (k == tyBoolean) {
        arg.value = v && v->Kind() == tyBoolean && v->V.Bool;
    } else {
        arg.value = GetInteger(v);
    }
}

uint16_t KsCallDirect(
    TKsDirectFunction f, TKsEngine* owner, const TProcedure* p, TKsVariant* result, TKsVarList* args)
{
    const size_t n = p->ParamList.size();
    if (n > kKsDirectParams || static_cast<size_t>(args->Count()) < n)
        return kErrTypeMismatch;
    TKsDirectArg a[kKsDirectParams];
    std::string made[kKsDirectParams];
    for (size_t i = 0; i < n; ++i) {
        const TKsParam& prm = p->ParamList[i];
        const TTypeRec* t = ResolveType(prm.Type);
        if (prm.Mode != pmValue || !t)
            return kErrTypeMismatch;
        KsReadDirectArg(t, args->Get(static_cast<int32_t>(i)), a[i], made[i]);
    }
    TKsVariant* r = Deref(result);
    std::string unused;
    TKsDirectCall call { owner, a, r && r->Kind() == tyString ? &r->Str : &unused, 0, 0 };
    const uint16_t code = f(call);
    if (!r)
        return code;
    const uint16_t rk = r->Kind();
    if (KsIsIntegerKind(rk))
        SetInteger(r, call.value);
    else if (KsIsRealKind(rk))
        SetReal(r, call.real);
    else if (rk == tyChar)
        r->V.Int = static_cast<uint8_t>(call.value);
    else if (rk == tyBoolean)
        r->V.Bool = call.value != 0;
    return code;
}
