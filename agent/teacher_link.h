#pragma once
// The agent's link to the teacher console: find it by broadcast, hold one connection,
// exchange keys, announce the computer, keep it alive, and hand each command on.
//
// Searching (a discovery request every tick) -> Connecting (after the console's "@") ->
// Connected (keys exchanged, NAME sent) -> back to Searching whenever the connection ends.
// Fully asynchronous on the thread's event loop: nothing here waits.
//
// Classroom mode (a classroom key given): the link is TLS keyed by it (wire/classroom_key.h),
// and the agent is Connected only once the handshake proved that the console holds the key.
// Every console that answers is a candidate, tried in the order they answered; one that fails
// (no key, another key, no TLS, no answer in time) is skipped for a while, so a stranger
// that answers first costs a moment, not the classroom. A refused connection is not skipped:
// a console that restarts refuses for a moment.

#include "platform/network/network.h"
#include "platform/system/power_control.h"
#include "wire/line_channel.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <QElapsedTimer>
#include <QHash>
#include <QStringList>

#include <functional>
#include <memory>

class QUdpSocket;

namespace corvela {

class ClassroomTls;

class TeacherLink : public QObject
{
    Q_OBJECT
public:
    enum class State { Searching, Connecting, Connected };
    // The program's tick: a keep-alive while connected, else a step of the search.
    static constexpr int kTickMs = 5000;

    struct Options
    {
        quint16 port = 55000;
        QString computerName;
        QHostAddress broadcast = BroadcastAddress();
        // Asked anew for every discovery request, whose list it gives: the network may come
        // up after logon, and the addresses may change while the agent runs.
        std::function<QList<QHostAddress>()> localAddresses = LocalIPv4Addresses;
        QHostAddress bindAddress; // our own address when several agents share a machine
        int tickMs = kTickMs;
        int connectTimeoutMs = 15000;
        // Classroom mode: the classroom key (empty: the plain link); how long a connection
        // and its handshake may take, and how long a console that failed them is skipped.
        QByteArray classroomKey;
        int handshakeTimeoutMs = 10000;
        int skipFailedMs = 60000;
        std::function<void(const QString &)> log; // the agent's log
    };

    explicit TeacherLink(Options options, QObject *parent = nullptr);
    ~TeacherLink() override;

    // Opens the discovery socket and starts the periodic tick.
    bool activate();
    // One step: keep-alive while connected, else connect to a known console, else broadcast.
    void tick();
    // Ends the session (if any) and stops ticking; used when the agent ends.
    void stop();

    // A command's handler failed: the session ends as when the connection breaks, and the
    // error goes to the log. The next tick searches again.
    void handlerFailed(const QString &error);

    bool SendCommand(QStringView command, QStringView argument);
    bool SendStream(QByteArrayView bytes);
    // Hands what was sent to the network now, as far as it takes it.
    void flush();
    // Bytes sent but still waiting for the network (0 without a connection).
    qint64 bytesToWrite() const;

    State state() const { return m_state; }
    QString teacherAddress() const { return m_teacherAddress; }
    const Options &options() const { return m_options; }

signals:
    void connectedToTeacher();
    void disconnectedFromTeacher();
    void lockRequested();
    void unlockRequested();
    void filteringRequested(bool block);
    void safeWebRequested(const QString &address);
    void powerRequested(corvela::PowerAction action);
    void screenSharingRequested(bool on);

private:
    void onDatagrams();
    // Classroom mode: a console answered; it joins the candidates unless skipped.
    void addCandidate(const QString &address);
    // Classroom mode: the next candidate that is not skipped, taken off the list; empty when
    // none is left.
    QString nextCandidate();
    void startSession();
    void TCPConnected();
    void onFailed(LineChannel::Error error, const QString &text);
    void dispatch(const QString &command, const QString &argument);
    void endSession(const QString &error);
    // The attempt on m_teacherAddress failed before the session began. In classroom mode that
    // console is skipped for a while and the next candidate is tried at once.
    void attemptFailed(const QString &error);
    void log(const QString &text);

    Options m_options;
    std::unique_ptr<ClassroomTls> m_tls; // classroom mode
    QStringList m_candidates;            // consoles that answered, not tried yet
    QHash<QString, qint64> m_skipUntil;  // failed consoles: ms on m_clock
    QElapsedTimer m_clock;
    QUdpSocket *m_udp;
    LineChannel *m_channel = nullptr; // the session's connection, a new one per session
    QTimer m_timer;
    QTimer m_connectTimeout;
    State m_state = State::Searching;
    QString m_teacherAddress;
    quint64 m_session = 0; // changes with every session, so handlers notice an ended one
};

} // namespace corvela
