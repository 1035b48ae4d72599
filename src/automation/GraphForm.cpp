// The receive graph window.
#include "automation/GraphForm.h"

#include "common/Dialogs.h"
#include "common/FormStorage.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

// Shows the receive graph, lets the user scale, clear and save it, and passes the two option boxes
// on to flags owned elsewhere. The renderer holds the picture and does the drawing; the picture
// widget only copies it to the screen whenever the renderer reports a change. User actions run the
// other way, from the controls through the form's handlers to the renderer or the flags. The
// widget's size is taken from the image once, and the renderer must outlive the widget's use of
// it.
TGraphPicture::TGraphPicture(automation::TGraphRenderer& renderer, QWidget* parent)
    : QWidget(parent)
    , m_renderer(renderer)
{
    setFixedSize(m_renderer.image().size());
    // Many plots between two paints cost one repaint.
    connect(&m_renderer, &automation::TGraphRenderer::changed, this, qOverload<>(&QWidget::update));
}

void TGraphPicture::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(0, 0, m_renderer.image());
}

void TGraphPicture::mouseDoubleClickEvent(QMouseEvent*)
{
    emit doubleClicked();
}

// Members are initialised in the order the class declares them: the renderer must come before the
// picture widget that reads its image size, and the group box before the controls it is parent to.
TgraphForm::TgraphForm(common::IDialogs& dialogs, QSettings& store, const QString& title, bool& graphEnabled,
    bool& csvGraphEnabled, QWidget* parent)
    : QWidget(parent, Qt::Tool)
    , m_dialogs(dialogs)
    , m_graphEnabled(graphEnabled)
    , m_csvGraphEnabled(csvGraphEnabled)
    , m_renderer(title)
    , GroupBox1(new QGroupBox(QStringLiteral("Graph options"), this))
    , graphEnable(new QCheckBox(QStringLiteral("Enable"), GroupBox1))
    , csvGraphEnableCB(new QCheckBox(QStringLiteral("CSV Graph"), GroupBox1))
    , saveGraphB(new QPushButton(QStringLiteral(">> JPG"), GroupBox1))
    , Image1(new TGraphPicture(m_renderer, this))
{
    setObjectName(QStringLiteral("graphForm"));
    setWindowTitle(QStringLiteral("Rx graph"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    graphEnable->setObjectName(QStringLiteral("graphEnable"));
    csvGraphEnableCB->setObjectName(QStringLiteral("csvGraphEnableCB"));
    saveGraphB->setObjectName(QStringLiteral("saveGraphB"));
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setToolTip(QStringLiteral("double click to clear graph"));

    auto* options = new QHBoxLayout(GroupBox1);
    options->addWidget(graphEnable);
    options->addWidget(csvGraphEnableCB);
    // The loop counts from 0 while the object names and the renderer's scales count from 1, so the
    // first box is "scaleY1E" and sets scale 1. The connection is made after the text "1.0" is
    // set, so that first text does not reach the renderer.
    for (int i = 0; i < 4; ++i) {
        auto* edit = new QLineEdit(QStringLiteral("1.0"), GroupBox1);
        edit->setObjectName(QStringLiteral("scaleY%1E").arg(i + 1));
        edit->setToolTip(QStringLiteral("Y value scale factor"));
        edit->setMaximumWidth(48);
        options->addWidget(edit);
        m_scaleEdits[size_t(i)] = edit;
        connect(edit, &QLineEdit::textChanged, this,
            [this, i](const QString& t) { m_renderer.setScaleText(i + 1, t); });
    }
    options->addWidget(saveGraphB);
    options->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(GroupBox1);
    layout->addWidget(Image1);
    resize(504, 344);

    // The box starts unchecked and toggled fires only on a change, so the flag has to be brought
    // in line by hand.
    m_graphEnabled = false;
    connect(graphEnable, &QCheckBox::toggled, this, &TgraphForm::graphEnableClick);
    connect(csvGraphEnableCB, &QCheckBox::toggled, this, &TgraphForm::csvGraphEnableCBClick);
    connect(saveGraphB, &QPushButton::clicked, this, &TgraphForm::saveGraphBClick);
    connect(Image1, &TGraphPicture::doubleClicked, this, &TgraphForm::Image1DblClick);

    // The Enable box is deliberately not registered below, so plotting starts switched off
    // whatever was set in an earlier run.
    FormStorage1 = std::make_unique<common::FormStorage>(store, dialogs, QStringLiteral("TgraphForm"), true);
    for (QLineEdit* e : m_scaleEdits)
        FormStorage1->addText(e);
    FormStorage1->addChecked(csvGraphEnableCB);
    // Attached after the controls are registered and their handlers connected, so that restored
    // values which differ from the present ones also reach the renderer and the CSV flag.
    FormStorage1->attach(this);
}

// Defined here because the header only forward-declares FormStorage, and the unique_ptr needs the
// full type to delete it.
TgraphForm::~TgraphForm() = default;

void TgraphForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window
    // returns. Skipping them keeps the plotted picture from being drawn over by the background.
    if (!event->spontaneous())
        FormShow();
}

void TgraphForm::FormShow()
{
    // The renderer gets the form's present size first, before it is asked to draw the background.
    m_renderer.setWindowExtent(width(), height());
    m_renderer.drawBackground();
}

void TgraphForm::Image1DblClick()
{
    m_renderer.clear();
}

void TgraphForm::graphEnableClick(bool checked)
{
    m_graphEnabled = checked;
}

void TgraphForm::csvGraphEnableCBClick(bool checked)
{
    m_csvGraphEnabled = checked;
}

// The current time and the current directory are both read at the moment of the call, so a changed
// directory moves the next picture.
QString TgraphForm::saveGraph()
{
    QString path, error;
    if (!m_renderer.save(QDateTime::currentDateTime(), QDir::currentPath(), &path, &error)) {
        m_dialogs.showError(this, QStringLiteral("Kestrane"), error);
        return {};
    }
    return path;
}

void TgraphForm::saveGraphBClick()
{
    saveGraph();
}
