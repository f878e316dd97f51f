/*
 * Runs a non-blocking IPv4 listening socket under a QSocketNotifier: listen() creates and binds
 * the descriptor, and each activation of the notifier runs acceptPending(), which hands new
 * descriptors out through accepted(). The notifier is enabled only while accepting is on and the
 * retry timer is idle, and updateNotifier() decides this after every change to either. On a
 * resource failure the single-shot timer keeps the notifier off for a doubling delay, and its
 * timeout turns it back on.
 */
#include "platform/network/tcp_listener.h"

#include <QSocketNotifier>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvela {

namespace {
// Accepted per wake-up at most, so that a flood of connections leaves room for the rest of
// the thread's work; the listener wakes again at once for the others.
constexpr int kAcceptsPerRound = 64;
} // namespace

QTcpSocket *AdoptAcceptedSocket(qintptr descriptor)
{
    // Created without a parent: the caller owns the returned socket.
    auto *socket = new QTcpSocket;
    if (socket->setSocketDescriptor(descriptor))
        return socket;
    ::close(int(descriptor));
    delete socket;
    return nullptr;
}

TcpListener::TcpListener(QObject *parent) : QObject(parent)
{
    // Single-shot: each failure starts one pause, and its timeout only re-enables the notifier,
    // leaving the next accept to the socket becoming readable.
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &TcpListener::updateNotifier);
}

void TcpListener::setAccepting(bool on)
{
    m_accepting = on;
    updateNotifier();
}

void TcpListener::setRetryRange(int minMs, int maxMs)
{
    // Clamped so the minimum is at least 1 ms and the maximum never below it; e.g. (0, -5) becomes
    // 1 and 1.
    m_retryMinMs = std::max(1, minMs);
    m_retryMaxMs = std::max(m_retryMinMs, maxMs);
}

void TcpListener::updateNotifier()
{
    // Before listen() there is no notifier; the accepting flag is still kept and applied when
    // listen() calls this.
    if (m_notifier)
        m_notifier->setEnabled(m_accepting && !m_retry.isActive());
}

TcpListener::~TcpListener()
{
    close();
}

bool TcpListener::listen(const QHostAddress &address, quint16 port, int backlog, QString *error)
{
    // Any earlier socket is closed first, so a failed listen leaves the listener closed rather
    // than on its old address.
    close();
    const auto fail = [error](int code) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(code));
        return false;
    };
    bool isV4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isV4);
    if (!isV4)
        return fail(EAFNOSUPPORT);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(errno);
    // SO_REUSEADDR lets a restart bind the port while old connections linger in TIME_WAIT; its
    // result is not checked.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(ipv4);
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(code);
    }
    m_fd = fd;
    m_address = QHostAddress(ntohl(local.sin_addr.s_addr));
    m_port = ntohs(local.sin_port);
    // A child of this object, deleted by close() or along with the listener.
    m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TcpListener::acceptPending);
    updateNotifier();
    return true;
}

void TcpListener::close()
{
    m_retry.stop();
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_address.clear();
    m_port = 0;
}

void TcpListener::acceptPending()
{
    // m_fd and m_accepting are checked on every pass because a slot of accepted() may close the
    // listener or turn accepting off.
    for (int i = 0; i < kAcceptsPerRound && m_fd >= 0 && m_accepting; ++i) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            // A success resets the backoff, so the next failure pauses for minMs again.
            m_backoffMs = 0;
            emit accepted(qintptr(fd));
            continue;
        }
        const int code = errno;
        if (code == EINTR || code == ECONNABORTED || code == EPROTO)
            continue; // that connection is gone; the next one may be fine
        if (code == EAGAIN || code == EWOULDBLOCK)
            return; // nothing left
        // Out of descriptors or memory, or refused: the socket stays readable, so waking
        // again at once would only fail again.
        m_backoffMs = std::clamp(m_backoffMs * 2, m_retryMinMs, m_retryMaxMs);
        m_retry.start(m_backoffMs);
        // With the timer running this disables the notifier, so the still-readable socket cannot
        // wake the loop until the timeout calls updateNotifier() again.
        updateNotifier();
        emit acceptFailed(QString::fromLocal8Bit(std::strerror(code)), m_backoffMs);
        return;
    }
}

} // namespace corvela
