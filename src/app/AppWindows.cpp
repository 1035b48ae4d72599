// The program's nine windows, created in their fixed order and wired to the main window.
#include "app/AppWindows.h"

#include "app/PlaceholderWindows.h"
#include "infowin/AboutFrm.h"
#include "infowin/AsciiFrm.h"

TApplicationWindows::TApplicationWindows(common::IDialogs& dialogs,
    std::unique_ptr<serial::TSerialDriver> driver, TMainForm::PortLister freePorts, QSettings& store,
    TMainForm::PortListing portListing)
{
    m_main = std::make_unique<TMainForm>(
        dialogs, std::move(driver), std::move(freePorts), store, std::move(portListing));
    m_order.push_back(m_main.get());
    auto add = [this](auto* window) {
        m_tools.emplace_back(window);
        m_order.push_back(window);
        return window;
    };
    TToolWindows tools;
    // The about box is a modal dialog over the main window, so it is its child.
    tools.AboutFrm = new TAboutFrm(QStringLiteral(KESTRANE_VERSION), m_main.get());
    m_order.push_back(tools.AboutFrm);
    tools.asciifrm = add(new Tasciifrm());
    tools.helpfrm = add(new Thelpfrm());
    tools.graphForm = add(new TgraphForm());
    tools.scriptForm = add(new TscriptForm());
    tools.remoteForm = add(new TremoteForm());
    tools.reqrespForm = add(new TreqrespForm());
    tools.macroForm = add(new TmacroForm());
    m_main->setToolWindows(tools);
}

TApplicationWindows::~TApplicationWindows()
{
    while (!m_tools.empty())
        m_tools.pop_back();
    m_main.reset();
}
