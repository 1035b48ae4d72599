// Values, types and lists: the assignment and operator tables run through scripts, and the
// storage helpers (48-bit reals, shared anonymous types, named lists, parameter strings).
#include <gtest/gtest.h>

#include <cmath>

#include "KsTestHost.h"

namespace {

// Checks values, types and lists of the script engine in two ways. Each table row is built into a
// whole script, run by a fresh KsTestHost, and the text that run returns, output or error report,
// must equal the expected string. kRows supplies declarations and a body that the test wraps in
// var, begin and end; kArrayRows supplies nearly complete programs that are only joined. The
// remaining tests call the storage helpers from C++, some with types taken from an engine that has
// loaded a minimal program. They check what scripts rely on: exact widths, shared type records and
// element addresses that stay put.
struct Row {
    const char* name;
    // For kRows this is what follows "var ", for kArrayRows the full declaration part with its own
    // var or type. Neither ends in a semicolon, because the tests add it.
    const char* decls;
    // For kRows only the statements between begin and end; for kArrayRows everything after the
    // declarations, with procedures, begin and the final "end.".
    const char* statements;
    // The complete text of the run. Each writeln ends its line with a newline, and so does an
    // error report, so every row ends in one.
    const char* expected;
};

class KsAssignOp : public ::testing::TestWithParam<Row> { };

TEST_P(KsAssignOp, Result)
{
    const Row& r = GetParam();
    KsTestHost host;
    // Kept apart from the statements because its length is the offset at which they start, and
    // error positions count from the start of the script.
    const std::string head = std::string("var ") + r.decls + ";\nbegin\n";
    const std::string script = head + r.statements + "\nend.";
    // Error rows write the position as "@" and a character: the last such character of the
    // statements (where the failing expression ends).
    std::string expected = r.expected;
    // Only the first "@" is looked at, so an expected text cannot hold one for any other purpose.
    const size_t at = expected.find('@');
    // For IntegerRefusesReal the head "var i: integer;", "begin" and their two newlines take 22
    // characters, and the last ";" of "i := 2.5;" is at index 8, so "@;" becomes 30 and the report
    // reads MAIN(30). The character after "@" must occur in the statements, since rfind would
    // otherwise return npos and the sum would wrap round.
    if (at != std::string::npos)
        expected.replace(
            at, 2, std::to_string(head.size() + std::string(r.statements).rfind(expected[at + 1])));
    EXPECT_EQ(expected, host.run(script));
}

// Kinds, widths and the mismatch cases of assignment and of the binary operators.
const Row kRows[] = {
    { "ByteTruncates", "b: byte", "b := 300; writeln(IntToStr(b));", "44\n" },
    { "WordWraps", "w: word", "w := -1; writeln(IntToStr(w));", "65535\n" },
    { "ShortIntLiteral", "s: shortint", "s := 130; writeln(IntToStr(s));", "-126\n" },
    { "SmallIntArithmetic", "s: smallint", "s := 32767; s := s + 1; writeln(IntToStr(s));", "-32768\n" },
    { "CardinalDivIsUnsigned", "c: cardinal", "c := -2; c := c div 2; writeln(IntToStr(c));",
        "2147483647\n" },
    { "LongIntDivIsSigned", "i: integer", "i := -7; i := i div 2; writeln(IntToStr(i));", "-3\n" },
    { "IntegerRefusesReal", "i: integer", "i := 2.5;", "run error 14 MAIN(@;) type mismatch\n" },
    { "IntegerRefusesString", "i: integer", "i := '1';", "run error 14 MAIN(@;) type mismatch\n" },
    { "RealAcceptsInteger", "r: real", "r := 5; writeln(FloatToStr(r));", "5.000000000000\n" },
    { "RealIsSixBytes", "r: real; e: extended",
        "r := 1 / 3; e := r; if e <> 1 / 3 then writeln('rounded'); writeln(IntToStr(Round((e * "
        "1000000000000.0 - 333333333333.0) * 1000)));",
        "rounded\n485\n" },
    { "SingleRounds", "s: single", "s := 16777217; writeln(FloatToStr(s));", "16777216.000000000000\n" },
    { "CompRoundsToEven", "c: comp", "c := 0.5; writeln(FloatToStr(c)); c := 1.5; writeln(FloatToStr(c));",
        "0.000000000000\n2.000000000000\n" },
    { "IntegerPlusRealIsExtended", "r: double; i: integer", "i := 3; r := i + 0.5; writeln(FloatToStr(r));",
        "3.500000000000\n" },
    { "CharRefusesLongString", "ch: char", "ch := 'ab';", "run error 14 MAIN(@;) type mismatch\n" },
    { "CharToString", "ch: char; s: string", "ch := 'a'; s := ch; writeln(s + IntToStr(Length(s)));",
        "a1\n" },
    { "CharPlusCharIsString", "a, b: char; s: string", "a := 'x'; b := 'y'; s := a + b; writeln(s);",
        "xy\n" },
    { "BooleanRefusesInteger", "b: boolean", "b := 1;", "run error 14 MAIN(@;) type mismatch\n" },
    { "StringRefusesNumber", "s: string", "s := 1;", "run error 14 MAIN(@;) type mismatch\n" },
    { "ArrayCopyIsIndependent", "a, b: array of integer",
        "a := [1, 2]; b := a; a[0] := 9; writeln(IntToStr(a[0]) + IntToStr(b[0]));", "91\n" },
    { "ArrayElementTypeChecked", "a: array of integer", "a := ['x'];",
        "run error 14 MAIN(@]) type mismatch\n" },
    { "RecordOfOtherTypeRefused", "p: record a: integer; end; q: record a: integer; end", "p := q;",
        "run error 14 MAIN(@;) type mismatch\n" },
    { "EnumOfOtherTypeRefused", "a: (x1, x2); b: (y1, y2, y3)", "a := y1;",
        "run error 14 MAIN(@;) type mismatch\n" },
    { "ObjectsAreShared", "o1, o2: TObject",
        "o1 := TObject.Create; o2 := o1; o2.Free; if not Assigned(o1) then writeln('shared');", "shared\n" },
    { "NilToObject", "o: TObject", "o := nil; if o = nil then writeln('nil');", "nil\n" },
    { "NilToIntegerRefused", "i: integer", "i := nil;", "run error 14 MAIN(@;) type mismatch\n" },
    { "IntegerCompareTruncatesRight", "b: byte", "b := 44; if b = 300 then writeln('equal');", "equal\n" },
    { "ShortIntShrKeepsHighBits", "s: shortint", "s := -128; s := s shr 4; writeln(IntToStr(s));", "-8\n" },
    { "WordShlTruncates", "w: word", "w := $8001; w := w shl 1; writeln(IntToStr(w));", "2\n" },
    { "StringMinusRefused", "s: string", "s := 'a' - 'b';", "run error 14 MAIN(@;) type mismatch\n" },
    { "BooleanOrderCompare", "b: boolean", "b := true > false; if b then writeln('t');", "t\n" },
    { "StringVsNumberCompareRefused", "b: boolean", "b := 'a' = 1;",
        "run error 14 MAIN(@;) type mismatch\n" },
    { "DivOnRealRefused", "r: extended", "r := 5.0 div 2;", "run error 14 MAIN(@;) type mismatch\n" },
    { "RealDivideByZero", "r: extended", "r := 1.5 / 0;", "run error 32771 MAIN(@;) divide by zero\n" },
    { "VariantTakesAnyAndCompares", "v: variant; i: integer", "v := 3; i := v * 2; writeln(IntToStr(i));",
        "6\n" },
    { "VariantOrderRefused", "v: variant; b: boolean", "v := 1; b := v < 2;",
        "run error 14 MAIN(@;) type mismatch\n" },
};

INSTANTIATE_TEST_SUITE_P(Table, KsAssignOp, ::testing::ValuesIn(kRows),
    [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

TEST(KsValues, Real48RoundTripKeepsThirtyNineBits)
{
    // Covers zero, both signs, fractions without a finite binary form, and sizes well apart that
    // still fit a one-byte exponent.
    for (long double x : { 0.0L, 1.0L, -1.0L, 0.1L, 123456.789L, -3.0e-20L, 1.0e30L }) {
        uint8_t b[6];
        KsToReal48(x, b);
        const long double back = KsFromReal48(b);
        // Rounding to 39 fraction bits is off by at most 2^-40 of the value, about 9.1e-13, so
        // 1e-11 leaves roughly a tenfold margin. For zero the tolerance is itself zero, so zero
        // must come back exactly.
        EXPECT_NEAR(
            static_cast<double>(x), static_cast<double>(back), std::fabs(static_cast<double>(x)) * 1e-11)
            << static_cast<double>(x);
    }
    uint8_t one[6];
    KsToReal48(1.0L, one);
    EXPECT_EQ(129, one[0]); // exponent byte first, bias 129
    // The leading one of the mantissa is implied, not stored, so 1.0 has no bit set in this byte,
    // which holds the sign and the highest fraction bits.
    EXPECT_EQ(0, one[5]);
    uint8_t minus[6];
    KsToReal48(-1.0L, minus);
    EXPECT_EQ(0x80, minus[5]); // sign in the top bit
}

TEST(KsValues, AnonymousTypesAreShared)
{
    TKsTypeList types;
    TTypeRec* li = types.Add("LONGINT", tyLongInt, nullptr);
    // An empty name makes the type anonymous. The same kind with the same element type must give
    // back the record already there, so that type identity can be tested by comparing pointers.
    TTypeRec* a1 = types.Add("", tyArray, li);
    TTypeRec* a2 = types.Add("", tyArray, li);
    EXPECT_EQ(a1, a2);
    // Another element type, here none, makes a different array type.
    EXPECT_NE(a1, types.Add("", tyArray, nullptr));
    // A name that is already taken is refused with null, so callers must check the result of a
    // named Add.
    EXPECT_EQ(nullptr, types.Add("LONGINT", tyLongInt, nullptr));
    EXPECT_NE(0u, a1->Handle);
    EXPECT_EQ(a1, types.ByHandle(a1->Handle));
}

TEST(KsValues, NamedListFindsTheFirstAndKeepsHashes)
{
    TKsVarList list;
    for (int i = 0; i < 20; ++i)
        list.Add(new TKsVariant, std::string(1, 'V').append(std::to_string(i)));
    // Duplicate names are accepted: this second V3 gets index 20, behind V0 to V19, and Find keeps
    // returning the earlier one at index 3.
    list.Add(new TKsVariant, "V3");
    EXPECT_EQ(3, list.Find("V3"));
    EXPECT_EQ(-1, list.Find("V99"));
    list.Rename(3, "OTHER");
    // With the first V3 renamed, the lookup has to move on to the duplicate at index 20, so a
    // rename must update whatever Find searches by.
    EXPECT_EQ(20, list.Find("V3"));
    EXPECT_EQ(3, list.Find("OTHER"));
    // Fetched before the delete, because Delete only takes the entry out of the list and leaves
    // the value to be freed here.
    TKsVariant* v = list.Get(0);
    list.Delete(0);
    delete v;
    // Removing index 0 moves every later entry down by one, so OTHER goes from 3 to 2.
    EXPECT_EQ(2, list.Find("OTHER"));
}

TEST(KsValues, ParameterStringOperations)
{
    KsTestHost host;
    // The script declares nothing, so the routines looked up below are the engine's own.
    ASSERT_TRUE(host.engine.LoadText("begin end."));
    TProcedure* p = host.engine.FindRoutine("Insert");
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(3, ParamCount(p->Params));
    EXPECT_EQ("S1", ParamName(p->Params, 1));
    // A leading mark is part of the name that ParamName returns, here "!" and for LOW a "^", so
    // code comparing bare names has to allow for it.
    EXPECT_EQ("!S", ParamName(p->Params, 2));
    // Parameters count from 1. Entry 0 has no type for this routine, and handle 0 stands for that,
    // which is why type records must get handles other than zero.
    EXPECT_EQ(0u, ParamTypeHandle(p->Params, 0));
    EXPECT_EQ(host.engine.FindTypeByName("string")->Handle, ParamTypeHandle(p->Params, 1));
    TProcedure* low = host.engine.FindRoutine("LOW");
    EXPECT_EQ("^ARR", ParamName(low->Params, 1));
}

// Growing and shrinking arrays: elements made in bulk, kept values, fresh values after a shrink,
// references to elements across a growth, elements of structured types.
class KsArrayLength : public ::testing::TestWithParam<Row> { };

TEST_P(KsArrayLength, Result)
{
    const Row& r = GetParam();
    KsTestHost host;
    EXPECT_EQ(r.expected, host.run(std::string(r.decls) + ";\n" + r.statements));
}

// In StepsAfterLiteralElements the first sum is 10 + 20 plus 3 to 2000, which is 2001027; after
// shrinking to one element and growing to three, only the 10 remains. In
// PinnedElementOutlivesShrinkAndRegrow, x still refers to the dropped element, so 99 goes there,
// while the new a[1] starts at 0 and ends at 1.
const Row kArrayRows[] = {
    { "ShrinkThenGrowGivesFreshElements", "var a: array of string; i: integer",
        "begin SetArrayLength(a, 5); for i := 0 to 4 do a[i] := 'v' + IntToStr(i);\n"
        "SetArrayLength(a, 2); SetArrayLength(a, 4); a[3] := a[3] + 'n';\n"
        "writeln(a[0] + a[1] + '|' + a[2] + '|' + a[3] + '|' + IntToStr(GetArrayLength(a))); end.",
        "v0v1||n|4\n" },
    { "StepsAfterLiteralElements", "var a: array of integer; i, s: integer",
        "begin a := [10, 20]; for i := 3 to 2000 do begin SetArrayLength(a, i); a[i - 1] := i; end;\n"
        "s := 0; for i := 0 to 1999 do s := s + a[i]; writeln(IntToStr(s));\n"
        "SetArrayLength(a, 1); SetArrayLength(a, 3); writeln(IntToStr(a[0] + a[1] + a[2]));\n"
        "SetArrayLength(a, 0); SetArrayLength(a, 2); writeln(IntToStr(a[0] + a[1])); end.",
        "2001027\n10\n0\n" },
    { "VarElementOutlivesGrowth", "var a: array of integer",
        "procedure P(var x: integer); begin SetArrayLength(a, 200000); x := x + 5; end;\n"
        "begin SetArrayLength(a, 3); a[1] := 7; P(a[1]);\n"
        "writeln(IntToStr(a[1]) + ' ' + IntToStr(a[199999]) + ' ' + IntToStr(GetArrayLength(a))); end.",
        "12 0 200000\n" },
    { "PinnedElementOutlivesShrinkAndRegrow", "var a: array of integer",
        "procedure P(var x: integer); begin SetArrayLength(a, 1); SetArrayLength(a, 3); x := 99;\n"
        "  a[1] := a[1] + 1; end;\n"
        "begin SetArrayLength(a, 3); a[1] := 7; P(a[1]);\n"
        "writeln(IntToStr(a[1]) + ' ' + IntToStr(GetArrayLength(a))); end.",
        "1 3\n" },
    { "PinnedElementOfALargeBlockOutlivesShrinkAndRegrow", "var a: array of string",
        "procedure P(var x: string); begin SetArrayLength(a, 1); x := x + 'y'; SetArrayLength(a, 300000);\n"
        "  a[299999] := 'e'; end;\n"
        "begin SetArrayLength(a, 300000); a[150000] := 'm'; P(a[150000]);\n"
        "writeln(a[150000] + a[299999] + IntToStr(GetArrayLength(a))); SetArrayLength(a, 0); end.",
        "e300000\n" },
    { "PinnedElementOutlivesReplacedArray", "var a, c: array of integer",
        "procedure Q(var x: integer); begin a := c; x := 5; end;\n"
        "begin SetArrayLength(c, 2); c[1] := 8; SetArrayLength(a, 2); Q(a[1]);\n"
        "writeln(IntToStr(a[1]) + ' ' + IntToStr(c[1])); end.",
        "8 8\n" },
    { "RecordAndArrayElements",
        "type TP = record s: string; n: integer; end;\nvar a: array of TP; b: array of TP; m: array of array of integer",
        "begin SetArrayLength(a, 3); a[2].s := 'x'; a[2].n := 4; b := a; SetArrayLength(a, 1);\n"
        "SetArrayLength(a, 3); SetArrayLength(m, 2); SetArrayLength(m[1], 2); m[1][1] := 9;\n"
        "SetArrayLength(m, 4); SetArrayLength(m[3], 1);\n"
        "writeln(b[2].s + IntToStr(b[2].n) + '|' + a[2].s + IntToStr(a[2].n) + '|'\n"
        "  + IntToStr(m[1][1]) + IntToStr(GetArrayLength(m[2])) + IntToStr(GetArrayLength(m[3]))); end.",
        "x4|0|901\n" },
};

INSTANTIATE_TEST_SUITE_P(Arrays, KsArrayLength, ::testing::ValuesIn(kArrayRows),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A growth stopped part way (the host said stop) leaves the list as it was, and the room it had
// started to fill serves the next growth.
TEST(KsValues, StoppedGrowthLeavesTheListAsItWas)
{
    KsTestHost host;
    ASSERT_TRUE(host.engine.LoadText("begin end."));
    TTypeRec* str = host.engine.FindTypeByName("string");
    TKsVariantList list;
    ASSERT_TRUE(list.grow(str, 10, 1000, [] { return true; }));
    // Gives each element its own content, so the later checks for forty "e" in element 4 and forty
    // "c" in element 2 would notice a shifted or reused slot.
    for (size_t i = 0; i < list.size(); ++i)
        SetString(list[i], std::string(40, char('a' + i)));
    // Element 4 is the last to survive the truncate, right beside the released room. Its address
    // must hold through every growth below, because var parameters refer to elements directly.
    TKsVariant* kept = list[4];
    list.truncate(5);
    int polls = 0;
    // The callback agrees on the first poll and refuses on the second, so the growth stops before
    // its six elements are complete and must report false.
    EXPECT_FALSE(list.grow(str, 6, 2, [&] { return ++polls < 2; }));
    EXPECT_EQ(2, polls);
    ASSERT_EQ(5u, list.size());
    EXPECT_EQ(kept, list[4]);
    EXPECT_EQ(std::string(40, 'e'), GetString(list[4]));
    // 5 + 3 gives 8. These slots held long strings before the truncate and may have been partly
    // refilled by the stopped growth, yet must come out as empty strings.
    ASSERT_TRUE(list.grow(str, 3, 1000, [] { return true; }));
    ASSERT_EQ(8u, list.size());
    EXPECT_EQ(kept, list[4]);
    for (size_t i = 5; i < 8; ++i) {
        EXPECT_EQ(tyString, list[i]->Kind());
        EXPECT_EQ("", GetString(list[i]));
    }
    list.push_back(CreateVariant(str)); // a single heap value after the block
    // Growth has to work behind a value that was allocated singly: 8 + 1 + 2 gives 11. The
    // truncate that follows then releases both sorts of element in one go.
    ASSERT_TRUE(list.grow(str, 2, 1000, [] { return true; }));
    EXPECT_EQ(11u, list.size());
    list.truncate(3);
    EXPECT_EQ(std::string(40, 'c'), GetString(list[2]));
}

TEST(KsValues, CreateVariantFillsRecordFields)
{
    KsTestHost host;
    ASSERT_TRUE(host.engine.LoadText("type TP = record a: integer; s: string; end; begin end."));
    TKsVariant* v = CreateVariant(host.engine.FindTypeByName("TP"));
    ASSERT_NE(nullptr, v);
    // One value per field, in the order of declaration, each already of its field's kind.
    ASSERT_EQ(2u, v->V.List->size());
    EXPECT_EQ(tyLongInt, (*v->V.List)[0]->Kind());
    EXPECT_EQ(tyString, (*v->V.List)[1]->Kind());
    // A missing type gives null, not an empty value, so callers have to test for it.
    EXPECT_EQ(nullptr, CreateVariant(nullptr));
    DestroyVariant(v);
}

} // namespace
