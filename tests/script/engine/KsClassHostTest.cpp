// Host classes: AddClass with one handler per class, native objects kept as engine resources,
// a host constructor calling its parent's through CallRoutine, script classes built on host
// classes, events fired back into the script, and the string list's field check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KsTestHost.h"

namespace {

// The host's side: native counters, and a log of what happened to them.
struct Natives {
    // Counters created and not yet deleted; both ways of deleting one, freeCounter and the
    // "!DESTROY" branch, take it out.
    std::vector<int*> alive;
    // Tells the two ways apart: "free N" comes from the engine's resource callback, "destroy N"
    // from the script's destructor call. N is the value at that moment.
    std::vector<std::string> log;
};

// Besides deleting, this function's address identifies the kind of resource: AddResource and
// IsValidResource are both given it. The value is logged before the delete because it can't be
// read afterwards.
void freeCounter(void* host, void* object)
{
    auto* n = static_cast<Natives*>(host);
    n->log.push_back("free " + std::to_string(*static_cast<int*>(object)));
    std::erase(n->alive, static_cast<int*>(object));
    delete static_cast<int*>(object);
}

// TCounter: the pattern of a control library's base class.
uint16_t counterCall(TKsEngine* e, void* host, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    auto* n = static_cast<Natives*>(host);
    TKsObject* self = TKsEngine::SelfObject(args);
    // The counter pointer lives in the script object's own FNative field. An object without that
    // field is refused before any pointer is read.
    TKsVariant* native = e->ObjectField(self, "FNative");
    if (!native)
        return kErrCommandNotSupported;
    const std::string& name = routine->Name;
    if (name == "!CREATE") {
        // Argument 0 is the object itself, so Start is argument 1.
        auto* c = new int(static_cast<int>(GetInteger(Deref(args->Get(1)))));
        native->V.Pair = { c, n };
        n->alive.push_back(c);
        // Registering the counter lets the engine's clean-up delete it when the script never frees
        // the object.
        e->AddResource(&freeCounter, c);
        return 0;
    }
    auto* c = static_cast<int*>(native->V.Pair.A);
    // The pointer is null after "!DESTROY", and one that is no longer registered is refused too,
    // so the branches below can dereference c.
    if (!c || !e->IsValidResource(&freeCounter, c))
        return kErrCommandNotSupported;
    if (name == "!BUMP") {
        ++*c;
        // An event handler stored in a field is called back with the object as Sender.
        TKsVariant* handler = e->ObjectField(self, "FOnBump");
        // With no handler assigned the pointer is null, and the bump succeeds without firing an
        // event.
        if (handler && handler->V.Pair.A) {
            TKsVarList eventArgs;
            eventArgs.Add(e->NewObjectValue(self), "SENDER");
            DestroyVariant(e->CallRoutine(static_cast<TProcedure*>(handler->V.Pair.A), &eventArgs));
            // An error raised inside the script's handler becomes the result of Bump.
            return e->ErrorCode();
        }
        return 0;
    }
    if (name == "!VALUE") {
        SetInteger(result, *c);
        return 0;
    }
    if (name == "!DESCRIBE") {
        SetString(result, "counter");
        return 0;
    }
    if (name == "!DESTROY") {
        // Unregistering comes before the delete; otherwise the clean-up would call freeCounter on
        // a counter that is already gone.
        e->RemoveResource(c);
        n->log.push_back("destroy " + std::to_string(*c));
        std::erase(n->alive, c);
        delete c;
        // Clearing the field makes a later method call on the same object stop at the null check
        // above.
        native->V.Pair = { nullptr, nullptr };
        return 0;
    }
    return kErrCommandNotSupported;
}

// TTen: a host class derived from TCounter whose constructor runs TCounter's with 10.
uint16_t tenCall(TKsEngine* e, void*, TProcedure* routine, TKsVariant*, TKsVarList* args)
{
    if (routine->Name != "!CREATE")
        return kErrCommandNotSupported;
    TProcedure* parentCreate = e->FindMethod(e->FindTypeByName("TCounter"), "Create");
    if (!parentCreate)
        return kErrCommandNotSupported;
    TKsVarList parentArgs;
    // The parent's constructor gets the same object as SELF, so counterCall stores the new counter
    // in this object's FNative. SELF must be added before START, since counterCall reads the start
    // value at index 1.
    parentArgs.Add(e->NewObjectValue(TKsEngine::SelfObject(args)), "SELF");
    TKsVariant* start = parentArgs.Add(CreateVariant(e->FindTypeByName("Integer")), "START");
    SetInteger(start, 10);
    DestroyVariant(e->CallRoutine(parentCreate, &parentArgs));
    return e->ErrorCode();
}

// Reuses KsTestHost's engine but replaces its host data and its OnUses, so the scripts see the two
// counter classes and the handlers work on natives.
class KsClassHost : public ::testing::Test {
protected:
    KsClassHost()
    {
        // The handlers cast their host pointer to Natives. KsTestHost's own writeln would cast it
        // to KsTestHost, which is why this fixture registers another one.
        host.engine.HostData = &natives;
        host.engine.OnUses = [this](void*, TKsEngine* e, const std::string& unit) -> uint16_t {
            if (unit != "SYSTEM")
                return 0;
            RegisterBuiltins(*e);
            RegisterStringListClass(*e);
            e->RegisterRoutine(&KsClassHost::writeln, "procedure Writeln(s: string)");
            // The event type is added before TCounter, whose declaration names it, and TCounter
            // before TTen, which derives from it.
            e->AddType("TBumpEvent", "procedure(Sender: TObject)");
            counterType = e->AddClass("TCounter",
                "class private FNative: ResourcePointer; protected FOnBump: TBumpEvent; "
                "public constructor Create(Start: Integer); destructor Destroy; override; "
                "procedure Bump; function Value: Integer; function Describe: string; virtual; "
                "property Count: Integer read Value; property OnBump: TBumpEvent read FOnBump write FOnBump; "
                "end;",
                &counterCall);
            tenType = e->AddClass("TTen", "class(TCounter) public constructor Create; end;", &tenCall);
            return 0;
        };
    }

    std::string run(const std::string& script)
    {
        out.clear();
        TKsEngine& e = host.engine;
        if (!e.LoadText(script))
            out += "load error " + std::to_string(e.ErrorCode()) + "\n";
        else if (!e.RunScript())
            out += "run error " + std::to_string(e.ErrorCode()) + "\n";
        // The error code is read before this clean-up. Cleaning up before returning lets the tests
        // find the "free" entries already in natives.log.
        e.Cleanup();
        return out;
    }

    static uint16_t writeln(TKsEngine*, void*, TProcedure*, TKsVariant*, TKsVarList* args)
    {
        // The host pointer is Natives here and has no output text, so the running fixture is
        // reached through the static pointer that SetUp fills.
        current->out += GetString(args->Get(0)) + "\n";
        return 0;
    }

    void SetUp() override { current = this; }

    static inline KsClassHost* current = nullptr;
    KsTestHost host;
    Natives natives;
    TTypeRec* counterType = nullptr;
    TTypeRec* tenType = nullptr;
    std::string out;
};

TEST_F(KsClassHost, HostMethodsReachTheHandlerWithSelf)
{
    // Create(3) prints 3, Bump makes it 4, and Count reads it through Value. The script never
    // frees the object, so the clean-up logs "free 4".
    EXPECT_EQ("3\n4\n",
        run("var c: TCounter;\n"
            "begin c := TCounter.Create(3); writeln(IntToStr(c.Value)); c.Bump;\n"
            "  writeln(IntToStr(c.Count)); end."));
    ASSERT_NE(nullptr, counterType);
    EXPECT_TRUE(natives.alive.empty());
    EXPECT_EQ((std::vector<std::string> { "free 4" }), natives.log);
}

TEST_F(KsClassHost, CleanupFreesWhatTheScriptLeftAndDestroyFreesAtOnce)
{
    EXPECT_EQ("",
        run("var a, b, c: TCounter;\n"
            "begin a := TCounter.Create(1); b := TCounter.Create(2); c := TCounter.Create(3);\n"
            "  b.Free; end."));
    // Newest first at the clean-up; the one the script freed went at once.
    EXPECT_EQ((std::vector<std::string> { "destroy 2", "free 3", "free 1" }), natives.log);
    EXPECT_TRUE(natives.alive.empty());
}

TEST_F(KsClassHost, AHostDestroyLeavesTheObjectKnownButWithoutItsNative)
{
    // Free runs "!DESTROY", which nulls FNative; Bump still reaches counterCall, which returns
    // kErrCommandNotSupported, and the run ends with that error.
    EXPECT_EQ("run error 32772\n",
        run("var a: TCounter;\n"
            "begin a := TCounter.Create(1); a.Free; a.Bump; end."));
}

TEST_F(KsClassHost, AHostConstructorRunsItsParentsThroughCallRoutine)
{
    // The 10 comes from tenCall's START argument, as the script passes none.
    EXPECT_EQ("10\nTOBJECT.TCOUNTER.TTEN\n",
        run("var t: TCounter;\n"
            "begin t := TTen.Create; writeln(IntToStr(t.Value));\n"
            "  writeln(t.GetAncestors); end."));
    ASSERT_NE(nullptr, tenType);
}

TEST_F(KsClassHost, ScriptClassesOverrideHostMethods)
{
    // The inherited call reaches counterCall and gives "counter"; Value gives the 5 passed to the
    // inherited constructor.
    EXPECT_EQ("counter\nscript counter 5\n",
        run("type TMine = class(TCounter) function Describe: string; override; end;\n"
            "function TMine.Describe: string; begin result := 'script ' + inherited Describe + ' ' + "
            "IntToStr(Value); end;\n"
            "var a, b: TCounter;\n"
            "begin a := TCounter.Create(1); b := TMine.Create(5);\n"
            "  writeln(a.Describe); writeln(b.Describe); end."));
}

TEST_F(KsClassHost, EventsComeBackIntoTheScriptWithTheSender)
{
    // The counter is raised before the event fires, so the handler already reads 8.
    EXPECT_EQ("bumped TCOUNTER 8\n",
        run("var c: TCounter;\n"
            "procedure Bumped(Sender: TObject);\n"
            "begin writeln('bumped ' + Sender.ClassName + ' ' + IntToStr(TCounter(Sender).Value)); end;\n"
            "begin c := TCounter.Create(7); c.OnBump := @Bumped; c.Bump; end."));
}

TEST_F(KsClassHost, TheStringListRefusesAnObjectWithoutItsField)
{
    // Only a host call can hand a foreign object to a list method: the script's casts refuse.
    TKsEngine& e = host.engine;
    ASSERT_TRUE(e.LoadText("var o: TObject; begin o := TCounter.Create(1); end."));
    ASSERT_TRUE(e.RunScript());
    // The global is read after RunScript and before Cleanup, while the object still exists. It is
    // looked up in upper case though the script writes it as "o".
    TKsVariant* o = e.Globals().Get(e.Globals().Find("O"));
    TProcedure* count = e.FindMethod(e.FindTypeByName("TKsStringList"), "Count");
    ASSERT_NE(nullptr, count);
    {
        TKsVarList args; // its values die before the clean-up drops their types
        args.Add(e.NewObjectValue(o->V.Obj), "SELF");
        DestroyVariant(e.CallRoutine(count, &args));
        EXPECT_EQ(kErrCommandNotSupported, e.ErrorCode());
    }
    // This test drives the engine directly instead of through run, so it has to clean up itself.
    e.Cleanup();
}

} // namespace
