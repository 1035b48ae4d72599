// Binds the main window's port choice and line settings to the serial port: the radio groups,
// the port box and the custom rate, Connect and Disconnect, the rescan, the "COMs" listing, the
// automatic disconnect and reconnect with the application's focus, and what the port reports
// on its own (a lost port, a refused setting).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace common {
class IDialogs;
class RadioGroup;
} // namespace common

namespace serial {

class TLineStatusBinder;
class TSerialDriver;

// The controls the main window built for the port. focusAfterConnect (the transmit memo) takes
// the keyboard focus when a connect succeeds; it may be null.
struct TPortPanelWidgets {
    QComboBox* ComSelectCB = nullptr;
    QPushButton* Button1 = nullptr; // "COMs"
    QPushButton* ConnectBtn = nullptr;
    QPushButton* scanBtn = nullptr;
    common::RadioGroup* ComPortRG = nullptr;
    common::RadioGroup* BaudRateRG = nullptr;
    common::RadioGroup* DataBitsRG = nullptr;
    common::RadioGroup* ParityRG = nullptr;
    common::RadioGroup* StopBitsRG = nullptr;
    common::RadioGroup* HandshakingRG = nullptr;
    QLineEdit* cbr_value = nullptr;
    QCheckBox* cbAuto = nullptr;
    QWidget* focusAfterConnect = nullptr;
};

class TPortPanelBinder : public QObject {
    Q_OBJECT
public:
    // The ports a rescan offers (the free system devices, then "loop://"), and the lines of the
    // "COMs" listing.
    using PortLister = std::function<QStringList()>;

    // driver, status, dialogs and the widgets must outlive the binder. freePorts is called by
    // every rescan; portListing by every "COMs".
    TPortPanelBinder(const TPortPanelWidgets& widgets, TSerialDriver& driver, TLineStatusBinder& status,
        common::IDialogs& dialogs, PortLister freePorts, PortLister portListing, QObject* parent = nullptr);

    // The tool tip of "Error: port is not available": the system's reason (with the hint to join
    // the dialout group when access was denied), or a plain sentence when there is none.
    static QString openFailureToolTip(const QString& reason, const QString& port);

    // --- handlers ---
    void ApplyPortSettings();
    void BaudRateRGClick();
    void DataBitsRGClick();
    void ParityRGClick();
    void StopBitsRGClick();
    void HandshakingRGClick();
    void ComPortRGClick();
    void ComSelectCBChange();
    void cbr_valueChange();
    void ConnectBtnClick();
    void scanBtnClick();
    void Button1Click();
    void AppEventsActivate();
    void AppEventsDeactivate();

    // Hands a usable custom rate (CustomBaudRate above 0) to the port.
    void handOverCustomRate();
    // "RTS on TX" is the handshaking choice: the transmit routines drive RTS around each send.
    bool rtsOnTx() const;

    std::int32_t CustomBaudRate = 0; // cbr_value as a whole number, 0 when it is not one

signals:
    // The application title changed ("Kestrane - Connected", "Kestrane - Disconnected").
    void applicationTitleChanged(const QString& title);
    // "COMs": the lines go into the receive box, past the receive path.
    void portListingReady(const QStringList& lines);
    // Connect opened the port.
    void connected();

private:
    void onPortLost(const QString& reason);
    void onSettingRefused(const QString& reason);
    void showDisconnected(const QString& toolTip = {});

    TPortPanelWidgets m_w;
    TSerialDriver& m_driver;
    TLineStatusBinder& m_status;
    common::IDialogs& m_dialogs;
    PortLister m_freePorts;
    PortLister m_portListing;
    bool m_applicationActive = false;
    bool m_gatheringRefusals = false;
    QStringList m_refusals;
};

} // namespace serial
