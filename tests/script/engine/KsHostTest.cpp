// The host interface: CallRoutine, the line callback and the stop code, units, resources,
// EXTERNAL binding, registration of routines, types and variables, and deep recursion.
#include <gtest/gtest.h>

#include <algorithm>

#include <malloc.h>

#include "KsTestHost.h"

namespace {

// Drives the script engine the way an embedding program does and checks what comes back. A script
// is loaded, callbacks or native routines answer the engine while it loads or runs, and the result
// is read from the error code, the globals or the collected output. A callback or native routine
// answers 0 to go on, while kErrStop ends the run or routine without an error. HostData is the
// pointer the callbacks receive, so a test that replaces it must not use routines that expect the
// test host there. OnUses runs during loading and has to be set before it.
class KsHost : public ::testing::Test {
protected:
    KsTestHost host;
    // Bound to the engine inside host, so host must stay declared above it: members are
    // initialised in the order of their declaration.
    TKsEngine& e = host.engine;

    void load(const char* script)
    {
        // ASSERT_TRUE returns from this helper only. After a failed load the calling test is
        // marked as failed but still runs its remaining lines.
        ASSERT_TRUE(e.LoadText(script)) << e.ErrorCode() << " at " << e.ErrorPos();
    }
};

TEST_F(KsHost, CallRoutineConvertsValuesAndReturnsTheResult)
{
    load("var calls: integer;\n"
         "function Add(a, b: integer): integer; begin calls := calls + 1; result := a + b; end;\n"
         "begin end.");
    // The names and types given here differ from the declaration on purpose: arguments are matched
    // by position. The call changes the list itself, so "X", a BYTE, is afterwards "A", a LONGINT.
    // The sum 200 + 100 = 300 also does not fit a BYTE, which shows that the addition works on the
    // converted values.
    TKsVarList args;
    TKsVariant* a = args.Add(CreateVariant(e.FindTypeByName("BYTE")), "X");
    a->V.Int = 200;
    TKsVariant* b = args.Add(CreateVariant(e.FindTypeByName("LONGINT")), "Y");
    b->V.Int = 100;
    TKsVariant* r = e.CallRoutine(e.FindRoutine("add"), &args);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(300, GetInteger(r));
    EXPECT_EQ(0, e.ErrorCode());
    EXPECT_EQ(2, args.Count()); // the RESULT entry is gone again
    EXPECT_EQ("A", args.GetName(0));
    EXPECT_EQ(tyLongInt, args.Get(0)->Kind());
    // The returned value belongs to the caller, unlike the arguments, which stay in the list.
    DestroyVariant(r);
}

TEST_F(KsHost, CallRoutineWritesThroughVarReferences)
{
    load("procedure Twice(var v: integer); begin v := v * 2; end; begin end.");
    // The list receives only a reference to target, so the test keeps ownership and destroys it
    // after the call. The doubled value, 21 * 2 = 42, is read from target itself and not from the
    // list.
    TKsVariant* target = CreateVariant(e.FindTypeByName("INTEGER"));
    target->V.Int = 21;
    TKsVarList args;
    args.Add(e.MakeReference(target), "V");
    // A procedure gives nullptr on success too, so only the error code tells success from failure.
    EXPECT_EQ(nullptr, e.CallRoutine(e.FindRoutine("Twice"), &args));
    EXPECT_EQ(0, e.ErrorCode());
    EXPECT_EQ(42, target->V.Int);
    DestroyVariant(target);
}

// For argument errors ErrorPos is no text position. It holds the index of the offending argument,
// counted from 0, or -1 when no single argument is to blame, as with a wrong count or a missing
// routine.
TEST_F(KsHost, CallRoutineArgumentErrors)
{
    load("procedure P(var v: integer; s: string); begin end; begin end.");
    TProcedure* p = e.FindRoutine("P");
    TKsVarList tooFew;
    EXPECT_EQ(nullptr, e.CallRoutine(p, &tooFew));
    EXPECT_EQ(kErrParameterError, e.ErrorCode());
    EXPECT_EQ(-1, e.ErrorPos());

    TKsVarList wrongVar; // a value where a reference is needed
    wrongVar.Add(CreateVariant(e.FindTypeByName("INTEGER")), "V");
    wrongVar.Add(CreateVariant(e.FindTypeByName("STRING")), "S");
    e.CallRoutine(p, &wrongVar);
    EXPECT_EQ(kErrParameterError, e.ErrorCode());
    EXPECT_EQ(0, e.ErrorPos());

    TKsVariant* i = CreateVariant(e.FindTypeByName("INTEGER"));
    TKsVarList wrongValue; // an integer cannot become a string
    // The first argument is a proper reference this time, so checking gets past index 0 and the
    // error names index 1, the integer given for a string.
    wrongValue.Add(e.MakeReference(i), "V");
    wrongValue.Add(CreateVariant(e.FindTypeByName("INTEGER")), "S");
    e.CallRoutine(p, &wrongValue);
    EXPECT_EQ(kErrParameterError, e.ErrorCode());
    EXPECT_EQ(1, e.ErrorPos());
    DestroyVariant(i);

    EXPECT_EQ(nullptr, e.CallRoutine(nullptr, &tooFew));
    EXPECT_EQ(kErrUnknownIdentifier, e.ErrorCode());
    EXPECT_EQ(-1, e.ErrorPos());
}

TEST_F(KsHost, CallRoutineOnAMethodNeedsSelf)
{
    load("begin end.");
    // Built-in methods are found under a name with a leading "!". The empty list lacks the object
    // to call the method on, which is reported like a wrong count, with position -1.
    TProcedure* className = e.FindRoutine("!CLASSNAME");
    ASSERT_NE(nullptr, className);
    TKsVarList args;
    e.CallRoutine(className, &args);
    EXPECT_EQ(kErrParameterError, e.ErrorCode());
    EXPECT_EQ(-1, e.ErrorPos());
}

TEST_F(KsHost, CallRoutineReportsScriptErrors)
{
    // An error raised inside the routine reaches the host through ErrorCode. Unlike the argument
    // errors above, it has a position in the script text and the module, here the program name in
    // upper case.
    load("program Ev; procedure Boom; begin RaiseError(32770, ''); end; begin end.");
    TKsVarList args;
    e.CallRoutine(e.FindRoutine("Boom"), &args);
    EXPECT_EQ(kErrOutOfRange, e.ErrorCode());
    EXPECT_EQ("EV", e.ErrorModule());
    EXPECT_GT(e.ErrorPos(), 0);
}

TEST_F(KsHost, LineCallbackSeesStatementPositionsAndStops)
{
    struct State {
        std::vector<int32_t> positions;
        // A negative value means never stop. With 10, the first ten calls answer 0 and the
        // eleventh answers kErrStop, because the position is stored before the size is compared.
        int stopAfter = -1;
    } st;
    e.HostData = &st;
    e.OnRunLine = [](void* h, TKsEngine*, int32_t pos) -> uint16_t {
        auto* s = static_cast<State*>(h);
        s->positions.push_back(pos);
        return s->stopAfter >= 0 && static_cast<int>(s->positions.size()) > s->stopAfter ? kErrStop : 0;
    };
    // The test host's Writeln reads its host data, so this test checks effects through globals.
    const std::string script
        = "var n: integer;\nbegin\n  n := 1;\n  n := 2;\n  while true do n := n + 1;\nend.";
    load(script.c_str());
    st.stopAfter = 10;
    // The loop has no end of its own, so the run returns only because of the callback. Being
    // stopped counts as success: RunScript gives true and the error code stays 0.
    EXPECT_TRUE(e.RunScript());
    EXPECT_EQ(0, e.ErrorCode());
    ASSERT_GE(st.positions.size(), 3u);
    EXPECT_EQ(static_cast<int32_t>(script.find("n := 1")), st.positions[0]);
    EXPECT_EQ(static_cast<int32_t>(script.find("n := 2")), st.positions[1]);
    EXPECT_EQ(
        static_cast<int32_t>(script.find("n := n + 1")), st.positions[2]); // before the body, not at WHILE
    TKsVariant* n = e.Globals().Get(e.Globals().Find("N"));
    EXPECT_GT(n->V.Int, 2);
}

TEST_F(KsHost, LineCallbackSeesTheSameStatementsOnEveryRun)
{
    // Branches not taken are skipped without a line check; a nested block inside a skipped part is
    // walked as before. Each position is shown by the script text that starts there.
    struct State {
        // The callback needs the script text to turn each position into something readable, so the
        // text travels with the trace in the same host data.
        std::string script;
        std::string seen;
    } st;
    st.script = "var i, t: integer;\n"
                "begin\n"
                "  t := 0;\n"
                "  for i := 1 to 4 do begin\n"
                "    if i mod 2 = 0 then begin\n"
                "      if i = 4 then begin t := t + 100; continue; end;\n"
                "      t := t + i;\n"
                "    end else begin\n"
                "      case i of 1: t := t + 1000; 3: begin t := t + 1; end; else t := 0; end;\n"
                "    end;\n"
                "  end;\n"
                "  while i > 2 do begin i := i - 1; if i = 3 then begin end else t := t - 1; end;\n"
                "  repeat i := i - 1; until i = 0;\n"
                "end.";
    e.HostData = &st;
    e.OnRunLine = [](void* h, TKsEngine*, int32_t pos) -> uint16_t {
        auto* s = static_cast<State*>(h);
        // Six characters are enough to tell the places apart: "begin" and its line break fill them
        // exactly, and "1: t :" shows a CASE label.
        s->seen += s->script.substr(static_cast<size_t>(pos), 6) + "|";
        return 0;
    };
    load(st.script.c_str());
    // The exact order of the calls, including places that are not the start of a statement. The
    // pass with i = 1 gives "begin", "if i m", "begin", "1: t :", "t := t", "3: beg": CASE labels
    // are reported, the word CASE is not. In the pass with i = 2, "else b" follows the finished
    // THEN part. A change in how the engine skips or walks branches shows up here even when the
    // results stay right.
    const char* expected
        = "t := 0|begin\n|if i m|begin\n|1: t :|t := t|3: beg|begin\n|if i m|if i =|t := t|else b|begin\n|if "
          "i m|begin\n|1: t :|3: beg|t := t|begin\n|if i m|if i =|t := t|begin |i := i|if i =|else t|begin "
          "|i := i|if i =|t := t|t := t|repeat|i := i|repeat|i := i|";
    // The second run uses the same loaded script, so anything the engine remembers from the first
    // run must not change the trace.
    for (int run = 0; run < 2; ++run) {
        st.seen.clear();
        EXPECT_TRUE(e.RunScript()) << e.ErrorCode();
        EXPECT_EQ(expected, st.seen) << "run " << run;
        // The FOR loop gives 1000, 1002, 1003 and 1103 for i = 1 to 4. The WHILE loop then takes i
        // from 4 to 3, where the empty branch leaves t alone, and to 2, where t drops to 1102.
        // Since the script sets t to 0 first, both runs end with the same value.
        EXPECT_EQ(1102, e.Globals().Get(e.Globals().Find("T"))->V.Int);
    }
}

// The stop is answered inside P, before "a := 2". P ends there with a = 1, and the main block goes
// on after the call and sets b to 3.
TEST_F(KsHost, StopCodeAnsweredOnceEndsOnlyTheRoutine)
{
    struct State {
        int32_t stopAt;
        bool done = false;
    } st;
    e.HostData = &st;
    e.OnRunLine = [](void* h, TKsEngine*, int32_t pos) -> uint16_t {
        auto* s = static_cast<State*>(h);
        if (!s->done && pos == s->stopAt) {
            s->done = true;
            return kErrStop;
        }
        return 0;
    };
    const char* script = "var a, b: integer;\nprocedure P; begin a := 1; a := 2; end;\nbegin P; b := 3; end.";
    // Positions are offsets from the start of the script text, so a plain find gives the value the
    // callback will see.
    st.stopAt = static_cast<int32_t>(std::string(script).find("a := 2"));
    load(script);
    EXPECT_TRUE(e.RunScript());
    EXPECT_EQ(1, e.Globals().Get(e.Globals().Find("A"))->V.Int);
    EXPECT_EQ(3, e.Globals().Get(e.Globals().Find("B"))->V.Int);
}

TEST_F(KsHost, LineCallbackErrorCodeStopsTheRun)
{
    // A code other than kErrStop is a real error: RunScript gives false and ErrorCode returns the
    // callback's code. As a is still 0, the callback is asked before the statement runs.
    e.OnRunLine = [](void*, TKsEngine*, int32_t) -> uint16_t { return kErrOutOfMemory; };
    load("var a: integer; begin a := 1; end.");
    EXPECT_FALSE(e.RunScript());
    EXPECT_EQ(kErrOutOfMemory, e.ErrorCode());
    EXPECT_EQ(0, e.Globals().Get(e.Globals().Find("A"))->V.Int);
}

TEST_F(KsHost, UnitCallbackDecidesUses)
{
    host.acceptUnits = false;
    EXPECT_FALSE(e.LoadText("uses Missing; begin end."));
    EXPECT_EQ(kErrUnitNotFound, e.ErrorCode());
    EXPECT_EQ(-1, e.MainBlockPos());

    // An engine without an OnUses callback fails differently from one whose callback refuses the
    // unit: the code is that of an unknown identifier, and ErrorParam holds the unit's name in
    // upper case.
    TKsEngine bare;
    EXPECT_FALSE(bare.LoadText("uses Missing; begin end."));
    EXPECT_EQ(kErrUnknownIdentifier, bare.ErrorCode());
    EXPECT_EQ("MISSING", bare.ErrorParam());
}

TEST_F(KsHost, FailedTokenizeLeavesNothingRunnable)
{
    // A good load comes first, so that there is something to lose. The failed one must clear the
    // main block and the registered routines as well, or the host could run parts of the previous
    // script.
    load("begin end.");
    EXPECT_NE(-1, e.MainBlockPos());
    EXPECT_FALSE(e.LoadText("begin x := 'open end."));
    EXPECT_EQ(kErrStringError, e.ErrorCode());
    EXPECT_EQ(-1, e.MainBlockPos());
    EXPECT_EQ(nullptr, e.FindRoutine("IntToStr"));
}

// A global because the free callback is a plain function with no state of its own. It outlives the
// test, which therefore clears it first.
std::vector<int> g_freed;
void freeTagged(void*, void* object)
{
    g_freed.push_back(*static_cast<int*>(object));
}
// Does nothing; only its address counts. A resource is valid only together with the callback it
// was added with, so asking with this one must give false.
void otherFree(void*, void*)
{
}

TEST_F(KsHost, ResourcesAreFreedNewestFirst)
{
    g_freed.clear();
    int a = 1, b = 2, c = 3;
    e.AddResource(&freeTagged, &a);
    e.AddResource(&freeTagged, &b);
    e.AddResource(&freeTagged, &c);
    EXPECT_TRUE(e.IsValidResource(&freeTagged, &b));
    EXPECT_FALSE(e.IsValidResource(&otherFree, &b));
    // Removing a resource does not call its free callback, so Cleanup frees 3 and then 1, and 2 is
    // missing from the record.
    e.RemoveResource(&b);
    EXPECT_FALSE(e.IsValidResource(&freeTagged, &b));
    e.Cleanup();
    EXPECT_EQ((std::vector<int> { 3, 1 }), g_freed);
    EXPECT_FALSE(e.IsValidResource(&freeTagged, &a));
}

// Answers through result and uses the return value for the error code, 0 meaning none. Ext(5) thus
// gives 5 + 1000 = 1005.
uint16_t externalHandler(TKsEngine*, void*, TProcedure*, TKsVariant* result, TKsVarList* args)
{
    SetInteger(result, GetInteger(args->Get(0)) + 1000);
    return 0;
}

TEST_F(KsHost, ExternalRoutinesNeedAResolver)
{
    const char* script = "function Ext(a: integer): integer; external 'lib.so' name 'ext_fn'; cdecl;\n"
                         "var r: integer; begin r := Ext(5); end.";
    // Without a resolver the script already fails at loading, not at the first call.
    EXPECT_FALSE(e.LoadText(script));
    EXPECT_EQ(kErrUnknownIdentifier, e.ErrorCode());

    struct Seen {
        std::string lib, conv, name;
    } seen;
    e.HostData = &seen;
    e.OnExternal = [](void* h, TKsEngine*, const std::string& lib, const std::string& conv,
                       TProcedure* routine, const std::string& name) {
        auto* s = static_cast<Seen*>(h);
        s->lib = lib;
        s->conv = conv;
        s->name = name;
        // The resolver has to fill in the routine itself, as the call later goes to Handler. The
        // library and the entry name arrive as written in the script, the calling convention in
        // upper case.
        routine->Implementation = 1;
        routine->Handler = &externalHandler;
        return true;
    };
    load(script);
    EXPECT_EQ("lib.so", seen.lib);
    EXPECT_EQ("CDECL", seen.conv);
    EXPECT_EQ("ext_fn", seen.name);
    EXPECT_TRUE(e.RunScript());
    EXPECT_EQ(1005, e.Globals().Get(e.Globals().Find("R"))->V.Int);
}

// Serves the declaration tests as a mere address, and as "Stopper" it ends a run without an error.
uint16_t hostProc(TKsEngine*, void*, TProcedure*, TKsVariant*, TKsVarList*)
{
    return kErrStop;
}

TEST_F(KsHost, RegistrationOfRoutinesTypesAndVariables)
{
    load("begin end.");
    // Three broken declarations: a number as parameter name, a missing colon and a string default
    // without its closing quote. Each is refused with nullptr.
    EXPECT_EQ(nullptr, e.RegisterRoutine(&hostProc, "procedure P(1: integer)"));
    EXPECT_EQ(nullptr, e.RegisterRoutine(&hostProc, "procedure P(a integer)"));
    EXPECT_EQ(nullptr, e.RegisterRoutine(&hostProc, "procedure P(s: string = 'x)"));
    TProcedure* p = e.RegisterRoutine(&hostProc, "procedure ComRead(var s: string; i: LongInt);");
    ASSERT_NE(nullptr, p);
    EXPECT_EQ("COMREAD", p->Name);
    EXPECT_EQ(2, ParamCount(p->Params));
    // Parameters are counted from 1. The "!" before the upper-case name marks a VAR parameter, so
    // code that compares names has to allow for it.
    EXPECT_EQ("!S", ParamName(p->Params, 1));
    EXPECT_EQ("I", ParamName(p->Params, 2));

    // Failed registrations answer nullptr and leave the error code at 0. A host that checks only
    // ErrorCode would miss them.
    EXPECT_EQ(nullptr, e.AddType("TBad", "array integer"));
    EXPECT_EQ(0, e.ErrorCode());
    EXPECT_EQ(nullptr, e.AddVariable("Bad", "TNothing", false));
    EXPECT_EQ(0, e.ErrorCode());
    EXPECT_EQ(nullptr, e.AddVariable("IntToStr", "integer", false)); // taken
}

TEST_F(KsHost, HostTypesAndVariablesReachScripts)
{
    // Replaces the test host's own callback, so the built-ins must be registered here too. It is
    // called for scripts without a USES clause and again at the second load, which is how Limit is
    // known there as well.
    e.OnUses = [](void*, TKsEngine* engine, const std::string&) -> uint16_t {
        RegisterBuiltins(*engine);
        engine->AddType("TNums", "array of integer");
        engine->AddVariable("Counter", "integer", false)->V.Int = 41;
        // The last argument makes the variable read-only for scripts, while the host can still set
        // it through the returned pointer. The second script loads, but its assignment to Limit
        // fails when it runs.
        engine->AddVariable("Limit", "integer", true)->V.Int = 7;
        engine->RegisterRoutine(&hostProc, "procedure Stopper");
        return 0;
    };
    load("var a: TNums; begin SetArrayLength(a, Limit); Counter := Counter + GetArrayLength(a); Stopper; "
         "end.");
    // Limit gives the array 7 elements, so Counter becomes 41 + 7 = 48. Stopper then answers
    // kErrStop, and the run still counts as a success.
    EXPECT_TRUE(e.RunScript());
    EXPECT_EQ(48, e.Globals().Get(e.Globals().Find("COUNTER"))->V.Int);
    load("begin Limit := 1; end.");
    EXPECT_FALSE(e.RunScript());
    EXPECT_EQ(kErrVariableExpected, e.ErrorCode());
}

const char* kRecursion = "var deepest: integer;\n"
                         "function f(n: integer): integer;\n"
                         "begin\n"
                         "  if n = 0 then result := 0 else result := f(n - 1) + 1;\n"
                         "end;\n"
                         "begin\n"
                         "  deepest := f(N);\n"
                         "end.";

std::string recursion(int n)
{
    std::string s = kRecursion;
    // The capital N is the placeholder. The search is case-sensitive, so it passes over "f(n:
    // integer)" and "f(n - 1)" and finds only the call in the main block.
    s.replace(s.find("f(N)"), 4, "f(" + std::to_string(n) + ")");
    return s;
}

TEST_F(KsHost, RecursionReachesTheBlockLimit)
{
    // 1000 nested blocks, as the script window allows, fit in the native stack.
    struct Depth {
        int32_t max = 0;
    } depth;
    e.HostData = &depth;
    e.OnRunLine = [](void* h, TKsEngine* engine, int32_t) -> uint16_t {
        auto* d = static_cast<Depth*>(h);
        d->max = std::max(d->max, engine->BlockDepth());
        return 0;
    };
    // Each level adds 1 to the result of the next and f(0) gives 0, so a depth of 400 returns 400
    // and stays under the limit. The second script goes far beyond it and must fail at exactly
    // 1000 blocks; max is kept over both runs.
    load(recursion(400).c_str());
    EXPECT_TRUE(e.RunScript()) << e.ErrorCode();
    EXPECT_EQ(400, e.Globals().Get(e.Globals().Find("DEEPEST"))->V.Int);
    load(recursion(100000).c_str());
    EXPECT_FALSE(e.RunScript());
    EXPECT_EQ(kErrOutOfMemory, e.ErrorCode());
    EXPECT_EQ(1000, depth.max);
}

TEST(KsHostStack, UnboundedRecursionEndsInAnErrorNotACrash)
{
    KsTestHost host;
    // The largest 32-bit value takes the block limit out of play, so the error must come from
    // another guard, before the native stack runs out.
    host.engine.MaxBlockDepth = 2147483647;
    ASSERT_TRUE(host.engine.LoadText(recursion(100000000).c_str()));
    EXPECT_FALSE(host.engine.RunScript());
    EXPECT_EQ(kErrOutOfMemory, host.engine.ErrorCode());
    // The engine is usable again afterwards.
    EXPECT_EQ("3\n", host.run("begin writeln(IntToStr(1 + 2)); end."));
}

uint16_t exhausting(TKsEngine*, void*, TProcedure*, TKsVariant*, TKsVarList*)
{
    // The exception leaves the native routine and passes through the engine, which has to turn it
    // into an error code for the host and unwind its own state.
    throw std::bad_alloc();
}

// Registers "procedure Exhaust", which throws as a failed allocation does.
void withExhaust(KsTestHost& host)
{
    // The previous callback is copied before it is replaced, since the new one calls it to
    // register the usual routines. Call this before loading a script: the names are added while a
    // script loads.
    auto system = host.engine.OnUses;
    host.engine.OnUses = [system](void* h, TKsEngine* engine, const std::string& unit) -> uint16_t {
        system(h, engine, unit);
        engine->RegisterRoutine(&exhausting, "procedure Exhaust");
        return 0;
    };
}

TEST(KsHostMemory, ExhaustionEndsTheRunWithOutOfMemory)
{
    KsTestHost host;
    withExhaust(host);
    TKsEngine& e = host.engine;
    // The first 22 characters are "before", a line break and "run error 32778"; what follows the
    // code is not compared. P puts a routine on the call stack, so the checks below show that it
    // was unwound.
    EXPECT_EQ("before\nrun error 32778",
        host.run("procedure P; begin Exhaust; end;\n"
                 "begin writeln('before'); P; writeln('after'); end.")
            .substr(0, 22));
    EXPECT_EQ(0, e.BlockDepth());
    EXPECT_EQ(nullptr, e.CurrentRoutine());
    EXPECT_EQ("fine\n", host.run("begin writeln('fine'); end."));
}

// What a TRY catches when memory runs out inside a property's getter or setter, a method called
// with arguments (on a variable or on what a function gave) or an INHERITED call passing the
// caller's arguments on: the argument lists and values of the calls it unwinds go back to the
// engine. Run 5000 times, a list lost on each way out would
// hold megabytes.
struct ExhaustRow {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    const char* statement; // run inside the TRY; a is a TA, c a TC
};

// In the inherited row TC.M hands its own arguments on to TA.M, so two calls are unwound. In the
// last row Me returns self, so M is called on a function's result and not on a variable.
const ExhaustRow kExhaustRows[] = {
    { "Setter", "a.P := i;" },
    { "Getter", "n := a.Q;" },
    { "MethodWithArguments", "a.M(i, 'text');" },
    { "InheritedWithTheCallersArguments", "c.M(i, 'text');" },
    { "MethodOfAFunctionsResult", "a.Me.M(i, 'text');" },
};

class KsHostMemoryRows : public ::testing::TestWithParam<ExhaustRow> { };

size_t heapInUse()
{
    // Bytes in allocated blocks as glibc counts them. Large blocks that malloc maps separately are
    // not part of this figure.
    return mallinfo2().uordblks;
}

TEST_P(KsHostMemoryRows, ExhaustionCaughtInsideACallLeavesNothingBehind)
{
    KsTestHost host;
    withExhaust(host);
    const std::string script
        = std::string("type TA = class F: integer;\n"
                      "  procedure SetP(Value: integer); function GetQ: integer; function Me: TA;\n"
                      "  procedure M(x: integer; t: string); virtual;\n"
                      "  property P: integer read F write SetP; property Q: integer read GetQ; end;\n"
                      "  TC = class(TA) procedure M(x: integer; t: string); override; end;\n"
                      "procedure TA.SetP(Value: integer); begin Exhaust; end;\n"
                      "function TA.GetQ: integer; begin Exhaust; end;\n"
                      "function TA.Me: TA; begin result := self; end;\n"
                      "procedure TA.M(x: integer; t: string); begin Exhaust; end;\n"
                      "procedure TC.M(x: integer; t: string); begin inherited; end;\n"
                      "var a: TA; c: TC; i, n, caught: integer;\n"
                      "begin a := TA.Create; c := TC.Create;\n"
                      "  for i := 1 to 5000 do try ")
        + GetParam().statement
        + " except caught := caught + 1; end;\n"
          "  writeln(IntToStr(caught)); a.Free; c.Free; end.";
    // The first run fills the engine's pools; the second must end where it began.
    ASSERT_EQ("5000\n", host.run(script));
    const size_t before = heapInUse();
    ASSERT_EQ("5000\n", host.run(script));
    const size_t after = heapInUse();
    // 64 KB over 5000 passes is about 13 bytes a pass, so a loss of even 16 bytes each time (80000
    // bytes) fails. The subtraction in the message cannot wrap, because it is evaluated only after
    // a failure, when after is the larger value.
    EXPECT_LT(after, before + (64u << 10)) << "grew by " << after - before << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Calls, KsHostMemoryRows, ::testing::ValuesIn(kExhaustRows),
    [](const ::testing::TestParamInfo<ExhaustRow>& info) { return std::string(info.param.name); });

TEST(KsErrorText, CodesAndParameters)
{
    // The codes are written as numbers, so a change in numbering fails here. For 3 and 37 a
    // parameter that is not empty follows after a colon, for 32777 it is the whole text, and a
    // code without a text gives "unknown error".
    EXPECT_EQ("no error", TKsEngine::ErrorText(0, ""));
    EXPECT_EQ("unknown identifier: Y", TKsEngine::ErrorText(3, "Y"));
    EXPECT_EQ("unknown identifier", TKsEngine::ErrorText(3, ""));
    EXPECT_EQ("unsatisfied forward: TA.DRAW", TKsEngine::ErrorText(37, "TA.DRAW"));
    EXPECT_EQ("string expected", TKsEngine::ErrorText(45, ""));
    EXPECT_EQ("bad value", TKsEngine::ErrorText(32777, "bad value"));
    EXPECT_EQ("out of memory", TKsEngine::ErrorText(32778, ""));
    EXPECT_EQ("unknown error", TKsEngine::ErrorText(32773, ""));
    EXPECT_EQ("unknown error", TKsEngine::ErrorText(999, ""));
    EXPECT_EQ("unknown error", TKsEngine::ErrorText(46, ""));
}

TEST(KsHostStack, PathologicalNestingEndsInAnError)
{
    KsTestHost host;
    const int depth = 200000;
    std::string expr = std::string(depth, '(') + "1" + std::string(depth, ')');
    // The nested expression passes loading and fails when it is evaluated, while the nested type
    // below fails during loading. Both must end with the out-of-memory code, 32778, and not
    // exhaust the native stack.
    EXPECT_EQ("run error 32778", host.run("var x: integer; begin x := " + expr + "; end.").substr(0, 15));
    std::string type;
    for (int i = 0; i < depth; ++i)
        type += "array of ";
    EXPECT_EQ("load error 32778", host.run("var a: " + type + "integer; begin end.").substr(0, 16));
}

// Names the host adds while a script runs: a routine of the host declares a global or a routine,
// and the names the script already looked up (and missed, or found elsewhere) must see it.
uint16_t noteLine(TKsEngine*, void* host, TProcedure*, TKsVariant*, TKsVarList* args)
{
    // The cast holds only while HostData still points to the test host, so tests that use this
    // routine leave that pointer alone.
    static_cast<KsTestHost*>(host)->output += GetString(args->Get(0)) + "\n";
    return 0;
}
uint16_t laterProc(TKsEngine*, void* host, TProcedure*, TKsVariant*, TKsVarList*)
{
    static_cast<KsTestHost*>(host)->output += "later\n";
    return 0;
}
uint16_t addNames(TKsEngine* e, void*, TProcedure*, TKsVariant*, TKsVarList*)
{
    // AddVariable gives nullptr for a name already taken, and its result is used at once, so a
    // script may call AddNames only once per load.
    e->AddVariable("Counter", "shortint", false)->V.Int = 120;
    e->AddVariable("Later2", "integer", false)->V.Int = 7;
    e->RegisterRoutine(&laterProc, "procedure Later");
    return 0;
}

struct HostNamesRow {
    const char* name;
    const char* script;
    // The whole output, compared exactly, including the line break after each value.
    const char* expected;
};

class KsHostNames : public ::testing::TestWithParam<HostNamesRow> { };

TEST_P(KsHostNames, ScriptSeesNamesAddedDuringTheRun)
{
    KsTestHost host;
    // Set before host.run, which loads the script. The names from AddNames are left out here,
    // because they must appear only during the run.
    host.engine.OnUses = [](void*, TKsEngine* engine, const std::string&) -> uint16_t {
        RegisterBuiltins(*engine);
        engine->RegisterErrorRoutines();
        engine->RegisterRoutine(&noteLine, "procedure Note(s: string)");
        engine->RegisterRoutine(&addNames, "procedure AddNames");
        return 0;
    };
    EXPECT_EQ(GetParam().expected, host.run(GetParam().script));
}

TEST_F(KsHost, NamesMissedInOneRunAreFoundInTheNext)
{
    // The same loaded script runs again after the host added the names it missed.
    load("begin Later; end.");
    // Loading succeeds although Later is unknown: the name is looked up only when the statement
    // runs. The second run, without a new load, must not rely on the earlier miss.
    EXPECT_FALSE(e.RunScript());
    EXPECT_EQ(kErrUnknownIdentifier, e.ErrorCode());
    ASSERT_NE(nullptr, e.RegisterRoutine(&laterProc, "procedure Later"));
    EXPECT_TRUE(e.RunScript()) << e.ErrorCode();
    EXPECT_EQ("later\n", host.output);
    load("var i: integer; begin i := 2; i := i * Extra + 1; Extra := i; end.");
    EXPECT_FALSE(e.RunScript());
    EXPECT_EQ(kErrUnknownIdentifier, e.ErrorCode());
    e.AddVariable("Extra", "byte", false)->V.Int = 200;
    EXPECT_TRUE(e.RunScript()) << e.ErrorCode();
    // With Extra at 200, i becomes 2 * 200 + 1 = 401, and storing that in a byte leaves 401 - 256
    // = 145. This also shows that a run keeps the value the host set beforehand.
    EXPECT_EQ(145, e.Globals().Get(e.Globals().Find("EXTRA"))->V.Int);
}

// In the loop row, k = 2 gives i = 2 + 120 = 122 and notes 124; k = 3 gives i = 3 + 122 = 125 and
// notes 128. In the shadowing row the local byte wraps, 250 + 10 becoming 4, and the added global
// stays at 120. In the last row F(2) never reaches the unknown names; after AddNames, F(3) is 3 *
// 7 + 120 = 141 and F(4) is 148.
const HostNamesRow kHostNamesRows[] = {
    { "AddedInALoop",
        "var k, i: integer;\n"
        "begin\n"
        "  for k := 1 to 3 do begin\n"
        "    if k = 2 then AddNames;\n"
        "    if k >= 2 then begin i := k + Counter; Counter := Counter + k; Later; end;\n"
        "    Note(IntToStr(k + i));\n"
        "  end;\n"
        "  Note(IntToStr(Counter));\n"
        "end.",
        "1\nlater\n124\nlater\n128\n125\n" },
    { "LocalKeepsShadowingTheAddedGlobal",
        "procedure P(n: integer);\n"
        "var Counter: byte;\n"
        "begin\n"
        "  Counter := 250 + n;\n"
        "  if n = 1 then AddNames;\n"
        "  Counter := Counter + 10;\n"
        "  Note(IntToStr(Counter));\n"
        "  if n < 3 then P(n + 1);\n"
        "  Note(IntToStr(Counter + n));\n"
        "end;\n"
        "begin\n"
        "  P(0);\n"
        "  Note(IntToStr(Counter));\n"
        "end.",
        "4\n5\n6\n7\n10\n8\n6\n4\n120\n" },
    { "AddedGlobalInsideARoutine",
        "function F(n: integer): integer;\n"
        "begin\n"
        "  if n > 2 then result := n * Later2 + Counter else result := -n;\n"
        "end;\n"
        "begin\n"
        "  Note(IntToStr(F(2)));\n"
        "  AddNames;\n"
        "  Note(IntToStr(F(3)));\n"
        "  Note(IntToStr(F(4)));\n"
        "end.",
        "-2\n141\n148\n" },
};

INSTANTIATE_TEST_SUITE_P(Table, KsHostNames, ::testing::ValuesIn(kHostNamesRows),
    [](const ::testing::TestParamInfo<HostNamesRow>& info) { return std::string(info.param.name); });

} // namespace
