#pragma once
// Consoles of a student's making, for the keyed agent's tests and benchmark: each at its own
// loopback address (127.0.0.100 on), sending "@" to an agent every 10 ms, asked or not, and
// holding every connection without a word, closing it at once, or refusing it.

#include "wire/discovery.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

namespace corvela::testing {

class SprayingFakes : public QObject
{
public:
    enum Connections { Hold, Close, Refuse };

    SprayingFakes(quint16 port, const QString &agentAddress, int count, Connections connections)
    {
        for (int i = 0; i < count; ++i) {
            const QHostAddress address(QStringLiteral("127.0.0.%1").arg(100 + i));
            if (connections != Refuse) {
                auto *server = new QTcpServer(this);
                m_ok = server->listen(address, port) && m_ok;
                connect(server, &QTcpServer::newConnection, this, [server, connections] {
                    while (QTcpSocket *socket = server->nextPendingConnection())
                        if (connections == Close)
                            socket->abort();
                });
            }
            auto *spray = new QUdpSocket(this);
            m_ok = spray->bind(address, 0) && m_ok;
            m_sprays << spray;
        }
        connect(&m_timer, &QTimer::timeout, this, [this, port, agentAddress] {
            for (QUdpSocket *spray : std::as_const(m_sprays))
                spray->writeDatagram(kDiscoveryReply.toByteArray(), QHostAddress(agentAddress),
                                     port);
        });
        m_timer.start(10);
    }

    // Whether every fake got its address and port.
    bool ok() const { return m_ok; }

private:
    QList<QUdpSocket *> m_sprays;
    QTimer m_timer;
    bool m_ok = true;
};

} // namespace corvela::testing
