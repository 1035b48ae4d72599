// Built-in routine library: its routine table (declaration, note and function of each routine)
// and the one handler that serves them all.
#include "script/lib/KsBuiltins.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The arguments and the result of one call of a built-in routine.
struct TBuiltinCall {
    TKsEngine* engine;
    TKsVariant* result;
    TKsVarList* args;
    // Deref follows a reference to the variable behind it, so a handler that writes through arg(i)
    // for a var parameter, as StrSet and Delete do, changes the script's own variable.
    TKsVariant* arg(int i) const { return Deref(args->Get(i)); }
};

// A row holds one of two forms: Function, which works on the raw argument list and can change var
// parameters, or Direct, which reads converted values and fills in a result. Prepared goes with
// Function only. BuiltinCall tests Direct first and RegisterBuiltins branches on Prepared, so a
// new row must keep to one of the two constructors.
struct TBuiltinRow : TKsRoutineRow {
    // A routine served through its argument list.
    constexpr TBuiltinRow(TKsRoutineRow row, uint16_t (*function)(const TBuiltinCall& call),
        std::string (*prepared)(TKsEngine& e) = nullptr)
        : TKsRoutineRow(row)
        , Function(function)
        , Prepared(prepared)
    {
    }
    // A routine that only computes its result from its value arguments: its direct form.
    constexpr TBuiltinRow(TKsRoutineRow row, TKsDirectFunction direct, bool math = false)
        : TKsRoutineRow(row)
        , Direct(direct)
        , Math(math)
    {
    }
    // Null in rows built with the direct constructor; BuiltinCall needs either this or Direct to
    // be set.
    uint16_t (*Function)(const TBuiltinCall& call) = nullptr;
    // RegisterBuiltins also copies this into the registered routine, so it is reachable there
    // without going through the table row.
    TKsDirectFunction Direct = nullptr;
    std::string (*Prepared)(TKsEngine& e) = nullptr; // the parameter string, for "any" parameters
    bool Math = false; // left out when the host asks for no mathematics
};

// StrToInt's reading: leading spaces, then [+|-] decimal digits or $ hexadecimal digits, nothing
// after; false when s is not such a number or does not fit.
bool parseInt(std::string_view s, int32_t& out)
{
    size_t i = 0;
    // Only spaces are skipped, so a leading tab makes the text invalid.
    while (i < s.size() && s[i] == ' ')
        ++i;
    // The hexadecimal form takes no sign: in "-$10" the sign branch below is taken and the $ then
    // fails as a digit. A lone "$" is refused too.
    if (i < s.size() && s[i] == '$') {
        ++i;
        if (i == s.size())
            return false;
        uint64_t v = 0;
        for (; i < s.size(); ++i) {
            const char c = s[i];
            int d;
            // Setting bit 0x20 folds A to F onto a to f, so one range test covers both cases: 'B'
            // gives 'b' and the digit 11.
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
                d = (c | 0x20) - 'a' + 10;
            else
                return false;
            v = v * 16 + static_cast<uint64_t>(d);
            // Testing after each digit keeps v below 2^32 before the next multiplication, so the
            // 64-bit value cannot wrap however long the text is. Leading zeros do no harm.
            if (v > 0xFFFFFFFFu)
                return false;
        }
        // All 32 bits are accepted and taken as two's complement: "$7FFFFFFF" is 2147483647 and
        // "$FFFFFFFF" is -1.
        out = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    // A sign without digits, an empty text and a text of spaces only all end here; without this
    // test they would be read as 0.
    if (i == s.size())
        return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
        // Leaving at the first digit that goes past the limit also keeps v itself from overflowing
        // on a long run of digits.
        if (v > 2147483647)
            return false;
    }
    out = static_cast<int32_t>(neg ? -v : v);
    return true;
}

// Shared by Copy and Left. The result is a view into s and owns nothing, so it must be used while
// s is still alive; both callers assign it to the result text at once.
std::string_view copyOf(std::string_view s, int64_t i1, int64_t i2)
{
    // A start before the text counts as 1 and the count is not shortened for it: copyOf("abc", -1,
    // 2) is "ab".
    if (i1 < 1)
        i1 = 1;
    // substr throws for a start beyond the end, and a negative count cast to size_t would become
    // huge and return the whole rest. A count that runs past the end is cut by substr itself:
    // copyOf("hello", 4, 10) is "lo".
    if (i1 > static_cast<int64_t>(s.size()) || i2 < 0)
        return {};
    return s.substr(static_cast<size_t>(i1 - 1), static_cast<size_t>(i2));
}

// Replicate and StringOfChar: n copies of the first character of the text.
uint16_t replicate(TKsDirectCall& call)
{
    const int64_t n = call.args[1].value;
    // The engine is asked before the allocation, because a script can request a huge count with
    // one short call. The n > 0 test comes first so that a negative count is not cast to a huge
    // size.
    if (n > 0 && !call.engine->MemoryAllows(static_cast<size_t>(n)))
        return kErrOutOfMemory;
    const std::string_view s = call.args[0].text;
    // s[0] is read only when the text has a first character; an empty text gives an empty result
    // whatever the count.
    if (n <= 0 || s.empty())
        call.text->clear();
    else
        call.text->assign(static_cast<size_t>(n), s[0]);
    return 0;
}

// Fixed-point text with 12 decimals of the exact value, however large: the integer part of the
// largest extended value has 4933 digits, so a big value is written into a buffer of that size.
std::string floatToStr(long double x)
{
    char small[64];
    // to_chars reports an error instead of writing past the buffer. With the point and 12 decimals
    // taking 13 characters, values of up to 50 integer digits fit here even with a sign, and only
    // larger ones pay for the big buffer.
    auto r = std::to_chars(small, small + sizeof small, x, std::chars_format::fixed, 12);
    if (r.ec == std::errc())
        return std::string(small, r.ptr);
    // max_exponent10 is one less than the digit count of the largest value; the extra 32 leave
    // room for that digit, the sign, the point and the 12 decimals.
    std::string big(std::numeric_limits<long double>::max_exponent10 + 32, '\0');
    r = std::to_chars(big.data(), big.data() + big.size(), x, std::chars_format::fixed, 12);
    // Cuts the unused tail of the buffer, which would otherwise stay in the text as zero bytes.
    big.resize(r.ec == std::errc() ? static_cast<size_t>(r.ptr - big.data()) : 0);
    return big;
}

// Writes a character result in place. Nothing is written when there is no result variable or when
// it is not of type char.
void setChar(TKsVariant* result, uint8_t c)
{
    TKsVariant* r = Deref(result);
    if (r && r->Kind() == tyChar)
        r->V.Int = c;
}

// Rounds or truncates into a 32-bit result; false when the value does not fit.
bool toLongInt(long double x, int64_t& out)
{
    // The test is written as a negated range so that NaN, which fails every comparison, is refused
    // as well. Casting a value outside the range of the target integer would be undefined. The
    // upper bound is exclusive: 2147483647 passes, 2147483648 does not.
    if (!(x >= -2147483648.0L && x < 2147483648.0L))
        return false;
    out = static_cast<int64_t>(x);
    return true;
}

// Keeps arguments of 2^63 and more in magnitude, infinities included, away from f and answers 0
// for them. NaN fails the comparison, so it goes to f and comes back as NaN.
long double bigSafe(long double s, long double (*f)(long double))
{
    return std::fabs(s) >= 9223372036854775808.0L ? 0.0L : f(s);
}
// std::sin is overloaded; this wrapper and cosL have the one signature that bigSafe takes as a
// function pointer.
long double sinL(long double x)
{
    return std::sin(x);
}
long double cosL(long double x)
{
    return std::cos(x);
}

// A parameter string: the result type and (name, mode, type) per parameter, by type name.
std::string prepared(TKsEngine& e, const char* result,
    std::initializer_list<std::tuple<const char*, uint8_t, const char*>> params)
{
    // The order is fixed: the handle of the result type (0 for a procedure), then for each
    // parameter its mode byte, name length, name and type handle. The length is needed because the
    // name has no end mark. The type names must already be registered in the engine when this
    // runs, since the found entries are used directly.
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

// Shared by the routines that differ in one choice only.
uint16_t changeCase(TKsDirectCall& call, bool upper)
{
    std::string& s = *call.text;
    s.assign(call.args[0].text);
    // Only the 26 ASCII letters change, by their fixed distance of 32, so the outcome does not
    // depend on the locale and bytes above 127 stay as they are.
    for (char& c : s) {
        if (upper && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
        else if (!upper && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    return 0;
}

// The result is declared as "!VAR", so its real type is set here before the value is stored: the
// argument's own enumeration type, or LONGINT for an array.
uint16_t lowOrHigh(const TBuiltinCall& call, bool high)
{
    TKsVariant* v = call.arg(0);
    if (v->Kind() == tyEnum) {
        ChangeType(call.result, v->TypeRec);
        call.result->V.Int = !high ? 0 : v->TypeRec->HighOrdinal();
        return 0;
    }
    if (v->Kind() == tyArray) {
        ChangeType(call.result, call.engine->FindTypeByName("LONGINT"));
        // An empty array gives -1 for High, so a loop from Low to High over it runs zero times.
        call.result->V.Int = !high ? 0 : static_cast<int64_t>(v->V.List->size()) - 1;
        return 0;
    }
    return kErrTypeMismatch;
}

// Works on ordinals, which run from 0 to HighOrdinal. With three values the last ordinal is 2, so
// Succ of it would be 3 and is refused, as is Pred of ordinal 0. The argument is left unchanged
// and the result takes its enumeration type.
uint16_t predOrSucc(const TBuiltinCall& call, bool succ)
{
    TKsVariant* v = call.arg(0);
    if (v->Kind() != tyEnum)
        return kErrTypeMismatch;
    const int64_t o = v->V.Int + (succ ? 1 : -1);
    if (o < 0 || o > v->TypeRec->HighOrdinal())
        return kErrOutOfRange;
    ChangeType(call.result, v->TypeRec);
    call.result->V.Int = o;
    return 0;
}

uint16_t roundOrTrunc(TKsDirectCall& call, bool round)
{
    const long double x = call.args[0].real;
    int64_t v;
    // Rounding comes before the range test, so the two differ at the edge: 2147483647.5 rounds to
    // 2147483648 and is out of range, while cutting it gives 2147483647. nearbyint sends halves to
    // the even number under the default rounding mode.
    if (!toLongInt(round ? std::nearbyint(x) : std::trunc(x), v))
        return kErrOutOfRange;
    call.value = v;
    return 0;
}

// The routines in the order they are registered. Rows with Prepared are registered with the
// parameter string it builds ("any" and "array" parameters have no declaration); the
// declaration then only names the routine and documents it.
const TBuiltinRow kBuiltins[] = {
    { { "function StrGet(var s: string; I: Longint): char",
          "The character at position i of s (the first is 1). Out of range outside the string." },
        [](const TBuiltinCall& call) -> uint16_t {
            // Bound by reference, so reading one character does not copy the whole string, which
            // matters in a loop over a long text.
            const std::string& s = call.arg(0)->Str;
            const int64_t i = GetInteger(call.arg(1));
            if (i < 1 || i > static_cast<int64_t>(s.size()))
                return kErrOutOfRange;
            // The cast to an unsigned byte keeps codes above 127 positive where char is signed.
            setChar(call.result, static_cast<uint8_t>(s[static_cast<size_t>(i - 1)]));
            return 0;
        } },
    { { "procedure StrSet(c: char; i: Longint; var s: string): char",
          "Puts c at position i of s; only that character changes. Out of range outside the string." },
        [](const TBuiltinCall& call) -> uint16_t {
            // The string is the third argument here, while in StrGet it is the first. It is
            // changed in place, so its length stays the same and a position just behind the end is
            // refused rather than appended to.
            TKsVariant* s = call.arg(2);
            const int64_t i = GetInteger(call.arg(1));
            if (i < 1 || i > static_cast<int64_t>(s->Str.size()))
                return kErrOutOfRange;
            s->Str[static_cast<size_t>(i - 1)] = static_cast<char>(call.arg(0)->V.Int);
            return 0;
        } },
    { { "function Chr(b: Byte): Char", "The character with the code b (its low 8 bits)." },
        [](TKsDirectCall& call) -> uint16_t {
            // The cast keeps the low byte: 300 becomes 44.
            call.value = static_cast<uint8_t>(call.args[0].value);
            return 0;
        } },
    { { "function StrToInt(s: string; I: Longint): Integer",
          "The whole number that s spells, or i when s is not a number." },
        [](TKsDirectCall& call) -> uint16_t {
            int32_t v = 0;
            // The second argument is the fallback: StrToInt('$1F', 0) is 31 and StrToInt('12a', 7)
            // is 7. A script cannot tell a failed reading from a text that spells the fallback
            // value.
            call.value = parseInt(call.args[0].text, v) ? v : call.args[1].value;
            return 0;
        } },
    { { "function IntToStr(i: Longint): string", "The decimal text of i, with \"-\" for negative values." },
        [](TKsDirectCall& call) -> uint16_t {
            char text[16]; // "-2147483648" at most
            // The cast to 32 bits bounds the text to 11 characters, so the buffer is large enough
            // and the error code of to_chars needs no test.
            const auto end = std::to_chars(text, text + sizeof text, static_cast<int32_t>(call.args[0].value));
            call.text->assign(text, static_cast<size_t>(end.ptr - text));
            return 0;
        } },
    { { "function Uppercase(s: string): string", "s with a to z turned into A to Z; other characters stay." },
        [](TKsDirectCall& call) -> uint16_t { return changeCase(call, true); } },
    { { "function Copy(s: string; i1, i2: Longint): string",
          "At most i2 characters of s, starting at position i1." },
        [](TKsDirectCall& call) -> uint16_t {
            call.text->assign(copyOf(call.args[0].text, call.args[1].value, call.args[2].value));
            return 0;
        } },
    { { "procedure Delete(var s: string; i1,i2: Longint)",
          "Removes at most i2 characters of s, starting at position i1." },
        [](const TBuiltinCall& call) -> uint16_t {
            std::string& s = call.arg(0)->Str;
            const int64_t i1 = GetInteger(call.arg(1)), i2 = GetInteger(call.arg(2));
            // Unlike Copy, a start below 1 is not moved to 1: the string then stays as it is. The
            // test also keeps erase from throwing on a start past the end and a negative count
            // from turning into a huge one. A count that is too large removes the rest: 'hello'
            // with 4 and 10 becomes 'hel'.
            if (i1 < 1 || i1 > static_cast<int64_t>(s.size()) || i2 <= 0)
                return 0;
            s.erase(static_cast<size_t>(i1 - 1), static_cast<size_t>(i2));
            return 0;
        } },
    { { "procedure Insert(s1: string; var s: string; i1: Longint)", "Inserts s1 into s before position i1." },
        [](const TBuiltinCall& call) -> uint16_t {
            // s1 is a copy of its own, so inserting a string into itself does not read from the
            // text that is being moved.
            const std::string s1 = GetString(call.arg(0));
            std::string& s = call.arg(1)->Str;
            // The engine is asked only from a certain total size on, which keeps the many small
            // insertions cheap. The sum of both lengths counts, because a short insertion into a
            // long string needs the full size too.
            if (s.size() + s1.size() >= TKsEngine::kCheckedStringBytes
                && !call.engine->MemoryAllows(s.size() + s1.size()))
                return kErrOutOfMemory;
            int64_t i1 = GetInteger(call.arg(2));
            if (i1 < 1)
                i1 = 1;
            // A position past the end appends: inserting 'X' into 'abc' at 9 turns the position
            // into 4 and gives 'abcX'. Without the limit, insert would throw.
            if (i1 > static_cast<int64_t>(s.size()))
                i1 = static_cast<int64_t>(s.size()) + 1;
            s.insert(static_cast<size_t>(i1 - 1), s1);
            return 0;
        } },
    { { "function Pos(s1, s2: string): Longint",
          "The position of the first s1 in s2; 0 when there is none or s1 is empty." },
        [](TKsDirectCall& call) -> uint16_t {
            const std::string_view s1 = call.args[0].text, s2 = call.args[1].text;
            // find reports an empty s1 at offset 0, which would come out as position 1, so that
            // case is turned into "not found" first.
            const size_t at = s1.empty() ? std::string_view::npos : s2.find(s1);
            call.value = at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
            return 0;
        } },
    { { "function Length(s: string): Longint", "The number of characters (bytes) of s." },
        [](TKsDirectCall& call) -> uint16_t {
            call.value = static_cast<int64_t>(call.args[0].text.size());
            return 0;
        } },
    { { "function LowerCase(s: string): string", "s with A to Z turned into a to z; other characters stay." },
        [](TKsDirectCall& call) -> uint16_t { return changeCase(call, false); } },
    { { "function Trim(s: string): string", "s without leading and trailing spaces." },
        [](TKsDirectCall& call) -> uint16_t {
            const std::string_view s = call.args[0].text;
            // Only spaces count; tabs and line ends stay. For an empty or all-space text nothing
            // is found and the result is empty.
            const size_t a = s.find_first_not_of(' ');
            if (a == std::string_view::npos) {
                call.text->clear();
                return 0;
            }
            // This search cannot fail, as the first one found a character that is not a space. For
            // ' ab ' a is 1 and b is 2, which gives a length of 2.
            const size_t b = s.find_last_not_of(' ');
            call.text->assign(s.substr(a, b - a + 1));
            return 0;
        } },
    { { "function Int(s: Extended): Longint",
          "s + 0.5 cut toward zero: Int(2.5) = 3, Int(2.4) = 2, Int(-2.5) = -2." },
        [](TKsDirectCall& call) -> uint16_t {
            int64_t v;
            // The half is added for negative values too, so they do not go to the nearest number:
            // -2.8 becomes -2.3 and is cut to -2. The range test sees the sum, so 2147483647.5 is
            // out of range.
            if (!toLongInt(std::trunc(call.args[0].real + 0.5L), v))
                return kErrOutOfRange;
            call.value = v;
            return 0;
        } },
    { { "function FloatToStr(s: Extended): string",
          "Fixed-point text with 12 decimals and no exponent: '1.500000000000'." },
        [](TKsDirectCall& call) -> uint16_t {
            *call.text = floatToStr(call.args[0].real);
            return 0;
        } },
    { { "function replicate(s: string; i: Longint): string",
          "i copies of the first character of s; '' when i is 0 or less." },
        &replicate },
    { { "function Version: string", "The version of the script language." },
        [](TKsDirectCall& call) -> uint16_t {
            call.text->assign("2.81");
            return 0;
        } },
    { { "function Left(s: string; i: Longint): string", "The first i characters of s, as Copy(s, 1, i)." },
        [](TKsDirectCall& call) -> uint16_t {
            // copyOf also covers the edges: a count below 0 gives an empty text and one past the
            // end gives all of s.
            call.text->assign(copyOf(call.args[0].text, 1, call.args[1].value));
            return 0;
        } },
    { { "function StringOfChar(s: string; i: Integer): string", "The same as Replicate." },
        &replicate },
    { { "procedure SetLength(var S: String; L: Longint);",
          "Makes s exactly l characters long, keeping its first characters; l of 0 or less empties it." },
        [](const TBuiltinCall& call) -> uint16_t {
            const int64_t l = GetInteger(call.arg(1));
            // Only growth is checked with the engine; shortening needs no new memory.
            if (l > 0 && static_cast<size_t>(l) > call.arg(0)->Str.size()
                && !call.engine->MemoryAllows(static_cast<size_t>(l)))
                return kErrOutOfMemory;
            // Added characters are spaces, not zero bytes.
            call.arg(0)->Str.resize(l <= 0 ? 0 : static_cast<size_t>(l), ' ');
            return 0;
        } },
    { { "function abs(s: extended): extended;", "The absolute value of s." },
        [](TKsDirectCall& call) -> uint16_t {
            call.real = std::fabs(call.args[0].real);
            return 0;
        } },
    { { "function GetType(MyVar: any): string",
          "The name of the value's type in upper case ('LONGINT', 'STRING'); 'VAR' for a type without a "
          "name." },
        [](const TBuiltinCall& call) -> uint16_t {
            SetString(call.result, call.engine->TypeName(call.arg(0)->TypeRec));
            return 0;
        },
        [](TKsEngine& e) {
            return prepared(e, "STRING", { { "MYVAR", pmValue, "!VAR" } });
        } },
    { { "function GetArrayLength(var Arr: array): Longint", "The number of elements of the array." },
        [](const TBuiltinCall& call) -> uint16_t {
            TKsVariant* a = call.arg(0);
            if (a->Kind() != tyArray)
                return kErrTypeMismatch;
            SetInteger(call.result, static_cast<int64_t>(a->V.List->size()));
            return 0;
        },
        [](TKsEngine& e) {
            return prepared(e, "LONGINT", { { "ARR", pmVar, "!ARRAY" } });
        } },
    { { "procedure SetArrayLength(var Arr: array; NewLen: Longint)",
          "Makes the array newlen elements long." },
        [](const TBuiltinCall& call) -> uint16_t {
            TKsVariant* a = call.arg(0);
            if (a->Kind() != tyArray)
                return kErrTypeMismatch;
            const int64_t n = GetInteger(call.arg(1));
            // The limit is the engine's own setting, and a length above it is reported as out of
            // memory, before the array is touched.
            if (n > call.engine->MaxArrayLength)
                return kErrOutOfMemory;
            TKsVariantList& list = *a->V.List;
            const size_t want = n <= 0 ? 0 : static_cast<size_t>(n);
            // Shrinking is finished after this call. If the sizes still differ, the array has to
            // grow, so the differences taken below cannot be negative.
            list.truncate(want);
            if (list.size() == want)
                return 0;
            // Only the added elements are counted: going from 3 to 10 asks for the room of 7.
            if (!call.engine->MemoryAllows((want - list.size()) * TKsEngine::kArrayElementBytes))
                return kErrOutOfMemory;
            // A growth that fails (memory, a stop from the host) leaves the array as it was.
            TTypeRec* elem
                = a->TypeRec->ExtType() ? a->TypeRec->ExtType() : call.engine->FindTypeByName("!VAR");
            // The callback polls the host during a long growth, so that a script can be stopped in
            // the middle of it. When growth fails, the error to return is the one the engine
            // holds.
            if (!list.grow(elem, want - list.size(), 1u << 16, [&] { return call.engine->PollHost(); }))
                return call.engine->ErrorCode();
            return 0;
        },
        [](TKsEngine& e) {
            return prepared(e, nullptr, { { "ARR", pmVar, "!ARRAY" }, { "NEWLEN", pmValue, "LONGINT" } });
        } },
    { { "function Assigned(MyVar: any): Boolean",
          "True when an object, class reference, routine value or variant is set (an object that is not "
          "destroyed)." },
        [](const TBuiltinCall& call) -> uint16_t {
            TKsVariant* v = call.arg(0);
            bool b;
            switch (v->Kind()) {
            case tyClass:
                // A reference to a destroyed object is still not null, so the object's flag has to
                // be read as well.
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
                // Numbers, strings, arrays and the other kinds have no unset state, so asking
                // about them is an error and not False.
                return kErrTypeMismatch;
            }
            SetBoolean(call.result, b);
            return 0;
        },
        [](TKsEngine& e) {
            return prepared(e, "BOOLEAN", { { "MYVAR", pmValue, "!VAR" } });
        } },
    { { "function Low(const Arr: any): any", "The first value of an enumeration type; 0 for an array." },
        [](const TBuiltinCall& call) -> uint16_t { return lowOrHigh(call, false); },
        [](TKsEngine& e) {
            return prepared(e, "!VAR", { { "ARR", pmConst, "!VAR" } });
        } },
    { { "function High(const Arr: any): any",
          "The last value of an enumeration type; the number of elements minus 1 for an array." },
        [](const TBuiltinCall& call) -> uint16_t { return lowOrHigh(call, true); },
        [](TKsEngine& e) {
            return prepared(e, "!VAR", { { "ARR", pmConst, "!VAR" } });
        } },
    { { "function Ord(Arr: any): Longint",
          "The code of a character (or of a one-character string), the ordinal of an enumeration value." },
        [](const TBuiltinCall& call) -> uint16_t {
            TKsVariant* v = call.arg(0);
            int64_t o;
            if (v->Kind() == tyChar || v->Kind() == tyEnum)
                o = v->V.Int;
            else if (v->Kind() == tyString) {
                // The string must hold exactly one character; both an empty and a longer one are
                // out of range, not a type mismatch.
                if (v->Str.size() != 1)
                    return kErrOutOfRange;
                // Without the unsigned cast a byte such as 0xE9 would give -23 instead of 233
                // where char is signed.
                o = static_cast<uint8_t>(v->Str[0]);
            } else
                return kErrTypeMismatch;
            SetInteger(call.result, o);
            return 0;
        },
        [](TKsEngine& e) {
            return prepared(e, "LONGINT", { { "ARR", pmValue, "!VAR" } });
        } },
    { { "function Pred(Arr: any): any",
          "The previous value of an enumeration; out of range at the first one." },
        [](const TBuiltinCall& call) -> uint16_t { return predOrSucc(call, false); },
        [](TKsEngine& e) {
            return prepared(e, "!VAR", { { "ARR", pmValue, "!VAR" } });
        } },
    { { "function Succ(Arr: any): any", "The next value of an enumeration; out of range at the last one." },
        [](const TBuiltinCall& call) -> uint16_t { return predOrSucc(call, true); },
        [](TKsEngine& e) {
            return prepared(e, "!VAR", { { "ARR", pmValue, "!VAR" } });
        } },
    { { "function sin(s: Extended): Extended", "The sine of s (radians)." },
        [](TKsDirectCall& call) -> uint16_t {
            call.real = bigSafe(call.args[0].real, sinL);
            return 0;
        },
        true },
    { { "function cos(s: Extended): Extended", "The cosine of s (radians)." },
        [](TKsDirectCall& call) -> uint16_t {
            call.real = bigSafe(call.args[0].real, cosL);
            return 0;
        },
        true },
    { { "function tan(s: Extended): Extended", "The tangent of s (radians)." },
        [](TKsDirectCall& call) -> uint16_t {
            const long double x = call.args[0].real;
            call.real = bigSafe(x, sinL) / bigSafe(x, cosL);
            return 0;
        },
        true },
    { { "function SQRT(s: Extended): Extended", "The square root of s." },
        [](TKsDirectCall& call) -> uint16_t {
            const long double x = call.args[0].real;
            // Only values below zero are refused. NaN fails the comparison and comes back as NaN.
            if (x < 0)
                return kErrOutOfRange;
            call.real = std::sqrt(x);
            return 0;
        },
        true },
    { { "function Round(s: Extended): Longint",
          "The nearest whole number; halves go to the even one: Round(2.5) = 2, Round(3.5) = 4." },
        [](TKsDirectCall& call) -> uint16_t { return roundOrTrunc(call, true); }, true },
    { { "function Trunc(s: Extended): Longint", "s cut toward zero." },
        [](TKsDirectCall& call) -> uint16_t { return roundOrTrunc(call, false); }, true },
    { { "function PI: Extended", "The number pi." },
        [](TKsDirectCall& call) -> uint16_t {
            // The L suffix keeps the literal in long double; without it the value would be rounded
            // to a double first.
            call.real = 3.141592653589793238462643383279502884L;
            return 0;
        },
        true },
};

} // namespace

uint16_t BuiltinCall(TKsEngine* owner, void*, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    // Routines registered by RegisterBuiltins point to their table row, and the row alone decides
    // what runs. A routine without a row, or one with another handler, is answered as not
    // supported.
    const auto* row = static_cast<const TBuiltinRow*>(routine->Row);
    if (!row || (row->Function == nullptr && row->Direct == nullptr) || routine->Handler != &BuiltinCall)
        return kErrCommandNotSupported;
    // The memory questions in the table do not cover all strings built there, so a failed
    // allocation can still throw. Both exceptions a string raises for lack of room become an error
    // code here and do not travel on into the engine.
    try {
        // Lets a direct row also be run with an ordinary argument list; KsCallDirect stands
        // between the two forms.
        if (row->Direct)
            return KsCallDirect(row->Direct, owner, routine, result, args);
        return row->Function({ owner, result, args });
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
    } catch (const std::length_error&) {
        return kErrOutOfMemory;
    }
}

void RegisterBuiltins(TKsEngine& e, bool noMath)
{
    for (const TBuiltinRow& row : kBuiltins) {
        // Skips seven rows: sin, cos, tan, SQRT, Round, Trunc and PI. Int, abs and FloatToStr are
        // not marked and stay available.
        if (row.Math && noMath)
            continue;
        if (!row.Prepared) {
            // Registration may return null, in which case there is nothing to complete. For a row
            // with Function, Direct is null and calls go through BuiltinCall.
            if (TProcedure* p = e.RegisterRoutine(&BuiltinCall, row))
                p->Direct = row.Direct;
            continue;
        }
        std::string name(row.Name());
        // The name is registered in upper case, like the parameter names in the prepared strings.
        // The cast to unsigned char is needed because toupper is undefined for negative values.
        for (char& ch : name)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // This way of registering does not receive the row, so it is attached by hand; BuiltinCall
        // finds the function through it. row refers to an element of the static table, so the
        // pointer stays valid.
        if (TProcedure* p = e.AddHostRoutine(&BuiltinCall, name, row.Prepared(e)))
            p->Row = &row;
    }
}
