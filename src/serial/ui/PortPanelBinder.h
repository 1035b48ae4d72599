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
class TPortScanner;
class TReconnector;
class TSerialDriver;
struct TPortEntry;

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
    // "Reconnect" (checked at first): a lost port is waited for and opened again. May be null
    // (never reconnect).
    QCheckBox* cbReconnect = nullptr;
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
    // True for a refused DTR, RTS or BREAK: the device has no modem lines (a pty, many USB
    // adapters), which is noted once per connection for a few seconds, not as a standing error.
    static bool isModemLineRefusal(const QString& reason);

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

    // From now on the port box lists scanner's entries (each device once, described, busy ones
    // with their reason) and follows devices coming and going without a click; fills it now.
    // scanner must outlive the binder (or be taken away with nullptr first).
    void setPortScanner(TPortScanner* scanner);
    // The port the box names: the chosen entry's name (its text also carries the description),
    // or the text as typed.
    QString chosenPortName() const;

    // True while a lost port is waited for ("Waiting for /dev/ttyUSB0 ..."); Connect, which then
    // reads "Disconnect", ends the waiting.
    bool waitingForPort() const;
    TReconnector& reconnector() { return *m_reconnector; }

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
    // The open port was lost and is waited for (reason: the system's), and it is back.
    void portWaiting(const QString& port, const QString& reason);
    void portBack(const QString& port);

private:
    void onPortLost(const QString& reason);
    void onSettingRefused(const QString& reason);
    void showDisconnected(const QString& toolTip = {});
    // Puts entries into the port box; the box's text stays unless chooseFirst (a rescan), which
    // chooses the first entry.
    void fillPortList(const QList<TPortEntry>& entries, bool chooseFirst);
    void onPortsChanged();
    void onPortChosen(int index);
    void onPortBack();

    TPortPanelWidgets m_w;
    TSerialDriver& m_driver;
    TLineStatusBinder& m_status;
    common::IDialogs& m_dialogs;
    PortLister m_freePorts;
    PortLister m_portListing;
    TPortScanner* m_scanner = nullptr;
    TReconnector* m_reconnector = nullptr; // a child
    bool m_applicationActive = false;
    bool m_gatheringRefusals = false;
    QStringList m_refusals;
    QStringList m_modemLineRefusals; // gathered while connecting
    bool m_modemLineNoted = false; // this connection's refused modem line was noted
    bool m_hasConnected = false; // the port opened by Connect got through (a network port connects later)

};

} // namespace serial
