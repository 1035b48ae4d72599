// The remote clients service: the line server, its dot commands and its display log.
#pragma once

#include "automation/DisplayLog.h"
#include "automation/LineServer.h"

#include <QObject>
#include <QString>
#include <functional>
#include <string>

namespace automation {

// Puts the serial session on the network. Every line a client sends goes to the serial port
// with CR LF unless it is a dot command (.help .exit .time .connect .who .exception, any letter
// case); every line the receive dispatcher completes goes to every client. Listens on all IPv4
// interfaces while enabled. Everything that happens is written to the display log.
// The window binds its controls to setEnabled / setPortText and shows listenFailed.
class TRemoteServer : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Writes a client's line (with CR LF) to the serial port; does nothing when closed.
        std::function<void(const std::string& bytes)> writeToPort;
        // Presses the main window's Connect button (".connect").
        std::function<void()> pressConnect;
    };

    static constexpr const char* kBanner = "Welcome to Kestrane  server";
    static constexpr const char* kHelpText
        = "Commands:\n\r  .exit\n\r  .who\n\r  .time\n\r  .connect\n\r  .time\n\r";

    // Not listening at first. title is the first line of the log ("Kestrane" and the version).
    TRemoteServer(const QString& title, const QString& portText, Hooks hooks, QObject* parent = nullptr);

    // enableCBClick: listen (when on) or stop listening (when off). Clients stay connected.
    void setEnabled(bool on);
    bool isEnabled() const { return m_enabled; }
    // portEditChange: stop listening, take the new port text, listen again when enabled.
    void setPortText(const QString& text);
    QString portText() const { return m_portText; }

    // Sends text unchanged to every connected client, in connection order. The receive
    // dispatcher calls it with each line completed at CR followed by CR LF.
    void remoteSendToAll(const std::string& text);

    void AddDisplayLine(const QString& text) { m_log.AddDisplayLine(text); }
    TDisplayLog& displayLog() { return m_log; }
    TLineServer& lineServer() { return m_server; }
    bool isListening() const { return m_server.isListening(); }
    quint16 listeningPort() const { return m_server.serverPort(); }

    // "Remote Server Error\rPort <port> is in use." for every failure to listen.
    static QString listenFailureText(const QString& portText);

signals:
    // Listening failed; message is listenFailureText. The window shows it in a message box.
    void listenFailed(const QString& message, const QString& systemReason);

private:
    void listenNow();
    void LineServerClientConnect(TRemoteClient* client);
    void LineServerClientDisconnect(TRemoteClient* client);
    void OnClientLine(TRemoteClient* client, const std::string& line);
    void OnClientLineLimit(TRemoteClient* client);
    void OnClientError(TRemoteClient* client, const QString& className, const QString& message);
    void LineServerBgException(const QString& className, const QString& message);
    void sendWho(TRemoteClient* client);

    TLineServer m_server;
    TDisplayLog m_log;
    Hooks m_hooks;
    QString m_portText;
    bool m_enabled = false;
};

} // namespace automation
