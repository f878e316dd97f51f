#include "service/host/service_host.h"

#include "service/filter/filter_engine.h"

#include <QTcpSocket>

#include <algorithm>

namespace corvela {

ServiceHost::ServiceHost(FilterEngine &engine, QObject *parent) : QObject(parent), m_engine(engine)
{
    connect(&m_server, &TcpListener::accepted, this, &ServiceHost::TCPServerConnect);
    m_server.setRetryRange(int(m_limits.acceptPause.count()), int(m_limits.acceptPause.count()));
}

ServiceHost::~ServiceHost()
{
    ServiceDestroy();
}

void ServiceHost::setLimits(const Limits &limits)
{
    m_limits = limits;
    m_limits.maxConnections = std::max(1, m_limits.maxConnections);
    // Out of descriptors, accepting rests for the pause rather than trying again at once.
    m_server.setRetryRange(int(m_limits.acceptPause.count()), int(m_limits.acceptPause.count()));
    updateAccepting();
}

bool ServiceHost::ServiceCreate(const QHostAddress &address, quint16 port)
{
    if (!m_server.listen(address, port, kListenBacklog, nullptr))
        return false;
    updateAccepting();
    return true;
}

void ServiceHost::ServiceDestroy()
{
    m_server.close();
    auto channels = std::move(m_channels);
    m_channels.clear();
    for (auto &channel : channels) {
        channel->disconnect(this);
        channel->close();
        // Freed later: this may run inside a call on the channel.
        channel.release()->deleteLater();
    }
}

void ServiceHost::ServiceStop()
{
    m_engine.StopBlocking();
}

void ServiceHost::updateAccepting()
{
    // At the limit, new connections wait in the kernel's queue until one ends.
    m_server.setAccepting(m_channels.size() < static_cast<std::size_t>(m_limits.maxConnections));
}

void ServiceHost::TCPServerConnect(qintptr descriptor)
{
    // Connections are taken in the order they were made and each one's lines in the order
    // they arrive, so the requests of an agent run in the order it sent them.
    QTcpSocket *socket = AdoptAcceptedSocket(descriptor);
    if (!socket)
        return;
    if (m_peerCheck && !m_peerCheck(descriptor)) {
        socket->abort();
        delete socket;
        return;
    }
    auto channel = std::make_unique<LineChannel>(socket);
    LineChannel *const raw = channel.get();
    connect(raw, &LineChannel::commandReceived, this,
            [this, raw](const QString &command, const QString &argument) {
                TCPServerExecute(raw, command, argument);
            });
    connect(raw, &LineChannel::failed, this,
            [this, raw](LineChannel::Error error) { TCPServerFailed(raw, error); });
    // A connection that does not bring its command in time only holds a place.
    auto *deadline = new QTimer(raw);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, raw] { endConnection(raw); });
    deadline->start(m_limits.commandTimeout);
    m_channels.push_back(std::move(channel));
    updateAccepting();
}

void ServiceHost::TCPServerExecute(LineChannel *channel, const QString &command,
                                   const QString &argument)
{
    if (command == Command::FWSTART) {
        const ProxyPorts ports = ParseProxyPorts(argument);
        m_engine.StartBlocking(ports.p1, ports.p2);
    } else if (command == Command::FWSTOP) {
        m_engine.StopBlocking();
    } else {
        return;
    }
    // A connection carries one command; once it has run, the connection is done. Its
    // close tells the agent that the command has been carried out.
    endConnection(channel);
}

void ServiceHost::TCPServerFailed(LineChannel *channel, LineChannel::Error error)
{
    // A line that does not decode (empty key) is dropped like any failing line; the
    // connection stays.
    if (error == LineChannel::Error::UndecodableLine)
        return;
    // Any other error has closed the channel after everything before it was handled: an
    // over-long line cannot be skipped reliably, and a closed connection carries no more.
    endConnection(channel);
}

void ServiceHost::endConnection(LineChannel *channel)
{
    const auto it = std::find_if(m_channels.begin(), m_channels.end(),
                                 [channel](const auto &c) { return c.get() == channel; });
    if (it == m_channels.end())
        return;
    std::unique_ptr<LineChannel> ended = std::move(*it);
    m_channels.erase(it);
    ended->disconnect(this);
    ended->close();
    // Freed later: this runs inside a signal of the channel or of its timer.
    ended.release()->deleteLater();
    emit connectionFinished();
    // A place is free: a connection waiting in the kernel's queue comes in.
    updateAccepting();
}

} // namespace corvela
