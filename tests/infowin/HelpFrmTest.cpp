// The quick help: it lists every routine the script host registers (compared with the script
// host's own engine after a load), every macro element and the hot keys, and its filter line
// narrows the text; the window opens as the "Quick Help" tool window.
#include "infowin/HelpFrm.h"
#include "infowin/QuickHelp.h"
#include "rx/RxSettings.h"
#include "script/host/HostRoutines.h"
#include "script/host/TransferRoutines.h"
#include "script/host/ScriptRunner.h"
#include "serial/PortKinds.h"
#include "serial/SerialDriver.h"
#include "tx/DesktopShell.h"
#include "tx/MacroLanguage.h"

#include <QApplication>
#include <QLineEdit>
#include <QTextBrowser>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace {

// Enough of the program for a script load: nothing here is called while no script runs.
class TIdleSide final : public host::IScriptHostSide {
public:
    // The reference points into m_driver, which this object owns, so it is good only as long as
    // the object lives.
    serial::TSerialDriver& SerialDriver() override { return *m_driver; }
    rx::TRxSlots& rxSlots() override { return m_slots; }
    void SendMacro(const std::string&) override { }
    void clickBaudRateItem(int) override { }
    void clickDataBitsItem(int) override { }
    void clickParityItem(int) override { }
    void pressConnectBtn() override { }
    void setScriptStatus(const QString&) override { }
    void setGraphEnabled(bool) override { }
    automation::TGraphRenderer* graph() override { return nullptr; }
    void requestQuit() override { }
    tx::IDesktopShell& desktopShell() override { return m_shell; }

private:
    tx::TDesktopShell m_shell;
    std::unique_ptr<serial::TSerialDriver> m_driver = serial::createSerialDriver();
    rx::TRxSlots m_slots;
};

class TIdleConsole final : public host::IScriptConsole {
public:
    void writeln(const std::string&) override { }
    void showMessage(const std::string&) override { }
    // False means that no line was read, so no caller is left waiting for input.
    bool readLine(std::string&) override { return false; }
    void beep() override { }
};

// What a bare engine declares of its own (TObject and its methods), which the help leaves out.
std::set<std::string> engineOwnRoutines()
{
    TKsEngine bare;
    // Accepts the unit without registering anything, so after the load the engine holds only the
    // routines it declares itself. "begin end." is the smallest program that makes it load.
    bare.OnUses = [](void*, TKsEngine*, const std::string&) -> uint16_t { return 0; };
    EXPECT_TRUE(bare.LoadText("begin end."));
    // The keys are copied out as strings before Cleanup, so the result does not depend on the
    // engine's procedures, which go away with it.
    std::set<std::string> keys;
    for (const TProcedure* p : bare.Routines())
        keys.insert(infowin::routineKey(*p));
    bare.Cleanup();
    return keys;
}

// The routines and methods of the script host's own engine after it loaded a program, in order.
std::vector<std::string> scriptHostRoutines()
{
    const std::set<std::string> own = engineOwnRoutines();
    // The runner is given references to side and console, so they are declared first and destroyed
    // after it.
    TIdleSide side;
    TIdleConsole console;
    host::TScriptRunner runner(side, console, nullptr, [] {});
    TKsEngine& engine = runner.Engine();
    EXPECT_TRUE(engine.LoadText("begin end.")) << engine.ErrorCode();
    // A vector rather than a set, because the order of registration is part of what the help is
    // compared with.
    std::vector<std::string> names;
    for (const TProcedure* p : engine.Routines())
        if (!own.count(infowin::routineKey(*p)))
            names.push_back(infowin::routineKey(*p));
    engine.Cleanup();
    return names;
}

// Flattens the help's groups into one list, group after group. The names are in the same form as
// routineKey(), so the two lists can be compared directly.
std::vector<std::string> helpRoutines()
{
    std::vector<std::string> names;
    for (const auto& g : infowin::scriptRoutineGroups())
        for (const auto& r : g.routines)
            names.push_back(r.upperName);
    return names;
}

TEST(QuickHelp, ListsExactlyTheRoutinesTheScriptHostRegisters)
{
    const std::vector<std::string> expected = scriptHostRoutines();
    // Without a lower bound, two empty lists would compare equal and the test would pass with
    // nothing checked.
    ASSERT_GT(expected.size(), 31u); // the host routines and the libraries
    // Comparing vectors also catches a wrong order or a routine listed twice, not just a missing
    // one.
    EXPECT_EQ(helpRoutines(), expected);
}

TEST(QuickHelp, GroupsFollowTheLibraries)
{
    const auto groups = infowin::scriptRoutineGroups();
    // Finds a group by its anchor. The pointer leads into the local groups, which outlive each use
    // of it here, and is null for an unknown anchor.
    auto group = [&](const char* anchor) -> const infowin::THelpRoutineGroup* {
        for (const auto& g : groups)
            if (g.anchor == QLatin1String(anchor))
                return &g;
        return nullptr;
    };
    // Keys are upper case, with a method written as CLASS.METHOD. A missing group gives false, so
    // the expectation fails instead of following a null pointer.
    auto has = [&](const char* anchor, const char* key) {
        const auto* g = group(anchor);
        if (!g)
            return false;
        for (const auto& r : g->routines)
            if (r.upperName == key)
                return true;
        return false;
    };
    EXPECT_TRUE(has("builtin", "COPY"));
    EXPECT_TRUE(has("builtin", "SIN"));
    EXPECT_TRUE(has("stringlist", "TKSSTRINGLIST.ADD"));
    EXPECT_TRUE(has("conversion", "TRANSFORMSTRINGTOWORD"));
    EXPECT_TRUE(has("errors", "RAISEERROR"));
    EXPECT_TRUE(has("datetime", "STRTODATETIMEDEF"));
    // The port and host group is the script host's own declaration table, in its order, then
    // the file transfers.
    const auto* hostGroup = group("host");
    ASSERT_NE(hostGroup, nullptr);
    std::vector<std::string_view> declarations;
    for (const host::THostRoutine& row : host::hostRoutines())
        declarations.push_back(row.Declaration);
    for (const host::TTransferRoutine& row : host::transferRoutines())
        declarations.push_back(row.Declaration);
    // Must be an assert: the loop below uses one index for both lists.
    ASSERT_EQ(hostGroup->routines.size(), declarations.size());
    for (size_t i = 0; i < hostGroup->routines.size(); ++i) {
        const std::string_view decl = declarations[i];
        // A string_view need not end in a null character, so its length is passed along.
        const QString declared = QString::fromUtf8(decl.data(), qsizetype(decl.size()));
        // The declaration holds the whole signature, so the name only has to occur somewhere in
        // it, in any case.
        EXPECT_TRUE(declared.contains(hostGroup->routines[i].name, Qt::CaseInsensitive)) << decl;
    }
}

TEST(QuickHelp, EveryRoutineHasANoteAndEveryNoteARoutine)
{
    const auto groups = infowin::scriptRoutineGroups();
    // Collected in the first pass, so that the notes can be checked in the opposite direction
    // below.
    std::set<std::string> registered;
    for (const auto& g : groups)
        for (const auto& r : g.routines) {
            registered.insert(r.upperName);
            EXPECT_FALSE(r.description.isEmpty()) << r.upperName << " has no note";
            // A "%1" still in the text would mean that a placeholder for QString::arg was left
            // unfilled.
            EXPECT_FALSE(r.description.contains(QLatin1String("%1"))) << r.upperName;
        }
    for (const auto& n : infowin::routineNotes()) {
        // Notes carry the name as written, so it is raised to upper case to match the keys: "Copy"
        // becomes "COPY".
        const std::string upper
            = QString::fromUtf8(n.name.data(), qsizetype(n.name.size())).toUpper().toStdString();
        EXPECT_EQ(registered.count(upper), 1u) << n.name << " is not a registered routine";
    }
}

TEST(QuickHelp, DeclarationsReadBackFromTheEngine)
{
    // Keyed by upper-case name. Looking up a name that is not there yields an empty string, which
    // fails the comparison rather than stopping the test.
    std::map<std::string, QString> decl;
    for (const auto& g : infowin::scriptRoutineGroups())
        for (const auto& r : g.routines)
            decl[r.upperName] = r.declaration;
    // Neighbouring parameters of one type share a single type name, as in "i1, i2: Longint". The
    // rows below cover var and const parameters, an untyped "any", a routine without parameters,
    // and methods with their class name.
    EXPECT_EQ(decl["COPY"], QStringLiteral("function Copy(s: String; i1, i2: Longint): String"));
    EXPECT_EQ(decl["COMREAD"], QStringLiteral("procedure ComRead(var s: String; i: Longint)"));
    EXPECT_EQ(decl["DECODEDATE"],
        QStringLiteral("procedure DecodeDate(datetime: Double; var year, month, day: Word)"));
    EXPECT_EQ(decl["LOW"], QStringLiteral("function Low(const arr: any): any"));
    EXPECT_EQ(decl["BEEP"], QStringLiteral("procedure Beep"));
    EXPECT_EQ(decl["PI"], QStringLiteral("function Pi: Extended"));
    EXPECT_EQ(decl["TKSSTRINGLIST.CREATE"], QStringLiteral("constructor TKsStringList.Create"));
    EXPECT_EQ(decl["TKSSTRINGLIST.SETITEM"],
        QStringLiteral("procedure TKsStringList.SetItem(i: Longint; s: String)"));
}

class HelpWindow : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every test starts with a fresh window and
    // an empty filter.
    Thelpfrm help;
    // Plain text leaves out the markup, so the tests compare what a reader sees.
    QString text() const { return help.HelpText->toPlainText(); }
};

TEST_F(HelpWindow, OpensAsTheQuickHelpToolWindow)
{
    EXPECT_EQ(help.objectName(), QStringLiteral("helpfrm"));
    EXPECT_EQ(help.windowTitle(), QStringLiteral("Quick Help"));
    // Qt::Tool is made of several bits and testFlag() wants them all, so an ordinary window or
    // dialog does not pass.
    EXPECT_TRUE(help.windowFlags().testFlag(Qt::Tool));
    help.show();
    EXPECT_TRUE(help.isVisible());
    EXPECT_FALSE(help.isModal());
    // Checks that the object name leads to the very widget the public member points to.
    EXPECT_EQ(help.findChild<QLineEdit*>(QStringLiteral("FilterEdit")), help.FilterEdit);
    EXPECT_EQ(help.findChild<QTextBrowser*>(QStringLiteral("HelpText")), help.HelpText);
}

TEST_F(HelpWindow, ShowsEveryMacroElementRoutineAndHotKey)
{
    const QString all = text();
    // Walks the same table that defines the macro elements, so an element added there must also
    // turn up in the help.
    for (const auto& e : tx::kMacroElements) {
        EXPECT_TRUE(all.contains(QString::fromUtf8(e.written.data(), qsizetype(e.written.size())))) << e.name;
        EXPECT_TRUE(all.contains(QString::fromUtf8(e.meaning.data(), qsizetype(e.meaning.size())))) << e.name;
    }
    for (const auto& g : infowin::scriptRoutineGroups()) {
        EXPECT_TRUE(all.contains(g.title));
        for (const auto& r : g.routines) {
            EXPECT_TRUE(all.contains(r.declaration)) << r.upperName;
            EXPECT_TRUE(all.contains(r.description)) << r.upperName;
        }
    }
    EXPECT_TRUE(all.contains(QStringLiteral("Sends macros 1 to 12")));
    EXPECT_TRUE(all.contains(QStringLiteral("Sends macros 13 to 24")));
    EXPECT_TRUE(all.contains(QStringLiteral("Esc")));
    for (const auto& k : serial::kPortKinds) {
        EXPECT_TRUE(all.contains(QString::fromUtf8(k.written.data(), qsizetype(k.written.size()))));
        EXPECT_TRUE(all.contains(QString::fromUtf8(k.meaning.data(), qsizetype(k.meaning.size()))));
    }
    // The accepted texts come from the host's own tables.
    EXPECT_TRUE(all.contains(QStringLiteral("'115200'")));
    EXPECT_TRUE(all.contains(QStringLiteral("'space'")));
}

TEST_F(HelpWindow, FilterNarrowsAndClearingRestores)
{
    // Kept to compare with the text after the filter has been cleared.
    const QString all = text();
    // Typed in lower case, yet it must find ComReadLn: the filter ignores case. It also has to
    // reach the macro elements, since %XORnn disappears.
    help.FilterEdit->setText(QStringLiteral("comreadln"));
    EXPECT_TRUE(text().contains(QStringLiteral("function ComReadLn: String")));
    EXPECT_FALSE(text().contains(QStringLiteral("ComSendChr")));
    EXPECT_FALSE(text().contains(QStringLiteral("%XORnn")));

    // The word is in neither %XORnn nor %SUMnn, so the filter must look beyond the written form of
    // an element.
    help.FilterEdit->setText(QStringLiteral("checksum"));
    EXPECT_TRUE(text().contains(QStringLiteral("%XORnn")));
    EXPECT_TRUE(text().contains(QStringLiteral("%SUMnn")));
    EXPECT_FALSE(text().contains(QStringLiteral("%BRKnnnn")));

    help.FilterEdit->setText(QStringLiteral("no such thing here"));
    // With no match the window says so instead of showing an empty page.
    EXPECT_TRUE(text().contains(QStringLiteral("Nothing matches")));

    help.FilterEdit->clear();
    // The whole text must come back unchanged, not merely contain the entries that were hidden.
    EXPECT_EQ(text(), all);
}

} // namespace
