// The receive panel binder: views of the display model, option mirrors, log buttons and the
// receive box's context menu.
#include "rx/ui/RxPanelBinder.h"

#include "common/Latin1.h"
#include "rx/RxFind.h"
#include "rx/ui/BoxViewLayout.h"
#include "rx/ui/RxFindDialog.h"
#include "rx/ui/SideColumnView.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace rx {

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

void appendDec(std::string& out, unsigned char b)
{
    if (b >= 100)
        out.push_back(char('0' + b / 100));
    if (b >= 10)
        out.push_back(char('0' + b / 10 % 10));
    out.push_back(char('0' + b % 10));
}

void appendHex(std::string& out, unsigned char b)
{
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 15]);
}

void appendBin(std::string& out, unsigned char b)
{
    for (int i = 7; i >= 0; --i)
        out.push_back((b >> i) & 1 ? '1' : '0');
}

template <typename T> T* child(QWidget* root, const char* name)
{
    return root ? root->findChild<T*>(QLatin1String(name)) : nullptr;
}

QString errorTitle()
{
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("Kestrane") : name;
}

} // namespace

TRxWidgets TRxWidgets::findIn(QWidget* root)
{
    TRxWidgets w;
    w.RxMemo = child<QPlainTextEdit>(root, "RxMemo");
    w.Memo1 = child<QWidget>(root, "Memo1");
    w.Memo2 = child<QWidget>(root, "Memo2");
    w.Memo3 = child<QWidget>(root, "Memo3");
    w.CBoxDec = child<QCheckBox>(root, "CBoxDec");
    w.CBoxHex = child<QCheckBox>(root, "CBoxHex");
    w.CBoxBin = child<QCheckBox>(root, "CBoxBin");
    w.TCBox = child<QCheckBox>(root, "TCBox");
    w.CRLFCBox = child<QCheckBox>(root, "CRLFCBox");
    w.DCBox = child<QCheckBox>(root, "DCBox");
    w.streamlogCB = child<QCheckBox>(root, "streamlogCB");
    w.autoscrollCB = child<QCheckBox>(root, "autoscrollCB");
    w.RxClearChr = child<QSpinBox>(root, "RxClearChr");
    w.ChCount0 = child<QSpinBox>(root, "ChCount0");
    w.RxMemoHex = child<QRadioButton>(root, "RxMemoHex");
    w.RxMemoStr = child<QRadioButton>(root, "RxMemoStr");
    w.ClrRxMemo = child<QAbstractButton>(root, "ClrRxMemo");
    w.StartLog = child<QAbstractButton>(root, "StartLog");
    w.StopLog = child<QAbstractButton>(root, "StopLog");
    w.Copy2Log = child<QAbstractButton>(root, "Copy2Log");
    w.LogNote = child<QLineEdit>(root, "LogNote");
    return w;
}

void TRxWidgets::replaceSideEditors()
{
    for (QWidget** memo : { &Memo1, &Memo2, &Memo3 })
        if (auto* editor = qobject_cast<QPlainTextEdit*>(*memo))
            *memo = TSideColumnView::replaceEditor(editor);
}

TRxPanelBinder::TRxPanelBinder(
    const TRxWidgets& widgets, TReceivePath& path, common::IDialogs& dialogs, QObject* parent)
    : QObject(parent)
    , m_w(widgets)
    , m_path(path)
    , m_dialogs(dialogs)
{
    auto prepare = [](QPlainTextEdit* memo) {
        memo->setReadOnly(true);
        memo->setUndoRedoEnabled(false); // the box is rewritten all the time; no history to keep
    };
    if (m_w.RxMemo)
        prepare(m_w.RxMemo);
    const struct {
        QWidget* widget;
        const TSideColumn* column;
        TSideColumnView::Format format;
    } columns[] = { { m_w.Memo1, &m_path.display().decColumn(), appendDec },
        { m_w.Memo2, &m_path.display().hexColumn(), appendHex },
        { m_w.Memo3, &m_path.display().binColumn(), appendBin } };
    for (const auto& c : columns) {
        if (auto* view = qobject_cast<TSideColumnView*>(c.widget)) {
            view->setColumn(c.column, c.format);
        } else if (auto* memo = qobject_cast<QPlainTextEdit*>(c.widget)) {
            prepare(memo);
            memo->setMaximumBlockCount(int(TSideColumn::kCapacity));
        }
    }
    if (m_w.RxMemo)
        m_w.RxMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);

    readOptions();
    connectWidgets();
    buildMenu();

    TReceiveDispatcher& d = m_path.dispatcher();
    d.pumpEvents = [] { QCoreApplication::processEvents(); };
    d.logFailed = [this](const QString& reason) {
        setLogControls(false);
        m_dialogs.showError(dialogParent(), errorTitle(), reason);
    };
    setLogControls(m_path.log().isOpen());
    m_path.display().invalidateViews();
    refresh();
}

TRxPanelBinder::~TRxPanelBinder()
{
    TReceiveDispatcher& d = m_path.dispatcher();
    d.pumpEvents = nullptr;
    d.logFailed = nullptr;
    delete m_findDialog.data();
}

QWidget* TRxPanelBinder::dialogParent() const
{
    return m_w.RxMemo ? m_w.RxMemo->window() : nullptr;
}

void TRxPanelBinder::readOptions()
{
    TRxSettings& s = m_path.settings();
    if (m_w.RxMemoHex)
        s.hexMode = m_w.RxMemoHex->isChecked();
    else if (m_w.RxMemoStr)
        s.hexMode = !m_w.RxMemoStr->isChecked();
    if (m_w.TCBox)
        s.timeStamps = m_w.TCBox->isChecked();
    if (m_w.CRLFCBox)
        s.crlf = m_w.CRLFCBox->isChecked();
    if (m_w.DCBox)
        s.dateStamps = m_w.DCBox->isChecked();
    if (m_w.CBoxDec)
        s.decColumn = m_w.CBoxDec->isChecked();
    if (m_w.CBoxHex)
        s.hexColumn = m_w.CBoxHex->isChecked();
    if (m_w.CBoxBin)
        s.binColumn = m_w.CBoxBin->isChecked();
    if (m_w.RxClearChr)
        s.rxClearChr = m_w.RxClearChr->value();
    if (m_w.ChCount0)
        s.chCount0 = m_w.ChCount0->value();
    if (m_w.autoscrollCB)
        s.AutoScrollOn = m_w.autoscrollCB->isChecked();
    if (m_w.Memo1)
        m_w.Memo1->setVisible(s.decColumn);
    if (m_w.Memo2)
        m_w.Memo2->setVisible(s.hexColumn);
    if (m_w.Memo3)
        m_w.Memo3->setVisible(s.binColumn);
}

void TRxPanelBinder::connectWidgets()
{
    TRxSettings& s = m_path.settings();
    auto mirror = [this](QCheckBox* box, bool TRxSettings::*field, QWidget* column = nullptr) {
        if (!box)
            return;
        connect(box, &QCheckBox::toggled, this, [this, field, column](bool on) {
            m_path.settings().*field = on;
            if (column)
                column->setVisible(on);
        });
    };
    mirror(m_w.TCBox, &TRxSettings::timeStamps);
    mirror(m_w.CRLFCBox, &TRxSettings::crlf);
    mirror(m_w.DCBox, &TRxSettings::dateStamps);
    mirror(m_w.CBoxDec, &TRxSettings::decColumn, m_w.Memo1);
    mirror(m_w.CBoxHex, &TRxSettings::hexColumn, m_w.Memo2);
    mirror(m_w.CBoxBin, &TRxSettings::binColumn, m_w.Memo3);
    mirror(m_w.autoscrollCB, &TRxSettings::AutoScrollOn);
    if (m_w.RxMemoHex)
        connect(m_w.RxMemoHex, &QRadioButton::toggled, this, [&s](bool on) { s.hexMode = on; });
    if (m_w.RxMemoStr)
        connect(m_w.RxMemoStr, &QRadioButton::toggled, this, [&s](bool on) { s.hexMode = !on; });
    if (m_w.RxClearChr)
        connect(m_w.RxClearChr, &QSpinBox::valueChanged, this, [&s](int v) { s.rxClearChr = v; });
    if (m_w.ChCount0)
        connect(m_w.ChCount0, &QSpinBox::valueChanged, this, [&s](int v) { s.chCount0 = v; });
    if (m_w.ClrRxMemo)
        connect(m_w.ClrRxMemo, &QAbstractButton::clicked, this, &TRxPanelBinder::ClrRxMemoClick);
    if (m_w.StartLog)
        connect(m_w.StartLog, &QAbstractButton::clicked, this, &TRxPanelBinder::StartLogClick);
    if (m_w.StopLog)
        connect(m_w.StopLog, &QAbstractButton::clicked, this, &TRxPanelBinder::StopLogClick);
    if (m_w.Copy2Log)
        connect(m_w.Copy2Log, &QAbstractButton::clicked, this, &TRxPanelBinder::Copy2LogClick);
}

void TRxPanelBinder::buildMenu()
{
    if (!m_w.RxMemo)
        return;
    m_menu = new QMenu(m_w.RxMemo);
    m_menu->setObjectName(QStringLiteral("PopupMenu2"));
    auto item = [this](const char* name, const QString& caption, const QKeySequence& key,
                    void (TRxPanelBinder::*handler)()) {
        QAction* a = m_menu->addAction(caption);
        a->setObjectName(QLatin1String(name));
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WidgetShortcut); // the keys act only while the box has the focus
            a->setShortcutVisibleInContextMenu(true);
            m_keyActions.append(a);
        }
        connect(a, &QAction::triggered, this, handler);
    };
    auto separator = [this](const char* name) { m_menu->addSeparator()->setObjectName(QLatin1String(name)); };
    item("Find1", tr("Find"), {}, &TRxPanelBinder::Find1Click);
    item("find", tr("Find Hex Sequence"), QKeySequence(Qt::CTRL | Qt::Key_F), &TRxPanelBinder::findClick);
    separator("N1");
    item("Copy1", tr("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), &TRxPanelBinder::Copy1Click);
    item("Delete1", tr("Delete"), QKeySequence(Qt::CTRL | Qt::Key_Delete), &TRxPanelBinder::Delete1Click);
    separator("N2");
    item(
        "SelectAll1", tr("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), &TRxPanelBinder::SelectAll1Click);
    separator("N3");
    item("Savetofile1", tr("Save to file..."), QKeySequence(Qt::CTRL | Qt::Key_S),
        &TRxPanelBinder::Savetofile1Click);

    m_w.RxMemo->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_w.RxMemo, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& pos) { m_menu->popup(m_w.RxMemo->viewport()->mapToGlobal(pos)); });
    // The box's own key handling would take Ctrl+C, Ctrl+A and the others; the menu's keys win.
    m_w.RxMemo->installEventFilter(this);
}

QAction* TRxPanelBinder::actionForKey(QEvent* event) const
{
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    const QKeySequence pressed(QKeyCombination(mods, Qt::Key(key->key())));
    for (QAction* a : m_keyActions)
        if (a->shortcut() == pressed)
            return a;
    return nullptr;
}

bool TRxPanelBinder::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_w.RxMemo
        && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        if (QAction* a = actionForKey(event)) {
            if (event->type() == QEvent::ShortcutOverride) {
                event->accept(); // deliver the key press here instead of any other shortcut
            } else {
                a->trigger();
            }
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TRxPanelBinder::SerialDriverReceiveData(const char* data, int size)
{
    TReceiveDispatcher& d = m_path.dispatcher();
    const bool nested = d.inBlock();
    d.receiveBlock(data, size);
    if (!nested)
        refresh();
}

void TRxPanelBinder::refresh()
{
    showBox();
    TRxDisplayModel& model = m_path.display();
    showColumn(m_w.Memo1, model.decColumn(), appendDec);
    showColumn(m_w.Memo2, model.hexColumn(), appendHex);
    showColumn(m_w.Memo3, model.binColumn(), appendBin);
}

void TRxPanelBinder::showBox()
{
    TRxDisplayModel& model = m_path.display();
    const TRxBoxChanges c = model.takeBoxChanges();
    QPlainTextEdit* memo = m_w.RxMemo;
    if (!memo || !c.changed)
        return;

    QTextDocument* doc = memo->document();
    QScrollBar* vbar = memo->verticalScrollBar();
    QScrollBar* hbar = memo->horizontalScrollBar();
    const int vpos = vbar->value();
    const int hpos = hbar->value();
    const bool scroll = c.scroll != TRxBoxChanges::Scroll::None;
    if (!scroll)
        memo->setUpdatesEnabled(false); // the view stays where the user left it

    // The text from the first changed character on.
    std::string& tail = m_scratch;
    tail.clear();
    const std::size_t first = c.reset ? 0 : c.keepLines;
    const std::size_t firstChar = c.reset ? 0 : c.keepChars;
    for (std::size_t i = first; i < model.lineCount(); ++i) {
        if (i > first)
            tail.push_back('\n');
        boxview::appendLineView(tail, model.line(i), i == first ? firstChar : 0);
    }

    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    if (c.reset) {
        cursor.select(QTextCursor::Document);
        cursor.insertText(common::bytesToText(tail));
    } else if (first < c.shownLines || c.shownLines == 0) {
        // replace from the first changed character of a shown line to the end
        cursor.setPosition(viewPosition(first, firstChar));
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.insertText(common::bytesToText(tail));
    } else {
        // only new lines after the ones shown
        cursor.movePosition(QTextCursor::End);
        tail.insert(tail.begin(), '\n');
        cursor.insertText(common::bytesToText(tail));
    }
    cursor.endEditBlock();

    // Showing the last line means scrolling to the very end: the widget scrolls by lines and
    // would leave the last one partly below the visible area.
    if (c.scroll == TRxBoxChanges::Scroll::ToEnd) {
        memo->moveCursor(QTextCursor::End);
        memo->ensureCursorVisible();
        vbar->setValue(vbar->maximum());
    } else if (c.scroll == TRxBoxChanges::Scroll::ToLine) {
        QTextCursor caret(doc);
        caret.setPosition(c.scrollLine < model.lineCount()
                ? viewPosition(c.scrollLine, model.line(c.scrollLine).size())
                : doc->characterCount() - 1);
        memo->setTextCursor(caret);
        memo->ensureCursorVisible();
        if (c.scrollLine + 1 >= model.lineCount())
            vbar->setValue(vbar->maximum());
    } else {
        vbar->setValue(vpos);
        hbar->setValue(hpos);
        memo->setUpdatesEnabled(true);
    }
}

void TRxPanelBinder::showColumn(
    QWidget* widget, TSideColumn& column, void (*format)(std::string&, unsigned char))
{
    const TSideColumn::Changes c = column.takeChanges();
    if (!c.reset && c.appended == 0)
        return;
    if (auto* view = qobject_cast<TSideColumnView*>(widget)) {
        view->columnChanged(m_path.settings().AutoScrollOn);
        return;
    }
    auto* memo = qobject_cast<QPlainTextEdit*>(widget);
    if (!memo)
        return;
    std::string& text = m_scratch;
    text.clear();
    const std::size_t first = c.reset ? 0 : column.size() - c.appended;
    for (std::size_t i = first; i < column.size(); ++i) {
        if (i > first)
            text.push_back('\n');
        format(text, column.at(i));
    }
    QTextCursor cursor(memo->document());
    if (c.reset || memo->document()->isEmpty()) {
        memo->setPlainText(common::bytesToText(text));
    } else {
        cursor.movePosition(QTextCursor::End);
        text.insert(text.begin(), '\n');
        cursor.insertText(common::bytesToText(text));
    }
    if (m_path.settings().AutoScrollOn) {
        memo->moveCursor(QTextCursor::End);
        memo->ensureCursorVisible();
    }
}

void TRxPanelBinder::ClrRxMemoClick()
{
    m_path.display().clearAll();
    refresh();
}

void TRxPanelBinder::setLogControls(bool logOpen)
{
    if (m_w.streamlogCB)
        m_w.streamlogCB->setEnabled(!logOpen);
    if (m_w.StartLog)
        m_w.StartLog->setEnabled(!logOpen);
    if (m_w.StopLog)
        m_w.StopLog->setEnabled(logOpen);
    // The note line shows only while a log is written; the layout gives GroupBox4 its height.
    if (m_w.LogNote)
        m_w.LogNote->setVisible(logOpen);
    if (m_w.Copy2Log)
        m_w.Copy2Log->setVisible(logOpen);
}

void TRxPanelBinder::StartLogClick()
{
    TLogWriter& log = m_path.log();
    if (log.isOpen())
        return;
    const QString suggested = defaultLogFileName(m_path.clock().now());
    QString file = m_dialogs.saveFileNameWithFilter(dialogParent(), tr("Select log file"), suggested,
        QStringLiteral("All files (*.*);;Log files (*.log)"), QStringLiteral("Log files (*.log)"));
    if (file.isEmpty())
        return;
    if (QFileInfo(file).suffix().isEmpty())
        file += QStringLiteral(".log");
    const bool stream = m_w.streamlogCB && m_w.streamlogCB->isChecked();
    QString error;
    startLogInto(file, stream, &error);
}

bool TRxPanelBinder::startLogInto(const QString& file, bool stream, QString* error)
{
    TLogWriter& log = m_path.log();
    if (log.isOpen()) {
        *error = tr("A log is written already.");
        return false;
    }
    if (!log.start(file, stream ? TLogWriter::Kind::Stream : TLogWriter::Kind::Headed, error)) {
        m_dialogs.showError(dialogParent(), errorTitle(), *error);
        return false;
    }
    setLogControls(true);
    return true;
}

void TRxPanelBinder::StopLogClick()
{
    TLogWriter& log = m_path.log();
    if (!log.isOpen())
        return;
    QString error;
    const bool ok = log.stop(&error);
    setLogControls(false);
    if (!ok)
        m_dialogs.showError(dialogParent(), errorTitle(), error);
}

void TRxPanelBinder::Copy2LogClick()
{
    const QString note = m_w.LogNote ? m_w.LogNote->text() : QString();
    QString error;
    if (!m_path.log().writeNote(common::textToBytes(note), &error)) {
        if (!m_path.log().isOpen())
            setLogControls(false);
        m_dialogs.showError(dialogParent(), errorTitle(), error);
    }
}

void TRxPanelBinder::FormClose()
{
    m_path.log().closeWithoutFooter();
}

TRxFindDialog* TRxPanelBinder::FindDialog1() const
{
    return m_findDialog.data();
}

void TRxPanelBinder::Find1Click()
{
    if (!m_findDialog) {
        m_findDialog = new TRxFindDialog(dialogParent());
        connect(m_findDialog, &TRxFindDialog::findRequested, this, &TRxPanelBinder::FindDialog1Find);
    }
    m_findDialog->show();
    m_findDialog->raise();
    m_findDialog->activateWindow();
}

void TRxPanelBinder::FindDialog1Find(const QString& text)
{
    QPlainTextEdit* memo = m_w.RxMemo;
    if (!memo)
        return;
    const TRxDisplayModel& model = m_path.display();
    QStringList lines;
    for (std::size_t i = 0; i < model.lineCount(); ++i)
        lines.append(common::bytesToText(model.line(i)));
    const TLineMatch m = findInLines(lines, text);
    if (!m.found)
        return;
    // The match is placed by its line and column: the widget counts one character per line end.
    selectView(viewPosition(std::size_t(m.line), std::size_t(m.column)),
        viewPosition(std::size_t(m.line), std::size_t(m.column + text.size())));
    memo->setFocus();
}

QString TRxPanelBinder::boxText() const
{
    const TRxDisplayModel& model = m_path.display();
    std::string text;
    for (std::size_t i = 0; i < model.lineCount(); ++i) {
        if (i)
            text.push_back('\n');
        text.append(model.line(i));
    }
    return common::bytesToText(text);
}

int TRxPanelBinder::viewPosition(std::size_t line, std::size_t column) const
{
    const TRxDisplayModel& model = m_path.display();
    if (line >= model.lineCount())
        return m_w.RxMemo->document()->characterCount() - 1;
    const QTextBlock block
        = m_w.RxMemo->document()->findBlockByNumber(int(boxview::firstBlockOf(model, line)));
    if (!block.isValid())
        return m_w.RxMemo->document()->characterCount() - 1;
    return block.position() + int(boxview::viewOffset(std::min(column, model.line(line).size())));
}

int TRxPanelBinder::viewPositionOfText(qsizetype offset) const
{
    const TRxDisplayModel& model = m_path.display();
    std::size_t left = std::size_t(std::max<qsizetype>(offset, 0));
    for (std::size_t i = 0; i < model.lineCount(); ++i) {
        const std::size_t len = model.line(i).size();
        if (left <= len)
            return viewPosition(i, left);
        left -= len + 1;
    }
    return m_w.RxMemo->document()->characterCount() - 1;
}

qsizetype TRxPanelBinder::textOffsetOfView(int position) const
{
    const TRxDisplayModel& model = m_path.display();
    const QTextBlock block = m_w.RxMemo->document()->findBlock(position);
    if (!block.isValid())
        return 0;
    const std::size_t blockNumber = std::size_t(block.blockNumber());
    std::size_t firstBlock = 0;
    qsizetype offset = 0;
    for (std::size_t i = 0; i < model.lineCount(); ++i) {
        const std::size_t len = model.line(i).size();
        const std::size_t blocks = boxview::blocksOf(len);
        if (blockNumber < firstBlock + blocks) {
            const QTextBlock start = m_w.RxMemo->document()->findBlockByNumber(int(firstBlock));
            const std::size_t v = std::size_t(position - start.position());
            return offset + qsizetype(std::min(boxview::lineOffset(v), len));
        }
        firstBlock += blocks;
        offset += qsizetype(len) + 1;
    }
    return std::max<qsizetype>(offset - 1, 0);
}

void TRxPanelBinder::selectView(int from, int to)
{
    QPlainTextEdit* memo = m_w.RxMemo;
    const int last = memo->document()->characterCount() - 1;
    QTextCursor c(memo->document());
    c.setPosition(std::clamp(from, 0, last));
    c.setPosition(std::clamp(to, 0, last), QTextCursor::KeepAnchor);
    memo->setTextCursor(c);
}

void TRxPanelBinder::selectText(qsizetype start, qsizetype length)
{
    selectView(viewPositionOfText(start), viewPositionOfText(start + length));
}

void TRxPanelBinder::findClick()
{
    QPlainTextEdit* memo = m_w.RxMemo;
    if (!memo)
        return;
    QString text = m_hexSearchText;
    if (!m_dialogs.inputText(dialogParent(), tr("Find Hex Sequence"), tr("Enter sequence to find:"), text))
        return;
    m_hexSearchText = text.left(kMaxHexSequenceLength);
    memo->setFocus();
    selectText(m_hexSelStart, m_hexSelLength);
    const qsizetype at = findSequence(boxText(), m_hexSearchText);
    if (at >= 0) {
        m_hexSelStart = at;
        m_hexSelLength = m_hexSearchText.size();
        selectText(m_hexSelStart, m_hexSelLength);
    } else {
        m_dialogs.showMessage(dialogParent(), errorTitle(), tr("Sequence not found"));
    }
}

void TRxPanelBinder::Copy1Click()
{
    QPlainTextEdit* memo = m_w.RxMemo;
    if (!memo || !memo->textCursor().hasSelection())
        return;
    // copied from the box's own lines, without the widget's breaks inside long lines
    const QTextCursor c = memo->textCursor();
    const qsizetype from = textOffsetOfView(c.selectionStart());
    const qsizetype to = textOffsetOfView(c.selectionEnd());
    QGuiApplication::clipboard()->setText(boxText().mid(from, to - from));
}

void TRxPanelBinder::Delete1Click()
{
    m_path.display().clearBox();
    refresh();
}

void TRxPanelBinder::SelectAll1Click()
{
    if (m_w.RxMemo)
        m_w.RxMemo->selectAll();
}

void TRxPanelBinder::Savetofile1Click()
{
    const TRxDisplayModel& model = m_path.display();
    const QString path = QDir::current().filePath(QStringLiteral("RxSave.dat"));
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    for (std::size_t i = 0; ok && i < model.lineCount(); ++i) {
        const std::string& line = model.line(i);
        ok = file.write(line.data(), qint64(line.size())) == qint64(line.size())
            && file.write("\r\n", 2) == 2;
    }
    if (ok)
        ok = file.commit();
    if (!ok) {
        const QString reason = file.errorString();
        file.cancelWriting();
        m_dialogs.showError(
            dialogParent(), errorTitle(), tr("Cannot write file \"%1\". %2").arg(path, reason));
    }
}

} // namespace rx
