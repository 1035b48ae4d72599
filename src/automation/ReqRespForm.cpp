// The request/response window.
#include "automation/ReqRespForm.h"

#include "automation/FileStringGrid.h"
#include "common/Dialogs.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

TreqrespForm::TreqrespForm(common::IDialogs& dialogs, bool& reqRespEnabled,
    std::function<void(const std::string& macro)> sendMacro, QWidget* parent)
    : QWidget(parent, Qt::Tool)
    , m_dialogs(dialogs)
    , m_reqRespEnabled(reqRespEnabled)
    , reqrespEnableCB(new QCheckBox(QStringLiteral("Enable"), this))
    , Label1(new QLabel(this))
    , ReqSGrid(new TFileStringGrid(2, 9, 1, this))
    , m_matcher(ReqSGrid->table(), std::move(sendMacro))
{
    setObjectName(QStringLiteral("reqrespForm"));
    setWindowTitle(QStringLiteral("Request/Response (experimental)"));
    reqrespEnableCB->setObjectName(QStringLiteral("reqrespEnableCB"));
    Label1->setObjectName(QStringLiteral("Label1"));
    ReqSGrid->setObjectName(QStringLiteral("ReqSGrid"));
    ReqSGrid->FileName = QString::fromLatin1(kTableFileName);
    // The explanation's CR LF is shown as a line break.
    Label1->setText(QStringLiteral("Kestrane will wait for string and will respond. \nAs a response you "
                                   "could also use macro commands."));
    Label1->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(reqrespEnableCB);
    layout->addWidget(Label1);
    layout->addWidget(ReqSGrid, 1);
    resize(420, 280);

    m_reqRespEnabled = false;
    connect(reqrespEnableCB, &QCheckBox::toggled, this, &TreqrespForm::reqrespEnableCBClick);
    FormCreate();
}

TreqrespForm::~TreqrespForm() = default;

void TreqrespForm::FormCreate()
{
    // A missing or damaged table starts as far as it was read, silently; a name that leads to no
    // usable file (a named pipe, a link to a device, a huge file) or cells that had to be cut
    // are said, since the table then is not what the file holds.
    const automation::TableFileResult r = ReqSGrid->LoadTableFile();
    if (r.error == automation::TableFileError::EUnsuitableFile || r.cutCells > 0)
        m_dialogs.showError(this, QStringLiteral("Kestrane"), r.message);
    ReqSGrid->table().setCell(0, 0, "REQUEST");
    ReqSGrid->table().setCell(1, 0, "RESPONSE");
}

void TreqrespForm::FormClose()
{
    const automation::TableFileResult r = ReqSGrid->SaveTableFile();
    if (!r.ok())
        m_dialogs.showError(this, QStringLiteral("Kestrane"), r.message);
}

void TreqrespForm::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept(); // hidden, not destroyed
}

void TreqrespForm::reqrespEnableCBClick(bool checked)
{
    m_reqRespEnabled = checked;
}
