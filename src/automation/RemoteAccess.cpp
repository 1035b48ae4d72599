// Who may use the remote line server.
#include "automation/RemoteAccess.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>

namespace automation {

// *address is written only when the result is true.
bool listenAddressOf(const TRemoteAccess& access, QHostAddress* address, QString* reason)
{
    switch (access.listenOn) {
    case TListenOn::AllInterfaces:
        *address = QHostAddress(QHostAddress::AnyIPv4);
        return true;
    case TListenOn::ThisMachine:
        *address = QHostAddress(QHostAddress::LocalHost);
        return true;
    case TListenOn::OneAddress: {
        // Only a literal address is accepted; QHostAddress does not look up host names.
        const QHostAddress a(access.listenAddress.trimmed());
        if (a.isNull()) {
            if (reason)
                *reason = QStringLiteral("\"%1\" is not an address").arg(access.listenAddress.trimmed());
            return false;
        }
        *address = a;
        return true;
    }
    }
    return false;
}

// The new text replaces the old list entirely. One bad entry leaves the list empty, with none of
// the entries before it kept.
bool TAllowList::parse(const QString& text, QString* reason)
{
    m_nets.clear();
    static const QRegularExpression split(QStringLiteral("[\\s,;]+"));
    for (const QString& entry : text.split(split, Qt::SkipEmptyParts)) {
        std::pair<QHostAddress, int> net;
        if (entry.contains(QLatin1Char('/'))) {
            net = QHostAddress::parseSubnet(entry);
        } else {
            net.first = QHostAddress(entry);
            // A single address becomes a network of one host, with all 32 or 128 bits significant.
            // Text that is no address gets 32 here and is caught by the null test below.
            net.second = net.first.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32;
        }
        if (net.first.isNull() || net.second < 0) {
            m_nets.clear();
            if (reason)
                *reason = QStringLiteral("\"%1\" is neither an address nor a network").arg(entry);
            return false;
        }
        m_nets.push_back(net);
    }
    return true;
}

bool TAllowList::allows(const QHostAddress& peer) const
{
    // An empty list means no restriction.
    if (m_nets.empty())
        return true;
    QHostAddress p = peer;
    bool isV4 = false;
    // A socket serving both protocols reports IPv4 peers in IPv6 form, which would not match an
    // IPv4 network, so they are unwrapped first.
    const quint32 v4 = peer.toIPv4Address(&isV4);
    if (isV4)
        p = QHostAddress(v4);
    for (const auto& net : m_nets) {
        if (p.isInSubnet(net.first, net.second))
            return true;
    }
    return false;
}

namespace {
// The salt comes first; hashing and checking both rely on this order.
QByteArray digest(const QByteArray& salt, const QByteArray& password)
{
    return QCryptographicHash::hash(salt + password, QCryptographicHash::Sha256);
}
} // namespace

QString hashPassword(const QString& password)
{
    // The empty result has no three parts, so passwordMatches() returns false for it.
    if (password.isEmpty())
        return {};
    QByteArray salt(16, '\0');
    for (char& c : salt)
        c = char(QRandomGenerator::system()->bounded(256));
    // The salt becomes 32 hex digits and the digest 64. The salt is stored because the check needs
    // it, and equal passwords get different hashes through it.
    return QStringLiteral("sha256:%1:%2")
        .arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(digest(salt, password.toUtf8()).toHex()));
}

// The given bytes are hashed as they come, so a password beyond ASCII matches only if sent as
// UTF-8.
bool passwordMatches(const QString& hash, const std::string& given)
{
    const QStringList parts = hash.split(QLatin1Char(':'));
    if (parts.size() != 3 || parts[0] != QLatin1String("sha256"))
        return false;
    const QByteArray salt = QByteArray::fromHex(parts[1].toLatin1());
    const QByteArray want = QByteArray::fromHex(parts[2].toLatin1());
    const QByteArray got = digest(salt, QByteArray(given.data(), qsizetype(given.size())));
    // Equal sizes keep the loop below within both arrays.
    if (want.size() != got.size() || want.isEmpty())
        return false;
    // Every byte is compared, so the time taken tells nothing about how much matched.
    unsigned char diff = 0;
    // Differing bits are gathered with OR, so diff stays 0 only if all bytes are equal.
    for (qsizetype i = 0; i < got.size(); ++i)
        diff |= static_cast<unsigned char>(got[i] ^ want[i]);
    return diff == 0;
}

} // namespace automation
