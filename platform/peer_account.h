#pragma once
// Who is at the other end of a TCP connection made on this computer: the kernel tells which
// account owns the peer's socket, whatever the peer says of itself.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace corvela {

// The user id owning the socket at the other end of the connected TCP socket, when that end is
// on this computer (loopback); nullopt when the kernel cannot tell (the peer is elsewhere or
// already gone).
std::optional<quint32> LocalPeerOwner(qintptr socketDescriptor);

// An account as the system's user database knows it.
struct AccountIds
{
    quint32 uid = 0;
    quint32 gid = 0;
    QList<quint32> groups; // every group of the account, its own among them
    QString home;
};
std::optional<AccountIds> LookUpAccount(const QString &name);
std::optional<AccountIds> LookUpAccount(quint32 uid);

// The user id of an account; nullopt when there is none of that name.
std::optional<quint32> AccountUserId(const QString &name);

// The account the student agent runs under: CORVELA_AGENT_ACCOUNT when set, else "corvela".
QString AgentAccountName();

} // namespace corvela
