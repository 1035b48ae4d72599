// Who may use the remote line server: where it listens, which clients it takes, the password,
// read-only use and the bound on simultaneous clients.
#pragma once

#include <QHostAddress>
#include <QString>
#include <string>
#include <utility>
#include <vector>

namespace automation {

enum class TListenOn { AllInterfaces, ThisMachine, OneAddress };

// The stored access settings. The defaults are the server's behaviour without any of them:
// every IPv4 interface, every client, no password, clients may type to the port.
struct TRemoteAccess {
    static constexpr int kDefaultMaxClients = 16;

    TListenOn listenOn = TListenOn::AllInterfaces;
    QString listenAddress; // for OneAddress
    QString allowedClients; // addresses and networks (a.b.c.d/n) split by blanks or commas; empty: all
    QString passwordHash; // from hashPassword(); empty: no password
    bool readOnly = false;
    int maxClients = kDefaultMaxClients; // 0: no bound

    bool operator==(const TRemoteAccess&) const = default;
};

// The address to listen on; false with the reason when OneAddress holds no address.
bool listenAddressOf(const TRemoteAccess& access, QHostAddress* address, QString* reason);

// A parsed allow list. An empty list allows everyone.
class TAllowList {
public:
    // False with the first entry that is neither an address nor a network; the list is then empty.
    bool parse(const QString& text, QString* reason = nullptr);
    bool isEmpty() const { return m_nets.empty(); }
    // IPv4 addresses seen as IPv6 (::ffff:a.b.c.d) are matched as IPv4.
    bool allows(const QHostAddress& peer) const;

private:
    std::vector<std::pair<QHostAddress, int>> m_nets;
};

// A salted SHA-256 of the password's UTF-8 bytes, as text fit for a settings file
// ("sha256:SALT:HASH", hex). An empty password gives an empty text (no password).
QString hashPassword(const QString& password);
// True when the bytes a client sent are the password stored as hash.
bool passwordMatches(const QString& hash, const std::string& given);

} // namespace automation
