// The main window: port choice and line settings, connection, modem lines, counters, status
// bar, the receive and transmit areas, and the buttons that open the tool windows.
#include "app/MainForm.h"

#include "automation/GraphForm.h"
#include "common/CollapsibleBox.h"
#include "common/Dialogs.h"
#include "common/Latin1.h"
#include "common/LedIndicator.h"
#include "common/RadioGroup.h"
#include "common/WidgetStyle.h"
#include "rx/ui/RxPanelBinder.h"
#include "script/host/ScriptForm.h"
#include "serial/PortScan.h"
#include "tx/DesktopShell.h"
#include "tx/MacroForm.h"
#include "tx/TransmitBinder.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

using common::CollapsibleBox;
using common::LedIndicator;
using common::RadioGroup;

namespace {

const QString kConnectedTitle = QStringLiteral("Kestrane - Connected");
const QString kDisconnectedTitle = QStringLiteral("Kestrane - Disconnected");
const QString kPortNotAvailable = QStringLiteral("Error: port is not available");

// Heights of the collapsible areas as stored: the caption strip and the opened area.
constexpr int kCollapsedBoxHeight = 15;
constexpr int kSettingsBoxHeight = 57;
constexpr int kRxBoxHeight = 50;
constexpr int kTxBoxHeight = 41;
constexpr int kMacroBoxHeight = 54;

// Panel4 keeps a transmit box of this many lines after every resize.
constexpr int kTxMemoLines = 5;

std::int32_t wrappingAdd(std::int32_t a, std::uint32_t b)
{
    return std::int32_t(std::uint32_t(a) + b);
}

} // namespace

QString TMainForm::openFailureToolTip(const QString& reason, const QString& port)
{
    if (reason.isEmpty())
        return QStringLiteral("The port \"%1\" could not be opened.").arg(port);
    if (reason.contains(QStringLiteral("ermission")) && !reason.contains(QStringLiteral("dialout")))
        return reason
            + QStringLiteral("\nSerial devices usually belong to the dialout group: join it with "
                             "\"sudo usermod -aG dialout $USER\" and log in again.");
    return reason;
}

QString TMainForm::titleText()
{
    return QStringLiteral("Kestrane ") + QStringLiteral(KESTRANE_VERSION);
}

QSize TMainForm::initialSize(const QRect& available)
{
    // 720 high holds every area with a receive box of a few lines; most screens give it more.
    constexpr int kHeight = 720, kMaxHeight = 960;
    return { 900, std::max(kHeight, std::min(kMaxHeight, available.height() * 85 / 100)) };
}

TMainForm::TMainForm(common::IDialogs& dialogs, std::unique_ptr<serial::TSerialDriver> driver,
    PortLister freePorts, QSettings& store, PortListing portListing, QWidget* parent)
    : QWidget(parent)
    , m_dialogs(dialogs)
    , m_store(store)
    , m_driver(std::move(driver))
    , m_freePorts(std::move(freePorts))
    , m_portListing(portListing ? std::move(portListing) : PortListing(&serial::systemPortListing))
    , m_storage(store, dialogs, QStringLiteral("WindowState"), true)
{
    setupUi(this);
    Splitter->installEventFilter(this);
    StatusBar->installEventFilter(this);
    for (QLabel* panel : StatusPanel)
        panel->installEventFilter(this);

    bindHandlers();
    bindReceivePath();
    bindTransmit();
    declareStoredProperties();
    m_storage.attach(this);
    const QScreen* screen = QGuiApplication::primaryScreen();
    resize(initialSize(screen ? screen->availableGeometry() : QRect()));
    FormCreate();
    ledtimer->start();
    Timer1->start();
}

TMainForm::~TMainForm()
{
    // The members go next, last declared first: the storage saves while the controls still
    // exist (when it restored and has not saved since), then the driver closes the port. Nothing
    // the driver says on its way out reaches this half-destroyed window.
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

    connect(ConnectBtn, &QPushButton::clicked, this, &TMainForm::ConnectBtnClick);
    connect(scanBtn, &QPushButton::clicked, this, &TMainForm::scanBtnClick);
    connect(Button1, &QPushButton::clicked, this, &TMainForm::Button1Click);
    connect(HelpBtn, &QPushButton::clicked, this, &TMainForm::HelpBtnClick);
    connect(aboutBtn, &QPushButton::clicked, this, &TMainForm::aboutBtnClick);
    connect(QuitBtn, &QPushButton::clicked, this, &TMainForm::QuitBtnClick);
    connect(ComPortRG, &RadioGroup::clicked, this, &TMainForm::ComPortRGClick);
    connect(BaudRateRG, &RadioGroup::clicked, this, &TMainForm::BaudRateRGClick);
    connect(DataBitsRG, &RadioGroup::clicked, this, &TMainForm::DataBitsRGClick);
    connect(ParityRG, &RadioGroup::clicked, this, &TMainForm::ParityRGClick);
    connect(StopBitsRG, &RadioGroup::clicked, this, &TMainForm::StopBitsRGClick);
    connect(HandshakingRG, &RadioGroup::clicked, this, &TMainForm::HandshakingRGClick);
    connect(ComSelectCB, &QComboBox::currentTextChanged, this, &TMainForm::ComSelectCBChange);
    connect(cbr_value, &QLineEdit::textChanged, this, &TMainForm::cbr_valueChange);

    connect(stayOnTopCB, &QCheckBox::toggled, this, &TMainForm::stayOnTopCBClick);
    connect(FontSetBtn, &QPushButton::clicked, this, &TMainForm::FontSetBtnClick);
    connect(ClrTxMemo, &QPushButton::clicked, this, &TMainForm::ClrTxMemoClick);
    connect(asciitblBtn, &QPushButton::clicked, this, &TMainForm::asciitblBtnClick);
    connect(Button3, &QPushButton::clicked, this, &TMainForm::Button3Click);
    connect(scriptBtn, &QPushButton::clicked, this, &TMainForm::scriptBtnClick);
    connect(remoteBtn, &QPushButton::clicked, this, &TMainForm::remoteBtnClick);
    connect(Button4, &QPushButton::clicked, this, &TMainForm::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TMainForm::Button5Click);
    connect(Button2, &QPushButton::clicked, this, &TMainForm::Button2Click);
    connect(DTRLed, &LedIndicator::clicked, this, &TMainForm::DTRLedClick);
    connect(RTSLed, &LedIndicator::clicked, this, &TMainForm::RTSLedClick);

    // The side columns show while their boxes are checked (the receive panel shows the columns
    // themselves); their heads follow.
    connect(CBoxDec, &QCheckBox::toggled, Label1, &QWidget::setVisible);
    connect(CBoxHex, &QCheckBox::toggled, Label2, &QWidget::setVisible);
    connect(CBoxBin, &QCheckBox::toggled, Label3, &QWidget::setVisible);

    connect(ledtimer, &QTimer::timeout, this, &TMainForm::ledtimerTimer);
    connect(Timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TMainForm::Timer2Timer);

    connect(m_driver.get(), &serial::TSerialDriver::OnReceiveData, this, &TMainForm::SerialDriverReceiveData);
    connect(m_driver.get(), &serial::TSerialDriver::portLost, this, &TMainForm::onPortLost);
    connect(m_driver.get(), &serial::TSerialDriver::settingRefused, this, &TMainForm::onSettingRefused);

    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        const bool active = state == Qt::ApplicationActive;
        if (active == m_applicationActive)
            return;
        m_applicationActive = active;
        if (active)
            AppEventsActivate();
        else
            AppEventsDeactivate();
    });
    m_applicationActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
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
                = sizes.size() == 2 && sizes[0] + sizes[1] > 0 ? sizes[0] + sizes[1] : h + kPanel4Min;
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
}

// ---------------------------------------------------------------------------------------------
// Start-up, show, resize, close

void TMainForm::FormCreate()
{
    setApplicationTitle(titleText());
    scanBtnClick();
    cbr_valueChange();
    if (CustomBaudRate > 0)
        m_driver->setCustomBR(CustomBaudRate);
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
    if (!event->spontaneous() && !m_reshowing)
        FormShow();
}

void TMainForm::FormShow()
{
    // The restored custom rate is the one the port works with from now on, even before the
    // next baud-rate click or connect.
    if (CustomBaudRate > 0)
        m_driver->setCustomBR(CustomBaudRate);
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
    if ((watched == StatusBar || (watched->parent() == StatusBar && qobject_cast<QLabel*>(watched)))
        && event->type() == QEvent::MouseButtonDblClick) {
        StatusBarDblClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::FormResize()
{
    // The controls that follow the right edge are kept there by the layouts. After every resize
    // Panel4 goes back to its designed share (its fixed areas and a transmit box of five lines)
    // and Panel3 takes the rest of the height, even after the user moved the splitter.
    if (Splitter->count() != 2)
        return;
    const int total = Splitter->height() - Splitter->handleWidth();
    if (total <= 0)
        return;
    const int panel3 = std::max(kPanel3Min, total - designedPanel4Height());
    Splitter->setSizes({ panel3, std::max(0, total - panel3) });
}

int TMainForm::designedPanel4Height() const
{
    int fixedAreas = 0;
    for (QWidget* area :
        { static_cast<QWidget*>(TxBox), static_cast<QWidget*>(macroBox), static_cast<QWidget*>(GroupBox4) })
        fixedAreas += area->sizeHint().height();
    const int memo = TxMemo->fontMetrics().lineSpacing() * kTxMemoLines + 2 * TxMemo->frameWidth() + 8;
    return std::max(kPanel4Min, fixedAreas + memo);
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

// ---------------------------------------------------------------------------------------------
// Port settings and connection

void TMainForm::ApplyPortSettings()
{
    const bool wasOpen = m_driver->IsOpen();
    // The port text is the port's name as the system spells it; the driver keeps its port while
    // open, so a new name takes effect at the next connect.
    m_driver->setComPort(ComSelectCB->currentText().trimmed());
    if (CustomBaudRate > 0)
        m_driver->setCustomBR(CustomBaudRate);
    BaudRateRGClick();
    DataBitsRGClick();
    ParityRGClick();
    HandshakingRGClick();
    if (wasOpen)
        ConnectBtnClick();
}

void TMainForm::BaudRateRGClick()
{
    const int index = BaudRateRG->itemIndex();
    if (index < 0)
        return;
    const auto speed = serial::TBaudRate(index + 2);
    // A custom rate that is not a whole number is not handed over; the last good one stays.
    if (speed == serial::TBaudRate::brCustom && CustomBaudRate > 0)
        m_driver->setCustomBR(CustomBaudRate);
    m_driver->setComPortSpeed(speed);
}

void TMainForm::DataBitsRGClick()
{
    if (const int index = DataBitsRG->itemIndex(); index >= 0)
        m_driver->setComPortDataBits(serial::TDataBits(index));
}

void TMainForm::ParityRGClick()
{
    if (const int index = ParityRG->itemIndex(); index >= 0)
        m_driver->setComPortParity(serial::TParity(index));
}

void TMainForm::StopBitsRGClick()
{
    if (const int index = StopBitsRG->itemIndex(); index >= 0)
        m_driver->setComPortStopBits(serial::TStopBits(index));
}

void TMainForm::HandshakingRGClick()
{
    using serial::THwHandshaking;
    using serial::TSwHandshaking;
    switch (HandshakingRG->itemIndex()) {
    case 0:
        m_driver->setComPortHwHandshaking(THwHandshaking::hhNONE);
        m_driver->setComPortSwHandshaking(TSwHandshaking::shNONE);
        break;
    case 1:
        m_driver->setComPortHwHandshaking(THwHandshaking::hhRTSCTS);
        m_driver->setComPortSwHandshaking(TSwHandshaking::shNONE);
        break;
    case 2:
        m_driver->setComPortHwHandshaking(THwHandshaking::hhNONE);
        m_driver->setComPortSwHandshaking(TSwHandshaking::shXONXOFF);
        break;
    case 3:
        m_driver->setComPortHwHandshaking(THwHandshaking::hhRTSCTS);
        m_driver->setComPortSwHandshaking(TSwHandshaking::shXONXOFF);
        break;
    default:
        // "RTS on TX": the flow control stays as the previous choice set it; the transmit
        // routines drive RTS around each send.
        break;
    }
}

void TMainForm::ComPortRGClick()
{
    ApplyPortSettings();
}

void TMainForm::ComSelectCBChange()
{
    ApplyPortSettings();
}

void TMainForm::cbr_valueChange()
{
    bool ok = false;
    const int value = cbr_value->text().trimmed().toInt(&ok);
    CustomBaudRate = ok ? value : 0;
    const bool usable = CustomBaudRate > 0;
    cbr_value->setStyleSheet(usable ? QString() : QStringLiteral("QLineEdit { color: #c0392b; }"));
    cbr_value->setToolTip(usable ? QStringLiteral("Custom boudrate (bps)")
                                 : QStringLiteral("Custom boudrate (bps)\r\nNot a whole number above 0: "
                                                  "the custom rate is not changed"));
}

void TMainForm::ConnectBtnClick()
{
    if (m_driver->IsOpen()) {
        setStatus(0, QStringLiteral("Disconnected"));
        setApplicationTitle(kDisconnectedTitle);
        m_driver->ClosePort();
        ConnectBtn->setText(QStringLiteral("&Connect"));
        scanBtn->setEnabled(true);
        return;
    }
    ApplyPortSettings();
    // A note about the previous connection goes; what the device refuses while this connect
    // opens it and sets its lines is gathered into one note.
    if (m_connectionNoteShown)
        setConnectionNote(QString());
    m_refusals.clear();
    m_gatheringRefusals = true;
    if (m_driver->OpenPort()) {
        scanBtn->setEnabled(false);
        ConnectBtn->setText(QStringLiteral("Disconnect"));
        setStatus(0, QStringLiteral("Connected"));
        setApplicationTitle(kConnectedTitle);
        TxMemo->setFocus();
    } else {
        setStatus(
            0, kPortNotAvailable, openFailureToolTip(m_driver->lastError(), ComSelectCB->currentText()));
        setApplicationTitle(kDisconnectedTitle);
        m_dialogs.beep();
    }
    m_driver->SetDtr(DTRLed->isLit());
    m_driver->SetRts(RTSLed->isLit());
    m_gatheringRefusals = false;
    if (!m_refusals.isEmpty())
        setConnectionNote(QStringLiteral("Setting refused: ") + m_refusals.join(QStringLiteral("; ")),
            m_refusals.join(QLatin1Char('\n')));
}

void TMainForm::onPortLost(const QString& reason)
{
    // The driver has closed the port already; leave the window as Disconnect would.
    setStatus(0, QStringLiteral("Disconnected"), reason);
    setConnectionNote(QStringLiteral("Port lost: ") + reason, reason);
    setApplicationTitle(kDisconnectedTitle);
    ConnectBtn->setText(QStringLiteral("&Connect"));
    scanBtn->setEnabled(true);
}

void TMainForm::onSettingRefused(const QString& reason)
{
    if (m_gatheringRefusals) {
        m_refusals << reason;
        return;
    }
    setConnectionNote(QStringLiteral("Setting refused: ") + reason, reason);
}

void TMainForm::scanBtnClick()
{
    const QStringList ports = m_freePorts ? m_freePorts() : QStringList();
    {
        // Filling the list hands nothing to the port: the choice is applied at the next connect.
        const QSignalBlocker block(ComSelectCB);
        ComSelectCB->clear();
        ComSelectCB->addItems(ports);
        ComSelectCB->setCurrentText(ports.value(0));
    }
}

void TMainForm::Button1Click()
{
    // Into the receive box past the dispatcher: nothing is counted, logged or forwarded. The
    // lines go through the box's model so that the next received line continues after them.
    rx::TRxDisplayModel& box = m_receivePath.display();
    for (const QString& line : m_portListing())
        box.addLine(common::textToBytes(line), AutoScrollOn);
    m_rxBinder->refresh();
}

void TMainForm::AppEventsDeactivate()
{
    if (!cbAuto->isChecked())
        return;
    if (m_driver->IsOpen())
        ConnectBtnClick();
    setApplicationTitle(kDisconnectedTitle);
}

void TMainForm::AppEventsActivate()
{
    if (!cbAuto->isChecked())
        return;
    if (!m_driver->IsOpen())
        ConnectBtnClick();
    if (m_driver->IsOpen())
        setApplicationTitle(kConnectedTitle);
}

void TMainForm::setApplicationTitle(const QString& title)
{
    // The window title is what the task bar shows, so it carries the application title.
    m_applicationTitle = title;
    setWindowTitle(title);
}

// ---------------------------------------------------------------------------------------------
// Modem lines, counters and status bar

void TMainForm::ledtimerTimer()
{
    CTSLed->setLit(m_driver->ReadModemLines().cts);
    DSRLed->setLit(m_driver->ReadModemLines().dsr);
    CDLed->setLit(m_driver->ReadModemLines().cd);
    RILed->setLit(m_driver->ReadModemLines().ri);
    showCountersNow();
    LabCount0->setText(QString::number(CountedCharCount));
}

void TMainForm::showCountersNow()
{
    StatusPanel[1]->setText(QStringLiteral("Rx: ") + QString::number(RxByteCount));
    StatusPanel[2]->setText(QStringLiteral("Tx: ") + QString::number(TxByteCount));
}

void TMainForm::DTRLedClick()
{
    const bool on = !DTRLed->isLit();
    m_driver->SetDtr(on);
    DTRLed->setLit(on);
}

void TMainForm::RTSLedClick()
{
    const bool on = !RTSLed->isLit();
    m_driver->SetRts(on);
    RTSLed->setLit(on);
}

void TMainForm::StatusBarDblClick()
{
    RxByteCount = 0;
    TxByteCount = 0;
    showCountersNow();
}

void TMainForm::Button2Click()
{
    CountedCharCount = 0;
    LabCount0->setText(QStringLiteral("0"));
}

void TMainForm::SerialDriverReceiveData(const char* data, int size)
{
    if (size <= 0)
        return;
    m_rxBinder->SerialDriverReceiveData(data, size);
}

void TMainForm::ClrRxMemoClick()
{
    m_rxBinder->ClrRxMemoClick();
}

void TMainForm::setStatus(int panel, const QString& text, const QString& toolTip)
{
    StatusPanel[size_t(panel)]->setText(text);
    StatusPanel[size_t(panel)]->setToolTip(toolTip);
}

void TMainForm::setConnectionNote(const QString& text, const QString& toolTip)
{
    // Panel 4 is shared with the longer tasks (file sending, scripts); only a note of ours is
    // taken away again.
    setStatus(4, text, toolTip);
    m_connectionNoteShown = !text.isEmpty();
}

QString TMainForm::statusPanelText(int panel) const
{
    return StatusPanel[size_t(panel)]->text();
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
// The receive path and the transmit area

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

    rx::TReceiveDispatcher& d = m_receivePath.dispatcher();
    d.readLineErrors = [this] {
        const serial::TLineErrors e = m_driver->ReadLineErrors();
        return rx::TRxLineErrors { e.frameError, e.overrun };
    };
    d.showLineStatus = [this](const QString& text) { StatusPanel[3]->setText(text); };
}

void TMainForm::bindTransmit()
{
    m_tx = std::make_unique<tx::TTransmitBinder>(
        tx::TTransmitWidgets { TxEdit, TxSend, TxCR, CRpLFCB, TxMemo, SendBrkBtn, SendFileBtn },
        m_driver.get(), this, &m_dialogs);
    m_hotKeys = std::make_unique<tx::THotKeyFilter>(this, this);
}

void TMainForm::SendMacro(const std::string& text)
{
    m_tx->SendMacro(text);
}

int TMainForm::sendDelayMs() const
{
    return sendDelay->value();
}

bool TMainForm::rtsOnTx() const
{
    return HandshakingRG->itemIndex() == 4; // "RTS on TX"
}

bool TMainForm::rtsInvert() const
{
    return RTSinvCB->isChecked();
}

void TMainForm::appendTxMemoLine(const QString& line)
{
    tx::TTransmitBinder::appendMemoLine(TxMemo, line);
}

void TMainForm::addTxByteCount(int n, bool showNow)
{
    TxByteCount = wrappingAdd(TxByteCount, std::uint32_t(n));
    if (showNow)
        showCountersNow();
}

void TMainForm::showMessage(const QString& text)
{
    m_dialogs.showMessage(this, QStringLiteral("Kestrane"), text);
}

void TMainForm::showStatusMessage(const QString& text)
{
    // Panel 4 is the note's now; a later connect leaves it alone.
    m_connectionNoteShown = false;
    setStatus(4, text);
}

void TMainForm::setFileStatus(const QString& text)
{
    m_connectionNoteShown = false;
    setStatus(4, text);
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
    m_connectionNoteShown = false;
    setStatus(4, text);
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

void TMainForm::runCommandLine(const QString& command)
{
    tx::runCommandLine(command);
}

void TMainForm::openDocument(const QString& address)
{
    tx::openDocument(address);
}

void TMainForm::hotKeyMacro(int n)
{
    sendMacroNumber(n);
}

void TMainForm::hotKeyClear()
{
    ClrRxMemoClick();
}
