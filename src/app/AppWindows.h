// The program's nine windows, created in their fixed order and wired to the main window.
#pragma once

#include "app/MainForm.h"

#include <QWidget>
#include <memory>
#include <vector>

namespace app {
class TGraphRxSink;
class TReqRespRxMatcher;
class TRemoteRxSink;
class TProfileBinder;
} // namespace app

// Creates the main window, then the about box, the ASCII table, the quick help, the graph,
// script, remote, request/response and macro windows, hands the tool windows to the main
// window and puts the graph, the request/response table and the remote clients into its
// receive path. Destroys them in the reverse order (the main window last).
class TApplicationWindows {
public:
    TApplicationWindows(common::IDialogs& dialogs, std::unique_ptr<serial::TSerialDriver> driver,
        TMainForm::PortLister freePorts, QSettings& store, TMainForm::PortListing portListing = {});
    ~TApplicationWindows();
    TApplicationWindows(const TApplicationWindows&) = delete;
    TApplicationWindows& operator=(const TApplicationWindows&) = delete;

    TMainForm& MainForm() { return *m_main; }
    const TToolWindows& tools() const { return m_main->toolWindows(); }
    // The main window's profile box: every window's settings saved under a name.
    app::TProfileBinder& profiles() { return *m_profiles; }
    // The nine windows in the order they were created.
    const std::vector<QWidget*>& creationOrder() const { return m_order; }

private:
    std::unique_ptr<TMainForm> m_main;
    std::vector<std::unique_ptr<QWidget>> m_tools; // in creation order
    std::vector<QWidget*> m_order;
    // The receive path's consumers in the tool windows.
    std::unique_ptr<app::TGraphRxSink> m_graphSink;
    std::unique_ptr<app::TReqRespRxMatcher> m_reqRespSink;
    std::unique_ptr<app::TRemoteRxSink> m_remoteSink;
    std::unique_ptr<app::TProfileBinder> m_profiles;
};
