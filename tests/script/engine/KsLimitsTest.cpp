// The engine under pressure: memory running out (a budget, and the real thing under an
// address-space limit), a small native stack, and very large single statements and declaration
// lists, which must load and run in linear time and still let the host in.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KsTestHost.h"

namespace {

size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Scripts that grow values past what the run may take; each catches the error and shows what
// was left of the value it was growing.
struct GrowthRow {
    const char* name;
    const char* script;
    const char* expected;
};

const GrowthRow kGrowthRows[] = {
    { "ArrayGrowth",
        "var a: array of integer;\n"
        "begin\n"
        "  SetArrayLength(a, 3); a[2] := 7;\n"
        "  try SetArrayLength(a, 30000000); except writeln(IntToStr(GetLastErrorCode)); end;\n"
        "  writeln(IntToStr(GetArrayLength(a)) + ' ' + IntToStr(a[2]));\n"
        "end.",
        "32778\n3 7\n" },
    { "ArrayLongerThanTheLimit",
        "var a: array of integer;\n"
        "begin\n"
        "  SetArrayLength(a, 1000);\n"
        "  try SetArrayLength(a, 1001); except writeln(IntToStr(GetLastErrorCode)); end;\n"
        "  writeln(IntToStr(GetArrayLength(a)));\n"
        "end.",
        "32778\n1000\n" },
    // StrGet reads the string in place (a value parameter would copy it), so the checks of
    // what is left take no memory themselves.
    { "StringDoubling",
        "var s: string; k: integer;\n"
        "begin\n"
        "  s := 'abc';\n"
        "  try repeat s := s + s; k := k + 1; until false;\n"
        "  except writeln(IntToStr(GetLastErrorCode)); end;\n"
        "  if StrGet(s, 3 shl k) = 'c' then writeln('kept');\n"
        "  try StrGet(s, (3 shl k) + 1); except writeln('no more'); end;\n"
        "  if k >= 10 then writeln('grew');\n"
        "end.",
        "32778\nkept\nno more\ngrew\n" },
    { "AppendInPlace",
        "var s, t: string; k: integer;\n"
        "begin\n"
        "  t := replicate('y', 1048576);\n"
        "  try repeat s := s + t + 'z'; k := k + 1; until false;\n"
        "  except writeln(IntToStr(GetLastErrorCode)); end;\n"
        "  if StrGet(s, k * 1048577) = 'z' then writeln('kept');\n"
        "  try StrGet(s, k * 1048577 + 1); except writeln('no more'); end;\n"
        "end.",
        "32778\nkept\nno more\n" },
    { "CopiesIntoAnArray",
        "var a: array of string; s: string; i: integer;\n"
        "begin\n"
        "  s := replicate('y', 1048576); SetArrayLength(a, 1000);\n"
        "  try for i := 0 to 999 do a[i] := s;\n"
        "  except writeln(IntToStr(GetLastErrorCode)); end;\n"
        "  if (i > 10) and (i < 999) and (Length(a[i]) = 0) then writeln('stopped part way');\n"
        "end.",
        "32778\nstopped part way\n" },
    { "ReplicateAndSetLength",
        "var s: string;\n"
        "begin\n"
        "  s := 'abc';\n"
        "  try s := replicate('x', 100000000); except writeln(IntToStr(GetLastErrorCode)); end;\n"
        "  try SetLength(s, 200000000); except writeln(IntToStr(GetLastErrorCode)); end;\n"
        "  writeln(s);\n"
        "end.",
        "32778\n32778\nabc\n" },
    // A library routine's long result counts against the budget when it comes back.
    { "LongRoutineResults",
        "var s, t, u: string;\n"
        "begin\n"
        "  s := replicate('x', 20000000);\n"
        "  t := Uppercase(s);\n"
        "  try u := LowerCase(t); except writeln(IntToStr(GetLastErrorCode)); end;\n"
        "  writeln(IntToStr(Length(t)) + ' ' + IntToStr(Length(u)));\n"
        "end.",
        "32778\n20000000 0\n" },
};

class KsMemoryBudget : public ::testing::TestWithParam<GrowthRow> { };

TEST_P(KsMemoryBudget, GrowthBeyondTheBudgetIsOutOfMemoryAndLeavesTheValue)
{
    KsTestHost host;
    host.engine.MemoryBudget = 64u << 20;
    host.engine.MemoryInUse = heapInUse;
    host.engine.MaxArrayLength = 1000000;
    if (std::string(GetParam().name) == "ArrayLongerThanTheLimit")
        host.engine.MaxArrayLength = 1000;
    EXPECT_EQ(GetParam().expected, host.run(GetParam().script));
    // Everything the run held went with it, and the engine runs the next script.
    EXPECT_EQ("again\n", host.run("begin writeln('again'); end."));
}

INSTANTIATE_TEST_SUITE_P(Scripts, KsMemoryBudget, ::testing::ValuesIn(kGrowthRows),
    [](const ::testing::TestParamInfo<GrowthRow>& info) { return std::string(info.param.name); });

size_t virtualSize()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Without a budget, under an address-space limit: allocations really fail, deep inside the engine
// and the library, and the run still ends in a clean error 32778 the script can catch (no
// exception escapes, no clean-up throws).
void runRowsUnderAnAddressSpaceLimit()
{
    KsTestHost host;
    const rlimit limit { virtualSize() + (768u << 20), RLIM_INFINITY };
    setrlimit(RLIMIT_AS, &limit);
    std::string got, expected;
    for (const std::string name : { "ArrayGrowth", "StringDoubling", "AppendInPlace" })
        for (const GrowthRow& row : kGrowthRows)
            if (name == row.name) {
                got += host.run(row.script);
                expected += row.expected;
            }
    got += host.run("begin writeln('again'); end.");
    expected += "again\n";
    std::fprintf(stderr, "%s", got.c_str());
    std::exit(got == expected ? 0 : 1);
}

TEST(KsMemoryExhaustion, RealExhaustionIsACatchableOutOfMemory)
{
    EXPECT_EXIT(runRowsUnderAnAddressSpaceLimit(), ::testing::ExitedWithCode(0), "again");
}

// Runs ks_run on a script in a child process with the given stack limit; answers what it printed
// and its wait status.
std::pair<std::string, int> runWithStackLimit(const std::string& script, rlim_t stackBytes)
{
    const auto dir = std::filesystem::temp_directory_path() / ("ks_limits_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "deep.ksc";
    std::ofstream(file, std::ios::binary) << script;
    int fds[2];
    if (pipe(fds) != 0)
        return { "pipe failed", -1 };
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        const rlimit limit { stackBytes, stackBytes };
        setrlimit(RLIMIT_STACK, &limit);
        execl(KS_RUN_PATH, KS_RUN_PATH, file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = -1;
    waitpid(pid, &status, 0);
    std::filesystem::remove_all(dir);
    return { out, status };
}

struct StackRow {
    const char* name;
    std::string script;
    const char* expectedStart;
};

std::string nested(const std::string& open, const std::string& middle, const std::string& close, int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += open;
    s += middle;
    for (int i = 0; i < depth; ++i)
        s += close;
    return s;
}

class KsSmallStack : public ::testing::TestWithParam<StackRow> { };

TEST_P(KsSmallStack, DeepNestingUnderA4MiBStackIsAnErrorNotACrash)
{
    const auto [out, status] = runWithStackLimit(GetParam().script, 4u << 20);
    ASSERT_TRUE(WIFEXITED(status)) << "ks_run ended by signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(GetParam().expectedStart, out.substr(0, std::string(GetParam().expectedStart).size())) << out;
}

const StackRow kStackRows[] = {
    { "Parentheses", "var x: integer; begin x := " + nested("(", "1", ")", 200000) + "; end.",
        "run error 32778 MAIN(" },
    { "ArrayTypes", "var a: " + nested("array of ", "integer", "", 200000) + "; begin end.",
        "load error 32778 MAIN(" },
    { "ShallowStillRuns", "begin writeln(IntToStr(" + nested("(", "1", ")", 2000) + ")); end.", "1\n" },
};

INSTANTIATE_TEST_SUITE_P(Scripts, KsSmallStack, ::testing::ValuesIn(kStackRows),
    [](const ::testing::TestParamInfo<StackRow>& info) { return std::string(info.param.name); });

// One statement or one declaration list of hundreds of thousands of parts: the value is right,
// and (a regression guard for quadratic work, not a timing) it finishes in well under a second
// where quadratic work would take minutes.
TEST(KsLargeStatements, FlatExpressionOfManyTermsComputesItsValue)
{
    const int terms = 300000;
    std::string expr = "0";
    int32_t expected = 0;
    for (int i = 1; i <= terms; ++i) {
        // Products bind before sums: i * 3 is added or taken away whole.
        const int32_t product = i * 3;
        if (i % 2) {
            expr += " + " + std::to_string(i) + " * 3";
            expected += product;
        } else {
            expr += " - " + std::to_string(i) + " * 3";
            expected -= product;
        }
    }
    KsTestHost host;
    EXPECT_EQ(std::to_string(expected) + "\n",
        host.run("var x: integer; begin x := " + expr + "; writeln(IntToStr(x)); end."));
}

TEST(KsLargeStatements, LongVarListLoadsAndFindsDuplicates)
{
    const int names = 200000;
    std::string list;
    for (int i = 0; i < names; ++i)
        list += (i ? ", v" : "v") + std::to_string(i);
    KsTestHost host;
    EXPECT_EQ("12\n",
        host.run(
            "var " + list + ": integer; begin v199999 := 5; v0 := 7; writeln(IntToStr(v199999 + v0)); end."));
    const std::string withDuplicate = "var " + list + ", v150000: integer; begin end.";
    EXPECT_EQ("load error 7 ", host.run(withDuplicate).substr(0, 13));
}

TEST(KsLargeStatements, TheHostIsPolledInsideOneLongStatement)
{
    KsTestHost host;
    int polls = 0;
    uint16_t answer = 0;
    host.engine.OnPoll = [&](void*, TKsEngine*) -> uint16_t {
        ++polls;
        return answer;
    };
    std::string expr = "0";
    for (int i = 0; i < 100000; ++i)
        expr += " + 1";
    const std::string script = "var x: integer; a: array of integer;\n"
                               "begin x := "
        + expr
        + "; writeln(IntToStr(x));\n"
          "  SetArrayLength(a, 1000000); writeln(IntToStr(GetArrayLength(a))); end.";
    EXPECT_EQ("100000\n1000000\n", host.run(script));
    EXPECT_GE(polls, 100000 / 4096 + 1000000 / 65536);

    // A stop answered inside the expression ends the run there.
    answer = 32773;
    polls = 0;
    EXPECT_EQ("", host.run(script));
    EXPECT_EQ(1, polls);
}

// A record type of hundreds of thousands of fields, each declared on its own: it loads (in linear
// time, like the VAR list) and its first and last fields are found. Half a million fields load in
// about a second; checked against every field before, they took minutes, past the test's timeout.
std::string manyFieldRecord(int fields, const std::string& extra = {})
{
    std::string s = "type R = record ";
    for (int i = 0; i < fields; ++i)
        s.append("f").append(std::to_string(i)).append(": integer; ");
    const std::string last = "v.f" + std::to_string(fields - 1);
    s.append(extra).append("end; var v: R;\nbegin ").append(last);
    s.append(" := 5; v.f0 := 7; writeln(IntToStr(").append(last).append(" + v.f0)); end.");
    return s;
}

TEST(KsLargeStatements, RecordOfManyFieldsLoads)
{
    KsTestHost host;
    EXPECT_EQ("12\n", host.run(manyFieldRecord(500000)));
}

struct FieldDuplicateRow {
    const char* name;
    std::string extra; // field declarations after f0 .. f199999
    size_t nameAt; // where the repeated name stands in extra
    friend void PrintTo(const FieldDuplicateRow& r, std::ostream* os) { *os << r.name; }
};

class KsRecordDuplicate : public ::testing::TestWithParam<FieldDuplicateRow> { };

// A field name given twice is a duplicate at its second place, whether it repeats the first
// field, one in the middle or the last, alone or inside a group of names.
TEST_P(KsRecordDuplicate, IsReportedAtTheRepeatedName)
{
    const FieldDuplicateRow& row = GetParam();
    const std::string script = manyFieldRecord(200000, row.extra);
    const size_t at = script.rfind(row.extra) + row.nameAt;
    KsTestHost host;
    EXPECT_EQ("load error 7 MAIN(" + std::to_string(at) + ") duplicate identifier\n", host.run(script));
}

INSTANTIATE_TEST_SUITE_P(Fields, KsRecordDuplicate,
    ::testing::Values(FieldDuplicateRow { "First", "f0: integer; ", 0 },
        FieldDuplicateRow { "Middle", "f100000: integer; ", 0 },
        FieldDuplicateRow { "Last", "f199999: integer; ", 0 },
        FieldDuplicateRow { "InAGroup", "g1, f100000, g2: integer; ", 4 },
        FieldDuplicateRow { "WithinItsGroup", "g1, g2, g1: integer; ", 8 }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Names stem0 .. stem{count-1} joined by `sep`, and `extra` after them.
std::string nameList(const char* stem, int count, const char* sep, const std::string& extra)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s.append(i ? sep : "").append(stem).append(std::to_string(i));
    return s + extra;
}

struct LongListRow {
    const char* name;
    std::string (*script)(const std::string& names);
    const char* stem;
    const char* sep; // between two names
    friend void PrintTo(const LongListRow& r, std::ostream* os) { *os << r.name; }
};

class KsLongList : public ::testing::TestWithParam<LongListRow> { };

constexpr int kLongList = 300000;

// An enumeration, a routine heading, a procedure type and a class of hundreds of thousands of
// names load (each name checked against those before it in linear time; checked one by one they
// took minutes), and a name repeated at the end is a duplicate at its second place.
TEST_P(KsLongList, LoadsAndStillFindsADuplicateAtTheEnd)
{
    const LongListRow& row = GetParam();
    KsTestHost host;
    EXPECT_EQ("ok\n", host.run(row.script(nameList(row.stem, kLongList, row.sep, {}))));
    const std::string repeat = std::string(row.sep) + row.stem + "0";
    const std::string script = row.script(nameList(row.stem, kLongList, row.sep, repeat));
    const size_t at = script.rfind(repeat) + std::string_view(row.sep).size();
    KsTestHost again;
    EXPECT_EQ("load error 7 MAIN(" + std::to_string(at) + ") duplicate identifier\n", again.run(script));
}

INSTANTIATE_TEST_SUITE_P(Declarations, KsLongList,
    ::testing::Values(
        LongListRow { "Enumeration",
            [](const std::string& names) { return "type E = (" + names + ");\nbegin writeln('ok'); end."; }, "e",
            ", " },
        LongListRow { "RoutineHeading",
            [](const std::string& names) {
                return "procedure P(" + names + ": integer);\nbegin end;\nbegin writeln('ok'); end.";
            },
            "p", ", " },
        LongListRow { "ProcedureType",
            [](const std::string& names) {
                return "type T = procedure(" + names + ": integer);\nbegin writeln('ok'); end.";
            },
            "p", ", " },
        // each field declared on its own, so each is checked against the class's members
        LongListRow { "ClassFields",
            [](const std::string& names) {
                return "type TC = class private " + names + ": integer; end;\nbegin writeln('ok'); end.";
            },
            "f", ": integer; " }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
