#pragma once
// A listening TCP socket that accepts on its own terms. Qt's server keeps the first error its
// socket ever had, so once an accept round has ended normally ("try again"), running out of
// descriptors looks the same, and the listener wakes up again at once, for ever. This one
// reads errno itself: when the process or the system has no descriptor left it stops
// listening for a while (50 ms, doubling up to 2 s, back to the start after the next
// success) and says so once per pause. The owner may also turn accepting off while it holds
// as many connections as it wants.

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

class QSocketNotifier;
class QTcpSocket;

namespace corvela {

// An accepted descriptor in a socket of its own; nullptr, with the descriptor closed, when the
// socket cannot take it.
QTcpSocket *AdoptAcceptedSocket(qintptr descriptor);

class TcpListener : public QObject
{
    Q_OBJECT
public:
    explicit TcpListener(QObject *parent = nullptr);
    ~TcpListener() override;

    // False with the reason when the address or port cannot be had.
    bool listen(const QHostAddress &address, quint16 port, int backlog, QString *error);
    void close();
    bool isListening() const { return m_fd >= 0; }
    QHostAddress serverAddress() const { return m_address; }
    quint16 serverPort() const { return m_port; }
    // Off: connections wait in the kernel's queue (up to the backlog) until it is on again.
    // May be called from a slot of accepted(); no further connection comes in that round.
    void setAccepting(bool on);
    // The pause after a failed accept grows from minMs, doubling, up to maxMs.
    void setRetryRange(int minMs, int maxMs);

signals:
    // A new connection's descriptor (non-blocking, close-on-exec); the receiver owns it.
    void accepted(qintptr descriptor);
    // Accepting failed (for want of descriptors or memory, mostly); the next try comes after
    // retryMs.
    void acceptFailed(const QString &reason, int retryMs);

private:
    void acceptPending();

    void updateNotifier();

    int m_fd = -1;
    QHostAddress m_address;
    quint16 m_port = 0;
    bool m_accepting = true;
    int m_retryMinMs = 50;
    int m_retryMaxMs = 2000;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_retry{this}; // a child: moves to another thread with the listener
    int m_backoffMs = 0;
};

} // namespace corvela
