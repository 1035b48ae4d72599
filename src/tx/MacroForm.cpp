// The macro window.
#include "tx/MacroForm.h"

#include "common/Dialogs.h"
#include "common/FormStorage.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kRowsPerColumn = 12;
constexpr int kDefaultInterval = 1000;
} // namespace

// The controls must exist before they are registered, and registration comes before attach. With a
// null store nothing is kept between runs. `dialogs` is needed in either case, as the Load and
// Save handlers use it.
TmacroForm::TmacroForm(common::IDialogs* dialogs, QSettings* store, QWidget* parent)
    : QWidget(parent, Qt::Tool)
    , m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("macroForm"));
    setWindowTitle(QStringLiteral("Macro Settings"));
    buildControls();
    if (store) {
        m_storage
            = std::make_unique<common::FormStorage>(*store, *dialogs, QStringLiteral("TmacroForm"), false);
        registerStoredProperties();
        m_storage->attach(this);
    }
}

// Defined here, where FormStorage.h is included, since destroying m_storage needs the complete
// type.
TmacroForm::~TmacroForm() = default;

// Builds one row of controls for each macro and files them in arrays at index n - 1, which is how
// the handlers find them from the macro number n.
void TmacroForm::buildControls()
{
    auto* top = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Transmit Macros"), this);
    group->setObjectName(QStringLiteral("GroupBox1"));
    auto* grid = new QGridLayout(group);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    for (int i = 0; i < tx::kMacroCount; ++i) {
        const int n = i + 1;
        const int row = i % kRowsPerColumn;
        // A block takes six grid columns: five controls and a gap. Macro 14 has i = 13, which
        // gives row 1 and column 6, the second row of the right-hand block.
        const int col = (i / kRowsPerColumn) * 6;

        auto* send = new QPushButton(QStringLiteral("M%1").arg(n), group);
        send->setObjectName(QStringLiteral("bMacro%1").arg(n));
        auto* text = new QLineEdit(group);
        text->setObjectName(QStringLiteral("macro%1E").arg(n));
        text->setMinimumWidth(160);
        // The press on the text field is caught in eventFilter, which clears the file name.
        text->installEventFilter(this);
        auto* name = new QLineEdit(QStringLiteral("M%1").arg(n), group);
        name->setObjectName(QStringLiteral("macro%1NE").arg(n));
        name->setMaximumWidth(70);
        auto* repeat = new QCheckBox(group);
        repeat->setObjectName(QStringLiteral("autoM%1CB").arg(n));
        repeat->setToolTip(QStringLiteral("Auto repeat"));
        auto* interval = new QSpinBox(group);
        interval->setObjectName(QStringLiteral("autoM%1value").arg(n));
        interval->setToolTip(QStringLiteral("Repeat interval [ms]"));
        interval->setRange(10, 99999);
        interval->setSingleStep(10);
        interval->setValue(kDefaultInterval);
        auto* timer = new QTimer(this);
        timer->setObjectName(QStringLiteral("macro%1timer").arg(n));
        timer->setInterval(kDefaultInterval);

        grid->addWidget(send, row, col);
        grid->addWidget(text, row, col + 1);
        grid->addWidget(name, row, col + 2);
        grid->addWidget(repeat, row, col + 3);
        grid->addWidget(interval, row, col + 4);
        // Column 5 is the gap between the two blocks; the right-hand block needs none after it.
        if (col == 0)
            grid->setColumnMinimumWidth(5, 12);
        grid->setColumnStretch(col + 1, 1);

        bMacro[size_t(i)] = send;
        macroE[size_t(i)] = text;
        macroNE[size_t(i)] = name;
        autoMCB[size_t(i)] = repeat;
        autoMvalue[size_t(i)] = interval;
        macroTimer[size_t(i)] = timer;

        // Connected only after the starting values are set and the arrays are filled: the handlers
        // read those arrays, and the setup above must not trigger them. Each lambda copies n,
        // because the loop variable is gone by the time it runs.
        connect(send, &QPushButton::clicked, this, [this, n] { parseMacroBtnClick(n); });
        connect(timer, &QTimer::timeout, this, [this, n] { macro1timerTimer(n); });
        connect(repeat, &QCheckBox::toggled, this, [this, n] { autoM1CBClick(n); });
        connect(interval, &QSpinBox::valueChanged, this, [this, n] { autoM1valueChange(n); });
        connect(name, &QLineEdit::textChanged, this, [this, n] { macroNEChange(n); });
    }
    top->addWidget(group, 1);

    auto* fileRow = new QHBoxLayout;
    BitBtn1 = new QPushButton(QStringLiteral("Load"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    Button1 = new QPushButton(QStringLiteral("Save"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    loadoldCB = new QCheckBox(QStringLiteral("old format"), this);
    loadoldCB->setObjectName(QStringLiteral("loadoldCB"));
    filenameL = new QLabel(QStringLiteral("."), this);
    filenameL->setObjectName(QStringLiteral("filenameL"));
    fileRow->addWidget(BitBtn1);
    fileRow->addWidget(Button1);
    fileRow->addWidget(loadoldCB);
    fileRow->addWidget(filenameL, 1);
    top->addLayout(fileRow);

    connect(Button1, &QPushButton::clicked, this, &TmacroForm::Button1Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TmacroForm::BitBtn1Click);
}

// Only the file label, the texts and the names are registered; the repeat boxes and intervals are
// not.
void TmacroForm::registerStoredProperties()
{
    m_storage->addCaption(filenameL);
    for (QLineEdit* e : macroE)
        m_storage->addText(e);
    for (QLineEdit* e : macroNE)
        m_storage->addText(e);
}

void TmacroForm::setSendMacro(std::function<void(const std::string&)> sendMacro)
{
    m_sendMacro = std::move(sendMacro);
}

// Links the main window's buttons to this window, and null entries are allowed. Names and colours
// are copied once here to catch up with the present state; macroNEChange and setRepeatColour keep
// them up to date later. Call it once, as each call adds another connection and a click would then
// send twice.
void TmacroForm::attachMainButtons(const std::array<QPushButton*, tx::kMacroCount>& macroB)
{
    m_mainButtons = macroB;
    for (int i = 0; i < tx::kMacroCount; ++i) {
        QPushButton* b = m_mainButtons[size_t(i)];
        if (!b)
            continue;
        b->setText(macroNE[size_t(i)]->text());
        setRepeatColour(i + 1, autoMCB[size_t(i)]->isChecked());
        // parseMacroBtnClick of the main window: the click of bMacro<n>.
        QPushButton* mine = bMacro[size_t(i)];
        connect(b, &QPushButton::clicked, mine, &QPushButton::click);
    }
}

void TmacroForm::sendMacro(int n)
{
    // The range test protects the n - 1 index below. Until setSendMacro has supplied a function,
    // sending does nothing.
    if (n < 1 || n > tx::kMacroCount || !m_sendMacro)
        return;
    // The callback gets the text as typed, only converted to bytes; its % commands and escapes are
    // still in it.
    m_sendMacro(common::encodeText(macroE[size_t(n - 1)]->text(), m_encoding));
}

void TmacroForm::parseMacroBtnClick(int n)
{
    sendMacro(n);
}

void TmacroForm::macro1timerTimer(int n)
{
    // The text is read afresh at every tick; an empty one is sent too.
    sendMacro(n);
}

void TmacroForm::autoM1CBClick(int n)
{
    const size_t i = size_t(n - 1);
    const bool on = autoMCB[i]->isChecked();
    // The interval is set before the start, so the timer runs with the value on show. The first
    // send comes one full interval after the box is ticked, for example after 1000 ms, not at
    // once.
    macroTimer[i]->setInterval(autoMvalue[i]->value());
    if (on)
        macroTimer[i]->start();
    else
        macroTimer[i]->stop();
    setRepeatColour(n, on);
}

void TmacroForm::autoM1valueChange(int n)
{
    // Takes effect at once, also on a running timer (which restarts with the new interval).
    const size_t i = size_t(n - 1);
    macroTimer[i]->setInterval(autoMvalue[i]->value());
}

// Connected to textChanged, which fires for setText as well as for typing, so names loaded from a
// file reach both buttons too.
void TmacroForm::macroNEChange(int n)
{
    const size_t i = size_t(n - 1);
    const QString name = macroNE[i]->text();
    bMacro[i]->setText(name);
    if (m_mainButtons[i])
        m_mainButtons[i]->setText(name);
}

void TmacroForm::macro1EChange(int)
{
    filenameL->clear();
}

void TmacroForm::setRepeatColour(int n, bool on)
{
    QPushButton* b = m_mainButtons[size_t(n - 1)];
    // No main button may be attached yet. attachMainButtons sets the colour from the check box
    // when one arrives.
    if (!b)
        return;
    if (on) {
        QPalette p = b->palette();
        p.setColor(QPalette::ButtonText, Qt::red);
        b->setPalette(p);
    } else {
        b->setPalette(QPalette()); // back to the inherited window-text colour
    }
}

bool TmacroForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        for (int i = 0; i < tx::kMacroCount; ++i) {
            if (watched == macroE[size_t(i)]) {
                macro1EChange(i + 1);
                break;
            }
        }
    }
    // The base class does not consume the event, so the line edit still gets the press and places
    // its cursor.
    return QWidget::eventFilter(watched, event);
}

tx::TMacroSet TmacroForm::macroSet() const
{
    tx::TMacroSet set;
    for (size_t i = 0; i < size_t(tx::kMacroCount); ++i) {
        set.texts[i] = macroE[i]->text();
        set.names[i] = macroNE[i]->text();
    }
    set.fileName = filenameL->text();
    return set;
}

void TmacroForm::setMacroSet(const tx::TMacroSet& set)
{
    // The label survives the calls below: it is cleared by a mouse press in a text field, not by
    // setText.
    filenameL->setText(set.fileName);
    for (size_t i = 0; i < size_t(tx::kMacroCount); ++i) {
        macroNE[i]->setText(set.names[i]);
        macroE[i]->setText(set.texts[i]);
    }
}

QString TmacroForm::fileDialogFolder() const
{
    // The label may hold "." or be empty, and neither is an absolute path, so the dialog then gets
    // an empty folder. "/data/set1.kmf" gives "/data".
    const QFileInfo last(filenameL->text());
    return last.isAbsolute() ? last.absolutePath() : QString();
}

void TmacroForm::Button1Click()
{
    QString path = m_dialogs->saveFileName(
        this, QStringLiteral("Save macros"), fileDialogFolder(), QString::fromLatin1(tx::kMacroSaveFilter));
    if (path.isEmpty())
        return;
    // "set1" becomes "set1.kmf"; a name with a suffix of its own, such as "set1.txt", stays as it
    // is.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".kmf");
    // Set before the write, so the label shows the chosen path whatever the outcome, and the next
    // dialog opens in that folder.
    filenameL->setText(path);
    const tx::TMacroFileResult r = tx::saveMacroFile(path, macroSet());
    if (!r.ok)
        m_dialogs->showError(this, QStringLiteral("Save macros"), r.error);
}

void TmacroForm::BitBtn1Click()
{
    QString path = m_dialogs->openFileName(
        this, QStringLiteral("Load macros"), fileDialogFolder(), QString::fromLatin1(tx::kMacroOpenFilter));
    if (path.isEmpty())
        return;
    // The ending is added only when the name as given does not exist and the longer one does, so
    // an existing file without a suffix can still be loaded.
    if (!QFileInfo::exists(path) && QFileInfo(path).suffix().isEmpty()
        && QFileInfo::exists(path + QStringLiteral(".kmf")))
        path += QStringLiteral(".kmf");
    // Starts from what the window holds, because a load may fill only part of the set: the old
    // layout leaves macros 13..24 alone, and a short file stops early. An empty set would wipe
    // those fields in setMacroSet.
    tx::TMacroSet set = macroSet();
    const tx::TMacroFileResult r = tx::loadMacroFile(path, loadoldCB->isChecked(), set);
    // Nothing was read, so the fields and the file label stay as they are.
    if (r.readFailed) {
        m_dialogs->showError(this, QStringLiteral("Load macros"), r.error);
        return;
    }
    // Also after a short file: the fields read so far are set, the name is shown.
    set.fileName = path;
    setMacroSet(set);
    if (!r.ok)
        m_dialogs->showError(this, QStringLiteral("Load macros"), r.error);
}
