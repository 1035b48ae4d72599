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

// Panel3 follows the window after every resize; Panel4 keeps a transmit box of this many lines.
constexpr int kTxMemoLines = 5;
constexpr int kPanel3Min = 200;
constexpr int kPanel4Min = 100;

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, const QString& hint = {},
    bool smallFont = false)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    if (!hint.isEmpty())
        b->setToolTip(hint);
    if (smallFont)
        common::useSmallFont(b);
    b->setAutoDefault(false);
    return b;
}

QCheckBox* makeCheck(
    QWidget* parent, const char* name, const QString& caption, const QString& hint = {}, bool checked = false)
{
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(QLatin1String(name));
    c->setChecked(checked);
    if (!hint.isEmpty())
        c->setToolTip(hint);
    return c;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& caption)
{
    auto* l = new QLabel(caption, parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

QSpinBox* makeSpin(QWidget* parent, const char* name, int min, int max, int value, const QString& hint = {})
{
    auto* s = new QSpinBox(parent);
    s->setObjectName(QLatin1String(name));
    s->setRange(min, max);
    s->setValue(value);
    if (!hint.isEmpty())
        s->setToolTip(hint);
    return s;
}

QPlainTextEdit* makeMemo(QWidget* parent, const char* name, const QFont& font, const QString& hint = {})
{
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(QLatin1String(name));
    m->setFont(font);
    if (!hint.isEmpty())
        m->setToolTip(hint);
    return m;
}

// An LED with its caption to the right, as one cell of a grid.
QWidget* ledCell(QWidget* parent, LedIndicator* led, const char* labelName, const QString& caption)
{
    auto* cell = new QWidget(parent);
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(led);
    auto* label = makeLabel(cell, labelName, caption);
    row->addWidget(label);
    cell->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return cell;
}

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
    setObjectName(QStringLiteral("MainForm"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildPanel1();
    buildPanel3();
    buildPanel4();
    buildStatusBar();

    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    Splitter->setChildrenCollapsible(false);
    Splitter->setHandleWidth(5);
    Splitter->addWidget(Panel3);
    Splitter->addWidget(Panel4);
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 0);
    Splitter->installEventFilter(this);

    layout->addWidget(Panel1);
    layout->addWidget(Splitter, 1);
    layout->addWidget(StatusBar);

    ledtimer = new QTimer(this);
    ledtimer->setObjectName(QStringLiteral("ledtimer"));
    ledtimer->setInterval(100);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(500);
    Timer1->setSingleShot(true);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(10);
    Timer2->setSingleShot(true);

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

// ---------------------------------------------------------------------------------------------
// Building the areas

void TMainForm::buildPanel1()
{
    Panel1 = new CollapsibleBox(QStringLiteral("Panel1"), QString(), this);
    Panel1->setFlat(true);
    Panel1->setToolTip(
        QStringLiteral("Double click to hide and click to show buttons and COM port settings"));
    QWidget* area = Panel1->content();
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(6);

    // Port box and the buttons, left.
    auto* left = new QVBoxLayout();
    left->setSpacing(4);
    GroupBox1 = new QGroupBox(QStringLiteral("COM Port"), area);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setToolTip(QStringLiteral("Select COM"));
    auto* portRow = new QHBoxLayout(GroupBox1);
    portRow->setContentsMargins(4, 2, 4, 4);
    portRow->setSpacing(4);
    ComSelectCB = new QComboBox(GroupBox1);
    ComSelectCB->setObjectName(QStringLiteral("ComSelectCB"));
    ComSelectCB->setEditable(true);
    ComSelectCB->setInsertPolicy(QComboBox::NoInsert);
    ComSelectCB->setToolTip(QStringLiteral("Select COM"));
    ComSelectCB->setMinimumContentsLength(10);
    ComSelectCB->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    portRow->addWidget(ComSelectCB, 1);
    Button1 = makeButton(
        GroupBox1, "Button1", QStringLiteral("COMs"), QStringLiteral("Print out system COM ports"), true);
    Button1->setMaximumWidth(52);
    portRow->addWidget(Button1);
    left->addWidget(GroupBox1);

    auto* buttons = new QGridLayout();
    buttons->setHorizontalSpacing(4);
    buttons->setVerticalSpacing(3);
    ConnectBtn
        = makeButton(area, "ConnectBtn", QStringLiteral("Connect"), QStringLiteral("Dis/Connect to port"));
    QFont bold = ConnectBtn->font();
    bold.setBold(true);
    ConnectBtn->setFont(bold);
    scanBtn
        = makeButton(area, "scanBtn", QStringLiteral("&ReScan"), QStringLiteral("Scan for available ports"));
    HelpBtn = makeButton(area, "HelpBtn", QStringLiteral("&Help"), QStringLiteral("Quick Help"));
    aboutBtn = makeButton(area, "aboutBtn", QStringLiteral("&About.."), QStringLiteral("About program"));
    QuitBtn = makeButton(area, "QuitBtn", QStringLiteral("&Quit"), QStringLiteral("Quit Kestrane"));
    buttons->addWidget(ConnectBtn, 0, 0, 1, 2);
    buttons->addWidget(scanBtn, 0, 2);
    buttons->addWidget(HelpBtn, 1, 0);
    buttons->addWidget(aboutBtn, 1, 1);
    buttons->addWidget(QuitBtn, 1, 2);
    left->addLayout(buttons);
    left->addStretch();
    row->addLayout(left);

    ComPortRG = new RadioGroup(QStringLiteral("ComPortRG"), QString(),
        { QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
            QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8"),
            QStringLiteral("9"), QStringLiteral("10") },
        1, area);
    ComPortRG->setToolTip(QStringLiteral("Port number"));
    ComPortRG->setItemIndex(0);
    ComPortRG->hide();

    BaudRateRG = new RadioGroup(QStringLiteral("BaudRateRG"), QStringLiteral(" Baud rate "),
        { QStringLiteral("600"), QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"),
            QStringLiteral("9600"), QStringLiteral("14400"), QStringLiteral("19200"), QStringLiteral("28800"),
            QStringLiteral("38400"), QStringLiteral("56000"), QStringLiteral("57600"),
            QStringLiteral("115200"), QStringLiteral("128000"), QStringLiteral("256000"),
            QStringLiteral("custom") },
        3, area);
    BaudRateRG->setToolTip(QStringLiteral("Baud rate"));
    BaudRateRG->setItemIndex(4);
    row->addWidget(BaudRateRG);

    DataBitsRG = new RadioGroup(QStringLiteral("DataBitsRG"), QStringLiteral("Data bits"),
        { QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8") }, 1, area);
    DataBitsRG->setToolTip(QStringLiteral("Number of Data bits"));
    DataBitsRG->setItemIndex(3);
    row->addWidget(DataBitsRG);

    ParityRG = new RadioGroup(QStringLiteral("ParityRG"), QStringLiteral("Parity "),
        { QStringLiteral("none"), QStringLiteral("odd"), QStringLiteral("even"), QStringLiteral("mark"),
            QStringLiteral("space") },
        1, area);
    ParityRG->setToolTip(QStringLiteral("Parity"));
    ParityRG->setItemIndex(0);
    row->addWidget(ParityRG);

    StopBitsRG = new RadioGroup(QStringLiteral("StopBitsRG"), QStringLiteral("Stop bits"),
        { QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2") }, 1, area);
    StopBitsRG->setToolTip(QStringLiteral("Number of Stop bits"));
    StopBitsRG->setItemIndex(0);
    row->addWidget(StopBitsRG);

    auto* handshaking = new QVBoxLayout();
    handshaking->setSpacing(0);
    HandshakingRG = new RadioGroup(QStringLiteral("HandshakingRG"), QStringLiteral("Handshaking "),
        { QStringLiteral("none"), QStringLiteral("RTS/CTS"), QStringLiteral("XON/XOFF"),
            QStringLiteral("RTS/CTS+XON/XOFF"), QStringLiteral("RTS on TX") },
        1, area);
    HandshakingRG->setToolTip(QStringLiteral("Handshaking"));
    HandshakingRG->setItemIndex(0);
    handshaking->addWidget(HandshakingRG);
    RTSinvCB = makeCheck(area, "RTSinvCB", QStringLiteral("invert"));
    handshaking->addWidget(RTSinvCB, 0, Qt::AlignRight);
    row->addLayout(handshaking);
    row->addStretch();
}

void TMainForm::buildPanel3()
{
    Panel3 = new QWidget(this);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setMinimumHeight(kPanel3Min);
    auto* column = new QVBoxLayout(Panel3);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Settings
    SettingsBox = new CollapsibleBox(QStringLiteral("SettingsBox"), QStringLiteral("Settings"), Panel3);
    SettingsBox->setToolTip(
        QStringLiteral("Kestrane Settings\r\nDouble click to shrink panel and click to expand panel."));
    {
        QWidget* area = SettingsBox->content();
        auto* grid = new QGridLayout(area);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(8);
        grid->setVerticalSpacing(2);
        FontSetBtn = makeButton(area, "FontSetBtn", QStringLiteral("Set font"), {}, true);
        cbAuto = makeCheck(area, "cbAuto", QStringLiteral("Auto Dis/Connect"),
            QStringLiteral("Auto Connect and Disconnect.\r\nIf you use same com port for \r\n"
                           "something else. Like programing,... "));
        startScript = makeCheck(area, "startScript", QStringLiteral("AutoStart Script"));
        TCBox = makeCheck(area, "TCBox", QStringLiteral("Time"),
            QStringLiteral("Show time in Receive box\r\nand timestamp in log file"));
        CRLFCBox = makeCheck(area, "CRLFCBox", QStringLiteral("CR=LF"));
        streamlogCB = makeCheck(area, "streamlogCB", QStringLiteral("Stream log"),
            QStringLiteral("Stream log file\r\nwithout header&footer"));
        stayOnTopCB = makeCheck(area, "stayOnTopCB", QStringLiteral("Stay on Top"));
        Label11 = makeLabel(area, "Label11", QStringLiteral("custom BR"));
        cbr_value = new QLineEdit(QStringLiteral("9600"), area);
        cbr_value->setObjectName(QStringLiteral("cbr_value"));
        cbr_value->setToolTip(QStringLiteral("Custom boudrate (bps)"));
        Label7 = makeLabel(area, "Label7", QStringLiteral("Rx Clear"));
        RxClearChr = makeSpin(area, "RxClearChr", -1, 255, -1,
            QStringLiteral("Character for auto RxBox Clear\r\nASCII code in dec format"));
        asciitblBtn = makeButton(area, "asciitblBtn", QStringLiteral("ASCII table"));
        Button3 = makeButton(area, "Button3", QStringLiteral("Graph"));
        scriptBtn = makeButton(area, "scriptBtn", QStringLiteral("Scripting"));
        remoteBtn = makeButton(area, "remoteBtn", QStringLiteral("Remote"));

        cbr_value->setFixedWidth(cbr_value->fontMetrics().horizontalAdvance(QStringLiteral("00000000")) + 12);
        RxClearChr->setFixedWidth(cbr_value->width());
        grid->addWidget(FontSetBtn, 0, 0);
        grid->addWidget(cbAuto, 0, 1);
        grid->addWidget(TCBox, 0, 2);
        grid->addWidget(streamlogCB, 0, 3);
        grid->addWidget(Label11, 0, 4, Qt::AlignRight);
        grid->addWidget(cbr_value, 0, 5);
        grid->addWidget(asciitblBtn, 0, 6);
        grid->addWidget(Button3, 0, 7);

        grid->addWidget(stayOnTopCB, 1, 0);
        grid->addWidget(startScript, 1, 1);
        grid->addWidget(CRLFCBox, 1, 2);
        grid->addWidget(Label7, 1, 4, Qt::AlignRight);
        grid->addWidget(RxClearChr, 1, 5);
        grid->addWidget(scriptBtn, 1, 6);
        grid->addWidget(remoteBtn, 1, 7);
        grid->setColumnStretch(8, 1);

        CTSLed = new LedIndicator(QStringLiteral("CTSLed"), QColor(0x2e, 0xd1, 0x3c), area);
        DSRLed = new LedIndicator(QStringLiteral("DSRLed"), QColor(0x2e, 0xd1, 0x3c), area);
        CDLed = new LedIndicator(QStringLiteral("CDLed"), QColor(0x2e, 0xd1, 0x3c), area);
        RILed = new LedIndicator(QStringLiteral("RILed"), QColor(0x2e, 0xd1, 0x3c), area);
        CTSLed->setToolTip(QStringLiteral("Clear To Send\r\npin 8 on RS232 DB9"));
        DSRLed->setToolTip(QStringLiteral("Data Set Ready\r\npin 6 on RS232 DB9"));
        CDLed->setToolTip(QStringLiteral("Carrier Detect\r\npin 1 on RS232 DB9"));
        RILed->setToolTip(QStringLiteral("Ring Indicator\r\npin 9 on RS232 DB9"));
        for (LedIndicator* led : { CTSLed, DSRLed, CDLed, RILed })
            led->setCursor(Qt::WhatsThisCursor);
        grid->addWidget(ledCell(area, CTSLed, "CTSLabel", QStringLiteral("CTS")), 0, 9);
        grid->addWidget(ledCell(area, CDLed, "CDLabel", QStringLiteral("CD")), 0, 10);
        grid->addWidget(ledCell(area, DSRLed, "DSRLabel", QStringLiteral("DSR")), 1, 9);
        grid->addWidget(ledCell(area, RILed, "RILabel", QStringLiteral("RI")), 1, 10);
    }
    column->addWidget(SettingsBox);

    // Receive
    RxBox = new CollapsibleBox(QStringLiteral("RxBox"), QStringLiteral("Receive"), Panel3);
    RxBox->setToolTip(
        QStringLiteral("Receive settings\r\nDouble click to shrink panel and click to expand panel."));
    {
        QWidget* area = RxBox->content();
        auto* grid = new QGridLayout(area);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(8);
        grid->setVerticalSpacing(2);
        ClrRxMemo = makeButton(area, "ClrRxMemo", QStringLiteral("CLEAR"),
            QStringLiteral("Clear Receive box\r\nHotKey=ESC"), true);
        autoscrollCB = makeCheck(area, "autoscrollCB", QStringLiteral("AutoScroll"),
            QStringLiteral("Enable/Disable auto scrolling"), true);
        Button2 = makeButton(
            area, "Button2", QStringLiteral("Reset Cnt"), QStringLiteral("Reset ASCII char counter"), true);
        ChCount0 = makeSpin(area, "ChCount0", 0, 255, 13,
            QStringLiteral("ASCII code of the char which\r\nwill be counted;\r\nfor example 13 - <CR>"));
        Label5 = makeLabel(area, "Label5", QStringLiteral("Cnt ="));
        LabCount0 = makeLabel(area, "LabCount0", QStringLiteral("0"));
        LabCount0->setMinimumWidth(LabCount0->fontMetrics().horizontalAdvance(QStringLiteral("00000000")));
        RxMemoHex = new QRadioButton(QStringLiteral("HEX"), area);
        RxMemoHex->setObjectName(QStringLiteral("RxMemoHex"));
        RxMemoStr = new QRadioButton(QStringLiteral("ASCII"), area);
        RxMemoStr->setObjectName(QStringLiteral("RxMemoStr"));
        RxMemoStr->setChecked(true);
        DCBox = makeCheck(area, "DCBox", QStringLiteral("LogDateStamp"));
        StartLog = makeButton(area, "StartLog", QStringLiteral("StartLog"), {}, true);
        StopLog = makeButton(area, "StopLog", QStringLiteral("StopLog"), {}, true);
        StopLog->setEnabled(false);
        Button4 = makeButton(area, "Button4", QStringLiteral("Req/Resp"));
        CBoxDec = makeCheck(area, "CBoxDec", QStringLiteral("Dec"));
        CBoxHex = makeCheck(area, "CBoxHex", QStringLiteral("Hex"));
        CBoxBin = makeCheck(area, "CBoxBin", QStringLiteral("Bin"));
        auto* count = new QHBoxLayout();
        count->setSpacing(4);
        count->addWidget(ChCount0);
        count->addWidget(Label5);
        count->addWidget(LabCount0);
        grid->addWidget(ClrRxMemo, 0, 0);
        grid->addWidget(autoscrollCB, 0, 1);
        grid->addWidget(Button2, 0, 2);
        grid->addLayout(count, 0, 3, 1, 2);
        grid->addWidget(CBoxDec, 0, 7);
        grid->addWidget(CBoxHex, 0, 8);
        grid->addWidget(CBoxBin, 0, 9);
        grid->addWidget(Button4, 1, 0);
        grid->addWidget(RxMemoStr, 1, 1);
        grid->addWidget(RxMemoHex, 1, 2);
        grid->addWidget(DCBox, 1, 3);
        grid->addWidget(StartLog, 1, 4);
        grid->addWidget(StopLog, 1, 5);
        grid->setColumnStretch(6, 1);
    }
    column->addWidget(RxBox);

    // The receive box with the side columns to its right.
    auto* memos = new QGridLayout();
    memos->setContentsMargins(2, 2, 2, 0);
    memos->setHorizontalSpacing(2);
    memos->setVerticalSpacing(0);
    const QFont fixed = common::fixedPitchFont();
    RxMemo = new rx::TRxBoxView(Panel3); // read-only, wraps long lines
    RxMemo->setObjectName(QStringLiteral("RxMemo"));
    RxMemo->setFont(fixed);
    Label1 = makeLabel(Panel3, "Label1", QStringLiteral("dec"));
    Label2 = makeLabel(Panel3, "Label2", QStringLiteral("hex"));
    Label3 = makeLabel(Panel3, "Label3", QStringLiteral("bin"));
    // The side columns paint only their visible lines: thousands of new lines per block cost
    // no more than a screenful.
    auto sideColumn = [this, &fixed](const char* name, const QString& hint) {
        auto* view = new rx::TSideColumnView(Panel3);
        view->setObjectName(QLatin1String(name));
        view->setFont(fixed);
        view->setToolTip(hint);
        return view;
    };
    Memo1 = sideColumn("Memo1", QStringLiteral("DEC value"));
    Memo2 = sideColumn("Memo2", QStringLiteral("HEX value"));
    Memo3 = sideColumn("Memo3", QStringLiteral("BIN value"));
    const int columnWidths[] = { 56, 57, 87 };
    rx::TSideColumnView* sideMemos[] = { Memo1, Memo2, Memo3 };
    QLabel* sideLabels[] = { Label1, Label2, Label3 };
    const int charWidth = QFontMetrics(fixed).horizontalAdvance(QLatin1Char('0'));
    // The designed widths hold "255", "FF" and "11111111" in an 8-point font; scale to ours.
    const int digits[] = { 5, 4, 10 };
    for (int i = 0; i < 3; ++i) {
        rx::TSideColumnView* m = sideMemos[i];
        m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m->setFixedWidth(std::max(columnWidths[i], digits[i] * charWidth + 12));
        common::useSmallFont(sideLabels[i]);
        memos->addWidget(sideLabels[i], 0, 1 + i, Qt::AlignLeft | Qt::AlignBottom);
        memos->addWidget(m, 1, 1 + i);
    }
    memos->addWidget(RxMemo, 0, 0, 2, 1);
    memos->setRowStretch(1, 1);
    memos->setColumnStretch(0, 1);
    column->addLayout(memos, 1);
}

void TMainForm::buildPanel4()
{
    Panel4 = new QWidget(this);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    Panel4->setMinimumHeight(kPanel4Min);
    auto* column = new QVBoxLayout(Panel4);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Transmit
    TxBox = new CollapsibleBox(QStringLiteral("TxBox"), QStringLiteral("Transmit"), Panel4);
    TxBox->setToolTip(
        QStringLiteral("Transmit settings\r\nDouble click to shrink panel and click to expand panel."));
    {
        QWidget* area = TxBox->content();
        auto* row = new QHBoxLayout(area);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        ClrTxMemo = makeButton(
            area, "ClrTxMemo", QStringLiteral("CLEAR"), QStringLiteral("Clear Transmit box"), true);
        SendFileBtn = makeButton(area, "SendFileBtn", QStringLiteral("Send File"),
            QStringLiteral("Send file through serial line.\r\nUseful for downloading data\r\n"
                           "to target controler."),
            true);
        sendDelay = makeSpin(area, "sendDelay", 0, 1000, 0,
            QStringLiteral("Delay between bytes\r\nwhile sending file or\r\nmacro commands [ms]"));
        CRpLFCB = makeCheck(area, "CRpLFCB", QStringLiteral("CR=CR+LF"),
            QStringLiteral("if checked then ENTER\r\nkey in transmit box send\r\n<CR><LF> else only <CR>"));
        SendBrkBtn = makeButton(area, "SendBrkBtn", QStringLiteral("BREAK"));
        DTRLed = new LedIndicator(QStringLiteral("DTRLed"), QColor(0xff, 0x5a, 0x36), area);
        RTSLed = new LedIndicator(QStringLiteral("RTSLed"), QColor(0xff, 0x5a, 0x36), area);
        DTRLed->setToolTip(QStringLiteral("Data Terminal Ready\r\npin 4 on RS232 DB9\r\nClick to toggle"));
        RTSLed->setToolTip(QStringLiteral("Request To Send\r\npin 7 on RS232 DB9\r\nClick to toggle"));
        DTRLed->setCursor(Qt::PointingHandCursor);
        RTSLed->setCursor(Qt::PointingHandCursor);
        for (QWidget* w :
            std::initializer_list<QWidget*> { ClrTxMemo, SendFileBtn, sendDelay, CRpLFCB, SendBrkBtn })
            row->addWidget(w);
        row->addStretch();
        row->addWidget(ledCell(area, DTRLed, "DTRLabel", QStringLiteral("DTR")));
        row->addWidget(ledCell(area, RTSLed, "RTSLabel", QStringLiteral("RTS")));
    }
    column->addWidget(TxBox);

    // Macros
    macroBox = new CollapsibleBox(QStringLiteral("macroBox"), QStringLiteral("Macros"), Panel4);
    macroBox->setToolTip(QStringLiteral("Double click to shrink panel and click to expand panel."));
    {
        QWidget* area = macroBox->content();
        auto* grid = new QGridLayout(area);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(2);
        grid->setVerticalSpacing(2);
        Button5 = makeButton(area, "Button5", QStringLiteral("Set Macros"));
        Button5->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        grid->addWidget(Button5, 0, 0, 2, 1);
        for (int i = 0; i < 24; ++i) {
            const QString name = QStringLiteral("macroB%1").arg(i + 1);
            auto* b = new QPushButton(QStringLiteral("M%1").arg(i + 1), area);
            b->setObjectName(name);
            b->setAutoDefault(false);
            b->setMinimumWidth(30);
            b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            macroB[size_t(i)] = b;
            grid->addWidget(b, i / 12, 1 + i % 12);
        }
        for (int c = 1; c <= 12; ++c)
            grid->setColumnStretch(c, 1);
    }
    column->addWidget(macroBox);

    // The type-and-send line and the log note line below it.
    GroupBox4 = new QGroupBox(Panel4);
    GroupBox4->setObjectName(QStringLiteral("GroupBox4"));
    {
        auto* rows = new QVBoxLayout(GroupBox4);
        rows->setContentsMargins(4, 3, 4, 3);
        rows->setSpacing(3);
        auto* sendRow = new QHBoxLayout();
        sendRow->setSpacing(6);
        TxEdit = new QLineEdit(GroupBox4);
        TxEdit->setObjectName(QStringLiteral("TxEdit"));
        TxEdit->setToolTip(
            QStringLiteral("Type and press enter to send. \r\nYou can use macro format to send bytes "
                           "in hex or dec fomat."));
        TxEdit->setFont(common::fixedPitchFont());
        TxCR = makeCheck(GroupBox4, "TxCR", QStringLiteral("+CR"), QStringLiteral("Add CR/CR+LF"));
        TxSend = makeButton(GroupBox4, "TxSend", QStringLiteral("-> Send"));
        sendRow->addWidget(TxEdit, 1);
        sendRow->addWidget(TxCR);
        sendRow->addWidget(TxSend);
        rows->addLayout(sendRow);

        // The note line: hidden (and so taking no room) while no log is written.
        auto* noteRow = new QHBoxLayout();
        noteRow->setSpacing(6);
        LogNote = new QLineEdit(QStringLiteral("LogNote"), GroupBox4);
        LogNote->setObjectName(QStringLiteral("LogNote"));
        Copy2Log = makeButton(GroupBox4, "Copy2Log", QStringLiteral("-> Log File"));
        noteRow->addWidget(LogNote, 1);
        noteRow->addWidget(Copy2Log);
        LogNote->hide();
        Copy2Log->hide();
        rows->addLayout(noteRow);
    }
    column->addWidget(GroupBox4);

    TxMemo = makeMemo(Panel4, "TxMemo", common::fixedPitchFont());
    column->addWidget(TxMemo, 1);
    setGroupBox4Height(33);
}

void TMainForm::buildStatusBar()
{
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setToolTip(QStringLiteral("Double Click to clear Rx & Tx counter"));
    StatusBar->setSizeGripEnabled(true);
    const int widths[] = { 130, 80, 80, 100, 50 };
    for (int i = 0; i < 5; ++i) {
        auto* panel = new QLabel(StatusBar);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        panel->setMinimumWidth(widths[i]);
        panel->setContentsMargins(3, 0, 3, 0);
        panel->installEventFilter(this);
        StatusBar->addWidget(panel, i == 4 ? 1 : 0);
        m_panels[size_t(i)] = panel;
    }
    StatusBar->installEventFilter(this);
    m_panels[1]->setText(QStringLiteral("Rx: 0"));
    m_panels[2]->setText(QStringLiteral("Tx: 0"));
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

void TMainForm::setGroupBox4Height(int height)
{
    LogNote->setVisible(height >= 60);
    Copy2Log->setVisible(height >= 60);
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
    m_panels[1]->setText(QStringLiteral("Rx: ") + QString::number(RxByteCount));
    m_panels[2]->setText(QStringLiteral("Tx: ") + QString::number(TxByteCount));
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
    m_panels[size_t(panel)]->setText(text);
    m_panels[size_t(panel)]->setToolTip(toolTip);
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
    return m_panels[size_t(panel)]->text();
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
    d.showLineStatus = [this](const QString& text) { m_panels[3]->setText(text); };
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
