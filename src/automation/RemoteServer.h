// The remote clients service: the line server, its dot commands and its display log.
#pragma once

#include "automation/DisplayLog.h"
#include "automation/LineServer.h"
#include "automation/RemoteAccess.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <string>

namespace automation {

// Puts the serial session on the network. Every line a client sends goes to the serial port
// with CR LF unless it is a dot command (.help .exit .time .connect .who .exception, any letter
// case); every line the receive dispatcher completes goes to every client. Listens on all IPv4
// interfaces while enabled, unless the access settings say otherwise. Everything that happens is
// written to the display log.
// The window binds its controls to setEnabled / setPortText / setAccess and shows listenFailed.
//
// Access (TRemoteAccess): a client outside the allow list, one beyond maxClients, and one from an
// address still paying for a wrong password are refused at once (closed before the banner, with
// a log line). With a password, a client's first line must be it: until then nothing it sends
// reaches the port or the commands (".exit" only closes it) and it receives nothing but the prompt; a wrong
// one is logged (never the text), the client is closed after a delay that doubles with each wrong password
// from its address (up to kMaxPasswordDelayMs), and its address is refused until then. Read only: lines are
// received but what clients type never reaches the port and
// ".connect" is refused.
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
    static constexpr const char* kPasswordPrompt = "Password: ";
    static constexpr int kMaxPasswordDelayMs = 60000;

    // Not listening at first. title is the first line of the log ("Kestrane" and the version).
    TRemoteServer(const QString& title, const QString& portText, Hooks hooks, QObject* parent = nullptr);

    // enableCBClick: listen (when on) or stop listening (when off). Clients stay connected.
    void setEnabled(bool on);
    bool isEnabled() const { return m_enabled; }
    // portEditChange: stop listening, take the new port text, listen again when enabled.
    void setPortText(const QString& text);
    QString portText() const { return m_portText; }
    // Takes new access settings; a change of where to listen restarts listening when enabled.
    // Clients already connected keep their standing; the rest applies from the next line or client.
    void setAccess(const TRemoteAccess& access);
    const TRemoteAccess& access() const { return m_access; }
    // The delay after the first wrong password (doubling with each further one). Tests shorten it.
    void setPasswordDelay(int ms) { m_passwordDelayMs = ms; }
    // Where the server listens now ("0.0.0.0:23"), empty when it does not.
    QString listeningAt() const;
    // True when it listens on every interface and no password is asked.
    bool openToEveryone() const;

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
    // Listening started or stopped, or moved.
    void listeningChanged();

private:
    void listenNow();
    void LineServerClientConnect(TRemoteClient* client);
    void LineServerClientDisconnect(TRemoteClient* client);
    void OnClientLine(TRemoteClient* client, const std::string& line);
    void OnClientLineLimit(TRemoteClient* client);
    void OnClientError(TRemoteClient* client, const QString& className, const QString& message);
    void LineServerBgException(const QString& className, const QString& message);
    void sendWho(TRemoteClient* client);
    // Closes a client before it gets anything; no disconnect line follows for it.
    void refuse(TRemoteClient* client, const QString& why);
    // Why a new client may not stay, empty when it may.
    QString refusalFor(TRemoteClient* client);
    void checkPassword(TRemoteClient* client);

    TLineServer m_server;
    TDisplayLog m_log;
    Hooks m_hooks;
    QString m_portText;
    bool m_enabled = false;
    TRemoteAccess m_access;
    TAllowList m_allowList;
    QString m_allowListError; // a list that does not parse lets no one in
    int m_passwordDelayMs = 1000;
    QSet<TRemoteClient*> m_refused;
    QSet<TRemoteClient*> m_awaitingPassword; // also those being closed after a wrong one
    QSet<TRemoteClient*> m_wrongPassword; // being closed after a wrong one
    struct Failures {
        int count = 0;
        QDeadlineTimer lockedUntil;
    };
    QHash<QString, Failures> m_failures; // by peer address
};

} // namespace automation
