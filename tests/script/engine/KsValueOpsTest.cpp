// The value operations on their own, without an engine: integer widths and wrap-around, real and
// integer mixing, string comparison and concatenation, the assignment rules and their error
// codes, and the two ways a binary operator writes its result (over its left operand, or into a
// blank value with the left operand kept).
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "script/engine/KsValueOps.h"

namespace {

// Each test gets its own type list and environment, so a change to env in one test does not reach
// another. Values are locals of the test bodies and go before the fixture does, so none outlives
// its type record.
class KsValueOps : public ::testing::Test {
protected:
    KsValueOps()
    {
        // The integer rows look their type up by these upper-case names, so a renamed type must be
        // renamed in kIntRows as well.
        byteT = types.Add("BYTE", tyByte, nullptr);
        shortT = types.Add("SHORTINT", tyShortInt, nullptr);
        wordT = types.Add("WORD", tyWord, nullptr);
        smallT = types.Add("SMALLINT", tySmallInt, nullptr);
        cardT = types.Add("CARDINAL", tyCardinal, nullptr);
        longT = types.Add("LONGINT", tyLongInt, nullptr);
        charT = types.Add("CHAR", tyChar, nullptr);
        stringT = types.Add("STRING", tyString, nullptr);
        doubleT = types.Add("DOUBLE", tyDouble, nullptr);
        extT = types.Add("EXTENDED", tyExtended, nullptr);
        boolT = types.Add("BOOLEAN", tyBoolean, nullptr);
        varRefT = types.Add("!VAR", tyVarRef, nullptr);
        variantT = types.Add("VARIANT", tyVariant, nullptr);
        // The records an operation needs when its result has another type than its left operand: a
        // comparison gives Boolean, an integer meeting a real gives Extended, two characters
        // joined give String.
        env.Boolean = boolT;
        env.Extended = extT;
        env.String = stringT;
        env.VarRef = varRefT;
    }

    using Value = std::unique_ptr<TKsVariant, void (*)(TKsVariant*)>;
    // Takes ownership; a variant from CreateVariant, MakeBoolean or MakeReference is released
    // through DestroyVariant, not by a plain delete.
    static Value hold(TKsVariant* v) { return Value(v, DestroyVariant); }
    Value integer(TTypeRec* t, int64_t i)
    {
        Value v = hold(CreateVariant(t));
        // Stored as given, without cutting it to the width of t, so the caller must pass a number
        // that fits: 250 for a BYTE, not 300.
        v->V.Int = i;
        return v;
    }
    Value real(TTypeRec* t, long double r)
    {
        Value v = hold(CreateVariant(t));
        SetReal(v.get(), r);
        return v;
    }
    Value string(const char* s)
    {
        Value v = hold(CreateVariant(stringT));
        v->Str = s;
        return v;
    }
    // The cast keeps bytes above 127 positive; a signed char would otherwise be stored as a
    // negative number.
    Value character(char c) { return integer(charT, static_cast<unsigned char>(c)); }

    TKsTypeList types;
    TKsValueEnv env;
    TTypeRec *byteT, *shortT, *wordT, *smallT, *cardT, *longT, *charT, *stringT, *doubleT, *extT, *boolT,
        *varRefT, *variantT;
};

struct IntRow {
    const char* name;
    const char* type; // of the left operand; the right one is a LONGINT
    // 64 bits wide, so that one field holds both negative numbers and the CARDINAL 4294967295.
    int64_t a, b;
    uint8_t op;
    // For a comparison, 1 or 0 stands for true or false.
    int64_t result;
    bool isBool;
};

// Found by the test library when it prints a parameter; without it a failing row would be shown as
// raw bytes.
void PrintTo(const IntRow& r, std::ostream* os)
{
    *os << r.name;
}

// The result takes the left operand's type although the right one is a LONGINT: 250 + 10 is 260,
// which as a BYTE is 4, and 32767 * 2 is 65534, which as a SMALLINT is -2. Shifts first take the
// count modulo 32 and then cut to the width: 1 shl 33 is 1 shl 1, but a BYTE 1 shl 8 gives 256 and
// so 0.
const IntRow kIntRows[] = {
    { "ByteWraps", "BYTE", 250, 10, tkPlus, 4, false },
    { "ShortIntWraps", "SHORTINT", 127, 1, tkPlus, -128, false },
    { "WordBelowZero", "WORD", 0, 1, tkMinus, 65535, false },
    { "SmallIntProduct", "SMALLINT", 32767, 2, tkMultiply, -2, false },
    { "CardinalBelowZero", "CARDINAL", 0, 1, tkMinus, 4294967295, false },
    { "LongIntOverflow", "LONGINT", 2147483647, 1, tkPlus, -2147483647 - 1, false },
    { "CardinalDividesUnsigned", "CARDINAL", 4294967295, 2, tkDiv, 2147483647, false },
    { "DivTruncatesTowardsZero", "LONGINT", -7, 2, tkDiv, -3, false },
    { "ModKeepsTheSign", "LONGINT", -7, 2, tkMod, -1, false },
    { "XorAtByteWidth", "BYTE", 200, 255, tkXor, 55, false },
    { "ShlDropsBitsBeyondTheWidth", "BYTE", 1, 8, tkShl, 0, false },
    { "ShrIsLogicalOn32Bits", "LONGINT", -1, 28, tkShr, 15, false },
    { "ShiftCountTakenModulo32", "LONGINT", 1, 33, tkShl, 2, false },
    // A comparison truncates the right side to the left operand's kind: 257 as a byte is 1.
    { "ComparisonAtTheLeftWidth", "BYTE", 1, 257, tkEqual, 1, true },
    { "CardinalComparesUnsigned", "CARDINAL", 4294967295, 1, tkGreater, 1, true },
};

class KsValueOpsInt : public KsValueOps, public ::testing::WithParamInterface<IntRow> { };

TEST_P(KsValueOpsInt, InPlaceAndIntoABlankValue)
{
    const IntRow& r = GetParam();
    TTypeRec* t = types.Find(r.type);
    ASSERT_NE(nullptr, t);
    // Shared by both ways of writing the result. The type is compared by record, not just by kind,
    // so the result must carry the very record of its left operand.
    const auto check = [&](const TKsVariant* v) {
        if (r.isBool) {
            EXPECT_EQ(tyBoolean, v->Kind());
            EXPECT_EQ(r.result != 0, v->V.Bool);
        } else {
            EXPECT_EQ(t, v->TypeRec);
            EXPECT_EQ(r.result, v->V.Int);
        }
    };
    // Over the left operand.
    Value left = integer(t, r.a);
    Value right = integer(longT, r.b);
    // The output is also the left operand, so the operation must finish reading it before it
    // writes; a comparison even turns it into a Boolean here.
    ASSERT_EQ(0, KsBinaryOp(env, left.get(), right.get(), r.op, left.get()));
    check(left.get());
    // Into a blank value: the left operand stays as it was.
    Value kept = integer(t, r.a);
    // Has no type yet; the operation has to set the type as well as the value.
    TKsVariant out;
    ASSERT_EQ(0, KsBinaryOp(env, kept.get(), right.get(), r.op, &out));
    check(&out);
    EXPECT_EQ(t, kept->TypeRec);
    EXPECT_EQ(r.a, kept->V.Int);
}

INSTANTIATE_TEST_SUITE_P(Widths, KsValueOpsInt, ::testing::ValuesIn(kIntRows),
    [](const ::testing::TestParamInfo<IntRow>& i) { return std::string(i.param.name); });

TEST_F(KsValueOps, RealAndIntegerMix)
{
    // An integer on the left turns extended; a real on the left keeps its own kind.
    struct Case {
        // These own their variants and cannot be copied, which is why the loops go through the
        // cases by reference.
        Value l, r;
        uint8_t op;
        uint16_t kind;
        long double result;
    };
    // The operands and results are exact in binary, so they can be compared without a tolerance.
    // With two reals the left one decides: a double times 2 stays a double, and extended minus
    // double stays extended.
    Case cases[] = {
        { integer(longT, 7), integer(longT, 2), tkDivide, tyExtended, 3.5L },
        { integer(byteT, 3), real(extT, 0.5L), tkPlus, tyExtended, 3.5L },
        { real(doubleT, 1.5L), integer(longT, 2), tkMultiply, tyDouble, 3.0L },
        { real(extT, 1.0L), real(doubleT, 0.25L), tkMinus, tyExtended, 0.75L },
    };
    for (Case& c : cases) {
        SCOPED_TRACE(static_cast<double>(c.result));
        ASSERT_EQ(0, KsBinaryOp(env, c.l.get(), c.r.get(), c.op, c.l.get()));
        EXPECT_EQ(c.kind, c.l->Kind());
        EXPECT_EQ(c.result, GetReal(c.l.get()));
    }
    // Takes the answer of both comparisons, the second of which tests equality.
    bool less = false;
    EXPECT_EQ(0, KsCompare(integer(longT, 1).get(), real(extT, 1.5L).get(), tkLess, less));
    EXPECT_TRUE(less);
    EXPECT_EQ(0, KsCompare(real(extT, 2.0L).get(), integer(wordT, 2).get(), tkEqual, less));
    EXPECT_TRUE(less);
}

TEST_F(KsValueOps, StringsCompareByteWiseAndConcatenate)
{
    struct Case {
        Value l, r;
        uint8_t op;
        bool result;
    };
    // A character equals a string of that one character, whichever side it is on. The byte E9 is
    // 233 and sorts above z, which is 122; read as signed it would be -23 and sort below.
    Case cases[] = {
        { string("abc"), string("abd"), tkLess, true }, { string("b"), string("abc"), tkGreater, true },
        { string("ab"), string("ab"), tkEqual, true }, { string("ab"), string("abc"), tkGreaterEqual, false },
        { string("a"), character('a'), tkEqual, true }, { character('a'), string("a"), tkEqual, true },
        { string("\xe9"), string("z"), tkGreater, true }, // bytes compare unsigned
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.l->Str + " " + KsTokenKindName(static_cast<TKsTokenKind>(c.op)));
        // Starts as the wrong answer, so a comparison that returns 0 without writing its result
        // fails.
        bool res = !c.result;
        EXPECT_EQ(0, KsCompare(c.l.get(), c.r.get(), c.op, res));
        EXPECT_EQ(c.result, res);
    }
    Value s = string("ab");
    ASSERT_EQ(0, KsBinaryOp(env, s.get(), character('c').get(), tkPlus, s.get()));
    EXPECT_EQ("abc", s->Str);
    Value c = character('x');
    TKsVariant out;
    // Neither operand is a string, so the result's type has to come from the environment, and the
    // left operand must still be a character afterwards.
    ASSERT_EQ(0, KsBinaryOp(env, c.get(), character('y').get(), tkPlus, &out));
    EXPECT_EQ(stringT, out.TypeRec);
    EXPECT_EQ("xy", out.Str);
    EXPECT_EQ(charT, c->TypeRec);
}

TEST_F(KsValueOps, MismatchesAnswerTheirCodeAndChangeNothing)
{
    struct Case {
        const char* name;
        Value l, r;
        uint8_t op;
        uint16_t code;
    };
    // A fresh variant has no content, which counts as nil. This one serves the comparison at the
    // end, where the nil stands on the left; the table covers the right side.
    Value nilVariant = hold(CreateVariant(variantT));
    // Division by zero is answered by a code for reals too, not by an infinity. A character can
    // meet a string of one character, but against "ab" it is a type mismatch rather than simply
    // unequal.
    Case cases[] = {
        { "IntegerPlusString", integer(longT, 1), string("1"), tkPlus, kErrTypeMismatch },
        { "StringMinusString", string("a"), string("b"), tkMinus, kErrTypeMismatch },
        { "DivOfReals", real(extT, 1), real(extT, 2), tkDiv, kErrTypeMismatch },
        { "DivByZero", integer(longT, 1), integer(longT, 0), tkDiv, kErrDivideByZero },
        { "ModByZero", integer(byteT, 1), integer(byteT, 0), tkMod, kErrDivideByZero },
        { "RealByZero", integer(longT, 1), real(extT, 0), tkDivide, kErrDivideByZero },
        { "BooleanBelowInteger", hold(MakeBoolean(true, boolT)), integer(longT, 1), tkLess,
            kErrTypeMismatch },
        { "CharAgainstLongString", character('a'), string("ab"), tkEqual, kErrTypeMismatch },
        { "NilVariantOnTheRight", integer(longT, 1), hold(CreateVariant(variantT)), tkPlus,
            kErrVariantIsNil },
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the call, because the left operand must come out of a failed operation with
        // kind, number and text unchanged.
        const uint16_t kind = c.l->Kind();
        const int64_t before = c.l->V.Int;
        const std::string str = c.l->Str;
        TKsVariant out;
        EXPECT_EQ(c.code, KsBinaryOp(env, c.l.get(), c.r.get(), c.op, &out));
        EXPECT_EQ(kind, c.l->Kind());
        EXPECT_EQ(before, c.l->V.Int);
        EXPECT_EQ(str, c.l->Str);
    }
    bool res = false;
    EXPECT_EQ(kErrVariantIsNil, KsCompare(nilVariant.get(), integer(longT, 1).get(), tkLess, res));
    EXPECT_EQ(kErrTypeMismatch, KsCompare(string("a").get(), integer(longT, 1).get(), tkEqual, res));
}

TEST_F(KsValueOps, AssignmentRules)
{
    struct Case {
        const char* name;
        Value dest, src;
        uint16_t code;
        int64_t intAfter; // dest's integer afterwards, for integer and char destinations
    };
    // An integer destination keeps the low bits at its own width: 300 - 256 is 44 in a BYTE, 40000
    // - 65536 is -25536 in a SMALLINT, and 200 - 256 is -56 in a SHORTINT. A real or a string is
    // refused instead of converted, and the old value stays.
    Case cases[] = {
        { "ByteTakesTheLowBits", integer(byteT, 0), integer(longT, 300), 0, 44 },
        { "SmallIntWraps", integer(smallT, 0), integer(cardT, 40000), 0, -25536 },
        { "ShortIntFromWord", integer(shortT, 0), integer(wordT, 200), 0, -56 },
        { "CharFromOneCharString", character('a'), string("z"), 0, 'z' },
        { "CharFromLongerString", character('a'), string("zz"), kErrTypeMismatch, 'a' },
        { "IntegerFromReal", integer(longT, 5), real(extT, 1.0L), kErrTypeMismatch, 5 },
        { "IntegerFromString", integer(longT, 5), string("1"), kErrTypeMismatch, 5 },
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code, KsAssign(env, c.dest.get(), c.src.get()));
        EXPECT_EQ(c.intAfter, c.dest->V.Int);
    }
    // A real destination takes an integer and keeps its kind; a reference is followed.
    Value d = real(doubleT, 0);
    Value target = integer(longT, 7);
    // Points at target, which therefore has to live as long as the reference is used. The
    // assignment below must deliver the 7 behind it, not the reference itself.
    Value ref = hold(MakeReference(target.get(), varRefT));
    ASSERT_EQ(0, KsAssign(env, d.get(), ref.get()));
    EXPECT_EQ(tyDouble, d->Kind());
    EXPECT_EQ(7.0, d->V.Dbl);
    // A variant takes a copy, which a later change of the source does not reach.
    Value var = hold(CreateVariant(variantT));
    Value text = string("one");
    ASSERT_EQ(0, KsAssign(env, var.get(), text.get()));
    // Changes the source after the assignment; had the variant shared the string, it would now
    // read "two".
    text->Str = "two";
    ASSERT_NE(nullptr, var->V.Content);
    EXPECT_EQ("one", var->V.Content->Str);
}

TEST_F(KsValueOps, TheMemoryCheckRefusesALongStringCopyAndConcatenation)
{
    struct Refusing {
        size_t asked = 0;
        // Static because the environment takes a plain function pointer; the object comes back
        // through Context as self. It records the size asked for and refuses every request.
        static bool allows(void* self, size_t bytes)
        {
            static_cast<Refusing*>(self)->asked = bytes;
            return false;
        }
    } refusing;
    env.MemoryAllows = &Refusing::allows;
    env.Context = &refusing;
    // Exactly the threshold length, so the test also fixes that a string of this size is already
    // checked, not only longer ones.
    const std::string longText(kKsCheckedStringBytes, 'x');
    Value dest = string("kept");
    Value src = string(longText.c_str());
    EXPECT_EQ(kErrOutOfMemory, KsAssign(env, dest.get(), src.get()));
    EXPECT_EQ("kept", dest->Str);
    EXPECT_EQ(longText.size(), refusing.asked);
    Value left = string(longText.c_str());
    // The check has to come before the left operand is touched, since that is also the output and
    // must keep its text when memory is refused. The size asked for is that of the joined string,
    // one byte more than the left side.
    EXPECT_EQ(kErrOutOfMemory, KsBinaryOp(env, left.get(), string("y").get(), tkPlus, left.get()));
    EXPECT_EQ(longText, left->Str);
    EXPECT_EQ(longText.size() + 1, refusing.asked);
    // Short strings never ask.
    refusing.asked = 0;
    Value shortDest = string("");
    // The check still refuses everything, so a result of 0 means the copy went ahead without its
    // consent; the zero left in asked confirms that it was not consulted.
    EXPECT_EQ(0, KsAssign(env, shortDest.get(), string("short").get()));
    EXPECT_EQ("short", shortDest->Str);
    EXPECT_EQ(0u, refusing.asked);
}

} // namespace
