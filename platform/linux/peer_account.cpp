/*
 * Finds which local account owns the other end of a TCP connection to this host, and reads account
 * records from the user database. LocalPeerOwner swaps our socket's two addresses so they name the
 * peer's own socket, asks the kernel for that socket's record over a NETLINK_SOCK_DIAG socket, and
 * returns the uid in the record. LookUpAccount resolves a name or a uid with the reentrant passwd
 * calls and hands the entry to AccountOf, which adds the account's supplementary groups.
 * AgentAccountName gives the agent's account name, which the environment can override.
 */
#include "platform/peer_account.h"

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
    // Address and port are copied as stored, in network byte order, which is the order inet_diag
    // compares them in; for IPv4 only the first of the four address words is written and the rest
    // keeps what the caller put there, which LocalPeerOwner zeroes.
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
    // Any other family, a Unix socket for one, has no diag form, so the caller gives up.
    return false;
}

// Owns one netlink descriptor for a single query; copying is deleted so the descriptor is closed
// exactly once, and get() is negative when socket() failed.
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
    // Both ends must be addressed in one family; a Unix socket or a mixed IPv4/IPv6 pair ends here
    // with no answer.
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
    message.request.sdiag_family = static_cast<std::uint8_t>(peer.ss_family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // Every state bit set: the peer's socket is found whatever TCP state it is in.
    message.request.idiag_states = ~0U;
    // No cookie is known, so the kernel matches by the addresses and ports alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (!ToDiagAddress(peer, message.request.id.idiag_src, &message.request.id.idiag_sport) ||
        !ToDiagAddress(local, message.request.id.idiag_dst, &message.request.id.idiag_dport))
        return std::nullopt;

    const NetlinkSocket netlink;
    if (netlink.get() < 0)
        return std::nullopt;
    // A zeroed netlink address with port id 0 addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.get(), &message, sizeof message, 0,
                 reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel) < 0)
        return std::nullopt;

    // Only one datagram is read: without NLM_F_DUMP the request is a single lookup.
    std::vector<char> buffer(8192);
    ssize_t received;
    do {
        received = ::recv(netlink.get(), buffer.data(), buffer.size(), 0);
    } while (received < 0 && errno == EINTR);
    // Zero bytes, or a failed read other than an interruption, gives no answer.
    if (received <= 0)
        return std::nullopt;
    const auto size = static_cast<std::size_t>(received);
    // The answers, read field by field: the buffer gives no alignment to rely on.
    std::size_t offset = 0;
    while (offset + sizeof(nlmsghdr) <= size) {
        nlmsghdr header{};
        std::memcpy(&header, buffer.data() + offset, sizeof header);
        // A length shorter than a header or running past the received data ends the walk, so a
        // malformed record can't move offset outside the buffer.
        if (header.nlmsg_len < sizeof header || offset + header.nlmsg_len > size)
            break;
        // No matching socket, as for a peer on another machine, comes back as an error message.
        if (header.nlmsg_type == NLMSG_ERROR || header.nlmsg_type == NLMSG_DONE)
            return std::nullopt;
        if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            header.nlmsg_len >= sizeof header + sizeof(inet_diag_msg)) {
            inet_diag_msg answer{};
            std::memcpy(&answer, buffer.data() + offset + sizeof header, sizeof answer);
            // idiag_uid is the user the peer's socket belongs to.
            return answer.idiag_uid;
        }
        // Records are padded to four bytes: a length of 70 moves offset by 72.
        offset += (header.nlmsg_len + 3U) & ~std::size_t(3);
    }
    return std::nullopt;
}

namespace {

std::optional<AccountIds> AccountOf(const passwd *found)
{
    // A null entry means the passwd lookup found no such account.
    if (!found)
        return std::nullopt;
    AccountIds account;
    account.uid = found->pw_uid;
    account.gid = found->pw_gid;
    account.home = QFile::decodeName(found->pw_dir);
    // Room for 64 groups first; when the account has more, getgrouplist returns -1 and sets count
    // to the number needed, so the vector grows to that and the call runs once more, and a second
    // failure keeps only the primary group.
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
            count = 0;
    }
    for (int i = 0; i < count; ++i)
        account.groups << groups[static_cast<std::size_t>(i)];
    // Adds the primary group only when the list lacks it, so it is present without a duplicate.
    if (!account.groups.contains(account.gid))
        account.groups.prepend(account.gid);
    return account;
}

} // namespace

std::optional<AccountIds> LookUpAccount(const QString &name)
{
    const QByteArray encoded = name.toLocal8Bit();
    passwd entry{};
    passwd *found = nullptr;
    // The entry's strings must fit in these 16 KiB or the lookup reports nothing; an empty name is
    // refused before the call, and an unknown name leaves found null for AccountOf to reject.
    std::vector<char> storage(16384);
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
    // An empty or unset variable falls back to "corvela".
    const QString overridden = qEnvironmentVariable("CORVELA_AGENT_ACCOUNT");
    return overridden.isEmpty() ? QStringLiteral("corvela") : overridden;
}

} // namespace corvela
