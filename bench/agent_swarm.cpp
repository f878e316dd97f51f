#include "bench/agent_swarm.h"

#include "wire/classroom_key.h"
#include "wire/line_cipher.h"
#include "wire/protocol.h"

#include <QSslSocket>
#include <QTcpSocket>

using namespace Qt::StringLiterals;

namespace corvela {

AgentSwarm::AgentSwarm(QHostAddress host, quint16 port, QObject *parent)
    : QObject(parent), m_host(std::move(host)), m_port(port)
{
    connect(&m_keepAlive, &QTimer::timeout, this, [this] {
        if (m_agents.empty())
            return;
        Agent &agent = *m_agents[m_nextEcho++ % m_agents.size()];
        agent.channel->sendCommand(Command::ECHO, {});
    });
}

void AgentSwarm::setKeepAlive(int periodMs)
{
    m_keepAlive.stop();
    if (periodMs > 0 && !m_agents.empty()) {
        m_keepAlive.setTimerType(Qt::PreciseTimer);
        m_keepAlive.start(std::max(1, periodMs / int(m_agents.size())));
    }
}

AgentSwarm::~AgentSwarm()
{
    disconnectAll();
}

void AgentSwarm::setClassroomKey(const QByteArray &key)
{
    m_tls = key.isEmpty() ? nullptr : std::make_unique<ClassroomTls>(key);
}

void AgentSwarm::connectAll(int n, const QString &prefix)
{
    for (int i = 0; i < n; ++i) {
        auto agent = std::make_unique<Agent>();
        Agent &a = *agent;
        a.index = int(m_agents.size());
        QSslSocket *const tls = m_tls ? new QSslSocket : nullptr;
        QTcpSocket *const socket = tls ? tls : new QTcpSocket;
        LineChannel *const channel = new LineChannel(socket, this);
        a.channel = channel;
        const QString name = prefix + QString::number(i).rightJustified(4, u'0');
        const auto startSession = [channel, name] {
            channel->announceKey(NewSessionKey());
            channel->sendCommand(Command::NAME, name);
        };
        // The console's key lines are taken by the channel and not counted.
        connect(channel, &LineChannel::commandReceived, this,
                [this, &a](const QString &command) { onCommand(a, command); });
        if (tls) {
            m_tls->prepare(tls);
            connect(tls, &QSslSocket::encrypted, channel, startSession);
            tls->connectToHostEncrypted(m_host.toString(), m_port);
        } else {
            connect(socket, &QTcpSocket::connected, channel, startSession);
            socket->connectToHost(m_host, m_port);
        }
        m_agents.push_back(std::move(agent));
    }
}

void AgentSwarm::disconnectAll()
{
    for (auto &agent : m_agents) {
        agent->channel->disconnect(this);
        agent->channel->close();
        agent->channel->deleteLater();
    }
    m_agents.clear();
}

void AgentSwarm::setScreen(QSize size, QList<QByteArray> frames, int intervalMs)
{
    m_screenSize = size;
    m_frames = std::move(frames);
    m_frameIntervalMs = std::max(1, intervalMs);
}

void AgentSwarm::onCommand(Agent &agent, const QString &command)
{
    ++agent.lines;
    ++agent.commands[command];
    if (m_frames.isEmpty())
        return;
    if (command == Command::SCSTART)
        startSharing(agent);
    else if (command == Command::SCSTOP && agent.screen)
        agent.screen->stop();
}

void AgentSwarm::startSharing(Agent &agent)
{
    agent.channel->sendCommand(Command::SCSTART,
                               u"%1;%2"_s.arg(m_screenSize.width()).arg(m_screenSize.height()));
    if (!agent.screen) {
        agent.screen = std::make_unique<QTimer>();
        connect(agent.screen.get(), &QTimer::timeout, this, [this, &agent] { sendFrame(agent); });
    }
    if (!agent.screen->isActive())
        agent.screen->start(m_frameIntervalMs);
    sendFrame(agent);
}

void AgentSwarm::sendFrame(Agent &agent)
{
    const qint64 pick = agent.index + agent.framesSent * qint64(m_agents.size());
    const QByteArray &jpeg = m_frames.at(qsizetype(pick % m_frames.size()));
    ++agent.framesSent;
    if (!agent.channel->sendCommand(Command::SCDATA, QString::number(jpeg.size()))) {
        agent.screen->stop(); // the connection has gone
        return;
    }
    agent.channel->writeRaw(jpeg);
}

int AgentSwarm::countWithLines(int lines) const
{
    int n = 0;
    for (const auto &agent : m_agents)
        n += agent->lines >= lines ? 1 : 0;
    return n;
}

int AgentSwarm::countWithCommand(const QString &command, int times) const
{
    int n = 0;
    for (const auto &agent : m_agents)
        n += agent->commands.value(command) >= times ? 1 : 0;
    return n;
}

} // namespace corvela
