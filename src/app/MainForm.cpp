// The main window: the frame that wires its areas' binders, the tool-window buttons, the
// collapsible areas, and the start-up, show, resize and close sequence.
#include "app/MainForm.h"

#include "app/PortLineStatus.h"
#include "automation/GraphForm.h"
#include "common/CollapsibleBox.h"
#include "common/Dialogs.h"
#include "common/Latin1.h"
#include "common/RadioGroup.h"
#include "rx/ui/RxPanelBinder.h"
#include "rx/ui/SideColumnView.h"
#include "script/host/ScriptForm.h"
#include "serial/PortScan.h"
#include "serial/ui/LineStatusBinder.h"
#include "serial/ui/PortPanelBinder.h"
#include "tx/MacroForm.h"
#include "tx/TransmitBinder.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QLayout>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>

using common::CollapsibleBox;

namespace {

// Heights of the collapsible areas as stored: the caption strip and the opened area.
constexpr int kCollapsedBoxHeight = 15;
constexpr int kSettingsBoxHeight = 57;
constexpr int kRxBoxHeight = 50;
constexpr int kTxBoxHeight = 41;
constexpr int kMacroBoxHeight = 54;

// The transmit box gets three to five lines after every resize; the receive box gives way
// first, down to three lines.
constexpr int kTxMemoLines = 5;
constexpr int kTxMemoMinLines = 3;
constexpr int kRxMemoMinLines = 3;

} // namespace

QString TMainForm::titleText()
{
    return QStringLiteral("Kestrane ") + QStringLiteral(KESTRANE_VERSION);
}

QSize TMainForm::initialSize(const QRect& available)
{
    // 720 high holds every area with a receive box of a good few lines; most screens give it
    // more, and a smaller screen gets all it has (the receive box gives way first).
    constexpr int kWidth = 1000, kHeight = 720, kMaxHeight = 960;
    if (!available.isValid())
        return { kWidth, kHeight };
    const int height = std::max(kHeight, std::min(kMaxHeight, available.height() * 85 / 100));
    return { std::min(kWidth, available.width()), std::min(height, available.height()) };
}

TMainForm::TMainForm(common::IDialogs& dialogs, std::unique_ptr<serial::TSerialDriver> driver,
    PortLister freePorts, QSettings& store, PortListing portListing, QWidget* parent)
    : QWidget(parent)
    , m_dialogs(dialogs)
    , m_store(store)
    , m_driver(std::move(driver))
    , m_storage(store, dialogs, QStringLiteral("WindowState"), true)
{
    setupUi(this);
    Splitter->installEventFilter(this);

    bindHandlers();
    bindTransmit();
    bindSerialPanels(std::move(freePorts),
        portListing ? std::move(portListing) : PortListing(&serial::systemPortListing));
    bindReceivePath();
    declareStoredProperties();
    m_storage.attach(this);
    const QScreen* screen = QGuiApplication::primaryScreen();
    resize(initialSize(screen ? screen->availableGeometry() : QRect()));
    FormCreate();
    Timer1->start();
}

TMainForm::~TMainForm()
{
    // The members go next, last declared first: the storage saves while the controls still
    // exist (when it restored and has not saved since), the binders go, then the driver closes
    // the port. Nothing the driver says on its way out reaches this half-destroyed window.
    disconnect(m_driver.get(), nullptr, this, nullptr);
}

void TMainForm::bindHandlers()
{
    connect(Panel1, &CollapsibleBox::clicked, this, &TMainForm::Panel1Click);
    connect(Panel1, &CollapsibleBox::doubleClicked, this, &TMainForm::Panel1DblClick);
    connect(SettingsBox, &CollapsibleBox::clicked, this, &TMainForm::SettingsBoxClick);
    connect(SettingsBox, &CollapsibleBox::doubleClicked, this, &TMainForm::SettingsBoxDblClick);
    connect(RxBox, &CollapsibleBox::clicked, this, &TMainForm::RxBoxClick);
    connect(RxBox, &CollapsibleBox::doubleClicked, this, &TMainForm::RxBoxDblClick);
    connect(TxBox, &CollapsibleBox::clicked, this, &TMainForm::TxBoxClick);
    connect(TxBox, &CollapsibleBox::doubleClicked, this, &TMainForm::TxBoxDblClick);
    connect(macroBox, &CollapsibleBox::clicked, this, &TMainForm::macroBoxClick);
    connect(macroBox, &CollapsibleBox::doubleClicked, this, &TMainForm::macroBoxDblClick);

    connect(HelpBtn, &QPushButton::clicked, this, &TMainForm::HelpBtnClick);
    connect(aboutBtn, &QPushButton::clicked, this, &TMainForm::aboutBtnClick);
    connect(QuitBtn, &QPushButton::clicked, this, &TMainForm::QuitBtnClick);

    connect(stayOnTopCB, &QCheckBox::toggled, this, &TMainForm::stayOnTopCBClick);
    connect(FontSetBtn, &QPushButton::clicked, this, &TMainForm::FontSetBtnClick);
    connect(ClrTxMemo, &QPushButton::clicked, this, &TMainForm::ClrTxMemoClick);
    connect(asciitblBtn, &QPushButton::clicked, this, &TMainForm::asciitblBtnClick);
    connect(Button3, &QPushButton::clicked, this, &TMainForm::Button3Click);
    connect(scriptBtn, &QPushButton::clicked, this, &TMainForm::scriptBtnClick);
    connect(remoteBtn, &QPushButton::clicked, this, &TMainForm::remoteBtnClick);
    connect(Button4, &QPushButton::clicked, this, &TMainForm::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TMainForm::Button5Click);

    // The side columns show while their boxes are checked (the receive panel shows the columns
    // themselves); their heads follow.
    connect(CBoxDec, &QCheckBox::toggled, Label1, &QWidget::setVisible);
    connect(CBoxHex, &QCheckBox::toggled, Label2, &QWidget::setVisible);
    connect(CBoxBin, &QCheckBox::toggled, Label3, &QWidget::setVisible);

    connect(Timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TMainForm::Timer2Timer);
}

void TMainForm::declareStoredProperties()
{
    common::FormStorage& s = m_storage;
    auto intValue = [](const QVariant& v, int& out) {
        bool ok = false;
        out = v.toString().trimmed().toInt(&ok);
        return ok;
    };
    auto boxHeight = [&s, intValue](CollapsibleBox* box, int openHeight) {
        s.addProperty(
            box->objectName() + QStringLiteral("_Height"),
            [box, openHeight] { return QVariant(box->isCollapsed() ? kCollapsedBoxHeight : openHeight); },
            [box, intValue, openHeight](const QVariant& v) {
                int h = 0;
                if (!intValue(v, h) || h < 0)
                    return false;
                // Anything nearer the caption strip than the opened height is the strip.
                box->setCollapsed(h < (kCollapsedBoxHeight + openHeight) / 2);
                return true;
            });
    };
    auto splitterSize = [this, intValue](int index) {
        return [this, intValue, index](const QVariant& v) {
            int h = 0;
            if (!intValue(v, h) || h <= 0)
                return false;
            QList<int> sizes = Splitter->sizes();
            const int total
                = sizes.size() == 2 && sizes[0] + sizes[1] > 0 ? sizes[0] + sizes[1] : h + Panel4->minimumHeight();
            sizes = index == 0 ? QList<int> { h, std::max(0, total - h) }
                               : QList<int> { std::max(0, total - h), h };
            Splitter->setSizes(sizes);
            return true;
        };
    };

    s.addItemIndex(ComPortRG);
    s.addItemIndex(BaudRateRG);
    s.addItemIndex(DataBitsRG);
    s.addItemIndex(ParityRG);
    s.addItemIndex(StopBitsRG);
    s.addItemIndex(HandshakingRG);
    // The splitter's top edge, measured in the window.
    s.addProperty(
        QStringLiteral("Splitter_Top"),
        [this] { return QVariant(Splitter->y() + Splitter->sizes().value(0)); },
        [this, intValue](const QVariant& v) {
            int top = 0;
            if (!intValue(v, top))
                return false;
            const int h = top - Splitter->y();
            if (h > 0) {
                const QList<int> sizes = Splitter->sizes();
                const int total = sizes.value(0) + sizes.value(1);
                if (total > 0)
                    Splitter->setSizes({ h, std::max(0, total - h) });
            }
            return true;
        });
    s.addProperty(
        QStringLiteral("Panel3_Height"), [this] { return QVariant(Splitter->sizes().value(0)); },
        splitterSize(0));
    s.addProperty(
        QStringLiteral("Panel4_Height"), [this] { return QVariant(Splitter->sizes().value(1)); },
        splitterSize(1));
    s.addChecked(cbAuto);
    s.addChecked(CBoxBin);
    s.addChecked(CBoxDec);
    s.addChecked(CBoxHex);
    s.addChecked(TCBox);
    s.addChecked(CRLFCBox);
    s.addFont(RxMemo);
    s.addFont(TxMemo);
    s.addChecked(RxMemoStr);
    s.addChecked(RxMemoHex);
    s.addValue(ChCount0);
    s.addChecked(CRpLFCB);
    s.addText(TxEdit);
    s.addValue(RxClearChr);
    s.addText(cbr_value);
    s.addChecked(streamlogCB);
    boxHeight(SettingsBox, kSettingsBoxHeight);
    boxHeight(macroBox, kMacroBoxHeight);
    boxHeight(RxBox, kRxBoxHeight);
    boxHeight(TxBox, kTxBoxHeight);
    s.addChecked(stayOnTopCB);
    s.addChecked(startScript);
    s.addChecked(TxCR);
    s.addText(ComSelectCB);
    s.addValue(sendDelay);
    s.addChecked(autoscrollCB);
    s.addChecked(cbReconnect);
    // How Send File and Receive File carry a file.
    s.addProperty(
        QStringLiteral("FileProtocolCB_ItemIndex"), [this] { return QVariant(FileProtocolCB->currentIndex()); },
        [this, intValue](const QVariant& v) {
            int item = 0;
            if (!intValue(v, item) || item < 0 || item >= FileProtocolCB->count())
                return false;
            FileProtocolCB->setCurrentIndex(item);
            return true;
        });
}

// ---------------------------------------------------------------------------------------------
// Start-up, show, resize, close

void TMainForm::FormCreate()
{
    setApplicationTitle(titleText());
    m_portPanel->scanBtnClick();
    m_portPanel->cbr_valueChange();
    m_portPanel->handOverCustomRate();
    Memo1->setVisible(CBoxDec->isChecked());
    Memo2->setVisible(CBoxHex->isChecked());
    Memo3->setVisible(CBoxBin->isChecked());
    Label1->setVisible(CBoxDec->isChecked());
    Label2->setVisible(CBoxHex->isChecked());
    Label3->setVisible(CBoxBin->isChecked());
    GraphEnabled = false;
}

void TMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The form storage has restored the stored settings before this point.
    if (!event->spontaneous() && !m_reshowing) {
        FormShow();
        keepOnScreen();
    }
}

void TMainForm::keepOnScreen()
{
    // A window (with the frame the window system adds) larger than the screen's free area, or
    // partly off it, is made to fit: nothing of it is out of reach.
    const QScreen* s = screen();
    if (!s)
        return;
    const QRect free = s->availableGeometry();
    const QRect frame = frameGeometry();
    if (free.contains(frame))
        return;
    const QRect inner = geometry();
    const QMargins edge(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
        frame.bottom() - inner.bottom());
    const QSize size = inner.size().boundedTo(free.size().shrunkBy(edge)).expandedTo(minimumSize());
    const QSize outer = size.grownBy(edge);
    const int x = std::clamp(frame.left(), free.left(), std::max(free.left(), free.right() + 1 - outer.width()));
    const int y = std::clamp(frame.top(), free.top(), std::max(free.top(), free.bottom() + 1 - outer.height()));
    setGeometry(QRect(QPoint(x + edge.left(), y + edge.top()), size));
}

void TMainForm::FormShow()
{
    // The restored custom rate is the one the port works with from now on, even before the
    // next baud-rate click or connect.
    m_portPanel->handOverCustomRate();
    setGroupBox4Height(33);
    // Showing and closing the macro and script windows once restores (and stores back) their
    // stored settings.
    if (auto* w = m_tools.macroForm) {
        w->show();
        w->close();
    }
    if (auto* w = m_tools.scriptForm) {
        w->show();
        // The file named on the command line replaces the stored text; closing stores it.
        if (!m_startupScriptFile.isEmpty() && QFileInfo(m_startupScriptFile).isFile())
            w->loadScriptFile(m_startupScriptFile);
        w->closeBtnClick();
    }
    AutoScrollOn = autoscrollCB->isChecked();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Splitter && event->type() == QEvent::Resize) {
        FormResize();
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::FormResize()
{
    // The controls that follow the right edge are kept there by the layouts. After every resize
    // the height is shared out again, even after the user moved the splitter: Panel4 gets its
    // rows and a transmit box of three to five lines (a third of what the two boxes have), and
    // the receive box takes the rest, so it has the largest share and is the first to give way.
    if (Splitter->count() != 2)
        return;
    updateMinimumHeights();
    const int total = Splitter->height() - Splitter->handleWidth();
    if (total <= 0)
        return;
    const int width = Splitter->width();
    const int rows3 = fixedHeight(Panel3, RxMemo, width);
    const int rows4 = fixedHeight(Panel4, TxMemo, width);
    const int memos = total - rows3 - rows4;
    const int txMemo = std::clamp(memos / 3, memoHeight(TxMemo, kTxMemoMinLines), memoHeight(TxMemo, kTxMemoLines));
    const int panel4 = std::max(Panel4->minimumHeight(), rows4 + txMemo);
    const int panel3 = std::max(Panel3->minimumHeight(), total - panel4);
    Splitter->setSizes({ panel3, std::max(0, total - panel3) });
}

int TMainForm::memoHeight(const QFrame* memo, int lines)
{
    return memo->fontMetrics().lineSpacing() * lines + 2 * memo->frameWidth() + 8;
}

int TMainForm::fixedHeight(QWidget* panel, const QWidget* memo, int width)
{
    // The panel's height at this width without its memo's own share.
    const int whole = panel->hasHeightForWidth() ? panel->heightForWidth(width) : panel->sizeHint().height();
    return std::max(0, whole - memo->sizeHint().height());
}

void TMainForm::updateMinimumHeights()
{
    // The rows never get less than they need (dragging the splitter or shrinking the window
    // squashes nothing but the two boxes, and those keep three lines each); the window is never
    // lower than that at its width.
    const int width = std::max(Splitter->width(), 1);
    for (auto [memo, lines] : { std::pair<QFrame*, int> { RxMemo, kRxMemoMinLines },
             std::pair<QFrame*, int> { TxMemo, kTxMemoMinLines } })
        if (memo->minimumHeight() != memoHeight(memo, lines))
            memo->setMinimumHeight(memoHeight(memo, lines));
    const int panel3 = fixedHeight(Panel3, RxMemo, width) + RxMemo->minimumHeight();
    const int panel4 = fixedHeight(Panel4, TxMemo, width) + TxMemo->minimumHeight();
    if (Panel3->minimumHeight() != panel3)
        Panel3->setMinimumHeight(panel3);
    if (Panel4->minimumHeight() != panel4)
        Panel4->setMinimumHeight(panel4);
    const int top = Panel1->hasHeightForWidth() ? Panel1->heightForWidth(width) : Panel1->sizeHint().height();
    const int window = top + panel3 + Splitter->handleWidth() + panel4 + StatusBar->sizeHint().height();
    const int minWidth = layout()->totalMinimumSize().width();
    if (minimumHeight() != window || minimumWidth() != minWidth)
        setMinimumSize(minWidth, window);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

void TMainForm::FormClose()
{
    // A file going out stops after its current byte and no macro repeats any more, so the
    // program can end once the handlers below this one have returned (a macro waiting in a
    // delay finishes its bytes first).
    m_tx->fileSender().cancel();
    m_tx->fileTransfer().cancel();
    if (m_tools.macroForm)
        for (QTimer* repeat : m_tools.macroForm->macroTimer)
            if (repeat)
                repeat->stop();
    // An open log is closed without its footer.
    if (!StartLog->isEnabled())
        m_rxBinder->FormClose();
    // A running script holds the event loop inside its Run; it ends at its next statement, so
    // the program does end (a script that loops forever would otherwise keep it alive unseen).
    pressScriptStop();
    QCoreApplication::quit();
}

void TMainForm::QuitBtnClick()
{
    pressScriptStop();
    close();
    QCoreApplication::quit();
}

void TMainForm::Timer1Timer()
{
    Timer1->stop();
    if (!startScript->isChecked())
        return;
    TscriptForm* w = m_tools.scriptForm;
    if (!w)
        return;
    w->show();
    // Timer2 fires while the script runs (its statements let events through) and hides the
    // window; the script goes on.
    Timer2->start();
    w->runBtnClick(); // returns when the script has ended
}

void TMainForm::Timer2Timer()
{
    Timer2->stop();
    if (auto* w = m_tools.scriptForm)
        w->closeBtnClick();
}


// ---------------------------------------------------------------------------------------------
// Collapsible areas

void TMainForm::Panel1Click()
{
    Panel1->setCollapsed(false);
    Panel1->setAutoFillBackground(false);
    Panel1->setBackgroundRole(QPalette::Button);
}

void TMainForm::Panel1DblClick()
{
    Panel1->setCollapsed(true);
    // The strip is tinted so that it can be found and clicked.
    Panel1->setBackgroundRole(QPalette::Highlight);
    Panel1->setAutoFillBackground(true);
}

void TMainForm::SettingsBoxClick()
{
    SettingsBox->setCollapsed(false);
}
void TMainForm::SettingsBoxDblClick()
{
    SettingsBox->setCollapsed(true);
}
void TMainForm::RxBoxClick()
{
    RxBox->setCollapsed(false);
}
void TMainForm::RxBoxDblClick()
{
    RxBox->setCollapsed(true);
}
void TMainForm::TxBoxClick()
{
    TxBox->setCollapsed(false);
}
void TMainForm::TxBoxDblClick()
{
    TxBox->setCollapsed(true);
}
void TMainForm::macroBoxClick()
{
    macroBox->setCollapsed(false);
}
void TMainForm::macroBoxDblClick()
{
    macroBox->setCollapsed(true);
}

// ---------------------------------------------------------------------------------------------
// Settings box and the tool windows

void TMainForm::stayOnTopCBClick()
{
    // Changing a window's flags re-creates it; never do that inside the show that restores
    // the setting, but right after it.
    if (m_stayOnTopPending)
        return;
    m_stayOnTopPending = true;
    QTimer::singleShot(0, this, [this] {
        m_stayOnTopPending = false;
        applyStayOnTop();
    });
}

void TMainForm::applyStayOnTop()
{
    const bool on = stayOnTopCB->isChecked();
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on)
        return;
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible) {
        // Changing the flags hid the window; showing it again is not a new show: neither the
        // first-show handling nor a restore of the stored settings runs.
        m_reshowing = true;
        m_storage.setRestoreOnShow(false);
        show();
        m_storage.setRestoreOnShow(true);
        m_reshowing = false;
    }
}

void TMainForm::FontSetBtnClick()
{
    QFont font = RxMemo->font();
    if (!m_dialogs.chooseFont(this, font))
        return;
    RxMemo->setFont(font);
    TxMemo->setFont(font);
}

void TMainForm::ClrTxMemoClick()
{
    TxMemo->clear();
}

void TMainForm::showToolWindow(QWidget* window)
{
    if (!window)
        return;
    window->show();
    window->raise();
    window->activateWindow();
}

void TMainForm::aboutBtnClick()
{
    if (auto* about = qobject_cast<QDialog*>(m_tools.AboutFrm))
        about->exec();
}

void TMainForm::HelpBtnClick()
{
    showToolWindow(m_tools.helpfrm);
}
void TMainForm::asciitblBtnClick()
{
    showToolWindow(m_tools.asciifrm);
}
void TMainForm::Button3Click()
{
    showToolWindow(m_tools.graphForm);
}
void TMainForm::scriptBtnClick()
{
    showToolWindow(m_tools.scriptForm);
}
void TMainForm::remoteBtnClick()
{
    showToolWindow(m_tools.remoteForm);
}
void TMainForm::Button4Click()
{
    showToolWindow(m_tools.reqrespForm);
}
void TMainForm::Button5Click()
{
    showToolWindow(m_tools.macroForm);
}

void TMainForm::setApplicationTitle(const QString& title)
{
    // The window title is what the task bar shows, so it carries the application title.
    m_applicationTitle = title;
    setWindowTitle(title);
}

QString TMainForm::statusPanelText(int panel) const
{
    return m_lineStatus->statusPanelText(panel);
}

QString TMainForm::TCP_Port() const
{
    return m_storage.readValue(QStringLiteral("TCP_Port"), QStringLiteral("23")).toString();
}

std::optional<QString> TMainForm::storedTCP_Port() const
{
    const QVariant v = m_storage.readValue(QStringLiteral("TCP_Port"));
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

void TMainForm::setTCP_Port(const QString& port)
{
    m_storage.writeValue(QStringLiteral("TCP_Port"), port);
}

// ---------------------------------------------------------------------------------------------
// The areas' binders

void TMainForm::bindSerialPanels(PortLister freePorts, PortListing portListing)
{
    m_lineStatus = std::make_unique<serial::TLineStatusBinder>(
        serial::TLineStatusWidgets {
            CTSLed, DSRLed, CDLed, RILed, DTRLed, RTSLed, LabCount0, Button2, StatusBar, StatusPanel, ledtimer },
        *m_driver, serial::TLineCounters { RxByteCount, m_tx->TxByteCount, CountedCharCount });
    m_portPanel = std::make_unique<serial::TPortPanelBinder>(
        serial::TPortPanelWidgets { ComSelectCB, Button1, ConnectBtn, scanBtn, ComPortRG, BaudRateRG, DataBitsRG,
            ParityRG, StopBitsRG, HandshakingRG, cbr_value, cbAuto, TxMemo, cbReconnect },
        *m_driver, *m_lineStatus, m_dialogs, std::move(freePorts), std::move(portListing));
    connect(m_portPanel.get(), &serial::TPortPanelBinder::applicationTitleChanged, this,
        &TMainForm::setApplicationTitle);
    connect(m_portPanel.get(), &serial::TPortPanelBinder::portListingReady, this, &TMainForm::showPortListing);
    // A headed log notes where a lost port left off and where it came back.
    connect(m_portPanel.get(), &serial::TPortPanelBinder::portWaiting, this,
        [this](const QString& port, const QString& reason) {
            logNote(QStringLiteral("Port lost (%1); waiting for %2").arg(reason, port));
        });
    connect(m_portPanel.get(), &serial::TPortPanelBinder::portBack, this,
        [this](const QString& port) { logNote(QStringLiteral("Port back: %1").arg(port)); });
    connect(m_tx.get(), &tx::TTransmitBinder::countersChanged, m_lineStatus.get(),
        &serial::TLineStatusBinder::showCountersNow);
    connect(m_tx.get(), &tx::TTransmitBinder::statusMessage, m_lineStatus.get(),
        &serial::TLineStatusBinder::showTaskNote);
}

void TMainForm::logNote(const QString& note)
{
    rx::TLogWriter& log = m_receivePath.log();
    if (!log.isOpen() || log.kind() != rx::TLogWriter::Kind::Headed)
        return;
    QString error;
    if (log.writeNote(common::textToBytes(note), &error))
        log.flush();
}

void TMainForm::showPortListing(const QStringList& lines)
{
    // Into the receive box past the dispatcher: nothing is counted, logged or forwarded. The
    // lines go through the box's model so that the next received line continues after them.
    rx::TRxDisplayModel& box = m_receivePath.display();
    for (const QString& line : lines)
        box.addLine(common::textToBytes(line), AutoScrollOn);
    m_rxBinder->refresh();
}

void TMainForm::bindReceivePath()
{
    rx::TRxWidgets w;
    w.RxMemo = RxMemo;
    w.Memo1 = Memo1;
    w.Memo2 = Memo2;
    w.Memo3 = Memo3;
    w.CBoxDec = CBoxDec;
    w.CBoxHex = CBoxHex;
    w.CBoxBin = CBoxBin;
    w.TCBox = TCBox;
    w.CRLFCBox = CRLFCBox;
    w.DCBox = DCBox;
    w.streamlogCB = streamlogCB;
    w.autoscrollCB = autoscrollCB;
    w.RxClearChr = RxClearChr;
    w.ChCount0 = ChCount0;
    w.RxMemoHex = RxMemoHex;
    w.RxMemoStr = RxMemoStr;
    w.ClrRxMemo = ClrRxMemo;
    w.StartLog = StartLog;
    w.StopLog = StopLog;
    w.Copy2Log = Copy2Log;
    w.LogNote = LogNote;
    m_rxBinder = std::make_unique<rx::TRxPanelBinder>(w, m_receivePath, m_dialogs);

    // Each received block goes straight to the receive panel, which shows its effect once;
    // while a file transfer runs its bytes are the transfer's, and only what follows its end
    // reaches the panel.
    connect(m_driver.get(), &serial::TSerialDriver::OnReceiveData, m_rxBinder.get(), [this](const char* data, int size) {
        const int taken = m_tx->fileTransfer().takeReceived(data, size);
        if (taken < size)
            m_rxBinder->SerialDriverReceiveData(data + taken, size - taken);
    });
    m_tx->fileTransfer().setDeliveryProbe([this] { return m_receivePath.dispatcher().inBlock(); });
    m_portLineStatus = std::make_unique<app::TPortLineStatus>(*m_driver, *m_lineStatus);
    m_receivePath.dispatcher().setLineStatus(m_portLineStatus.get());
}

void TMainForm::bindTransmit()
{
    tx::TTransmitWidgets w;
    w.TxEdit = TxEdit;
    w.TxSend = TxSend;
    w.TxCR = TxCR;
    w.CRpLFCB = CRpLFCB;
    w.TxMemo = TxMemo;
    w.SendBrkBtn = SendBrkBtn;
    w.SendFileBtn = SendFileBtn;
    w.FileProtocolCB = FileProtocolCB;
    w.ReceiveFileBtn = ReceiveFileBtn;
    w.sendDelay = sendDelay;
    w.HandshakingRG = HandshakingRG;
    w.RTSinvCB = RTSinvCB;
    m_tx = std::make_unique<tx::TTransmitBinder>(w, m_driver.get(), this, &m_shell, &m_dialogs);
    m_hotKeys = std::make_unique<tx::THotKeyFilter>(this, this);
}

tx::TFileTransfer* TMainForm::fileTransfer()
{
    return &m_tx->fileTransfer();
}

void TMainForm::SendMacro(const std::string& text)
{
    m_tx->SendMacro(text);
}

void TMainForm::sendMacroNumber(int n)
{
    if (m_tools.macroForm)
        m_tools.macroForm->sendMacro(n);
}

void TMainForm::pressStartLog()
{
    if (StartLog->isEnabled())
        m_rxBinder->StartLogClick();
}

void TMainForm::pressStopLog()
{
    if (StopLog->isEnabled())
        m_rxBinder->StopLogClick();
}

bool TMainForm::scriptRunning() const
{
    return m_tools.scriptForm && m_tools.scriptForm->ScriptRunState() == host::srRunning;
}

// The script window's buttons are pressed through their handlers, not by clicking them: a
// disabled Run (a stopped script still unwinding) would swallow a click that must be held back.
void TMainForm::pressScriptStop()
{
    if (m_tools.scriptForm)
        m_tools.scriptForm->stopBtnClick();
}

bool TMainForm::loadScriptFile(const QString& file)
{
    return m_tools.scriptForm && m_tools.scriptForm->loadScriptFile(file);
}

void TMainForm::pressScriptRun()
{
    if (m_tools.scriptForm)
        m_tools.scriptForm->runBtnClick();
}

void TMainForm::clickBaudRateItem(int index)
{
    BaudRateRG->setItemIndex(index); // runs BaudRateRGClick when the choice changes
}

void TMainForm::clickDataBitsItem(int index)
{
    DataBitsRG->setItemIndex(index);
}

void TMainForm::clickParityItem(int index)
{
    ParityRG->setItemIndex(index);
}

void TMainForm::setScriptStatus(const QString& text)
{
    m_lineStatus->showTaskNote(text);
}

automation::TGraphRenderer* TMainForm::graph()
{
    auto* g = qobject_cast<TgraphForm*>(m_tools.graphForm);
    return g ? &g->renderer() : nullptr;
}

void TMainForm::requestQuit()
{
    // exit() rather than quit(): quit() would first close the windows, which runs FormClose.
    // The loop ends when the script's Run has returned to it.
    QCoreApplication::exit(0);
}

void TMainForm::hotKeyMacro(int n)
{
    sendMacroNumber(n);
}

void TMainForm::hotKeyClear()
{
    m_rxBinder->ClrRxMemoClick();
}

void TMainForm::pressConnectBtn()
{
    m_portPanel->ConnectBtnClick();
}
