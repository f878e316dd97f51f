#pragma once
// Every look-up of accounts: who runs this program, who an account is, who administers the
// computer, who started the setup, and who is at the other end of a TCP connection made on
// this computer (the kernel tells which account owns the peer's socket, whatever the peer says
// of itself).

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

// The real user id of this process.
quint32 ProcessUserId();
// Whether this process runs with root's rights (effective user id 0).
bool RunsAsRoot();

// An administrator: root, or a member of the groups that may administer the computer
// (sudo, wheel, admin).
bool IsAdministrator();
// The same for an account by its name: root, or a member (primary or supplementary) of those
// groups. False for an unknown account.
bool IsAdministratorAccount(const QString &name);

// The administrator who started the setup: the account sudo names (SUDO_USER), else the
// account of the user id pkexec names (PKEXEC_UID). Empty when neither is set, and for root.
QString InvokingAdministrator();

} // namespace corvela
