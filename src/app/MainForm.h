// The main window: port choice and line settings, connection, modem lines, counters, status
// bar, the receive and transmit areas, and the buttons that open the tool windows.
#pragma once

#include "common/FormStorage.h"
#include "rx/ReceivePath.h"
#include "rx/ui/RxBoxView.h"
#include "rx/ui/SideColumnView.h"
#include "script/host/ScriptHostSide.h"
#include "serial/SerialDriver.h"
#include "tx/HotKeyFilter.h"
#include "tx/MacroHost.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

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
class TmacroForm;
class TscriptForm;

namespace common {
class CollapsibleBox;
class IDialogs;
class LedIndicator;
class RadioGroup;
} // namespace common
namespace rx {
class TRxPanelBinder;
}
namespace tx {
class TTransmitBinder;
}

// The tool windows the main window opens. They are created after the main window, in this
// order, and live as long as it does. Only the start-up code knows most of their classes
// (TAboutFrm, Tasciifrm, Thelpfrm, TgraphForm, TremoteForm, TreqrespForm); the main window shows
// and hides them. The macro window is the one the main window also sends through (its buttons,
// hot keys and "%M" send the macro window's texts); the script window is the one it starts and
// stops scripts in (start-up, Quit, "%SCRS" and "%SCRE").
struct TToolWindows {
    QWidget* AboutFrm = nullptr; // a modal dialog
    QWidget* asciifrm = nullptr;
    QWidget* helpfrm = nullptr;
    QWidget* graphForm = nullptr;
    TscriptForm* scriptForm = nullptr;
    QWidget* remoteForm = nullptr;
    QWidget* reqrespForm = nullptr;
    TmacroForm* macroForm = nullptr;
};

// The macro host's send delay under another name: the main window's control of that name is
// the spin edit sendDelay, which would hide the host's function.
class TMainFormMacroHost : public tx::IMacroHost {
public:
    int sendDelay() const final { return sendDelayMs(); }

protected:
    virtual int sendDelayMs() const = 0;
};

// The main window is also the program around a script (host::IScriptHostSide): the port, the
// receive slots, the line-setting radio groups, the status bar and the graph.
class TMainForm : public QWidget,
                  public TMainFormMacroHost,
                  public tx::IHotKeyTarget,
                  public host::IScriptHostSide {
    Q_OBJECT
    // The receive path comes first: the counters and mirror flags below live in it.
    rx::TSystemClock m_rxClock;
    rx::TReceivePath m_receivePath { m_rxClock };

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
    // The size of a window without a stored placement on a screen with this free area: taller
    // where the screen has the room, and the height gained goes to the receive box.
    static QSize initialSize(const QRect& available);
    // The tool tip of "Error: port is not available": the system's reason (with the hint to join
    // the dialout group when access was denied), or a plain sentence when there is none.
    static QString openFailureToolTip(const QString& reason, const QString& port);

    void setToolWindows(const TToolWindows& windows) { m_tools = windows; }
    const TToolWindows& toolWindows() const { return m_tools; }
    // The first command-line argument; when it names an existing file, that file is loaded into
    // the script editor when the window is first shown (and so stored as the editor's text).
    void setStartupScriptFile(const QString& path) { m_startupScriptFile = path; }

    serial::TSerialDriver& SerialDriver() override { return *m_driver; }
    common::FormStorage& Storage() { return m_storage; }
    // The settings store every window's form storage uses.
    QSettings& settingsStore() { return m_store; }
    common::IDialogs& dialogs() { return m_dialogs; }
    // The receive path: dispatcher, display model, log writer and the mirror flags.
    rx::TReceivePath& receivePath() { return m_receivePath; }
    rx::TRxPanelBinder& rxPanel() { return *m_rxBinder; }
    tx::TTransmitBinder& transmit() { return *m_tx; }

    // The remote server's port text, "WindowState/TCP_Port"; "23" when none is stored.
    QString TCP_Port() const;
    // The stored port text, nullopt when none is stored.
    std::optional<QString> storedTCP_Port() const;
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

    // Each received block goes to the receive path, which shows its effect once.
    void SerialDriverReceiveData(const char* data, int size);
    // The receive box's CLEAR (also the Esc hot key).
    void ClrRxMemoClick();
    // Sends a macro string (the transmit line, the macro buttons, request/response answers,
    // ComSendMacro).
    void SendMacro(const std::string& text) override;

    // GroupBox4 is 33 high while no log is written (the log note line out of sight) and 60 while
    // one is: with layouts, the note line is hidden below 60 and GroupBox4 takes the height of
    // what it shows.
    void setGroupBox4Height(int height);

    // --- transmit host (macro commands and the transmit paths act through these) ---
    bool rtsOnTx() const override;
    bool rtsInvert() const override;
    void appendTxMemoLine(const QString& line) override;
    void addTxByteCount(int n, bool showNow) override;
    void showMessage(const QString& text) override;
    void showStatusMessage(const QString& text) override;
    void setFileStatus(const QString& text) override;
    void sendMacroNumber(int n) override;
    void pressStartLog() override;
    void pressStopLog() override;
    bool scriptRunning() const override;
    void pressScriptStop() override;
    bool loadScriptFile(const QString& file) override;
    void pressScriptRun() override;
    // (also the script host's RunApl, Browse and OpenFile)
    void runCommandLine(const QString& command) override;
    void openDocument(const QString& address) override;
    // --- script host (the routines of a running script act through these) ---
    rx::TRxSlots& rxSlots() override { return m_receivePath.rxSlots(); }
    void clickBaudRateItem(int index) override;
    void clickDataBitsItem(int index) override;
    void clickParityItem(int index) override;
    void pressConnectBtn() override { ConnectBtnClick(); }
    void setScriptStatus(const QString& text) override;
    void setGraphEnabled(bool on) override { GraphEnabled = on; }
    automation::TGraphRenderer* graph() override;
    // Ends the event loop once the running script has returned to it; FormClose does not run.
    void requestQuit() override;
    // --- hot keys ---
    void hotKeyMacro(int n) override;
    void hotKeyClear() override;

    // --- counters and the mirrors the receive handler reads (they live in the receive path) ---
    std::int32_t& RxByteCount = m_receivePath.rxSlots().RxByteCount;
    std::int32_t TxByteCount = 0;
    std::int32_t& CountedCharCount = m_receivePath.rxSlots().CountedCharCount;
    std::int32_t CustomBaudRate = 0; // cbr_value as a whole number, 0 when it is not one
    bool& GraphEnabled = m_receivePath.settings().GraphEnabled;
    bool& CsvGraphEnabled = m_receivePath.settings().CsvGraphEnabled;
    bool& ReqRespEnabled = m_receivePath.settings().ReqRespEnabled;
    bool& AutoScrollOn = m_receivePath.settings().AutoScrollOn;
    bool StreamLogActive() { return m_receivePath.log().StreamLogActive(); }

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
    rx::TSideColumnView* Memo1;
    rx::TSideColumnView* Memo2;
    rx::TSideColumnView* Memo3;
    rx::TRxBoxView* RxMemo;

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

protected:
    int sendDelayMs() const override;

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
    void bindReceivePath();
    void bindTransmit();

    common::IDialogs& m_dialogs;
    QSettings& m_store;
    std::unique_ptr<serial::TSerialDriver> m_driver;
    PortLister m_freePorts;
    PortListing m_portListing;
    TToolWindows m_tools;
    QString m_startupScriptFile;
    QString m_applicationTitle;
    std::array<QLabel*, 5> m_panels {};
    bool m_applicationActive = false;
    bool m_stayOnTopPending = false;
    bool m_reshowing = false;
    bool m_connectionNoteShown = false;
    bool m_gatheringRefusals = false;
    QStringList m_refusals;
    // After the receive path and the driver, so they go first.
    std::unique_ptr<rx::TRxPanelBinder> m_rxBinder;
    std::unique_ptr<tx::TTransmitBinder> m_tx;
    std::unique_ptr<tx::THotKeyFilter> m_hotKeys;
    common::FormStorage m_storage; // last member: saves while the controls still exist
};
