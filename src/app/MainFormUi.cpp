// The main window's widget tree: every area and control with its caption, hint and default,
// built once. The window binds these widgets to the logic; nothing here reacts to them.
#include "app/MainFormUi.h"

#include "common/CollapsibleBox.h"
#include "common/FlowLayout.h"
#include "common/LedIndicator.h"
#include "common/RadioGroup.h"
#include "common/WidgetStyle.h"
#include "rx/ui/SideColumnView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using common::CollapsibleBox;
using common::LedIndicator;
using common::RadioGroup;

namespace {

// Creates a push button owned by parent, with name as its objectName so that it can be looked up
// at run time. An empty hint leaves the tooltip unset. The name goes through QLatin1String, so it
// must be plain Latin-1 text.
QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, const QString& hint = {},
    bool smallFont = false)
{
    auto* b = new common::CompactButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    if (!hint.isEmpty())
        b->setToolTip(hint);
    if (smallFont)
        common::useSmallFont(b);
    // In a QDialog, push buttons are auto-default unless told otherwise, and Enter pressed in an
    // edit line could then click one of them. Turning it off keeps Enter for the field that has
    // the focus.
    b->setAutoDefault(false);
    return b;
}

// Creates a check box in its default state. setChecked runs before anyone can have connected to
// the new box, so a default of true triggers no handler; code that depends on the state has to
// read it once after setupUi.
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

// Creates a spin box whose value is limited to min..max, both ends included. A value outside that
// range is clamped by QSpinBox without any error.
QSpinBox* makeSpin(QWidget* parent, const char* name, int min, int max, int value, const QString& hint = {})
{
    auto* s = new QSpinBox(parent);
    s->setObjectName(QLatin1String(name));
    // The range must be set before the value. A new QSpinBox accepts 0 to 99, so for RxClearChr
    // (-1 to 255, default -1) setting the value first would clamp -1 to 0, and the wider range set
    // afterwards would leave it at 0.
    s->setRange(min, max);
    s->setValue(value);
    if (!hint.isEmpty())
        s->setToolTip(hint);
    return s;
}

// Creates a plain text box in the font given by the caller. An empty hint sets no tooltip.
QPlainTextEdit* makeMemo(QWidget* parent, const char* name, const QFont& font, const QString& hint = {})
{
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(QLatin1String(name));
    m->setFont(font);
    if (!hint.isEmpty())
        m->setToolTip(hint);
    return m;
}

// A few controls that stay together when an area folds: rows of widgets on a grid (null leaves
// a cell empty).
QWidget* cell(QWidget* parent, std::initializer_list<std::initializer_list<QWidget*>> rows)
{
    // Ownership goes in two steps: box belongs to parent, and each widget placed in it is moved
    // from its former parent to box. Callers may therefore create the controls directly in the
    // area and group them later; the pointers they hold stay valid.
    auto* box = new QWidget(parent);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    int r = 0;
    for (const auto& row : rows) {
        int col = 0;
        for (QWidget* w : row) {
            if (w) {
                w->setParent(box);
                grid->addWidget(w, r, col);
            }
            // The column advances for a null entry too, which is what leaves the gap: a row of {
            // a, null, b } puts a in column 0 and b in column 2. Rows may differ in length, since
            // each starts again at column 0.
            ++col;
        }
        ++r;
    }
    return box;
}

// An LED with its caption to the right, as one cell of a grid.
QWidget* ledCell(QWidget* parent, LedIndicator* led, const char* labelName, const QString& caption)
{
    // The LED arrives as a child of the area and becomes a child of this cell when the row layout
    // takes it. The caption label is not kept in any member, so it can be reached only through its
    // objectName, for example "CTSLabel".
    auto* cell = new QWidget(parent);
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(led);
    auto* label = makeLabel(cell, labelName, caption);
    row->addWidget(label);
    // Fixed in both directions, the cell stays at its size hint. Otherwise a wider grid column or
    // row would stretch it and could pull the caption away from its LED.
    cell->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return cell;
}

} // namespace

// Builds the areas first and then arranges them, because the splitter and the outer layout need
// Panel1, Panel3, Panel4 and StatusBar to exist. The widget pointers have no initial value before
// this runs, so nothing may use them earlier. Call it once per form: a widget takes only one
// layout, and a second run would also overwrite every pointer.
void TMainFormUi::setupUi(QWidget* form)
{
    form->setObjectName(QStringLiteral("MainForm"));
    // Buttons, check boxes and radio buttons without the style's extra padding: every row of
    // the window a few pixels lower, so that all of it fits a short screen.
    form->setStyleSheet(QStringLiteral(
        "QPushButton { padding: 1px 6px; } QCheckBox, QRadioButton { padding: 0px; }"));
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildPanel1(form);
    buildPanel3(form);
    buildPanel4(form);
    buildStatusBar(form);

    Splitter = new QSplitter(Qt::Vertical, form);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    // Dragging the handle stops at the minimum size of either panel, so neither the receive half
    // nor the transmit half can be dragged out of sight.
    Splitter->setChildrenCollapsible(false);
    Splitter->setHandleWidth(5);
    // The panels were created as children of form; addWidget moves them into the splitter. The
    // order matters twice: it puts Panel3 on top, and it gives the indexes used by the stretch
    // factors below, which have no effect on an index that does not exist yet.
    Splitter->addWidget(Panel3);
    Splitter->addWidget(Panel4);
    // Index 0 is Panel3 and index 1 is Panel4. With factors 1 and 0, extra height from enlarging
    // the window goes to the receive half, while the transmit half keeps the height it has.
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 0);

    layout->addWidget(Panel1);
    // Only the splitter has a stretch factor, so Panel1 above and StatusBar below keep their
    // natural height and the splitter takes the rest.
    layout->addWidget(Splitter, 1);
    layout->addWidget(StatusBar);

    // Creates a timer owned by form with its interval in milliseconds. It is only configured here,
    // not started; the code that uses it has to call start().
    auto timer = [form](const char* name, int interval, bool singleShot) {
        auto* t = new QTimer(form);
        t->setObjectName(QLatin1String(name));
        t->setInterval(interval);
        t->setSingleShot(singleShot);
        return t;
    };
    // Once started, ledtimer fires every 100 ms until it is stopped. Timer1 and Timer2 are single
    // shot: each start gives one timeout, after 500 ms and 10 ms, and starting one again while it
    // is pending restarts its wait.
    ledtimer = timer("ledtimer", 100, false);
    Timer1 = timer("Timer1", 500, true);
    Timer2 = timer("Timer2", 10, true);
}

// Fills the top area from left to right: a cell with the port box and the buttons, then the groups
// for baud rate, data bits, parity, stop bits and handshaking. Each is a separate item of the flow
// layout, so it moves to the next row as a whole.
void TMainFormUi::buildPanel1(QWidget* form)
{
    Panel1 = new CollapsibleBox(QStringLiteral("Panel1"), QString(), form);
    Panel1->setFlat(true);
    Panel1->setToolTip(
        QStringLiteral("Double click to hide and click to show buttons and COM port settings"));
    QWidget* area = Panel1->content();
    // The port box, the buttons and the line settings side by side, folding into more rows in a
    // narrow window.
    auto* row = new common::FlowLayout(area, 4, 4);
    row->setContentsMargins(0, 0, 0, 0);

    // Port box and the buttons, left.
    auto* leftCell = new QWidget(area);
    auto* left = new QVBoxLayout(leftCell);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(2);
    GroupBox1 = new QGroupBox(QStringLiteral("COM Port"), area);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setToolTip(QStringLiteral("Select COM"));
    auto* portRow = new QHBoxLayout(GroupBox1);
    portRow->setContentsMargins(4, 2, 4, 4);
    portRow->setSpacing(4);
    ComSelectCB = new QComboBox(GroupBox1);
    ComSelectCB->setObjectName(QStringLiteral("ComSelectCB"));
    // Editable, so a port that is not in the list can be typed in. NoInsert keeps typed text from
    // being added to the list when Enter is pressed, so the list holds only what the program puts
    // there.
    ComSelectCB->setEditable(true);
    ComSelectCB->setInsertPolicy(QComboBox::NoInsert);
    ComSelectCB->setToolTip(QStringLiteral("Select COM"));
    ComSelectCB->setMinimumContentsLength(6);
    // The width follows the six-character minimum set above and not the longest item, so a long
    // port name cannot widen the box and push the rest of the area about.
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
    // A copy of the button's own font with only the weight changed, so the caption keeps the
    // family and size of its neighbours.
    QFont bold = ConnectBtn->font();
    bold.setBold(true);
    ConnectBtn->setFont(bold);
    scanBtn
        = makeButton(area, "scanBtn", QStringLiteral("&ReScan"), QStringLiteral("Scan for available ports"));
    HelpBtn = makeButton(area, "HelpBtn", QStringLiteral("&Help"), QStringLiteral("Quick Help"));
    aboutBtn = makeButton(area, "aboutBtn", QStringLiteral("&About.."), QStringLiteral("About program"));
    QuitBtn = makeButton(area, "QuitBtn", QStringLiteral("&Quit"), QStringLiteral("Quit Kestrane"));
    // The grid has three columns. ConnectBtn covers columns 0 and 1 of the first row with scanBtn
    // in column 2; the second row holds Help, About and Quit, one column each.
    buttons->addWidget(ConnectBtn, 0, 0, 1, 2);
    buttons->addWidget(scanBtn, 0, 2);
    buttons->addWidget(HelpBtn, 1, 0);
    buttons->addWidget(aboutBtn, 1, 1);
    buttons->addWidget(QuitBtn, 1, 2);
    // While it was being filled, this grid belonged to no widget, so the five buttons were still
    // children of area. Adding it to left moves them to leftCell, which is what makes them wrap
    // together with the port box.
    left->addLayout(buttons);
    left->addStretch();
    row->addWidget(leftCell);

    ComPortRG = new RadioGroup(QStringLiteral("ComPortRG"), QString(),
        { QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
            QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8"),
            QStringLiteral("9"), QStringLiteral("10") },
        1, area);
    ComPortRG->setToolTip(QStringLiteral("Port number"));
    ComPortRG->setItemIndex(0);
    // This group is not added to the flow layout, so nothing positions it. Were it visible, it
    // would lie in the top left corner of the area, over the port box.
    ComPortRG->hide();

    // The item index is the position in this list, not the rate: 0 is 600, 4 is 9600 and 14 is
    // "custom". Inserting or reordering a rate shifts the indexes after it, so code that uses or
    // stores an index has to change with the list.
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
    // Index 3 is the fourth item, "8". The index is the number of data bits minus 5. Together with
    // index 4 for the baud rate and 0 for parity, stop bits and handshaking, the defaults are 9600
    // baud, 8 data bits, no parity, 1 stop bit and no handshaking.
    DataBitsRG->setItemIndex(3);
    row->addWidget(DataBitsRG);

    ParityRG = new RadioGroup(QStringLiteral("ParityRG"), QStringLiteral("Parity "),
        { QStringLiteral("none"), QStringLiteral("odd"), QStringLiteral("even"), QStringLiteral("mark"),
            QStringLiteral("space") },
        1, area);
    ParityRG->setToolTip(QStringLiteral("Parity"));
    ParityRG->setItemIndex(0);
    row->addWidget(ParityRG);

    // Here too the index differs from the value: 0 means 1 stop bit, 1 means 1.5 and 2 means 2.
    StopBitsRG = new RadioGroup(QStringLiteral("StopBitsRG"), QStringLiteral("Stop bits"),
        { QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2") }, 1, area);
    StopBitsRG->setToolTip(QStringLiteral("Number of Stop bits"));
    StopBitsRG->setItemIndex(0);
    row->addWidget(StopBitsRG);

    HandshakingRG = new RadioGroup(QStringLiteral("HandshakingRG"), QStringLiteral("Handshaking "),
        { QStringLiteral("none"), QStringLiteral("RTS/CTS"), QStringLiteral("XON/XOFF"),
            QStringLiteral("RTS/CTS+XON/XOFF"), QStringLiteral("RTS on TX") },
        2, area);
    HandshakingRG->setToolTip(QStringLiteral("Handshaking"));
    HandshakingRG->setItemIndex(0);
    // "invert" goes with "RTS on TX", in the free cell below it.
    RTSinvCB = makeCheck(HandshakingRG, "RTSinvCB", QStringLiteral("invert"),
        QStringLiteral("RTS on TX: RTS is off while sending"));
    // Five items in two columns, filled downwards, take rows 0 to 2 of column 0 and rows 0 and 1
    // of column 1, which leaves row 2, column 1 free. Adding a sixth item would claim that cell.
    // The cast gives null if the group uses another kind of layout, and the box is then not placed
    // in any cell.
    if (auto* grid = qobject_cast<QGridLayout*>(HandshakingRG->layout()))
        grid->addWidget(RTSinvCB, 2, 1);
    row->addWidget(HandshakingRG);
}

// Stacks the Settings box, the Receive box and the row of text views. The views alone have a
// stretch factor, so the height given up by a folded box goes to them.
void TMainFormUi::buildPanel3(QWidget* form)
{
    Panel3 = new QWidget(form);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    auto* column = new QVBoxLayout(Panel3);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Settings
    SettingsBox = new CollapsibleBox(QStringLiteral("SettingsBox"), QStringLiteral("Settings"), Panel3);
    SettingsBox->setToolTip(
        QStringLiteral("Kestrane Settings\r\nDouble click to shrink panel and click to expand panel."));
    {
        QWidget* area = SettingsBox->content();
        auto* flow = new common::FlowLayout(area, 8, 2);
        FontSetBtn = makeButton(area, "FontSetBtn", QStringLiteral("Set font"), {}, true);
        cbAuto = makeCheck(area, "cbAuto", QStringLiteral("Auto Dis/Connect"),
            QStringLiteral("Auto Connect and Disconnect.\r\nIf you use same com port for \r\n"
                           "something else. Like programing,... "));
        startScript = makeCheck(area, "startScript", QStringLiteral("AutoStart Script"));
        cbReconnect = makeCheck(area, "cbReconnect", QStringLiteral("Reconnect"),
            QStringLiteral("When the port is lost (a USB adapter pulled out),\r\nwait for it and "
                           "connect again with the same settings."));
        // The one check box of the Settings area that starts ticked.
        cbReconnect->setChecked(true);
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
        // The range is one wider than a byte. The default -1 is no character code at all, whereas
        // 0 is a real one (NUL), so 0 cannot stand for "none".
        RxClearChr = makeSpin(area, "RxClearChr", -1, 255, -1,
            QStringLiteral("Character for auto RxBox Clear\r\nASCII code in dec format"));
        asciitblBtn = makeButton(area, "asciitblBtn", QStringLiteral("ASCII table"));
        Button3 = makeButton(area, "Button3", QStringLiteral("Graph"));
        scriptBtn = makeButton(area, "scriptBtn", QStringLiteral("Scripting"));
        remoteBtn = makeButton(area, "remoteBtn", QStringLiteral("Remote"));

        // Room for eight digits in the field's own font plus 12 pixels for frame and margins: with
        // digits 7 pixels wide that is 8 * 7 + 12 = 68.
        cbr_value->setFixedWidth(cbr_value->fontMetrics().horizontalAdvance(QStringLiteral("00000000")) + 12);
        // Reads the width fixed just above, so the two lines must stay in this order; earlier,
        // width() would give the default size of a widget not yet laid out. Both fields share a
        // grid column and line up because they are equally wide.
        RxClearChr->setFixedWidth(cbr_value->width());

        CTSLed = new LedIndicator(QStringLiteral("CTSLed"), QColor(0x2e, 0xd1, 0x3c), area);
        DSRLed = new LedIndicator(QStringLiteral("DSRLed"), QColor(0x2e, 0xd1, 0x3c), area);
        CDLed = new LedIndicator(QStringLiteral("CDLed"), QColor(0x2e, 0xd1, 0x3c), area);
        RILed = new LedIndicator(QStringLiteral("RILed"), QColor(0x2e, 0xd1, 0x3c), area);
        CTSLed->setToolTip(QStringLiteral("Clear To Send\r\npin 8 on RS232 DB9"));
        DSRLed->setToolTip(QStringLiteral("Data Set Ready\r\npin 6 on RS232 DB9"));
        CDLed->setToolTip(QStringLiteral("Carrier Detect\r\npin 1 on RS232 DB9"));
        RILed->setToolTip(QStringLiteral("Ring Indicator\r\npin 9 on RS232 DB9"));
        // These four show lines driven by the other device, so they get the "what's this" cursor.
        // DTRLed and RTSLed in the Transmit area can be clicked and get the pointing hand.
        for (LedIndicator* led : { CTSLed, DSRLed, CDLed, RILed })
            led->setCursor(Qt::WhatsThisCursor);
        // Groups the finished controls two rows high and hands each group to the flow layout as
        // one item, so a label never wraps away from its field. The list order is the order on
        // screen. A control missing from this list would stay a child of area with no position of
        // its own.
        for (QWidget* w : { cell(area, { { FontSetBtn }, { stayOnTopCB } }),
                 cell(area, { { cbAuto }, { startScript } }), cell(area, { { TCBox }, { CRLFCBox } }),
                 cell(area, { { streamlogCB }, { cbReconnect } }),
                 cell(area, { { Label11, cbr_value }, { Label7, RxClearChr } }),
                 cell(area, { { asciitblBtn }, { scriptBtn } }), cell(area, { { Button3 }, { remoteBtn } }),
                 cell(area,
                     { { ledCell(area, CTSLed, "CTSLabel", QStringLiteral("CTS")),
                           ledCell(area, CDLed, "CDLabel", QStringLiteral("CD")) },
                         { ledCell(area, DSRLed, "DSRLabel", QStringLiteral("DSR")),
                             ledCell(area, RILed, "RILabel", QStringLiteral("RI")) } }) })
            flow->addWidget(w);
    }
    column->addWidget(SettingsBox);

    // Receive
    RxBox = new CollapsibleBox(QStringLiteral("RxBox"), QStringLiteral("Receive"), Panel3);
    RxBox->setToolTip(
        QStringLiteral("Receive settings\r\nDouble click to shrink panel and click to expand panel."));
    {
        QWidget* area = RxBox->content();
        auto* flow = new common::FlowLayout(area, 8, 2);
        ClrRxMemo = makeButton(area, "ClrRxMemo", QStringLiteral("CLEAR"),
            QStringLiteral("Clear Receive box\r\nHotKey=ESC"), true);
        autoscrollCB = makeCheck(area, "autoscrollCB", QStringLiteral("AutoScroll"),
            QStringLiteral("Enable/Disable auto scrolling"), true);
        Button2 = makeButton(
            area, "Button2", QStringLiteral("Reset Cnt"), QStringLiteral("Reset ASCII char counter"), true);
        // Covers every byte value; the default 13 is the code of carriage return.
        ChCount0 = makeSpin(area, "ChCount0", 0, 255, 13,
            QStringLiteral("ASCII code of the char which\r\nwill be counted;\r\nfor example 13 - <CR>"));
        Label5 = makeLabel(area, "Label5", QStringLiteral("Cnt ="));
        LabCount0 = makeLabel(area, "LabCount0", QStringLiteral("0"));
        // Reserves room for eight digits, so the controls to the right do not shift as the count
        // grows from 0 up to 99999999.
        LabCount0->setMinimumWidth(LabCount0->fontMetrics().horizontalAdvance(QStringLiteral("00000000")));
        RxMemoHex = new QRadioButton(QStringLiteral("HEX"), area);
        RxMemoHex->setObjectName(QStringLiteral("RxMemoHex"));
        RxMemoStr = new QRadioButton(QStringLiteral("ASCII"), area);
        RxMemoStr->setObjectName(QStringLiteral("RxMemoStr"));
        RxMemoStr->setChecked(true);
        DCBox = makeCheck(area, "DCBox", QStringLiteral("LogDateStamp"));
        StartLog = makeButton(area, "StartLog", QStringLiteral("StartLog"), {}, true);
        StopLog = makeButton(area, "StopLog", QStringLiteral("StopLog"), {}, true);
        // StartLog is enabled and StopLog disabled, which matches the state at startup, when no
        // log is being written. The code that starts and stops the log has to switch both.
        StopLog->setEnabled(false);
        Button4 = makeButton(area, "Button4", QStringLiteral("Req/Resp"));
        CBoxDec = makeCheck(area, "CBoxDec", QStringLiteral("Dec"));
        CBoxHex = makeCheck(area, "CBoxHex", QStringLiteral("Hex"));
        CBoxBin = makeCheck(area, "CBoxBin", QStringLiteral("Bin"));
        // The counter controls and the log controls each get a row widget of their own. Placed
        // directly in one grid they would share columns, and the wide LogDateStamp box would force
        // the same width on the character code field above it.
        auto* count = new QWidget(area);
        auto* countRow = new QHBoxLayout(count);
        countRow->setContentsMargins(0, 0, 0, 0);
        countRow->setSpacing(4);
        countRow->addWidget(ChCount0);
        countRow->addWidget(Label5);
        countRow->addWidget(LabCount0);
        auto* logButtons = new QWidget(area);
        auto* logRow = new QHBoxLayout(logButtons);
        logRow->setContentsMargins(0, 0, 0, 0);
        logRow->setSpacing(4);
        logRow->addWidget(DCBox);
        logRow->addWidget(StartLog);
        logRow->addWidget(StopLog);
        for (QWidget* w : { cell(area, { { ClrRxMemo }, { Button4 } }),
                 cell(area, { { autoscrollCB }, { RxMemoStr } }), cell(area, { { Button2 }, { RxMemoHex } }),
                 cell(area, { { count }, { logButtons } }), cell(area, { { CBoxDec, CBoxHex, CBoxBin } }) })
            flow->addWidget(w);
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
        // The lambda holds fixed by reference, which is valid because it is called only within
        // this method. Each view copies the font it is given.
        auto* view = new rx::TSideColumnView(Panel3);
        view->setObjectName(QLatin1String(name));
        view->setFont(fixed);
        view->setToolTip(hint);
        return view;
    };
    Memo1 = sideColumn("Memo1", QStringLiteral("DEC value"));
    Memo2 = sideColumn("Memo2", QStringLiteral("HEX value"));
    Memo3 = sideColumn("Memo3", QStringLiteral("BIN value"));
    // These arrays and digits below are read with the same index, so their order must match: index
    // 2 stands for Memo3, Label3, 87 pixels and 10 characters.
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
        // Takes the larger of the designed width and the width the font needs, counting two
        // characters more than the longest value, plus 12 pixels. With characters 8 pixels wide,
        // the decimal column needs 5 * 8 + 12 = 52 and stays at 56, while the binary one needs 10
        // * 8 + 12 = 92 and outgrows its 87.
        m->setFixedWidth(std::max(columnWidths[i], digits[i] * charWidth + 12));
        common::useSmallFont(sideLabels[i]);
        memos->addWidget(sideLabels[i], 0, 1 + i, Qt::AlignLeft | Qt::AlignBottom);
        memos->addWidget(m, 1, 1 + i);
    }
    // The receive box spans both rows of column 0, so it reaches up beside the dec, hex and bin
    // labels, which stand in row 0 above their columns. Row 1 and column 0 take the spare space,
    // so the labels stay low and the side columns keep their fixed width.
    memos->addWidget(RxMemo, 0, 0, 2, 1);
    memos->setRowStretch(1, 1);
    memos->setColumnStretch(0, 1);
    column->addLayout(memos, 1);
}

// Stacks the Transmit box, the macro and send rows and the transmit text box, and gives the spare
// height to the text box. The closing call to setGroupBox4Height needs LogNote and Copy2Log, so it
// has to stay after they are created.
void TMainFormUi::buildPanel4(QWidget* form)
{
    Panel4 = new QWidget(form);
    Panel4->setObjectName(QStringLiteral("Panel4"));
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
        FileProtocolCB = new QComboBox(area); // its items and hint come from the transmit binder
        FileProtocolCB->setObjectName(QStringLiteral("FileProtocolCB"));
        ReceiveFileBtn = makeButton(area, "ReceiveFileBtn", QStringLiteral("Receive File"), QString(), true);
        // Milliseconds, from 0 to 1000. The default 0 means no added pause.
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
        // The element type is spelled out because the list mixes button, combo box, spin box and
        // check box pointers, from which the compiler cannot deduce a common type. The lists built
        // from cell() hold only QWidget pointers and need no such help.
        for (QWidget* w :
            std::initializer_list<QWidget*> {
                ClrTxMemo, SendFileBtn, FileProtocolCB, ReceiveFileBtn, sendDelay, CRpLFCB, SendBrkBtn })
            row->addWidget(w);
        // The stretch takes up the free width, which keeps the controls at the left and pushes the
        // DTR and RTS lights to the right edge.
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
        // A push button normally keeps a fixed height; Expanding lets this one fill both macro
        // rows that it spans in column 0.
        Button5->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        grid->addWidget(Button5, 0, 0, 2, 1);
        // Twelve buttons to a row, beginning in column 1 because Button5 holds column 0. Names
        // count from 1 and the array from 0: i = 0 is macroB1 at row 0, column 1; i = 11 is
        // macroB12 at row 0, column 12; i = 12 is macroB13 at row 1, column 1; i = 23 is macroB24
        // at row 1, column 12.
        for (int i = 0; i < 24; ++i) {
            const QString name = QStringLiteral("macroB%1").arg(i + 1);
            auto* b = new common::CompactButton(QStringLiteral("M%1").arg(i + 1), area);
            b->setObjectName(name);
            b->setAutoDefault(false);
            b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            macroB[size_t(i)] = b;
            grid->addWidget(b, i / 12, 1 + i % 12);
        }
        // Equal factors for columns 1 to 12 share extra width evenly among the macro buttons.
        // Column 0 has none, so Button5 does not take part.
        for (int c = 1; c <= 12; ++c)
            grid->setColumnStretch(c, 1);
    }
    // Collapsed, the macro box keeps its width: its strip stays where the rows were.
    macroBox->setMinimumWidth(macroBox->minimumSizeHint().width());
    // The macro rows and the type-and-send line share a row where the window is wide enough.
    auto* sendRows = new QWidget(Panel4);
    sendRows->setObjectName(QStringLiteral("Panel4_sendRows"));
    auto* sendFlow = new common::FlowLayout(sendRows, 4, 2);
    sendFlow->setStretchLastInRow(true);
    // The macro box must go in first, as the flow layout places items in the order they are added.
    // GroupBox4 joins the same layout further down, once it has been filled, and so comes after
    // the macros.
    sendFlow->addWidget(macroBox);
    column->addWidget(sendRows);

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
        // Only the edit line stretches; the check box and the button keep their natural width at
        // its right.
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
    sendFlow->addWidget(GroupBox4);

    TxMemo = makeMemo(Panel4, "TxMemo", common::fixedPitchFont());
    column->addWidget(TxMemo, 1);
    // Sets the state without a log: 33 is below the limit of 60, so the note line stays hidden.
    setGroupBox4Height(33);
}

void TMainFormUi::buildStatusBar(QWidget* form)
{
    StatusBar = new QStatusBar(form);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setToolTip(QStringLiteral("Double Click to clear Rx & Tx counter"));
    StatusBar->setSizeGripEnabled(true);
    // Minimum widths in pixels, one for each status panel; a longer text can still widen its
    // panel. The number of entries, the loop limit and the size of StatusPanel must agree.
    const int widths[] = { 130, 80, 80, 100, 50 };
    for (int i = 0; i < 5; ++i) {
        auto* panel = new QLabel(StatusBar);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        panel->setMinimumWidth(widths[i]);
        panel->setContentsMargins(3, 0, 3, 0);
        // Only the last panel stretches and fills the width left over. Widgets added with
        // addWidget are covered while the status bar shows a temporary message.
        StatusBar->addWidget(panel, i == 4 ? 1 : 0);
        StatusPanel[size_t(i)] = panel;
    }
    // Panels 1 and 2 start with zero counts; the other three stay empty until the program writes
    // to them.
    StatusPanel[1]->setText(QStringLiteral("Rx: 0"));
    StatusPanel[2]->setText(QStringLiteral("Tx: 0"));
    // Profiles: the saved sets of every window's settings, in this button's menu, at the right
    // end of the status bar, where it takes no room from the areas above.
    ProfileBtn = new QToolButton(StatusBar);
    ProfileBtn->setObjectName(QStringLiteral("ProfileBtn"));
    ProfileBtn->setText(QStringLiteral("Profile"));
    ProfileBtn->setToolTip(QStringLiteral("Profiles: the settings of every window, saved under a name"));
    // A click opens the menu at once instead of acting as a button press. No menu is attached
    // here, and until one is, a click opens nothing.
    ProfileBtn->setPopupMode(QToolButton::InstantPopup);
    ProfileBtn->setAutoRaise(true);
    ProfileBtn->setFont(StatusPanel[0]->font());
    // A permanent widget sits to the right of the five panels and, unlike them, stays visible
    // while a temporary message is shown.
    StatusBar->addPermanentWidget(ProfileBtn);
}

// The height is only compared with 60 and is not applied to any widget: 59 hides the note line, 60
// shows it. The layouts then resize GroupBox4 themselves. The edit line and its button are
// switched together, and both must exist before the first call.
void TMainFormUi::setGroupBox4Height(int height)
{
    LogNote->setVisible(height >= 60);
    Copy2Log->setVisible(height >= 60);
}
