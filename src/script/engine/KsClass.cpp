// Script engine: class declarations, member lookup, object construction and host classes.
#include "script/engine/KsEngineParts.h"

#include <algorithm>

namespace {

// Value flags of object member entries: 2 private, 4 public, 6 protected.
inline uint8_t entryVisibility(uint8_t visibility)
{
    // The declaration codes are 1 private, 2 public and 3 protected, so a protected member, 3,
    // gives 6.
    return static_cast<uint8_t>(visibility * 2);
}

// Inside a class's methods: public members, private ones of the static class itself and
// protected ones of any class; from outside only public members.
inline bool memberVisible(uint8_t visibility, bool inside, bool ofStaticClass)
{
    // PUBLISHED members pass here too, since readClassType gives them the same code 2 as public
    // ones.
    if (visibility == 2)
        return true;
    if (!inside)
        return false;
    // At this point the code is 1 or 3. Protected passes for whichever class of the chain declared
    // it, private only when that class is the one the search started from.
    return visibility == 3 || ofStaticClass;
}

} // namespace

// ---- Declarations ---------------------------------------------------------------------------------

bool TKsEngine::isOwnMember(const TKsClassType* ct, std::string_view upper) const
{
    // SELF is refused as a member name because methodArgs passes the object under that name.
    if (upper == "SELF")
        return true;
    // The names index catches up with the members added since the last check, so declaring a
    // class stays linear in its members however many it has.
    for (; ct->NamedFields < ct->Fields.size(); ++ct->NamedFields)
        ct->OwnNames.insert(ct->Fields[ct->NamedFields].Name);
    for (; ct->NamedProperties < ct->Properties.size(); ++ct->NamedProperties)
        ct->OwnNames.insert(static_cast<TPropertyDef*>(ct->Properties[ct->NamedProperties])->Name);
    for (; ct->NamedMethods < ct->Methods.size(); ++ct->NamedMethods) {
        const std::string& n = static_cast<TProcedure*>(ct->Methods[ct->NamedMethods])->Name;
        if (!n.empty())
            ct->OwnNames.insert(n.substr(1)); // without the method mark
    }
    // Ancestors are not consulted, so a class may declare a name that it also inherits. Lookups
    // walk from the derived class upwards and meet the newer member first.
    return ct->OwnNames.count(std::string(upper)) != 0;
}

// Reads either CLASS OF name, which yields a class reference type, or a full class body up to and
// including its END. Errors are reported here or by the reader called, and the answer is then
// null.
TTypeRec* TKsEngine::readClassType(std::string_view newName)
{
    m_p->Next(); // CLASS
    if (m_p->Kind() == tkOf) {
        m_p->Next();
        TTypeRec* base = readTypeName();
        if (!base)
            return nullptr;
        if (base->Kind != tyClass) {
            RunError(kErrClassTypeExpected);
            return nullptr;
        }
        // Named in a TYPE section, the reference type carries that name (GETTYPE answers it).
        TTypeRec* ref = m_types->Add(newName, tyClassRef, base);
        if (!ref)
            RunError(kErrDuplicateIdentifier);
        return ref;
    }
    // A class without a named parent descends from the engine's root object type, so its inherited
    // counts can be taken from a parent in either case.
    TTypeRec* parent = m_tyObject;
    if (m_p->Kind() == tkOpenRound) {
        m_p->Next();
        parent = readTypeName();
        if (!parent)
            return nullptr;
        if (parent->Kind != tyClass) {
            RunError(kErrClassTypeExpected);
            return nullptr;
        }
        if (!expect(tkCloseRound, kErrCloseRoundExpected))
            return nullptr;
    }
    auto desc = std::make_unique<TKsClassType>();
    const TKsClassType* pc = KsClassOf(parent);
    desc->Parent = parent;
    // These counts are the offsets of the class's own members within an object. If the parent
    // inherits 2 fields and declares 3, this class's first field has index 5. They are fixed here,
    // so a parent must not gain members afterwards.
    desc->InheritedFields = pc->InheritedFields + pc->FieldCount;
    desc->InheritedProps = pc->InheritedProps + static_cast<int32_t>(pc->Properties.size());
    // The plain pointer is registered first and ownership moves to the type record only after Add
    // succeeds. On a duplicate name the unique_ptr still owns the descriptor and frees it.
    TKsClassType* raw = desc.get();
    // Entered before its members are read, so that members may use the class as a type.
    TTypeRec* cls = m_types->Add(newName, tyClass, raw);
    if (!cls) {
        RunError(kErrDuplicateIdentifier);
        return nullptr;
    }
    cls->Desc = std::move(desc);

    uint8_t visibility = 2;
    bool methodSeen = false; // fields come before the first method of a visibility section
    for (;;) {
        switch (m_p->Kind()) {
        case tkEnd:
            m_p->Next();
            return cls;
        case tkPrivate:
        case tkPublic:
        case tkPublished:
        case tkProtected:
            visibility = m_p->Kind() == tkPrivate ? 1 : m_p->Kind() == tkProtected ? 3 : 2;
            // Each visibility keyword opens a new section, so fields are accepted again even when
            // methods came before it.
            methodSeen = false;
            m_p->Next();
            break;
        case tkIdentifier:
            // Only methods close the field part of a section; a property leaves methodSeen alone,
            // so fields may still follow it.
            if (methodSeen) {
                RunError(kErrEndExpected);
                return nullptr;
            }
            if (!readClassFields(cls, visibility))
                return nullptr;
            break;
        case tkProcedure:
        case tkFunction:
        case tkConstructor:
        case tkDestructor:
            if (!readClassMethod(cls, visibility))
                return nullptr;
            methodSeen = true;
            break;
        case tkProperty:
            if (!readClassProperty(cls, visibility))
                return nullptr;
            break;
        default:
            RunError(kErrEndExpected);
            return nullptr;
        }
    }
}

// Reads one group of names sharing a type, such as A, B: type; and appends them in the order
// written. Nothing is added until the closing semicolon has been accepted.
bool TKsEngine::readClassFields(TTypeRec* cls, uint8_t visibility)
{
    TKsClassType* ct = KsClassOf(cls);
    std::vector<std::string> group;
    if (!readFieldNames(group, [this, ct](const std::string& name) { return isOwnMember(ct, name); }))
        return false;
    TTypeRec* t = readType(false, {});
    if (!t)
        return false;
    if (!expect(tkSemicolon, kErrSemicolonExpected))
        return false;
    for (const auto& n : group) {
        // FieldDesc collects visibility digit, name and type handle, separated by blanks. Public
        // fields A and B of a type with handle 7 give "2A 7 2B 7".
        if (!ct->FieldDesc.empty())
            ct->FieldDesc += ' ';
        ct->FieldDesc += static_cast<char>('0' + visibility);
        ct->FieldDesc += n + ' ' + std::to_string(t->Handle);
        ct->Fields.push_back({ n, KsNameHash(n), t, visibility });
        // Must stay equal to Fields.size(), because the offsets of derived classes and the start
        // of the property entries are computed from FieldCount.
        ++ct->FieldCount;
    }
    return true;
}

// Reads a method heading with its optional VIRTUAL or OVERRIDE and enters the method both as a
// routine of the engine and in the class's method list.
bool TKsEngine::readClassMethod(TTypeRec* cls, uint8_t visibility)
{
    TKsClassType* ct = KsClassOf(cls);
    // Kept before the parser moves on, since the keyword decides whether a result is read and
    // which flags are set.
    const TKsTokenKind kind = m_p->Kind();
    m_p->Next();
    if (m_p->Kind() != tkIdentifier)
        return fail(kErrIdentifierExpected);
    const std::string name = m_p->Text();
    if (isOwnMember(ct, name))
        return fail(kErrDuplicateIdentifier);
    m_p->Next();
    std::string params;
    if (!readRoutineHeading(kind == tkFunction, name, false, ct, params))
        return false;
    // The visibility code sits in the low bits of the flags, which is why the override check below
    // compares it together with the constructor and destructor bits.
    uint16_t flags = visibility;
    if (kind == tkConstructor)
        flags |= kProcConstructor;
    if (kind == tkDestructor)
        flags |= kProcDestructor;
    if (m_p->Kind() == tkVirtual) {
        m_p->Next();
        if (!expect(tkSemicolon, kErrSemicolonExpected))
            return false;
        flags |= kProcVirtual;
    } else if (m_p->Kind() == tkOverride) {
        // The nearest ancestor method of this name must have the same parameters and the same
        // kind and visibility.
        const TProcedure* base = findMethod(ct->Parent, name, 0, false);
        // Both bits are masked out because the method being declared has neither set yet, while
        // the ancestor's method may carry either.
        const uint16_t mask = static_cast<uint16_t>(~(kProcVirtual | kProcOverride));
        if (!base || base->Params != params || (base->Flags & mask) != (flags & mask))
            return fail(kErrCanNotOverride);
        m_p->Next();
        if (!expect(tkSemicolon, kErrSemicolonExpected))
            return false;
        flags |= kProcOverride;
    }
    // The leading "!" is the method mark that isOwnMember and readClassProperty skip when they
    // compare names. The routine is added only once heading and directive are accepted.
    TProcedure* p = addRoutine("!" + name, 0);
    p->Flags = flags;
    p->ClassType = cls;
    setParams(p, std::move(params));
    ct->Methods.push_back(p);
    return true;
}

// Reads PROPERTY name: type with READ and WRITE targets. The definition belongs to the unique_ptr
// until the last check has passed, so every early return frees it.
bool TKsEngine::readClassProperty(TTypeRec* cls, uint8_t visibility)
{
    TKsClassType* ct = KsClassOf(cls);
    m_p->Next(); // PROPERTY
    if (m_p->Kind() != tkIdentifier)
        return fail(kErrIdentifierExpected);
    auto def = std::make_unique<TPropertyDef>();
    def->Name = m_p->Text();
    def->NameHash = KsNameHash(def->Name);
    if (isOwnMember(ct, def->Name))
        return fail(kErrDuplicateIdentifier);
    m_p->Next();
    if (!expect(tkColon, kErrColonExpected))
        return false;
    def->PropType = readTypeName();
    if (!def->PropType)
        return false;
    // READ and WRITE are plain identifiers here. A getter or setter is one of this class's own
    // methods, so it must be declared before the property; otherwise a field of this class.
    auto ownMethod = [&](const std::string& n) -> TProcedure* {
        for (void* m : ct->Methods) {
            auto* p = static_cast<TProcedure*>(m);
            // The stored name is one character longer because of the mark: "!GETX" matches GETX.
            if (p->Name.size() == n.size() + 1 && std::string_view(p->Name).substr(1) == n)
                return p;
        }
        return nullptr;
    };
    // The index counts only this class's own fields; constructObject adds InheritedFields to reach
    // the entry in the object.
    auto ownField = [&](const std::string& n) -> int32_t {
        for (size_t i = 0; i < ct->Fields.size(); ++i)
            if (ct->Fields[i].Name == n)
                return static_cast<int32_t>(i);
        return -1;
    };
    // Pass 0 takes READ and pass 1 takes WRITE. Either may be absent, but the order is fixed: with
    // WRITE first, pass 0 skips, pass 1 consumes it, and a READ after it fails at the semicolon
    // check.
    for (int pass = 0; pass < 2; ++pass) {
        const bool reading = pass == 0;
        if (m_p->Kind() != tkIdentifier || m_p->Text() != (reading ? "READ" : "WRITE"))
            continue;
        m_p->Next();
        if (m_p->Kind() != tkIdentifier)
            return failParam(kErrUnknownIdentifier, m_p->Text());
        const std::string target = m_p->Text();
        TKsPropAccess& access = reading ? def->ReadAccess : def->WriteAccess;
        if (TProcedure* p = ownMethod(target)) {
            // A getter takes no parameters and returns the property's type; a setter returns
            // nothing and takes one parameter of that type. Types are compared by record, not by
            // structure.
            const bool fits = reading
                ? p->ResultType == def->PropType && p->ParamList.empty()
                : !p->ResultType && p->ParamList.size() == 1 && p->ParamList[0].Type == def->PropType;
            if (!fits)
                return fail(kErrTypeMismatch);
            access.Routine = p;
            def->Flags |= reading ? (kPropReadable | kPropGetter) : (kPropWritable | kPropSetter);
        } else {
            const int32_t fi = ownField(target);
            if (fi < 0)
                return failParam(kErrUnknownIdentifier, target);
            if (ResolveType(ct->Fields[static_cast<size_t>(fi)].Type) != def->PropType)
                return fail(kErrTypeMismatch);
            access.Field = fi;
            def->Flags |= reading ? kPropReadable : kPropWritable;
        }
        m_p->Next();
    }
    if (!(def->Flags & (kPropReadable | kPropWritable)))
        return fail(kErrCanNotReadOrWriteProperty);
    if (!expect(tkSemicolon, kErrSemicolonExpected))
        return false;
    // Visibility is stored from bit 4 up, so protected adds 0x30. Readers take it back with a
    // shift by 4 and no mask, so the access flags must stay below bit 4.
    def->Flags |= static_cast<uint16_t>(visibility << 4);
    ct->Properties.push_back(def.release());
    return true;
}

// Declares a class from its script text and binds all methods declared in it to one host handler.
// Inherited methods keep their own binding. Text that yields something other than a class, such as
// a class reference, gives null.
TTypeRec* TKsEngine::AddClass(std::string_view name, std::string_view classText, TKsRoutineHandler handler)
{
    TTypeRec* t = AddType(name, classText);
    if (!t || t->Kind != tyClass)
        return nullptr;
    for (void* m : KsClassOf(t)->Methods) {
        auto* p = static_cast<TProcedure*>(m);
        p->Implementation = 1;
        p->Handler = handler;
    }
    return t;
}

// ---- Objects ---------------------------------------------------------------------------------------

TKsObject* TKsEngine::SelfObject(const TKsVarList* args)
{
    // The object is expected as the first argument, where methodArgs puts it.
    if (!args || args->Count() < 1)
        return nullptr;
    const TKsVariant* s = Deref(args->Get(0));
    return s && s->Kind() == tyClass ? s->V.Obj : nullptr;
}

// Finds a field by name without regard to case or visibility, from the object's runtime class
// upwards, so a derived field hides an inherited one of the same name. Properties are not
// searched. The result is the object's own entry, so writing to it changes the object.
TKsVariant* TKsEngine::ObjectField(TKsObject* obj, std::string_view name) const
{
    if (!obj || obj->Destroyed)
        return nullptr;
    const std::string upper = KsUpperCase(name);
    for (TTypeRec* c = obj->Class; c; c = KsClassOf(c)->Parent) {
        const TKsClassType* ct = KsClassOf(c);
        for (size_t i = 0; i < ct->Fields.size(); ++i)
            if (ct->Fields[i].Name == upper)
                return obj->Fields->Get(ct->InheritedFields + static_cast<int32_t>(i));
    }
    return nullptr;
}

// Wraps the existing object in a new value typed with its runtime class. The object itself is not
// copied.
TKsVariant* TKsEngine::NewObjectValue(TKsObject* obj) const
{
    if (!obj)
        return nullptr;
    TKsVariant* v = CreateVariant(obj->Class);
    v->V.Obj = obj;
    return v;
}

// Answers an index into the object's Fields list, where constructObject puts all fields first and
// all property entries after them. The search starts at the static class, so members added by a
// more derived runtime class are not found.
int32_t TKsEngine::findMember(
    const TKsObject* obj, TTypeRec* staticClass, std::string_view upper, uint32_t hash, bool inside) const
{
    const TKsClassType* runtime = KsClassOf(obj->Class);
    // Must come from the runtime class. If a base has 2 fields and 1 property and the object's
    // class adds 3 fields, the base's property is at index 5; counting only the base's fields
    // would give 2, a derived field.
    const int32_t totalFields = runtime->InheritedFields + runtime->FieldCount;
    for (TTypeRec* c = staticClass; c; c = KsClassOf(c)->Parent) {
        const TKsClassType* ct = KsClassOf(c);
        const bool ofStatic = c == staticClass;
        for (size_t i = 0; i < ct->Fields.size(); ++i) {
            const auto& f = ct->Fields[i];
            // The hash screens out most names before the text is compared. A member that is not
            // visible does not end the search, so a visible one of the same name further up can
            // still be found.
            if (f.Hash == hash && f.Name == upper && memberVisible(f.Visibility, inside, ofStatic))
                return ct->InheritedFields + static_cast<int32_t>(i);
        }
        for (size_t i = 0; i < ct->Properties.size(); ++i) {
            const auto* p = static_cast<const TPropertyDef*>(ct->Properties[i]);
            if (p->NameHash == hash && p->Name == upper
                && memberVisible(static_cast<uint8_t>(p->Flags >> 4), inside, ofStatic))
                return totalFields + ct->InheritedProps + static_cast<int32_t>(i);
        }
    }
    // The caller cannot tell an unknown name from one that exists but is not visible.
    return -1;
}

// Builds the object's entries in the layout findMember computes, then runs the constructor, which
// therefore finds every field and property in place.
TKsVariant* TKsEngine::constructObject(
    TTypeRec* cls, TProcedure* ctor, const ObjList* objs, TKsVarList* locals, bool& ok)
{
    auto* obj = new TKsObject;
    obj->Class = cls;
    // Entered before the constructor runs, so the engine's list still holds the object when
    // construction fails and null is returned.
    m_instances.push_back(obj);
    std::vector<TTypeRec*> chain; // root class first
    for (TTypeRec* c = cls; c; c = KsClassOf(c)->Parent)
        chain.push_back(c);
    std::reverse(chain.begin(), chain.end());
    // Fields: ancestors first, each class's own fields in declaration order.
    for (TTypeRec* c : chain)
        for (const auto& f : KsClassOf(c)->Fields) {
            TKsVariant* v = CreateVariant(f.Type);
            v->Flags = entryVisibility(f.Visibility);
            obj->Fields->Add(v, f.Name, f.Hash);
        }
    // Then one slot per property in the same class order. A property backed by a field uses the
    // field of that name declared in the property's own class.
    const TKsClassType* ct = KsClassOf(cls);
    // The reservation is required, not just faster: each property value below keeps a pointer into
    // Props, and a reallocation would leave the earlier ones dangling. The total equals the number
    // of slots pushed.
    obj->Props.reserve(static_cast<size_t>(ct->InheritedProps) + ct->Properties.size());
    for (TTypeRec* c : chain) {
        const TKsClassType* cc = KsClassOf(c);
        for (void* pp : cc->Properties) {
            const auto* def = static_cast<const TPropertyDef*>(pp);
            TKsPropertySlot slot;
            slot.Instance = obj;
            slot.Flags = def->Flags;
            slot.PropType = def->PropType;
            slot.Getter = def->ReadAccess.Routine;
            slot.Setter = def->WriteAccess.Routine;
            // A negative index means no field backs this access. The offset is that of the
            // declaring class cc, not of the class being constructed.
            if (def->ReadAccess.Field >= 0)
                slot.ReadField = obj->Fields->Get(cc->InheritedFields + def->ReadAccess.Field);
            if (def->WriteAccess.Field >= 0)
                slot.WriteField = obj->Fields->Get(cc->InheritedFields + def->WriteAccess.Field);
            obj->Props.push_back(slot);
            TKsVariant* v = CreateVariant(m_tyProperty);
            v->V.Prop = &obj->Props.back();
            v->Flags = entryVisibility(static_cast<uint8_t>(def->Flags >> 4));
            obj->Fields->Add(v, def->Name, def->NameHash);
        }
    }
    callFromScript(ctor, objs, locals, obj, ok);
    if (!ok)
        return nullptr;
    // The result is typed as the class being constructed, even if the constructor was inherited
    // from an ancestor.
    TKsVariant* self = acquireTemp(cls);
    self->V.Obj = obj;
    return self;
}

// Starts the argument list of a method call with SELF. It must be the first entry, since
// SelfObject reads index 0; the method's parameters come after it.
TKsVarList* TKsEngine::methodArgs(TProcedure* p, TKsObject* self)
{
    TKsVarList* args = acquireArgs();
    // SELF has the type of the class that declared the method, while the object it holds keeps its
    // own runtime class.
    TKsVariant* s = acquireTemp(p->ClassType);
    s->V.Obj = self;
    s->Flags |= kKsReadOnly;
    args->Add(s, "SELF");
    return args;
}
