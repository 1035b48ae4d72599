// The port choice, line settings and connection of the main window.
#include "serial/ui/PortPanelBinder.h"

#include "common/Dialogs.h"
#include "common/RadioGroup.h"
#include "serial/PortScanner.h"
#include "serial/Reconnector.h"
#include "serial/SerialDriver.h"
#include "serial/ui/LineStatusBinder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

namespace serial {

namespace {
const QString kConnectedTitle = QStringLiteral("Kestrane - Connected");
const QString kDisconnectedTitle = QStringLiteral("Kestrane - Disconnected");
const QString kPortNotAvailable = QStringLiteral("Error: port is not available");
constexpr int kRtsOnTxIndex = 4;
} // namespace

TPortPanelBinder::TPortPanelBinder(const TPortPanelWidgets& widgets, TSerialDriver& driver,
    TLineStatusBinder& status, common::IDialogs& dialogs, PortLister freePorts, PortLister portListing,
    QObject* parent)
    : QObject(parent)
    , m_w(widgets)
    , m_driver(driver)
    , m_status(status)
    , m_dialogs(dialogs)
    , m_freePorts(std::move(freePorts))
    , m_portListing(std::move(portListing))
{
    using common::RadioGroup;
    connect(m_w.ConnectBtn, &QPushButton::clicked, this, &TPortPanelBinder::ConnectBtnClick);
    connect(m_w.scanBtn, &QPushButton::clicked, this, &TPortPanelBinder::scanBtnClick);
    connect(m_w.Button1, &QPushButton::clicked, this, &TPortPanelBinder::Button1Click);
    connect(m_w.ComPortRG, &RadioGroup::clicked, this, &TPortPanelBinder::ComPortRGClick);
    connect(m_w.BaudRateRG, &RadioGroup::clicked, this, &TPortPanelBinder::BaudRateRGClick);
    connect(m_w.DataBitsRG, &RadioGroup::clicked, this, &TPortPanelBinder::DataBitsRGClick);
    connect(m_w.ParityRG, &RadioGroup::clicked, this, &TPortPanelBinder::ParityRGClick);
    connect(m_w.StopBitsRG, &RadioGroup::clicked, this, &TPortPanelBinder::StopBitsRGClick);
    connect(m_w.HandshakingRG, &RadioGroup::clicked, this, &TPortPanelBinder::HandshakingRGClick);
    connect(m_w.ComSelectCB, &QComboBox::currentTextChanged, this, &TPortPanelBinder::ComSelectCBChange);
    connect(m_w.cbr_value, &QLineEdit::textChanged, this, &TPortPanelBinder::cbr_valueChange);

    m_reconnector = new TReconnector(m_driver, this);
    connect(m_reconnector, &TReconnector::reopened, this, &TPortPanelBinder::onPortBack);
    connect(&m_driver, &TSerialDriver::portLost, this, &TPortPanelBinder::onPortLost);
    connect(&m_driver, &TSerialDriver::portConnected, this, [this] {
        m_hasConnected = true;
        if (m_driver.IsOpen())
            m_status.setStatus(0, QStringLiteral("Connected"));
    });
    connect(&m_driver, &TSerialDriver::settingRefused, this, &TPortPanelBinder::onSettingRefused);
    connect(&m_driver, &TSerialDriver::sendQueueNote, this,
        [this](const QString& note) { m_status.showConnectionNote(note, note); });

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

QString TPortPanelBinder::openFailureToolTip(const QString& reason, const QString& port)
{
    if (reason.isEmpty())
        return QStringLiteral("The port \"%1\" could not be opened.").arg(port);
    if (reason.contains(QStringLiteral("ermission")) && !reason.contains(QStringLiteral("dialout")))
        return reason
            + QStringLiteral("\nSerial devices usually belong to the dialout group: join it with "
                             "\"sudo usermod -aG dialout $USER\" and log in again.");
    return reason;
}

bool TPortPanelBinder::isModemLineRefusal(const QString& reason)
{
    // The device backend's refusals read "<port>: DTR on refused (<the system's reason>)".
    static const QRegularExpression modemLine(QStringLiteral(": (DTR|RTS|BREAK) (on|off) refused"));
    return modemLine.match(reason).hasMatch();
}

void TPortPanelBinder::ApplyPortSettings()
{
    const bool wasOpen = m_driver.IsOpen();
    // The port text is the port's name as the system spells it; the driver keeps its port while
    // open, so a new name takes effect at the next connect.
    m_driver.setComPort(chosenPortName());
    handOverCustomRate();
    BaudRateRGClick();
    DataBitsRGClick();
    ParityRGClick();
    HandshakingRGClick();
    if (wasOpen)
        ConnectBtnClick();
}

void TPortPanelBinder::handOverCustomRate()
{
    if (CustomBaudRate > 0)
        m_driver.setCustomBR(CustomBaudRate);
}

void TPortPanelBinder::BaudRateRGClick()
{
    const int index = m_w.BaudRateRG->itemIndex();
    if (index < 0)
        return;
    const auto speed = TBaudRate(index + 2);
    // A custom rate that is not a whole number is not handed over; the last good one stays.
    if (speed == TBaudRate::brCustom)
        handOverCustomRate();
    m_driver.setComPortSpeed(speed);
}

void TPortPanelBinder::DataBitsRGClick()
{
    if (const int index = m_w.DataBitsRG->itemIndex(); index >= 0)
        m_driver.setComPortDataBits(TDataBits(index));
}

void TPortPanelBinder::ParityRGClick()
{
    if (const int index = m_w.ParityRG->itemIndex(); index >= 0)
        m_driver.setComPortParity(TParity(index));
}

void TPortPanelBinder::StopBitsRGClick()
{
    if (const int index = m_w.StopBitsRG->itemIndex(); index >= 0)
        m_driver.setComPortStopBits(TStopBits(index));
}

void TPortPanelBinder::HandshakingRGClick()
{
    struct Choice {
        THwHandshaking hw;
        TSwHandshaking sw;
    };
    static constexpr Choice kChoices[] = {
        { THwHandshaking::hhNONE, TSwHandshaking::shNONE },
        { THwHandshaking::hhRTSCTS, TSwHandshaking::shNONE },
        { THwHandshaking::hhNONE, TSwHandshaking::shXONXOFF },
        { THwHandshaking::hhRTSCTS, TSwHandshaking::shXONXOFF },
    };
    // "RTS on TX" (and no choice) leaves the flow control as the previous choice set it.
    const int index = m_w.HandshakingRG->itemIndex();
    if (index < 0 || index >= int(std::size(kChoices)))
        return;
    m_driver.setComPortHwHandshaking(kChoices[index].hw);
    m_driver.setComPortSwHandshaking(kChoices[index].sw);
}

bool TPortPanelBinder::rtsOnTx() const
{
    return m_w.HandshakingRG->itemIndex() == kRtsOnTxIndex;
}

void TPortPanelBinder::ComPortRGClick()
{
    ApplyPortSettings();
}

void TPortPanelBinder::ComSelectCBChange()
{
    ApplyPortSettings();
}

void TPortPanelBinder::cbr_valueChange()
{
    bool ok = false;
    const int value = m_w.cbr_value->text().trimmed().toInt(&ok);
    CustomBaudRate = ok ? value : 0;
    const bool usable = CustomBaudRate > 0;
    m_w.cbr_value->setStyleSheet(usable ? QString() : QStringLiteral("QLineEdit { color: #c0392b; }"));
    m_w.cbr_value->setToolTip(usable ? QStringLiteral("Custom boudrate (bps)")
                                     : QStringLiteral("Custom boudrate (bps)\r\nNot a whole number above 0: "
                                                      "the custom rate is not changed"));
}

void TPortPanelBinder::showDisconnected(const QString& toolTip)
{
    m_status.setStatus(0, QStringLiteral("Disconnected"), toolTip);
    emit applicationTitleChanged(kDisconnectedTitle);
}

bool TPortPanelBinder::waitingForPort() const
{
    return m_reconnector->waiting();
}

void TPortPanelBinder::ConnectBtnClick()
{
    if (m_reconnector->waiting()) {
        // Disconnect while a lost port is waited for: the waiting ends (and a network attempt
        // under way with it).
        m_reconnector->cancel();
        if (m_driver.IsOpen())
            m_driver.ClosePort();
        showDisconnected();
        m_w.ConnectBtn->setText(QStringLiteral("&Connect"));
        m_w.scanBtn->setEnabled(true);
        return;
    }
    if (m_driver.IsOpen()) {
        showDisconnected();
        m_driver.ClosePort();
        m_w.ConnectBtn->setText(QStringLiteral("&Connect"));
        m_w.scanBtn->setEnabled(true);
        return;
    }
    ApplyPortSettings();
    // A note about the previous connection goes; what the device refuses while this connect
    // opens it and sets its lines is gathered into one note.
    m_status.clearConnectionNote();
    m_refusals.clear();
    m_modemLineRefusals.clear();
    m_modemLineNoted = false;
    m_gatheringRefusals = true;
    if (m_driver.OpenPort()) {
        m_reconnector->noteOpened();
        m_hasConnected = !m_driver.IsConnecting();
        m_w.scanBtn->setEnabled(false);
        m_w.ConnectBtn->setText(QStringLiteral("Disconnect"));
        // A network port connects in the background: portConnected() shows "Connected" then.
        m_status.setStatus(
            0, m_driver.IsConnecting() ? QStringLiteral("Connecting...") : QStringLiteral("Connected"));
        emit applicationTitleChanged(kConnectedTitle);
        emit connected();
        if (m_w.focusAfterConnect)
            m_w.focusAfterConnect->setFocus();
    } else {
        m_status.setStatus(0, kPortNotAvailable,
            openFailureToolTip(m_driver.lastError(), m_w.ComSelectCB->currentText()));
        emit applicationTitleChanged(kDisconnectedTitle);
        m_dialogs.beep();
    }
    m_driver.SetDtr(m_status.wantedDtr());
    m_driver.SetRts(m_status.wantedRts());
    m_gatheringRefusals = false;
    if (!m_refusals.isEmpty()) {
        m_status.showConnectionNote(QStringLiteral("Setting refused: ") + m_refusals.join(QStringLiteral("; ")),
            (m_refusals + m_modemLineRefusals).join(QLatin1Char('\n')));
        m_modemLineNoted = !m_modemLineRefusals.isEmpty();
    } else if (!m_modemLineRefusals.isEmpty()) {
        m_status.showPassingNote(QStringLiteral("Setting refused: ") + m_modemLineRefusals.join(QStringLiteral("; ")),
            m_modemLineRefusals.join(QLatin1Char('\n')));
        m_modemLineNoted = true;
    }
}

void TPortPanelBinder::onPortLost(const QString& reason)
{
    if (m_reconnector->waiting())
        return; // a refused attempt to reconnect: the reconnector tries again
    const QString port = m_driver.settings().comPort.trimmed();
    // A network port whose first connection is refused never was connected: that is a failed
    // Connect, not a lost port to wait for.
    if (m_hasConnected && m_w.cbReconnect && m_w.cbReconnect->isChecked() && !port.isEmpty()
        && port != QLatin1String(kLoopPortName)) {
        // The window stays as connected, Connect reads "Disconnect" and ends the waiting.
        const QString followed = m_reconnector->followedName(); // the stable name when there is one
        m_status.setStatus(0, QStringLiteral("Waiting for %1 ...").arg(followed), reason);
        m_status.showConnectionNote(QStringLiteral("Port lost: ") + reason, reason);
        emit applicationTitleChanged(kDisconnectedTitle);
        emit portWaiting(followed, reason);
        m_reconnector->startWaiting();
        return;
    }
    // The driver has closed the port already; leave the panel as Disconnect would.
    showDisconnected(reason);
    m_status.showConnectionNote(QStringLiteral("Port lost: ") + reason, reason);
    m_w.ConnectBtn->setText(QStringLiteral("&Connect"));
    m_w.scanBtn->setEnabled(true);
}

void TPortPanelBinder::onPortBack()
{
    // Back under its stable name: the port box names it so (which is what is stored), without
    // the box's change handler, which would close the port.
    if (m_w.ComSelectCB->currentText().trimmed() != m_reconnector->portName()) {
        const QSignalBlocker block(m_w.ComSelectCB);
        m_w.ComSelectCB->setEditText(m_reconnector->portName());
    }
    m_status.clearConnectionNote();
    m_status.setStatus(0, QStringLiteral("Connected"));
    emit applicationTitleChanged(kConnectedTitle);
    m_w.ConnectBtn->setText(QStringLiteral("Disconnect"));
    m_w.scanBtn->setEnabled(false);
    // The lines as wanted again; a refused one was noted when this connection began.
    m_driver.SetDtr(m_status.wantedDtr());
    m_driver.SetRts(m_status.wantedRts());
    emit portBack(m_reconnector->portName());
}

void TPortPanelBinder::onSettingRefused(const QString& reason)
{
    const bool modemLine = isModemLineRefusal(reason);
    if (m_gatheringRefusals) {
        (modemLine ? m_modemLineRefusals : m_refusals) << reason;
        return;
    }
    if (!modemLine) {
        m_status.showConnectionNote(QStringLiteral("Setting refused: ") + reason, reason);
        return;
    }
    if (m_modemLineNoted)
        return;
    m_modemLineNoted = true;
    m_status.showPassingNote(QStringLiteral("Setting refused: ") + reason, reason);
}

void TPortPanelBinder::setPortScanner(TPortScanner* scanner)
{
    if (m_scanner)
        disconnect(m_scanner, nullptr, this, nullptr);
    m_scanner = scanner;
    if (!m_scanner)
        return;
    connect(m_scanner, &TPortScanner::portsChanged, this, &TPortPanelBinder::onPortsChanged);
    m_reconnector->setStableNames(m_scanner->stableNamesFolder());
    connect(m_w.ComSelectCB, &QComboBox::activated, this, &TPortPanelBinder::onPortChosen, Qt::UniqueConnection);
    fillPortList(m_scanner->scan(), true);
}

void TPortPanelBinder::onPortChosen(int index)
{
    // A choice of an entry leaves its name in the box, which is what is stored and opened.
    const QVariant name = m_w.ComSelectCB->itemData(index);
    if (name.isValid() && m_w.ComSelectCB->currentText() != name.toString())
        m_w.ComSelectCB->setEditText(name.toString());
}

QString TPortPanelBinder::chosenPortName() const
{
    const QString text = m_w.ComSelectCB->currentText();
    const int index = m_w.ComSelectCB->findText(text, Qt::MatchExactly);
    if (index >= 0) {
        const QVariant name = m_w.ComSelectCB->itemData(index);
        if (name.isValid())
            return name.toString();
    }
    return text.trimmed();
}

void TPortPanelBinder::fillPortList(const QList<TPortEntry>& entries, bool chooseFirst)
{
    // Filling the list hands nothing to the port: the choice is applied at the next connect.
    const QSignalBlocker block(m_w.ComSelectCB);
    const QString text = m_w.ComSelectCB->currentText();
    m_w.ComSelectCB->clear();
    QString first;
    for (const TPortEntry& e : entries) {
        m_w.ComSelectCB->addItem(e.displayText(), e.name);
        m_w.ComSelectCB->setItemData(m_w.ComSelectCB->count() - 1,
            e.busy ? QStringLiteral("%1 is busy: %2").arg(e.name, e.busyReason) : e.displayText(), Qt::ToolTipRole);
        if (first.isEmpty() && !e.busy)
            first = e.name;
    }
    // The box shows the name alone; the list shows what identifies each device.
    m_w.ComSelectCB->setCurrentIndex(-1);
    m_w.ComSelectCB->setEditText(chooseFirst ? first : text);
}

void TPortPanelBinder::onPortsChanged()
{
    // Only new devices are opened to see whether they are free (ReScan opens every one).
    if (m_scanner)
        fillPortList(m_scanner->scan(TPortScanner::TProbe::NewOnly), false);
}

void TPortPanelBinder::scanBtnClick()
{
    if (m_scanner) {
        fillPortList(m_scanner->scan(), true);
        return;
    }
    const QStringList ports = m_freePorts ? m_freePorts() : QStringList();
    // Filling the list hands nothing to the port: the choice is applied at the next connect.
    const QSignalBlocker block(m_w.ComSelectCB);
    m_w.ComSelectCB->clear();
    m_w.ComSelectCB->addItems(ports);
    m_w.ComSelectCB->setCurrentText(ports.value(0));
}

void TPortPanelBinder::Button1Click()
{
    emit portListingReady(m_portListing ? m_portListing() : QStringList());
}

void TPortPanelBinder::AppEventsDeactivate()
{
    if (!m_w.cbAuto->isChecked())
        return;
    if (m_driver.IsOpen() || waitingForPort())
        ConnectBtnClick();
    emit applicationTitleChanged(kDisconnectedTitle);
}

void TPortPanelBinder::AppEventsActivate()
{
    if (!m_w.cbAuto->isChecked())
        return;
    if (!m_driver.IsOpen() && !waitingForPort()) // a lost port waited for stays waited for
        ConnectBtnClick();
    if (m_driver.IsOpen())
        emit applicationTitleChanged(kConnectedTitle);
}

} // namespace serial
