// The remote clients window: the TCP line server's switch, port, log and local send line.
#pragma once

#include "automation/RemoteServer.h"

#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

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

    // The stored access settings, by key (kListenOnKey ...); written at each change.
    struct AccessStore {
        std::function<std::optional<QString>(const QString& key)> read; // nullopt when missing
        std::function<void(const QString& key, const QString& value)> write;
    };
    static constexpr const char* kListenOnKey = "ListenOn"; // "all", "local" or "address"
    static constexpr const char* kListenAddressKey = "ListenAddress";
    static constexpr const char* kAllowedClientsKey = "AllowedClients";
    static constexpr const char* kPasswordHashKey = "PasswordHash"; // salted hash, never the password
    static constexpr const char* kReadOnlyKey = "ReadOnly";
    static constexpr const char* kMaxClientsKey = "MaxClients";

    // title: "Kestrane" and the version, the log's first line. hooks: the serial port write
    // (SendText) and the Connect button press. Without an access store the access settings are
    // the defaults and are not kept.
    TremoteForm(common::IDialogs& dialogs, const QString& title, TcpPortSetting portSetting,
        automation::TRemoteServer::Hooks hooks, AccessStore accessStore = {}, QWidget* parent = nullptr);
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
    void scheduleViewUpdate();
    void updateLogView();
    void buildAccessBox();
    void loadAccess();
    // The access controls changed: hand them to the server and store them.
    void accessChanged();
    void passwordEntered();
    void clearPassword();
    void showListening();

    common::IDialogs& m_dialogs;
    TcpPortSetting m_portSetting;
    QGroupBox* GroupBox1;
    QPushButton* Button1;
    QCheckBox* enableCB;
    QLabel* Label1;
    QLineEdit* portEdit;
    QPlainTextEdit* DisplayMemo;
    QLineEdit* Edit1;
    QLabel* listenLabel; // where the server listens, at a glance
    QLabel* warningLabel; // shown while it listens on every interface without a password
    QGroupBox* AccessBox;
    QComboBox* listenCB;
    QLineEdit* listenAddressEdit;
    QLineEdit* allowEdit;
    QLineEdit* passwordEdit;
    QPushButton* clearPasswordBtn;
    QCheckBox* readOnlyCB;
    QSpinBox* maxClientsSpin;
    QLabel* accessNote; // what is wrong with the settings, if anything
    AccessStore m_accessStore;
    automation::TRemoteAccess m_access;
    bool m_loading = false;
    automation::TRemoteServer* m_server;
    QStringList m_viewPending; // log lines the view does not show yet
    bool m_viewRebuild = false; // the view is to be redrawn from the log
    bool m_viewUpdateQueued = false;
};
