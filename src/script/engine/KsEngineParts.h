// What the engine's own source files share and hosts do not see: the native-stack guard every
// entry from a host sets up, and the value operations the phases are built on.
//
// The engine is one class whose members live in one file per phase: KsEngine.cpp (life cycle,
// error state, resources, the main run, TOBJECT and the error routines), KsLoader.cpp (loading,
// declarations, registration), KsNames.cpp (name lookup), KsExec.cpp (statements), KsEval.cpp
// (expressions, temporaries), KsDesignator.cpp (designators, properties, INHERITED), KsCall.cpp
// (calls, argument lists, the stack guard), KsClass.cpp (class declarations and objects),
// KsCompile.cpp (compiled expressions) and KsCompileBody.cpp (compiled BEGIN blocks and the
// calls made from them). Value operations (KsValueOps.h) are free functions that know no engine.
#pragma once

#include <algorithm>
#include <cstddef>

#include "script/engine/KsEngine.h"
#include "script/engine/KsValueOps.h"

// Stack a run may use from `base` down (KsCall.cpp).
size_t KsUsableStackBelow(const char* base);

// Remembers where the native stack stood when the host entered the engine, and how far below it
// a run may go. Defined here so that it is built into the entry's own frame: the address taken
// must lie above every frame the run goes on to use.
struct TKsEngine::StackBase {
    TKsEngine* e;
    explicit StackBase(TKsEngine* engine)
        : e(engine)
    {
        if (e->m_call.entryDepth++ == 0) {
            char probe = 0;
            e->m_call.stackBase = &probe;
            e->m_call.stackUsable = std::min(e->NativeStackLimit, KsUsableStackBelow(&probe));
        }
    }
    ~StackBase() { --e->m_call.entryDepth; }
};

// The class description of a class type.
inline TKsClassType* KsClassOf(const TTypeRec* t)
{
    return static_cast<TKsClassType*>(t->Ext);
}
