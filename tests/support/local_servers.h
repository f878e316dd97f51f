#pragma once
// Test helper: servers on local addresses that answer as web servers do (HTTP on TCP, an echo
// on UDP), and the probes that tell whether a filter lets them answer.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

namespace corvela::testing {

// Long enough for loopback to answer many times over; a dropped packet never answers.
inline constexpr int kLocalAnswerMs = 400;

// A tiny HTTP server on TCP and an echo on UDP, both on every local address (IPv4 and IPv6).
class LocalServer : public QObject
{
public:
    explicit LocalServer(quint16 port)
    {
        m_tcpOk = m_tcp.listen(QHostAddress::Any, port);
        m_udpOk = m_udp.bind(QHostAddress::Any, port);
        connect(&m_tcp, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_tcp.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        connect(&m_udp, &QUdpSocket::readyRead, this, [this] {
            while (m_udp.hasPendingDatagrams()) {
                QHostAddress sender;
                quint16 senderPort = 0;
                QByteArray data(static_cast<qsizetype>(m_udp.pendingDatagramSize()), '\0');
                m_udp.readDatagram(data.data(), data.size(), &sender, &senderPort);
                m_udp.writeDatagram(data, sender, senderPort);
            }
        });
    }
    bool ok() const { return m_tcpOk && m_udpOk; }

private:
    QTcpServer m_tcp;
    QUdpSocket m_udp;
    bool m_tcpOk = false;
    bool m_udpOk = false;
};

inline bool HttpAnswers(const QHostAddress &address, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(address, port);
    QByteArray reply;
    QObject::connect(&socket, &QTcpSocket::connected, &socket,
                     [&] { socket.write("GET / HTTP/1.0\r\n\r\n"); });
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { reply += socket.readAll(); });
    const QDeadlineTimer deadline(kLocalAnswerMs);
    while (!reply.contains("200 OK") && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return reply.contains("200 OK");
}

inline bool UdpAnswers(const QHostAddress &address, quint16 port)
{
    QUdpSocket socket;
    if (!socket.bind(address.protocol() == QAbstractSocket::IPv6Protocol
                         ? QHostAddress(QHostAddress::LocalHostIPv6)
                         : QHostAddress(QHostAddress::LocalHost),
                     0))
        return false;
    socket.writeDatagram("ping", address, port);
    const QDeadlineTimer deadline(kLocalAnswerMs);
    while (!socket.hasPendingDatagrams() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return socket.hasPendingDatagrams();
}

} // namespace corvela::testing
