// Conversion library: the byte layouts, the routine table and the one handler of all sixteen
// routines.
#include "script/lib/KsConversion.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Where long double is the 80-bit format in little-endian order, its first ten bytes are the
// layout itself and are copied, so that every pattern (NaN payloads, unnormals) survives.
constexpr bool kLongDoubleIsExtended80 = std::numeric_limits<long double>::digits == 64
    && std::numeric_limits<long double>::max_exponent == 16384 && std::endian::native == std::endian::little;

enum class Num : uint8_t { Extended, Double, Single, LongInt, SmallInt, Word, Byte, ShortInt };

// Gives both the length of the string a number turns into and the exact length ConversionCall
// demands on the way back, so the two directions cannot drift apart.
constexpr size_t byteCount(Num n)
{
    switch (n) {
    case Num::Extended:
        return 10;
    case Num::Double:
        return 8;
    case Num::Single:
    case Num::LongInt:
        return 4;
    case Num::SmallInt:
    case Num::Word:
        return 2;
    case Num::Byte:
    case Num::ShortInt:
        return 1;
    }
    return 0;
}

// Writes the lowest byte first whatever the byte order of the machine: 0x1234 with n = 2 gives 34
// 12. n must not exceed 8, as a shift by 64 or more is undefined.
void putLE(uint64_t v, size_t n, uint8_t* out)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t getLE(const uint8_t* in, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v |= static_cast<uint64_t>(in[i]) << (8 * i);
    // The bytes were widened to 64 bits before the shift; as plain int they could not be shifted
    // by 32 or more.
    return v;
}

void packExtended(long double x, uint8_t out[10])
{
    // Only ten bytes are copied because a long double of this format takes up more storage than
    // that, and the rest is padding.
    if constexpr (kLongDoubleIsExtended80)
        std::memcpy(out, &x, 10);
    else
        KsPackExtended80(x, out);
}

long double unpackExtended(const uint8_t in[10])
{
    if constexpr (kLongDoubleIsExtended80) {
        long double x = 0;
        std::memcpy(&x, in, 10);
        return x;
    } else {
        return KsUnpackExtended80(in);
    }
}

// The bytes of the argument, which the call has already converted to the parameter's type; the
// storage is read directly where the kinds match so that float patterns pass unchanged.
std::string numberBytes(Num num, const TKsVariant* v)
{
    // Ten bytes hold the longest layout, Extended; shorter ones use the front of the buffer.
    uint8_t b[10] = {};
    const size_t n = byteCount(num);
    switch (num) {
    case Num::Extended:
        packExtended(v->Kind() == tyExtended ? v->V.Ext : GetReal(v), b);
        break;
    case Num::Double:
        putLE(std::bit_cast<uint64_t>(v->Kind() == tyDouble ? v->V.Dbl : static_cast<double>(GetReal(v))), 8,
            b);
        break;
    case Num::Single:
        putLE(
            std::bit_cast<uint32_t>(v->Kind() == tySingle ? v->V.Sgl : static_cast<float>(GetReal(v))), 4, b);
        break;
    default: // integers: two's complement of the low bytes
        // The low bytes are the same for signed and unsigned types, so one path serves them all:
        // -2 as SmallInt gives FE FF. The limit of 8 keeps the shift in putLE defined.
        putLE(static_cast<uint64_t>(GetInteger(v)), n < 8 ? n : 8, b);
        break;
    }
    // The length is passed explicitly because the bytes may contain zeros: the Longint 1 is 01 00
    // 00 00 and must stay four characters long.
    return std::string(reinterpret_cast<const char*>(b), n);
}

// s must hold at least byteCount(num) bytes, since they are read without a further test;
// ConversionCall checks the length before it calls this.
void setNumber(Num num, const std::string& s, TKsVariant* result)
{
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    TKsVariant* r = Deref(result);
    if (!r)
        return;
    switch (num) {
    case Num::Extended:
        // When the result variable has the very type of the layout, the value is stored directly
        // and does not pass through SetReal; the Double and Single cases do the same.
        if (r->Kind() == tyExtended)
            r->V.Ext = unpackExtended(b);
        else
            SetReal(r, unpackExtended(b));
        break;
    case Num::Double: {
        const double d = std::bit_cast<double>(getLE(b, 8));
        if (r->Kind() == tyDouble)
            r->V.Dbl = d;
        else
            SetReal(r, d);
        break;
    }
    case Num::Single: {
        const float f = std::bit_cast<float>(static_cast<uint32_t>(getLE(b, 4)));
        if (r->Kind() == tySingle)
            r->V.Sgl = f;
        else
            SetReal(r, f);
        break;
    }
    case Num::LongInt:
        // The cast to the exact type decides the sign: the bytes FF FF become -1 as SmallInt but
        // 65535 as Word.
        SetInteger(r, static_cast<int32_t>(getLE(b, 4)));
        break;
    case Num::SmallInt:
        SetInteger(r, static_cast<int16_t>(getLE(b, 2)));
        break;
    case Num::Word:
        SetInteger(r, static_cast<uint16_t>(getLE(b, 2)));
        break;
    case Num::Byte:
        SetInteger(r, b[0]);
        break;
    case Num::ShortInt:
        SetInteger(r, static_cast<int8_t>(b[0]));
        break;
    }
}

} // namespace

// Builds the layout by arithmetic, for machines whose long double is another format: 8 bytes of
// significand with an explicit top bit, then 2 bytes of sign and exponent. For -2.5, frexp gives
// 0.625 and k = 2, so the exponent is 16384, the significand 0xA000000000000000 and the last word
// 0xC000.
void KsPackExtended80(long double x, uint8_t out[10])
{
    uint64_t sig = 0;
    // signbit is used instead of x < 0 so that negative zero and a NaN with the sign set keep
    // their sign.
    uint16_t se = std::signbit(x) ? 0x8000 : 0;
    // NaN and infinity are handled first, because frexp gives no usable exponent for them. All
    // NaNs become one quiet pattern; their payload is not kept. Zero matches no branch and leaves
    // significand and exponent at 0.
    if (std::isnan(x)) {
        se |= 0x7FFF;
        sig = 0xC000000000000000ull;
    } else if (std::isinf(x)) {
        se |= 0x7FFF;
        sig = 0x8000000000000000ull;
    } else if (x != 0) {
        const long double a = std::fabs(x);
        int k = 0;
        const long double f = std::frexp(a, &k); // a = f * 2^k, 0.5 <= f < 1
        // frexp yields a fraction from 0.5 up to 1, while the format counts from 1 up to 2, hence
        // k - 1; 16383 is the exponent bias. For 1.0, k is 1 and e is 16383.
        int e = k - 1 + 16383;
        if (e <= 0) {
            // Subnormal: the significand counts units of 2^-16445 and has no integer bit.
            sig = static_cast<uint64_t>(std::nearbyint(std::ldexp(a, 16382 + 63)));
            // Rounding can carry into the top bit. The value is then the smallest normal number,
            // which needs exponent 1.
            e = (sig >> 63) ? 1 : 0;
        } else {
            const long double r = std::nearbyint(std::ldexp(f, 64));
            // A significand wider than 64 bits can round up to 2^64, which does not fit in sig.
            // Halving it to the top bit alone and raising the exponent gives the same value.
            if (r >= 18446744073709551616.0L) { // rounded up to the next power of two
                sig = 0x8000000000000000ull;
                ++e;
            } else {
                sig = static_cast<uint64_t>(r);
            }
        }
        if (e >= 0x7FFF) { // beyond the format (wider long doubles only): infinity
            e = 0x7FFF;
            sig = 0x8000000000000000ull;
        }
        se |= static_cast<uint16_t>(e);
    }
    putLE(sig, 8, out);
    putLE(se, 2, out + 8);
}

long double KsUnpackExtended80(const uint8_t in[10])
{
    const uint64_t sig = getLE(in, 8);
    const auto se = static_cast<uint16_t>(getLE(in + 8, 2));
    const int e = se & 0x7FFF;
    long double r;
    // With the highest exponent, the shift drops the explicit top bit: if no other bit is set the
    // value is infinity, otherwise NaN.
    if (e == 0x7FFF)
        r = (sig << 1) == 0 ? std::numeric_limits<long double>::infinity()
                            : std::numeric_limits<long double>::quiet_NaN();
    else
        r = std::ldexp(static_cast<long double>(sig), (e == 0 ? 1 : e) - 16383 - 63);
    // The sign is applied last, so it also reaches zero, infinity and NaN, where multiplying by -1
    // or comparing would not be reliable.
    return std::copysign(r, (se & 0x8000) ? -1.0L : 1.0L);
}

namespace {

// One routine of the library: a number to the bytes of its layout, or such bytes back.
struct TConversionRow : TKsRoutineRow {
    bool ToString; // number to string, else string to number
    Num Number;
};

// The routines in the order they are registered.
const TConversionRow kConversions[] = {
    { { "function TransformExtendedToString(E: Extended): string;",
          "The 10 bytes of e (80-bit extended float)." },
        true, Num::Extended },
    { { "function TransformDoubleToString(E: Double): string;", "The 8 bytes of e (IEEE 754 double)." }, true,
        Num::Double },
    { { "function TransformSingleToString(E: Single): string;", "The 4 bytes of e (IEEE 754 single)." }, true,
        Num::Single },
    { { "function TransformIntegertoString(E: Longint): string;", "The 4 bytes of e (32-bit signed)." }, true,
        Num::LongInt },
    { { "function TransformSmallInttoString(E: SmallInt): string;", "The 2 bytes of e (16-bit signed)." },
        true, Num::SmallInt },
    { { "function TransformBytetoString(E: Byte): string;", "The one byte of e." }, true, Num::Byte },
    { { "function TransformShortIntToString(E: ShortInt): string;", "The one byte of e (8-bit signed)." },
        true, Num::ShortInt },
    { { "function TransformWordtoString(E: Word): string;", "The 2 bytes of e (16-bit unsigned)." }, true,
        Num::Word },
    { { "function TransformStringToExtended(E: String): Extended;",
          "The Extended whose 10 bytes are the string e." },
        false, Num::Extended },
    { { "function TransformStringToDouble(E: String): Double;",
          "The Double whose 8 bytes are the string e." },
        false, Num::Double },
    { { "function TransformStringToSingle(E: String): Single;",
          "The Single whose 4 bytes are the string e." },
        false, Num::Single },
    { { "function TransformStringToInteger(E: String): Longint;",
          "The Longint whose 4 bytes are the string e." },
        false, Num::LongInt },
    { { "function TransformStringToSmallInt(E: String): SmallInt;",
          "The SmallInt whose 2 bytes are the string e." },
        false, Num::SmallInt },
    { { "function TransformStringToByte(E: String): Byte;",
          "The Byte that the one-character string e holds." },
        false, Num::Byte },
    { { "function TransformStringToShortInt(E: String): ShortInt;",
          "The ShortInt that the one-character string e holds." },
        false, Num::ShortInt },
    { { "function TransformStringToWord(E: String): word;", "The Word whose 2 bytes are the string e." },
        false, Num::Word },
};

} // namespace

uint16_t ConversionCall(TKsEngine*, void*, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    const auto* row = static_cast<const TConversionRow*>(routine->Row);
    // The argument count is tested because the handler reads the first argument directly.
    if (!row || routine->Handler != &ConversionCall || args->Count() < 1)
        return kErrCommandNotSupported;
    const TKsVariant* arg = Deref(args->Get(0));
    if (row->ToString) {
        SetString(result, numberBytes(row->Number, arg));
        return 0;
    }
    const std::string s = GetString(arg);
    // The length must match exactly; nothing is padded or cut. Three characters for a Longint are
    // out of range, and the result is then left untouched.
    if (s.size() != byteCount(row->Number))
        return kErrOutOfRange;
    setNumber(row->Number, s, result);
    return 0;
}

void RegisterConversionLibrary(TKsEngine& e)
{
    // The table has static storage, so the rows remain valid for the handler, which reads the
    // direction and layout from them at call time.
    for (const TConversionRow& row : kConversions)
        e.RegisterRoutine(&ConversionCall, row);
}
