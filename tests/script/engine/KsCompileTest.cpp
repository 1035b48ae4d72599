// The compiled form of expressions and blocks against the token reader: generated programs run
// on an engine with compilation on and on one with it off, and must give the same output and the
// same error (code, module, position) to the byte. The programs mix every integer width,
// booleans, parentheses, unary operators, every operator the compiled form covers and some it
// leaves to the reader, zero divisors caught by TRY, type mismatches that end the run, loops,
// CASE, calls with VAR and CONST parameters and method calls; a second kind of program has
// routines calling each other with locals, Break, Continue, Exit, errors raised deep inside, and
// a line check that logs every position and stops the run at a chosen statement. A fixed-seed
// generator makes every run check the same programs.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <new>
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
const char* const kRealTypes[] = { "real", "single", "double", "extended", "comp" };
const char* const kRealLiterals[] = { "0.5", "1.25", "0.1", "2.5e3", "1e-3", "3.75", "1e20", "7", "0" };
const char* const kRealOps[] = { "+", "-", "*", "/" };
constexpr int kInts = 10; // i0..i9, of kIntTypes cycling
constexpr int kBools = 3; // b0..b2
constexpr int kReals = 5; // f0..f4, of kRealTypes

class Generator {
public:
    explicit Generator(uint32_t seed)
        : r(seed)
    {
    }

    std::string intVar() { return "i" + std::to_string(r.below(kInts)); }
    std::string boolVar() { return "b" + std::to_string(r.below(kBools)); }
    std::string realVar() { return "f" + std::to_string(r.below(kReals)); }

    // Reals of every kind, mixed with integers; the compiled form hands these to the reader.
    std::string realExpr(int depth)
    {
        const uint32_t c = depth <= 0 ? r.below(3) : r.below(7);
        switch (c) {
        case 0:
            return realVar();
        case 1:
            return pick(r, kRealLiterals);
        case 2:
            return intVar();
        case 3:
            return "(" + realExpr(depth - 1) + ")";
        case 4:
            return "abs(" + realExpr(depth - 1) + ")";
        default:
            return realExpr(depth - 1) + " " + pick(r, kRealOps) + " " + realExpr(depth - 1);
        }
    }

    std::string intExpr(int depth)
    {
        const uint32_t c = depth <= 0 ? r.below(2) : r.below(10);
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
                return r.below(2) ? "arr[" + std::to_string(r.below(3)) + "]"
                                  : "arr[(" + intExpr(1) + ") and 3]";
            default:
                return "+" + intExpr(depth - 1);
            }
        case 5:
            // Reals rounded back, and the object's properties (a field and a getter).
            switch (r.below(4)) {
            case 0:
                return "Round(" + realExpr(1) + ")";
            case 1:
                return "Trunc(" + realExpr(2) + ")";
            case 2:
                return "c.P";
            default:
                return "c.Q";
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
            return r.below(2) ? "not " + boolExpr(depth - 1)
                              : "(" + realExpr(1) + " " + pick(r, kCompare) + " " + realExpr(1) + ")";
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
            s = intVar() + " := " + intExpr(3);
            break;
        case 1:
            switch (r.below(3)) {
            case 0:
                s = realVar() + " := " + realExpr(2);
                break;
            case 1:
                s = "c.P := " + intExpr(2);
                break;
            default:
                s = intVar() + " := " + intExpr(3);
                break;
            }
            break;
        case 2:
            s = boolVar() + " := " + boolExpr(2);
            break;
        case 3:
            s = "if " + boolExpr(2) + " then " + statement(depth - 1) + " else " + statement(depth - 1);
            break;
        case 4:
            s = "for k" + std::to_string(depth) + " := (" + intExpr(1) + ") mod 4 to (" + intExpr(1)
                + ") mod 6 do " + statement(depth - 1);
            break;
        case 5: {
            // Each depth has its own counter, so a nested loop cannot reset an outer one.
            const std::string n = "n" + std::to_string(depth);
            s = "begin " + n + " := 0; while (" + n + " < 4) and " + boolExpr(1) + " do begin " + n
                + " := " + n + " + 1; " + statement(depth - 1) + " end end";
        } break;
        case 6: {
            s = "case " + intExpr(2) + " of ";
            const int branches = 1 + static_cast<int>(r.below(4));
            for (int b = 0; b < branches; ++b)
                s += std::string(pick(r, kLiterals))
                    + (r.below(3) == 0 ? ", " + std::string(pick(r, kLiterals)) : "") + ": "
                    + statement(depth - 1) + "; ";
            if (r.below(2))
                s += "else " + statement(depth - 1) + "; ";
            s += "end";
            break;
        }
        case 7:
            // VAR and CONST parameters take variables of their own types (i5 is a LONGINT, i6 an
            // INTEGER); anything else ends the run, now and then.
            s = r.below(8)
                ? "Bump(i" + std::to_string(5 + r.below(2)) + ", i" + std::to_string(5 + r.below(2)) + ")"
                : "Bump(" + intVar() + ", " + intExpr(2) + ")";
            break;
        default:
            s = "c.Add(" + intExpr(2) + ")";
            break;
        }
        return s;
    }

    std::string program(int statements)
    {
        std::string p = "type TC = class F: integer; procedure Add(n: integer); procedure SetP(v: integer);\n"
                        "function GetQ: integer; property P: integer read F write SetP;\n"
                        "property Q: integer read GetQ; end;\n"
                        "procedure TC.Add(n: integer); begin F := F + n * 3 - (n div 7); end;\n"
                        "procedure TC.SetP(v: integer); begin F := v - 1; end;\n"
                        "function TC.GetQ: integer; begin result := F xor 5; end;\n"
                        "function Twice(x: integer): integer; begin result := x + x; end;\n"
                        "procedure Bump(var v: longint; const d: integer);\n"
                        "var t: smallint;\n"
                        "begin t := d; v := (v + t) xor (d shl 3); end;\n"
                        "var k0, k1, k2, n0, n1, n2: integer; c: TC; arr: array of integer;\n";
        for (int i = 0; i < kInts; ++i)
            p += "i" + std::to_string(i) + ": " + kIntTypes[i % 7] + ";\n";
        for (int i = 0; i < kBools; ++i)
            p += "b" + std::to_string(i) + ": boolean;\n";
        for (int i = 0; i < kReals; ++i)
            p += "f" + std::to_string(i) + ": " + kRealTypes[i] + ";\n";
        p += "procedure Show;\nbegin\n";
        for (int i = 0; i < kInts; ++i)
            p += "  Writeln('i" + std::to_string(i) + "=' + IntToStr(i" + std::to_string(i) + "));\n";
        for (int i = 0; i < kBools; ++i)
            p += "  if b" + std::to_string(i) + " then Writeln('b" + std::to_string(i)
                + "=T') else Writeln('b" + std::to_string(i) + "=F');\n";
        for (int i = 0; i < kReals; ++i)
            p += "  Writeln('f" + std::to_string(i) + "=' + FloatToStr(f" + std::to_string(i) + "));\n";
        p += "  Writeln('F=' + IntToStr(c.F));\nend;\n";
        p += "begin\n  c := TC.Create; SetArrayLength(arr, 3); arr[1] := 5; arr[2] := -9;\n";
        for (int i = 0; i < kInts; ++i)
            p += "  i" + std::to_string(i) + " := " + pick(r, kLiterals) + ";\n";
        for (int i = 0; i < kReals; ++i)
            p += "  f" + std::to_string(i) + " := " + pick(r, kRealLiterals) + ";\n";
        for (int s = 0; s < statements; ++s) {
            p += "  try " + statement(2)
                + "; except Writeln('E' + IntToStr(GetLastErrorCode) + '@' + "
                  "IntToStr(GetLastErrorPosition)); end;\n";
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

// Programs of routines: R0..R3 call only those before them (so every run ends), with value,
// VAR and CONST parameters, locals of their own, loops with Break and Continue, Exit, CASE, and
// errors raised inside them, caught by TRY in them or in the main block or ending the run.
class RoutineGenerator {
public:
    explicit RoutineGenerator(uint32_t seed)
        : r(seed)
    {
    }

    std::string program()
    {
        std::string p = "var g0: longint; g1: word; g2: shortint; g3: smallint; gb: boolean; arr: array of "
                        "integer; calls: integer;\n"
                        "procedure P(var x: longint; y: integer); begin x := x + y; if y > 200 then x := x "
                        "shr 1; end;\n";
        for (int k = 0; k < 4; ++k) {
            routine = k;
            p += "function R" + std::to_string(k)
                + "(a: integer; b: byte; var c: longint; const d: smallint): integer;\n"
                  "var t: integer; u: byte; w: boolean; l0, l1, n0, n1, m: integer;\n"
                  "begin\n  calls := calls + 1; if calls > 3000 then exit; // calls in loops multiply\n"
                  "  t := 0; u := b; w := a > d; m := 0;\n";
            for (int i = 0; i < 4; ++i)
                p += "  " + statement(2, false) + ";\n";
            p += "  result := " + intExpr(2) + ";\nend;\n";
        }
        routine = 4;
        p += "var i, j: integer;\nbegin\n  SetArrayLength(arr, 4); arr[1] := 7; arr[3] := -2;\n"
             "  g0 := "
            + std::string(pick(r, kLiterals))
            + "; g1 := 3; g2 := -5;\n"
              "  for i := 0 to 5 do begin\n"
              "    try\n"
              "      g3 := i - 2; j := R3(i * 37 - 50, i + 250, g0, g3);\n"
              "      Writeln(IntToStr(i) + ':' + IntToStr(j) + ' ' + IntToStr(g0) + ' ' + IntToStr(g1) + ' ' "
              "+ IntToStr(g2));\n"
              "    except\n"
              "      Writeln('E' + IntToStr(GetLastErrorCode) + '@' + IntToStr(GetLastErrorPosition));\n"
              "    end;\n"
              "  end;\n";
        if (r.below(3) == 0)
            p += "  j := R2(g0, 1, g0, g3) div (g1 - 3);\n"; // an error that ends the run, now and then
        p += "  Writeln('end ' + IntToStr(g0));\nend.\n";
        return p;
    }

private:
    std::string intVar()
    {
        static const char* const names[] = { "a", "b", "c", "d", "t", "u", "g0", "g1", "g2", "result" };
        return pick(r, names);
    }
    std::string target()
    {
        static const char* const names[] = { "t", "u", "c", "g1", "g2", "result", "a" };
        return pick(r, names);
    }
    std::string call(int depth)
    {
        const int j = static_cast<int>(r.below(static_cast<uint32_t>(routine)));
        return "R" + std::to_string(j) + "(" + intExpr(depth - 1) + ", " + intExpr(depth - 1) + ", "
            + (r.below(2) ? "g0" : (routine < 4 ? "c" : "g0")) + ", "
            + (r.below(2) ? "g3" : (routine < 4 ? "d" : "g3")) + ")";
    }
    std::string intExpr(int depth)
    {
        const uint32_t c = depth <= 0 ? r.below(2) : r.below(routine > 0 ? 10 : 9);
        switch (c) {
        case 0:
            return intVar();
        case 1:
            return pick(r, kLiterals);
        case 2:
            return "(" + intExpr(depth - 1) + ")";
        case 3:
            return "-" + intExpr(depth - 1);
        case 4:
            return "arr[" + std::to_string(r.below(5)) + "]"; // 4 is out of range
        case 5:
            return intExpr(depth - 1) + " " + pick(r, kIntOps) + " " + intExpr(depth - 1);
        case 6:
            return intExpr(depth - 1) + (r.below(2) ? " div " : " mod ") + pick(r, kLiterals);
        case 9:
            return call(depth);
        default:
            return intExpr(depth - 1) + " " + pick(r, kIntOps) + " " + intExpr(depth - 1);
        }
    }
    std::string boolExpr(int depth)
    {
        switch (depth <= 0 ? r.below(2) : r.below(5)) {
        case 0:
            return r.below(2) ? "w" : "gb";
        case 1:
            return "(" + intExpr(1) + " " + pick(r, kCompare) + " " + intExpr(1) + ")";
        case 2:
            return "not " + boolExpr(depth - 1);
        default:
            return "(" + boolExpr(depth - 1) + " " + pick(r, kBoolOps) + " " + boolExpr(depth - 1) + ")";
        }
    }
    std::string statement(int depth, bool inLoop)
    {
        const uint32_t c = depth <= 0 ? r.below(4) : r.below(16);
        switch (c) {
        case 0:
        case 1:
            return target() + " := " + intExpr(2);
        case 2:
            return "w := " + boolExpr(2);
        case 3:
            return "P(" + std::string(r.below(2) ? "g0" : "c") + ", " + intExpr(1) + ")";
        case 4:
            return "if " + boolExpr(1) + " then " + statement(depth - 1, inLoop)
                + (r.below(2) ? " else " + statement(depth - 1, inLoop) : "");
        case 5: {
            const std::string l = "l" + std::to_string(depth % 2);
            return "for " + l + " := (" + intExpr(1) + ") mod 3 " + (r.below(4) ? "to (" : "downto (")
                + intExpr(1) + ") mod 4 do " + statement(depth - 1, true);
        }
        case 6: {
            const std::string n = "n" + std::to_string(depth % 2);
            return "begin " + n + " := 0; while (" + n + " < 3) and " + boolExpr(1) + " do begin " + n
                + " := " + n + " + 1; " + statement(depth - 1, true) + "; " + statement(depth - 1, true)
                + " end end";
        }
        case 7: {
            std::string s = "case " + intExpr(1) + " of ";
            for (int b = 0, n = 1 + static_cast<int>(r.below(4)); b < n; ++b)
                s += std::to_string(r.below(6)) + (r.below(3) == 0 ? ", " + std::to_string(r.below(9)) : "")
                    + ": " + statement(depth - 1, inLoop) + "; ";
            if (r.below(2))
                s += "else " + statement(depth - 1, inLoop) + "; ";
            return s + "end";
        }
        case 8:
            return inLoop ? (r.below(2) ? "break" : "continue") : "u := u + 1";
        case 9:
            return r.below(3) ? "if " + boolExpr(1) + " then exit" : "t := t - 1";
        case 10:
            return "if " + boolExpr(1) + " then RaiseError(" + std::to_string(32770 + routine) + ", 'r')";
        case 11:
            return "t := a div (u - " + std::to_string(r.below(4)) + ")"; // a zero divisor now and then
        case 12:
            return "try " + statement(depth - 1, false) + "; t := t + " + intExpr(1)
                + " except Writeln('in' + IntToStr(GetLastErrorCode)); end";
        case 13:
            return "begin " + statement(depth - 1, inLoop) + "; " + statement(depth - 1, inLoop) + " end";
        case 14:
            return "Writeln('R" + std::to_string(routine) + " ' + IntToStr(" + intExpr(1) + "))";
        default:
            return "repeat m := m + 1; " + statement(depth - 1, false) + " until m mod 3 = 0";
        }
    }

    Lcg r;
    int routine = 0;
};

// Programs of texts: string and Char variables, literals and runs of them, joins, comparisons,
// host routines taking and giving texts (also through untyped and VAR parameters), a script
// function of texts, appends to a variable (in place, through a VAR alias, after a call), and
// the errors a Char assigned or compared to a text of another length raises.
class StringGenerator {
public:
    explicit StringGenerator(uint32_t seed)
        : r(seed)
    {
    }

    std::string program(int statements)
    {
        std::string p
            = "var s0, s1, s2: string; c0, c1: char; i, n: integer; b: boolean;\n"
              "function Tag(x: string; k: integer): string; begin result := '<' + x + IntToStr(k) + "
              "'>'; s2 := s2 + 'T'; end;\n"
              "procedure Grow(var x: string; const y: string); begin x := x + y + x; end;\n"
              "procedure Show;\nbegin Writeln('s0=' + s0); Writeln('s1=' + s1); Writeln('s2=' + s2);\n"
              "  Writeln(c0 + c1 + IntToStr(i) + IntToStr(n)); end;\n"
              "begin\n  s0 := 'ab'; s1 := ''; s2 := 'x'; c0 := 'q'; c1 := #65; i := 3;\n";
        for (int k = 0; k < statements; ++k) {
            // A BEGIN block of its own, so that the statement runs from the compiled form.
            p += "  try begin " + statement(2)
                + " end; except Writeln('E' + IntToStr(GetLastErrorCode) + '@' + "
                  "IntToStr(GetLastErrorPosition)); "
                  "end;\n";
            if (k % 4 == 3)
                p += "  Show;\n";
        }
        if (r.below(4) == 0)
            p += "  " + strVar() + " := " + intVar() + ";\n"; // a mismatch that ends the run
        p += "  Show;\nend.\n";
        return p;
    }

private:
    std::string strVar() { return "s" + std::to_string(r.below(3)); }
    std::string charVar() { return r.below(2) ? "c0" : "c1"; }
    std::string intVar() { return r.below(2) ? "i" : "n"; }
    std::string intExpr()
    {
        switch (r.below(5)) {
        case 0:
            return intVar();
        case 1:
            return std::to_string(r.below(4));
        case 2:
            return "Length(" + strExpr(1) + ")";
        case 3:
            return "Pos(" + strExpr(1) + ", " + strExpr(1) + ")";
        default:
            return intVar() + " + " + std::to_string(r.below(3));
        }
    }
    std::string strExpr(int depth)
    {
        static const char* const literals[]
            = { "''", "'a'", "'ab'", "'q'", "'it''s'", "#65", "'x'#13'y'", "'A'" };
        switch (depth <= 0 ? r.below(4) : r.below(12)) {
        case 0:
            return pick(r, literals);
        case 1:
            return strVar();
        case 2:
            return charVar();
        case 3:
            return "IntToStr(" + intExpr() + ")";
        case 4:
            return "Copy(" + strExpr(depth - 1) + ", " + intExpr() + ", " + intExpr() + ")";
        case 5:
            return "Uppercase(" + strExpr(depth - 1) + ")";
        case 6:
            return "Tag(" + strExpr(depth - 1) + ", " + intExpr() + ")";
        case 7:
            return "(" + strExpr(depth - 1) + " + " + strExpr(depth - 1) + ")";
        case 8:
            return "Chr(" + std::to_string(65 + r.below(3)) + ")";
        case 9:
            return "GetType(" + strExpr(depth - 1) + ")";
        default:
            return strExpr(depth - 1) + " + " + strExpr(depth - 1);
        }
    }
    std::string condition() { return "(" + strExpr(1) + " " + pick(r, kCompare) + " " + strExpr(1) + ")"; }
    std::string statement(int depth)
    {
        switch (depth <= 0 ? r.below(6) : r.below(11)) {
        case 0:
        case 1:
            return strVar() + " := " + strExpr(2);
        case 2:
            return charVar() + " := " + strExpr(1);
        case 3: {
            const std::string v = strVar();
            return v + " := " + v + " + " + strExpr(1) + (r.below(2) ? " + " + strExpr(0) : "");
        }
        case 4:
            return intVar() + " := " + intExpr() + " + StrToInt(" + strExpr(1) + ", "
                + std::to_string(r.below(9)) + ")";
        case 5:
            return "b := " + condition();
        case 6:
            return "if " + condition() + (r.below(2) ? " and b" : "") + " then begin " + statement(depth - 1)
                + " end else " + statement(depth - 1);
        case 7:
            return "Grow(" + strVar() + ", " + strExpr(1) + ")";
        case 8:
            return "Writeln(" + strExpr(2) + ")";
        case 9:
            return "for n := 1 to 3 do begin " + statement(depth - 1) + "; " + statement(depth - 1) + " end";
        default:
            return "Delete(" + strVar() + ", " + intExpr() + ", 1); Insert(" + strExpr(1) + ", " + strVar()
                + ", 2)";
        }
    }

    Lcg r;
};

// The line check logs every position it is asked for and stops the run at the stopAt-th one
// (0: never) with that code.
struct LineLog {
    std::string log;
    int count = 0;
    int stopAt = 0;
    uint16_t code = 0;
    void attach(TKsEngine& e)
    {
        e.OnRunLine = [this](void*, TKsEngine*, int32_t position) -> uint16_t {
            log += std::to_string(position);
            log += ' ';
            return ++count == stopAt ? code : 0;
        };
    }
};

struct Walker : KsTestHost {
    Walker() { engine.CompileEnabled = false; }
};

// The script run compiled (twice, the second from the form the first made) and by the reader
// alone: the same output and the line check asked at the same positions.
void expectAsTheReader(const char* script)
{
    KsTestHost compiled;
    Walker walker;
    LineLog compiledLog, walkerLog;
    compiledLog.attach(compiled.engine);
    walkerLog.attach(walker.engine);
    const std::string want = walker.run(script);
    EXPECT_EQ(compiled.run(script), want) << script;
    EXPECT_EQ(compiledLog.log, walkerLog.log) << script;
    EXPECT_EQ(compiled.run(script), want) << "(second run) " << script;
}

TEST(KsCompiled, GeneratedProgramsRunAsTheTokenReaderRunsThem)
{
    KsTestHost compiled;
    Walker walker;
    int compared = 0, withErrors = 0, finished = 0;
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
        finished += want.find("run error") == std::string::npos;
    }
    // The generator must reach the error paths, and most programs must run to their end, or the
    // comparison proves little.
    EXPECT_GT(withErrors, 50) << "of " << compared;
    EXPECT_GT(finished, compared / 2) << "of " << compared;
}

TEST(KsCompiled, GeneratedRoutinesRunAsTheTokenReaderRunsThem)
{
    KsTestHost compiled;
    Walker walker;
    int withErrors = 0, withExits = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        const std::string program = RoutineGenerator(seed).program();
        const std::string want = walker.run(program);
        ASSERT_EQ(compiled.run(program), want) << "seed " << seed << "\n" << program;
        ASSERT_EQ(compiled.run(program), want) << "seed " << seed << " (second run)\n" << program;
        withErrors += want.find("E3277") != std::string::npos || want.find("run error") != std::string::npos;
        withExits += program.find("then exit") != std::string::npos;
    }
    EXPECT_GT(withErrors, 40);
    EXPECT_GT(withExits, 40);
}

TEST(KsCompiled, GeneratedStringProgramsRunAsTheTokenReaderRunsThem)
{
    KsTestHost compiled;
    Walker walker;
    int withErrors = 0;
    for (uint32_t seed = 1; seed <= 250; ++seed) {
        const std::string program = StringGenerator(seed).program(14);
        LineLog compiledLog, walkerLog;
        compiledLog.attach(compiled.engine);
        walkerLog.attach(walker.engine);
        const std::string want = walker.run(program);
        ASSERT_EQ(compiled.run(program), want) << "seed " << seed << "\n" << program;
        ASSERT_EQ(compiledLog.log, walkerLog.log) << "seed " << seed << "\n" << program;
        ASSERT_EQ(compiled.run(program), want) << "seed " << seed << " (second run)\n" << program;
        withErrors += want.find("\nE14@") != std::string::npos || want.find("run error") != std::string::npos;
    }
    EXPECT_GT(withErrors, 50);
}

TEST(KsCompiled, LineChecksComeAtTheSamePositionsAndStopTheRunAlike)
{
    // Every position the walker asks for, in order; and a stop at a chosen statement, both the
    // code that ends the innermost routine only and one that ends the run with an error.
    int longRuns = 0, stopsInside = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        const std::string program = RoutineGenerator(1000 + seed).program();
        for (const uint16_t code : { uint16_t(0), uint16_t(32773), uint16_t(32770) }) {
            KsTestHost compiled;
            Walker walker;
            LineLog compiledLog, walkerLog;
            compiledLog.stopAt = walkerLog.stopAt = code ? static_cast<int>(seed * 7 % 150) + 1 : 0;
            compiledLog.code = walkerLog.code = code;
            compiledLog.attach(compiled.engine);
            walkerLog.attach(walker.engine);
            const std::string want = walker.run(program);
            ASSERT_EQ(compiled.run(program), want) << "seed " << seed << " code " << code << "\n" << program;
            ASSERT_EQ(compiledLog.log, walkerLog.log) << "seed " << seed << " code " << code << "\n"
                                                      << program;
            longRuns += !code && walkerLog.count > 100;
            stopsInside += code && walkerLog.count > walkerLog.stopAt;
        }
    }
    // Enough programs run long, and enough stops end a routine while the run goes on.
    EXPECT_GT(longRuns, 20);
    EXPECT_GT(stopsInside, 10);
}

// A host that counts statements in the engine (LineCountdown) is asked at the end of each
// stride, at the same positions the line check had then, and at once after it zeroed the
// counter; both paths count alike.
int32_t* g_zeroedCounter = nullptr;
uint16_t zeroCall(TKsEngine*, void*, TProcedure*, TKsVariant*, TKsVarList*)
{
    *g_zeroedCounter = 0;
    return 0;
}

TEST(KsCompiled, ACountdownInTheEngineAsksTheHostAtTheEndOfEachStride)
{
    const std::string script
        = "var i, s: integer; procedure P(n: integer); begin s := s + n; if n = 9 then Zero; end;\n"
          "begin for i := 1 to 20 do begin if i mod 3 = 0 then P(i) else s := s - 1;\n"
          "case i mod 5 of 0: s := s + 2; 1, 2: s := s - 1; 4: if s > 9 then break; end; end;\n"
          "Writeln(IntToStr(s)); end.";
    // Every line check's position, without a countdown.
    Walker plain;
    LineLog all;
    all.attach(plain.engine);
    auto withZero = [](KsTestHost& h) {
        auto uses = h.engine.OnUses;
        h.engine.OnUses = [uses](void* host, TKsEngine* e, const std::string& unit) -> uint16_t {
            const uint16_t r = uses(host, e, unit);
            if (unit == "SYSTEM")
                e->RegisterRoutine(&zeroCall, "procedure Zero");
            return r;
        };
    };
    withZero(plain);
    int32_t unused = 1;
    g_zeroedCounter = &unused;
    const std::string want = plain.run(script);
    std::vector<std::string> positions;
    for (size_t at = 0, next; (next = all.log.find(' ', at)) != std::string::npos; at = next + 1)
        positions.push_back(all.log.substr(at, next - at));
    ASSERT_GT(positions.size(), 40u);

    for (const bool compile : { true, false }) {
        KsTestHost h;
        h.engine.CompileEnabled = compile;
        withZero(h);
        int32_t counter = 5;
        g_zeroedCounter = &counter;
        h.engine.LineCountdown = &counter;
        std::vector<std::string> asked;
        h.engine.OnRunLine = [&](void*, TKsEngine*, int32_t position) -> uint16_t {
            asked.push_back(std::to_string(position));
            counter = 5;
            return 0;
        };
        ASSERT_EQ(h.run(script), want) << compile;
        // The host is asked at every fifth check, and (once Zero has run, right after its own
        // check, in P(9)) at the check after Zero; the strides count anew from each question.
        const std::string zeroAt = std::to_string(script.find("Zero; end;\nbegin"));
        std::vector<std::string> expected;
        bool zeroed = false;
        int left = 5;
        for (const std::string& at : positions) {
            if (--left <= 0 || zeroed) {
                expected.push_back(at);
                left = 5;
                zeroed = false;
            }
            zeroed = zeroed || at == zeroAt;
        }
        EXPECT_EQ(asked, expected) << (compile ? "compiled" : "walker");
        EXPECT_LT(asked.size(), positions.size() / 4);
    }
}

// Texts growing past the memory budget: each join, append and copy asks the check where the
// token reader asks it, and a refusal is the same error at the same place with the variable
// left as it was.
TEST(KsCompiled, TextsGrowingPastTheBudgetFailAsTheTokenReaderFails)
{
    const char* const cases[] = {
        // A join of a variable with itself, in a loop until the budget refuses it.
        "var s: string; i: integer; begin s := 'abcdefgh'; for i := 1 to 20 do begin try begin s := s + s "
        "end; except "
        "Writeln('E' + IntToStr(GetLastErrorCode) + '@' + IntToStr(GetLastErrorPosition) + ' ' + "
        "IntToStr(Length(s))); end; end; end.",
        // Appends in place, a join after a call, a Char first, a join as an argument.
        "var s, t: string; c: char; i: integer; begin t := 'x'; for i := 1 to 13 do t := t + t; s := '';\n"
        "for i := 1 to 40 do begin try begin s := s + t + 'y' end; except Writeln('A' + "
        "IntToStr(GetLastErrorPosition) "
        "+ ' ' + IntToStr(Length(s))); break; end; end;\n"
        "for i := 1 to 40 do begin try begin s := s + Copy(t, 1, 5000) end; except Writeln('B' + "
        "IntToStr(GetLastErrorPosition) + ' ' + IntToStr(Length(s))); break; end; end;\n"
        "c := 'z'; try begin s := c + s end; except Writeln('C' + IntToStr(GetLastErrorPosition)); end;\n"
        "try begin Writeln(IntToStr(Length(s + s))) end; except Writeln('D' + "
        "IntToStr(GetLastErrorPosition)); end;\n"
        "try begin if (t + s) = s then Writeln('same') end; except Writeln('F' + "
        "IntToStr(GetLastErrorPosition)); "
        "end;\n"
        "s := s + s; end.",
    };
    for (const char* script : cases) {
        KsTestHost compiled;
        Walker walker;
        compiled.engine.MemoryBudget = walker.engine.MemoryBudget = 100000;
        const std::string want = walker.run(script);
        EXPECT_NE(want.find("32778"), std::string::npos) << want; // the budget refused
        EXPECT_EQ(compiled.run(script), want) << script;
        EXPECT_EQ(compiled.run(script), want) << "(second run) " << script;
    }
}

// A host routine that calls back into the script, which runs the same call of it again while
// the first is still in progress, and that leaves its arguments changed (another type, long
// texts): every call sees its own arguments, as new.
uint16_t again(TKsEngine* e, void*, TProcedure*, TKsVariant* result, TKsVarList* args)
{
    std::string s = GetString(args->Get(0));
    const int64_t n = GetInteger(args->Get(1));
    Deref(args->Get(0))->Str.append(3000, 'y');
    ChangeType(args->Get(1), e->FindTypeByName("STRING"));
    SetString(args->Get(1), std::string(2000, 'z'));
    if (n > 0) {
        TKsVarList a;
        a.Add(CreateVariant(e->FindTypeByName("STRING")), "X");
        SetString(a.Get(0), s);
        a.Add(CreateVariant(e->FindTypeByName("LONGINT")), "K");
        SetInteger(a.Get(1), n - 1);
        TKsVariant* r = e->CallRoutine(e->FindRoutine("F"), &a);
        if (!r)
            return 32770;
        s += GetString(r);
        DestroyVariant(r);
        s += "#" + std::to_string(Deref(args->Get(0))->Str.size()); // its own argument still
    }
    SetString(result, s + ":" + std::to_string(n));
    return 0;
}

// The script's output compiled ([1]) and by the reader alone ([0]), with the routines `add`
// registers as SYSTEM is used; each engine runs it `runs` times, the later runs compiled from
// the form the first one made.
std::array<std::string, 2> runBothWays(
    const std::string& script, std::function<void(TKsEngine*)> add, int runs = 1)
{
    std::array<std::string, 2> outputs;
    for (const bool compile : { true, false }) {
        KsTestHost h;
        h.engine.CompileEnabled = compile;
        auto uses = h.engine.OnUses;
        h.engine.OnUses = [uses, add](void* host, TKsEngine* e, const std::string& unit) -> uint16_t {
            const uint16_t r = uses(host, e, unit);
            if (unit == "SYSTEM")
                add(e);
            return r;
        };
        for (int i = 0; i < runs; ++i)
            outputs[compile] += h.run(script);
    }
    return outputs;
}

TEST(KsCompiled, AHostRoutineEnteredAgainFromItsOwnCallGetsItsOwnArguments)
{
    const std::string script
        = "function F(x: string; k: integer): string; begin result := Again(x + '.', k) + '|' "
          "+ IntToStr(k); end;\n"
          "var i: integer; s: string;\n"
          "begin for i := 0 to 3 do begin s := F('a', i); Writeln(s); Writeln(Again('b' + "
          "IntToStr(i), 0) + Again(s, 0)); end; end.";
    const auto outputs = runBothWays(
        script, [](TKsEngine* e) { e->RegisterRoutine(&again, "function Again(s: string; n: integer): string"); });
    EXPECT_EQ(outputs[true], outputs[false]);
    EXPECT_NE(outputs[false].find("\na.a..a...a....:0|0#3004:1|1#3003:2|2#3002:3|3\n"), std::string::npos)
        << outputs[false];
}

// Host routines for calls whose callee changes under them: AddNames adds a global and a routine
// (so every compiled body resolves its names anew), Exhaust runs out of memory.
uint16_t addNamesCall(TKsEngine* e, void*, TProcedure*, TKsVariant*, TKsVarList*)
{
    if (e->Globals().Find("EXTRA") < 0) {
        e->AddVariable("Extra", "integer", false)->V.Int = 100;
        e->RegisterRoutine(&zeroCall, "procedure Zero");
    }
    return 0;
}
uint16_t exhaustCall(TKsEngine*, void*, TProcedure*, TKsVariant*, TKsVarList*)
{
    throw std::bad_alloc();
}

// Calls of script routines where the callee's compiled body is found again, given up or left
// by an error, compared on both paths with every line check logged.
TEST(KsCompiled, CallsWhoseCalleeChangesOrFailsMatchTheTokenReader)
{
    const char* const cases[] = {
        // The callee is compiled again after names were added between two of its calls (the
        // statement that read the missing name went to the reader the first time).
        "var i, s: integer;\n"
        "function G(n: integer): integer; begin if n >= 2 then result := n + Extra else result := n; end;\n"
        "begin for i := 1 to 4 do begin if i = 2 then AddNames; s := s + G(i); end; Writeln(IntToStr(s)); "
        "end.",
        // The same deep in a recursion: the frames further up go on with the form they began.
        "function F(n: integer): integer; begin if n = 3 then AddNames; if n = 0 then result := 0\n"
        "else if n < 3 then result := F(n - 1) + Extra else result := F(n - 1) + n; end;\n"
        "begin Writeln(IntToStr(F(6))); Writeln(IntToStr(F(6))); end.",
        // Too deep a recursion, stopped at a callee's BEGIN or at a branch inside it, caught and
        // run again with the frames kept.
        "function D(n: integer): integer; begin if n = 0 then result := 0 else result := D(n - 1) + 1; end;\n"
        "var i: integer; begin for i := 497 to 500 do begin\n"
        "  try Writeln(IntToStr(D(i))); except Writeln(IntToStr(GetLastErrorCode) + '@' + "
        "IntToStr(GetLastErrorPosition)); end;\n"
        "  begin try Writeln(IntToStr(D(i))); except Writeln(IntToStr(GetLastErrorCode) + '@' + "
        "IntToStr(GetLastErrorPosition)); end; end;\n"
        "end; Writeln(IntToStr(D(20))); end.",
        // Memory running out deep in kept frames: caught, and the frames serve the next calls.
        "function X(n: integer): integer; begin if n = 0 then Exhaust; result := X(n - 1) + 1; end;\n"
        "function Y(n: integer): integer; begin if n = 0 then result := 0 else result := Y(n - 1) + 2; end;\n"
        "begin try Writeln(IntToStr(X(5))); except Writeln(IntToStr(GetLastErrorCode) + '@' + "
        "IntToStr(GetLastErrorPosition)); end;\n"
        "Writeln(IntToStr(Y(5))); try Writeln(IntToStr(Y(2) + X(3))); except "
        "Writeln(IntToStr(GetLastErrorCode)); end; Writeln(IntToStr(Y(7))); X(2); end.",
        // Exit and an error inside a callee that is also a method's caller.
        "type TUp = class F: integer; function Up(n: integer): integer; end;\n"
        "function TUp.Up(n: integer): integer; begin F := F + n; if F > 10 then exit; result := F; end;\n"
        "var t: TUp; function H(n: integer): integer; begin result := t.Up(n) + 1; if n = 7 then result := "
        "n div (n - 7); end;\n"
        "var i: integer; begin t := TUp.Create; for i := 1 to 6 do Writeln(IntToStr(H(i)));\n"
        "try H(7); except Writeln(IntToStr(GetLastErrorCode) + '@' + IntToStr(GetLastErrorPosition)); end;\n"
        "Writeln(IntToStr(H(1))); H(7); end.",
    };
    auto withHostRoutines = [](KsTestHost& h) {
        auto uses = h.engine.OnUses;
        h.engine.OnUses = [uses](void* host, TKsEngine* e, const std::string& unit) -> uint16_t {
            const uint16_t r = uses(host, e, unit);
            if (unit == "SYSTEM") {
                e->RegisterRoutine(&addNamesCall, "procedure AddNames");
                e->RegisterRoutine(&exhaustCall, "procedure Exhaust");
            }
            return r;
        };
    };
    int32_t unused = 1;
    g_zeroedCounter = &unused;
    for (const char* script : cases) {
        KsTestHost compiled;
        Walker walker;
        withHostRoutines(compiled);
        withHostRoutines(walker);
        LineLog compiledLog, walkerLog;
        compiledLog.attach(compiled.engine);
        walkerLog.attach(walker.engine);
        const std::string want = walker.run(script);
        EXPECT_EQ(compiled.run(script), want) << script;
        EXPECT_EQ(compiledLog.log, walkerLog.log) << script;
        EXPECT_NE(want.find('\n'), std::string::npos) << script; // it ran, and wrote
    }
    g_zeroedCounter = nullptr;
}

// Reals: each operator's result rounded to its left operand's kind (an Extended when that is an
// integer), literals read as their destination's kind, a group with '/' read into an Extended,
// zero divisors, comparisons across kinds, host routines taking and giving reals, and untyped
// arguments that keep a real's kind. FloatToStr's 12 decimals show a rounding a kind would not
// make.
TEST(KsCompiled, RealsRoundAsTheTokenReaderRoundsThem)
{
    const char* const cases[] = {
        "var s: single; d: double; r: real; e, e2: extended; c: comp; i, z: integer;\n"
        "procedure Show(x: extended); begin Writeln(FloatToStr(x)); end;\n"
        "begin s := 0.1; d := 0.1; r := 0.1; c := 2.5; i := 7;\n"
        "e := s * 3 + 0.7; Show(e); e := 0.1 + s; Show(e); e := s + 0.1; Show(e); d := 0.1 + d; Show(d);\n"
        "e := d * 3 - 1e-3; Show(e); e := r * 3 - 1e-3; Show(e); e := i + s / 7; Show(e); e := i / 3; "
        "Show(e);\n"
        "e := (s / 3) * s; Show(e); e := (s * 3) * s; Show(e); e := -s * i; Show(e); e2 := -(d / 7); "
        "Show(e2);\n"
        "c := c * 3; Show(c); c := 7.5; c := c / 2; Show(c); c := c - 0.5; Show(c); r := 1 / 3; e := r * 3; "
        "Show(e);\n"
        "s := s * s * s; Show(s); d := s; Show(d); s := 1e20; s := s * 1e20; Show(s);\n"
        "if s = 0.1 then Writeln('s=0.1'); if d > s then Writeln('d>s'); if i < s then Writeln('i<s');\n"
        "if (c >= 4) and (r <> 0) then Writeln('c,r'); e := 0; if e = 0 then Writeln('zero');\n"
        "Writeln(IntToStr(Round(s * 2.5)) + ' ' + IntToStr(Trunc(d * 100)) + ' ' + IntToStr(Round(i / 2)));\n"
        "Show(abs(-s * 0.3)); Show(sin(d) + cos(i)); Writeln(GetType(s * 2) + ' ' + GetType(i / 2) + ' ' + "
        "GetType(s / 2));\n"
        "z := 0; try begin e := s / z end; except Writeln(IntToStr(GetLastErrorCode) + '@' + "
        "IntToStr(GetLastErrorPosition)); end;\n"
        "e2 := 0; try begin e := i / e2 + Round(e2) end; except Writeln(IntToStr(GetLastErrorCode) + '@' + "
        "IntToStr(GetLastErrorPosition)); end;\n"
        "try begin e := 1 + Round(d) / z end; except Writeln(IntToStr(GetLastErrorCode) + '@' + "
        "IntToStr(GetLastErrorPosition)); end;\n"
        "Show(e); i := s; end.",
        // A real assigned to an integer, a boolean mixed with a real: the reader's errors.
        "var s: single; i: integer; begin s := 2; i := Round(s) + 1; Writeln(IntToStr(i)); i := s * 2; end.",
        "var s: single; b: boolean; begin b := true; s := s + b; end.",
        "var s: single; begin s := 1; if (s / 2 > 0) then Writeln('?'); end.",
    };
    for (const char* script : cases)
        expectAsTheReader(script);
}

// Operators on operands that cannot fail give their value at once: nested on either side of
// every operator, with operands of every kind (literal, local, global, value, VAR and CONST
// parameter, byte and cardinal widths), as conditions of IF, WHILE and REPEAT, as an assignment
// of the target's own type and of another, and as a value argument.
TEST(KsCompiled, ValuesReadAtOnceMatchTheTokenReader)
{
    const char* const ops[] = { "+", "-", "*", "and", "or", "xor", "shl", "shr", "div 3 +", "mod 5 -" };
    const char* const shapes[] = { "a OP (b + 1)", "(a - 2) OP g", "(a OP v) OP (c OP 3)", "7 OP (v - (c OP a))",
        "bt OP (bt + 250)", "cd OP (g - 9)" };
    std::string body;
    for (const char* shape : shapes)
        for (const char* op : ops) {
            std::string x = shape;
            for (size_t at; (at = x.find("OP")) != std::string::npos;)
                x.replace(at, 2, op);
            body += "t := " + x + "; bt := " + x + "; cd := " + x + "; Show(t, bt, cd, " + x + ");\n";
            body += "if (" + x + ") < (b " + op + " 2) then Writeln('<') else Writeln('>=');\n";
        }
    const std::string script = "var g, k: integer; cd: cardinal; bt: byte;\n"
                               "procedure Show(t: integer; b: byte; c: cardinal; x: integer);\n"
                               "begin Writeln(IntToStr(t) + ' ' + IntToStr(b) + ' ' + IntToStr(c) + ' ' + "
                               "IntToStr(x)); end;\n"
                               "procedure Run(a: integer; var v: integer; const c: integer);\n"
                               "var b, t, n: integer; f: boolean;\n"
                               "begin b := a * 7 - 3; bt := 9; cd := 4000000000;\n"
        + body
        + "n := 0; while (n < 5) and ((a + n) * 2 <> v) do n := n + 1; Writeln(IntToStr(n));\n"
          "repeat n := n - 1; f := n * 3 < c; until f or (n + a < 0); Writeln(IntToStr(n));\n"
          "while n * 2 < c + 9 do n := n + 3; repeat n := n - 2; until n - 1 <= a; Writeln(IntToStr(n));\n"
          "f := a > c; if f then Writeln('f'); while f do f := not f; end;\n"
          "begin g := 11; k := -4; Run(5, g, k); Run(-6, g, g); k := 3; Run(70000, g, k); end.";
    expectAsTheReader(script.c_str());
}

// Cases the generator reaches only by chance, each compared on both paths.
TEST(KsCompiled, EdgeCasesMatchTheTokenReader)
{
    const char* const cases[] = {
        // Widths: results typed by the left operand, literals by the destination.
        "var b: byte; s: shortint; w: word; c: cardinal; l: longint;\n"
        "begin b := 200; b := b + 100; s := 100; s := s * 3; w := 1; w := w - 2; c := 0; c := c - 1;\n"
        "l := c div 3; Writeln(IntToStr(b) + ' ' + IntToStr(s) + ' ' + IntToStr(w) + ' ' + IntToStr(l));\n"
        "l := -2147483647 - 1; l := l div -1; Writeln(IntToStr(l)); l := (b + 1) shl 30; "
        "Writeln(IntToStr(l));\n"
        "l := -1; l := l shr 28; Writeln(IntToStr(l)); b := 5; l := not b; Writeln(IntToStr(l)); end.",
        // CARDINAL divides unsigned, also by a divisor whose 32-bit pattern is negative.
        "var c, d: cardinal; begin c := 4000000000; d := 4294967295; c := c div d; Writeln(IntToStr(c));\n"
        "c := 4000000000; c := c mod d; Writeln(IntToStr(c)); c := c div 7; Writeln(IntToStr(c)); end.",
        // Unary operators apply in the order written.
        "var l: longint; b: boolean; begin l := 5; l := - not l; Writeln(IntToStr(l)); l := not - l;\n"
        "Writeln(IntToStr(l)); b := not (l > 3); if b then Writeln('T') else Writeln('F'); end.",
        // A zero divisor, inside and outside a group; the error position is the reader's.
        "var a, z: integer; begin z := 0; try a := 1 + (2 div z); except "
        "Writeln(IntToStr(GetLastErrorPosition)); end;\n"
        "a := 7 mod z; end.",
        // Type errors end the run where the reader ends it.
        "var a: integer; b: boolean; begin a := 1; b := a + 1; end.",
        "var a: integer; b: boolean; begin b := true; a := (b and (a = 0)) + 1; end.",
        "var a: integer; begin if a + 1 then a := 2; end.",
        // Operands read in place: locals, globals, value, VAR and CONST parameters on either side,
        // the same body run from compiled calls and from calls the reader makes (inside WITH).
        "type TR = record f: integer; end; var g: integer; r: TR;\n"
        "function Calc(a: integer; var v: integer; const c: integer): integer; var t: integer;\n"
        "begin t := a * 3; v := v + a; result := (t - v) xor (c shl 2) + g mod 7 - (v - c); end;\n"
        "begin g := 40; r.f := 5; Writeln(IntToStr(Calc(2, g, r.f)) + ' ' + IntToStr(g));\n"
        "with r do begin f := Calc(f + 1, g, g); Writeln(IntToStr(f)); end;\n"
        "Writeln(IntToStr(Calc(g, g, g) + g)); end.",
        // REPEAT and TRY: BREAK and CONTINUE in the protected part and in the EXCEPT part, an error
        // caught in a loop, a condition that calls, FINALLY on the way out of a routine, a
        // REPEAT whose UNTIL ends at an END.
        "var i, n, z: integer;\n"
        "function Ping(k: integer): boolean; begin Writeln('p' + IntToStr(k)); result := k > 3; end;\n"
        "procedure Leave(k: integer); begin try if k > 1 then Exit; Writeln('in ' + IntToStr(k));\n"
        "finally Writeln('fin ' + IntToStr(k)); end; Writeln('after ' + IntToStr(k)); end;\n"
        "begin\n"
        "z := 0; n := 0;\n"
        "for i := 1 to 6 do\n"
        "try\n"
        "if i = 2 then continue;\n"
        "if i = 5 then break;\n"
        "n := n + i;\n"
        "if i = 4 then n := n div z;\n"
        "except\n"
        "Writeln('caught ' + IntToStr(GetLastErrorCode) + ' at ' + IntToStr(i));\n"
        "if i = 4 then continue;\n"
        "end;\n"
        "Writeln(IntToStr(n) + ' ' + IntToStr(i));\n"
        "i := 0;\n"
        "repeat\n"
        "i := i + 1;\n"
        "if i = 2 then continue;\n"
        "if i = 7 then break;\n"
        "n := n + 1\n"
        "until Ping(i);\n"
        "Writeln(IntToStr(n) + ' ' + IntToStr(i));\n"
        "begin repeat i := i - 1; try n := n + 100 div (i + 5) finally Writeln('f' + IntToStr(i)) end\n"
        "until i < 1 end;\n"
        "Leave(1); Leave(2);\n"
        "i := 0;\n"
        "repeat try i := i + 1; if i > 2 then break finally Writeln('r' + IntToStr(i)) end until false;\n"
        "Writeln(IntToStr(n) + ' ' + IntToStr(i));\n"
        "end.",
        // Texts joined by an operator that takes no texts ('/' among them) are the reader's to
        // report, in a loop and caught.
        "var i: integer; s: string; begin s := 'a';\n"
        "for i := 1 to 3 do try s := s / IntToStr(i); except Writeln(IntToStr(GetLastErrorCode) + '@' +\n"
        "IntToStr(GetLastErrorPosition)); end;\n"
        "try s := s * 'b' + s; except Writeln('E' + IntToStr(GetLastErrorCode)); end;\n"
        "try s := 'x' + s / s; except Writeln('E' + IntToStr(GetLastErrorCode)); end; Writeln(s); end.",
        // A FOR bound and a CASE selector read through the compiled form.
        "var i, s: byte; begin s := 0; for i := 250 + 3 to 2 + 3 do s := s + 1; Writeln(IntToStr(i) + ' ' + "
        "IntToStr(s));\n"
        "case (i * 2) - 1 of 9: Writeln('nine'); 265: Writeln('wide'); else Writeln('other'); end; end.",
        // A loop variable stays read-only; a name that is a routine is no variable.
        "var i: integer; function F: integer; begin result := 4; end;\n"
        "begin for i := 1 to 2 do Writeln(IntToStr(F * i + 1)); i := F + 1; Writeln(IntToStr(i)); end.",
        // The same expression text reached with another destination type.
        "var b: byte; l: longint; procedure P(x: longint); begin Writeln(IntToStr(x)); end;\n"
        "begin b := 255; l := 255; P(b + 1); P(l + 1); b := b + 1; Writeln(IntToStr(b)); end.",
        // Array elements: in range, out of range, by a boolean index, of a string array.
        "var a: array of integer; s: array of string; b: byte;\n"
        "begin SetArrayLength(a, 3); a[1] := 7; a[2] := 300; b := 2; Writeln(IntToStr(a[b - 1] * 2 + "
        "a[b]));\n"
        "b := a[2]; Writeln(IntToStr(b)); SetArrayLength(s, 1); s[0] := 'x'; Writeln(s[0] + 'y');\n"
        "try b := a[3] + 1; except Writeln(IntToStr(GetLastErrorCode) + '@' + "
        "IntToStr(GetLastErrorPosition)); end;\n"
        "b := a[-43 + b] + 1; Writeln(IntToStr(b)); b := a[b = 1] + 1; end.",
        // An expression without its end, and one that stops at a stray token.
        "var a: integer; begin a := (1 + 2; end.",
        "var a: integer; begin a := 1 + 2 3; end.",
        // Break and Continue in every loop and through IF, CASE and nested blocks; the loop
        // variable and the counters after the loops tell where each loop ended.
        "var i, j, s: integer; begin s := 0;\n"
        "for i := 1 to 9 do begin if i = 6 then break; if i mod 2 = 0 then continue; s := s + i; end;\n"
        "Writeln(IntToStr(i) + ' ' + IntToStr(s));\n"
        "for i := 9 downto 1 do case i of 7: continue; 4: break; else s := s * 2 + i; end;\n"
        "Writeln(IntToStr(i) + ' ' + IntToStr(s)); j := 0;\n"
        "while j < 10 do begin j := j + 1; for i := 1 to 3 do begin if i = j then break; s := s - 1; end;\n"
        "  if j = 7 then break else if j > 4 then continue; s := s + 100; end;\n"
        "Writeln(IntToStr(i) + ' ' + IntToStr(j) + ' ' + IntToStr(s));\n"
        "repeat j := j - 1; if j = 5 then continue; if j = 2 then break; s := s + j; until j < 0;\n"
        "Writeln(IntToStr(j) + ' ' + IntToStr(s)); end.",
        // A Break outside any loop ends the routine's block; Exit ends the routine; both keep
        // the result so far.
        "function F(n: integer): integer; begin result := 1; if n > 2 then begin result := 2; break; end;\n"
        "result := 3; end;\n"
        "function G(n: integer): integer; begin result := n; while true do begin if n > 0 then exit; n := n "
        "+ 1; end; end;\n"
        "begin Writeln(IntToStr(F(1)) + IntToStr(F(5)) + IntToStr(G(4)) + IntToStr(G(-3))); end.",
        // The loop variable cannot be written in its loop, nor passed as a VAR argument; FOR
        // bounds read the variable as it is set by the first bound.
        "var i: integer; begin for i := 1 to 3 do if i = 2 then i := 5; end.",
        "var i: integer; procedure P(var x: integer); begin x := 0; end; begin for i := 1 to 3 do P(i); end.",
        "var i, z: integer; procedure Q; begin for i := i + 1 to 10 div z do z := 1; end;\n"
        "begin i := 4; for i := i + 1 to i * 2 do z := z + i; Writeln(IntToStr(i) + ' ' + IntToStr(z));\n"
        "z := 0; try Q; except Writeln(IntToStr(i) + ' ' + IntToStr(GetLastErrorPosition)); end;\n"
        "for i := 3 to 1 do z := 9; Writeln(IntToStr(i) + ' ' + IntToStr(z)); end.",
        // Recursion: frames kept between calls, a call inside its own arguments, a VAR
        // parameter passed down, a callee changing what the caller reads after it.
        "var g: integer;\n"
        "function Fib(n: integer): integer; begin if n < 2 then result := n else result := Fib(n - 1) + "
        "Fib(n - 2); end;\n"
        "procedure Count(var c: integer; n: byte); begin c := c + n; if n > 0 then Count(c, n - 1); end;\n"
        "function Side(x: integer): integer; begin g := g + x; result := g; end;\n"
        "var c: integer; begin Writeln(IntToStr(Fib(Fib(7)))); Count(c, 10); Writeln(IntToStr(c));\n"
        "g := 1; c := g + Side(5) + g; Writeln(IntToStr(c) + ' ' + IntToStr(g)); end.",
        // Too deep a recursion ends the run with the same error at the same place.
        "function D(n: integer): integer; begin if n = 0 then result := 0 else result := D(n - 1) + 1; end;\n"
        "begin Writeln(IntToStr(D(100))); Writeln(IntToStr(D(5000))); end.",
        // Errors raised deep in a call chain, caught in the middle, and passed on.
        "function A(n: integer): integer; begin if n = 3 then RaiseError(32771, 'deep'); result := 10 div (n "
        "- 4); end;\n"
        "function B(n: integer): integer; begin try result := A(n) + 1; except result := -GetLastErrorCode; "
        "end; end;\n"
        "begin Writeln(IntToStr(B(3)) + ' ' + IntToStr(B(4)) + ' ' + IntToStr(B(5))); "
        "Writeln(IntToStr(A(4))); end.",
        // CASE: the first branch with the value wins, selectors of other widths, labels of a
        // byte selector, an ELSE after a match.
        "var i, s: integer; b: byte; begin for i := 0 to 6 do case i of 1, 3: s := s + 1; 3, 4: s := s + "
        "10;\n"
        "5: begin s := s + 100; end; else s := s + 1000; end; Writeln(IntToStr(s)); b := 255;\n"
        "case b + 1 of 0: Writeln('zero'); 256: Writeln('wide'); end; case b of 255: Writeln('max'); end; "
        "end.",
        // Methods: fields of SELF before locals and globals, a local of the field's name,
        // virtual dispatch, VAR arguments, a method calling another, and the errors of a nil or
        // freed object.
        "type TB = class F: integer; procedure Add(n: integer); virtual; function Get: integer; procedure "
        "Twice(var x: integer); end;\n"
        "TD = class(TB) procedure Add(n: integer); override; end;\n"
        "var F: integer; b: TB; d: TD;\n"
        "procedure TB.Add(n: integer); begin F := F + n; end;\n"
        "procedure TD.Add(n: integer); var k: integer; begin k := n * 10; F := F + k; end;\n"
        "function TB.Get: integer; begin result := F; end;\n"
        "procedure TB.Twice(var x: integer); var F: integer; begin F := x; x := x + F; Add(1); end;\n"
        "var i, v: integer; begin F := 7; b := TB.Create; d := TD.Create; for i := 1 to 5 do begin b.Add(i); "
        "d.Add(i); end;\n"
        "v := 3; b.Twice(v); Writeln(IntToStr(b.Get) + ' ' + IntToStr(d.Get) + ' ' + IntToStr(v) + ' ' + "
        "IntToStr(F));\n"
        "b := d; b.Add(1); Writeln(IntToStr(b.Get)); d.Free; try b.Add(2); except "
        "Writeln(IntToStr(GetLastErrorCode)); end;\n"
        "b := nil; b.Add(3); end.",
        // Texts: a join keeps its left operand's type (an untyped parameter shows it), a Char
        // takes only a text of one character, a variable read before a call that changes it
        // gives its value from before the call, appends in place or not.
        "type TName = string; var n: TName; s: string; c: char;\n"
        "function Side(x: integer): string; begin n := n + '!'; result := IntToStr(x); end;\n"
        "begin n := 'a'; Writeln(GetType(n + 'b') + ' ' + GetType('b' + n) + ' ' + GetType(c + c));\n"
        "s := n + Side(1) + n; Writeln(s + ' ' + n); c := 'x'; s := c + c; c := Copy(s, 2, 1); Writeln(s + "
        "c);\n"
        "s := s + s + c; Writeln(s); if c < 'y' then Writeln('less'); if 'x' = c then Writeln('eq');\n"
        "c := s; end.",
        "var c: char; begin c := 'x'; if c = 'xy' then Writeln('?'); end.",
        // A routine's result held while a later operand calls the same place again.
        "function F(n: integer): string; begin if n = 0 then result := '.' else result := IntToStr(n) + "
        "F(n - 1) + IntToStr(n); end;\n"
        "begin Writeln(F(5)); Writeln(Copy(F(3), 2, 4) + F(2)); end.",
        "var c: char; function F: string; begin result := 'ab'; end; begin c := F; end.",
        // A branch not taken that holds a nested block is skipped by the walker's rules.
        "var i: integer; begin i := 0; if i > 0 then if i > 1 then begin i := 5; end else i := 6; "
        "Writeln(IntToStr(i)); end.",
    };
    for (const char* script : cases)
        expectAsTheReader(script);
}

// Host routines with a direct form, of every kind of parameter and result, served by their
// handler through KsCallDirect as a library's are. Their results leave their types' ranges, so
// both ways of calling them must truncate and round alike; Fail fails with its argument's code.
uint16_t directHandler(TKsEngine* e, void*, TProcedure* p, TKsVariant* result, TKsVarList* args)
{
    return KsCallDirect(p->Direct, e, p, result, args);
}
const struct {
    const char* declaration;
    TKsDirectFunction direct;
} kDirectRoutines[] = {
    { "function Wide(b: Boolean; c: Char; n: Byte; x: Double): Word",
        [](TKsDirectCall& call) -> uint16_t {
            call.value = (call.args[0].value ? 70000 : -3) + call.args[1].value * 7 + call.args[2].value
                + static_cast<int64_t>(call.args[3].real * 1000);
            return 0;
        } },
    { "function Shift(c: Char; b: Boolean): Char",
        [](TKsDirectCall& call) -> uint16_t {
            call.value = call.args[1].value ? call.args[0].value + 1 : call.args[0].value + 257;
            return 0;
        } },
    { "function Odd(n: Word; c: Char): Boolean",
        [](TKsDirectCall& call) -> uint16_t {
            call.value = (call.args[0].value + call.args[1].value) & 2; // 0 or 2, never 1
            return 0;
        } },
    { "function Third(x: Single; s: string): Single",
        [](TKsDirectCall& call) -> uint16_t {
            call.real = call.args[0].real / 3 + static_cast<long double>(call.args[1].text.size());
            return 0;
        } },
    { "function Fail(code: Word): string",
        [](TKsDirectCall& call) -> uint16_t {
            call.text->assign("never");
            return static_cast<uint16_t>(call.args[0].value);
        } },
    { "procedure Nothing(s: string)", [](TKsDirectCall&) -> uint16_t { return 0; } },
};

TEST(KsCompiled, HostRoutinesByTheirDirectFormMatchTheirHandlers)
{
    const std::string script
        = "var b: boolean; c: char; n: byte; w: word; x: double; y: single; s: string; l: longint;\n"
          "procedure Show; begin Writeln('E' + IntToStr(GetLastErrorCode) + '@' + "
          "IntToStr(GetLastErrorPosition)); end;\n"
          "begin b := true; c := 'A'; n := 200; x := 0.5; s := 'abc';\n"
          "w := Wide(b, c, n, x); l := Wide(not b, c, n + 100, 1.5) + 1; Writeln(IntToStr(w) + ' ' + "
          "IntToStr(l));\n"
          "c := Shift(c, b); Writeln(c + Shift('z', false) + Shift(Chr(255), b) + Shift(c, n > 100));\n"
          "c := Shift('z', false); Writeln(IntToStr(Ord(c)) + ' ' + IntToStr(Ord(Shift(c, b))));\n"
          "if Odd(3, 'b') then Writeln('odd'); b := Odd(w, c) or Odd(1, #1); if b then Writeln('T') else "
          "Writeln('F');\n"
          "y := Third(1, s); x := Third(y, 'q' + s) * 3; Writeln(FloatToStr(y) + ' ' + FloatToStr(x) + ' ' "
          "+ FloatToStr(Third(2, '')));\n"
          "try s := 'a' + Fail(32770) + 'b'; except Show; end; Writeln(s);\n"
          "try Writeln(Fail(0) + Fail(32773)); except Show; end;\n"
          "Nothing(s); Nothing('x' + Fail(0)); try Nothing(Fail(32772)); except Show; end;\n"
          "Writeln(Fail(14)); Writeln('not reached'); end.";
    const auto outputs = runBothWays(
        script,
        [](TKsEngine* e) {
            for (const auto& row : kDirectRoutines)
                if (TProcedure* p = e->RegisterRoutine(&directHandler, row.declaration))
                    p->Direct = row.direct;
        },
        2);
    EXPECT_EQ(outputs[true], outputs[false]);
    // The walker's run is what the handlers give, which the direct forms must match.
    EXPECT_NE(outputs[false].find("5619 1997\nB{"), std::string::npos) << outputs[false];
    EXPECT_NE(outputs[false].find("E32772@"), std::string::npos) << outputs[false];
    EXPECT_NE(outputs[false].find("run error 14"), std::string::npos) << outputs[false];
    EXPECT_EQ(outputs[false].find("not reached"), std::string::npos) << outputs[false];
}

// The built-ins called by their direct form: every one of them, with arguments of their
// parameters' types and of others a value parameter converts, nested in each other and in
// joins, as statements, failing, and giving long texts.
TEST(KsCompiled, DirectCallsMatchTheTokenReader)
{
    const char* const cases[] = {
        // Each built-in with a direct form, edge arguments included.
        "var s: string; i: integer; b: byte; x: extended; d: double;\n"
        "begin s := '  Hello, World  '; i := 3; b := 200; x := 2.5; d := 1.25;\n"
        "Writeln(IntToStr(Length(s)) + ' ' + IntToStr(Pos('World', s)) + ' ' + IntToStr(Pos('', s)) + ' '\n"
        "  + IntToStr(Pos('z', s)) + ' ' + IntToStr(Length('')));\n"
        "Writeln('[' + Trim(s) + '][' + Trim('   ') + '][' + Uppercase(s) + '][' + LowerCase(s) + ']');\n"
        "Writeln(Copy(s, i, 5) + '|' + Copy(s, -1, 4) + '|' + Copy(s, 40, 2) + '|' + Copy(s, 2, -1) + '|'\n"
        "  + Left(s, i) + '|' + Left(s, 0));\n"
        "Writeln(IntToStr(StrToInt(' -42', 7)) + ' ' + IntToStr(StrToInt('$ff', 0)) + ' '\n"
        "  + IntToStr(StrToInt('x', i)) + ' ' + IntToStr(StrToInt('99999999999', -1)));\n"
        "Writeln(Chr(b) + Chr(i + 62) + replicate('ab', 3) + replicate('', 3) + replicate('q', -2)\n"
        "  + StringOfChar('-', i) + Version);\n"
        "Writeln(FloatToStr(abs(-x)) + ' ' + FloatToStr(sqrt(x)) + ' ' + IntToStr(Round(x)) + ' '\n"
        "  + IntToStr(Round(3.5)) + ' ' + IntToStr(Trunc(-x)) + ' ' + IntToStr(Int(x)) + ' ' + IntToStr(Int(-x)));\n"
        "Writeln(FloatToStr(sin(d) + cos(d) + tan(d)) + ' ' + FloatToStr(PI) + ' ' + FloatToStr(sin(1e30)));\n"
        "Writeln(IntToStr(-2147483647 - 1) + ' ' + IntToStr(Length(IntToStr(i * 1000))));\n"
        "end.",
        // Arguments a value parameter converts: a Char, narrower and wider integers, integers and
        // other reals for an Extended; results into narrower and untyped variables.
        "var c: char; b: byte; w: word; l: longint; x: extended; d: double; v: variant; t: string;\n"
        "  k: cardinal;\n"
        "begin c := 'q'; b := 250; w := 65535; l := 300; d := 0.1; k := 4000000000;\n"
        "Writeln(Chr(k - 3999999900) + ' ' + IntToStr(Round(k / 2)) + ' ' + FloatToStr(k));\n"
        "try Writeln(IntToStr(Length(IntToStr(k)))); except Writeln('E' + IntToStr(GetLastErrorCode)); end;\n"
        "Writeln(IntToStr(Length(c)) + Uppercase(c) + Copy(c, 1, 1) + IntToStr(Pos(c, 'aqa')));\n"
        "Writeln(IntToStr(b) + ' ' + IntToStr(w) + ' ' + IntToStr(w + 1) + ' ' + IntToStr(b * 2));\n"
        "Writeln(FloatToStr(sqrt(l)) + ' ' + FloatToStr(abs(d)) + ' ' + IntToStr(Round(l)) + ' ' + FloatToStr(b));\n"
        "b := Length('abcdefghij') * 30; w := StrToInt('70000', 0); x := Length(t) + 0.5;\n"
        "Writeln(IntToStr(b) + ' ' + IntToStr(w) + ' ' + FloatToStr(x));\n"
        "v := Copy('variant', 2, 3); Writeln(v); v := Length('four'); Writeln(IntToStr(v)); c := Chr(l);\n"
        "Writeln(c); t := c + Chr(66) + Copy(t, 1, 0); Writeln(t); end.",
        // Failures: the code and position the reader gives, the run going on after EXCEPT, and a
        // conversion that the assignment rules refuse.
        "var i: integer; x: extended; s: string;\n"
        "procedure Show; begin Writeln('E' + IntToStr(GetLastErrorCode) + '@' + IntToStr(GetLastErrorPosition)); end;\n"
        "begin x := -1; i := 1000;\n"
        "try Writeln(FloatToStr(sqrt(x))); except Show; end;\n"
        "try Writeln(IntToStr(Int(1e20))); except Show; end;\n"
        "try Writeln(IntToStr(Round(3e9) + 1)); except Show; end;\n"
        "try s := 'a' + IntToStr(Trunc(x * 3e9)) + 'b'; except Show; end;\n"
        "try Writeln(IntToStr(Length(IntToStr(Round(x * 1e12))))); except Show; end;\n"
        "try s := 'c' + Chr(i); except Show; end;\n"
        "Writeln(s); Writeln(IntToStr(Length(s))); Writeln(Copy(s, sqrt(4), 1)); end.",
        // Called as statements, and between statements that change what they read.
        "var s: string; i: integer;\n"
        "begin s := 'abc'; Length(s); Uppercase(s); IntToStr(i); Writeln(s);\n"
        "for i := 1 to 3 do begin s := s + IntToStr(i) + Copy(s, 1, i); Writeln(s); end;\n"
        "s := Copy(s, 2, Length(s) - 2); Writeln(s); s := Uppercase(s) + LowerCase(s); Writeln(s); end.",
        // Results held while a later operand calls script code that changes the variables read,
        // or the same place again; direct calls around calls the general path makes.
        "var s: string; i: integer;\n"
        "function Bump: string; begin i := i + 10; s := s + '!'; result := 'b'; end;\n"
        "function R(n: integer): string; begin if n = 0 then result := '' else\n"
        "  result := Copy(IntToStr(n * 11), 1, 1) + R(n - 1) + Uppercase(Chr(96 + n)); end;\n"
        "begin s := 'x'; i := 1;\n"
        "Writeln(IntToStr(i) + s + Copy(s, 1, 1) + Bump + IntToStr(i) + s + Copy(s, 1, 5));\n"
        "Writeln(IntToStr(Length(s + Bump)) + ' ' + IntToStr(Pos(s, Bump + s)) + ' ' + Trim(Bump + ' '));\n"
        "Writeln(R(4) + R(2)); Writeln(IntToStr(Length(R(3))) + Copy(R(5), 2, 3)); end.",
        // Long texts: results past the size a call place keeps, and joined again.
        "var s, t: string; i: integer;\n"
        "begin s := replicate('a', 5000); t := Uppercase(s); Writeln(IntToStr(Length(t + s)));\n"
        "for i := 1 to 3 do begin t := Copy(t, 1, 3000) + LowerCase(Copy(t, 1, 2000)) + StringOfChar('z', i);\n"
        "Writeln(IntToStr(Length(t)) + Copy(t, 2999, 4)); end;\n"
        "Writeln(IntToStr(Length(Trim(' ' + s + ' '))) + ' ' + IntToStr(Pos('Az', Uppercase(t) + 'Az'))); end.",
    };
    for (const char* script : cases)
        expectAsTheReader(script);

    // Texts past the memory budget, made by a direct call.
    const char* const budget
        = "var s: string; i: integer; begin s := 'abcdefgh';\n"
          "for i := 1 to 20 do begin try begin s := s + Uppercase(s) + Copy(s, 1, Length(s)) end; except\n"
          "Writeln('E' + IntToStr(GetLastErrorCode) + '@' + IntToStr(GetLastErrorPosition) + ' '\n"
          "+ IntToStr(Length(s))); break; end; end;\n"
          "try Writeln(IntToStr(Length(replicate('x', 90000)))); except Writeln('R' + "
          "IntToStr(GetLastErrorCode)); end;\n"
          "try Writeln(IntToStr(Length(Uppercase(s)))); except Writeln('U' + IntToStr(GetLastErrorCode)); "
          "end; end.";
    KsTestHost compiled;
    Walker walker;
    compiled.engine.MemoryBudget = walker.engine.MemoryBudget = 100000;
    const std::string want = walker.run(budget);
    EXPECT_NE(want.find("32778"), std::string::npos) << want; // the budget refused
    EXPECT_EQ(compiled.run(budget), want) << budget;
    EXPECT_EQ(compiled.run(budget), want) << "(second run) " << budget;
}

} // namespace
