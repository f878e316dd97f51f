#pragma once
// The console's answer to agents that look for it: a "@" to every IPv4 address listed in a
// discovery request on the classroom port, in the usual dotted form. Runs on the console's
// network thread.
//
// A flood costs its sender, not the room: at most kDatagramsPerRound requests are read per
// turn of the event loop (the rest wait for the next turn, and what the kernel cannot keep is
// dropped), so the agents' connections on the same thread are served in between; at most
// kAddressesPerRequest addresses of a request are answered, each sender is answered at most
// kRequestsPerSender times a second and all of them kRepliesPerSecond times.

#include <QElapsedTimer>
#include <QHash>
#include <QObject>

class QUdpSocket;

namespace corvela {

class DiscoveryResponder : public QObject
{
    Q_OBJECT
public:
    explicit DiscoveryResponder(QObject *parent = nullptr);

    // Binds the classroom port, shared with agents on the same machine (tests, demos).
    bool start(quint16 port);
    void stop();

    static constexpr int kDatagramsPerRound = 64;
    static constexpr int kAddressesPerRequest = 8;
    static constexpr int kRequestsPerSender = 16; // a terminal server's sessions fit
    static constexpr int kRepliesPerSecond = 2000;
    // Senders followed in one second; the ones beyond are held by the total alone.
    static constexpr int kSendersFollowed = 4096;

private:
    void onDatagrams();
    // Whether the sender may be answered now, counted.
    bool allowed(quint32 sender);

    QUdpSocket *m_udp;
    quint16 m_port = 0;
    bool m_continuePending = false;
    QElapsedTimer m_second;
    QHash<quint32, int> m_requestsThisSecond;
    int m_repliesThisSecond = 0;
};

} // namespace corvela
