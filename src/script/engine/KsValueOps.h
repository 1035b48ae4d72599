// Value operations: the assignment rules, comparisons and binary operators over TKsVariant.
// They know nothing of the script text or the engine's state: what they need from outside (the
// base types results take, the memory check) comes in a TKsValueEnv, and each answers an error
// code (0 success) that its caller turns into the error state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/engine/KsErrors.h"
#include "script/engine/KsTokenKind.h"
#include "script/engine/KsValue.h"

// Strings shorter than this grow without asking the memory check (they cannot exhaust memory on
// their own; the arrays that would hold many of them are counted).
inline constexpr size_t kKsCheckedStringBytes = 4096;
// What one array element costs in memory, for the memory check: the value, the allocator's
// header and the element list's pointer.
inline constexpr size_t kKsArrayElementBytes = sizeof(TKsVariant) + 16 + sizeof(void*);

// The surroundings of the value operations.
struct TKsValueEnv {
    TTypeRec* Boolean = nullptr; // what comparisons, IS and boolean operators give
    TTypeRec* Extended = nullptr; // what integer and real operands mixed give, and '/'
    TTypeRec* String = nullptr; // what char + char gives
    TTypeRec* VarRef = nullptr; // the type of an untyped array element's copy
    // Asked before a copy or a concatenation grows a value by that many bytes (long strings,
    // large arrays): false refuses with error 32778 and leaves the destination as it was. Null
    // allows everything.
    bool (*MemoryAllows)(void* context, size_t bytes) = nullptr;
    void* Context = nullptr;

    bool allows(size_t bytes) const { return !MemoryAllows || MemoryAllows(Context, bytes); }
};

// Operators are named by their token kinds.
inline bool KsIsComparisonOp(uint8_t op)
{
    return op == tkEqual || op == tkNotEqual || op == tkLess || op == tkGreater || op == tkLessEqual
        || op == tkGreaterEqual;
}

// Kinds compared by identity (only = and <>, nil matching any of them).
inline bool KsIsReferenceKind(uint16_t k)
{
    return k == tyClass || k == tyClassRef || k == tyProcedural || k == tyNil || k == tyVariant
        || k == tyVarRef;
}

// a op b for one of the six comparison operators.
template <typename T> bool KsCompareResult(const T& a, const T& b, uint8_t op)
{
    switch (op) {
    case tkEqual:
        return a == b;
    case tkNotEqual:
        return a != b;
    case tkLess:
        return a < b;
    case tkGreater:
        return a > b;
    case tkLessEqual:
        return a <= b;
    default:
        return a >= b;
    }
}

// One integer operator (+ - * DIV MOD and the comparisons) on integer values: the result keeps
// the left operand's kind (truncated to its width, wrapping around); a comparison truncates the
// right side to that kind and gives a boolean (isBool set, out 0 or 1). False for a zero divisor
// or another operator.
inline bool KsIntOp(uint16_t leftKind, int64_t a, int64_t b, uint8_t o, int64_t& out, bool& isBool)
{
    const uint16_t lk = leftKind;
    int64_t v;
    switch (o) {
    case tkPlus:
        v = static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
        break;
    case tkMinus:
        v = static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
        break;
    case tkMultiply:
        v = static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
        break;
    case tkDiv:
    case tkMod: {
        const int32_t d = static_cast<int32_t>(b);
        if (d == 0)
            return false;
        if (lk == tyCardinal) {
            const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(d);
            v = o == tkDiv ? ua / ub : ua % ub;
        } else {
            v = o == tkDiv ? a / d : a % d;
        }
        break;
    }
    case tkEqual:
    case tkNotEqual:
    case tkLess:
    case tkGreater:
    case tkLessEqual:
    case tkGreaterEqual:
        out = KsCompareResult(a, KsTruncInt(lk, b), o);
        isBool = true;
        return true;
    default:
        return false;
    }
    out = KsTruncInt(lk, v);
    return true;
}

// True when cls is ancestor or descends from it (classes only; null is no class).
bool KsClassIsA(const TTypeRec* cls, const TTypeRec* ancestor);

// Makes dest a deep copy of src (type, string, elements, content), freeing what dest owned.
void KsCopyInto(TKsVariant* dest, const TKsVariant* src);

// Whether a value of src's kind may be stored into dest at all (the finer checks are KsAssign's).
bool KsIsCompatible(const TKsVariant* dest, const TKsVariant* src);

// Stores src into dest by the assignment rules (references followed, integers truncated to the
// destination's width, a variant's content unwrapped for a typed destination): 0, or 14 type
// mismatch, 32776 nil variant, 32778 out of memory. A failed array copy leaves dest as it was.
uint16_t KsAssign(const TKsValueEnv& env, TKsVariant* dest, TKsVariant* src);

// l op r for a comparison operator: 0 with result set, or the error code.
uint16_t KsCompare(TKsVariant* l, TKsVariant* r, uint8_t op, bool& result);

// left op right for any binary operator, into out: out is either left itself (a value the
// caller owns, overwritten by the result) or a blank value (no type), which the result fills
// while left stays as it was. 0, or the error code (out then holds nothing the caller needs
// beyond releasing it).
uint16_t KsBinaryOp(const TKsValueEnv& env, TKsVariant* left, TKsVariant* right, uint8_t op, TKsVariant* out);
