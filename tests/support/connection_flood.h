#pragma once
// A stranger's load generator on loopback: a thread of its own holds up to `places`
// connections to a port, each from one of the given source addresses in turn, sends a few
// bytes on each (the start of a TLS handshake, which then stalls) and opens a new one at once
// for every connection that is refused or closed. Plain POSIX sockets, so it costs the
// process under test nothing but the connections themselves.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace corvela::testing {

class ConnectionFlood
{
public:
    ConnectionFlood(std::vector<std::string> sources, const std::string &target,
                    unsigned short port, int places)
        : m_sources(std::move(sources)), m_places(places)
    {
        m_target.sin_family = AF_INET;
        m_target.sin_port = htons(port);
        inet_pton(AF_INET, target.c_str(), &m_target.sin_addr);
        m_thread = std::thread([this] { run(); });
    }
    ~ConnectionFlood()
    {
        m_stop = true;
        m_thread.join();
    }
    ConnectionFlood(const ConnectionFlood &) = delete;
    ConnectionFlood &operator=(const ConnectionFlood &) = delete;

    // Connections opened so far, and ended by the other side (refused or closed).
    long opened() const { return m_opened.load(); }
    long ended() const { return m_ended.load(); }

private:
    struct Slot
    {
        int fd = -1;
        bool connected = false;
    };

    void open(Slot &slot)
    {
        const std::string &source = m_sources[m_next++ % m_sources.size()];
        slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        slot.connected = false;
        if (slot.fd < 0)
            return;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        ::bind(slot.fd, reinterpret_cast<const sockaddr *>(&from), sizeof from);
        ::connect(slot.fd, reinterpret_cast<const sockaddr *>(&m_target), sizeof m_target);
        ++m_opened;
    }

    void run()
    {
        std::vector<Slot> places(static_cast<size_t>(m_places));
        for (Slot &slot : places)
            open(slot);
        std::vector<pollfd> polled(places.size());
        while (!m_stop) {
            for (Slot &slot : places)
                if (slot.fd < 0)
                    open(slot); // out of descriptors a moment ago
            for (size_t i = 0; i < places.size(); ++i)
                polled[i] = {places[i].fd, short(places[i].connected ? POLLIN : POLLOUT), 0};
            if (::poll(polled.data(), polled.size(), 20) <= 0)
                continue;
            for (size_t i = 0; i < places.size(); ++i) {
                Slot &slot = places[i];
                const short events = polled[i].revents;
                if (!events)
                    continue;
                bool ended = (events & (POLLERR | POLLHUP)) != 0;
                if (!ended && !slot.connected) {
                    slot.connected = true;
                    static const char kHandshakeStart[] = "\x16\x03\x01";
                    ended = ::send(slot.fd, kHandshakeStart, 3, MSG_NOSIGNAL) != 3;
                } else if (!ended) {
                    char buffer[512];
                    ended = ::recv(slot.fd, buffer, sizeof buffer, 0) <= 0;
                }
                if (ended) {
                    ::close(slot.fd);
                    ++m_ended;
                    open(slot);
                }
            }
        }
        for (Slot &slot : places)
            if (slot.fd >= 0)
                ::close(slot.fd);
    }

    std::vector<std::string> m_sources;
    int m_places;
    sockaddr_in m_target{};
    size_t m_next = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_opened{0};
    std::atomic<long> m_ended{0};
    std::thread m_thread;
};

} // namespace corvela::testing
