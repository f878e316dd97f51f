#pragma once
// The agent's link to the teacher console: find it by broadcast, hold one connection,
// exchange keys, announce the computer, keep it alive, and hand each command on.
//
// Searching (a discovery request every tick) -> Connecting (after the console's "@") ->
// Connected (keys exchanged, NAME sent) -> back to Searching whenever the connection ends.
// Fully asynchronous on the thread's event loop: nothing here waits.

#include "platform/network.h"
#include "platform/power_control.h"
#include "shared/line_channel.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <functional>

class QUdpSocket;

namespace corvela {

class TeacherLink : public QObject
{
    Q_OBJECT
public:
    enum class State { Searching, Connecting, Connected };

    struct Options
    {
        quint16 port = 55000;
        QString computerName;
        QHostAddress broadcast = BroadcastAddress();
        // Asked anew for every discovery request, whose list it gives: the network may come
        // up after logon, and the addresses may change while the agent runs.
        std::function<QList<QHostAddress>()> localAddresses = LocalIPv4Addresses;
        QHostAddress bindAddress; // our own address when several agents share a machine
        int tickMs = 5000;
        int connectTimeoutMs = 15000;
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
    void startSession();
    void TCPConnected();
    void onFailed(LineChannel::Error error, const QString &text);
    void dispatch(const QString &command, const QString &argument);
    void endSession(const QString &error);
    void log(const QString &text);

    Options m_options;
    QUdpSocket *m_udp;
    LineChannel *m_channel = nullptr; // the session's connection, a new one per session
    QTimer m_timer;
    QTimer m_connectTimeout;
    State m_state = State::Searching;
    QString m_teacherAddress;
    quint64 m_session = 0; // changes with every session, so handlers notice an ended one
};

} // namespace corvela
