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
// Every console that answers is a candidate, and the candidates are tried side by side (a
// handshake each, paced); the first to prove the key becomes the session and the others are
// dropped. The agent broadcasts on every tick until it is Connected, and an answer that comes
// just after its own request, from an address that was not sending "@" just before it, ranks
// ahead of "@" datagrams nobody asked for. What a failure costs a console:
// - it proved another key, or none (its handshake failed): skipped for a while;
// - no handshake within the time allowed: its "@" datagrams nobody asked for are ignored for
//   that while, but it is tried again whenever it answers a request (a busy console is slow);
// - it refused, or closed before answering the handshake (a console that starts, ends or is
//   full does so): not skipped; such a console is tried again at most once per tick.
// A stranger spraying "@" thus costs a handshake now and then, never the real console's turn.

#include "platform/network/network.h"
#include "platform/system/power_control.h"
#include "wire/line_channel.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSet>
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
    // The console's requests of the live stream: LVSTART, LVNEXT, LVSTOP.
    enum class LiveRequest { Start, Next, Stop };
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
        // Says "LIVE 1" after NAME: this agent streams its screen live.
        bool announceLive = false;
        // Says "HEADLESS <kind>" after NAME: the agent runs without a display in a session of
        // that kind ("wayland"); empty for none.
        QString headlessSession;
        // Says "SHOW 1" after NAME and takes the screens the console shows (SHDATA bodies).
        bool announceShow = false;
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
    // argument: LVSTART's ("thumb;W;H" for small pictures, else empty).
    void liveRequested(corvela::TeacherLink::LiveRequest request, const QString &argument);
    // Classroom mode only: the console's input for the session (LVPTR, LVBTN, LVKEY, LVFREE
    // as they came; see wire/protocol.h). On the plain link they are refused, and logged once
    // a session.
    void controlRequested(const QString &command, const QString &argument);
    // SHSTART with its argument (start true), or SHSTOP.
    void showRequested(bool start, const QString &argument);
    // An SHDATA body.
    void showUpdateReceived(const QByteArray &body);

private:
    void onDatagrams();
    void broadcast();
    // Classroom mode: how long after our request an "@" counts as its answer.
    qint64 answerWindowMs() const;
    // Classroom mode: a console answered ("solicited": to our own request); it joins the
    // candidates unless its failures say otherwise.
    void addCandidate(const QString &address, bool solicited);
    // Classroom mode: starts handshakes with the candidates, answers to our requests first, one
    // per pacing step, as far as the limit of handshakes under way allows.
    void startAttempts();
    void startAttempt(const QString &address, bool solicited);
    // Classroom mode: a handshake proved the key, or ended without.
    void attemptSucceeded(LineChannel *channel);
    void attemptEnded(LineChannel *channel, const QString &error, bool timedOut);
    void dropAttempt(qsizetype index);
    // The attempt's place in m_attempts; -1 when it is not (or no longer) under way.
    qsizetype attemptOf(const LineChannel *channel) const;
    // Hands the channel's commands and its end on while it is the session's; its end before
    // that goes to endedBefore (nothing: dropped).
    void follow(LineChannel *channel, std::function<void()> endedBefore);
    void startSession();
    void TCPConnected();
    void onFailed(LineChannel::Error error, const QString &text);
    void dispatch(const QString &command, const QString &argument);
    void control(const QString &command, const QString &argument);
    void endSession(const QString &error);
    void log(const QString &text);

    // Classroom mode: a handshake under way.
    struct Attempt
    {
        QString address;
        LineChannel *channel = nullptr;
        bool solicited = false;
    };

    Options m_options;
    std::unique_ptr<ClassroomTls> m_tls; // classroom mode
    // Classroom mode. Times are ms on m_clock.
    QStringList m_answered;               // answers to our own requests, not tried yet
    QStringList m_candidates;             // "@" nobody asked for, not tried yet
    QList<Attempt> m_attempts;            // handshakes under way
    QHash<QString, qint64> m_skipUntil;   // proved not to hold the key
    QHash<QString, qint64> m_ignoreUntil; // timed out: unasked "@" ignored
    QHash<QString, qint64> m_retryAfter;  // refused or closed: not tried again before
    QHash<QString, qint64> m_heardAt;     // the last "@" from each address
    QSet<QString> m_heardBeforeRequest;   // sent "@" just before our last request
    qint64 m_requestAt = -1;              // our last request
    qint64 m_attemptAt = -1;              // the last handshake started
    bool m_attemptsPending = false;       // a pacing step is queued
    bool m_datagramsPending = false;      // a read of the rest of the datagrams is queued
    bool m_stopped = false;
    QElapsedTimer m_clock;
    QUdpSocket *m_udp;
    LineChannel *m_channel = nullptr; // the session's connection, a new one per session
    QTimer m_timer;
    QTimer m_connectTimeout;
    State m_state = State::Searching;
    QString m_teacherAddress;
    quint64 m_session = 0;         // changes with every session, so handlers notice an ended one
    bool m_controlRefused = false; // logged for this session
    // What the bodies of shown screens being read may hold (one connection at a time).
    static constexpr qint64 kShowBodyBytes = 32 * 1024 * 1024;
    FrameBudget m_showBudget{kShowBodyBytes};
};

} // namespace corvela
