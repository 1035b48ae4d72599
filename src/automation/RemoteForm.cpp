// The remote clients window.
#include "automation/RemoteForm.h"

#include "common/Dialogs.h"
#include "common/Latin1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A log line may hold any byte a client sent; a line break in it must not split the line
// in the view.
QString viewText(QString text)
{
    for (QChar& c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

TremoteForm::TremoteForm(common::IDialogs& dialogs, const QString& title, TcpPortSetting portSetting,
    automation::TRemoteServer::Hooks hooks, QWidget* parent)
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
    grid->addWidget(DisplayMemo, 1, 0, 1, 4);
    grid->addWidget(Edit1, 2, 0, 1, 4);
    grid->setRowStretch(1, 1);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(GroupBox1);
    resize(370, 356);

    // FormCreate: the stored port, the title line, not listening.
    if (m_portSetting.read) {
        if (const std::optional<QString> stored = m_portSetting.read())
            portEdit->setText(*stored);
    }
    m_server = new automation::TRemoteServer(title, portEdit->text(), std::move(hooks), this);
    rebuildLogView();
    connect(&m_server->displayLog(), &automation::TDisplayLog::lineAdded, this, &TremoteForm::showLogLine);
    connect(
        &m_server->displayLog(), &automation::TDisplayLog::oldestRemoved, this, &TremoteForm::rebuildLogView);
    connect(m_server, &automation::TRemoteServer::listenFailed, this, &TremoteForm::LineServerError);

    connect(enableCB, &QCheckBox::toggled, this, &TremoteForm::enableCBClick);
    connect(portEdit, &QLineEdit::textChanged, this, &TremoteForm::portEditChange);
    connect(Button1, &QPushButton::clicked, this, &TremoteForm::Button1Click);
    connect(Edit1, &QLineEdit::returnPressed, this, &TremoteForm::Edit1Enter);
}

TremoteForm::~TremoteForm() = default;

void TremoteForm::enableCBClick(bool checked)
{
    m_server->setEnabled(checked);
}

void TremoteForm::portEditChange(const QString& text)
{
    m_server->setPortText(text);
}

void TremoteForm::Button1Click()
{
    m_server->remoteSendToAll("Test\n\r");
}

void TremoteForm::Edit1Enter()
{
    m_server->remoteSendToAll(common::textToBytes(Edit1->text()) + "\r\n");
    Edit1->clear();
}

void TremoteForm::LineServerError(const QString& message)
{
    // The message's CR is its line break.
    QString shown = message;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    m_dialogs.showMessage(this, QStringLiteral("Kestrane"), shown);
}

void TremoteForm::showLogLine(const QString& text)
{
    DisplayMemo->appendPlainText(viewText(text));
}

void TremoteForm::rebuildLogView()
{
    // Called when the oldest lines are dropped (once per 50 lines): the view is redrawn from
    // the log, which is simpler and no slower than cutting blocks out of it.
    QStringList shown;
    for (const QString& l : m_server->displayLog().lines())
        shown << viewText(l);
    DisplayMemo->setPlainText(shown.join(QLatin1Char('\n')));
}

void TremoteForm::FormClose()
{
    if (m_portSetting.write)
        m_portSetting.write(portEdit->text());
}

void TremoteForm::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept(); // hidden; the server goes on
}
