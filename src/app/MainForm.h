// The main window: a frame around its areas. It builds the widget tree (TMainFormUi), hands each
// area to its binder (port panel, line status, receive, transmit), opens the tool windows, and
// keeps the start-up, show, resize and close sequence and the collapsible areas.
#pragma once

#include "app/MainFormUi.h"
#include "common/FormStorage.h"
#include "rx/ReceivePath.h"
#include "script/host/ScriptHostSide.h"
#include "serial/SerialDriver.h"
#include "tx/DesktopShell.h"
#include "tx/HotKeyFilter.h"
#include "tx/MacroHost.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QPlainTextEdit;
class QSettings;
class TmacroForm;
class TscriptForm;

namespace app {
class TPortLineStatus;
}
namespace common {
class IDialogs;
}
namespace rx {
class TRxPanelBinder;
}
namespace serial {
class TLineStatusBinder;
class TPortPanelBinder;
} // namespace serial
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

// The main window is also what macro commands act on (tx::IMacroHost: other macros, the log,
// the script window) and the program around a script (host::IScriptHostSide: the port, the
// receive slots, the line-setting radio groups, the status bar and the graph).
class TMainForm : public QWidget,
                  public TMainFormUi,
                  public tx::IMacroHost,
                  public tx::IHotKeyTarget,
                  public host::IScriptHostSide {
    Q_OBJECT
    // The receive path comes first: the counters and mirror flags below live in it.
    rx::TSystemClock m_rxClock;
    rx::TReceivePath m_receivePath { m_rxClock };

public:
    // The ports the port box offers after a scan (the free system devices, then "loop://"), and
    // the lines of the "COMs" listing.
    using PortLister = std::function<QStringList()>;
    using PortListing = std::function<QStringList()>;

    // The window owns driver. freePorts is called by every rescan (tests hand their own list so
    // that no system port is probed); portListing by every "COMs" (the system's listing when
    // empty). store holds the "WindowState" section.
    TMainForm(common::IDialogs& dialogs, std::unique_ptr<serial::TSerialDriver> driver, PortLister freePorts,
        QSettings& store, PortListing portListing = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    static QString titleText(); // "Kestrane" and the version
    // The size of a window without a stored placement on a screen with this free area: taller
    // where the screen has the room, and the height gained goes to the receive box.
    static QSize initialSize(const QRect& available);

    void setToolWindows(const TToolWindows& windows) { m_tools = windows; }
    const TToolWindows& toolWindows() const { return m_tools; }
    // The first command-line argument; when it names an existing file, that file is loaded into
    // the script editor when the window is first shown (and so stored as the editor's text).
    void setStartupScriptFile(const QString& path) { m_startupScriptFile = path; }

    // --- the areas' binders and what they share ---
    serial::TSerialDriver& SerialDriver() override { return *m_driver; }
    serial::TPortPanelBinder& portPanel() { return *m_portPanel; }
    serial::TLineStatusBinder& lineStatus() { return *m_lineStatus; }
    // The receive path: dispatcher, display model, log writer and the mirror flags.
    rx::TReceivePath& receivePath() { return m_receivePath; }
    rx::TRxPanelBinder& rxPanel() { return *m_rxBinder; }
    tx::TTransmitBinder& transmit() { return *m_tx; }
    tx::TFileTransfer* fileTransfer() override;
    common::FormStorage& Storage() { return m_storage; }
    // The settings store every window's form storage uses.
    QSettings& settingsStore() { return m_store; }
    common::IDialogs& dialogs() { return m_dialogs; }

    // The remote server's port text, "WindowState/TCP_Port"; "23" when none is stored.
    QString TCP_Port() const;
    // The stored port text, nullopt when none is stored.
    std::optional<QString> storedTCP_Port() const;
    void setTCP_Port(const QString& port);

    // The application's title: what the task bar shows ("Kestrane - Connected").
    QString applicationTitle() const { return m_applicationTitle; }
    QString statusPanelText(int panel) const;
    QLabel* statusPanel(int panel) const { return StatusPanel[size_t(panel)]; }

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

    // Sends a macro string (the transmit line, the macro buttons, request/response answers,
    // ComSendMacro).
    void SendMacro(const std::string& text) override;

    // --- macro commands ---
    void sendMacroNumber(int n) override;
    void pressStartLog() override;
    void pressStopLog() override;
    bool scriptRunning() const override;
    void pressScriptStop() override;
    bool loadScriptFile(const QString& file) override;
    void pressScriptRun() override;
    // --- script host (the routines of a running script act through these) ---
    rx::TRxSlots& rxSlots() override { return m_receivePath.rxSlots(); }
    void clickBaudRateItem(int index) override;
    void clickDataBitsItem(int index) override;
    void clickParityItem(int index) override;
    void pressConnectBtn() override;
    void setScriptStatus(const QString& text) override;
    void setGraphEnabled(bool on) override { GraphEnabled = on; }
    automation::TGraphRenderer* graph() override;
    // Ends the event loop once the running script has returned to it; FormClose does not run.
    void requestQuit() override;
    tx::IDesktopShell& desktopShell() override { return m_shell; }
    // --- hot keys ---
    void hotKeyMacro(int n) override;
    void hotKeyClear() override;

    // --- counters and the mirrors the receive handler reads (they live in the receive path;
    // TxByteCount lives in the transmit binder) ---
    std::int32_t& RxByteCount = m_receivePath.rxSlots().RxByteCount;
    std::int32_t& CountedCharCount = m_receivePath.rxSlots().CountedCharCount;
    bool& GraphEnabled = m_receivePath.settings().GraphEnabled;
    bool& CsvGraphEnabled = m_receivePath.settings().CsvGraphEnabled;
    bool& ReqRespEnabled = m_receivePath.settings().ReqRespEnabled;
    bool& AutoScrollOn = m_receivePath.settings().AutoScrollOn;
    bool StreamLogActive() { return m_receivePath.log().StreamLogActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bindHandlers();
    void bindTransmit();
    void bindSerialPanels(PortLister freePorts, PortListing portListing);
    void bindReceivePath();
    void declareStoredProperties();
    void setApplicationTitle(const QString& title);
    void showPortListing(const QStringList& lines);
    // A note line in a headed log (nothing for a stream log or none).
    void logNote(const QString& note);
    void showToolWindow(QWidget* window);
    void applyStayOnTop();
    void updateMinimumHeights();
    void keepOnScreen();
    static int memoHeight(const QFrame* memo, int lines);
    static int fixedHeight(QWidget* panel, const QWidget* memo, int width);

    common::IDialogs& m_dialogs;
    QSettings& m_store;
    std::unique_ptr<serial::TSerialDriver> m_driver;
    tx::TDesktopShell m_shell;
    TToolWindows m_tools;
    QString m_startupScriptFile;
    QString m_applicationTitle;
    bool m_stayOnTopPending = false;
    bool m_reshowing = false;
    // After the receive path and the driver, so they go first.
    std::unique_ptr<tx::TTransmitBinder> m_tx;
    std::unique_ptr<serial::TLineStatusBinder> m_lineStatus;
    std::unique_ptr<serial::TPortPanelBinder> m_portPanel;
    std::unique_ptr<app::TPortLineStatus> m_portLineStatus;
    std::unique_ptr<rx::TRxPanelBinder> m_rxBinder;
    std::unique_ptr<tx::THotKeyFilter> m_hotKeys;
    common::FormStorage m_storage; // last member: saves while the controls still exist
};
