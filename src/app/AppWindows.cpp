// The program's nine windows, created in their fixed order and wired to the main window.
#include "app/AppWindows.h"
#include "app/ProfileBinder.h"

#include "app/RxAdapters.h"
#include "automation/GraphForm.h"
#include "automation/RemoteForm.h"
#include "automation/ReqRespForm.h"
#include "infowin/AboutFrm.h"
#include "infowin/AsciiFrm.h"
#include "infowin/HelpFrm.h"
#include "script/host/ScriptForm.h"
#include "serial/ui/PortPanelBinder.h"
#include "tx/MacroForm.h"
#include "tx/TransmitBinder.h"

TApplicationWindows::TApplicationWindows(common::IDialogs& dialogs,
    std::unique_ptr<serial::TSerialDriver> driver, TMainForm::PortLister freePorts, QSettings& store,
    TMainForm::PortListing portListing)
{
    m_main = std::make_unique<TMainForm>(
        dialogs, std::move(driver), std::move(freePorts), store, std::move(portListing));
    TMainForm* main = m_main.get();
    m_order.push_back(main);
    auto add = [this](auto* window) {
        m_tools.emplace_back(window);
        m_order.push_back(window);
        return window;
    };
    rx::TRxSettings& mirrors = main->receivePath().settings();
    // Macro strings go straight to the transmit area's sender.
    tx::TTransmitBinder* transmit = &main->transmit();
    const auto sendMacro = [transmit](const std::string& text) { transmit->SendMacro(text); };

    TToolWindows tools;
    // The about box is a modal dialog over the main window, so it is its child.
    tools.AboutFrm = new TAboutFrm(QStringLiteral(KESTRANE_VERSION), main);
    m_order.push_back(tools.AboutFrm);
    tools.asciifrm = add(new Tasciifrm());
    tools.helpfrm = add(new Thelpfrm());
    auto* graph = add(new TgraphForm(
        dialogs, store, TMainForm::titleText(), mirrors.GraphEnabled, mirrors.CsvGraphEnabled));
    tools.graphForm = graph;
    // The script window runs its scripts against the main window (port, receive slots, line
    // settings, status bar, graph).
    tools.scriptForm = add(new TscriptForm(*main, dialogs, store));
    auto* remote = add(new TremoteForm(dialogs, TMainForm::titleText(),
        { [main] { return main->storedTCP_Port(); },
            [main](const QString& port) { main->setTCP_Port(port); } },
        // A client's line never waits for the port (it may arrive inside the delivery of
        // received data): it is queued, and what the queue cannot hold is reported.
        { [main](const std::string& bytes) { main->SerialDriver().QueueText(bytes); },
            [main] { main->portPanel().ConnectBtnClick(); } },
        { [&store](const QString& key) -> std::optional<QString> {
             const QString name = QStringLiteral("TremoteForm/") + key;
             return store.contains(name) ? std::optional<QString>(store.value(name).toString()) : std::nullopt;
         },
            [&store](const QString& key, const QString& value) {
                store.setValue(QStringLiteral("TremoteForm/") + key, value);
            } }));
    tools.remoteForm = remote;
    QObject::connect(&main->SerialDriver(), &serial::TSerialDriver::sendQueueNote, remote,
        [remote](const QString& note) { remote->AddDisplayLine(note); });
    auto* reqresp = add(new TreqrespForm(dialogs, mirrors.ReqRespEnabled, sendMacro));
    tools.reqrespForm = reqresp;
    auto* macros = add(new TmacroForm(&dialogs, &store));
    macros->setSendMacro(sendMacro);
    macros->attachMainButtons(main->macroB);
    tools.macroForm = macros;
    main->setToolWindows(tools);

    m_graphSink = std::make_unique<app::TGraphRxSink>(graph->renderer());
    m_reqRespSink = std::make_unique<app::TReqRespRxMatcher>(reqresp->matcher());
    m_remoteSink = std::make_unique<app::TRemoteRxSink>(remote->server());
    rx::TReceiveDispatcher& d = main->receivePath().dispatcher();
    d.setGraph(m_graphSink.get());
    d.setMatcher(m_reqRespSink.get());
    d.setRemote(m_remoteSink.get());

    m_profiles = std::make_unique<app::TProfileBinder>(
        app::TProfileWidgets { main->ProfileBtn, main }, store, dialogs,
        m_order);
}

TApplicationWindows::~TApplicationWindows()
{
    m_profiles.reset();
    // Nothing the main window still does on its way out may reach a tool window that is gone.
    rx::TReceiveDispatcher& d = m_main->receivePath().dispatcher();
    d.setGraph(nullptr);
    d.setMatcher(nullptr);
    d.setRemote(nullptr);
    m_main->setToolWindows(TToolWindows {});
    while (!m_tools.empty())
        m_tools.pop_back();
    m_main.reset();
}
