// The compiled form of expressions against the token reader: generated programs run on an
// engine with compilation on and on one with it off, and must give the same output and the same
// error (code, module, position) to the byte. The programs mix every integer width, booleans,
// parentheses, unary operators, every operator the compiled form covers and some it leaves to
// the reader, zero divisors caught by TRY, type mismatches that end the run, loops, CASE, calls
// with VAR and CONST parameters and method calls. A fixed-seed generator makes every run check the
// same programs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KsTestHost.h"

namespace {

class Lcg {
public:
    explicit Lcg(uint32_t seed)
        : m_state(seed)
    {
    }
    uint32_t below(uint32_t n)
    {
        m_state = m_state * 1664525u + 1013904223u;
        return (m_state >> 8) % n;
    }

private:
    uint32_t m_state;
};

template <typename T, size_t N> const T& pick(Lcg& r, const T (&a)[N])
{
    return a[r.below(N)];
}

const char* const kIntTypes[] = { "byte", "shortint", "word", "smallint", "cardinal", "longint", "integer" };
const char* const kLiterals[] = { "0", "1", "2", "3", "7", "31", "127", "128", "255", "256", "300", "32767",
    "32768", "65535", "65536", "2147483647", "$FF", "$FFFF", "$7FFFFFFF", "$80", "3000000000" };
const char* const kIntOps[] = { "+", "-", "*", "div", "mod", "and", "or", "xor", "shl", "shr", "+", "-" };
const char* const kCompare[] = { "=", "<>", "<", ">", "<=", ">=" };
const char* const kBoolOps[] = { "and", "or", "xor", "=", "<>" };
constexpr int kInts = 10; // i0..i9, of kIntTypes cycling
constexpr int kBools = 3; // b0..b2

class Generator {
public:
    explicit Generator(uint32_t seed)
        : r(seed)
    {
    }

    std::string intVar() { return "i" + std::to_string(r.below(kInts)); }
    std::string boolVar() { return "b" + std::to_string(r.below(kBools)); }

    std::string intExpr(int depth)
    {
        const uint32_t c = depth <= 0 ? r.below(2) : r.below(9);
        switch (c) {
        case 0:
            return intVar();
        case 1:
            return pick(r, kLiterals);
        case 2:
            return "(" + intExpr(depth - 1) + ")";
        case 3:
            return (r.below(2) ? "-" : "not ") + intExpr(depth - 1);
        case 4:
            // Now and then something the compiled form leaves to the reader.
            switch (r.below(4)) {
            case 0:
                return "Length('abc')";
            case 1:
                return "Twice(" + intExpr(depth - 1) + ")";
            case 2:
                // Index 3 is out of range.
                return r.below(2) ? "arr[" + std::to_string(r.below(3)) + "]" : "arr[(" + intExpr(1) + ") and 3]";
            default:
                return "+" + intExpr(depth - 1);
            }
        default:
            return intExpr(depth - 1) + " " + pick(r, kIntOps) + " " + intExpr(depth - 1);
        }
    }

    std::string boolExpr(int depth)
    {
        const uint32_t c = depth <= 0 ? r.below(2) : r.below(6);
        switch (c) {
        case 0:
            return boolVar();
        case 1:
            return "(" + intExpr(1) + " " + pick(r, kCompare) + " " + intExpr(1) + ")";
        case 2:
            return "not " + boolExpr(depth - 1);
        case 3:
            return "(" + boolExpr(depth - 1) + ")";
        default:
            return "(" + boolExpr(depth - 1) + " " + pick(r, kBoolOps) + " " + boolExpr(depth - 1) + ")";
        }
    }

    // A statement; errors raised in it are caught and reported with their code and position.
    std::string statement(int depth)
    {
        const uint32_t c = depth <= 0 ? r.below(3) : r.below(9);
        std::string s;
        switch (c) {
        case 0:
        case 1:
            s = intVar() + " := " + intExpr(3);
            break;
        case 2:
            s = boolVar() + " := " + boolExpr(2);
            break;
        case 3:
            s = "if " + boolExpr(2) + " then " + statement(depth - 1) + " else " + statement(depth - 1);
            break;
        case 4:
            s = "for k" + std::to_string(depth) + " := (" + intExpr(1) + ") mod 4 to (" + intExpr(1) + ") mod 6 do "
                + statement(depth - 1);
            break;
        case 5:
        {
            // Each depth has its own counter, so a nested loop cannot reset an outer one.
            const std::string n = "n" + std::to_string(depth);
            s = "begin " + n + " := 0; while (" + n + " < 4) and " + boolExpr(1) + " do begin " + n + " := " + n
                + " + 1; " + statement(depth - 1) + " end end";
        }
            break;
        case 6: {
            s = "case " + intExpr(2) + " of ";
            const int branches = 1 + static_cast<int>(r.below(4));
            for (int b = 0; b < branches; ++b)
                s += std::string(pick(r, kLiterals)) + (r.below(3) == 0 ? ", " + std::string(pick(r, kLiterals)) : "")
                    + ": " + statement(depth - 1) + "; ";
            if (r.below(2))
                s += "else " + statement(depth - 1) + "; ";
            s += "end";
            break;
        }
        case 7:
            s = "Bump(" + intVar() + ", " + intExpr(2) + ")";
            break;
        default:
            s = "c.Add(" + intExpr(2) + ")";
            break;
        }
        return s;
    }

    std::string program(int statements)
    {
        std::string p = "type TC = class F: integer; procedure Add(n: integer); end;\n"
                        "procedure TC.Add(n: integer); begin F := F + n * 3 - (n div 7); end;\n"
                        "function Twice(x: integer): integer; begin result := x + x; end;\n"
                        "procedure Bump(var v: longint; const d: integer);\n"
                        "var t: smallint;\n"
                        "begin t := d; v := (v + t) xor (d shl 3); end;\n"
                        "var k0, k1, k2, n0, n1, n2: integer; c: TC; arr: array of integer;\n";
        for (int i = 0; i < kInts; ++i)
            p += "i" + std::to_string(i) + ": " + kIntTypes[i % 7] + ";\n";
        for (int i = 0; i < kBools; ++i)
            p += "b" + std::to_string(i) + ": boolean;\n";
        p += "procedure Show;\nbegin\n";
        for (int i = 0; i < kInts; ++i)
            p += "  Writeln('i" + std::to_string(i) + "=' + IntToStr(i" + std::to_string(i) + "));\n";
        for (int i = 0; i < kBools; ++i)
            p += "  if b" + std::to_string(i) + " then Writeln('b" + std::to_string(i) + "=T') else Writeln('b"
                + std::to_string(i) + "=F');\n";
        p += "  Writeln('F=' + IntToStr(c.F));\nend;\n";
        p += "begin\n  c := TC.Create; SetArrayLength(arr, 3); arr[1] := 5; arr[2] := -9;\n";
        for (int i = 0; i < kInts; ++i)
            p += "  i" + std::to_string(i) + " := " + pick(r, kLiterals) + ";\n";
        for (int s = 0; s < statements; ++s) {
            p += "  try " + statement(2)
                + "; except Writeln('E' + IntToStr(GetLastErrorCode) + '@' + IntToStr(GetLastErrorPosition)); end;\n";
            if (s % 4 == 3)
                p += "  Show;\n";
        }
        // Now and then a statement whose error is no run-time error and ends the run.
        if (r.below(4) == 0)
            p += "  " + intVar() + " := " + intVar() + " + " + boolVar() + ";\n";
        p += "  Show;\nend.\n";
        return p;
    }

private:
    Lcg r;
};

struct Walker : KsTestHost {
    Walker() { engine.CompileEnabled = false; }
};

TEST(KsCompiled, GeneratedProgramsRunAsTheTokenReaderRunsThem)
{
    KsTestHost compiled;
    Walker walker;
    int compared = 0, withErrors = 0;
    for (uint32_t seed = 1; seed <= 250; ++seed) {
        Generator g(seed);
        const std::string program = g.program(12);
        const std::string want = walker.run(program);
        // Twice on the same engine: the second run uses the form the first one compiled.
        const std::string first = compiled.run(program);
        const std::string second = compiled.run(program);
        ASSERT_EQ(first, want) << "seed " << seed << "\n" << program;
        ASSERT_EQ(second, want) << "seed " << seed << " (second run)\n" << program;
        ++compared;
        withErrors += want.find("\nE") != std::string::npos || want.find("run error") != std::string::npos;
    }
    // The generator must reach the error paths, or the comparison proves little about them.
    EXPECT_GT(withErrors, 50) << "of " << compared;
}

// Cases the generator reaches only by chance, each compared on both paths.
TEST(KsCompiled, EdgeCasesMatchTheTokenReader)
{
    const char* const cases[] = {
        // Widths: results typed by the left operand, literals by the destination.
        "var b: byte; s: shortint; w: word; c: cardinal; l: longint;\n"
        "begin b := 200; b := b + 100; s := 100; s := s * 3; w := 1; w := w - 2; c := 0; c := c - 1;\n"
        "l := c div 3; Writeln(IntToStr(b) + ' ' + IntToStr(s) + ' ' + IntToStr(w) + ' ' + IntToStr(l));\n"
        "l := -2147483647 - 1; l := l div -1; Writeln(IntToStr(l)); l := (b + 1) shl 30; Writeln(IntToStr(l));\n"
        "l := -1; l := l shr 28; Writeln(IntToStr(l)); b := 5; l := not b; Writeln(IntToStr(l)); end.",
        // CARDINAL divides unsigned, also by a divisor whose 32-bit pattern is negative.
        "var c, d: cardinal; begin c := 4000000000; d := 4294967295; c := c div d; Writeln(IntToStr(c));\n"
        "c := 4000000000; c := c mod d; Writeln(IntToStr(c)); c := c div 7; Writeln(IntToStr(c)); end.",
        // Unary operators apply in the order written.
        "var l: longint; b: boolean; begin l := 5; l := - not l; Writeln(IntToStr(l)); l := not - l;\n"
        "Writeln(IntToStr(l)); b := not (l > 3); if b then Writeln('T') else Writeln('F'); end.",
        // A zero divisor, inside and outside a group; the error position is the reader's.
        "var a, z: integer; begin z := 0; try a := 1 + (2 div z); except Writeln(IntToStr(GetLastErrorPosition)); end;\n"
        "a := 7 mod z; end.",
        // Type errors end the run where the reader ends it.
        "var a: integer; b: boolean; begin a := 1; b := a + 1; end.",
        "var a: integer; b: boolean; begin b := true; a := (b and (a = 0)) + 1; end.",
        "var a: integer; begin if a + 1 then a := 2; end.",
        // A FOR bound and a CASE selector read through the compiled form.
        "var i, s: byte; begin s := 0; for i := 250 + 3 to 2 + 3 do s := s + 1; Writeln(IntToStr(i) + ' ' + IntToStr(s));\n"
        "case (i * 2) - 1 of 9: Writeln('nine'); 265: Writeln('wide'); else Writeln('other'); end; end.",
        // A loop variable stays read-only; a name that is a routine is no variable.
        "var i: integer; function F: integer; begin result := 4; end;\n"
        "begin for i := 1 to 2 do Writeln(IntToStr(F * i + 1)); i := F + 1; Writeln(IntToStr(i)); end.",
        // The same expression text reached with another destination type.
        "var b: byte; l: longint; procedure P(x: longint); begin Writeln(IntToStr(x)); end;\n"
        "begin b := 255; l := 255; P(b + 1); P(l + 1); b := b + 1; Writeln(IntToStr(b)); end.",
        // Array elements: in range, out of range, by a boolean index, of a string array.
        "var a: array of integer; s: array of string; b: byte;\n"
        "begin SetArrayLength(a, 3); a[1] := 7; a[2] := 300; b := 2; Writeln(IntToStr(a[b - 1] * 2 + a[b]));\n"
        "b := a[2]; Writeln(IntToStr(b)); SetArrayLength(s, 1); s[0] := 'x'; Writeln(s[0] + 'y');\n"
        "try b := a[3] + 1; except Writeln(IntToStr(GetLastErrorCode) + '@' + IntToStr(GetLastErrorPosition)); end;\n"
        "b := a[-43 + b] + 1; Writeln(IntToStr(b)); b := a[b = 1] + 1; end.",
        // An expression without its end, and one that stops at a stray token.
        "var a: integer; begin a := (1 + 2; end.",
        "var a: integer; begin a := 1 + 2 3; end.",
    };
    for (const char* script : cases) {
        KsTestHost compiled;
        Walker walker;
        const std::string want = walker.run(script);
        EXPECT_EQ(compiled.run(script), want) << script;
        EXPECT_EQ(compiled.run(script), want) << "(second run) " << script;
    }
}

} // namespace
