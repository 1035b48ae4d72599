// The remote clients window.
#include "automation/RemoteForm.h"

#include "common/Dialogs.h"
#include "common/Latin1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// A log line may hold any byte a client sent; a line break in it must not split the line
// in the view.
QString viewText(QString text)
{
    // The text comes by value, so the log's own line keeps its bytes. Each break becomes one blank
    // and the length stays the same: "ab\r\ncd" is shown as "ab  cd", with two blanks.
    for (QChar& c : text) {
        // U+2028 and U+2029 are tested as well because a text document also breaks lines at them,
        // not only at CR and LF.
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

// Builds the widgets first, then the server, then loads the access settings into both, and
// connects the remaining signals last. Control flows one way: a widget's slot changes the server,
// and the server's signals bring back the log lines, the listening state and the failures to show.
// The server and the widgets are Qt children of this window, so the window owns them.
TremoteForm::TremoteForm(common::IDialogs& dialogs, const QString& title, TcpPortSetting portSetting,
    automation::TRemoteServer::Hooks hooks, AccessStore accessStore, QWidget* parent)
    : QWidget(parent, Qt::Tool)
    , m_dialogs(dialogs)
    , m_portSetting(std::move(portSetting))
    , GroupBox1(new QGroupBox(this))
    , Button1(new QPushButton(QStringLiteral("Test"), GroupBox1))
    , enableCB(new QCheckBox(QStringLiteral("enable"), GroupBox1))
    , Label1(new QLabel(QStringLiteral("port:"), GroupBox1))
    , portEdit(new QLineEdit(QStringLiteral("23"), GroupBox1))
    , DisplayMemo(new QPlainTextEdit(GroupBox1))
    , Edit1(new QLineEdit(GroupBox1))
    , listenLabel(new QLabel(GroupBox1))
    , warningLabel(new QLabel(GroupBox1))
    , AccessBox(new QGroupBox(QStringLiteral("Access"), this))
    , m_accessStore(std::move(accessStore))
{
    setObjectName(QStringLiteral("remoteForm"));
    setWindowTitle(QStringLiteral("Remote Clients"));
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    Button1->setObjectName(QStringLiteral("Button1"));
    enableCB->setObjectName(QStringLiteral("enableCB"));
    Label1->setObjectName(QStringLiteral("Label1"));
    portEdit->setObjectName(QStringLiteral("portEdit"));
    DisplayMemo->setObjectName(QStringLiteral("DisplayMemo"));
    Edit1->setObjectName(QStringLiteral("Edit1"));
    DisplayMemo->setReadOnly(true);
    DisplayMemo->setLineWrapMode(QPlainTextEdit::NoWrap);

    auto* grid = new QGridLayout(GroupBox1);
    grid->addWidget(Button1, 0, 0);
    grid->addWidget(enableCB, 0, 1);
    grid->addWidget(Label1, 0, 2, Qt::AlignRight);
    grid->addWidget(portEdit, 0, 3);
    grid->addWidget(listenLabel, 1, 0, 1, 4);
    grid->addWidget(warningLabel, 2, 0, 1, 4);
    grid->addWidget(DisplayMemo, 3, 0, 1, 4);
    grid->addWidget(Edit1, 4, 0, 1, 4);
    // Only the log's row takes spare height; the button row, the two labels and the send line keep
    // theirs.
    grid->setRowStretch(3, 1);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(GroupBox1, 1);
    // Has to run before loadAccess(), which fills the controls made here, and before the window is
    // sized from the height the box asks for.
    buildAccessBox();
    outer->addWidget(AccessBox);
    // The designed size holds the log and the send line; the access settings come below it.
    resize(370, 356 + AccessBox->sizeHint().height());

    // FormCreate: the stored port, the title line, not listening.
    if (m_portSetting.read) {
        if (const std::optional<QString> stored = m_portSetting.read())
            portEdit->setText(*stored);
    }
    // The port field already holds the stored text here, so the server starts with it. Everything
    // from here on may use m_server; nothing above may.
    m_server = new automation::TRemoteServer(title, portEdit->text(), std::move(hooks), this);
    loadAccess();
    // The server logged its title line in its constructor, before lineAdded was connected, so the
    // view is filled once by hand. The update that rebuildLogView() queues still comes later and
    // finds nothing to do unless lines arrived meanwhile.
    rebuildLogView();
    updateLogView();
    connect(&m_server->displayLog(), &automation::TDisplayLog::lineAdded, this, &TremoteForm::showLogLine);
    connect(
        &m_server->displayLog(), &automation::TDisplayLog::oldestRemoved, this, &TremoteForm::rebuildLogView);
    connect(m_server, &automation::TRemoteServer::listenFailed, this, &TremoteForm::LineServerError);

    // Connected only now because setting the stored port above would otherwise have called
    // portEditChange() before there was a server.
    connect(enableCB, &QCheckBox::toggled, this, &TremoteForm::enableCBClick);
    connect(portEdit, &QLineEdit::textChanged, this, &TremoteForm::portEditChange);
    connect(Button1, &QPushButton::clicked, this, &TremoteForm::Button1Click);
    connect(Edit1, &QLineEdit::returnPressed, this, &TremoteForm::Edit1Enter);
    connect(m_server, &automation::TRemoteServer::listeningChanged, this, &TremoteForm::showListening);
    // loadAccess() made the server emit listeningChanged before the connection above existed, so
    // the first state is shown by a direct call.
    showListening();
}

// Makes the access controls and styles the two labels of the upper box. It runs before the server
// exists, so the controls get only neutral values here and loadAccess() puts in the stored ones.
void TremoteForm::buildAccessBox()
{
    AccessBox->setObjectName(QStringLiteral("AccessBox"));
    listenCB = new QComboBox(AccessBox);
    listenCB->setObjectName(QStringLiteral("listenCB"));
    // The order of the items must be that of TListenOn: the index is cast to the enum in
    // accessChanged(), and the enum to the index in loadAccess().
    listenCB->addItems({ QStringLiteral("all interfaces"), QStringLiteral("this machine only"),
        QStringLiteral("one address") });
    listenAddressEdit = new QLineEdit(AccessBox);
    listenAddressEdit->setObjectName(QStringLiteral("listenAddressEdit"));
    listenAddressEdit->setPlaceholderText(QStringLiteral("address of this machine"));
    allowEdit = new QLineEdit(AccessBox);
    allowEdit->setObjectName(QStringLiteral("allowEdit"));
    allowEdit->setPlaceholderText(QStringLiteral("everyone (or e.g. 192.168.1.0/24 10.0.0.5)"));
    passwordEdit = new QLineEdit(AccessBox);
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    clearPasswordBtn = new QPushButton(QStringLiteral("No password"), AccessBox);
    clearPasswordBtn->setObjectName(QStringLiteral("clearPasswordBtn"));
    readOnlyCB = new QCheckBox(QStringLiteral("read only"), AccessBox);
    readOnlyCB->setObjectName(QStringLiteral("readOnlyCB"));
    readOnlyCB->setToolTip(
        QStringLiteral("Clients receive the lines; what they type does not reach the port"));
    maxClientsSpin = new QSpinBox(AccessBox);
    maxClientsSpin->setObjectName(QStringLiteral("maxClientsSpin"));
    // The upper end is also the limit for a stored value, as loadAccess() asks the spin box for
    // its maximum. The lowest value, 0, is the one shown as "no limit".
    maxClientsSpin->setRange(0, 1000);
    maxClientsSpin->setSpecialValueText(QStringLiteral("no limit"));
    maxClientsSpin->setValue(automation::TRemoteAccess::kDefaultMaxClients);
    accessNote = new QLabel(AccessBox);
    accessNote->setObjectName(QStringLiteral("accessNote"));
    accessNote->setStyleSheet(QStringLiteral("color: #c0392b;"));
    accessNote->setWordWrap(true);
    accessNote->hide();
    listenLabel->setObjectName(QStringLiteral("listenLabel"));
    warningLabel->setObjectName(QStringLiteral("warningLabel"));
    warningLabel->setStyleSheet(QStringLiteral("color: #c0392b; font-weight: bold;"));
    warningLabel->setWordWrap(true);
    warningLabel->setText(QStringLiteral("Open to everyone: listening on all interfaces without a password"));
    warningLabel->hide();

    auto* form = new QFormLayout(AccessBox);
    auto* listenRow = new QHBoxLayout;
    listenRow->addWidget(listenCB);
    listenRow->addWidget(listenAddressEdit, 1);
    form->addRow(QStringLiteral("listen on:"), listenRow);
    form->addRow(QStringLiteral("clients:"), allowEdit);
    auto* passwordRow = new QHBoxLayout;
    passwordRow->addWidget(passwordEdit, 1);
    passwordRow->addWidget(clearPasswordBtn);
    form->addRow(QStringLiteral("password:"), passwordRow);
    auto* lastRow = new QHBoxLayout;
    lastRow->addWidget(readOnlyCB);
    lastRow->addStretch(1);
    lastRow->addWidget(new QLabel(QStringLiteral("most clients:"), AccessBox));
    lastRow->addWidget(maxClientsSpin);
    form->addRow(lastRow);
    form->addRow(accessNote);

    // Connected after the initial values are set, since accessChanged() uses m_server, which is
    // not created yet. The text fields report editingFinished rather than textChanged, so a
    // half-typed address or network is not applied.
    connect(listenCB, &QComboBox::currentIndexChanged, this, &TremoteForm::accessChanged);
    connect(listenAddressEdit, &QLineEdit::editingFinished, this, &TremoteForm::accessChanged);
    connect(allowEdit, &QLineEdit::editingFinished, this, &TremoteForm::accessChanged);
    connect(readOnlyCB, &QCheckBox::toggled, this, &TremoteForm::accessChanged);
    connect(maxClientsSpin, &QSpinBox::valueChanged, this, &TremoteForm::accessChanged);
    // Enter emits both signals and leaving the field only the second. The first call empties the
    // field, so the second one finds no text and returns.
    connect(passwordEdit, &QLineEdit::returnPressed, this, &TremoteForm::passwordEntered);
    connect(passwordEdit, &QLineEdit::editingFinished, this, &TremoteForm::passwordEntered);
    connect(clearPasswordBtn, &QPushButton::clicked, this, &TremoteForm::clearPassword);
}

// Collects the stored settings in a local copy, puts them into the controls, then hands them to
// the server. A missing key leaves the default, so without a store the result is a default
// TRemoteAccess.
void TremoteForm::loadAccess()
{
    using automation::TListenOn;
    automation::TRemoteAccess a;
    const auto read = [this](const char* key) -> std::optional<QString> {
        if (!m_accessStore.read)
            return std::nullopt;
        return m_accessStore.read(QString::fromLatin1(key));
    };
    // Any text other than "local" and "address", an unknown word included, means all interfaces.
    if (const auto v = read(kListenOnKey)) {
        a.listenOn = *v == QLatin1String("local") ? TListenOn::ThisMachine
            : *v == QLatin1String("address")      ? TListenOn::OneAddress
                                                  : TListenOn::AllInterfaces;
    }
    a.listenAddress = read(kListenAddressKey).value_or(QString());
    a.allowedClients = read(kAllowedClientsKey).value_or(QString());
    a.passwordHash = read(kPasswordHashKey).value_or(QString()).trimmed();
    a.readOnly = read(kReadOnlyKey).value_or(QString()).trimmed() == QLatin1String("1");
    if (const auto v = read(kMaxClientsKey)) {
        bool ok = false;
        const int n = v->trimmed().toInt(&ok);
        // A number out of range is dropped, not cut to the nearest end: with the range 0 to 1000,
        // a stored "2000" leaves the default 16, and so does "abc".
        if (ok && n >= 0 && n <= maxClientsSpin->maximum())
            a.maxClients = n;
    }
    m_access = a;
    // The setters below emit change signals, and accessChanged() would then read half-filled
    // controls. With "address" stored, setCurrentIndex(2) would fire while the address field is
    // still empty, and the empty text would replace the stored address.
    m_loading = true;
    listenCB->setCurrentIndex(int(a.listenOn));
    listenAddressEdit->setText(a.listenAddress);
    allowEdit->setText(a.allowedClients);
    readOnlyCB->setChecked(a.readOnly);
    maxClientsSpin->setValue(a.maxClients);
    m_loading = false;
    // The server gets the settings first, so that the comparison in accessChanged() finds it in
    // step and returns without writing. Only a value the controls changed, such as an address
    // stored with blanks around it, is written back.
    m_server->setAccess(m_access);
    accessChanged(); // shows the state of the controls; stores nothing that did not change
}

// The one place where the controls become settings. It refreshes the dependent controls and the
// note, then applies and stores what differs. loadAccess(), passwordEntered() and clearPassword()
// call it too, after changing m_access themselves.
void TremoteForm::accessChanged()
{
    if (m_loading)
        return;
    using automation::TListenOn;
    // Starts from the current settings because the password hash has no control to read it from;
    // it is carried over unchanged.
    automation::TRemoteAccess a = m_access;
    // A combo box without a selection has index -1, which is no TListenOn; the clamp turns it into
    // 0, all interfaces.
    a.listenOn = TListenOn(std::clamp(listenCB->currentIndex(), 0, 2));
    a.listenAddress = listenAddressEdit->text().trimmed();
    a.allowedClients = allowEdit->text().trimmed();
    a.readOnly = readOnlyCB->isChecked();
    a.maxClients = maxClientsSpin->value();
    listenAddressEdit->setEnabled(a.listenOn == TListenOn::OneAddress);
    passwordEdit->setPlaceholderText(
        a.passwordHash.isEmpty() ? QStringLiteral("none") : QStringLiteral("set (type a new one to change)"));
    clearPasswordBtn->setEnabled(!a.passwordHash.isEmpty());

    // The checks here serve the note only. Settings with a problem are still handed to the server
    // and stored, and the server reads the address and the allow list again for itself.
    QStringList problems;
    QHostAddress address;
    QString reason;
    if (!automation::listenAddressOf(a, &address, &reason))
        problems << QStringLiteral("Listen on: ") + reason;
    automation::TAllowList list;
    if (!list.parse(a.allowedClients, &reason))
        problems << QStringLiteral("Clients: ") + reason + QStringLiteral("; no client is let in");
    accessNote->setText(problems.join(QLatin1Char('\n')));
    accessNote->setVisible(!problems.isEmpty());

    // editingFinished also comes when a field merely loses the focus, so an unchanged form must
    // stop here. Both copies are compared: m_access is what was last stored, the server's is what
    // is in force.
    if (a == m_access && m_server->access() == a)
        return;
    const automation::TRemoteAccess before = m_access;
    // Set before the call to the server, which emits its signals at once: a handler that led back
    // here would find both copies already equal and return.
    m_access = a;
    m_server->setAccess(a);
    if (!m_accessStore.write)
        return;
    const auto store = [this](const char* key, const QString& value) {
        m_accessStore.write(QString::fromLatin1(key), value);
    };
    // Indexed by TListenOn, so the order is the enum's. The words are the ones loadAccess()
    // compares with.
    static const char* const listenNames[] = { "all", "local", "address" };
    if (a.listenOn != before.listenOn)
        store(kListenOnKey, QString::fromLatin1(listenNames[int(a.listenOn)]));
    if (a.listenAddress != before.listenAddress)
        store(kListenAddressKey, a.listenAddress);
    if (a.allowedClients != before.allowedClients)
        store(kAllowedClientsKey, a.allowedClients);
    if (a.passwordHash != before.passwordHash)
        store(kPasswordHashKey, a.passwordHash);
    if (a.readOnly != before.readOnly)
        store(kReadOnlyKey, a.readOnly ? QStringLiteral("1") : QStringLiteral("0"));
    if (a.maxClients != before.maxClients)
        store(kMaxClientsKey, QString::number(a.maxClients));
}

void TremoteForm::passwordEntered()
{
    const QString typed = passwordEdit->text();
    // An empty field means no change, not an empty password; removing the password is left to
    // clearPassword().
    if (typed.isEmpty())
        return;
    passwordEdit->clear(); // the password itself is kept nowhere, only its salted hash
    // The hash goes into m_access, the server and the store before accessChanged() runs, since
    // that method takes the hash from m_access and sees no difference in it. The call then only
    // renews the hint in the field and enables the button.
    m_access.passwordHash = automation::hashPassword(typed);
    m_server->setAccess(m_access);
    if (m_accessStore.write)
        m_accessStore.write(QString::fromLatin1(kPasswordHashKey), m_access.passwordHash);
    accessChanged();
    AddDisplayLine(QStringLiteral("Password set: clients must send it as their first line"));
}

void TremoteForm::clearPassword()
{
    // With an empty hash the server lets in the clients that were still waiting to give a
    // password, except those already closing after a wrong one. The empty text stored below is
    // read back as no password.
    m_access.passwordHash.clear();
    m_server->setAccess(m_access);
    if (m_accessStore.write)
        m_accessStore.write(QString::fromLatin1(kPasswordHashKey), QString());
    accessChanged();
    AddDisplayLine(QStringLiteral("Password removed"));
}

// Runs at each listeningChanged, which the server also emits when only the password changed. That
// is how the warning appears or goes without a restart of the listening.
void TremoteForm::showListening()
{
    const QString at = m_server->listeningAt();
    listenLabel->setText(
        at.isEmpty() ? QStringLiteral("Not listening") : QStringLiteral("Listening on ") + at);
    // openToEveryone() judges the settings alone, so the warning also needs a listening address to
    // be shown.
    warningLabel->setVisible(!at.isEmpty() && m_server->openToEveryone());
}

TremoteForm::~TremoteForm() = default;

void TremoteForm::enableCBClick(bool checked)
{
    m_server->setEnabled(checked);
}

void TremoteForm::portEditChange(const QString& text)
{
    // Comes at each keystroke. While the box is checked the server moves at once, so typing a 4
    // after "23" makes it try port 234.
    m_server->setPortText(text);
}

void TremoteForm::Button1Click()
{
    m_server->remoteSendToAll("Test\n\r");
}

void TremoteForm::Edit1Enter()
{
    // Goes to the clients only, neither to the serial port nor to the log. An empty field sends a
    // bare CR LF.
    m_server->remoteSendToAll(common::textToBytes(Edit1->text()) + "\r\n");
    Edit1->clear();
}

void TremoteForm::LineServerError(const QString& message)
{
    // The message's CR is its line break.
    QString shown = message;
    // A message such as "Remote Server Error\rPort 23 is in use." is shown as two lines.
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    m_dialogs.showMessage(this, QStringLiteral("Kestrane"), shown);
}

// The view follows the log once the event that added lines has been handled: a client pouring
// lines adds thousands in one go, and laying each out in the view as it came took seconds of
// the UI thread (and so of the receive path) under a flood.
void TremoteForm::showLogLine(const QString& text)
{
    // With a redraw due the line is not collected: the redraw reads the whole log, and the line
    // would otherwise be kept twice.
    if (!m_viewRebuild)
        m_viewPending << viewText(text);
    scheduleViewUpdate();
}

void TremoteForm::rebuildLogView()
{
    // Called when the oldest lines are dropped (once per 50 lines): the view is redrawn from
    // the log, which is simpler and no slower than cutting blocks out of it.
    m_viewRebuild = true;
    // The lines waiting here are in the log as well, so the redraw shows them.
    m_viewPending.clear();
    scheduleViewUpdate();
}

void TremoteForm::scheduleViewUpdate()
{
    // One queued call serves all lines added before it runs: a thousand lines in one event give a
    // single append of a thousand lines.
    if (m_viewUpdateQueued)
        return;
    m_viewUpdateQueued = true;
    QMetaObject::invokeMethod(this, &TremoteForm::updateLogView, Qt::QueuedConnection);
}

void TremoteForm::updateLogView()
{
    // Cleared first, so a line that arrives from now on queues a new update.
    m_viewUpdateQueued = false;
    // A redraw takes precedence over appending, as it already covers the pending lines; these are
    // dropped at the end in either case.
    if (m_viewRebuild) {
        m_viewRebuild = false;
        QStringList shown;
        for (const QString& l : m_server->displayLog().lines())
            shown << viewText(l);
        DisplayMemo->setPlainText(shown.join(QLatin1Char('\n')));
    } else if (!m_viewPending.isEmpty()) {
        // appendPlainText() starts a new paragraph itself, so the breaks are needed only between
        // the joined lines.
        DisplayMemo->appendPlainText(m_viewPending.join(QLatin1Char('\n')));
    }
    m_viewPending.clear();
}

void TremoteForm::FormClose()
{
    // The port is stored when the window closes, not at each edit as the access settings are, and
    // as typed, without a check that it is a number.
    if (m_portSetting.write)
        m_portSetting.write(portEdit->text());
}

void TremoteForm::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept(); // hidden; the server goes on
}
