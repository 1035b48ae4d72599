// Script engine: designators (a name with its index, field, call and dereference suffixes), the
// properties they end on, and INHERITED.
#include "script/engine/KsEngineParts.h"

// Parses a name and its suffixes from the token stream and evaluates them as it goes, leaving in
// the Designator either a variable that lives elsewhere or a pooled temporary that its holder must
// release. readDesignator picks the starting value from INHERITED, a parenthesised expression or a
// name, and readSuffixes then swaps that value once per suffix. A property met before a further
// suffix is turned into a plain value through resolveProperty and readProperty, while
// writeProperty goes the other way. They share the token position in m_p, so each must leave it
// just past what it has consumed. Failures are recorded as the engine's run error and leave the
// Designator blank.
void TKsEngine::readDesignator(const ObjList* objs, TKsVarList* locals, DesignatorMode mode, Designator& d)
{
    // Starts blank, so the early returns below leave a failed designator without further work.
    // readInherited relies on this too: it does not touch d when it fails.
    d = Designator {};
    const TKsToken* t = m_p->Current();
    const TKsTokenKind k = t ? t->Kind : tkEndOfText;
    if (k == tkInherited) {
        // INHERITED gives the result of a call, not a place to store into or take the address of,
        // so only Value mode accepts it.
        if (mode != DesignatorMode::Value) {
            RunError(kErrVariableExpected);
            return;
        }
        TProcedure* cur = CurrentRoutine();
        // A plain routine has no ClassType, and Self may be nil. Both are ruled out here because
        // readInherited uses the class and passes Self on without testing them again.
        if (!cur || !cur->ClassType || !SelfObject(m_call.currentArgs)) {
            RunError(kErrNoInheritedAllowedHere);
            return;
        }
        readInherited(objs, locals, d);
        if (d.outcome == DesignatorOutcome::Failed)
            return;
    } else if (k == tkOpenRound) {
        if (mode == DesignatorMode::Var) {
            RunError(kErrVariableExpected);
            return;
        }
        m_p->Next();
        // The TempRef gives the temporary back if the expression or the closing bracket fails;
        // take() hands it over to d on success.
        TempRef g = tempRef(m_tyVarRef);
        if (!evaluate(objs, locals, tkCloseRound, g.get()) || !expect(tkCloseRound, kErrCloseRoundExpected))
            return;
        d = { DesignatorOutcome::Owned, g.take(), false };
    } else if (k == tkIdentifier) {
        const std::string& name = t->Text;
        const uint32_t hash = t->Hash;
        bool found = false;
        // 1. WITH objects and SELF.
        if (objs) {
            // The entries are tried in list order and the first match wins, so a field of a WITH
            // object hides a local, a global or a routine of the same name.
            for (TKsVariant* ov : *objs) {
                TKsVariant* o = Deref(ov);
                if (o->Kind() == tyRecord) {
                    if (TKsVariant* f = KsRecordField(o, name, hash)) {
                        m_p->Next();
                        // A field inherits the read-only state of its record, since changing the
                        // field would change the record.
                        d = { DesignatorOutcome::Variable, f, o->IsReadOnly() };
                        found = true;
                        break;
                    }
                } else if (o->Kind() == tyClass && o->V.Obj) {
                    // The index is negative when there is no such field. It is worked out before
                    // the Destroyed test because that test needs to know whether the name belongs
                    // to this object at all.
                    const int32_t fi = findMember(o->V.Obj, o->TypeRec, name, hash, true);
                    // A member of SELF or a WITH object that was destroyed meanwhile is a use of
                    // a freed object, not a name to look up elsewhere.
                    if (o->V.Obj->Destroyed && (fi >= 0 || findMethod(o->TypeRec, name, hash, false))) {
                        RunError(kErrClassAlreadyFreed);
                        return;
                    }
                    if (fi >= 0) {
                        m_p->Next();
                        d = { DesignatorOutcome::Variable, o->V.Obj->Fields->Get(fi), false };
                        found = true;
                        break;
                    }
                    if (TProcedure* m = findMethod(o->TypeRec, name, hash, false)) {
                        // Dispatched from the entry's static class: no override below it runs.
                        m = dispatchVirtual(m, o->TypeRec);
                        if (mode == DesignatorMode::Var) {
                            RunError(kErrVariableExpected);
                            return;
                        }
                        // The token after the name is inspected before the position moves on. The
                        // bound matters when the name is the last token of the text.
                        const int32_t next = m_p->Index() + 1;
                        const bool callFollows
                            = next < m_p->Count() && m_p->TokenAt(next).Kind == tkOpenRound;
                        m_p->Next();
                        if (mode == DesignatorMode::Address) {
                            // In Address mode the method is not called: the routine and its object
                            // are packed into a procedural value, and a later dereference suffix
                            // passes that object back in as Self.
                            TKsVariant* pv = acquireTemp(m_tyProcAnon);
                            pv->V.Pair = { m, o->V.Obj };
                            d = { DesignatorOutcome::Owned, pv, false };
                        } else if (m == CurrentRoutine() && m->ResultType && m->Implementation == 0
                            && !callFollows && locals && locals->Find("RESULT") >= 0) {
                            // Inside a method function its own name without "(" is its result,
                            // as for plain functions.
                            d = { DesignatorOutcome::Variable, Deref(locals->Get(locals->Find("RESULT"))),
                                false };
                        } else {
                            bool ok = true;
                            // The name has been consumed by now, so callFromScript starts at the
                            // token after it, which is the opening bracket if arguments were
                            // written.
                            TKsVariant* r = callFromScript(m, objs, locals, o->V.Obj, ok);
                            if (!ok) {
                                d = Designator {};
                                return;
                            }
                            d = { DesignatorOutcome::Owned, r, false };
                        }
                        found = true;
                        break;
                    }
                }
            }
        }
        // 2. A type name, unless a routine has the same name.
        if (!found && m_types->MaybeHas(hash)) {
            // MaybeHas works from the hash alone, so Find can still come back without a type;
            // hence the test of type below.
            TTypeRec* type = ResolveType(m_types->Find(name, hash));
            if (type && !findRoutineHashed(name, hash)) {
                if (mode == DesignatorMode::Var) {
                    RunError(kErrVariableExpected);
                    return;
                }
                // Only a class can begin a designator. LONGINT(x), for example, does not act as a
                // cast here but stops with the class type error.
                if (type->Kind != tyClass) {
                    RunError(kErrClassTypeExpected);
                    return;
                }
                m_p->Next();
                // Three forms follow a class name: a period runs a constructor, an opening bracket
                // casts an expression to the class, and anything else yields the class itself as a
                // class reference value.
                if (m_p->Kind() == tkPeriod) {
                    if (mode == DesignatorMode::Address) {
                        RunError(kErrVariableExpected);
                        return;
                    }
                    m_p->Next();
                    if (m_p->Kind() != tkIdentifier) {
                        RunError(kErrIdentifierExpected);
                        return;
                    }
                    const TKsToken* mt = m_p->Current();
                    TProcedure* ctor = findMethod(type, mt->Text, mt->Hash, false);
                    if (!ctor) {
                        RunErrorWithParam(kErrUnknownIdentifier, mt->Text);
                        return;
                    }
                    // Tested before constructObject, so naming an ordinary method after a class
                    // creates no instance.
                    if (!(ctor->Flags & kProcConstructor)) {
                        RunError(kErrConstructorExpected);
                        return;
                    }
                    m_p->Next();
                    bool ok = true;
                    TKsVariant* obj = constructObject(type, ctor, objs, locals, ok);
                    if (!ok) {
                        d = Designator {};
                        return;
                    }
                    d = { DesignatorOutcome::Owned, obj, false };
                } else if (m_p->Kind() == tkOpenRound) {
                    m_p->Next();
                    // The expression is evaluated into a temporary created with the named class as
                    // its type. Later suffixes look members up by the type of the value, so this
                    // is what makes the cast take effect.
                    TempRef c = tempRef(type);
                    if (!evaluate(objs, locals, tkCloseRound, c.get())
                        || !expect(tkCloseRound, kErrCloseRoundExpected)) {
                        d = Designator {};
                        return;
                    }
                    d = { DesignatorOutcome::Owned, c.take(), false };
                } else {
                    TKsVariant* c = acquireTemp(m_types->Add("", tyClassRef, type));
                    c->V.ClassRef = type;
                    d = { DesignatorOutcome::Owned, c, false };
                }
                found = true;
            }
        }
        // 3. Locals, 4. globals.
        if (!found) {
            if (TKsVariant* e = findVariable(*t, locals)) {
                TKsVariant* v = Deref(e);
                m_p->Next();
                // Either side can forbid writing: the entry itself, or the value it refers to when
                // the entry is a reference to a constant.
                d = { DesignatorOutcome::Variable, v, e->IsReadOnly() || v->IsReadOnly() };
                found = true;
            }
        }
        // 5. Routines.
        if (!found) {
            // Routines come last, so a variable of the same name hides them. A name that is not
            // found here either is unknown, and the error carries its text.
            TProcedure* p = findRoutineHashed(name, hash);
            if (!p) {
                RunErrorWithParam(kErrUnknownIdentifier, name);
                return;
            }
            if (mode == DesignatorMode::Var) {
                RunError(kErrVariableExpected);
                return;
            }
            const int32_t next = m_p->Index() + 1;
            const bool callFollows = next < m_p->Count() && m_p->TokenAt(next).Kind == tkOpenRound;
            if (mode == DesignatorMode::Address) {
                m_p->Next();
                // A plain routine has no object, so the second half of the pair is null and a
                // later call through it passes no Self.
                TKsVariant* pv = acquireTemp(m_tyProcAnon);
                pv->V.Pair = { p, nullptr };
                d = { DesignatorOutcome::Owned, pv, false };
            } else if (p == CurrentRoutine() && p->ResultType && p->Implementation == 0 && !callFollows
                && locals && locals->Find("RESULT") >= 0) {
                // Inside a function its own name without "(" is its result variable.
                m_p->Next();
                d = { DesignatorOutcome::Variable, Deref(locals->Get(locals->Find("RESULT"))), false };
            } else {
                m_p->Next();
                bool ok = true;
                TKsVariant* r = callFromScript(p, objs, locals, nullptr, ok);
                if (!ok) {
                    d = Designator {};
                    return;
                }
                d = { DesignatorOutcome::Owned, r, false };
            }
        }
    } else {
        RunError(kErrIdentifierExpected);
        return;
    }
    // Without a suffix the designator is complete. A property is deliberately left as its slot
    // here, so that the caller can still choose between reading and writing it.
    const TKsTokenKind after = m_p->Kind();
    if (after != tkOpenBlock && after != tkPeriod && after != tkDereference)
        return;
    // A call in the suffixes may run out of memory: the value held then goes back to the pool
    // on the way out as well.
    struct Held {
        TKsEngine* e;
        Designator& d;
        bool armed = true;
        ~Held()
        {
            if (armed && d.outcome == DesignatorOutcome::Owned)
                e->releaseTemp(d.value);
        }
    } held { this, d };
    const bool ok = readSuffixes(objs, locals, mode, d);
    // Once readSuffixes has returned normally, the value either goes to the caller or is released
    // just below. A guard still armed would release it a second time or take it away from the
    // caller.
    held.armed = false;
    if (!ok) {
        // On failure d may still own the value held before the failing suffix. If a property read
        // failed, resolveProperty has already blanked d and nothing is left to release.
        if (d.outcome == DesignatorOutcome::Owned)
            releaseTemp(d.value);
        d = Designator {};
    }
}

// Consumes one suffix per round until the next token is not one. False means an error is set and d
// may still own a value, which readDesignator releases; true can also mean that a suffix that does
// not apply was left unread for the caller.
bool TKsEngine::readSuffixes(const ObjList* objs, TKsVarList* locals, DesignatorMode mode, Designator& d)
{
    for (;;) {
        const TKsTokenKind k = m_p->Kind();
        if (k != tkOpenBlock && k != tkPeriod && k != tkDereference)
            return true;
        // The suffix applies to the property's value, not to its slot, so the property is read
        // first. The result is an owned temporary, which the index branch below therefore refuses.
        if (d.value && Deref(d.value)->Kind() == tyProperty && !resolveProperty(d))
            return false;
        TKsVariant* v = d.value ? Deref(d.value) : nullptr;
        // A call may have produced no value. The suffix is then left in the token stream and the
        // designator ends here.
        if (!v)
            return true;
        const uint16_t vk = v->Kind();
        // Releases the old temporary before the new value takes its place, so nv must not point
        // into that temporary. It leaves readOnly as it was.
        auto replace = [&](TKsVariant* nv, DesignatorOutcome outcome) {
            if (d.outcome == DesignatorOutcome::Owned)
                releaseTemp(d.value);
            d.value = nv;
            d.outcome = outcome;
        };
        if (k == tkDereference) {
            // A dereference of anything but a procedural value is no error at this point: the
            // token stays unread and the caller deals with it.
            if (vk != tyProcedural)
                return true;
            if (mode != DesignatorMode::Value)
                return fail(kErrVariableExpected);
            // The routine and its object are taken out of the pair up front; the value that held
            // them is released by replace only after the call has returned. A null routine means
            // that nothing was assigned.
            auto* p = static_cast<TProcedure*>(v->V.Pair.A);
            auto* self = static_cast<TKsObject*>(v->V.Pair.B);
            if (!p)
                return fail(kErrTypeMismatch);
            m_p->Next();
            bool ok = true;
            TKsVariant* r = callFromScript(p, objs, locals, self, ok);
            if (!ok)
                return false;
            replace(r, DesignatorOutcome::Owned);
            continue;
        }
        if (k == tkOpenBlock) {
            // An element is a pointer into the array's own list, so it would dangle as soon as a
            // temporary array went back to the pool. Function results and property values can
            // therefore not be indexed.
            if (d.outcome != DesignatorOutcome::Variable)
                return fail(kErrTypeMismatch);
            m_p->Next();
            // A[i, j] is walked like A[i][j]: each comma goes one dimension deeper through v, and
            // the array test at the top of the round rejects more indexes than there are
            // dimensions. d changes only after the closing bracket.
            for (;;) {
                if (v->Kind() != tyArray)
                    return fail(kErrTypeMismatch);
                int64_t i;
                {
                    TempRef idx = tempRef(m_tyLongInt);
                    if (!evaluate(objs, locals, tkCloseBlock, idx.get()))
                        return false;
                    i = idx.get()->V.Int;
                }
                // Indexes count from zero: with three elements 0 to 2 pass, while 3 and -1 are out
                // of range. The negative test has to come before the cast below, which would turn
                // -1 into a huge index.
                if (i < 0 || i >= static_cast<int64_t>(v->V.List->size()))
                    return fail(kErrOutOfRange);
                v = Deref((*v->V.List)[static_cast<size_t>(i)]);
                if (m_p->Kind() == tkComma) {
                    m_p->Next();
                    continue;
                }
                if (!expect(tkCloseBlock, kErrCloseBlockExpected))
                    return false;
                break;
            }
            // readOnly is not touched, so an element of a read-only array stays read-only.
            d.value = v;
            continue;
        }
        // "." name
        m_p->Next();
        if (vk == tyRecord) {
            if (m_p->Kind() != tkIdentifier)
                return fail(kErrIdentifierExpected);
            const TKsToken* ft = m_p->Current();
            TKsVariant* f = KsRecordField(v, ft->Text, ft->Hash);
            if (!f)
                return failParam(kErrUnknownIdentifier, ft->Text);
            m_p->Next();
            // A field of a temporary record would vanish with it, so the field is copied out
            // before replace releases the record. A field of a variable is used in place and keeps
            // the record's read-only state.
            if (d.outcome == DesignatorOutcome::Owned) {
                TempRef c = tempRef(nullptr);
                copyInto(c.get(), f);
                replace(c.take(), DesignatorOutcome::Owned);
            } else {
                d.value = f;
            }
            continue;
        }
        if (vk == tyClass || vk == tyClassRef) {
            // In Var mode any member after a period on an object is refused, fields included. A
            // field reached by its bare name through SELF or WITH is accepted in readDesignator.
            if (vk == tyClass && mode == DesignatorMode::Var)
                return fail(kErrVariableExpected);
            // Nil objects, destroyed objects and unassigned class references each get their own
            // error. The code below relies on this when it uses the object's fields and class
            // without further tests.
            if (vk == tyClass && !v->V.Obj)
                return fail(kErrClassNotCreated);
            if (vk == tyClass && v->V.Obj->Destroyed)
                return fail(kErrClassAlreadyFreed);
            if (vk == tyClassRef && !v->V.ClassRef)
                return fail(kErrClassRefNotAssigned);
            if (m_p->Kind() != tkIdentifier)
                return fail(kErrIdentifierExpected);
            const TKsToken* mt = m_p->Current();
            if (vk == tyClass) {
                TKsObject* obj = v->V.Obj;
                // Members are looked up by the type of the value that holds the object, not by the
                // object's own class.
                const int32_t fi = findMember(obj, v->TypeRec, mt->Text, mt->Hash, false);
                if (fi >= 0) {
                    // Fields live in the instance, so they are variables whatever held the object.
                    m_p->Next();
                    replace(obj->Fields->Get(fi), DesignatorOutcome::Variable);
                    // A constant that holds an object protects only the reference, not the fields
                    // of the instance.
                    d.readOnly = false;
                    continue;
                }
                TProcedure* m = findMethod(v->TypeRec, mt->Text, mt->Hash, true);
                if (!m)
                    return failParam(kErrUnknownIdentifier, mt->Text);
                // Lookup used the type of the holder, but dispatch goes by the object's real
                // class. If a variable of class A holds a B, the method must be known to A, yet
                // B's override is the one that runs.
                m = dispatchVirtual(m, obj->Class);
                m_p->Next();
                if (mode == DesignatorMode::Address) {
                    TKsVariant* pv = acquireTemp(m_tyProcAnon);
                    pv->V.Pair = { m, obj };
                    replace(pv, DesignatorOutcome::Owned);
                    continue;
                }
                bool ok = true;
                TKsVariant* r = callFromScript(m, objs, locals, obj, ok);
                if (!ok)
                    return false;
                replace(r, DesignatorOutcome::Owned);
                continue;
            }
            // The class comes from the value at run time, so the same script line can construct
            // different classes. Again only a constructor is allowed.
            TTypeRec* cls = v->V.ClassRef;
            TProcedure* ctor = findMethod(cls, mt->Text, mt->Hash, true);
            if (!ctor)
                return failParam(kErrUnknownIdentifier, mt->Text);
            if (!(ctor->Flags & kProcConstructor))
                return fail(kErrConstructorExpected);
            m_p->Next();
            bool ok = true;
            TKsVariant* obj = constructObject(cls, ctor, objs, locals, ok);
            if (!ok)
                return false;
            replace(obj, DesignatorOutcome::Owned);
            continue;
        }
        return fail(kErrTypeMismatch);
    }
}

// ---- Properties ---------------------------------------------------------------------------------

TKsVariant* TKsEngine::readProperty(TKsVariant* slotValue)
{
    // Returns a pooled temporary that the caller must release, or null once an error is set.
    TKsPropertySlot* slot = slotValue->V.Prop;
    if (!(slot->Flags & kPropReadable)) {
        RunError(kErrCanNotReadProperty);
        return nullptr;
    }
    // A property backed by a field yields a copy, so the caller can release it just like a
    // getter's result and cannot change the field through it.
    if (!(slot->Flags & kPropGetter)) {
        TempRef c = tempRef(nullptr);
        copyInto(c.get(), slot->ReadField);
        return c.take();
    }
    TProcedure* getter = slot->Getter;
    // No arguments can be supplied at this point, so a getter that expects any is refused rather
    // than called with a short list.
    if (!getter->ParamList.empty()) {
        RunError(kErrTypeMismatch);
        return nullptr;
    }
    ArgsRef args(this, methodArgs(getter, slot->Instance));
    bool ok = true;
    TKsVariant* r = invoke(getter, args.get(), slot->Instance, ok);
    return ok ? r : nullptr;
}

// Converts the value with assignCore, either straight into the backing field or into the single
// argument of the setter. Returns false when the property is not writable, the setter has the
// wrong shape, or the conversion or the call fails.
bool TKsEngine::writeProperty(TKsVariant* slotValue, TKsVariant* value)
{
    TKsPropertySlot* slot = slotValue->V.Prop;
    if (!(slot->Flags & kPropWritable))
        return fail(kErrCanNotWriteProperty);
    if (!(slot->Flags & kPropSetter))
        return assignCore(slot->WriteField, value);
    TProcedure* setter = slot->Setter;
    // The new value goes in as DATA, under the setter's own parameter name.
    if (setter->ParamList.size() != 1 || setter->ParamList[0].Mode != pmValue)
        return fail(kErrTypeMismatch);
    const TKsParam& prm = setter->ParamList[0];
    ArgsRef args(this, methodArgs(setter, slot->Instance));
    // The argument joins the list before it is filled, so that a failed conversion leaves it with
    // args instead of loose. The setter runs only when the conversion has succeeded.
    TKsVariant* data = acquireTemp(prm.Type);
    args.get()->Add(data, prm.Name, prm.Hash);
    bool ok = assignCore(data, value);
    if (ok)
        releaseTemp(invoke(setter, args.get(), slot->Instance, ok));
    return ok;
}

// Replaces a property slot in d by the property's current value. Anything else passes through
// unchanged and counts as success, so callers need not test first; on failure d is blank and owns
// nothing.
bool TKsEngine::resolveProperty(Designator& d)
{
    if (d.outcome != DesignatorOutcome::Variable || !d.value)
        return true;
    TKsVariant* v = Deref(d.value);
    if (v->Kind() != tyProperty)
        return true;
    TKsVariant* r = readProperty(v);
    if (!r) {
        d = Designator {};
        return false;
    }
    d = { DesignatorOutcome::Owned, r, false };
    return true;
}

// ---- INHERITED ----------------------------------------------------------------------------------

void TKsEngine::readInherited(const ObjList* objs, TKsVarList* locals, Designator& d)
{
    // Relies on readDesignator having checked the running method, its class and Self.
    TProcedure* cur = CurrentRoutine();
    TKsVarList* curArgs = m_call.currentArgs;
    TKsObject* self = SelfObject(curArgs);
    m_p->Next();
    if (m_p->Kind() == tkIdentifier) {
        // inherited Name(args): Name as seen from inside the running method's class; the routine
        // called is the nearest method of that name above the class where Name was found.
        const TKsToken* nt = m_p->Current();
        // Example: C derives from B and B from A, and both A and B have Name. Seen from a method
        // of C, Name is found in B, so the search restarts at B's parent and A's version is
        // called. If C has its own Name, the search restarts at B.
        const TProcedure* seen = findMethod(cur->ClassType, nt->Text, nt->Hash, false);
        TProcedure* target
            = seen ? findMethod(KsClassOf(seen->ClassType)->Parent, nt->Text, nt->Hash, false) : nullptr;
        if (!target) {
            RunErrorWithParam(kErrUnknownIdentifier, nt->Text);
            return;
        }
        m_p->Next();
        bool ok = true;
        // The target is called directly, without dispatchVirtual. Dispatching on the object's
        // class could lead straight back to the running override and recurse without end.
        TKsVariant* r = callFromScript(target, objs, locals, self, ok);
        if (!ok)
            return;
        d = { DesignatorOutcome::Owned, r, false };
        return;
    }
    // inherited; : the running method's own name one class up, with copies of its arguments.
    TProcedure* target
        = findMethod(KsClassOf(cur->ClassType)->Parent, std::string_view(cur->Name).substr(1), 0, false);
    // The search above skips the first character of the stored method name, as in !CREATE, because
    // findMethod takes the bare name.
    if (!target) {
        d = { DesignatorOutcome::Owned, nullptr, false }; // no ancestor has it: nothing to call
        return;
    }
    // The arguments are matched by position only, so the two parameter lists must have the same
    // length.
    if (target->ParamList.size() != cur->ParamList.size())
        return (void)fail(kErrParameterError);
    ArgsRef args(this, methodArgs(target, self));
    bool ok = true;
    for (size_t i = 0; i < target->ParamList.size() && ok; ++i) {
        const TKsParam& prm = target->ParamList[i];
        // The arguments are passed on as copies, which cannot stand in for a parameter that refers
        // to the caller's variable.
        if (prm.Mode != pmValue) {
            ok = fail(kErrParameterError);
            break;
        }
        TKsVariant* v = acquireTemp(prm.Type);
        args.get()->Add(v, prm.Name, prm.Hash);
        // Entry 0 of a method's argument list is Self, so parameter 0 is copied from entry 1,
        // parameter 1 from entry 2, and so on.
        if (!assignCore(v, Deref(curArgs->Get(static_cast<int32_t>(i) + 1)))) {
            // assignCore may have recorded an error of its own, and the first error wins. It is
            // cleared so that the parameter error is the one reported.
            RunError(0);
            ok = fail(kErrParameterError);
        }
    }
    if (ok)
        releaseTemp(invoke(target, args.get(), self, ok));
    // The bare form counts as a success without a value, even when the method called returns a
    // result.
    if (ok)
        d = { DesignatorOutcome::Owned, nullptr, false };
}
