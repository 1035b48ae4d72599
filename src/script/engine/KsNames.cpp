// Script engine: name lookup: variables among the locals and the globals, routines, types, methods,
// and whether a name is taken.
#include "script/engine/KsEngineParts.h"

// Resolves script names to the engine's records. The Find functions upper-case their argument
// first, while IsNameTaken and the lower-case helpers compare exactly and so need upper-case
// input. Routines sit in an index keyed by hash, where different names may share a key, so the
// text is compared too and the lowest Seq among equal names wins. Methods are searched class by
// class up the Parent chain; dispatchVirtual then swaps a virtual method for an override in a more
// derived class.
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
    if (upper == "SELF" || m_load.units.IndexOf(upper) >= 0)
        return true;
    // One hash serves the routine index, the globals, the types and the locals below.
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

TProcedure* TKsEngine::findMethod(TTypeRec* cls, std::string_view upperName, uint32_t, bool publicOnly) const
{
    for (TTypeRec* c = cls; c; c = static_cast<TKsClassType*>(c->Ext)->Parent) {
        auto* ct = static_cast<TKsClassType*>(c->Ext);
        for (void* m : ct->Methods) {
            auto* p = static_cast<TProcedure*>(m);
            // Stored method names are one character longer than the name looked for: SHOW matches
            // !SHOW because 5 = 4 + 1 and the rest is equal.
            if (p->Name.size() == upperName.size() + 1 && std::string_view(p->Name).substr(1) == upperName
                && (!publicOnly || (p->Flags & 3) == 2))
                return p;
        }
    }
    return nullptr;
}

TProcedure* TKsEngine::dispatchVirtual(TProcedure* found, TTypeRec* startClass) const
{
    if (!(found->Flags & (kProcVirtual | kProcOverride)) || !startClass)
        return found;
    const std::string_view name = found->Name;
    // Walks from startClass upward and stops before the class that declares found, so the first
    // override met is the one nearest to startClass.
    for (TTypeRec* c = startClass; c && c != found->ClassType;
         c = static_cast<TKsClassType*>(c->Ext)->Parent) {
        for (void* m : static_cast<TKsClassType*>(c->Ext)->Methods) {
            auto* p = static_cast<TProcedure*>(m);
            if (p->Name == name && (p->Flags & kProcOverride))
                return p;
        }
    }
    return found;
}

TProcedure* TKsEngine::FindMethod(TTypeRec* cls, std::string_view name) const
{
    cls = ResolveType(cls);
    if (!cls || cls->Kind != tyClass)
        return nullptr;
    return findMethod(cls, KsUpperCase(name), 0, false);
}
