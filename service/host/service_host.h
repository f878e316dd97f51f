#pragma once
// Service host of the filter service: the local command channel on 127.0.0.1:55000 and the
// stop path, both on one event loop, so commands and the stop never overlap.
//
// A connection carries one command: the host closes it once its FWSTART or FWSTOP has run,
// or when the command has not come within the command time after the accept. At most
// maxConnections are open at once; beyond that, new ones wait in the kernel's queue until
// one ends. When accepting fails (no descriptors left), the host stops accepting for a
// moment instead of trying again at once.

#include "platform/network/tcp_listener.h"
#include "wire/line_channel.h"
#include "wire/protocol.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace corvela {

class FilterEngine;

class ServiceHost : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        // Connections open at once.
        int maxConnections = 32;
        // From the accept until the command has come.
        std::chrono::milliseconds commandTimeout{2000};
        // How long accepting rests after an accept that failed.
        std::chrono::milliseconds acceptPause{200};
    };

    explicit ServiceHost(FilterEngine &engine, QObject *parent = nullptr);
    ~ServiceHost() override;

    // Takes effect for connections accepted from now on.
    void setLimits(const Limits &limits);

    // Decides from the accepted socket whether its peer may give commands; a refused
    // connection is closed at once, unread. Without one, every connection may.
    using PeerCheck = std::function<bool(qintptr socketDescriptor)>;
    void setPeerCheck(PeerCheck check) { m_peerCheck = std::move(check); }
    const Limits &limits() const { return m_limits; }

    // Listens on address:port (the service uses 127.0.0.1:55000). False when the port
    // cannot be had; the service then runs without its channel.
    bool ServiceCreate(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost),
                       quint16 port = kServicePort);
    // Stops listening and drops the open connections.
    void ServiceDestroy();
    // Service stop and system shutdown: blocking off.
    void ServiceStop();
    void ServiceShutdown() { ServiceStop(); }

    QHostAddress serverAddress() const { return m_server.serverAddress(); }
    quint16 serverPort() const { return m_server.serverPort(); }
    bool isListening() const { return m_server.isListening(); }
    std::size_t connectionCount() const { return m_channels.size(); }

signals:
    // A connection has ended and everything it carried has been handled.
    void connectionFinished();

private:
    void TCPServerConnect(qintptr descriptor);
    void TCPServerExecute(LineChannel *channel, const QString &command, const QString &argument);
    void TCPServerFailed(LineChannel *channel, LineChannel::Error error);
    // Closes and forgets the connection, then lets a waiting one in.
    void endConnection(LineChannel *channel);
    // Accepting on while there is room and no pause, off otherwise.
    void updateAccepting();

    static constexpr int kListenBacklog = 128;

    FilterEngine &m_engine;
    Limits m_limits;
    PeerCheck m_peerCheck;
    TcpListener m_server;
    // One per open connection, in the order accepted. The service only reads: it never
    // writes to a connection.
    std::vector<std::unique_ptr<LineChannel>> m_channels;
};

} // namespace corvela
