#include "console/discovery_responder.h"

#include "wire/discovery.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

namespace corvela {

DiscoveryResponder::DiscoveryResponder(QObject *parent)
    : QObject(parent), m_udp(new QUdpSocket(this))
{
    connect(m_udp, &QUdpSocket::readyRead, this, &DiscoveryResponder::onDatagrams);
}

bool DiscoveryResponder::start(quint16 port)
{
    m_port = port;
    return m_udp->bind(QHostAddress::AnyIPv4, port,
                       QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
}

void DiscoveryResponder::stop()
{
    m_udp->close();
}

void DiscoveryResponder::onDatagrams()
{
    while (m_udp->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_udp->receiveDatagram(kDiscoveryReceiveBytes);
        const QStringList addresses = ParseDiscoveryRequest(datagram.data());
        for (const QString &text : addresses) {
            const QHostAddress address(text);
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                m_udp->writeDatagram(kDiscoveryReply.data(), kDiscoveryReply.size(), address,
                                     m_port);
        }
    }
}

} // namespace corvela
