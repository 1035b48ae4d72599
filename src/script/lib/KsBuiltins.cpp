// Built-in routine library: registration and the one handler that serves every routine.
#include "script/lib/KsBuiltins.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

enum class B {
    StrGet,
    StrSet,
    Chr,
    StrToInt,
    IntToStr,
    Uppercase,
    Copy,
    Delete,
    Insert,
    Pos,
    Length,
    LowerCase,
    Trim,
    Int,
    FloatToStr,
    Replicate,
    Version,
    Left,
    StringOfChar,
    SetLength,
    Abs,
    GetType,
    GetArrayLength,
    SetArrayLength,
    Assigned,
    Low,
    High,
    Ord,
    Pred,
    Succ,
    Sin,
    Cos,
    Tan,
    Sqrt,
    Round,
    Trunc,
    Pi,
};

const std::unordered_map<std::string, B>& routineIds()
{
    static const std::unordered_map<std::string, B> ids = {
        { "STRGET", B::StrGet },
        { "STRSET", B::StrSet },
        { "CHR", B::Chr },
        { "STRTOINT", B::StrToInt },
        { "INTTOSTR", B::IntToStr },
        { "UPPERCASE", B::Uppercase },
        { "COPY", B::Copy },
        { "DELETE", B::Delete },
        { "INSERT", B::Insert },
        { "POS", B::Pos },
        { "LENGTH", B::Length },
        { "LOWERCASE", B::LowerCase },
        { "TRIM", B::Trim },
        { "INT", B::Int },
        { "FLOATTOSTR", B::FloatToStr },
        { "REPLICATE", B::Replicate },
        { "VERSION", B::Version },
        { "LEFT", B::Left },
        { "STRINGOFCHAR", B::StringOfChar },
        { "SETLENGTH", B::SetLength },
        { "ABS", B::Abs },
        { "GETTYPE", B::GetType },
        { "GETARRAYLENGTH", B::GetArrayLength },
        { "SETARRAYLENGTH", B::SetArrayLength },
        { "ASSIGNED", B::Assigned },
        { "LOW", B::Low },
        { "HIGH", B::High },
        { "ORD", B::Ord },
        { "PRED", B::Pred },
        { "SUCC", B::Succ },
        { "SIN", B::Sin },
        { "COS", B::Cos },
        { "TAN", B::Tan },
        { "SQRT", B::Sqrt },
        { "ROUND", B::Round },
        { "TRUNC", B::Trunc },
        { "PI", B::Pi },
    };
    return ids;
}

// StrToInt's reading: leading spaces, then [+|-] decimal digits or $ hexadecimal digits, nothing
// after; false when s is not such a number or does not fit.
bool parseInt(const std::string& s, int32_t& out)
{
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    if (i < s.size() && s[i] == '$') {
        ++i;
        if (i == s.size())
            return false;
        uint64_t v = 0;
        for (; i < s.size(); ++i) {
            const char c = s[i];
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
                d = (c | 0x20) - 'a' + 10;
            else
                return false;
            v = v * 16 + static_cast<uint64_t>(d);
            if (v > 0xFFFFFFFFu)
                return false;
        }
        out = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    if (i == s.size())
        return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
        if (v > 2147483647)
            return false;
    }
    out = static_cast<int32_t>(neg ? -v : v);
    return true;
}

std::string copyOf(const std::string& s, int64_t i1, int64_t i2)
{
    if (i1 < 1)
        i1 = 1;
    if (i1 > static_cast<int64_t>(s.size()) || i2 < 0)
        return {};
    return s.substr(static_cast<size_t>(i1 - 1), static_cast<size_t>(i2));
}

std::string replicate(const std::string& s, int64_t n)
{
    if (n <= 0 || s.empty())
        return {};
    return std::string(static_cast<size_t>(n), s[0]);
}

// Fixed-point text with 12 decimals of the exact value, however large: the integer part of the
// largest extended value has 4933 digits, so a big value is written into a buffer of that size.
std::string floatToStr(long double x)
{
    char small[64];
    auto r = std::to_chars(small, small + sizeof small, x, std::chars_format::fixed, 12);
    if (r.ec == std::errc())
        return std::string(small, r.ptr);
    std::string big(std::numeric_limits<long double>::max_exponent10 + 32, '\0');
    r = std::to_chars(big.data(), big.data() + big.size(), x, std::chars_format::fixed, 12);
    big.resize(r.ec == std::errc() ? static_cast<size_t>(r.ptr - big.data()) : 0);
    return big;
}

void setChar(TKsVariant* result, uint8_t c)
{
    TKsVariant* r = Deref(result);
    if (r && r->Kind() == tyChar)
        r->V.Int = c;
}

// Rounds or truncates into a 32-bit result; false when the value does not fit.
bool toLongInt(long double x, int64_t& out)
{
    if (!(x >= -2147483648.0L && x < 2147483648.0L))
        return false;
    out = static_cast<int64_t>(x);
    return true;
}

long double bigSafe(long double s, long double (*f)(long double))
{
    return std::fabs(s) >= 9223372036854775808.0L ? 0.0L : f(s);
}
long double sinL(long double x)
{
    return std::sin(x);
}
long double cosL(long double x)
{
    return std::cos(x);
}

uint16_t call(TKsEngine* engine, B id, TKsVariant* result, TKsVarList* args)
{
    auto arg = [&](int i) { return Deref(args->Get(i)); };
    switch (id) {
    case B::StrGet: {
        const std::string& s = arg(0)->Str;
        const int64_t i = GetInteger(arg(1));
        if (i < 1 || i > static_cast<int64_t>(s.size()))
            return kErrOutOfRange;
        setChar(result, static_cast<uint8_t>(s[static_cast<size_t>(i - 1)]));
        return 0;
    }
    case B::StrSet: {
        TKsVariant* s = arg(2);
        const int64_t i = GetInteger(arg(1));
        if (i < 1 || i > static_cast<int64_t>(s->Str.size()))
            return kErrOutOfRange;
        s->Str[static_cast<size_t>(i - 1)] = static_cast<char>(arg(0)->V.Int);
        return 0;
    }
    case B::Chr:
        setChar(result, static_cast<uint8_t>(GetInteger(arg(0))));
        return 0;
    case B::StrToInt: {
        int32_t v = 0;
        SetInteger(result, parseInt(GetString(arg(0)), v) ? v : GetInteger(arg(1)));
        return 0;
    }
    case B::IntToStr:
        SetString(result, std::to_string(static_cast<int32_t>(GetInteger(arg(0)))));
        return 0;
    case B::Uppercase:
    case B::LowerCase: {
        std::string s = GetString(arg(0));
        for (char& c : s) {
            if (id == B::Uppercase && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
            else if (id == B::LowerCase && c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        }
        SetString(result, s);
        return 0;
    }
    case B::Copy:
        SetString(result, copyOf(arg(0)->Str, GetInteger(arg(1)), GetInteger(arg(2))));
        return 0;
    case B::Left:
        SetString(result, copyOf(arg(0)->Str, 1, GetInteger(arg(1))));
        return 0;
    case B::Delete: {
        std::string& s = arg(0)->Str;
        const int64_t i1 = GetInteger(arg(1)), i2 = GetInteger(arg(2));
        if (i1 < 1 || i1 > static_cast<int64_t>(s.size()) || i2 <= 0)
            return 0;
        s.erase(static_cast<size_t>(i1 - 1), static_cast<size_t>(i2));
        return 0;
    }
    case B::Insert: {
        const std::string s1 = GetString(arg(0));
        std::string& s = arg(1)->Str;
        if (s.size() + s1.size() >= TKsEngine::kCheckedStringBytes && !engine->MemoryAllows(s.size() + s1.size()))
            return kErrOutOfMemory;
        int64_t i1 = GetInteger(arg(2));
        if (i1 < 1)
            i1 = 1;
        if (i1 > static_cast<int64_t>(s.size()))
            i1 = static_cast<int64_t>(s.size()) + 1;
        s.insert(static_cast<size_t>(i1 - 1), s1);
        return 0;
    }
    case B::Pos: {
        const std::string& s1 = arg(0)->Str;
        const std::string& s2 = arg(1)->Str;
        const size_t at = s1.empty() ? std::string::npos : s2.find(s1);
        SetInteger(result, at == std::string::npos ? 0 : static_cast<int64_t>(at) + 1);
        return 0;
    }
    case B::Length:
        SetInteger(result, static_cast<int64_t>(arg(0)->Str.size()));
        return 0;
    case B::Trim: {
        const std::string& s = arg(0)->Str;
        const size_t a = s.find_first_not_of(' ');
        if (a == std::string::npos) {
            SetString(result, "");
            return 0;
        }
        const size_t b = s.find_last_not_of(' ');
        SetString(result, s.substr(a, b - a + 1));
        return 0;
    }
    case B::Int: {
        int64_t v;
        if (!toLongInt(std::trunc(GetReal(arg(0)) + 0.5L), v))
            return kErrOutOfRange;
        SetInteger(result, v);
        return 0;
    }
    case B::FloatToStr:
        SetString(result, floatToStr(GetReal(arg(0))));
        return 0;
    case B::Replicate:
    case B::StringOfChar: {
        const int64_t n = GetInteger(arg(1));
        if (n > 0 && !engine->MemoryAllows(static_cast<size_t>(n)))
            return kErrOutOfMemory;
        SetString(result, replicate(GetString(arg(0)), n));
        return 0;
    }
    case B::Version:
        SetString(result, "2.81");
        return 0;
    case B::SetLength: {
        const int64_t l = GetInteger(arg(1));
        if (l > 0 && static_cast<size_t>(l) > arg(0)->Str.size() && !engine->MemoryAllows(static_cast<size_t>(l)))
            return kErrOutOfMemory;
        arg(0)->Str.resize(l <= 0 ? 0 : static_cast<size_t>(l), ' ');
        return 0;
    }
    case B::Abs:
        SetReal(result, std::fabs(GetReal(arg(0))));
        return 0;
    case B::GetType:
        SetString(result, engine->TypeName(arg(0)->TypeRec));
        return 0;
    case B::GetArrayLength: {
        TKsVariant* a = arg(0);
        if (a->Kind() != tyArray)
            return kErrTypeMismatch;
        SetInteger(result, static_cast<int64_t>(a->V.List->size()));
        return 0;
    }
    case B::SetArrayLength: {
        TKsVariant* a = arg(0);
        if (a->Kind() != tyArray)
            return kErrTypeMismatch;
        const int64_t n = GetInteger(arg(1));
        if (n > engine->MaxArrayLength)
            return kErrOutOfMemory;
        TKsVariantList& list = *a->V.List;
        const size_t want = n <= 0 ? 0 : static_cast<size_t>(n);
        while (list.size() > want) {
            delete list.back();
            list.pop_back();
        }
        if (list.size() == want)
            return 0;
        if (!engine->MemoryAllows((want - list.size()) * TKsEngine::kArrayElementBytes))
            return kErrOutOfMemory;
        // The new elements are made aside and join the array only when all of them exist, so a
        // growth that fails (memory, a stop from the host) leaves the array as it was.
        TTypeRec* elem = a->TypeRec->ExtType() ? a->TypeRec->ExtType() : engine->FindTypeByName("!VAR");
        struct Added {
            std::vector<TKsVariant*> values;
            ~Added()
            {
                for (TKsVariant* v : values)
                    delete v;
            }
        } added;
        const size_t more = want - list.size();
        added.values.reserve(more);
        list.reserve(want);
        constexpr size_t kPollEvery = 1u << 16;
        for (size_t i = 0; i < more; ++i) {
            if (i % kPollEvery == kPollEvery - 1 && !engine->PollHost())
                return engine->ErrorCode();
            added.values.push_back(CreateVariant(elem));
        }
        list.insert(list.end(), added.values.begin(), added.values.end());
        added.values.clear();
        return 0;
    }
    case B::Assigned: {
        TKsVariant* v = arg(0);
        bool b;
        switch (v->Kind()) {
        case tyClass:
            b = v->V.Obj && !v->V.Obj->Destroyed;
            break;
        case tyClassRef:
            b = v->V.ClassRef != nullptr;
            break;
        case tyProcedural:
            b = v->V.Pair.A != nullptr;
            break;
        case tyVariant:
            b = v->V.Content != nullptr;
            break;
        default:
            return kErrTypeMismatch;
        }
        SetBoolean(result, b);
        return 0;
    }
    case B::Low:
    case B::High: {
        TKsVariant* v = arg(0);
        if (v->Kind() == tyEnum) {
            ChangeType(result, v->TypeRec);
            result->V.Int = id == B::Low ? 0 : v->TypeRec->HighOrdinal();
            return 0;
        }
        if (v->Kind() == tyArray) {
            ChangeType(result, engine->FindTypeByName("LONGINT"));
            result->V.Int = id == B::Low ? 0 : static_cast<int64_t>(v->V.List->size()) - 1;
            return 0;
        }
        return kErrTypeMismatch;
    }
    case B::Ord: {
        TKsVariant* v = arg(0);
        int64_t o;
        if (v->Kind() == tyChar || v->Kind() == tyEnum)
            o = v->V.Int;
        else if (v->Kind() == tyString) {
            if (v->Str.size() != 1)
                return kErrOutOfRange;
            o = static_cast<uint8_t>(v->Str[0]);
        } else
            return kErrTypeMismatch;
        SetInteger(result, o);
        return 0;
    }
    case B::Pred:
    case B::Succ: {
        TKsVariant* v = arg(0);
        if (v->Kind() != tyEnum)
            return kErrTypeMismatch;
        const int64_t o = v->V.Int + (id == B::Succ ? 1 : -1);
        if (o < 0 || o > v->TypeRec->HighOrdinal())
            return kErrOutOfRange;
        ChangeType(result, v->TypeRec);
        result->V.Int = o;
        return 0;
    }
    case B::Sin:
        SetReal(result, bigSafe(GetReal(arg(0)), sinL));
        return 0;
    case B::Cos:
        SetReal(result, bigSafe(GetReal(arg(0)), cosL));
        return 0;
    case B::Tan: {
        const long double x = GetReal(arg(0));
        SetReal(result, bigSafe(x, sinL) / bigSafe(x, cosL));
        return 0;
    }
    case B::Sqrt: {
        const long double x = GetReal(arg(0));
        if (x < 0)
            return kErrOutOfRange;
        SetReal(result, std::sqrt(x));
        return 0;
    }
    case B::Round:
    case B::Trunc: {
        const long double x = GetReal(arg(0));
        int64_t v;
        if (!toLongInt(id == B::Round ? std::nearbyint(x) : std::trunc(x), v))
            return kErrOutOfRange;
        SetInteger(result, v);
        return 0;
    }
    case B::Pi:
        SetReal(result, 3.141592653589793238462643383279502884L);
        return 0;
    }
    return kErrCommandNotSupported;
}

std::string prepared(TKsEngine& e, const char* result,
    std::initializer_list<std::tuple<const char*, uint8_t, const char*>> params)
{
    std::string s;
    KsAppendU32(s, result ? e.Types().Find(result)->Handle : 0);
    for (const auto& [name, mode, type] : params) {
        s.push_back(static_cast<char>(mode));
        KsAppendU32(s, static_cast<uint32_t>(std::string_view(name).size()));
        s += name;
        KsAppendU32(s, e.Types().Find(type)->Handle);
    }
    return s;
}

} // namespace

uint16_t BuiltinCall(TKsEngine* owner, void*, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    const auto& ids = routineIds();
    auto it = ids.find(routine->Name);
    if (it == ids.end())
        return kErrCommandNotSupported;
    try {
        return call(owner, it->second, result, args);
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
    } catch (const std::length_error&) {
        return kErrOutOfMemory;
    }
}

void RegisterBuiltins(TKsEngine& e, bool noMath)
{
    static const char* const kDeclarations[] = {
        "function StrGet(var s: string; I: Longint): char",
        "procedure StrSet(c: char; i: Longint; var s: string): char",
        "function Chr(b: Byte): Char",
        "function StrToInt(s: string; I: Longint): Integer",
        "function IntToStr(i: Longint): string",
        "function Uppercase(s: string): string",
        "function Copy(s: string; i1, i2: Longint): string",
        "procedure Delete(var s: string; i1,i2: Longint)",
        "procedure Insert(s1: string; var s: string; i1: Longint)",
        "function Pos(s1, s2: string): Longint",
        "function Length(s: string): Longint",
        "function LowerCase(s: string): string",
        "function Trim(s: string): string",
        "function Int(s: Extended): Longint",
        "function FloatToStr(s: Extended): string",
        "function replicate(s: string; i: Longint): string",
        "function Version: string",
        "function Left(s: string; i: Longint): string",
        "function StringOfChar(s: string; i: Integer): string",
        "procedure SetLength(var S: String; L: Longint);",
        "function abs(s: extended): extended;",
    };
    for (const char* d : kDeclarations)
        e.RegisterRoutine(&BuiltinCall, d);
    e.AddHostRoutine(&BuiltinCall, "GETTYPE", prepared(e, "STRING", { { "MYVAR", pmValue, "!VAR" } }));
    e.AddHostRoutine(&BuiltinCall, "GETARRAYLENGTH", prepared(e, "LONGINT", { { "ARR", pmVar, "!ARRAY" } }));
    e.AddHostRoutine(&BuiltinCall, "SETARRAYLENGTH",
        prepared(e, nullptr, { { "ARR", pmVar, "!ARRAY" }, { "NEWLEN", pmValue, "LONGINT" } }));
    e.AddHostRoutine(&BuiltinCall, "ASSIGNED", prepared(e, "BOOLEAN", { { "MYVAR", pmValue, "!VAR" } }));
    e.AddHostRoutine(&BuiltinCall, "LOW", prepared(e, "!VAR", { { "ARR", pmConst, "!VAR" } }));
    e.AddHostRoutine(&BuiltinCall, "HIGH", prepared(e, "!VAR", { { "ARR", pmConst, "!VAR" } }));
    e.AddHostRoutine(&BuiltinCall, "ORD", prepared(e, "LONGINT", { { "ARR", pmValue, "!VAR" } }));
    e.AddHostRoutine(&BuiltinCall, "PRED", prepared(e, "!VAR", { { "ARR", pmValue, "!VAR" } }));
    e.AddHostRoutine(&BuiltinCall, "SUCC", prepared(e, "!VAR", { { "ARR", pmValue, "!VAR" } }));
    if (noMath)
        return;
    static const char* const kMath[] = {
        "function sin(s: Extended): Extended",
        "function cos(s: Extended): Extended",
        "function tan(s: Extended): Extended",
        "function SQRT(s: Extended): Extended",
        "function Round(s: Extended): Longint",
        "function Trunc(s: Extended): Longint",
        "function PI: Extended",
    };
    for (const char* d : kMath)
        e.RegisterRoutine(&BuiltinCall, d);
}
