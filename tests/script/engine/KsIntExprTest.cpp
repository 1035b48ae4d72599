// Plain integer expressions (typed variables and literals joined by + - * DIV MOD and at most
// one comparison) give the same values whether or not a WITH is open: inside a WITH every name
// goes through the general evaluation, outside it the engine may take its shortcut. Expressions
// come from a fixed-seed generator, so every run checks the same few thousand cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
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

const char* const kTypes[] = { "byte", "shortint", "word", "smallint", "cardinal", "longint" };
// Operand variables never change; none of them is 0 in any width, so DIV and MOD always work.
const char* const kValues[] = { "1", "-1", "3", "-7", "127", "-128", "255", "257", "-129", "32767", "-32767",
    "65535", "65537", "2147483647", "-2147483647", "100001", "4000001", "-4000001" };
const char* const kLiterals[] = { "0", "2", "10", "127", "128", "200", "255", "256", "300", "32767", "32768",
    "40000", "65535", "65536", "70000", "2147483647", "$FF", "$FFFF", "$7FFFFFFF", "3000000000" };
// Divisor literals: not 0 in any width.
const char* const kDivisors[] = { "1", "3", "7", "$7F", "255", "257", "65537" };
const char* const kOps[] = { "+", "-", "*", "+", "-", "*", "div", "mod" };
const char* const kComparisons[] = { "=", "<>", "<", ">", "<=", ">=" };
constexpr int kVars = 8;

template <typename T, size_t N> const char* pick(Lcg& r, T (&a)[N])
{
    return a[r.below(N)];
}

std::string operand(Lcg& r, bool divisor)
{
    if (r.below(3) < 2) {
        std::string name = "v";
        name += static_cast<char>('0' + r.below(kVars));
        return name;
    }
    return divisor ? pick(r, kDivisors) : pick(r, kLiterals);
}

std::string expression(Lcg& r, int operands)
{
    std::string s = operand(r, false);
    for (int i = 1; i < operands; ++i) {
        const std::string op = pick(r, kOps);
        s += " " + op + " " + operand(r, op == "div" || op == "mod");
    }
    return s;
}

// One script: declarations, the operand values, then `statements` statements whose body is
// either plain or inside `with rec do begin ... end`.
std::string script(uint32_t seed, int statements, bool inWith)
{
    Lcg r(seed);
    std::ostringstream s;
    s << "type TR = record unused: integer; end;\nvar rec: TR;";
    for (int i = 0; i < kVars; ++i)
        s << " v" << i << ": " << pick(r, kTypes) << ";";
    for (int i = 0; i < 6; ++i)
        s << " d" << i << ": " << kTypes[i] << ";";
    s << "\nbegin\n";
    for (int i = 0; i < kVars; ++i)
        s << "  v" << i << " := " << pick(r, kValues) << ";\n";
    if (inWith)
        s << "with rec do begin\n";
    for (int k = 0; k < statements; ++k) {
        const int n = 2 + static_cast<int>(r.below(5));
        switch (r.below(3)) {
        case 0: {
            std::string d = "d";
            d += static_cast<char>('0' + r.below(6));
            s << "  " << d << " := " << expression(r, n) << "; Writeln('" << k << " ' + IntToStr(" << d
              << "));\n";
            break;
        }
        case 1: {
            const int left = 1 + static_cast<int>(r.below(static_cast<uint32_t>(n - 1)));
            s << "  if " << expression(r, left) << " " << pick(r, kComparisons) << " "
              << expression(r, n - left) << " then Writeln('" << k << " t') else Writeln('" << k << " f');\n";
            break;
        }
        default:
            s << "  Writeln('" << k << " ' + IntToStr(" << expression(r, n) << "));\n";
        }
    }
    if (inWith)
        s << "end;\n";
    s << "end.\n";
    return s.str();
}

TEST(KsIntExpr, SameValuesWithAndWithoutShortcut)
{
    constexpr int kStatements = 300;
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        KsTestHost plainHost, withHost;
        const std::string plain = plainHost.run(script(seed, kStatements, false));
        const std::string general = withHost.run(script(seed, kStatements, true));
        ASSERT_EQ(std::string::npos, general.find("error")) << "seed " << seed << ":\n" << general;
        if (general == plain)
            continue;
        // Name the first statement whose output differs.
        std::istringstream a(general), b(plain), text(script(seed, kStatements, false));
        std::string la, lb, line;
        while (std::getline(a, la) && std::getline(b, lb) && la == lb) { }
        std::string mark(1, '\'');
        mark.append(la, 0, la.find(' '));
        mark += ' ';
        while (std::getline(text, line) && line.find(mark) == std::string::npos) { }
        FAIL() << "seed " << seed << ": " << line << "\n  general: " << la << "\n  shortcut: " << lb;
    }
}

} // namespace
