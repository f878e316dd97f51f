/*
 * Thin wrappers over POSIX socket calls on raw descriptors, each mapping one or two system calls
 * to a simple answer. Only CloseDescriptor releases a descriptor; the socket-pair and
 * inherited-socket functions set close-on-exec so started programs do not receive them.
 */
#include "platform/network/sockets.h"

#include <cerrno>

#include <fcntl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvela {

quint32 PeerIPv4Address(qintptr descriptor)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    // A peer that is not IPv4, or a descriptor that is not connected, gives 0, so 0 doubles as "no
    // address".
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&address), &size) != 0 ||
        address.sin_family != AF_INET)
        return 0;
    return ntohl(address.sin_addr.s_addr);
}

FirstByte PeekFirstByte(qintptr descriptor)
{
    FirstByte result;
    // MSG_PEEK leaves the byte queued for the later reader, and MSG_DONTWAIT keeps the call from
    // blocking even on a blocking descriptor.
    const ssize_t read = ::recv(int(descriptor), &result.byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (read > 0)
        result.state = FirstByte::State::Arrived;
    else if (read == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        result.state = FirstByte::State::Closed;
    return result;
}

bool PeerHasHungUp(qintptr descriptor)
{
    // POLLRDHUP reports the peer's half-close even while unread data is queued, which a read would
    // only show after that data; the zero timeout makes this a check, not a wait.
    pollfd watch{int(descriptor), POLLRDHUP, 0};
    return ::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void CloseDescriptor(qintptr descriptor)
{
    ::close(int(descriptor));
}

bool MakeLocalSocketPair(qintptr *first, qintptr *second)
{
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    *first = pair[0];
    *second = pair[1];
    return true;
}

bool KeepInheritedLocalSocket(qintptr descriptor)
{
    if (descriptor < 0)
        return false;
    const int fd = int(descriptor);
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    int type = 0;
    socklen_t typeSize = sizeof type;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0 ||
        address.ss_family != AF_UNIX ||
        ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_STREAM)
        return false;
    // F_SETFD replaces all descriptor flags, so the current ones are read first and close-on-exec
    // is added to them.
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

} // namespace corvela
