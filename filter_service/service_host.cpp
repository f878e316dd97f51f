#include "filter_service/service_host.h"

#include "filter_service/filter_engine.h"

#include <QTcpSocket>

#include <algorithm>

namespace corvela {

ServiceHost::ServiceHost(FilterEngine &engine, QObject *parent) : QObject(parent), m_engine(engine)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ServiceHost::TCPServerConnect);
}

ServiceHost::~ServiceHost()
{
    ServiceDestroy();
}

bool ServiceHost::ServiceCreate(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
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

void ServiceHost::TCPServerConnect()
{
    // Connections are taken in the order they were made and each one's lines in the order
    // they arrive, so the requests of an agent run in the order it sent them.
    while (m_server.hasPendingConnections()) {
        QTcpSocket *socket = m_server.nextPendingConnection();
        if (!socket)
            break;
        auto channel = std::make_unique<LineChannel>(socket);
        LineChannel *const raw = channel.get();
        connect(raw, &LineChannel::commandReceived, this, &ServiceHost::TCPServerExecute);
        connect(raw, &LineChannel::failed, this,
                [this, raw](LineChannel::Error error) { TCPServerFailed(raw, error); });
        m_channels.push_back(std::move(channel));
    }
}

void ServiceHost::TCPServerExecute(const QString &command, const QString &argument)
{
    if (command == Command::FWSTART) {
        const ProxyPorts ports = ParseProxyPorts(argument);
        m_engine.StartBlocking(ports.p1, ports.p2);
    } else if (command == Command::FWSTOP) {
        m_engine.StopBlocking();
    }
}

void ServiceHost::TCPServerFailed(LineChannel *channel, LineChannel::Error error)
{
    // A line that does not decode (empty key) is dropped like any failing line; the
    // connection stays.
    if (error == LineChannel::Error::UndecodableLine)
        return;
    // Any other error has closed the channel after everything before it was handled: an
    // over-long line cannot be skipped reliably, and a closed connection carries no more.
    const auto it = std::find_if(m_channels.begin(), m_channels.end(),
                                 [channel](const auto &c) { return c.get() == channel; });
    if (it == m_channels.end())
        return;
    // Freed later: this runs inside a signal of the channel.
    it->release()->deleteLater();
    m_channels.erase(it);
    emit connectionFinished();
}

} // namespace corvela
