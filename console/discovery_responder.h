#pragma once
// The console's answer to agents that look for it: a "@" to every IPv4 address listed in a
// discovery request on the classroom port. Runs on the console's network thread.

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

private:
    void onDatagrams();

    QUdpSocket *m_udp;
    quint16 m_port = 0;
};

} // namespace corvela
