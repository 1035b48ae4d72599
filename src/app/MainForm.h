// The main window: port choice and line settings, connection, modem lines, counters, status
// bar, the receive and transmit areas, and the buttons that open the tool windows.
#pragma once

#include "common/FormStorage.h"
#include "serial/SerialDriver.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSettings;
class QSpinBox;
class QSplitter;
class QStatusBar;
class QTimer;

namespace common {
class CollapsibleBox;
class IDialogs;
class LedIndicator;
class RadioGroup;
} // namespace common

// The tool windows the main window opens. They are created after the main window, in this
// order, and live as long as it does. Only the start-up code knows their classes (TAboutFrm,
// Tasciifrm, Thelpfrm, TgraphForm, TscriptForm, TremoteForm, TreqrespForm, TmacroForm); the main
// window shows and hides them.
struct TToolWindows {
    QWidget* AboutFrm = nullptr; // a modal dialog
    QWidget* asciifrm = nullptr;
    QWidget* helpfrm = nullptr;
    QWidget* graphForm = nullptr;
    QWidget* scriptForm = nullptr;
    QWidget* remoteForm = nullptr;
    QWidget* reqrespForm = nullptr;
    QWidget* macroForm = nullptr;
};

class TMainForm : public QWidget {
    Q_OBJECT
public:
    // The ports the port box offers after a scan (the free system devices, then "loop://").
    using PortLister = std::function<QStringList()>;
    // The lines of the "COMs" listing.
    using PortListing = std::function<QStringList()>;

    // The window owns driver. freePorts is called by every rescan (tests hand their own list so
    // that no system port is probed). store holds the "WindowState" section.
    TMainForm(common::IDialogs& dialogs, std::unique_ptr<serial::TSerialDriver> driver, PortLister freePorts,
        QSettings& store, PortListing portListing = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    static QString titleText(); // "Kestrane" and the version
    // The tool tip of "Error: port is not available": the system's reason (with the hint to join
    // the dialout group when access was denied), or a plain sentence when there is none.
    static QString openFailureToolTip(const QString& reason, const QString& port);

    void setToolWindows(const TToolWindows& windows) { m_tools = windows; }
    const TToolWindows& toolWindows() const { return m_tools; }
    // The first command-line argument; an existing file is loaded into the script editor when the
    // window is first shown.
    void setStartupScriptFile(const QString& path) { m_startupScriptFile = path; }

    serial::TSerialDriver& SerialDriver() { return *m_driver; }
    common::FormStorage& Storage() { return m_storage; }
    // The settings store every window's form storage uses.
    QSettings& settingsStore() { return m_store; }
    common::IDialogs& dialogs() { return m_dialogs; }

    // The remote server's port text, "WindowState/TCP_Port"; "23" when none is stored.
    QString TCP_Port() const;
    void setTCP_Port(const QString& port);

    // The application's title: what the task bar shows ("Kestrane - Connected").
    QString applicationTitle() const { return m_applicationTitle; }
    QString statusPanelText(int panel) const;
    QLabel* statusPanel(int panel) const { return m_panels[size_t(panel)]; }

    // --- handlers (bound to the controls; public so scripts and other windows can press them) ---
    void FormCreate();
    void FormShow();
    void FormResize();
    void FormClose();
    void QuitBtnClick();
    void Panel1Click();
    void Panel1DblClick();
    void SettingsBoxClick();
    void SettingsBoxDblClick();
    void RxBoxClick();
    void RxBoxDblClick();
    void TxBoxClick();
    void TxBoxDblClick();
    void macroBoxClick();
    void macroBoxDblClick();
    void stayOnTopCBClick();
    void FontSetBtnClick();
    void ClrTxMemoClick();
    void aboutBtnClick();
    void HelpBtnClick();
    void asciitblBtnClick();
    void Button3Click();
    void scriptBtnClick();
    void remoteBtnClick();
    void Button4Click();
    void Button5Click();
    void Timer1Timer();
    void Timer2Timer();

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

    void ledtimerTimer();
    void DTRLedClick();
    void RTSLedClick();
    void StatusBarDblClick();
    void Button2Click();

    // Each received block. For now it counts the bytes and the counted character; the receive
    // path takes the block on from here.
    void SerialDriverReceiveData(const char* data, int size);

    // GroupBox4 is 33 high while no log is written (the log note line out of sight) and 60 while
    // one is.
    void setGroupBox4Height(int height);

    // --- counters and the mirrors the receive handler reads ---
    std::int32_t RxByteCount = 0;
    std::int32_t TxByteCount = 0;
    std::int32_t CountedCharCount = 0;
    std::int32_t CustomBaudRate = 0; // cbr_value as a whole number, 0 when it is not one
    bool GraphEnabled = false;
    bool CsvGraphEnabled = false;
    bool ReqRespEnabled = false;
    bool AutoScrollOn = true;
    bool StreamLogActive = false;

    // --- controls (objectName = the member's name) ---
    common::CollapsibleBox* Panel1;
    QGroupBox* GroupBox1;
    QComboBox* ComSelectCB;
    QPushButton* Button1;
    QPushButton* ConnectBtn;
    QPushButton* scanBtn;
    QPushButton* HelpBtn;
    QPushButton* aboutBtn;
    QPushButton* QuitBtn;
    common::RadioGroup* ComPortRG;
    common::RadioGroup* BaudRateRG;
    common::RadioGroup* DataBitsRG;
    common::RadioGroup* ParityRG;
    common::RadioGroup* StopBitsRG;
    common::RadioGroup* HandshakingRG;
    QCheckBox* RTSinvCB;

    QWidget* Panel3;
    common::CollapsibleBox* SettingsBox;
    QPushButton* FontSetBtn;
    QCheckBox* cbAuto;
    QCheckBox* startScript;
    QCheckBox* TCBox;
    QCheckBox* CRLFCBox;
    QCheckBox* streamlogCB;
    QCheckBox* stayOnTopCB;
    QLabel* Label11;
    QLineEdit* cbr_value;
    QLabel* Label7;
    QSpinBox* RxClearChr;
    QPushButton* asciitblBtn;
    QPushButton* Button3;
    QPushButton* scriptBtn;
    QPushButton* remoteBtn;
    common::LedIndicator* CTSLed;
    common::LedIndicator* DSRLed;
    common::LedIndicator* CDLed;
    common::LedIndicator* RILed;

    common::CollapsibleBox* RxBox;
    QPushButton* ClrRxMemo;
    QCheckBox* autoscrollCB;
    QPushButton* Button2;
    QSpinBox* ChCount0;
    QLabel* Label5;
    QLabel* LabCount0;
    QRadioButton* RxMemoHex;
    QRadioButton* RxMemoStr;
    QCheckBox* DCBox;
    QPushButton* StartLog;
    QPushButton* StopLog;
    QPushButton* Button4;
    QCheckBox* CBoxDec;
    QCheckBox* CBoxHex;
    QCheckBox* CBoxBin;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QPlainTextEdit* Memo1;
    QPlainTextEdit* Memo2;
    QPlainTextEdit* Memo3;
    QPlainTextEdit* RxMemo;

    QSplitter* Splitter;
    QWidget* Panel4;
    common::CollapsibleBox* TxBox;
    QPushButton* ClrTxMemo;
    QPushButton* SendFileBtn;
    QSpinBox* sendDelay;
    QCheckBox* CRpLFCB;
    QPushButton* SendBrkBtn;
    common::LedIndicator* DTRLed;
    common::LedIndicator* RTSLed;
    common::CollapsibleBox* macroBox;
    QPushButton* Button5;
    std::array<QPushButton*, 24> macroB {}; // macroB1 .. macroB24
    QGroupBox* GroupBox4;
    QLineEdit* TxEdit;
    QPushButton* TxSend;
    QCheckBox* TxCR;
    QLineEdit* LogNote;
    QPushButton* Copy2Log;
    QPlainTextEdit* TxMemo;
    QStatusBar* StatusBar;

    QTimer* ledtimer;
    QTimer* Timer1;
    QTimer* Timer2;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildPanel1();
    void buildPanel3();
    void buildPanel4();
    void buildStatusBar();
    void bindHandlers();
    void declareStoredProperties();
    void setApplicationTitle(const QString& title);
    void setStatus(int panel, const QString& text, const QString& toolTip = {});
    void setConnectionNote(const QString& text, const QString& toolTip = {});
    void showCountersNow();
    void showToolWindow(QWidget* window);
    void applyStayOnTop();
    int designedPanel4Height() const;
    void onPortLost(const QString& reason);
    void onSettingRefused(const QString& reason);

    common::IDialogs& m_dialogs;
    QSettings& m_store;
    std::unique_ptr<serial::TSerialDriver> m_driver;
    PortLister m_freePorts;
    PortListing m_portListing;
    TToolWindows m_tools;
    QString m_startupScriptFile;
    QString m_applicationTitle;
    std::array<QLabel*, 5> m_panels {};
    QWidget* m_logNoteRow = nullptr;
    int m_countedChar = 13; // ChCount0's value, read per byte without touching the widget
    bool m_applicationActive = false;
    bool m_stayOnTopPending = false;
    bool m_reshowing = false;
    bool m_connectionNoteShown = false;
    bool m_gatheringRefusals = false;
    QStringList m_refusals;
    common::FormStorage m_storage; // last member: saves while the controls still exist
};
