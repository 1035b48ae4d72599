// The request/response window: the table of requests and answers and its Enable switch.
#pragma once

#include "automation/ReqRespMatcher.h"

#include <QWidget>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class TFileStringGrid;

namespace common {
class IDialogs;
}

// Created once at start, hidden (never destroyed) when closed. The table "req_resp.dat" is
// loaded from the current directory at creation (every failure ignored: the table starts
// empty or as far as the file went) and saved to the current directory at every close; a save
// failure is shown with the standard error box.
//
// The receive dispatcher calls Match(line) at each CR in ASCII mode while ReqRespEnabled is set.
class TreqrespForm : public QWidget {
    Q_OBJECT
public:
    // reqRespEnabled: the main window's mirror flag, set from the Enable box on each change.
    // sendMacro: the macro encoder's SendMacro.
    TreqrespForm(common::IDialogs& dialogs, bool& reqRespEnabled,
        std::function<void(const std::string& macro)> sendMacro, QWidget* parent = nullptr);
    ~TreqrespForm() override;

    // Answers a completed received line: every row whose request equals it sends its response
    // through SendMacro, in row order. Returns the number of responses sent.
    int Match(const std::string& line) { return m_matcher.Match(line); }
    automation::TReqRespMatcher& matcher() { return m_matcher; }
    TFileStringGrid* grid() const { return ReqSGrid; }

    static constexpr const char* kTableFileName = "req_resp.dat";

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormClose();
    void reqrespEnableCBClick(bool checked);

    common::IDialogs& m_dialogs;
    bool& m_reqRespEnabled;
    QCheckBox* reqrespEnableCB;
    QLabel* Label1;
    TFileStringGrid* ReqSGrid;
    automation::TReqRespMatcher m_matcher;
};
