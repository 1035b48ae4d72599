// The script window.
#include "script/host/ScriptForm.h"

#include "common/BoundedFile.h"
#include "common/Dialogs.h"
#include "common/FormStorage.h"
#include "common/Latin1.h"
#include "rx/RxClock.h"

#include <QCloseEvent>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBlock>
#include <QTime>
#include <QVBoxLayout>

namespace {

const char* const kScriptFilter = "Kestrane Script (*.ksc);;All files (*)";
const char* const kMessageTitle = "Kestrane";

// A script file's bytes split into lines at CR LF, LF or a lone CR (the last line break ends
// the last line; it does not start another).
QStringList splitLines(const QByteArray& bytes)
{
    // Breaks are dropped and each line is converted by itself: the bytes "a", CR LF, "b", CR, "c",
    // LF give the three lines a, b and c.
    QStringList lines;
    const std::string text(bytes.constData(), size_t(bytes.size()));
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines << common::bytesToText(text.substr(start, i - start));
        // Skips the LF of a CR LF pair, which would otherwise add an empty line after every line
        // of such a file.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines << common::bytesToText(text.substr(start));
    return lines;
}

// The parent owns the button; the object name lets it be found by name among the window's
// children.
QPushButton* makeButton(QWidget* parent, const char* name, const char* text)
{
    auto* b = new QPushButton(QString::fromLatin1(text), parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

} // namespace

// Builds the window in a fixed order: widgets, signal connections, default script, then stored
// settings. The runner is handed this form before the widgets exist, so its constructor must not
// call anything here that uses them.
TscriptForm::TscriptForm(
    host::IScriptHostSide& side, common::IDialogs& dialogs, QSettings& store, QWidget* parent)
    : QWidget(parent, Qt::Tool)
    , m_side(side)
    , m_dialogs(dialogs)
    , m_runner(side, *this, this)
{
    setObjectName(QStringLiteral("scriptForm"));
    setWindowTitle(QStringLiteral("Simple scripting (experimental)"));
    // With CustomizeWindowHint only the listed parts of the frame are asked for: a title and a
    // close button. The window stays above the others.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
        | Qt::WindowStaysOnTopHint);
    resize(547, 447);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    GroupBox3 = new QGroupBox(this);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    auto* buttons = new QHBoxLayout(GroupBox3);
    buttons->setContentsMargins(6, 4, 6, 4);
    runBtn = makeButton(GroupBox3, "runBtn", "Run");
    stopBtn = makeButton(GroupBox3, "stopBtn", "Stop");
    // Nothing runs yet; from here on runStateChanged switches Run and Stop as opposites.
    stopBtn->setEnabled(false);
    openBtn = makeButton(GroupBox3, "openBtn", "Open");
    saveBtn = makeButton(GroupBox3, "saveBtn", "Save");
    newBtn = makeButton(GroupBox3, "newBtn", "New");
    closeBtn = makeButton(GroupBox3, "closeBtn", "Close");
    Label1 = new QLabel(QStringLiteral("Click Help button to see\r\nsupported commands."), GroupBox3);
    Label1->setObjectName(QStringLiteral("Label1"));
    for (QPushButton* b : { runBtn, stopBtn, openBtn, saveBtn, newBtn, closeBtn })
        buttons->addWidget(b);
    buttons->addWidget(Label1, 1);
    layout->addWidget(GroupBox3);

    GroupBox1 = new QGroupBox(QStringLiteral("Script"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* editorBox = new QVBoxLayout(GroupBox1);
    editorBox->setContentsMargins(2, 2, 2, 2);
    scriptMemo = new host::TScriptEditor(GroupBox1);
    scriptMemo->setObjectName(QStringLiteral("scriptMemo"));
    scriptMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    scriptMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scriptMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    {
        QPalette p = scriptMemo->palette();
        p.setColor(QPalette::Base, p.color(QPalette::Midlight));
        scriptMemo->setPalette(p);
    }
    // The filter sees the editor's key presses before the editor does and is the source of
    // ScriptModified.
    scriptMemo->installEventFilter(this);
    editorBox->addWidget(scriptMemo);
    layout->addWidget(GroupBox1, 1);

    GroupBox2 = new QGroupBox(QStringLiteral("Debug"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setFixedHeight(112);
    auto* debugBox = new QVBoxLayout(GroupBox2);
    debugBox->setContentsMargins(2, 2, 2, 2);
    Memo1 = new QPlainTextEdit(GroupBox2);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    {
        QPalette p = Memo1->palette();
        p.setColor(QPalette::Base, p.color(QPalette::Button));
        Memo1->setPalette(p);
    }
    debugBox->addWidget(Memo1);
    layout->addWidget(GroupBox2);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    // Panel 0 is the wide one, as setStatus writes its texts there.
    for (size_t i = 0; i < m_panels.size(); ++i) {
        m_panels[i] = new QLabel(StatusBar);
        m_panels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        m_panels[i]->setFixedWidth(i == 0 ? 200 : 50);
        StatusBar->addWidget(m_panels[i]);
    }
    layout->addWidget(StatusBar);

    connect(runBtn, &QPushButton::clicked, this, &TscriptForm::runBtnClick);
    connect(stopBtn, &QPushButton::clicked, this, &TscriptForm::stopBtnClick);
    connect(openBtn, &QPushButton::clicked, this, &TscriptForm::openBtnClick);
    connect(saveBtn, &QPushButton::clicked, this, &TscriptForm::saveBtnClick);
    connect(newBtn, &QPushButton::clicked, this, &TscriptForm::newBtnClick);
    connect(closeBtn, &QPushButton::clicked, this, &TscriptForm::closeBtnClick);

    // The default script goes in before the storage is attached, so that a stored text replaces it
    // and not the other way round.
    setEditorLines(initialScriptLines());
    FormStorage1 = std::make_unique<common::FormStorage>(store, dialogs, QStringLiteral("TscriptForm"), true);
    // The stored script is given the same bound as a script file.
    FormStorage1->addLines(scriptMemo, int(common::kMaxScriptFileBytes));
    FormStorage1->attach(this);

    FormCreate();
}

TscriptForm::~TscriptForm()
{
    // Saved while the editor still exists.
    FormStorage1.reset();
}

QStringList TscriptForm::initialScriptLines()
{
    return {
        QStringLiteral("program ScriptTest;"),
        QString(),
        QStringLiteral("const STRING1 = 'first test';"),
        QString(),
        QStringLiteral("var i: longint;"),
        QStringLiteral("begin"),
        QStringLiteral("  writeln(STRING1);"),
        QStringLiteral("  comsendstr(STRING1);"),
        QStringLiteral("  while not(i=27) do // wait for ESC char"),
        QStringLiteral("  begin"),
        QStringLiteral("    i:=0;"),
        QStringLiteral("    while i=0 do i:=ComReadChr();"),
        QStringLiteral("      if (i=ord('1')) then writeln('Test 1...');"),
        QStringLiteral("      if (i=ord('2')) then writeln('Test 2...');"),
        QStringLiteral("      if (i=ord('3')) then writeln('Test 3...');"),
        QStringLiteral("  end;"),
        QStringLiteral("  writeln('while loop exit');"),
        QStringLiteral("  "),
        QStringLiteral("  // send alphabet"),
        QStringLiteral("  for i:=65 to 90 do"),
        QStringLiteral("  begin"),
        QStringLiteral("    comsendchr(i);"),
        QStringLiteral("  end;"),
        QStringLiteral("end."),
    };
}

// ---- operations ------------------------------------------------------------------------------

void TscriptForm::DebugWriteln(const QString& text)
{
    // appendPlainText starts a new paragraph by itself, so the text needs no line break at its
    // end.
    Memo1->appendPlainText(text);
}

std::string TscriptForm::scriptText() const
{
    QString text = scriptMemo->toPlainText();
    // The engine gets CR LF between lines, so its error positions count two characters per line
    // break. scriptFailed undoes exactly this; change the two together.
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return common::textToBytes(text);
}

QString TscriptForm::statusPanelText(int panel) const
{
    // The sign is checked before the cast, since a negative panel would turn into a huge index. An
    // unknown panel gives an empty text.
    return panel >= 0 && size_t(panel) < m_panels.size() ? m_panels[size_t(panel)]->text() : QString();
}

void TscriptForm::setStatus(const QString& text)
{
    m_panels[0]->setText(text);
}

void TscriptForm::setEditorLines(const QStringList& lines)
{
    // Replaces the whole document, which also drops the undo history and the error mark.
    // ScriptModified is left alone, as it follows key presses only; callers that need it cleared
    // do so themselves.
    scriptMemo->setPlainText(lines.join(QLatin1Char('\n')));
}

bool TscriptForm::readScriptFile(const QString& path, QStringList& lines)
{
    // Only a regular file of bounded size: a named pipe would hang the window, a link to a
    // device or a huge file would fill the memory.
    const common::TBoundedRead file
        = common::readBoundedFile(path, common::kMaxScriptFileBytes, QStringLiteral("script"));
    // The reason is shown here, so callers just return on false. The lines are left as they were.
    if (!file.ok) {
        m_dialogs.showError(this, QString::fromLatin1(kMessageTitle), file.reason);
        return false;
    }
    lines = splitLines(file.data);
    return true;
}

bool TscriptForm::loadScriptFile(const QString& path)
{
    QStringList lines;
    if (!readScriptFile(path, lines))
        return false;
    // Reached only after a successful read, so a file that cannot be read leaves the editor as it
    // is.
    setEditorLines(lines);
    // Each show restores the stored text; a text loaded while the window is hidden (a macro's
    // script start) is stored now so that showing the window does not bring the old one back.
    if (!isVisible() && FormStorage1->restoredOnce())
        FormStorage1->save();
    return true;
}

// ---- handlers --------------------------------------------------------------------------------

void TscriptForm::FormCreate()
{
    // The engine is the runner's: created with the window, its callbacks installed, block depth
    // 1000, the random generator seeded.
    ScriptModified = false;
}

void TscriptForm::FormClose()
{
    // Closing only hides the window; a running script goes on.
}

void TscriptForm::runBtnClick()
{
    // The runner gets a function instead of the text, so the script is the editor's content at the
    // moment the runner calls it, not necessarily at the click.
    m_runner.requestRun([this] { return scriptText(); });
}

void TscriptForm::stopBtnClick()
{
    m_runner.stop();
}

void TscriptForm::openBtnClick()
{
    const QString path = m_dialogs.openFileName(
        this, QStringLiteral("Open script"), QString(), QString::fromLatin1(kScriptFilter));
    // An empty path means that no file was chosen.
    if (path.isEmpty())
        return;
    QStringList lines;
    if (!readScriptFile(path, lines))
        return;
    // Text, change flag and debug output are touched only once the file has been read, so a failed
    // open leaves the window as it was.
    setEditorLines(lines);
    ScriptModified = false;
    Memo1->clear();
}

void TscriptForm::saveBtnClick()
{
    // The dialog always opens without a name.
    QString path = m_dialogs.saveFileName(
        this, QStringLiteral("Save script"), QString(), QString::fromLatin1(kScriptFilter));
    if (path.isEmpty())
        return;
    // Only a name without a suffix is extended: "test" becomes "test.ksc", while "test.txt" stays.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".ksc");
    std::string bytes;
    // Every line ends with CR LF here, the last one too, unlike in scriptText. splitLines does not
    // count the final break as a new line, so saving and opening again does not make the script
    // grow.
    for (QTextBlock b = scriptMemo->document()->begin(); b.isValid(); b = b.next()) {
        bytes += common::textToBytes(b.text());
        bytes += "\r\n";
    }
    // Checked before the file is opened, because opening with Truncate already empties it.
    if (const QString refused = common::checkWritableFile(path); !refused.isEmpty()) {
        m_dialogs.showError(this, QString::fromLatin1(kMessageTitle), QStringLiteral("Cannot write ") + refused);
        return;
    }
    QFile file(path);
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // write may only fill QFile's buffer, so the flush is needed to notice a failure such as a
    // full disk before the text counts as saved.
    if (ok)
        ok = file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()) && file.flush();
    if (!ok) {
        m_dialogs.showError(this, QString::fromLatin1(kMessageTitle),
            QStringLiteral("Cannot write file \"%1\": %2").arg(path, file.errorString()));
        return; // the text stays unsaved
    }
    // Closed only on the way to success; on failure the file object closes itself, after
    // errorString has been read for the message.
    file.close();
    ScriptModified = false;
}

void TscriptForm::newBtnClick()
{
    // The question appears only when keys have changed the text. Yes goes through the normal save,
    // with its file dialog.
    if (ScriptModified
        && m_dialogs.ask(this, QString::fromLatin1(kMessageTitle), QStringLiteral("Save changes?"), false)
            == common::IDialogs::Answer::Yes)
        saveBtnClick();
    rx::TSystemClock clock;
    // Two slashes and 30 asterisks, so the line is a comment for the engine; it frames the header
    // above and below.
    const QString stars = QStringLiteral("//") + QString(30, QLatin1Char('*'));
    setEditorLines({
        stars,
        QStringLiteral("// Kestrane Script"),
        QStringLiteral("// Created: ") + clock.shortDate(QDate::currentDate()) + QLatin1Char(' ')
            + clock.longTime(QTime::currentTime()),
        stars,
        QStringLiteral("program test;"),
        QStringLiteral("begin"),
        QStringLiteral("  // your code"),
        QStringLiteral("end."),
    });
}

void TscriptForm::closeBtnClick()
{
    // Goes through closeEvent, just as the close button of the title bar does.
    close();
}

void TscriptForm::scriptMemoKeyPress()
{
    ScriptModified = true;
}

void TscriptForm::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

bool TscriptForm::eventFilter(QObject* watched, QEvent* event)
{
    // A key that types something (characters, Enter, Backspace, Tab, pastes) counts as a change;
    // moving the caret does not.
    if (watched == scriptMemo && event->type() == QEvent::KeyPress
        && !static_cast<QKeyEvent*>(event)->text().isEmpty())
        scriptMemoKeyPress();
    // The key is only noted, not consumed: the base class returns false, and the editor still
    // handles it.
    return QWidget::eventFilter(watched, event);
}

// ---- the script's console --------------------------------------------------------------------

void TscriptForm::writeln(const std::string& text)
{
    DebugWriteln(common::bytesToText(text));
}

void TscriptForm::showMessage(const std::string& text)
{
    m_dialogs.showMessage(this, QString::fromLatin1(kMessageTitle), common::bytesToText(text));
}

bool TscriptForm::readLine(std::string& text)
{
    QString entered;
    // On cancel the caller's text is not changed, and false tells it apart from an empty line that
    // was confirmed.
    if (!m_dialogs.inputText(this, QStringLiteral("Script"), QStringLiteral("Readln:"), entered))
        return false;
    text = common::textToBytes(entered);
    return true;
}

void TscriptForm::beep()
{
    m_dialogs.beep();
}

// ---- the run as the window shows it ----------------------------------------------------------

void TscriptForm::runStateChanged()
{
    // A held run counts as active although the state is not srRunning: Run stays disabled, so it
    // cannot be asked for twice, and Stop stays available to end the wait.
    const bool active = m_runner.ScriptRunState() == host::srRunning || m_runner.runHeld();
    runBtn->setEnabled(!active);
    stopBtn->setEnabled(active);
}

void TscriptForm::runBegins()
{
    // Clears the output of the run before, so the debug box shows this run's lines.
    Memo1->clear();
}

void TscriptForm::scriptStarted()
{
    setStatus(QStringLiteral("Running..."));
    // The state is shown twice: in this window's own panel and, through m_side, by the host.
    m_side.setScriptStatus(QStringLiteral("Script is running..."));
}

void TscriptForm::scriptFailed(const std::string& report, int32_t position)
{
    setStatus(QStringLiteral("Error"));
    DebugWriteln(common::bytesToText(report));
    // A negative position means the error has no place in the text: the report is shown, and the
    // caret and focus stay where they are.
    if (position < 0)
        return;
    // The engine counted CR LF between lines; the editor has one character there.
    const QString text = scriptMemo->toPlainText();
    int32_t engineOffset = 0;
    int editorPos = 0;
    // Walks both counts together until the engine's offset is reached. For "ab", a line break and
    // "cd", position 4 is the c: a and b give 2, the break makes it 4, and the editor position is
    // 3. A position between CR and LF also ends at the start of the next line, and one past the
    // end stops at the end of the text.
    while (editorPos < text.size() && engineOffset < position) {
        engineOffset += text.at(editorPos) == QLatin1Char('\n') ? 2 : 1;
        ++editorPos;
    }
    // The editor takes the focus with the caret at the error and its line marked.
    scriptMemo->showError(editorPos);
}

void TscriptForm::scriptFinished()
{
    setStatus(QStringLiteral("End"));
    m_side.setScriptStatus(QStringLiteral("Script finished"));
}

// The buttons are not switched here; they follow the runner's state in runStateChanged.
void TscriptForm::scriptAborted(const QString& message)
{
    // The status texts keep "Running..." and "Script is running...".
    m_dialogs.showError(this, QString::fromLatin1(kMessageTitle), message);
}
