/*
 * Linux account look-ups over the user and group databases, plus finding which user owns the far
 * end of a loopback TCP connection by asking the kernel's socket diagnostics over netlink.
 * LocalPeerOwner builds a request naming the connection's two endpoints swapped, sends it on a
 * short-lived netlink socket and reads the owner id from the first answer. The passwd-based
 * look-ups share AccountOf to turn an entry into ids, home folder and full group list; the
 * administrator checks compare those groups, or the process's own, with the sudo, wheel and admin
 * groups.
 */
#include "platform/sessions/accounts.h"

#include <QFile>

#include <QByteArray>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace corvela {

namespace {

// Fills the address and port of a socket address into the diag request's fields.
bool ToDiagAddress(const sockaddr_storage &address, std::uint32_t *out, std::uint16_t *port)
{
    // The port stays in network byte order as the request expects; an IPv4 address fills only the
    // first of the four address words, the rest staying zero from the zeroed request.
    if (address.ss_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, &address, sizeof in);
        std::memcpy(out, &in.sin_addr, sizeof in.sin_addr);
        *port = in.sin_port;
        return true;
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &address, sizeof in6);
        std::memcpy(out, &in6.sin6_addr, sizeof in6.sin6_addr);
        *port = in6.sin6_port;
        return true;
    }
    return false;
}

// Owns the netlink descriptor and closes it on every return path of LocalPeerOwner; copying is
// deleted so it cannot be closed twice, and a failed socket() leaves -1 for get() to report.
class NetlinkSocket
{
public:
    NetlinkSocket() : m_fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~NetlinkSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NetlinkSocket(const NetlinkSocket &) = delete;
    NetlinkSocket &operator=(const NetlinkSocket &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

std::optional<quint32> LocalPeerOwner(qintptr socketDescriptor)
{
    const int fd = static_cast<int>(socketDescriptor);
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localSize = sizeof local;
    socklen_t peerSize = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0 ||
        local.ss_family != peer.ss_family)
        return std::nullopt;

    // The peer's socket is the one whose own end is our peer address and whose far end is us.
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    // The peer's family decides whether IPv4 or IPv6 sockets are searched.
    message.request.sdiag_family = static_cast<std::uint8_t>(peer.ss_family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // Every TCP state bit is set, so the peer's socket is matched whatever state it is in.
    message.request.idiag_states = ~0U;
    // INET_DIAG_NOCOOKIE in both words asks the kernel to match by addresses and ports alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (!ToDiagAddress(peer, message.request.id.idiag_src, &message.request.id.idiag_sport) ||
        !ToDiagAddress(local, message.request.id.idiag_dst, &message.request.id.idiag_dport))
        return std::nullopt;

    const NetlinkSocket netlink;
    if (netlink.get() < 0)
        return std::nullopt;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.get(), &message, sizeof message, 0,
                 reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel) < 0)
        return std::nullopt;

    // Only one datagram is read, so the answer has to be in it.
    std::vector<char> buffer(8192);
    ssize_t received;
    do {
        received = ::recv(netlink.get(), buffer.data(), buffer.size(), 0);
    } while (received < 0 && errno == EINTR);
    if (received <= 0)
        return std::nullopt;
    const auto size = static_cast<std::size_t>(received);
    // The answers, read field by field: the buffer gives no alignment to rely on.
    std::size_t offset = 0;
    while (offset + sizeof(nlmsghdr) <= size) {
        nlmsghdr header{};
        std::memcpy(&header, buffer.data() + offset, sizeof header);
        if (header.nlmsg_len < sizeof header || offset + header.nlmsg_len > size)
            break;
        // An error or done message before any socket answer means the kernel matched no socket.
        if (header.nlmsg_type == NLMSG_ERROR || header.nlmsg_type == NLMSG_DONE)
            return std::nullopt;
        if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            header.nlmsg_len >= sizeof header + sizeof(inet_diag_msg)) {
            inet_diag_msg answer{};
            std::memcpy(&answer, buffer.data() + offset + sizeof header, sizeof answer);
            // idiag_uid is the owner of the matched socket, the peer's end.
            return answer.idiag_uid;
        }
        // Netlink messages are padded to 4-byte boundaries; e.g. a 70-byte message moves the
        // offset by 72.
        offset += (header.nlmsg_len + 3U) & ~std::size_t(3);
    }
    return std::nullopt;
}

namespace {

std::optional<AccountIds> AccountOf(const passwd *found)
{
    if (!found)
        return std::nullopt;
    AccountIds account;
    account.uid = found->pw_uid;
    account.gid = found->pw_gid;
    account.home = QFile::decodeName(found->pw_dir);
    // 64 groups are tried first; with more, getgrouplist returns -1 and sets count to the number
    // needed, so the second call gets a buffer of that size.
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
            count = 0;
    }
    for (int i = 0; i < count; ++i)
        account.groups << groups[static_cast<std::size_t>(i)];
    // Prepended only when missing, so the primary group is in the list even when both calls
    // failed.
    if (!account.groups.contains(account.gid))
        account.groups.prepend(account.gid);
    return account;
}

// The name of the account with the user id, as the system knows it.
QString AccountName(quint32 uid)
{
    // 16384 bytes must hold the strings getpwuid_r fills in; a call that fails for any reason
    // yields an empty name.
    std::vector<char> storage(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, storage.data(), storage.size(), &found) != 0 || !found)
        return {};
    return QString::fromLocal8Bit(found->pw_name);
}

} // namespace

std::optional<AccountIds> LookUpAccount(const QString &name)
{
    const QByteArray encoded = name.toLocal8Bit();
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> storage(16384);
    // An empty name is refused before the look-up; a name with no entry makes getpwnam_r succeed
    // with found null, which AccountOf turns into nullopt.
    if (encoded.isEmpty() ||
        ::getpwnam_r(encoded.constData(), &entry, storage.data(), storage.size(), &found) != 0)
        return std::nullopt;
    return AccountOf(found);
}

std::optional<AccountIds> LookUpAccount(quint32 uid)
{
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> storage(16384);
    if (::getpwuid_r(uid, &entry, storage.data(), storage.size(), &found) != 0)
        return std::nullopt;
    return AccountOf(found);
}

std::optional<quint32> AccountUserId(const QString &name)
{
    const std::optional<AccountIds> account = LookUpAccount(name);
    return account ? std::optional<quint32>(account->uid) : std::nullopt;
}

QString AgentAccountName()
{
    const QString overridden = qEnvironmentVariable("CORVELA_AGENT_ACCOUNT");
    return overridden.isEmpty() ? QStringLiteral("corvela") : overridden;
}

quint32 ProcessUserId()
{
    return ::getuid();
}

bool RunsAsRoot()
{
    return ::geteuid() == 0;
}

bool IsAdministrator()
{
    // Effective user id 0 counts as administrator without looking at groups.
    if (::geteuid() == 0)
        return true;
    // A size of 0 makes getgroups only return the number of supplementary groups, used to size the
    // buffer.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgroups(count, groups.data()) < 0)
        return false;
    // A group name that does not exist on this system is skipped.
    for (const char *name : {"sudo", "wheel", "admin"}) {
        if (const group *entry = ::getgrnam(name)) {
            for (gid_t gid : groups)
                if (gid == entry->gr_gid)
                    return true;
        }
    }
    return false;
}

bool IsAdministratorAccount(const QString &name)
{
    const std::optional<AccountIds> account = LookUpAccount(name);
    if (!account)
        return false;
    if (account->uid == 0)
        return true;
    // Unlike IsAdministrator, this uses the account's group list from the database, not a running
    // process's groups.
    for (const char *group : {"sudo", "wheel", "admin"}) {
        if (const ::group *administrators = ::getgrnam(group)) {
            if (account->groups.contains(administrators->gr_gid))
                return true;
        }
    }
    return false;
}

QString InvokingAdministrator()
{
    // An account of user id 0 by another name is root as well.
    const auto notRoot = [](const QString &name) {
        // Rejects "root" and any name that resolves to user id 0; a name with no account counts as
        // not root and is returned.
        if (name.isEmpty() || name == u"root")
            return false;
        const std::optional<quint32> uid = AccountUserId(name);
        return !uid || *uid != 0;
    };
    const QString sudoUser = qEnvironmentVariable("SUDO_USER");
    // SUDO_USER wins over PKEXEC_UID when it names an account that is not root.
    if (notRoot(sudoUser))
        return sudoUser;
    bool ok = false;
    // An unset or non-numeric PKEXEC_UID fails toUInt and is ignored, as is 0.
    const quint32 uid = qEnvironmentVariable("PKEXEC_UID").toUInt(&ok);
    if (ok && uid != 0) {
        const QString name = AccountName(uid);
        if (notRoot(name))
            return name;
    }
    return {};
}

} // namespace corvela
