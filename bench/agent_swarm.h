#pragma once
// A load generator: N simulated agents on loopback, each with its own connection, key
// exchange and NAME, counting what the console sends them, and sharing a screen when asked to
// (with setScreen()). With a classroom key (setClassroomKey()) each one talks over the keyed
// link as a real agent in classroom mode does. Event-driven on the thread it lives on; used by
// the console benchmarks and reusable by other load tests.

#include "wire/line_channel.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

namespace corvela {

class ClassroomTls;

class AgentSwarm : public QObject
{
    Q_OBJECT
public:
    AgentSwarm(QHostAddress host, quint16 port, QObject *parent = nullptr);
    ~AgentSwarm() override;

    // Classroom mode for the connections opened from now on: TLS keyed by key (empty: the
    // plain link again). Each agent starts its session (key, NAME) only once the handshake has
    // proved that the console holds the key, as the real agent does.
    void setClassroomKey(const QByteArray &key);

    // Opens n connections; each names itself "<prefix><index>" as soon as it stands.
    void connectAll(int n, const QString &prefix = QStringLiteral("SIM"));
    void disconnectAll();

    int size() const { return int(m_agents.size()); }
    // Agents that have received at least `lines` lines.
    int countWithLines(int lines) const;
    // Agents that have received this command at least `times` times.
    int countWithCommand(const QString &command, int times) const;
    // Every agent sends "ECHO " once per period, spread evenly, as real agents do (0: never).
    void setKeepAlive(int periodMs);
    // Screen sharing as an agent does it: SCSTART is answered with the screen's size, a frame
    // at once and then one every intervalMs (the rhythm kept through a repeated SCSTART) until
    // SCSTOP. Of N agents, agent i sends frames[(i + k * N) % frames.size()] as its k-th
    // frame: with N frames always its own, with 2N frames two of its own in turn (a screen
    // that changes between frames). JPEG pictures of that size. Without frames, as at first,
    // SCSTART gets no answer.
    void setScreen(QSize size, QList<QByteArray> frames, int intervalMs = 2000);

private:
    // One simulated agent: its connection and what came over it.
    struct Agent
    {
        LineChannel *channel = nullptr; // a child of the swarm
        int index = 0;                  // its place in the swarm
        int lines = 0;                  // lines received after the console's key
        QHash<QString, int> commands;   // how often each command came
        std::unique_ptr<QTimer> screen; // the frame rhythm while sharing
        qint64 framesSent = 0;
    };

    void onCommand(Agent &agent, const QString &command);
    void startSharing(Agent &agent);
    void sendFrame(Agent &agent);

    QHostAddress m_host;
    quint16 m_port;
    std::unique_ptr<ClassroomTls> m_tls; // classroom mode
    QTimer m_keepAlive;
    std::size_t m_nextEcho = 0;
    QSize m_screenSize;
    QList<QByteArray> m_frames;
    int m_frameIntervalMs = 2000;
    std::vector<std::unique_ptr<Agent>> m_agents;
};

} // namespace corvela
