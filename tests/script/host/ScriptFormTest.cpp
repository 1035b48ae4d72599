// The script window offscreen: run, errors, stop, held-back runs, New/Open/Save, stored text.
#include "script/host/ScriptForm.h"
#include "HostFixture.h"
#include "support/ScriptedDialogs.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace scripthosttest;

namespace {

class ScriptForm : public ::testing::Test {
protected:
    // The settings go to an INI file in the temporary directory, so each test starts with an empty
    // store and the user's own settings stay untouched. The store needs the path of dir, which is
    // why dir is declared before it.
    ScriptForm()
        : store(dir.filePath(QStringLiteral("kestrane.conf")), QSettings::IniFormat)
    {
    }

    void setScript(const QString& text) { form.scriptMemo->setPlainText(text); }
    // Splitting an empty string gives a list with one empty entry. Returning an empty list instead
    // lets isEmpty() mean that the script wrote nothing.
    QStringList debugLines() const
    {
        const QString text = form.Memo1->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    // Runs fn from the event loop once the script has run for a while.
    void during(int ms, std::function<void()> fn) { QTimer::singleShot(ms, &form, std::move(fn)); }
    void expectIdleButtons() const
    {
        EXPECT_EQ(form.ScriptRunState(), host::srIdle);
        EXPECT_TRUE(form.runBtn->isEnabled());
        EXPECT_FALSE(form.stopBtn->isEnabled());
    }

    QTemporaryDir dir;
    QSettings store;
    TLoopSide side;
    // Questions nobody lined up an answer for are answered No.
    testsupport::ScriptedDialogs dialogs = [] {
        testsupport::ScriptedDialogs d;
        d.unanswered = common::IDialogs::Answer::No;
        return d;
    }();
    // The form comes last because it is built from side, dialogs and store. Members are destroyed
    // in reverse order, so it also goes before them.
    TscriptForm form { side, dialogs, store };
};

// A text with an error and the token the caret must land on.
struct ErrorRow {
    const char* name;
    const char* script; // lines joined by \n
    const char* token; // first occurrence is where the error is
    const char* text; // the error's text
    // The module name as the report writes it: the program's name in capitals for the unknown
    // identifier, MAIN for a text without a program line. The unclosed string is reported under
    // MAIN although its text begins with "program p;".
    const char* module;
    const char* panel4; // the main window's panel 4 afterwards
};

class ScriptFormErrors : public ScriptForm, public ::testing::WithParamInterface<ErrorRow> { };

TEST_P(ScriptFormErrors, ReportOneLineAndPutTheCaretOnTheToken)
{
    const ErrorRow& row = GetParam();
    const QString script = QString::fromLatin1(row.script);
    setScript(script);
    // A marker text: if it is still there afterwards, the error came before the run had set its
    // own status.
    side.scriptStatus = QStringLiteral("before");
    form.runBtnClick();

    // In UnknownIdentifier, FOO is at 28 in the editor and two line breaks come before it, so the
    // engine's position is 30 and the report reads "Error: SCRIPTTEST(30) unknown identifier:
    // FOO". The caret must be at 28 and the marked line is 2, counted from 0.
    const qsizetype editorPos = script.indexOf(QLatin1String(row.token));
    ASSERT_GE(editorPos, 0);
    // The engine counts CR LF between lines.
    const qsizetype enginePos = editorPos + script.left(editorPos).count(QLatin1Char('\n'));
    EXPECT_EQ(form.statusPanelText(0), QStringLiteral("Error"));
    EXPECT_EQ(debugLines(),
        QStringList { QStringLiteral("Error: %1(%2) %3")
                          .arg(QLatin1String(row.module))
                          .arg(enginePos)
                          .arg(QLatin1String(row.text)) });
    EXPECT_EQ(form.scriptMemo->textCursor().position(), editorPos);
    // The editor has the focus, so the caret shows, and the error's line is marked.
    EXPECT_EQ(form.focusWidget(), form.scriptMemo);
    EXPECT_EQ(form.scriptMemo->errorLine(), int(script.left(editorPos).count(QLatin1Char('\n'))));
    // A load error leaves panel 4 alone; a run error leaves the text the run started with.
    EXPECT_EQ(side.scriptStatus, QLatin1String(row.panel4));
    expectIdleButtons();
}

// The token is where the engine stops, which need not be where the mistake was made. A missing
// semicolon is reported at the following "begin", and the division by zero at the semicolon that
// ends its statement, hence the token ";\nend", which occurs just once.
INSTANTIATE_TEST_SUITE_P(Rows, ScriptFormErrors,
    ::testing::Values(ErrorRow { "UnknownIdentifier", "program ScriptTest;\nbegin\n  FOO := 1;\nend.", "FOO",
                          "unknown identifier: FOO", "SCRIPTTEST", "Script is running..." },
        ErrorRow { "StringNotClosed", "program p;\nbegin\n  Writeln('abc);\nend.", "'abc", "string error",
            "MAIN", "before" },
        ErrorRow { "RunTimeDivision", "var i: integer;\nbegin\n  i := 0;\n  i := 5 div i;\nend.", ";\nend",
            "divide by zero", "MAIN", "Script is running..." },
        ErrorRow { "MissingSemicolon", "var i: integer\nbegin\nend.", "begin", "semicolon expected", "MAIN",
            "before" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptForm, AnErrorOnTheFirstTokenIsAtPositionZero)
{
    setScript(QStringLiteral("xyz"));
    // setPlainText leaves the caret at 0, so it is moved to the end first. Otherwise the check for
    // position 0 would pass even if the error had not moved it.
    form.scriptMemo->moveCursor(QTextCursor::End);
    form.runBtnClick();
    ASSERT_EQ(debugLines().size(), 1);
    EXPECT_TRUE(debugLines().front().startsWith(QStringLiteral("Error: MAIN(0) ")))
        << debugLines().front().toStdString();
    EXPECT_EQ(form.scriptMemo->textCursor().position(), 0);
}

TEST_F(ScriptForm, AnEmptyEditorRunsNothingAndEnds)
{
    setScript(QString());
    // Text from an earlier run, so that an empty pane afterwards shows it was cleared. An empty
    // script counts as a normal run: it ends with the same texts as one that ran to its end.
    form.Memo1->setPlainText(QStringLiteral("old output"));
    form.runBtnClick();
    EXPECT_EQ(form.statusPanelText(0), QStringLiteral("End"));
    EXPECT_EQ(side.scriptStatus, QStringLiteral("Script finished"));
    EXPECT_TRUE(debugLines().isEmpty()); // Run empties the debug pane
    expectIdleButtons();
}

TEST_F(ScriptForm, RunShowsRunningWhileTheScriptRunsAndItsOutput)
{
    setScript(QStringLiteral("begin\n  Writeln('one');\n  Delay(50);\n  Writeln('two');\nend."));
    QString panelDuring, mainDuring;
    // Both flags start with the value the checks reject, and the two strings start empty, so the
    // test also fails if the callback does not run.
    bool stopEnabled = false, runEnabled = true;
    // runBtnClick returns only when the script has ended, so the callback has to be queued before
    // it. It fires at 20 ms, inside the script's 50 ms Delay, and notes the state for the checks
    // that follow the run.
    during(20, [&] {
        panelDuring = form.statusPanelText(0);
        mainDuring = side.scriptStatus;
        stopEnabled = form.stopBtn->isEnabled();
        runEnabled = form.runBtn->isEnabled();
    });
    form.runBtnClick();
    EXPECT_EQ(panelDuring, QStringLiteral("Running..."));
    EXPECT_EQ(mainDuring, QStringLiteral("Script is running..."));
    EXPECT_TRUE(stopEnabled);
    EXPECT_FALSE(runEnabled);
    EXPECT_EQ(debugLines(), (QStringList { "one", "two" }));
    EXPECT_EQ(form.statusPanelText(0), QStringLiteral("End"));
    expectIdleButtons();
}

TEST_F(ScriptForm, StopEndsAScriptPollingComReadChrWithinAStatement)
{
    // The loop is a single statement that spins until a byte arrives, and none is sent. Stop must
    // therefore take effect inside the loop, since waiting for the next line of the script would
    // hang the test.
    setScript(QStringLiteral("var i: byte;\nbegin\n  i := 0;\n  while i = 0 do i := ComReadChr();\n"
                             "  Writeln('after the loop');\nend."));
    int readsAtStop = -1;
    during(100, [&] {
        // The count is taken before Stop. One read more is allowed, for a call already under way;
        // a second would mean that the loop went round again.
        readsAtStop = side.slotReads;
        form.stopBtnClick();
        // Stop changes the buttons at once; the script ends at its next statement.
        EXPECT_TRUE(form.runBtn->isEnabled());
        EXPECT_FALSE(form.stopBtn->isEnabled());
    });
    form.runBtnClick();
    ASSERT_GT(readsAtStop, 0) << "the script never polled";
    EXPECT_LE(side.slotReads - readsAtStop, 1);
    EXPECT_TRUE(debugLines().isEmpty()); // no report line, and nothing after the loop ran
    EXPECT_EQ(form.statusPanelText(0), QStringLiteral("End"));
    EXPECT_EQ(side.scriptStatus, QStringLiteral("Script finished"));
    expectIdleButtons();
}

TEST_F(ScriptForm, RunDuringAStoppedScriptsDelayStartsAfterItHasEnded)
{
    setScript(QStringLiteral("begin\n  Delay(300);\n  Writeln('first');\nend."));
    bool heldState = false;
    // At 50 ms the first script is inside its 300 ms Delay. Stop makes the run state idle at once,
    // but the engine is still busy, so the new run is held. The buttons already show it as
    // running: Run is disabled and Stop enabled.
    during(50, [&] {
        form.stopBtnClick();
        setScript(QStringLiteral("begin Writeln('second'); end."));
        form.runBtnClick(); // the first run is still inside its Delay
        heldState = form.runner().runHeld() && form.runner().engineBusy() && !form.runBtn->isEnabled()
            && form.stopBtn->isEnabled() && form.ScriptRunState() == host::srIdle;
    });
    form.runBtnClick();
    EXPECT_TRUE(heldState);
    // The outer click returns after both runs. The first was stopped before its Writeln, so
    // "second" is the only output, and it comes from the text that was set while the first script
    // was still ending.
    EXPECT_EQ(debugLines(), QStringList { "second" });
    EXPECT_EQ(form.statusPanelText(0), QStringLiteral("End"));
    EXPECT_FALSE(form.runner().runHeld());
    expectIdleButtons();
}

TEST_F(ScriptForm, RunWhileAScriptRunsIsIgnoredAndStopDropsAHeldRun)
{
    setScript(QStringLiteral("begin\n  Delay(200);\n  Writeln('first');\nend."));
    during(30, [&] {
        form.runBtnClick(); // running, not stopped: nothing happens
        EXPECT_FALSE(form.runner().runHeld());
    });
    form.runBtnClick();
    EXPECT_EQ(debugLines(), QStringList { "first" });

    // The same script runs again, now with Stop, Run, Stop during its Delay. The pane ends up
    // empty because starting this run cleared the earlier "first", the stopped script does not
    // reach its Writeln and the held run is dropped.
    during(30, [&] {
        form.stopBtnClick();
        form.runBtnClick(); // held
        form.stopBtnClick(); // and dropped
    });
    form.runBtnClick();
    EXPECT_TRUE(debugLines().isEmpty());
    expectIdleButtons();
}

TEST_F(ScriptForm, StopWithNoScriptRunningChangesNothing)
{
    // The panel must stay empty and not say "End", which is the text left by a run that has
    // finished.
    form.stopBtnClick();
    expectIdleButtons();
    EXPECT_TRUE(form.statusPanelText(0).isEmpty());
}

TEST_F(ScriptForm, CloseDuringARunHidesTheWindowAndTheScriptGoesOn)
{
    form.show();
    // The close comes well inside the delay, even on a loaded machine.
    setScript(QStringLiteral("begin\n  Delay(500);\n  Writeln('done');\nend."));
    bool hidden = false, stopEnabled = false;
    // Whether the window is hidden is noted before it is shown again. Stop must still be enabled
    // then, or a reopened window could not end the script that is still running.
    during(20, [&] {
        form.closeBtnClick();
        hidden = !form.isVisible();
        form.show();
        stopEnabled = form.stopBtn->isEnabled();
    });
    form.runBtnClick();
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(stopEnabled);
    EXPECT_EQ(debugLines(), QStringList { "done" });
}

TEST_F(ScriptForm, NewAsksSaveChangesOnlyAfterTyping)
{
    form.Memo1->setPlainText(QStringLiteral("kept"));
    form.newBtnClick();
    EXPECT_TRUE(dialogs.questions.isEmpty());
    const QStringList lines = form.scriptMemo->toPlainText().split(QLatin1Char('\n'));
    // The template has eight lines: four of heading comment and four of program. Only the
    // beginning of the "Created" line is compared, so the test does not depend on what follows it.
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[0], QStringLiteral("//******************************"));
    EXPECT_EQ(lines[1], QStringLiteral("// Kestrane Script"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("// Created: ")));
    EXPECT_EQ(lines[3], lines[0]);
    EXPECT_EQ(lines.mid(4), (QStringList { "program test;", "begin", "  // your code", "end." }));
    EXPECT_EQ(debugLines(), QStringList { "kept" }); // New leaves the debug pane

    form.scriptMemo->setFocus();
    // Real key events are sent, so the modified flag is set by typing itself and not by the test.
    QTest::keyClicks(form.scriptMemo, QStringLiteral("x"));
    EXPECT_TRUE(form.ScriptModified);
    // Yes, then the save dialog is cancelled: the text is replaced all the same.
    dialogs.answers.push_back(common::IDialogs::Answer::Yes);
    form.newBtnClick();
    EXPECT_EQ(dialogs.questions, QStringList { "Save changes?" });
    // The fixed words of the template contain no x, so finding none shows that the typed text is
    // gone.
    EXPECT_FALSE(form.scriptMemo->toPlainText().contains(QLatin1Char('x')));
    EXPECT_TRUE(form.ScriptModified); // New leaves it as it was
}

TEST_F(ScriptForm, SaveWritesCrLfLinesAndOpenReadsThemBack)
{
    // The accented letter checks the encoding: it must be written as the single byte E9 and come
    // back as the same character. The text has no line break at its end, the file gets a CR LF
    // after "end.", and Open must not turn that into an empty fourth line.
    setScript(QStringLiteral("begin\n  Writeln('\xe9');\nend."));
    form.ScriptModified = true;
    const QString path = dir.filePath(QStringLiteral("saved"));
    dialogs.fileAnswers << path;
    form.saveBtnClick();
    EXPECT_FALSE(form.ScriptModified);
    QFile file(path + QStringLiteral(".ksc")); // the default extension was added
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("begin\r\n  Writeln('\xe9');\r\nend.\r\n"));

    setScript(QStringLiteral("other"));
    // The flag is set although Open will not ask, so the missing question shows that Open ignores
    // it and not that there was nothing to save.
    form.ScriptModified = true;
    form.Memo1->setPlainText(QStringLiteral("output"));
    dialogs.fileAnswers << path + QStringLiteral(".ksc");
    form.openBtnClick();
    EXPECT_TRUE(dialogs.questions.isEmpty()); // Open does not ask
    EXPECT_EQ(form.scriptMemo->toPlainText(), QStringLiteral("begin\n  Writeln('\xe9');\nend."));
    EXPECT_FALSE(form.ScriptModified);
    EXPECT_TRUE(debugLines().isEmpty());
}

TEST_F(ScriptForm, OpenOfAFileThatCannotBeReadKeepsTheTextAndSaysWhy)
{
    setScript(QStringLiteral("kept"));
    // No such file exists in the new directory, so reading fails. The editor's text may be
    // replaced only after a successful read.
    dialogs.fileAnswers << dir.filePath(QStringLiteral("missing.ksc"));
    form.openBtnClick();
    EXPECT_EQ(form.scriptMemo->toPlainText(), QStringLiteral("kept"));
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors.front().contains(QStringLiteral("missing.ksc")));
}

TEST_F(ScriptForm, TheEditorTextIsStoredOnCloseAndRestoredOnShow)
{
    // Before its first show the form holds the built-in starting text; the stored text is read
    // only when the window is shown.
    EXPECT_EQ(form.scriptMemo->toPlainText(), TscriptForm::initialScriptLines().join(QLatin1Char('\n')));
    form.show();
    setScript(QStringLiteral("begin Writeln('stored'); end."));
    form.closeBtnClick();
    EXPECT_TRUE(store.contains(QStringLiteral("TscriptForm/scriptMemo_Lines")));

    // A second form on the same store stands in for the next start of the program. The store is
    // its only link to the first form's text.
    TscriptForm second(side, dialogs, store);
    second.show();
    EXPECT_EQ(second.scriptMemo->toPlainText(), QStringLiteral("begin Writeln('stored'); end."));
    second.close();
}

TEST_F(ScriptForm, AFileLoadedWhileHiddenIsStillThereWhenTheWindowIsShown)
{
    form.show();
    form.closeBtnClick(); // restored and stored once, as at start-up
    const QString path = dir.filePath(QStringLiteral("macro.ksc"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("begin\r\n  Writeln('from file');\r\nend.\r\n");
    file.close();
    // The store still holds the text saved by the close above. If the next show restored it again,
    // it would overwrite the loaded file, so restoring must happen only on the first show.
    ASSERT_TRUE(form.loadScriptFile(path));
    form.show();
    ASSERT_EQ(form.scriptMemo->toPlainText(), QStringLiteral("begin\n  Writeln('from file');\nend."));
    form.runBtnClick();
    EXPECT_EQ(debugLines(), QStringList { "from file" });
}

TEST_F(ScriptForm, ScriptMessagesAndReadlnGoThroughTheDialogs)
{
    dialogs.inputAnswers << QStringLiteral("typed");
    // The typed answer must reach the script's variable, as "got typed" shows. '9600 ' has a
    // trailing space and must be refused as it stands, with a message and without a click on the
    // main window.
    setScript(QStringLiteral("var s: string;\nbegin\n  Readln(s);\n  ShowMessage('got ' + s);\n"
                             "  ComBaud('9600 ');\nend."));
    form.runBtnClick();
    EXPECT_EQ(dialogs.messages,
        (QStringList { "Kestrane: got typed", "Kestrane: Scripting Error: baudrate not supported!" }));
    EXPECT_TRUE(side.clicks.isEmpty());
}

TEST_F(ScriptForm, AFileWriteFailureShowsTheErrorBoxAndKeepsTheRunningTexts)
{
    // The file name given to WriteToFile is the temporary directory itself, which cannot be opened
    // for writing as a file. The failure ends the script before its second Writeln.
    setScript(QStringLiteral("begin\n  WriteToFile('%1', 'x');\n  Writeln('after');\nend.").arg(dir.path()));
    form.runBtnClick();
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors.front().contains(dir.path()));
    // Unlike a script error, this one goes to the error box and leaves no line in the debug pane.
    // The status texts stay at "running" although the run state and the buttons are idle again.
    EXPECT_EQ(form.statusPanelText(0), QStringLiteral("Running..."));
    EXPECT_EQ(side.scriptStatus, QStringLiteral("Script is running..."));
    EXPECT_TRUE(debugLines().isEmpty());
    expectIdleButtons();
}

} // namespace
