// Script values: creation, reading, writing and freeing of TKsVariant, variable and type lists.
#include "script/engine/KsValue.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#if defined(__linux__)
#include <sys/mman.h>
#endif

// Builds, converts and frees script values, and keeps the lists that hold them by position or by
// name. A value's kind decides which union member is live and which parts it owns, so
// construction, retyping and destruction all pass through KsInitOwned and KsFreeOwned. The getters
// and setters follow references first, then act on matching kinds and otherwise yield a default or
// change nothing. Array elements live singly on the heap or in blocks; one removed while pinned is
// parked in a per-thread list until the last pin goes. Variable and type lists are searched by
// name hash, with bit filters to skip hopeless searches, and parameter strings are read by walking
// their length fields.
TKsVariant::TKsVariant(TTypeRec* t)
    : TypeRec(ResolveType(t))
{
    KsInitOwned(this);
}

TKsVariant::~TKsVariant()
{
    KsFreeOwned(this);
}

// Constructor and destructor are defined here, not in the header, because TKsVarList is still
// incomplete where TKsObject is declared and unique_ptr needs the full type to delete it.
TKsObject::TKsObject()
    : Fields(std::make_unique<TKsVarList>())
{
}
TKsObject::~TKsObject() = default;

TKsClassType::~TKsClassType()
{
    // The list stores void*, so the cast is needed for the property's destructor to run and
    // release its name.
    for (void* p : Properties)
        delete static_cast<TPropertyDef*>(p);
}

// Works by the current kind, so it must run before TypeRec changes. Kinds that fall to the
// default, such as objects and class references, hold pointers the value does not own. Cleared
// pointers make a second call harmless.
void KsFreeOwned(TKsVariant* v)
{
    switch (v->Kind()) {
    case tyVarRef:
        if (v->Flags & kKsPinnedRef) {
            KsUnpin(v->V.Ref);
            // Clearing the flag keeps a later release of the same value from removing a pin that
            // someone else holds on the target.
            v->Flags &= static_cast<uint8_t>(~kKsPinnedRef);
        }
        break;
    case tyArray:
    case tyRecord:
        delete v->V.List;
        v->V.List = nullptr;
        break;
    case tyVariant:
        delete v->V.Content;
        v->V.Content = nullptr;
        break;
    default:
        break;
    }
}

// Works from the tail in runs. With ten elements, the last block at begin 4 with 6 used,
// truncate(2) first destroys positions 9 down to 4 and releases the block, then loops on for
// positions 3 and 2, which may be single values or belong to an earlier block.
void TKsVariantList::truncate(size_t n)
{
    // Freeing values runs no script code, so whether any pin is held stays as it is meanwhile.
    const bool pins = KsPinsHeld();
    while (size() > n) {
        if (!m_blocks.empty()) {
            Block& b = m_blocks.back();
            const size_t end = b.begin + b.used;
            // When this fails, single heap values follow the block; they are popped one at a time
            // below until the list's end meets the block's end.
            if (size() == end) {
                // The run of the list's tail that lives in the last block, last first.
                const size_t stop = std::max(n, b.begin);
                for (size_t i = end; i-- > stop;) {
                    TKsVariant* e = (*this)[i];
                    if (pins && KsParkBlockElement(e, b.mem))
                        b.sealed = true; // its slot is not to be filled again
                    else
                        e->~TKsVariant();
                }
                resize(stop);
                b.used = stop - b.begin;
                // An emptied block must leave m_blocks at once, so that the next round compares
                // the list's end with the block before it.
                if (b.used == 0)
                    release(b);
                continue;
            }
        }
        TKsVariant* e = back();
        pop_back();
        KsDeleteElement(e);
    }
}

namespace {
// A block of a large array's values is asked for as transparent huge pages where the system has
// them: a million elements otherwise take some sixteen thousand page faults to first touch.
constexpr size_t kHugePage = size_t(2) << 20;
// Smaller requests use the ordinary allocator. freeValues repeats this test, so both must keep the
// same threshold.
constexpr size_t kHugeBlockBytes = size_t(8) << 20;

TKsVariant* allocateValues(size_t cap)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const size_t bytes = cap * sizeof(TKsVariant);
    if (bytes >= kHugeBlockBytes) {
        // aligned_alloc is given a size that is a multiple of the alignment: 9 MiB becomes 10 MiB
        // here.
        const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* p = std::aligned_alloc(kHugePage, rounded);
        if (!p)
            throw std::bad_alloc();
        madvise(p, rounded, MADV_HUGEPAGE); // a hint: without it the block is only slower to fill
        return static_cast<TKsVariant*>(p);
    }
#endif
    return std::allocator<TKsVariant>().allocate(cap);
}

// The cap must be the one given to allocateValues, since it decides which allocator the memory
// came from and so which one may take it back.
void freeValues(TKsVariant* values, size_t cap) noexcept
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (cap * sizeof(TKsVariant) >= kHugeBlockBytes) {
        std::free(values);
        return;
    }
#endif
    std::allocator<TKsVariant>().deallocate(values, cap);
}
} // namespace

// Only the last block can be extended, and only if its used part ends exactly where the list ends;
// otherwise its spare slots would not match the next list positions. The returned reference lasts
// until m_blocks next changes.
TKsVariantList::Block& TKsVariantList::blockFor(size_t count)
{
    if (!m_blocks.empty()) {
        Block& last = m_blocks.back();
        if (!last.sealed && last.begin + last.used == size() && last.mem->cap - last.used >= count)
            return last;
    }
    // Room for as many again as the list holds, up to a limit, so that an array grown a little
    // at a time does not take a block per step.
    constexpr size_t kMaxSpare = 1024;
    // A list of 100 growing by 1 gets room for 101 values, so the next hundred single steps fit in
    // the same block. From 1024 elements on, the spare room stays at 1024.
    const size_t cap = count + std::min(size(), kMaxSpare);
    // Reserved before the memory is taken, so the push_back after mem.release() cannot throw and
    // lose the block.
    m_blocks.reserve(m_blocks.size() + 1);
    auto mem = std::make_unique<TKsElementBlock>();
    mem->values = allocateValues(cap);
    mem->cap = cap;
    m_blocks.push_back({ mem.release(), size(), 0, false });
    return m_blocks.back();
}

// The block passed must be the last one, because pop_back is what removes it; the reference is
// dead afterwards.
void TKsVariantList::release(Block& b)
{
    // Elements still pinned keep the memory; the last of them to go frees it.
    if (b.mem->parked > 0)
        b.mem->orphaned = true;
    else
        KsFreeElementBlock(b.mem);
    m_blocks.pop_back();
}

void KsFreeElementBlock(TKsElementBlock* b) noexcept
{
    freeValues(b->values, b->cap);
    delete b;
}

// Expects the old parts to be freed already, as it overwrites the union pointer. Kinds without
// owned parts are left untouched, which is why numbers survive ChangeType.
void KsInitOwned(TKsVariant* v)
{
    switch (v->Kind()) {
    case tyArray:
        v->V.List = new TKsVariantList;
        break;
    case tyRecord: {
        v->V.List = new TKsVariantList;
        auto* rt = static_cast<TKsRecordType*>(v->TypeRec->Ext);
        if (rt) {
            v->V.List->reserve(rt->Decoded.size());
            // One value per declared field, in declaration order; KsRecordField relies on the two
            // lists matching by position. A field that is itself a record fills its own fields
            // through the same constructor.
            for (const auto& f : rt->Decoded)
                v->V.List->push_back(CreateVariant(f.Type));
        }
        break;
    }
    case tyVariant:
        // After ChangeType the union may still hold an old number, which KsFreeOwned would
        // otherwise delete as a pointer.
        v->V.Content = nullptr;
        break;
    default:
        break;
    }
}

void KsResetValue(TKsVariant* v)
{
    // Must come before TypeRec is cleared: with no type the kind reads as tyNone and nothing would
    // be freed.
    KsFreeOwned(v);
    v->TypeRec = nullptr;
    v->Flags = 0;
    // A large buffer is given back, so that one long string does not hold memory in a reused
    // value; up to 1024 bytes it is kept for the next use.
    if (v->Str.capacity() > 1024)
        std::string().swap(v->Str);
    else
        v->Str.clear();
    v->V.Pair = { nullptr, nullptr };
}

TKsVariant* CreateVariant(TTypeRec* type)
{
    type = ResolveType(type);
    if (!type)
        return nullptr;
    return new TKsVariant(type);
}

// Flags and Str are not touched. The kind must be known to KsFreeOwned before the switch and to
// KsInitOwned after it, so the order of the three steps matters.
void ChangeType(TKsVariant* v, TTypeRec* type)
{
    KsFreeOwned(v);
    v->TypeRec = ResolveType(type);
    KsInitOwned(v);
}

void DestroyVariant(TKsVariant* v)
{
    delete v;
}

namespace {
// The pins of the thread's runs (the engine runs on one thread; nested engines share them, and a
// pin only ever keeps a value alive a little longer).
struct TKsPins {
    std::vector<TKsVariant*> held; // innermost last
    struct Parked {
        TKsVariant* value;
        TKsElementBlock* block; // the block it was made in, or null for a single heap value
    };
    std::vector<Parked> parked; // pinned elements taken out of their arrays
};
thread_local TKsPins t_pins;
} // namespace

// Pinning the same value twice lists it twice, so each pin needs its own KsUnpin. The pointer is
// taken as given, without following references.
void KsPin(TKsVariant* v)
{
    t_pins.held.push_back(v);
}

void KsUnpin(TKsVariant* v) noexcept
{
    std::vector<TKsVariant*>& held = t_pins.held;
    // Searched from the end because pins are mostly released innermost first; one entry is removed
    // per call.
    for (size_t i = held.size(); i-- > 0;) {
        if (held[i] == v) {
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    // Parked values wait until no pin at all is left, not just the pin on that value.
    if (!held.empty() || t_pins.parked.empty())
        return;
    // Taken into a local list first: destroying a value can release a pinned reference inside it
    // and enter this function again, which would disturb a loop over the shared list.
    std::vector<TKsPins::Parked> parked;
    parked.swap(t_pins.parked);
    for (const TKsPins::Parked& p : parked) {
        if (!p.block) {
            delete p.value;
            continue;
        }
        p.value->~TKsVariant();
        // A block whose list still exists is left alone here; the list frees it later through
        // release.
        if (--p.block->parked == 0 && p.block->orphaned)
            KsFreeElementBlock(p.block);
    }
}

bool KsPinsHeld() noexcept
{
    return !t_pins.held.empty();
}

bool KsParkBlockElement(TKsVariant* e, TKsElementBlock* block) noexcept
{
    const std::vector<TKsVariant*>& held = t_pins.held;
    if (held.empty() || std::find(held.begin(), held.end(), e) == held.end())
        return false;
    // Counted as parked even when it cannot be listed (out of memory): the block is then never
    // freed rather than freed under a pointer.
    ++block->parked;
    try {
        t_pins.parked.push_back({ e, block });
    } catch (...) {
    }
    return true;
}

void KsDeleteElement(TKsVariant* e) noexcept
{
    const std::vector<TKsVariant*>& held = t_pins.held;
    if (!held.empty() && std::find(held.begin(), held.end(), e) != held.end()) {
        try {
            t_pins.parked.push_back({ e, nullptr });
        } catch (...) {
            // Out of memory: the element is left unfreed rather than freed under a pointer.
        }
        return;
    }
    delete e;
}

// The chain is followed before storing, so a reference to a reference points straight at the final
// value. No pin is taken here, and the caller owns the result.
TKsVariant* MakeReference(TKsVariant* v, TTypeRec* varRefType)
{
    auto* r = new TKsVariant(varRefType);
    r->V.Ref = Deref(v);
    return r;
}

TKsVariant* MakeBoolean(bool b, TTypeRec* booleanType)
{
    auto* r = new TKsVariant(booleanType);
    r->V.Bool = b;
    return r;
}

// For 10, frexp gives 0.625 and 4, so e is 132 and m is 0.25 * 2^39 = 2^37, stored as 84 00 00 00
// 00 20. For -10 the last byte becomes A0. NaN gives zero.
void KsToReal48(long double x, uint8_t out[6])
{
    std::memset(out, 0, 6);
    if (x == 0 || std::isnan(x))
        return;
    if (std::isinf(x)) { // beyond the format: the largest finite value of that sign
        std::memset(out, 0xFF, 6);
        if (x > 0)
            out[5] = 0x7F;
        return;
    }
    const bool neg = x < 0;
    if (neg)
        x = -x;
    int k = 0;
    long double f = std::frexp(x, &k); // x = f * 2^k, 0.5 <= f < 1
    int e = k + 128; // x = (2f) * 2^(k-1), bias 129
    uint64_t m = static_cast<uint64_t>(std::nearbyint((2 * f - 1) * 549755813888.0L)); // 2^39
    // Rounding can carry a fraction just below 1 up to 2^39, which does not fit in 39 bits; it
    // becomes mantissa 0 with the next exponent.
    if (m >= (1ull << 39)) {
        m = 0;
        ++e;
    }
    if (e < 1)
        return; // too small: zero
    if (e > 255) { // too large: the largest finite value
        e = 255;
        m = (1ull << 39) - 1;
    }
    out[0] = static_cast<uint8_t>(e);
    for (int i = 0; i < 5; ++i)
        out[1 + i] = static_cast<uint8_t>(m >> (8 * i));
    if (neg)
        out[5] |= 0x80;
}

// Reverses KsToReal48: 84 00 00 00 00 20 has mantissa 2^37, so the result is 1.25 * 2^(132-129) =
// 10. A zero exponent byte means zero, whatever the other bytes hold.
long double KsFromReal48(const uint8_t in[6])
{
    if (in[0] == 0)
        return 0;
    uint64_t m = 0;
    for (int i = 0; i < 5; ++i)
        m |= static_cast<uint64_t>(in[1 + i]) << (8 * i);
    const bool neg = m & (1ull << 39);
    m &= (1ull << 39) - 1;
    long double r = std::ldexp(1.0L + static_cast<long double>(m) / 549755813888.0L, in[0] - 129);
    return neg ? -r : r;
}

// Nothing is converted: a null value, a real, a char or a boolean answers 0, the same as a stored
// zero, so callers that must tell these apart check the kind first.
int64_t GetInteger(const TKsVariant* v)
{
    v = Deref(const_cast<TKsVariant*>(v));
    return v && KsIsIntegerKind(v->Kind()) ? v->V.Int : 0;
}

long double GetReal(const TKsVariant* v)
{
    v = Deref(const_cast<TKsVariant*>(v));
    if (!v)
        return 0;
    switch (v->Kind()) {
    case tyByte:
    case tyShortInt:
    case tyWord:
    case tySmallInt:
    case tyCardinal:
    case tyLongInt:
    // COMP counts as a real kind but is stored in Int, so it is read with the integers.
    case tyComp:
        return static_cast<long double>(v->V.Int);
    case tyReal:
        return KsFromReal48(v->V.Real48);
    case tySingle:
        return v->V.Sgl;
    case tyDouble:
        return v->V.Dbl;
    case tyExtended:
        return v->V.Ext;
    default:
        return 0;
    }
}

std::string GetString(const TKsVariant* v)
{
    v = Deref(const_cast<TKsVariant*>(v));
    if (!v)
        return {};
    if (v->Kind() == tyString)
        return v->Str;
    if (v->Kind() == tyChar)
        return std::string(1, static_cast<char>(v->V.Int));
    return {};
}

bool GetBoolean(const TKsVariant* v)
{
    v = Deref(const_cast<TKsVariant*>(v));
    return v && v->Kind() == tyBoolean && v->V.Bool;
}

void SetInteger(TKsVariant* v, int64_t i)
{
    v = Deref(v);
    // The value is cut to the target's width: 300 into a tyByte stores 44, and -1 into a tyWord
    // stores 65535. Real targets are left unchanged. The read-only flag is not consulted by the
    // setters.
    if (v && KsIsIntegerKind(v->Kind()))
        v->V.Int = KsTruncInt(v->Kind(), i);
}

void SetReal(TKsVariant* v, long double r)
{
    v = Deref(v);
    if (!v)
        return;
    switch (v->Kind()) {
    case tyReal:
        KsToReal48(r, v->V.Real48);
        break;
    case tySingle:
        v->V.Sgl = static_cast<float>(r);
        break;
    case tyDouble:
        v->V.Dbl = static_cast<double>(r);
        break;
    case tyExtended:
        v->V.Ext = r;
        break;
    case tyComp: {
        // Beyond 64 bits (and NaN) a COMP takes the value the processor's conversion gives.
        const long double n = std::nearbyint(r);
        // The range is tested before the cast because converting an out-of-range value to int64_t
        // is undefined; NaN fails both comparisons and lands on INT64_MIN as well.
        v->V.Int = n >= -9223372036854775808.0L && n < 9223372036854775808.0L ? static_cast<int64_t>(n)
                                                                              : INT64_MIN;
        break;
    }
    default:
        break;
    }
}

void SetBoolean(TKsVariant* v, bool b)
{
    v = Deref(v);
    if (v && v->Kind() == tyBoolean)
        v->V.Bool = b;
}

void SetString(TKsVariant* v, std::string_view s)
{
    v = Deref(v);
    if (v && v->Kind() == tyString)
        v->Str.assign(s);
}

// Unlike the getters, this predicate and those below need a non-null value, since the result of
// Deref is used directly.
bool IsInteger(const TKsVariant* v)
{
    return KsIsIntegerKind(Deref(const_cast<TKsVariant*>(v))->Kind());
}
bool IsReal(const TKsVariant* v)
{
    return KsIsRealKind(Deref(const_cast<TKsVariant*>(v))->Kind());
}
bool IsNumber(const TKsVariant* v)
{
    return KsIsNumberKind(Deref(const_cast<TKsVariant*>(v))->Kind());
}
bool IsBoolean(const TKsVariant* v)
{
    return Deref(const_cast<TKsVariant*>(v))->Kind() == tyBoolean;
}
bool IsStringKind(const TKsVariant* v)
{
    return KsIsStringKind(Deref(const_cast<TKsVariant*>(v))->Kind());
}

// Changes the value in place, behind any reference, and answers false with nothing changed for
// kinds that cannot be negated. The value must not be null.
bool Negate(TKsVariant* v)
{
    v = Deref(v);
    const uint16_t k = v->Kind();
    if (KsIsIntegerKind(k)) {
        // The result wraps to the kind's width: a tyByte 1 becomes 255, and the lowest tyLongInt
        // stays itself. Unsigned subtraction avoids signed overflow.
        v->V.Int = KsTruncInt(k, static_cast<int64_t>(0ull - static_cast<uint64_t>(v->V.Int)));
        return true;
    }
    if (KsIsRealKind(k)) {
        SetReal(v, -GetReal(v));
        return true;
    }
    return false;
}

// Integers flip their bits within their width, so a tyByte 5 becomes 250; booleans flip logically.
// COMP is a real kind and is refused.
bool BitNot(TKsVariant* v)
{
    v = Deref(v);
    const uint16_t k = v->Kind();
    if (KsIsIntegerKind(k)) {
        v->V.Int = KsTruncInt(k, ~v->V.Int);
        return true;
    }
    if (k == tyBoolean) {
        v->V.Bool = !v->V.Bool;
        return true;
    }
    return false;
}

// Expects a typed record value, not a reference to one. Position i in the type's fields names
// element i of the value's list, and the loop stops at the shorter of the two.
TKsVariant* KsRecordField(TKsVariant* record, std::string_view upperName, uint32_t hash)
{
    auto* rt = static_cast<TKsRecordType*>(record->TypeRec->Ext);
    if (!rt || !record->V.List)
        return nullptr;
    for (size_t i = 0; i < rt->Decoded.size() && i < record->V.List->size(); ++i)
        if (rt->Decoded[i].Hash == hash && rt->Decoded[i].Name == upperName)
            return (*record->V.List)[i];
    return nullptr;
}

// ---- Named variable lists ---------------------------------------------------------------------

uint64_t KsNewListGeneration()
{
    static std::atomic<uint64_t> next { 0 };
    // Relaxed order is enough because only uniqueness matters. The first number is 1, so 0 is
    // never handed out.
    return next.fetch_add(1, std::memory_order_relaxed) + 1;
}

TKsVariant* TKsVarList::Add(TKsVariant* value, std::string_view name)
{
    return Add(value, name, ::KsNameHash(name));
}

// The list takes over the value. Repeated names are accepted, and Find then answers the earliest
// entry.
TKsVariant* TKsVarList::Add(TKsVariant* value, std::string_view name, uint32_t hash)
{
    if (m_count < static_cast<int32_t>(m_items.size())) {
        TKsNamedVariable& e = m_items[m_count];
        if (e.NameHash != hash || !KsSameName(e.Name, name))
            e.Name.assign(name);
        e.NameHash = hash;
        e.Value = value;
    } else {
        m_items.push_back({ std::string(name), hash, value });
    }
    const uint64_t bit = uint64_t(1) << (hash & 63);
    // A set filter bit is only a hint, since hashes 6 and 70 share bit 6; hashTaken settles it.
    // This must run before the count and the index take in the new entry, or it would find itself.
    if ((m_bloom & bit) && !m_dupHash && hashTaken(hash))
        m_dupHash = true;
    m_bloom |= bit;
    m_generation = KsNewListGeneration();
    const int32_t n = ++m_count;
    // At the twelfth entry the index is built for the whole list, this entry included; later ones
    // are added singly.
    if (n == kIndexThreshold)
        rebuildIndex();
    else if (n > kIndexThreshold)
        m_index.emplace(hash, n - 1);
    return value;
}

int32_t TKsVarList::Find(std::string_view upperName, uint32_t hash) const
{
    if (m_count >= kIndexThreshold) {
        int32_t best = -1;
        auto range = m_index.equal_range(hash);
        // The multimap does not keep its entries in list order, so the lowest position is picked
        // to agree with the plain scan used for short lists.
        for (auto it = range.first; it != range.second; ++it)
            if (m_items[it->second].Name == upperName && (best < 0 || it->second < best))
                best = it->second;
        return best;
    }
    for (int32_t i = 0; i < m_count; ++i)
        if (m_items[i].NameHash == hash && KsSameName(m_items[i].Name, upperName))
            return i;
    return -1;
}

bool TKsVarList::hashTaken(uint32_t hash) const
{
    // Entries 0 .. m_count-1 (the one being added is not counted yet).
    if (m_count >= kIndexThreshold)
        return m_index.find(hash) != m_index.end();
    for (int32_t i = 0; i < m_count; ++i)
        if (m_items[i].NameHash == hash)
            return true;
    return false;
}

void TKsVarList::Rename(int32_t i, std::string_view name)
{
    m_items[i].Name.assign(name);
    const uint32_t hash = ::KsNameHash(name);
    m_items[i].NameHash = hash;
    m_generation = KsNewListGeneration();
    // The old name's bit stays set, as another entry may share it. The filter can then cause a
    // needless search but never a missed one.
    m_bloom |= uint64_t(1) << (hash & 63);
    // The flag is only ever raised here; it drops when the list is emptied. IsFirstAt then merely
    // answers false more often.
    for (int32_t j = 0; j < m_count && !m_dupHash; ++j)
        m_dupHash = j != i && m_items[j].NameHash == hash;
    rebuildIndex();
}

// Later entries move down by one, which makes the positions held in the index wrong, hence the
// rebuild. Filter bits stay set.
void TKsVarList::Delete(int32_t i)
{
    m_items.erase(m_items.begin() + i);
    --m_count;
    m_generation = KsNewListGeneration();
    rebuildIndex();
}

void TKsVarList::Clear()
{
    for (int32_t i = 0; i < m_count; ++i)
        delete m_items[i].Value;
    // The entries remain as spares with stale Value pointers; nothing reads past m_count, and Add
    // overwrites the pointer before counting the entry again.
    m_count = 0;
    m_index.clear();
    m_bloom = 0;
    m_dupHash = false;
    m_generation = KsNewListGeneration();
}

// Values are appended in list order after whatever `out` already holds, and the receiver becomes
// responsible for freeing them.
void TKsVarList::DetachAll(std::vector<TKsVariant*>& out)
{
    for (int32_t i = 0; i < m_count; ++i)
        out.push_back(m_items[i].Value);
    m_count = 0;
    m_index.clear();
    m_bloom = 0;
    m_dupHash = false;
    m_generation = KsNewListGeneration();
}

void TKsVarList::rebuildIndex()
{
    m_index.clear();
    // A list that shrinks from 12 to 11 entries goes back to an empty index, matching the test
    // Find uses to choose its method.
    if (m_count < kIndexThreshold)
        return;
    for (int32_t i = 0; i < m_count; ++i)
        m_index.emplace(m_items[i].NameHash, i);
}

// ---- Type list ---------------------------------------------------------------------------------

TTypeRec* TKsTypeList::Add(std::string_view name, uint16_t kind, void* ext)
{
    if (!name.empty()) {
        if (Find(name))
            return nullptr;
    } else if (kind != tyClass) {
        // Ext is compared as a pointer, so two anonymous arrays of one element type become the
        // same type, while separate description records stay separate.
        for (auto& t : m_types)
            if (t->Name.empty() && t->Kind == kind && t->Ext == ext)
                return t.get();
    }
    auto t = std::make_unique<TTypeRec>();
    t->Name.assign(name);
    t->NameHash = ::KsNameHash(t->Name);
    t->Kind = kind;
    t->Ext = ext;
    // Handle n sits at position n-1, which ByHandle relies on; types may therefore only be
    // appended, never removed singly or reordered.
    t->Handle = static_cast<uint32_t>(m_types.size() + 1);
    TTypeRec* r = t.get();
    m_types.push_back(std::move(t));
    // Unnamed types are not entered, so searching for an empty name finds nothing.
    if (!r->Name.empty()) {
        m_byHash.emplace(r->NameHash, r);
        // The filter has 1024 bits: hash 1000 selects word 15 and bit 40. MaybeHas must split the
        // hash the same way.
        m_bloom[(r->NameHash >> 6) & 15] |= 1ull << (r->NameHash & 63);
    }
    return r;
}

TTypeRec* TKsTypeList::Find(std::string_view upperName) const
{
    return Find(upperName, ::KsNameHash(upperName));
}

TTypeRec* TKsTypeList::Find(std::string_view upperName, uint32_t hash) const
{
    auto range = m_byHash.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->Name == upperName)
            return it->second;
    return nullptr;
}

// Type pointers handed out earlier become invalid, and handles start again at 1.
void TKsTypeList::Clear()
{
    m_byHash.clear();
    m_types.clear();
    for (auto& b : m_bloom)
        b = 0;
}

// ---- Parameter strings -------------------------------------------------------------------------

void KsAppendU32(std::string& s, uint32_t v)
{
    // Lowest byte first: 258 is appended as 02 01 00 00.
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The caller must make sure that four bytes exist at `at`.
uint32_t KsReadU32(std::string_view s, size_t at)
{
    uint32_t v = 0;
    // The step through uint8_t stops a char of 0x80 or above from being sign-extended into the
    // higher bytes.
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
    return v;
}

namespace {
// Offset of parameter i (1-based) in the string, or npos.
size_t paramOffset(std::string_view p, int32_t i)
{
    // Skips the result handle. Each parameter takes 5 bytes of mode and length, its name and a
    // 4-byte handle, so with a one-letter first name the second parameter starts at 14.
    size_t at = 4;
    for (int32_t k = 1; k < i; ++k) {
        if (at + 5 > p.size())
            return std::string_view::npos;
        at += 5 + KsReadU32(p, at + 1) + 4;
    }
    return at + 5 <= p.size() ? at : std::string_view::npos;
}
} // namespace

int32_t ParamCount(std::string_view p)
{
    int32_t n = 0;
    size_t at = 4;
    // Two one-letter parameters make 24 bytes: the offset goes 4, 14, 24 and the loop ends with n
    // at 2. A string with just the result handle, or an empty one, counts as none.
    while (at + 5 <= p.size()) {
        at += 5 + KsReadU32(p, at + 1) + 4;
        ++n;
    }
    return n;
}

uint32_t ParamTypeHandle(std::string_view p, int32_t i)
{
    if (i == 0)
        return p.size() >= 4 ? KsReadU32(p, 0) : 0;
    size_t at = paramOffset(p, i);
    // 0 is no valid handle, so ByHandle answers null for a parameter that does not exist.
    if (at == std::string_view::npos)
        return 0;
    // The handle follows the name: for a one-letter parameter at offset 4 it is read from 4 + 5 +
    // 1 = 10.
    return KsReadU32(p, at + 5 + KsReadU32(p, at + 1));
}

std::string ParamName(std::string_view p, int32_t i)
{
    size_t at = paramOffset(p, i);
    if (at == std::string_view::npos)
        return {};
    const uint8_t mode = static_cast<uint8_t>(p[at]);
    std::string r = mode == pmVar ? "!" : mode == pmConst ? "^" : "";
    r.append(p.substr(at + 5, KsReadU32(p, at + 1)));
    return r;
}
