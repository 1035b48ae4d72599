// The script window: editor, debug pane and run control over the program's one script engine.
#pragma once

#include "script/host/ScriptEditor.h"
#include "script/host/ScriptHostSide.h"
#include "script/host/ScriptRunner.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <memory>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSettings;
class QStatusBar;

namespace common {
class FormStorage;
class IDialogs;
} // namespace common

// Created once at start and hidden, not destroyed, when closed; a running script goes on while
// it is hidden. The editor's text is stored when the window closes and restored when it is
// shown (section "TscriptForm", value scriptMemo_Lines).
//
// A run is synchronous: runBtnClick returns when the script has ended. Other parts press the
// buttons by calling their handlers (runBtnClick, stopBtnClick, closeBtnClick), which act the
// same whether or not the button is enabled at that moment; a Run pressed while a stopped
// script is still unwinding starts once it has ended.
class TscriptForm : public QWidget, private host::IScriptConsole, private host::IScriptRunView {
    Q_OBJECT
public:
    // side and dialogs must outlive the window; store holds the "TscriptForm" section.
    TscriptForm(
        host::IScriptHostSide& side, common::IDialogs& dialogs, QSettings& store, QWidget* parent = nullptr);
    ~TscriptForm() override;

    // The editor's text before a stored text replaces it.
    static QStringList initialScriptLines();

    // --- operations other parts use ---
    // Appends text (Latin-1: character n is byte n) as the last line of the debug pane.
    void DebugWriteln(const QString& text);
    uint8_t ScriptRunState() const { return m_runner.ScriptRunState(); }
    TKsEngine& Engine() { return m_runner.Engine(); }
    host::TScriptRunner& runner() { return m_runner; }
    // Loads a script file's lines into the editor (replacing its text); ScriptModified and the
    // debug pane stay. false when it cannot be read (the standard error box has said why).
    // While the window is hidden the new text is stored at once, so the next show keeps it.
    bool loadScriptFile(const QString& path);
    // The editor's text as the engine gets it: lines joined by CR LF, byte n for character n.
    std::string scriptText() const;
    // The status bar's panel 0 (1 is never written).
    QString statusPanelText(int panel) const;

    bool ScriptModified = false;

    // --- handlers ---
    void FormCreate();
    void FormClose();
    void runBtnClick();
    void stopBtnClick();
    void openBtnClick();
    void saveBtnClick();
    void newBtnClick();
    void closeBtnClick();
    void scriptMemoKeyPress();

    // --- controls (objectName = the member's name) ---
    QGroupBox* GroupBox3;
    QPushButton* runBtn;
    QPushButton* stopBtn;
    QPushButton* openBtn;
    QPushButton* saveBtn;
    QPushButton* newBtn;
    QPushButton* closeBtn;
    QLabel* Label1;
    QGroupBox* GroupBox1;
    host::TScriptEditor* scriptMemo; // a QPlainTextEdit with line numbers and colours
    QGroupBox* GroupBox2;
    QPlainTextEdit* Memo1;
    QStatusBar* StatusBar;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // IScriptConsole
    void writeln(const std::string& text) override;
    void showMessage(const std::string& text) override;
    bool readLine(std::string& text) override;
    void beep() override;
    // IScriptRunView
    void runStateChanged() override;
    void runBegins() override;
    void scriptStarted() override;
    void scriptFailed(const std::string& report, int32_t position) override;
    void scriptFinished() override;
    void scriptAborted(const QString& message) override;

    void setStatus(const QString& text);
    void setEditorLines(const QStringList& lines);
    // Reads a script file's lines; false with the error shown.
    bool readScriptFile(const QString& path, QStringList& lines);

    host::IScriptHostSide& m_side;
    common::IDialogs& m_dialogs;
    host::TScriptRunner m_runner;
    std::array<QLabel*, 2> m_panels {};
    std::unique_ptr<common::FormStorage> FormStorage1;
};
