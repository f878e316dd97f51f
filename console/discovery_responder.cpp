#include "console/discovery_responder.h"

#include "wire/discovery.h"

#include <QNetworkDatagram>
#include <QTimer>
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

bool DiscoveryResponder::allowed(quint32 sender)
{
    if (!m_second.isValid() || m_second.elapsed() >= 1000) {
        m_second.start();
        m_requestsThisSecond.clear();
        m_repliesThisSecond = 0;
    }
    auto it = m_requestsThisSecond.find(sender);
    if (it == m_requestsThisSecond.end()) {
        // Senders beyond those followed (a flood from made-up addresses) share the total.
        if (m_requestsThisSecond.size() >= kSendersFollowed)
            return true;
        it = m_requestsThisSecond.insert(sender, 0);
    }
    if (*it >= kRequestsPerSender)
        return false;
    ++*it;
    return true;
}

void DiscoveryResponder::onDatagrams()
{
    m_continuePending = false;
    for (int read = 0; read < kDatagramsPerRound && m_udp->hasPendingDatagrams(); ++read) {
        const QNetworkDatagram datagram = m_udp->receiveDatagram(kDiscoveryReceiveBytes);
        const QStringList addresses = ParseDiscoveryRequest(datagram.data());
        if (addresses.isEmpty() || !allowed(datagram.senderAddress().toIPv4Address()))
            continue;
        int answered = 0;
        for (const QString &text : addresses) {
            if (answered >= kAddressesPerRequest || m_repliesThisSecond >= kRepliesPerSecond)
                break;
            // Not "this network", multicast or broadcast: a reply goes to one computer.
            const quint32 address = IsDottedQuad(text) ? QHostAddress(text).toIPv4Address() : 0;
            if ((address >> 24) == 0 || (address >> 24) >= 224)
                continue;
            ++answered;
            ++m_repliesThisSecond;
            m_udp->writeDatagram(kDiscoveryReply.data(), kDiscoveryReply.size(),
                                 QHostAddress(address), m_port);
        }
    }
    // What is left waits for the next turn of the event loop, after the connections' events.
    if (m_udp->hasPendingDatagrams() && !m_continuePending) {
        m_continuePending = true;
        QTimer::singleShot(0, this, &DiscoveryResponder::onDatagrams);
    }
}

} // namespace corvela
