// The port choice, line settings and connection of the main window.
#include "serial/ui/PortPanelBinder.h"

#include "common/Dialogs.h"
#include "common/RadioGroup.h"
#include "serial/SerialDriver.h"
#include "serial/ui/LineStatusBinder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>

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

    connect(&m_driver, &TSerialDriver::portLost, this, &TPortPanelBinder::onPortLost);
    connect(&m_driver, &TSerialDriver::settingRefused, this, &TPortPanelBinder::onSettingRefused);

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

void TPortPanelBinder::ApplyPortSettings()
{
    const bool wasOpen = m_driver.IsOpen();
    // The port text is the port's name as the system spells it; the driver keeps its port while
    // open, so a new name takes effect at the next connect.
    m_driver.setComPort(m_w.ComSelectCB->currentText().trimmed());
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

void TPortPanelBinder::ConnectBtnClick()
{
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
    m_gatheringRefusals = true;
    if (m_driver.OpenPort()) {
        m_w.scanBtn->setEnabled(false);
        m_w.ConnectBtn->setText(QStringLiteral("Disconnect"));
        m_status.setStatus(0, QStringLiteral("Connected"));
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
    if (!m_refusals.isEmpty())
        m_status.showConnectionNote(QStringLiteral("Setting refused: ") + m_refusals.join(QStringLiteral("; ")),
            m_refusals.join(QLatin1Char('\n')));
}

void TPortPanelBinder::onPortLost(const QString& reason)
{
    // The driver has closed the port already; leave the panel as Disconnect would.
    showDisconnected(reason);
    m_status.showConnectionNote(QStringLiteral("Port lost: ") + reason, reason);
    m_w.ConnectBtn->setText(QStringLiteral("&Connect"));
    m_w.scanBtn->setEnabled(true);
}

void TPortPanelBinder::onSettingRefused(const QString& reason)
{
    if (m_gatheringRefusals) {
        m_refusals << reason;
        return;
    }
    m_status.showConnectionNote(QStringLiteral("Setting refused: ") + reason, reason);
}

void TPortPanelBinder::scanBtnClick()
{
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
    if (m_driver.IsOpen())
        ConnectBtnClick();
    emit applicationTitleChanged(kDisconnectedTitle);
}

void TPortPanelBinder::AppEventsActivate()
{
    if (!m_w.cbAuto->isChecked())
        return;
    if (!m_driver.IsOpen())
        ConnectBtnClick();
    if (m_driver.IsOpen())
        emit applicationTitleChanged(kConnectedTitle);
}

} // namespace serial
