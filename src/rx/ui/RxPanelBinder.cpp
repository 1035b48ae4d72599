// The receive panel binder: views of the display model, option mirrors, log buttons and the
// receive box's context menu.
#include "rx/ui/RxPanelBinder.h"

#include "common/Latin1.h"
#include "rx/RxFind.h"
#include "rx/ui/RxBoxView.h"
#include "rx/ui/RxFindDialog.h"
#include "rx/ui/SideColumnView.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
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
#include <QToolButton>

namespace rx {

namespace {

// Ties the receive panel's widgets to the receive path in both directions: widget states go into
// the path's settings, and changes of the display model go to the views. A received block runs
// through the dispatcher first and then asks for a refresh, which happens at once or when the
// single-shot frame timer fires, so painting is paced apart from the data rate. The settings in
// the path are the state that widget handlers, menus and setters share. Button and menu commands
// act on the same path and box, and the log commands also switch the log controls. Absent widgets
// are skipped.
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

// The search goes through all levels below root and needs both the object name and the type to
// match; a widget of another type under the same name leaves its pointer null.
TRxWidgets TRxWidgets::findIn(QWidget* root)
{
    TRxWidgets w;
    w.RxMemo = child<TRxBoxView>(root, "RxMemo");
    // The three columns are looked up as plain QWidget because either a TSideColumnView or a text
    // editor may stand there.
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
    w.RxOptionsBtn = child<QToolButton>(root, "RxOptionsBtn");
    return w;
}

// Must run before the binder is made, since the binder keeps its own copy of these pointers. The
// loop goes over the addresses of the members so that the struct itself gets the new widgets. A
// null pointer or a column that is no text editor fails the cast and stays as it is.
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
    , m_box(widgets.RxMemo)
{
    auto prepare = [](QPlainTextEdit* memo) {
        memo->setReadOnly(true);
        memo->setUndoRedoEnabled(false); // the box is rewritten all the time; no history to keep
    };
    // Pairs each column widget with its data and its formatter. refresh() repeats the same pairs
    // for showColumn(), so a change here has to be made there too.
    const struct {
        QWidget* widget;
        const TSideColumn* column;
        TSideColumnView::Format format;
    } columns[] = { { m_w.Memo1, &m_path.display().decColumn(), appendDec },
        { m_w.Memo2, &m_path.display().hexColumn(), appendHex },
        { m_w.Memo3, &m_path.display().binColumn(), appendBin } };
    for (const auto& c : columns) {
        if (auto* view = qobject_cast<TSideColumnView*>(c.widget)) {
            // This view reads the column itself and later needs only a notice of changes; a text
            // editor gets its lines pushed by showColumn().
            view->setColumn(c.column, c.format);
        } else if (auto* memo = qobject_cast<QPlainTextEdit*>(c.widget)) {
            prepare(memo);
            // The editor drops its oldest lines beyond this count, so appended text cannot grow
            // without bound.
            memo->setMaximumBlockCount(int(TSideColumn::kCapacity));
        }
    }
    // Has to exist before the refresh() at the end of the constructor, which stops it.
    m_frame = new QTimer(this);
    m_frame->setSingleShot(true);
    connect(m_frame, &QTimer::timeout, this, &TRxPanelBinder::refresh);

    // The states are read before the signals are connected, because toggled and valueChanged
    // report later changes only.
    readOptions();
    connectWidgets();
    buildMenu();
    buildOptionsMenu();

    TReceiveDispatcher& d = m_path.dispatcher();
    // Events handled in here can bring in another block while one is still being worked on;
    // SerialDriverReceiveData() allows for that.
    d.pumpEvents = [] { QCoreApplication::processEvents(); };
    d.logFailed = [this](const QString& reason) {
        setLogControls(false);
        m_dialogs.showError(dialogParent(), errorTitle(), reason);
    };
    // A log may be open before the binder exists, so the controls follow the real state instead of
    // assuming a closed log.
    setLogControls(m_path.log().isOpen());
    m_path.display().invalidateViews();
    if (m_box) {
        m_box->setEncoding(m_path.settings().encoding);
        m_box->setModel(&m_path.display());
    }
    refresh();
}

// Both callbacks were set up with this binder behind them, so they are taken out before it goes.
// The box and the dialog are held by QPointer: one that was destroyed earlier reads as null, and
// deleting null does nothing.
TRxPanelBinder::~TRxPanelBinder()
{
    TReceiveDispatcher& d = m_path.dispatcher();
    d.pumpEvents = nullptr;
    d.logFailed = nullptr;
    if (m_box)
        m_box->setModel(nullptr);
    delete m_findDialog.data();
}

QWidget* TRxPanelBinder::dialogParent() const
{
    return m_w.RxMemo ? m_w.RxMemo->window() : nullptr;
}

// At the start the widgets win over the stored settings; where a widget is absent, the setting
// keeps its value.
void TRxPanelBinder::readOptions()
{
    TRxSettings& s = m_path.settings();
    // The HEX button decides if it is there; the text button is used, inverted, only without it.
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
    // The columns follow the settings and not the check boxes, so a column without its box is
    // still shown or hidden correctly.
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
    // Connects a check box to one bool of the settings, named by a member pointer, and optionally
    // shows or hides a column along with it. With this as the context object the connection ends
    // when the binder is destroyed.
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
    // When the two mode buttons exclude each other, a switch to HEX fires both handlers: one gets
    // true and stores true, the other gets false and stores its inverse, again true. Their order
    // therefore does not matter, and either button works alone.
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

// Without a box there is no menu: m_menu stays null and m_keyActions stays empty.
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
        // Entries with a key also go into m_keyActions, the list that actionForKey() searches; an
        // entry left out of it would show its key but get no press from the event filter.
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
    // Scroll areas report this position in viewport coordinates, so it is mapped from the viewport
    // and not from the box.
    connect(m_w.RxMemo, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& pos) { m_menu->popup(m_w.RxMemo->viewport()->mapToGlobal(pos)); });
    // The box's own key handling would take Ctrl+C, Ctrl+A and the others; the menu's keys win.
    m_w.RxMemo->installEventFilter(this);
}

// The caller must pass a KeyPress or ShortcutOverride event, as the cast is unchecked. The keypad
// flag is removed before comparing, so Ctrl with Delete on the keypad matches the plain
// Ctrl+Delete entry.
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

// One key stroke can come through twice: first as ShortcutOverride, where accepting it makes Qt
// send it on as an ordinary key press, then as that KeyPress, which triggers the action.
// Triggering on the first as well would run the command twice.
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
    // Read before receiveBlock(), to tell whether this call came in while another block was being
    // handled. Only the outer call schedules a refresh then, but the bytes of both count towards
    // the frame.
    const bool nested = d.inBlock();
    m_bytesSinceFrame += size;
    d.receiveBlock(data, size);
    if (!nested)
        scheduleRefresh();
}

qint64 TRxPanelBinder::nowMs() const
{
    return m_path.clock().elapsedNs() / 1000000;
}

// True once blocks have come for at least kSteadyAfterMs without a long pause. With blocks every
// 50 ms from 1000 on, the one at 1250 makes it true (250 ms of streak); if none follows, it turns
// false at 1350, 100 ms after the last. Before the first block m_lastBlockMs is -1 and the result
// is false.
bool TRxPanelBinder::steadyFrames() const
{
    return m_lastBlockMs >= 0 && m_lastBlockMs - m_streakStartMs >= kSteadyAfterMs
        && nowMs() - m_lastBlockMs < kQuietMs;
}

// With the default of 16 ms this gives 16 ms at first, 48 ms in a steady stream and 96 ms when
// that stream also fills a screen per frame.
int TRxPanelBinder::currentFrameInterval() const
{
    if (!steadyFrames())
        return m_frameMs;
    return m_frameMs * (m_screenfulFrame ? kScrollingSlowdown : kSteadySlowdown);
}

void TRxPanelBinder::scheduleRefresh()
{
    const qint64 now = nowMs();
    // Compared with the previous block's time, so this must come before m_lastBlockMs is
    // overwritten; otherwise the pause would always be zero and no new streak could begin.
    if (m_lastBlockMs < 0 || now - m_lastBlockMs >= kQuietMs)
        m_streakStartMs = now;
    m_lastBlockMs = now;
    const qint64 frame = currentFrameInterval();
    // Before the first refresh a whole frame counts as passed, so the first block is shown at
    // once.
    const qint64 since = m_lastRefreshMs >= 0 ? now - m_lastRefreshMs : frame;
    // In a steady stream with 48 ms frames and the last refresh 20 ms ago, the timer is set to the
    // remaining 28 ms. A running timer is left alone, and later blocks are shown when it fires.
    if (since >= frame)
        refresh(); // a quiet spell, or a frame's timer that is late
    else if (!m_frame->isActive())
        m_frame->start(int(frame - since));
}

bool TRxPanelBinder::refreshPending() const
{
    return m_frame->isActive();
}

// The box and the menu are updated even when the value is the same, but the signal goes out only
// on a real change.
void TRxPanelBinder::setTextEncoding(common::TTextEncoding enc)
{
    const bool changed = enc != m_path.settings().encoding;
    m_path.settings().encoding = enc;
    if (m_box)
        m_box->setEncoding(enc);
    showOptions();
    if (changed)
        emit textEncodingChanged(enc);
}

void TRxPanelBinder::setStampFormat(TStampFormat format)
{
    m_path.settings().stampFormat = format;
    showOptions();
}

// A refused value changes neither the setting nor the menu.
bool TRxPanelBinder::setHexIdleGap(int ms)
{
    if (ms < 0 || ms > kMaxHexIdleGapMs)
        return false;
    m_path.settings().hexIdleGapMs = ms;
    showOptions();
    return true;
}

void TRxPanelBinder::hexIdleGapClick()
{
    // Goes in as the current gap and comes back as the typed text.
    QString text = QString::number(hexIdleGap());
    if (!m_dialogs.inputText(dialogParent(), tr("HEX idle gap"),
            tr("A pause of this many milliseconds starts a new line in HEX mode (0 = off):"), text))
        return;
    bool ok = false;
    const int ms = text.trimmed().toInt(&ok);
    // The conversion result is checked first: text that is no number converts to 0, which
    // setHexIdleGap() would accept as "off".
    if (!ok || !setHexIdleGap(ms))
        m_dialogs.showError(dialogParent(), errorTitle(),
            tr("\"%1\" is no idle gap: enter 0 to %2 milliseconds.")
                .arg(text, QString::number(kMaxHexIdleGapMs)));
}

void TRxPanelBinder::buildOptionsMenu()
{
    if (!m_w.RxOptionsBtn)
        return;
    m_options = new QMenu(m_w.RxOptionsBtn);
    m_options->setObjectName(QStringLiteral("RxOptionsMenu"));
    QMenu* encoding = m_options->addMenu(tr("Text encoding"));
    auto* encodings = new QActionGroup(encoding);
    const struct {
        const char* name;
        common::TTextEncoding enc;
    } encs[] = { { "RxEncodingUtf8", common::TTextEncoding::Utf8 },
        { "RxEncodingLatin1", common::TTextEncoding::Latin1 } };
    // showOptions() addresses these actions by index, 0 for UTF-8 and 1 for Latin-1, so the order
    // of the table must stay in step with it.
    for (const auto& e : encs) {
        QAction* a = encoding->addAction(common::textEncodingName(e.enc));
        a->setObjectName(QLatin1String(e.name));
        a->setCheckable(true);
        encodings->addAction(a);
        connect(a, &QAction::triggered, this, [this, enc = e.enc] { setTextEncoding(enc); });
        m_encodingActions.append(a);
    }
    QMenu* stamps = m_options->addMenu(tr("Time stamps"));
    auto* formats = new QActionGroup(stamps);
    const QString captions[] = { tr("Regional time (9:05:07.042)"), tr("HH:mm:ss.zzz (09:05:07.042)"),
        tr("ISO 8601 date and time"), tr("Since the previous line (+0.012345 s)"),
        tr("Since connect (12.345678 s)") };
    // The index doubles as the TStampFormat value, here and in showOptions(); the captions must
    // therefore keep the order of that enumeration. It is captured by value because the loop
    // variable is gone when the action fires.
    for (int i = 0; i < 5; ++i) {
        QAction* a = stamps->addAction(captions[i]);
        a->setObjectName(QStringLiteral("RxStamp%1").arg(i));
        a->setCheckable(true);
        formats->addAction(a);
        connect(a, &QAction::triggered, this, [this, i] { setStampFormat(TStampFormat(i)); });
        m_stampActions.append(a);
    }
    // Must stay the last entry of the menu, since showOptions() finds it as the last action to
    // rewrite its caption.
    QAction* gap = m_options->addAction(tr("HEX idle gap..."));
    gap->setObjectName(QStringLiteral("RxHexIdleGap"));
    connect(gap, &QAction::triggered, this, &TRxPanelBinder::hexIdleGapClick);
    m_w.RxOptionsBtn->setMenu(m_options);
    m_w.RxOptionsBtn->setPopupMode(QToolButton::InstantPopup);
    showOptions();
}

// Without the options button there is no menu to update, and the setters still work. setChecked()
// does not emit triggered, so marking an entry here does not call the setters again.
void TRxPanelBinder::showOptions()
{
    if (!m_options)
        return;
    const TRxSettings& s = m_path.settings();
    m_encodingActions[0]->setChecked(s.encoding == common::TTextEncoding::Utf8);
    m_encodingActions[1]->setChecked(s.encoding == common::TTextEncoding::Latin1);
    for (int i = 0; i < m_stampActions.size(); ++i)
        m_stampActions[i]->setChecked(int(s.stampFormat) == i);
    m_options->actions().back()->setText(
        s.hexIdleGapMs > 0 ? tr("HEX idle gap: %1 ms...").arg(s.hexIdleGapMs) : tr("HEX idle gap: off..."));
}

void TRxPanelBinder::refresh()
{
    // This refresh covers whatever the timer was waiting to show.
    m_frame->stop();
    m_lastRefreshMs = nowMs();
    // Judged before the counter is reset, by the bytes that came since the previous refresh: a box
    // of 40 rows and 80 columns needs 3200. The cast makes the product 64 bits wide. The result
    // sets the pace of the following frames while the stream is steady.
    m_screenfulFrame = m_box && m_bytesSinceFrame >= qint64(m_box->visibleRowCount()) * m_box->columns();
    m_bytesSinceFrame = 0;
    showBox();
    TRxDisplayModel& model = m_path.display();
    showColumn(m_w.Memo1, model.decColumn(), appendDec);
    showColumn(m_w.Memo2, model.hexColumn(), appendHex);
    showColumn(m_w.Memo3, model.binColumn(), appendBin);
}

void TRxPanelBinder::showBox()
{
    if (m_box)
        m_box->sync();
}

// A column view only needs the notice; for a text editor the new bytes are formatted into lines
// here, one byte per line.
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
    // After a reset all bytes are written again, otherwise only the new ones at the end: with a
    // size of 1000 and 3 appended, those at 997 to 999.
    const std::size_t first = c.reset ? 0 : column.size() - c.appended;
    for (std::size_t i = first; i < column.size(); ++i) {
        if (i > first)
            text.push_back('\n');
        // The formatter has to append and not assign, as the whole batch is gathered in one
        // string.
        format(text, column.at(i));
    }
    QTextCursor cursor(memo->document());
    // An empty document already has one empty line, so it takes the replacing branch; appending
    // with a leading line break would leave a blank line on top.
    if (c.reset || memo->document()->isEmpty()) {
        memo->setPlainText(common::bytesToText(text));
    } else {
        cursor.movePosition(QTextCursor::End);
        // Ends the line that is last so far; the batch itself has breaks only between its own
        // lines.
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

// Start and stop are enabled in turn. The stream choice is locked while a log is open, because its
// kind is fixed when it starts.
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
    // A name typed as "run1" becomes "run1.log", while "run1.txt" stays as it is.
    if (QFileInfo(file).suffix().isEmpty())
        file += QStringLiteral(".log");
    const bool stream = m_w.streamlogCB && m_w.streamlogCB->isChecked();
    QString error;
    // The error text is not used here, since startLogInto() shows a failed start itself.
    startLogInto(file, stream, &error);
}

// error must not be null, as both failure paths use the string behind it. The controls switch only
// after the log has really started.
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
    // The controls go back to the closed state whether or not stop() succeeded, and before the
    // error box opens.
    const bool ok = log.stop(&error);
    setLogControls(false);
    if (!ok)
        m_dialogs.showError(dialogParent(), errorTitle(), error);
}

// The note is written in the chosen text encoding. After a failure the controls change only if the
// log is no longer open; with the log still open, another note can be tried.
void TRxPanelBinder::Copy2LogClick()
{
    const QString note = m_w.LogNote ? m_w.LogNote->text() : QString();
    QString error;
    if (!m_path.log().writeNote(common::encodeText(note, m_path.settings().encoding), &error)) {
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

// The dialog is made on first use and then reused, which keeps its text. It is connected only when
// made, because a second connection would run each search twice.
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
    if (!m_box)
        return;
    QStringList lines;
    for (std::size_t i = 0; i < m_box->lineCount(); ++i)
        lines.append(m_box->lineText(i));
    const TLineMatch m = findInLines(lines, text);
    if (!m.found)
        return;
    // the view counts one character for each line end
    qsizetype at = m.column;
    for (int i = 0; i < m.line; ++i)
        at += lines[i].size() + 1;
    selectText(at, text.size());
    m_box->setFocus();
}

void TRxPanelBinder::selectText(qsizetype start, qsizetype length)
{
    m_box->setSelection(int(start), int(start + length));
}

void TRxPanelBinder::findClick()
{
    if (!m_box)
        return;
    // A copy is edited, so cancelling leaves the remembered sequence untouched.
    QString text = m_hexSearchText;
    if (!m_dialogs.inputText(dialogParent(), tr("Find Hex Sequence"), tr("Enter sequence to find:"), text))
        return;
    m_hexSearchText = text.left(kMaxHexSequenceLength);
    m_box->setFocus();
    refresh(); // search what the box holds now
    // Brings back the previous hit, which then stays selected if nothing is found.
    selectText(m_hexSelStart, m_hexSelLength);
    // Gets the whole text and no start offset, so the search does not continue from the last hit.
    const qsizetype at = findSequence(m_box->toPlainText(), m_hexSearchText);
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
    // the bytes the selection stands for, not the pictures shown for control bytes
    if (m_box) {
        refresh();
        m_box->copy();
    }
}

// Clears through clearBox(), where the CLEAR button uses clearAll().
void TRxPanelBinder::Delete1Click()
{
    m_path.display().clearBox();
    refresh();
}

void TRxPanelBinder::SelectAll1Click()
{
    if (m_box) {
        // Bytes that still wait for their frame are brought into the view first, so they are
        // selected too.
        refresh();
        m_box->selectAll();
    }
}

// Writes the bytes of the model's lines and not the text shown, each line followed by CR LF: "AB"
// and "C" give 7 bytes. The name is fixed and relative to the current directory. QSaveFile
// replaces an existing file only on commit(), so a failed write leaves the old one in place.
void TRxPanelBinder::Savetofile1Click()
{
    const TRxDisplayModel& model = m_path.display();
    const QString path = QDir::current().filePath(QStringLiteral("RxSave.dat"));
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    // The first failure ends the loop, and commit() is then left out.
    for (std::size_t i = 0; ok && i < model.lineCount(); ++i) {
        const std::string& line = model.line(i);
        ok = file.write(line.data(), qint64(line.size())) == qint64(line.size())
            && file.write("\r\n", 2) == 2;
    }
    if (ok)
        ok = file.commit();
    if (!ok) {
        // The reason is fetched before the write is cancelled, so the message tells of the
        // original failure.
        const QString reason = file.errorString();
        file.cancelWriting();
        m_dialogs.showError(
            dialogParent(), errorTitle(), tr("Cannot write file \"%1\". %2").arg(path, reason));
    }
}

} // namespace rx
