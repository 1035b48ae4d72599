// Conversion library: byte layouts of every routine, round trips, and the wrong-length error.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "KsDataTestHost.h"

namespace {

// A script character literal run (#1#0#0#0) for the decimal bytes "1 0 0 0".
std::string literalOf(const std::string& bytes)
{
    // Each space-separated number becomes one '#' item, so "254 255" gives "#254#255". An empty
    // list has no such form and becomes a pair of quotes. After the last number `end` is the size,
    // so `at` passes it and the loop stops.
    std::string lit;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find(' ', at);
        if (end == std::string::npos)
            end = bytes.size();
        lit += '#';
        lit.append(bytes, at, end - at);
        at = end + 1;
    }
    return lit.empty() ? "''" : lit;
}

// One row drives three tests: number to bytes, bytes to number, and bytes through both. `argument`
// and `value` differ when the routine narrows: 65534 given to the SmallInt routine is stored as
// 254 255 and reads back as -2.
struct LayoutRow {
    const char* name;
    const char* type; // the name inside Transform<type>ToString / TransformStringTo<type>
    const char* argument; // script expression given to the number-to-string routine
    const char* bytes; // expected bytes, decimal
    const char* value; // the number those bytes read back as (IntToStr or FloatToStr text)
};

class ConversionLayout : public ::testing::TestWithParam<LayoutRow> { };

// Compares the characters, since the type names are plain pointers. The answer decides whether a
// result is printed with FloatToStr or IntToStr, so a new floating type in the table must be added
// here too.
bool isFloat(const char* type)
{
    return std::strcmp(type, "Extended") == 0 || std::strcmp(type, "Double") == 0
        || std::strcmp(type, "Single") == 0;
}

// For the SmallIntMinusTwo row the script is "begin writeln(Bytes(TransformSmallIntToString(-2)));
// end." and the output must be "254 255" and a newline.
TEST_P(ConversionLayout, NumberToBytes)
{
    const LayoutRow& r = GetParam();
    KsDataTestHost host;
    EXPECT_EQ(host.run(std::string("begin writeln(Bytes(Transform") + r.type + "ToString(" + r.argument
                  + "))); end."),
        std::string(r.bytes) + "\n");
}

TEST_P(ConversionLayout, BytesToNumber)
{
    const LayoutRow& r = GetParam();
    KsDataTestHost host;
    const std::string read = std::string("TransformStringTo") + r.type + "(" + literalOf(r.bytes) + ")";
    const std::string shown = isFloat(r.type) ? "FloatToStr(" + read + ")" : "IntToStr(" + read + ")";
    EXPECT_EQ(host.run("begin writeln(" + shown + "); end."), std::string(r.value) + "\n");
}

// Starts and ends with bytes, so no decimal text comes between. FloatToStr shows twelve decimals,
// which would hide a change in the low bits of a value such as 0.1.
TEST_P(ConversionLayout, BytesSurviveTheRoundTrip)
{
    const LayoutRow& r = GetParam();
    KsDataTestHost host;
    EXPECT_EQ(host.run(std::string("begin writeln(Bytes(Transform") + r.type + "ToString(TransformStringTo"
                  + r.type + "(" + literalOf(r.bytes) + ")))); end."),
        std::string(r.bytes) + "\n");
}

// Bytes run from lowest to highest: 305419896 is 0x12345678, hence 120 86 52 18. Narrowing keeps
// the low bytes, so 300 (0x12C) becomes the byte 44. Extended has an explicit leading significand
// bit, the 128 before the two exponent bytes of 1.0. The low bytes 205 204 of ExtendedTenth show
// that the literal keeps 80-bit precision; a widened double would begin 0 208.
const LayoutRow kLayouts[] = {
    { "IntegerOne", "Integer", "1", "1 0 0 0", "1" },
    { "IntegerMinusOne", "Integer", "-1", "255 255 255 255", "-1" },
    { "IntegerPattern", "Integer", "305419896", "120 86 52 18", "305419896" },
    { "IntegerLowest", "Integer", "-2147483647 - 1", "0 0 0 128", "-2147483648" },
    { "SmallIntMinusTwo", "SmallInt", "-2", "254 255", "-2" },
    { "SmallIntLowest", "SmallInt", "-32768", "0 128", "-32768" },
    { "SmallIntNarrowed", "SmallInt", "65534", "254 255", "-2" },
    { "Word513", "Word", "513", "1 2", "513" },
    { "WordFromMinusOne", "Word", "-1", "255 255", "65535" },
    { "Byte200", "Byte", "200", "200", "200" },
    { "ByteNarrowed", "Byte", "300", "44", "44" },
    { "ShortIntMinus56", "ShortInt", "-56", "200", "-56" },
    { "ShortIntLowest", "ShortInt", "-128", "128", "-128" },
    { "DoubleOne", "Double", "1.0", "0 0 0 0 0 0 240 63", "1.000000000000" },
    { "DoubleMinus2_5", "Double", "-2.5", "0 0 0 0 0 0 4 192", "-2.500000000000" },
    { "DoubleTenth", "Double", "0.1", "154 153 153 153 153 153 185 63", "0.100000000000" },
    { "DoubleFromInteger", "Double", "3", "0 0 0 0 0 0 8 64", "3.000000000000" },
    { "SingleOne", "Single", "1.0", "0 0 128 63", "1.000000000000" },
    { "SingleTenthRounded", "Single", "0.1", "205 204 204 61", "0.100000001490" },
    { "SingleMinusZero", "Single", "-0.0", "0 0 0 128", "-0.000000000000" },
    { "ExtendedOne", "Extended", "1.0", "0 0 0 0 0 0 0 128 255 63", "1.000000000000" },
    { "ExtendedMinusTwo", "Extended", "-2", "0 0 0 0 0 0 0 128 0 192", "-2.000000000000" },
    { "ExtendedZero", "Extended", "0", "0 0 0 0 0 0 0 0 0 0", "0.000000000000" },
    { "ExtendedTenth", "Extended", "0.1", "205 204 204 204 204 204 204 204 251 63", "0.100000000000" },
};

INSTANTIATE_TEST_SUITE_P(Routines, ConversionLayout, ::testing::ValuesIn(kLayouts),
    [](const ::testing::TestParamInfo<LayoutRow>& info) { return std::string(info.param.name); });

// ---- Wrong length ------------------------------------------------------------------------------

struct LengthRow {
    const char* type;
    // A length the type's string-to-number routine must refuse, never its proper size.
    int length;
};

class ConversionWrongLength : public ::testing::TestWithParam<LengthRow> { };

TEST_P(ConversionWrongLength, FailsWithOutOfRangeThatTryCatches)
{
    const LengthRow& r = GetParam();
    const std::string text = r.length == 0 ? "''" : "StringOfChar('A', " + std::to_string(r.length) + ")";
    const std::string call = std::string("TransformStringTo") + r.type + "(" + text + ")";
    KsDataTestHost host;
    // x is set to 7 first and must still be 7 afterwards, which shows that the failed call
    // assigned nothing. An extended variable can take the result of the integer routines as well
    // as the floating ones.
    EXPECT_EQ(host.run("var x: extended; begin x := 7; try x := " + call
                  + "; writeln('read'); except writeln(IntToStr(GetLastErrorCode) + ' ' + "
                    "GetLastErrorAsString); end; writeln(FloatToStr(x)); end."),
        "32770 out of range\n7.000000000000\n");
    // Without a try the same error must end the script before 'went on' is written. rfind with
    // position 0 is a starts-with test, so the error line has to come first. The position inside
    // MAIN(...) is left out of the comparison, and the text after it is looked for separately.
    const std::string out = host.run("begin " + call + "; writeln('went on'); end.");
    EXPECT_EQ(out.rfind("run error 32770 MAIN(", 0), 0u) << out;
    EXPECT_NE(out.find(") out of range\n"), std::string::npos) << out;
}

// Gives each type an empty string, one byte too few and one too many: SmallInt gets 0, 1 and 3.
// For one-byte types n - 1 is 0 again, and a second such row would produce a duplicate test name,
// which GoogleTest rejects. The eight types yield 22 rows.
std::vector<LengthRow> wrongLengths()
{
    const std::pair<const char*, int> types[] = { { "Extended", 10 }, { "Double", 8 }, { "Single", 4 },
        { "Integer", 4 }, { "SmallInt", 2 }, { "Word", 2 }, { "Byte", 1 }, { "ShortInt", 1 } };
    std::vector<LengthRow> rows;
    for (const auto& [type, n] : types) {
        rows.push_back({ type, 0 });
        if (n > 1)
            rows.push_back({ type, n - 1 });
        rows.push_back({ type, n + 1 });
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Routines, ConversionWrongLength, ::testing::ValuesIn(wrongLengths()),
    [](const ::testing::TestParamInfo<LengthRow>& info) {
        return std::string(info.param.type) + "Length" + std::to_string(info.param.length);
    });

// ---- Round trips of every pattern, through the routines as the host calls them -----------------

class ConversionRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registers the library whatever unit name the engine asks for. The handler has to be in
        // place before LoadText, since the routines looked up later by name are registered through
        // it.
        engine.OnUses = [](void*, TKsEngine* e, const std::string&) -> uint16_t {
            RegisterConversionLibrary(*e);
            return 0;
        };
        ASSERT_TRUE(engine.LoadText("begin end."));
    }

    // Calls a one-argument routine with a value of the given base type, set by `fill`.
    template <typename Fill> TKsVariant* call(const char* routine, const char* type, Fill fill)
    {
        TProcedure* p = engine.FindRoutine(routine);
        // The ASSERT macros return without a value, so they cannot be used in a function that
        // returns a pointer; hence EXPECT here and null checks in the callers.
        EXPECT_NE(p, nullptr) << routine;
        TKsVarList args;
        TKsVariant* v = CreateVariant(engine.FindTypeByName(type));
        fill(v);
        args.Add(v, "E");
        // The result is handed to the caller, who must destroy it once its value has been read.
        TKsVariant* r = engine.CallRoutine(p, &args);
        EXPECT_EQ(engine.ErrorCode(), 0) << routine;
        return r;
    }

    // Copies the text out before destroying the result. A null result turns into an 11-character
    // marker, longer than the widest layout of 10 bytes, so the callers' size or value checks fail
    // instead of following a null pointer.
    std::string toBytes(const char* routine, const char* type, auto fill)
    {
        TKsVariant* r = call(routine, type, fill);
        std::string s = r ? r->Str : std::string("<no result>");
        DestroyVariant(r);
        return s;
    }

    TKsEngine engine;
    // The fixed seed makes each run use the same patterns. GoogleTest builds a new fixture for
    // each test, so the sequence restarts and does not depend on which tests ran before.
    std::mt19937_64 random { 20200714 };
};

TEST_F(ConversionRoundTrip, EveryDoublePatternComesBack)
{
    // Edge patterns come first: both zeros, the smallest and largest subnormals, the largest
    // finite value, both infinities, quiet and signalling NaNs, and a NaN with a payload. Another
    // 2000 random patterns follow.
    std::vector<uint64_t> patterns = { 0, 0x8000000000000000ull, 1, 0x000FFFFFFFFFFFFFull,
        0x7FEFFFFFFFFFFFFFull, 0x7FF0000000000000ull, 0xFFF0000000000000ull, 0x7FF8000000000000ull,
        0x7FF0000000000001ull, 0xFFF8000000000123ull, std::bit_cast<uint64_t>(1.0 / 3.0) };
    for (int i = 0; i < 2000; ++i)
        patterns.push_back(random());
    for (uint64_t bits : patterns) {
        const std::string s = toBytes("TRANSFORMDOUBLETOSTRING", "DOUBLE",
            [&](TKsVariant* v) { v->V.Dbl = std::bit_cast<double>(bits); });
        ASSERT_EQ(s.size(), 8u);
        // Rebuilds the number from the highest byte down, which checks the byte order
        // independently of the reverse routine. The cast to uint8_t matters: a byte such as 240 in
        // a signed char would be sign-extended and overwrite the bits above it.
        uint64_t le = 0;
        for (int b = 7; b >= 0; --b)
            le = le << 8 | static_cast<uint8_t>(s[b]);
        EXPECT_EQ(le, bits);
        TKsVariant* back = call("TRANSFORMSTRINGTODOUBLE", "STRING", [&](TKsVariant* v) { v->Str = s; });
        ASSERT_NE(back, nullptr);
        // Bits are compared rather than values, because a NaN never equals itself and -0.0 equals
        // 0.0.
        EXPECT_EQ(std::bit_cast<uint64_t>(back->V.Dbl), bits);
        DestroyVariant(back);
    }
}

TEST_F(ConversionRoundTrip, EverySinglePatternComesBack)
{
    // 0x7F800001 is a signalling NaN. Converting it to a wider type and back would normally set
    // its quiet bit and give 0x7FC00001, so this pattern reveals a routine that does not copy the
    // bits unchanged.
    std::vector<uint32_t> patterns
        = { 0, 0x80000000u, 1, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x7F800001u };
    for (int i = 0; i < 2000; ++i)
        patterns.push_back(static_cast<uint32_t>(random()));
    for (uint32_t bits : patterns) {
        const std::string s = toBytes("TRANSFORMSINGLETOSTRING", "SINGLE",
            [&](TKsVariant* v) { v->V.Sgl = std::bit_cast<float>(bits); });
        ASSERT_EQ(s.size(), 4u);
        TKsVariant* back = call("TRANSFORMSTRINGTOSINGLE", "STRING", [&](TKsVariant* v) { v->Str = s; });
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::bit_cast<uint32_t>(back->V.Sgl), bits);
        DestroyVariant(back);
    }
}

TEST_F(ConversionRoundTrip, EveryExtendedByteStringComesBack)
{
    // Goes from bytes to number and back, the reverse of the tests above. Random bytes also
    // produce encodings that arithmetic never yields, such as a clear leading significand bit with
    // a nonzero exponent, and these must survive too.
    for (int i = 0; i < 2000; ++i) {
        std::string s(10, '\0');
        for (char& c : s)
            c = static_cast<char>(random());
        TKsVariant* x = call("TRANSFORMSTRINGTOEXTENDED", "STRING", [&](TKsVariant* v) { v->Str = s; });
        ASSERT_NE(x, nullptr);
        const long double e = x->V.Ext;
        DestroyVariant(x);
        EXPECT_EQ(toBytes("TRANSFORMEXTENDEDTOSTRING", "EXTENDED", [&](TKsVariant* v) { v->V.Ext = e; }), s);
    }
}

TEST_F(ConversionRoundTrip, IntegerKindsCoverTheirRange)
{
    const struct {
        const char* to;
        const char* from;
        const char* type;
        int64_t low, high;
    } kinds[] = {
        { "TRANSFORMSMALLINTTOSTRING", "TRANSFORMSTRINGTOSMALLINT", "SMALLINT", -32768, 32767 },
        { "TRANSFORMWORDTOSTRING", "TRANSFORMSTRINGTOWORD", "WORD", 0, 65535 },
        { "TRANSFORMBYTETOSTRING", "TRANSFORMSTRINGTOBYTE", "BYTE", 0, 255 },
        { "TRANSFORMSHORTINTTOSTRING", "TRANSFORMSTRINGTOSHORTINT", "SHORTINT", -128, 127 },
    };
    // These ranges are small enough to try in full, 65536 values at most. ASSERT stops at the
    // first mismatch, so a broken routine does not report thousands of failures.
    for (const auto& k : kinds) {
        for (int64_t i = k.low; i <= k.high; ++i) {
            const std::string s = toBytes(k.to, k.type, [&](TKsVariant* v) { SetInteger(v, i); });
            TKsVariant* back = call(k.from, "STRING", [&](TKsVariant* v) { v->Str = s; });
            ASSERT_NE(back, nullptr);
            ASSERT_EQ(GetInteger(back), i) << k.type;
            DestroyVariant(back);
        }
    }
    for (int i = 0; i < 2000; ++i) {
        // The 32-bit range is sampled instead. Keeping the low 32 bits of each draw gives negative
        // and positive numbers alike.
        const auto n = static_cast<int32_t>(random());
        const std::string s
            = toBytes("TRANSFORMINTEGERTOSTRING", "LONGINT", [&](TKsVariant* v) { SetInteger(v, n); });
        TKsVariant* back = call("TRANSFORMSTRINGTOINTEGER", "STRING", [&](TKsVariant* v) { v->Str = s; });
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(GetInteger(back), n);
        DestroyVariant(back);
    }
}

// The arithmetic form of the 80-bit layout, used where long double is another format, agrees
// with the machine's own 80-bit values.
TEST(Extended80Packing, ArithmeticLayoutMatchesTheMachineFormat)
{
    // A 64-bit significand identifies the 80-bit format: a long double that is merely a double has
    // 53 digits, and a quadruple one has 113.
    if (std::numeric_limits<long double>::digits != 64)
        GTEST_SKIP() << "long double is not the 80-bit format here";
    std::mt19937_64 random(7);
    std::vector<long double> values = { 0.0L, -0.0L, 1.0L, -2.0L, 0.1L,
        std::numeric_limits<long double>::max(), std::numeric_limits<long double>::min(),
        std::numeric_limits<long double>::denorm_min(), std::numeric_limits<long double>::min() / 3,
        std::numeric_limits<long double>::infinity(), -std::numeric_limits<long double>::infinity() };
    for (int i = 0; i < 5000; ++i) {
        // Random significands over the whole exponent range, subnormals included.
        const long double m = static_cast<long double>(random() | 1) / 18446744073709551616.0L;
        // The exponent runs from -16400 to 16399. Normal values end at 2^-16382, so the low end
        // gives subnormals, while the top end passes 2^16384 and gives infinities. The significand
        // drawn above is below 1 and, through the | 1, never zero.
        const int e = static_cast<int>(random() % 32800) - 16400;
        values.push_back((random() & 1 ? -1 : 1) * std::ldexp(m, e));
    }
    for (long double x : values) {
        uint8_t packed[10];
        KsPackExtended80(x, packed);
        uint8_t machine[16] = {};
        // A long double takes 12 or 16 bytes depending on the platform, but its value fills just
        // the first 10. The rest is padding with no defined content, so both comparisons stop at
        // 10 bytes.
        std::memcpy(machine, &x, sizeof x < 16 ? sizeof x : 16);
        EXPECT_EQ(std::memcmp(packed, machine, 10), 0) << static_cast<double>(x);
        const long double back = KsUnpackExtended80(packed);
        EXPECT_EQ(std::memcmp(&back, &x, 10), 0) << static_cast<double>(x);
    }
    // A NaN needs only to come back as a NaN; its sign and payload are not compared.
    uint8_t nan[10];
    KsPackExtended80(std::numeric_limits<long double>::quiet_NaN(), nan);
    EXPECT_TRUE(std::isnan(KsUnpackExtended80(nan)));
}

} // namespace
