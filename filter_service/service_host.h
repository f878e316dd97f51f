#pragma once
// Service host of the filter service: the local command channel on 127.0.0.1:55000 and the
// stop path, both on one event loop, so commands and the stop never overlap.

#include "shared/line_channel.h"
#include "shared/protocol.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <memory>
#include <vector>

namespace corvela {

class FilterEngine;

class ServiceHost : public QObject
{
    Q_OBJECT
public:
    explicit ServiceHost(FilterEngine &engine, QObject *parent = nullptr);
    ~ServiceHost() override;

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
    void TCPServerConnect();
    void TCPServerExecute(const QString &command, const QString &argument);
    void TCPServerFailed(LineChannel *channel, LineChannel::Error error);

    FilterEngine &m_engine;
    QTcpServer m_server;
    // One per open connection, in the order accepted. The service only reads: it never
    // writes to a connection.
    std::vector<std::unique_ptr<LineChannel>> m_channels;
};

} // namespace corvela
