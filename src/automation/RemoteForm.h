// The remote clients window: the TCP line server's switch, port, log and local send line.
#pragma once

#include "automation/RemoteServer.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace common {
class IDialogs;
}

// Created once at start, hidden (never destroyed) when closed; the server keeps listening and
// the clients stay connected while the window is hidden. Not listening at start.
//
// The receive dispatcher calls remoteSendToAll(line + CR LF) at each CR in ASCII mode.
class TremoteForm : public QWidget {
    Q_OBJECT
public:
    // The stored port text "TCP_Port" of the main window's settings (section "WindowState").
    struct TcpPortSetting {
        std::function<std::optional<QString>()> read; // nullopt when missing
        std::function<void(const QString&)> write;
    };

    // title: "Kestrane" and the version, the log's first line. hooks: the serial port write
    // (SendText) and the Connect button press.
    TremoteForm(common::IDialogs& dialogs, const QString& title, TcpPortSetting portSetting,
        automation::TRemoteServer::Hooks hooks, QWidget* parent = nullptr);
    ~TremoteForm() override;

    void remoteSendToAll(const std::string& text) { m_server->remoteSendToAll(text); }
    void AddDisplayLine(const QString& text) { m_server->AddDisplayLine(text); }
    automation::TRemoteServer& server() { return *m_server; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormClose();
    void enableCBClick(bool checked);
    void portEditChange(const QString& text);
    void Button1Click();
    void Edit1Enter();
    void LineServerError(const QString& message);
    void showLogLine(const QString& text);
    void rebuildLogView();

    common::IDialogs& m_dialogs;
    TcpPortSetting m_portSetting;
    QGroupBox* GroupBox1;
    QPushButton* Button1;
    QCheckBox* enableCB;
    QLabel* Label1;
    QLineEdit* portEdit;
    QPlainTextEdit* DisplayMemo;
    QLineEdit* Edit1;
    automation::TRemoteServer* m_server;
};
