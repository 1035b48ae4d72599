// Script values: type records, the tagged value TKsVariant, named variable lists and the type list.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "script/engine/KsNameText.h"

class TKsEngine;
struct TProcedure;
struct TKsVariant;
struct TKsObject;

enum TKsTypeKind : uint16_t {
    tyNone = 0,
    tyByte = 1,
    tyShortInt = 2,
    tyWord = 3,
    tySmallInt = 4,
    tyCardinal = 5,
    tyLongInt = 6,
    tyChar = 7,
    tyString = 8,
    tyReal = 9,
    tySingle = 10,
    tyDouble = 11,
    tyExtended = 12,
    tyComp = 13,
    tyBoolean = 14,
    tyVarRef = 15,
    tyArray = 16,
    tyRecord = 17,
    tyClass = 18,
    tyResourcePointer = 19,
    tyClassRef = 20,
    tyProperty = 21,
    tyAlias = 22,
    tyProcedural = 23,
    tyNil = 24,
    tyVariant = 28,
    tyEnum = 29,
};

inline bool KsIsIntegerKind(unsigned k)
{
    return k >= tyByte && k <= tyLongInt;
}
inline bool KsIsRealKind(unsigned k)
{
    return k >= tyReal && k <= tyComp;
}
inline bool KsIsNumberKind(unsigned k)
{
    return KsIsIntegerKind(k) || KsIsRealKind(k);
}
inline bool KsIsStringKind(unsigned k)
{
    return k == tyChar || k == tyString;
}

// Equal names (upper case): the length first, then the bytes in line (names are short).
inline bool KsSameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// A generic ordered list of pointers (the engine's routine list and similar).
using TKsList = std::vector<void*>;

// An ordered list of byte strings indexed from 0.
class TKsStringList {
public:
    int32_t Count() const { return static_cast<int32_t>(m_items.size()); }
    int32_t Add(std::string s)
    {
        m_items.push_back(std::move(s));
        return Count() - 1;
    }
    const std::string& Get(int32_t i) const { return m_items[i]; }
    void Set(int32_t i, std::string s) { m_items[i] = std::move(s); }
    void Delete(int32_t i) { m_items.erase(m_items.begin() + i); }
    void Clear() { m_items.clear(); }
    int32_t IndexOf(std::string_view s) const
    {
        for (size_t i = 0; i < m_items.size(); ++i)
            if (m_items[i] == s)
                return static_cast<int32_t>(i);
        return -1;
    }

private:
    std::vector<std::string> m_items;
};

// Description records owned by their type (the meaning of Ext depends on the kind).
struct TKsTypeDesc {
    virtual ~TKsTypeDesc() = default;
};

struct TTypeRec;

// Fields of a record type: "NAME handle NAME handle ...", plus the decoded list the engine walks.
struct TKsRecordType : TKsTypeDesc {
    std::string Fields;
    struct Field {
        std::string Name;
        uint32_t Hash;
        TTypeRec* Type;
    };
    std::vector<Field> Decoded;
};

// A declared procedural type: its parameter string and whether it is "of object".
struct TKsProcType : TKsTypeDesc {
    std::string Params;
    bool OfObject = false;
};

// Class description, the Ext of a tyClass type. FieldDesc is "<vis><NAME> <handle> ..." with the
// visibility digit 1 private, 2 public or published, 3 protected; Fields holds the same decoded.
struct TKsClassType : TKsTypeDesc {
    TTypeRec* Parent = nullptr; // null only for TOBJECT
    int32_t InheritedProps = 0; // properties declared by all ancestors
    int32_t InheritedFields = 0; // fields declared by all ancestors
    int32_t FieldCount = 0; // fields this class declares
    std::string FieldDesc;
    struct Field {
        std::string Name;
        uint32_t Hash;
        TTypeRec* Type;
        uint8_t Visibility; // 1 private, 2 public, 3 protected
    };
    std::vector<Field> Fields;
    TKsList Properties; // this class's own TPropertyDef*, owned
    TKsList Methods; // this class's own TProcedure*, owned by the engine's routine list
    // The upper-case names of the members above, for the duplicate check while the class is
    // declared (kept in step lazily: members are only ever appended).
    mutable std::unordered_set<std::string> OwnNames;
    mutable size_t NamedFields = 0;
    mutable size_t NamedProperties = 0;
    mutable size_t NamedMethods = 0;
    ~TKsClassType() override;
};

// Property flags: access bits, and the visibility in bits 4-5 (0x10 private, 0x20 public, 0x30
// protected).
enum : uint16_t { kPropReadable = 1, kPropWritable = 2, kPropGetter = 4, kPropSetter = 8 };

// How a property is read or written: a field index among the fields its class itself declares, or
// the getter or setter routine.
struct TKsPropAccess {
    int32_t Field = -1;
    TProcedure* Routine = nullptr;
};

struct TPropertyDef {
    std::string Name; // upper case
    uint32_t NameHash = 0;
    TTypeRec* PropType = nullptr;
    TKsPropAccess ReadAccess;
    TKsPropAccess WriteAccess;
    uint16_t Flags = 0;
};

// What a tyProperty value points to: one property of one instance, with its targets resolved.
struct TKsPropertySlot {
    TKsObject* Instance = nullptr;
    uint16_t Flags = 0;
    TTypeRec* PropType = nullptr;
    TKsVariant* ReadField = nullptr; // the field read, unless a getter reads
    TProcedure* Getter = nullptr;
    TKsVariant* WriteField = nullptr; // the field written, unless a setter writes
    TProcedure* Setter = nullptr;
};

struct TTypeRec {
    std::string Name; // upper case; empty for an anonymous type
    uint32_t NameHash = 0;
    uint16_t Kind = tyNone;
    // Element type (arrays), aliased type (aliases), referred class (class references), the
    // description record (records, procedural types, classes) or the highest ordinal (enums).
    void* Ext = nullptr;
    uint32_t Handle = 0; // non-zero, unique within the engine's type list
    std::unique_ptr<TKsTypeDesc> Desc; // owns what Ext points to for description records

    TTypeRec* ExtType() const { return static_cast<TTypeRec*>(Ext); }
    int32_t HighOrdinal() const { return static_cast<int32_t>(reinterpret_cast<intptr_t>(Ext)); }
};

// Follows alias links to the final type; null stays null.
inline TTypeRec* ResolveType(TTypeRec* t)
{
    while (t && t->Kind == tyAlias)
        t = t->ExtType();
    return t;
}

// Memory for values an array grew by, made in place. Outlives its list while values in it are
// pinned (parked) after their removal.
struct TKsElementBlock {
    TKsVariant* values = nullptr;
    size_t cap = 0;
    size_t parked = 0; // removed values still pinned, destroyed when their last pin goes
    bool orphaned = false; // its list let it go: freed when nothing is parked in it
};
void KsFreeElementBlock(TKsElementBlock* b) noexcept;

// The elements of an array or the fields of a record, in order; owns them. Elements that an
// array grows by in bulk live in blocks the list owns (one allocation for the lot, the values
// constructed in place); the others are single heap values. Elements are only added and removed
// at the end, so each block holds one run of consecutive positions, and an element never moves
// while it is in the list.
class TKsVariantList : public std::vector<TKsVariant*> {
public:
    TKsVariantList() = default;
    ~TKsVariantList() { truncate(0); }
    TKsVariantList(const TKsVariantList&) = delete;
    TKsVariantList& operator=(const TKsVariantList&) = delete;

    // Frees the elements from position n on (nothing when the list is not longer).
    void truncate(size_t n);
    // Appends `count` new default values of `type` (non-null), made in a block. `poll` is asked
    // every `pollEvery` values; when it answers false, or making a value throws, the values made
    // so far are freed and the list is left as it was. False when `poll` stopped it.
    template <typename Poll> bool grow(TTypeRec* type, size_t count, size_t pollEvery, Poll&& poll);

private:
    struct Block {
        TKsElementBlock* mem;
        size_t begin; // list position of mem->values[0]
        size_t used; // values[0..used) are the list's, at positions begin..begin+used
        bool sealed; // a value past `used` is pinned elsewhere: no growth into this block
    };
    // A block with room for `count` values after the end of the list: the last one when its
    // spare room follows on directly, else a new one.
    Block& blockFor(size_t count);
    void release(Block& b);
    std::vector<Block> m_blocks;
};

// One value of any kind. Integer kinds keep their value sign- or zero-extended into Int,
// already truncated to the kind's width. Owned parts: Str, an array or record element list, a
// variant's content.
struct TKsVariant {
    TTypeRec* TypeRec = nullptr; // never an alias
    uint8_t Flags = 0; // bit 0 read-only; bits 1-2 visibility of object members
    std::string Str;
    union {
        int64_t Int;
        long double Ext;
        double Dbl;
        float Sgl;
        uint8_t Real48[6];
        bool Bool;
        TKsVariant* Ref; // tyVarRef target
        TKsVariantList* List; // tyArray, tyRecord
        TKsObject* Obj; // tyClass
        TTypeRec* ClassRef; // tyClassRef
        TKsVariant* Content; // tyVariant
        struct {
            void* A;
            void* B;
        } Pair; // tyResourcePointer (object, host word), tyProcedural (routine, instance)
        TKsPropertySlot* Prop; // tyProperty
    } V {};

    TKsVariant() = default;
    explicit TKsVariant(TTypeRec* t);
    ~TKsVariant();
    TKsVariant(const TKsVariant&) = delete;
    TKsVariant& operator=(const TKsVariant&) = delete;

    uint16_t Kind() const { return TypeRec ? TypeRec->Kind : uint16_t(tyNone); }
    bool IsReadOnly() const { return Flags & 1; }
};

enum : uint8_t {
    kKsReadOnly = 1,
    // On a reference made for a VAR or CONST argument: its target is pinned (KsPin) until the
    // reference is released.
    kKsPinnedRef = 8
};

template <typename Poll>
bool TKsVariantList::grow(TTypeRec* type, size_t count, size_t pollEvery, Poll&& poll)
{
    if (count == 0)
        return true;
    if (capacity() - size() < count)
        reserve(std::max(size() + count, 2 * size()));
    Block& b = blockFor(count);
    TKsVariant* const values = b.mem->values;
    const size_t first = b.used;
    size_t made = 0;
    auto undo = [&] {
        while (made > 0)
            values[first + --made].~TKsVariant();
        if (b.used == 0)
            release(b);
    };
    try {
        for (; made < count; ++made) {
            if (made % pollEvery == pollEvery - 1 && !poll()) {
                undo();
                return false;
            }
            new (&values[first + made]) TKsVariant(type);
        }
    } catch (...) {
        undo();
        throw;
    }
    b.used += count;
    for (size_t i = 0; i < count; ++i)
        push_back(&values[first + i]);
    return true;
}

// An object instance: fields then property slots, its runtime class, the destroyed mark.
class TKsVarList;
struct TKsObject {
    std::unique_ptr<TKsVarList> Fields;
    TTypeRec* Class = nullptr; // the runtime class
    bool Destroyed = false;
    std::vector<TKsPropertySlot> Props; // what the property entries of Fields point to
    TKsObject();
    ~TKsObject();
};

struct TKsNamedVariable {
    std::string Name;
    uint32_t NameHash = 0;
    TKsVariant* Value = nullptr;
};

// A number no list generation had before (generations of different lists never coincide, so a
// list and its generation together name one state of one list).
uint64_t KsNewListGeneration();

// A named variable list: owns its entries and their values. Lookups compare the hash first.
class TKsVarList {
public:
    TKsVarList() = default;
    ~TKsVarList() { Clear(); }
    TKsVarList(const TKsVarList&) = delete;
    TKsVarList& operator=(const TKsVarList&) = delete;

    TKsVariant* Add(TKsVariant* value, std::string_view name);
    TKsVariant* Add(TKsVariant* value, std::string_view name, uint32_t hash);
    int32_t Find(std::string_view name) const { return Find(name, KsNameHash(name)); }
    int32_t Find(std::string_view upperName, uint32_t hash) const;
    int32_t Count() const { return m_count; }
    TKsVariant* Get(int32_t i) const { return m_items[i].Value; }
    const std::string& GetName(int32_t i) const { return m_items[i].Name; }
    void SetValue(int32_t i, TKsVariant* v) { m_items[i].Value = v; }
    // True when entry i is the one Find(upperName, hash) answers: it carries that name and no
    // two entries share a hash. Lets a caller that remembered an index check it cheaply.
    bool IsFirstAt(int32_t i, std::string_view upperName, uint32_t hash) const
    {
        return !m_dupHash && i < m_count && m_items[i].NameHash == hash
            && KsSameName(m_items[i].Name, upperName);
    }
    // True when no entry can have this name hash (a cheap filter before Find).
    bool SurelyLacks(uint32_t hash) const { return !((m_bloom >> (hash & 63)) & 1); }
    // Changes with every change of the list's names or length (for remembering that a search
    // found nothing); unique across all lists.
    uint64_t Generation() const { return m_generation; }
    void Rename(int32_t i, std::string_view name);
    void Delete(int32_t i); // the value is not freed
    void Clear(); // frees every value
    // Moves every value into `out` and empties the list without freeing them.
    void DetachAll(std::vector<TKsVariant*>& out);
    // Hands every value to `take` and empties the list without freeing them.
    template <typename F> void DetachEach(F&& take)
    {
        const int32_t n = m_count;
        m_count = 0;
        if (!m_index.empty())
            m_index.clear();
        m_bloom = 0;
        m_dupHash = false;
        m_generation = KsNewListGeneration();
        for (int32_t i = 0; i < n; ++i)
            take(m_items[i].Value);
    }

private:
    void rebuildIndex();
    bool hashTaken(uint32_t hash) const;
    // Entries past m_count are spare: kept so that a list refilled with the same names (the
    // argument list of a routine called again) reuses their name buffers.
    std::vector<TKsNamedVariable> m_items;
    int32_t m_count = 0;
    // Hash index, kept only for long lists (the globals): hash -> first index with that hash.
    std::unordered_multimap<uint32_t, int32_t> m_index;
    uint64_t m_bloom = 0; // bit (hash & 63) of every entry's hash
    bool m_dupHash = false; // two entries may share a hash
    uint64_t m_generation = KsNewListGeneration();
    static constexpr int32_t kIndexThreshold = 12;
};

// Free-function forms of the list operations.
inline TKsVariant* VarListAdd(TKsVarList* l, TKsVariant* v, std::string_view name)
{
    return l->Add(v, name);
}
inline int32_t VarListFind(const TKsVarList* l, std::string_view name)
{
    return l->Find(name);
}
inline TKsVariant* VarListGet(const TKsVarList* l, int32_t i)
{
    return l->Get(i);
}
inline const std::string& VarListGetName(const TKsVarList* l, int32_t i)
{
    return l->GetName(i);
}
inline void VarListSetValue(TKsVarList* l, int32_t i, TKsVariant* v)
{
    l->SetValue(i, v);
}
inline void VarListRename(TKsVarList* l, int32_t i, std::string_view name)
{
    l->Rename(i, name);
}
inline void VarListDelete(TKsVarList* l, int32_t i)
{
    l->Delete(i);
}
inline void VarListClear(TKsVarList* l)
{
    l->Clear();
}
inline void VarListFree(TKsVarList* l)
{
    delete l;
}

// The engine's type list: owns its types; handles are 1, 2, 3, ... in order of creation.
class TKsTypeList {
public:
    // Null when a non-empty name is taken. An anonymous non-class type of the same kind and
    // Ext as an existing one is that one (anonymous types are shared).
    TTypeRec* Add(std::string_view name, uint16_t kind, void* ext);
    TTypeRec* Find(std::string_view upperName) const;
    TTypeRec* Find(std::string_view upperName, uint32_t hash) const;
    TTypeRec* ByHandle(uint32_t handle) const
    {
        return handle >= 1 && handle <= m_types.size() ? m_types[handle - 1].get() : nullptr;
    }
    void Clear();
    size_t Count() const { return m_types.size(); }
    // False when no type can have this name hash (a cheap filter before Find).
    bool MaybeHas(uint32_t hash) const { return m_bloom[(hash >> 6) & 15] & (1ull << (hash & 63)); }

private:
    uint64_t m_bloom[16] = {};
    std::vector<std::unique_ptr<TTypeRec>> m_types;
    std::unordered_multimap<uint32_t, TTypeRec*> m_byHash;
};

inline TTypeRec* TypeListAdd(TKsTypeList* l, std::string_view name, uint16_t kind, void* ext)
{
    return l->Add(name, kind, ext);
}
inline TTypeRec* TypeListFind(const TKsTypeList* l, std::string_view name)
{
    return l->Find(name);
}
inline void TypeListFree(TKsTypeList* l)
{
    l->Clear();
}

// ---- Values ----------------------------------------------------------------------------------

// A new default value of the type (aliases followed); null for a null type.
TKsVariant* CreateVariant(TTypeRec* type);
// Frees the owned parts, re-types in place and initialises the owned parts; numbers stay.
void ChangeType(TKsVariant* v, TTypeRec* type);
void DestroyVariant(TKsVariant* v);
inline TKsVariant* Deref(TKsVariant* v)
{
    while (v && v->TypeRec && v->TypeRec->Kind == tyVarRef && v->V.Ref)
        v = v->V.Ref;
    return v;
}
TKsVariant* MakeReference(TKsVariant* v, TTypeRec* varRefType);
TKsVariant* MakeBoolean(bool b, TTypeRec* booleanType);

// ---- Pins ------------------------------------------------------------------------------------
// A statement may hold a pointer to an array element or record field while script code runs:
// the destination of "a[i] := F()" while F runs, the variable behind a VAR argument while the
// routine runs, the record of a WITH while its block runs. That code may shrink or replace the
// array. An element freed while it is pinned is parked instead, and freed when no pin is left:
// what is written to it is lost with the element, and nothing points at freed memory.
void KsPin(TKsVariant* v); // may throw bad_alloc (nothing is pinned then)
void KsUnpin(TKsVariant* v) noexcept;
// Frees an element or field of an array or record value, or parks it while it is pinned.
void KsDeleteElement(TKsVariant* e) noexcept;
// For an element made in `block`: true when it is pinned, and then parked (the block counts it
// and the last unpin destroys it); false when the caller is to destroy it now.
bool KsParkBlockElement(TKsVariant* e, TKsElementBlock* block) noexcept;
// True while any value is pinned.
bool KsPinsHeld() noexcept;
// A pin held for a scope.
class TKsPin {
public:
    explicit TKsPin(TKsVariant* v)
        : m_v(v)
    {
        if (m_v)
            KsPin(m_v);
    }
    ~TKsPin()
    {
        if (m_v)
            KsUnpin(m_v);
    }
    TKsPin(const TKsPin&) = delete;
    TKsPin& operator=(const TKsPin&) = delete;

private:
    TKsVariant* m_v;
};

int64_t GetInteger(const TKsVariant* v);
long double GetReal(const TKsVariant* v);
std::string GetString(const TKsVariant* v);
bool GetBoolean(const TKsVariant* v);
void SetInteger(TKsVariant* v, int64_t i);
void SetReal(TKsVariant* v, long double r);
void SetBoolean(TKsVariant* v, bool b);
void SetString(TKsVariant* v, std::string_view s);
bool IsInteger(const TKsVariant* v);
bool IsReal(const TKsVariant* v);
bool IsNumber(const TKsVariant* v);
bool IsBoolean(const TKsVariant* v);
bool IsStringKind(const TKsVariant* v);
bool Negate(TKsVariant* v);
bool BitNot(TKsVariant* v);

// Truncates a value to an integer kind's width, sign- or zero-extending it back.
inline int64_t KsTruncInt(uint16_t kind, int64_t v)
{
    if (kind == tyLongInt) // INTEGER, the common case, without a jump through the table
        return static_cast<int32_t>(v);
    switch (kind) {
    case tyByte:
        return static_cast<uint8_t>(v);
    case tyShortInt:
        return static_cast<int8_t>(v);
    case tyWord:
        return static_cast<uint16_t>(v);
    case tySmallInt:
        return static_cast<int16_t>(v);
    case tyCardinal:
        return static_cast<uint32_t>(v);
    case tyLongInt:
        return static_cast<int32_t>(v);
    default:
        return v;
    }
}
// The classic 48-bit real: exponent byte first, 39 mantissa bits, sign in the top bit.
void KsToReal48(long double x, uint8_t out[6]);
long double KsFromReal48(const uint8_t in[6]);

// Resets a value to the blank untyped state, freeing owned parts (string capacity is kept).
void KsResetValue(TKsVariant* v);
// Frees the owned list of an array or record, or a variant's content.
void KsFreeOwned(TKsVariant* v);
// Fills the owned parts of a freshly typed value (element list, record fields, numbers 0).
void KsInitOwned(TKsVariant* v);

// Record field by name; null when absent.
TKsVariant* KsRecordField(TKsVariant* record, std::string_view upperName, uint32_t hash);

// ---- Parameter strings -----------------------------------------------------------------------
// 4 bytes result handle; per parameter: mode byte, 32-bit length, name, 4 bytes type handle.

enum TKsParamMode : uint8_t { pmValue = 0, pmVar = 1, pmConst = 2 };

void KsAppendU32(std::string& s, uint32_t v);
uint32_t KsReadU32(std::string_view s, size_t at);
int32_t ParamCount(std::string_view params);
// Handle of parameter i's type; i = 0 answers the result type handle.
uint32_t ParamTypeHandle(std::string_view params, int32_t i);
// Name of parameter i (1-based) with its mode prefix: "!" VAR, "^" CONST, none by value.
std::string ParamName(std::string_view params, int32_t i);
