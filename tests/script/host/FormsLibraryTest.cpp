// Script-made windows through the script host's own runner, offscreen: events of real widgets
// (clicks, double clicks, keys, close requests) run the script's handlers while the script loops
// around ProcessMessages, the windows go when the run ends, and the library's errors.
#include "HostFixture.h"
#include "script/host/ScriptRunner.h"
#include "script/lib/KsFormsNative.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using namespace scripthosttest;

namespace {

using Lines = std::vector<std::string>;

// Runs scripts that make real Qt widgets and acts on those widgets while the script is still
// running. A test queues steps first and then calls run, which returns only when the script has
// ended. Meanwhile the events the script lets through fire a short timer that tries the front
// step; the step finds its form by title and sends clicks, keys or close requests, whose handlers
// run nested inside the script's loop. Script output gathers in console.lines and failure reports
// in view.failures, and both are compared after the run. Table-driven suites build their scripts
// from rows on the same fixture, whose teardown demands that no script widget is left.
class TRecordingView final : public host::IScriptRunView {
public:
    void scriptFailed(const std::string& report, int32_t) override { failures.push_back(report); }
    std::vector<std::string> failures;
};

// The widgets this library made that still exist.
int scriptWidgets()
{
    int n = 0;
    // allWidgets also returns hidden and child widgets, so a control that lost its form or was
    // never shown still counts.
    for (QWidget* w : QApplication::allWidgets())
        if (ksforms::linkOf(w))
            ++n;
    return n;
}

// The shown script window with that title.
QWidget* scriptWindow(const QString& title)
{
    // The visibility test makes steps wait until the script has set Visible, because a form
    // already has its title before it is shown.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (ksforms::linkOf(w) && w->isVisible() && w->windowTitle() == title)
            return w;
    return nullptr;
}

class FormsLibrary : public ::testing::Test {
protected:
    FormsLibrary()
    {
        // The steps run while the script runs, from the events it lets through.
        m_poll.setInterval(5);
        // The lambda uses the fixture through this; it goes with the timer, which is a member, so
        // it cannot fire on a destroyed fixture.
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            // A step's events run script handlers, which let events through again: the timer
            // fires inside its own step, which must not start over.
            if (m_stepRunning || m_steps.empty())
                return;
            m_stepRunning = true;
            // A step that returns false stays at the front and is tried again at the next tick, so
            // later steps wait behind it and the order holds. The step runs in place inside the
            // vector, so it must not queue another one: growing the vector could move the function
            // while it executes.
            if (m_steps.front()())
                m_steps.erase(m_steps.begin());
            m_stepRunning = false;
        });
        m_watchdog.setSingleShot(true);
        m_watchdog.setInterval(20000);
        QObject::connect(&m_watchdog, &QTimer::timeout, [this] {
            // Remembered so that run can report the timeout after requestRun has returned. It is
            // not reset, which is enough because each test gets its own fixture.
            timedOut = true;
            runner.stop();
        });
    }

    // Widgets marked for later deletion go only when their DeferredDelete event is delivered. No
    // event loop runs any more at this point, so the events are sent by hand before counting;
    // otherwise widgets already given up would be counted as left over.
    void TearDown() override
    {
        // Nothing a run made stays behind it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(scriptWidgets(), 0);
    }

    // A step returns false until it could act (its window is not shown yet).
    void then(std::function<bool()> step) { m_steps.push_back(std::move(step)); }

    // Acts on the first child of type W of the shown window titled title.
    template <class W> void onChild(const QString& title, std::function<void(W*)> act)
    {
        // Title and action are copied because the step runs long after onChild has returned. What
        // the action itself captures by reference belongs to the test body and stays alive until
        // run is over.
        then([title, act] {
            QWidget* window = scriptWindow(title);
            // The search goes through all descendants. No window yet and no such child yet are
            // treated alike, as a reason to try again.
            W* w = window ? window->findChild<W*>() : nullptr;
            if (!w)
                return false;
            // The action runs once, since the step counts as done whatever happened in it. Its own
            // checks have to report any failure.
            act(w);
            return true;
        });
    }

    void run(const std::string& script) { run(runner, script); }
    // Takes the runner as a parameter for tests that need one with other settings. All steps must
    // be queued before this call, since it does not return until the script has ended.
    void run(host::TScriptRunner& with, const std::string& script)
    {
        m_poll.start();
        m_watchdog.start();
        // The timers are already running here because this call blocks: the poll timer can fire
        // only from the events the script lets through. That also makes it fine for the lambda to
        // refer to the script text.
        with.requestRun([&] { return script; });
        m_watchdog.stop();
        m_poll.stop();
        EXPECT_FALSE(timedOut) << "the script was stopped after 20 s";
        // A step left over means its window or child never turned up, so the test's action did not
        // happen and the other checks would prove little.
        EXPECT_TRUE(m_steps.empty()) << m_steps.size() << " steps never ran";
    }

    void doubleClick(QWidget* w)
    {
        // What a user's double click delivers: press, release, double click, release.
        QTest::mouseClick(w, Qt::LeftButton);
        QTest::mouseDClick(w, Qt::LeftButton);
        QTest::mouseRelease(w, Qt::LeftButton);
    }

    TLoopSide side;
    TRecordingConsole console;
    TRecordingView view;
    // Built from the three members above it, so it must stay declared after them; members are
    // destroyed in reverse order, which lets the runner go first.
    host::TScriptRunner runner { side, console, &view };
    bool timedOut = false;

private:
    // Steps in the order they were queued; the front one is being tried and is removed once it
    // succeeds.
    std::vector<std::function<bool()>> m_steps;
    bool m_stepRunning = false;
    QTimer m_poll;
    QTimer m_watchdog;
};

TEST_F(FormsLibrary, AButtonClickRunsItsHandlerWhileTheScriptLoopsAndTheFormGoesWithTheRun)
{
    // A QPointer becomes null when its widget is destroyed, so after the run it can tell whether
    // the window is gone without touching freed memory.
    QPointer<QWidget> seen;
    bool shownDuringRun = false;
    onChild<QPushButton>(QStringLiteral("Script form"), [&](QPushButton* b) {
        seen = b->window();
        shownDuringRun = seen->isVisible();
        // The click is delivered before this returns, so the script's handler runs inside the
        // call, within the script's own ProcessMessages.
        QTest::mouseClick(b, Qt::LeftButton);
    });
    run("var f: TForm; b: TButton; clicked: boolean;\n"
        "procedure ButtonClick(Sender: TObject);\n"
        "begin\n"
        "  clicked := true;\n"
        "  Writeln('clicked ' + Sender.ClassName + ' ' + TButton(Sender).Caption);\n"
        "  if Sender = b then Writeln('sender is b');\n"
        "end;\n"
        "begin\n"
        "  f := TForm.Create; f.Caption := 'Script form'; f.SetBounds(20, 20, 240, 120);\n"
        "  b := TButton.Create(f); b.Caption := 'Press'; b.SetBounds(10, 10, 80, 25);\n"
        "  b.OnClick := @ButtonClick;\n"
        "  f.Visible := true;\n"
        "  while not clicked do ProcessMessages;\n"
        "  Writeln('done');\n"
        "end.");
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(view.failures.empty()) << view.failures.front();
    EXPECT_EQ(console.lines, (Lines { "clicked TBUTTON Press", "sender is b", "done" }));
    EXPECT_TRUE(shownDuringRun);
    // Tested straight after the run, before any deferred deletion is sent by hand, so the window
    // must be truly deleted by the time requestRun returns.
    EXPECT_TRUE(seen.isNull()) << "the script's window outlived the run";
}

TEST_F(FormsLibrary, AHandlerMayFreeTheControlAndTheWindowItsEventCameFrom)
{
    QPointer<QPushButton> button;
    onChild<QPushButton>(QStringLiteral("Goes"), [&](QPushButton* b) {
        // Kept to check the deletion later; the plain pointer b is still valid inside this step
        // because the deletion waits until the event is over.
        button = b;
        QTest::mouseClick(b, Qt::LeftButton);
        // Freed inside its own click: hidden and cut off at once, deleted once the event is over.
        EXPECT_FALSE(b->isVisible());
    });
    // The handler frees the button first and then its form. After the loop the script writes
    // "freed" and touches the freed form once more, which must end the run with an error; this
    // explains why one failure is expected beside a normal line of output.
    run("var f: TForm; b: TButton; done: boolean;\n"
        "procedure ButtonClick(Sender: TObject); begin b.Free; f.Free; done := true; end;\n"
        "begin\n"
        "  f := TForm.Create; f.Caption := 'Goes'; b := TButton.Create(f); b.OnClick := @ButtonClick;\n"
        "  f.Visible := true;\n"
        "  while not done do ProcessMessages;\n"
        "  Writeln('freed');\n"
        "  f.Visible := true;\n"
        "end.");
    // An ASSERT, because the next check reads the first report and needs it to exist.
    ASSERT_EQ(view.failures.size(), 1u);
    EXPECT_NE(view.failures.front().find("command is not supported"), std::string::npos)
        << view.failures.front();
    EXPECT_EQ(console.lines, (Lines { "freed" }));
    // Delivers the pending deletions, so that the next line can tell a button really deleted from
    // one only hidden.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(button.isNull());
}

TEST_F(FormsLibrary, EnterPressesTheDefaultButtonAndEscapeTheCancelButton)
{
    // Both keys go to the edit field, not to the buttons, so the form has to pass them on. They
    // are sent in one step, so Escape arrives only if the form is still usable after Enter.
    onChild<QLineEdit>(QStringLiteral("Dialog"), [](QLineEdit* e) {
        QTest::keyClick(e, Qt::Key_Return);
        QTest::keyClick(e, Qt::Key_Escape);
    });
    // The handler sets done only when the sender is the cancel button: Enter writes OK and leaves
    // the loop running, Escape writes Cancel and ends it.
    run("var f: TForm; e: TEdit; ok, cancel: TButton; done: boolean;\n"
        "procedure Pressed(Sender: TObject);\n"
        "begin Writeln(TButton(Sender).Caption); done := Sender = cancel; end;\n"
        "begin\n"
        "  f := TForm.Create; f.Caption := 'Dialog'; e := TEdit.Create(f);\n"
        "  ok := TButton.Create(f); ok.Caption := 'OK'; ok.Default := true; ok.OnClick := @Pressed;\n"
        "  cancel := TButton.Create(f); cancel.Caption := 'Cancel'; cancel.Cancel := true;\n"
        "  cancel.OnClick := @Pressed;\n"
        "  f.Visible := true;\n"
        "  while not done do ProcessMessages;\n"
        "end.");
    EXPECT_TRUE(view.failures.empty()) << view.failures.front();
    EXPECT_EQ(console.lines, (Lines { "OK", "Cancel" }));
}

TEST_F(FormsLibrary, AFailureInAHandlerRunByProcessMessagesStopsTheScript)
{
    // Only ProcessMessages lets events through: the statements themselves pump nothing.
    host::TScriptRunner quiet(side, console, &view, [] {});
    onChild<QPushButton>(
        QStringLiteral("Fails"), [](QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); });
    // The loop has no exit of its own, so the run ends only if the failure inside the handler
    // passes through ProcessMessages to the script.
    run(quiet,
        "var f: TForm; b: TButton; i: integer;\n"
        "procedure ButtonClick(Sender: TObject); begin Writeln('handler'); i := 1 div 0; end;\n"
        "begin\n"
        "  f := TForm.Create; f.Caption := 'Fails'; b := TButton.Create(f); b.OnClick := @ButtonClick;\n"
        "  f.Visible := true;\n"
        "  while true do ProcessMessages;\n"
        "end.");
    ASSERT_EQ(view.failures.size(), 1u);
    EXPECT_NE(view.failures.front().find("divide by zero"), std::string::npos) << view.failures.front();
    // The line written before the division shows that the handler really started, and a single one
    // that it ran once.
    EXPECT_EQ(console.lines, (Lines { "handler" }));
}

TEST_F(FormsLibrary, AFailingScriptLeavesNoWindowEither)
{
    // Needs no step, as the script fails by itself: the form is already shown when setting the
    // caption of the freed button ends the run.
    run("var f: TForm; b: TButton;\n"
        "begin f := TForm.Create; b := TButton.Create(f); f.Visible := true; b.Free; b.Caption := 'x'; end.");
    ASSERT_EQ(view.failures.size(), 1u);
    EXPECT_NE(view.failures.front().find("command is not supported"), std::string::npos)
        << view.failures.front();
    // Checked before TearDown sends deferred deletions, so a failed run must have deleted its
    // windows just as completely as a successful one.
    EXPECT_EQ(scriptWidgets(), 0);
}

TEST_F(FormsLibrary, ADoubleClickGivesOneClickAndOneDoubleClick)
{
    // Two steps, carried out in order: the edit is not touched before the label's double click is
    // over. Both wait for the same form.
    onChild<QLabel>(QStringLiteral("Clicks"), [&](QLabel* l) { doubleClick(l); });
    onChild<QLineEdit>(QStringLiteral("Clicks"), [&](QLineEdit* e) { doubleClick(e); });
    // Only the edit's double click sets done, so the loop lasts until both controls have been
    // tried.
    run("var f: TForm; l: TLabel; e: TEdit; done: boolean;\n"
        "procedure Clicked(Sender: TObject); begin Writeln('click ' + Sender.ClassName); end;\n"
        "procedure Doubled(Sender: TObject);\n"
        "begin Writeln('double ' + Sender.ClassName); if Sender = e then done := true; end;\n"
        "begin\n"
        "  f := TForm.Create; f.Caption := 'Clicks';\n"
        "  l := TLabel.Create(f); l.Caption := 'Name'; l.SetBounds(10, 10, 60, 20);\n"
        "  e := TEdit.Create(f); e.SetBounds(10, 40, 100, 22);\n"
        "  l.OnClick := @Clicked; l.OnDblClick := @Doubled;\n"
        "  e.OnClick := @Clicked; e.OnDblClick := @Doubled;\n"
        "  f.Visible := true;\n"
        "  while not done do ProcessMessages;\n"
        "end.");
    EXPECT_TRUE(view.failures.empty()) << view.failures.front();
    // Each control gets two presses but reports one click: the second press counts as the double
    // click, and the release after it must not add another click.
    EXPECT_EQ(console.lines, (Lines { "click TLABEL", "double TLABEL", "click TEDIT", "double TEDIT" }));
}

// ---- Key press --------------------------------------------------------------------------------

struct KeyRow {
    const char* name;
    const char* handlerBody; // null: no handler assigned
    Lines expected; // the handler's lines, then the edit's text
};

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class FormsKeyPress : public FormsLibrary, public ::testing::WithParamInterface<KeyRow> { };

TEST_P(FormsKeyPress, TheHandlerSeesEachKeyAndMayChangeOrSwallowIt)
{
    const KeyRow& row = GetParam();
    // All four keys are typed in a single step. The full stop is the mark the script's loop waits
    // for, so a row's handler has to let it through unchanged.
    onChild<QLineEdit>(
        QStringLiteral("Keys"), [](QLineEdit* e) { QTest::keyClicks(e, QStringLiteral("abc.")); });
    std::string script = "var f: TForm; e: TEdit;\n"
                         "procedure EditKey(Sender: TObject; var Key: Char);\n"
                         "begin\n";
    // A null body is replaced by an empty string, because appending a null pointer to a
    // std::string is undefined. The procedure is thus declared in every row, even where nothing
    // uses it.
    script += row.handlerBody ? row.handlerBody : "";
    script += "\nend;\n"
              "begin\n"
              "  f := TForm.Create; f.Caption := 'Keys'; e := TEdit.Create(f);\n";
    // Assigned only when the row has a body, so that the first row tests an edit whose event is
    // really unset and not one with an empty handler.
    if (row.handlerBody)
        script += "  e.OnKeyPress := @EditKey;\n";
    script += "  f.Visible := true; // the test types once it sees the window\n"
              "  while Pos('.', e.Text) = 0 do ProcessMessages;\n"
              "  Writeln(e.Text);\n"
              "end.";
    run(script);
    EXPECT_TRUE(view.failures.empty()) << view.failures.front();
    EXPECT_EQ(console.lines, row.expected);
}

// In ChangedKeyIsTyped the handler turns "a" into "X" before the edit takes it, giving "Xbc."; in
// NulSwallowsTheKey setting Key to #0 drops the "b", giving "ac.". The handler that only looks
// writes four lines, followed by the untouched text.
INSTANTIATE_TEST_SUITE_P(Rows, FormsKeyPress,
    ::testing::Values(KeyRow { "NoHandler", nullptr, { "abc." } },
        KeyRow { "HandlerSeesTheKeysAndLetsThemThrough", "Writeln('key ' + Key);",
            { "key a", "key b", "key c", "key .", "abc." } },
        KeyRow { "ChangedKeyIsTyped", "if Key = 'a' then Key := 'X';", { "Xbc." } },
        KeyRow { "NulSwallowsTheKey", "if Key = 'b' then Key := #0;", { "ac." } }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Close query ------------------------------------------------------------------------------

struct CloseRow {
    const char* name;
    bool withHandler; // the handler refuses the first request and allows the second
    // Must be at least 1, as the test marks the last request as the one that hides the form.
    int closes; // close requests until the form is hidden
    Lines expected;
};

class FormsCloseQuery : public FormsLibrary, public ::testing::WithParamInterface<CloseRow> { };

TEST_P(FormsCloseQuery, CanCloseFalseKeepsTheFormOpen)
{
    const CloseRow& row = GetParam();
    std::vector<bool> visibleAfter;
    // One step for each request, so the script's loop gets to run between them. Each step refers
    // to visibleAfter, which outlives the run.
    for (int i = 0; i < row.closes; ++i)
        then([&] {
            QWidget* form = scriptWindow(QStringLiteral("Close me"));
            if (!form)
                return false;
            form->close(); // what the close box asks
            // close() asks the handler before it returns, so the visibility read here is already
            // the answer to this very request.
            visibleAfter.push_back(form->isVisible());
            return true;
        });
    // CanClose is written out on entry as well as set: "may close" must appear at each request,
    // which shows that it starts as true again after an earlier refusal.
    std::string script = "var f: TForm; asked: integer;\n"
                         "procedure AskClose(Sender: TObject; var CanClose: Boolean);\n"
                         "begin\n"
                         "  asked := asked + 1; Writeln('asked ' + IntToStr(asked));\n"
                         "  if CanClose then Writeln('may close');\n"
                         "  CanClose := asked >= 2;\n"
                         "end;\n"
                         "begin\n"
                         "  f := TForm.Create; f.Caption := 'Close me';\n";
    if (row.withHandler)
        script += "  f.OnCloseQuery := @AskClose;\n";
    // The loop can go on reading f.Visible after the close, because closing hides the form and
    // does not free it.
    script += "  f.Visible := true; // the test closes it once it sees it\n"
              "  while f.Visible do ProcessMessages;\n"
              "  Writeln('hidden');\n"
              "end.";
    run(script);
    EXPECT_TRUE(view.failures.empty()) << view.failures.front();
    EXPECT_EQ(console.lines, row.expected);
    // The form must stay visible after each request but the last: two requests give true, false,
    // and a single one gives just false.
    std::vector<bool> expectedVisible(size_t(row.closes), true);
    expectedVisible.back() = false;
    EXPECT_EQ(visibleAfter, expectedVisible);
}

// In RefusedThenAllowed the first request has asked = 1, so CanClose becomes false and the form
// stays; the second has asked = 2, so it becomes true and the form is hidden, which ends the loop.
INSTANTIATE_TEST_SUITE_P(Rows, FormsCloseQuery,
    ::testing::Values(CloseRow { "WithoutAHandlerTheFormIsHidden", false, 1, { "hidden" } },
        CloseRow {
            "RefusedThenAllowed", true, 2, { "asked 1", "may close", "asked 2", "may close", "hidden" } }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Memo -------------------------------------------------------------------------------------

TEST_F(FormsLibrary, AMemosLinesAreJoinedByCrLf)
{
    // Filled inside the step, because the memo no longer exists once the run is over.
    int blocks = 0;
    onChild<QPlainTextEdit>(QStringLiteral("Memo"), [&](QPlainTextEdit* m) {
        QTest::keyClicks(m, QStringLiteral("ab"));
        QTest::keyClick(m, Qt::Key_Return);
        QTest::keyClicks(m, QStringLiteral("cd."));
        blocks = m->blockCount();
    });
    // The first text mixes the three line ends CR LF, CR and LF; each must count as one break and
    // read back as CR LF. The memo is then emptied so that the typed text stands alone, and the
    // full stop ends the loop.
    run("var f: TForm; m: TMemo;\n"
        "begin\n"
        "  f := TForm.Create; f.Caption := 'Memo'; m := TMemo.Create(f);\n"
        "  m.Text := 'one'#13#10'two'#13'three'#10'four';\n"
        "  Writeln(m.Text);\n"
        "  m.Text := '';\n"
        "  f.Visible := true; // the test types once it sees the window\n"
        "  while Pos('.', m.Text) = 0 do ProcessMessages;\n"
        "  Writeln(m.Text);\n"
        "end.");
    EXPECT_TRUE(view.failures.empty()) << view.failures.front();
    EXPECT_EQ(console.lines, (Lines { "one\r\ntwo\r\nthree\r\nfour", "ab\r\ncd." }));
    // One Return makes two blocks, "ab" and "cd.", so the CR LF in the text read back stands for a
    // real line break in the widget.
    EXPECT_EQ(blocks, 2);
}

// ---- Members read back ------------------------------------------------------------------------

struct MemberRow {
    const char* name;
    const char* statements; // with f: TForm, b: TButton, e: TEdit, l: TLabel, m: TMemo made
    // Runs with all five controls made but the form never shown, so no step is needed and the
    // script ends by itself.
    Lines expected;
};

class FormsMembers : public FormsLibrary, public ::testing::WithParamInterface<MemberRow> { };

TEST_P(FormsMembers, ReadBackWhatWasWritten)
{
    const MemberRow& row = GetParam();
    // Changed is declared for every row but assigned only by the last one, so the other rows must
    // not produce "changed" lines.
    run(std::string(
            "var f: TForm; b: TButton; e: TEdit; l: TLabel; m: TMemo;\n"
            "procedure Changed(Sender: TObject); begin Writeln('changed ' + TEdit(Sender).Text); end;\n"
            "begin\n"
            "  f := TForm.Create; b := TButton.Create(f); e := TEdit.Create(f);\n"
            "  l := TLabel.Create(f); m := TMemo.Create(f);\n")
        + row.statements + "\nend.");
    EXPECT_TRUE(view.failures.empty()) << view.failures.front();
    EXPECT_EQ(console.lines, row.expected);
}

// Colours are numbers with blue in the high byte: 1193046 is $123456, so blue $12, green $34 and
// red $56, while 255 is pure red and 65280 pure green. BorderStyle 7 is no known style, so the 2
// set before it stays. The button reads as visible although its form is hidden, so Visible tells
// the control's own setting, not whether it can be seen on screen.
INSTANTIATE_TEST_SUITE_P(Rows, FormsMembers,
    ::testing::Values(MemberRow { "NewFormIsHiddenSizeableWithAllIcons",
                          "if not f.Visible then Writeln('hidden'); Writeln(IntToStr(f.BorderStyle));"
                          " Writeln(IntToStr(f.BorderIcons));",
                          { "hidden", "3", "7" } },
        MemberRow { "BorderStyleMapsBothWaysAndIgnoresOtherValues",
            "f.BorderStyle := bsDialog; Writeln(IntToStr(f.BorderStyle));"
            " f.BorderStyle := 7; Writeln(IntToStr(f.BorderStyle));"
            " f.BorderStyle := bsNone; Writeln(IntToStr(f.BorderStyle));",
            { "2", "2", "0" } },
        MemberRow { "AFixedBorderStillTakesTheSizeTheScriptSets",
            "f.BorderStyle := bsSingle; f.SetBounds(10, 20, 300, 200); f.Height := 150;"
            " Writeln(IntToStr(f.Left) + ' ' + IntToStr(f.Top) + ' ' + IntToStr(f.Width) + ' ' + "
            "IntToStr(f.Height));",
            { "10 20 300 150" } },
        MemberRow { "BorderIconsAreTheBitsWritten",
            "f.BorderIcons := BiSystemMenu + biMaximize; Writeln(IntToStr(f.BorderIcons));", { "5" } },
        MemberRow { "FontStyleBits",
            "b.FontStyle := fsBold + fsItalic; Writeln(IntToStr(b.FontStyle));"
            " b.FontStyle := fsStrikeOut; Writeln(IntToStr(b.FontStyle));",
            { "3", "8" } },
        MemberRow { "BoundsInPixels",
            "b.SetBounds(5, 6, 70, 20); b.Left := 8; b.Height := 24;"
            " Writeln(IntToStr(b.Left) + ' ' + IntToStr(b.Top) + ' ' + IntToStr(b.Width) + ' ' + "
            "IntToStr(b.Height));",
            { "8 6 70 24" } },
        MemberRow { "ColoursAreBlueGreenRed",
            "l.Color := 1193046; l.FontColor := 255; f.Color := 65280;"
            " Writeln(IntToStr(l.Color) + ' ' + IntToStr(l.FontColor) + ' ' + IntToStr(f.Color));",
            { "1193046 255 65280" } },
        MemberRow { "Texts",
            "f.Caption := 'Title'; b.Caption := 'OK'; l.Caption := 'Name:'; e.Text := 'abc';"
            " Writeln(f.Caption + '|' + b.Caption + '|' + l.Caption + '|' + e.Text);",
            { "Title|OK|Name:|abc" } },
        MemberRow { "ReadOnlyEditAndMemo",
            "e.ReadOnly := true; m.Readonly := true; if e.ReadOnly and m.Readonly then Writeln('read-only');"
            " e.ReadOnly := false; if not e.ReadOnly then Writeln('editable');",
            { "read-only", "editable" } },
        MemberRow { "ParentVisibleEnabledDefaultCancel",
            "if b.Parent = f then Writeln('parent'); if b.Visible then Writeln('visible');"
            " b.Enabled := false; if not b.Enabled then Writeln('disabled');"
            " b.Default := true; b.Cancel := true; if b.Default and b.Cancel then Writeln('default cancel');",
            { "parent", "visible", "disabled", "default cancel" } },
        MemberRow {
            "ChangeRunsForTheScriptsOwnWrites", "e.OnChange := @Changed; e.Text := 'x';", { "changed x" } }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Errors -----------------------------------------------------------------------------------

struct ErrorRow {
    const char* name;
    // Followed in the script by a line that writes "no error", which is reached only if these
    // statements did not end the run.
    const char* statements; // with f: TForm made
    uint16_t code; // the error that ends the run; 0 for none
    Lines expected; // the lines written
};

class FormsErrors : public FormsLibrary, public ::testing::WithParamInterface<ErrorRow> { };

TEST_P(FormsErrors, EndTheRunWithTheirCode)
{
    const ErrorRow& row = GetParam();
    // Grow is declared in every row but used by one. The variable c has the base type TControl, so
    // that rows can call its constructor on, or assign to it, controls of other classes.
    run(std::string(
            "var f: TForm; l, l2: TLabel; b: TButton; c: TControl;\n"
            "procedure Grow(Sender: TObject); begin TEdit(Sender).Text := TEdit(Sender).Text + 'x'; end;\n"
            "begin\n"
            "  f := TForm.Create;\n")
        + row.statements + "\n  Writeln('no error');\nend.");
    // Compared for failing rows too: an empty list there proves that the run stopped before the
    // closing Writeln.
    EXPECT_EQ(console.lines, row.expected);
    if (row.code == 0) {
        EXPECT_TRUE(view.failures.empty()) << view.failures.front();
    } else {
        // An ASSERT, because the report is read below and must be there.
        ASSERT_EQ(view.failures.size(), 1u);
        const std::string text = TKsEngine::ErrorText(row.code, "");
        // A report gives the position in brackets and then the message, so the leading ") " ties
        // the text to the place right after the position. The expected words come from the
        // engine's own table, so rows hold only the code.
        EXPECT_NE(view.failures.front().find(") " + text), std::string::npos) << view.failures.front();
    }
}

// Two codes tell the cases apart: a parent that has lost its widget gives 14, while using a freed
// object, or a control that cannot serve in the role asked of it, gives 32772. A nil parent is no
// error, and a button whose form was freed still keeps a caption that can be set and read.
INSTANTIATE_TEST_SUITE_P(Rows, FormsErrors,
    ::testing::Values(
        ErrorRow { "NilParent", "b := TButton.Create(nil); b.Caption := 'x';", 0, { "no error" } },
        ErrorRow { "ALabelAsParent", "l := TLabel.Create(f); l2 := TLabel.Create(l);", 32772, {} },
        ErrorRow { "AParentWithoutItsNativeControl", "b := TButton.Create(f); b.Free; l := TLabel.Create(b);",
            14, {} },
        ErrorRow { "AFreedFormAsParent", "f.Free; b := TButton.Create(f);", 14, {} },
        ErrorRow { "AMethodAfterFree", "b := TButton.Create(f); b.Free; b.Caption := 'x';", 32772, {} },
        ErrorRow { "FreeTwice", "f.Free; f.Free;", 32772, {} },
        ErrorRow { "ABareTControl", "c := TControl.Create(f);", 32772, {} },
        ErrorRow { "ALabelAsActiveControl", "l := TLabel.Create(f); f.SetActiveControl(l);", 32772, {} },
        ErrorRow { "ATryCatchesTheRunTimeOne",
            "try b := TButton.Create(f); b.Free; b.Free; except Writeln(IntToStr(GetLastErrorCode)); end;", 0,
            { "32772", "no error" } },
        ErrorRow { "FreeingAFormLeavesItsControlsWithoutWindows",
            "b := TButton.Create(f); f.Free; b.Caption := 'still here'; Writeln(b.Caption);", 0,
            { "still here", "no error" } },
        // TControl's constructor called again on a live control: the control is not taken a
        // second time (Cleanup would free it twice), nor put inside itself.
        ErrorRow {
            "TControlsCreateAgainOnALiveControl", "b := TButton.Create(f); c := b; c.Create(f);", 32772, {} },
        ErrorRow { "AControlAsItsOwnParent", "b := TButton.Create(f); c := b; c.Create(b);", 32772, {} },
        // A change handler that changes the text again: the nesting ends at the engine's block
        // depth limit, without overflowing the stack; the handler's failure is not reported.
        ErrorRow { "AChangeHandlerThatChangesTheText",
            "c := TEdit.Create(f); TEdit(c).OnChange := @Grow; TEdit(c).Text := 'a';", 0, { "no error" } },
        ErrorRow { "AFormCreatedAgain", "f.Create; f.Visible := true; Writeln(IntToStr(f.BorderStyle));", 0,
            { "3", "no error" } }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
