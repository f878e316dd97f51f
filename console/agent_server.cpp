#include "console/agent_server.h"

#include "platform/network.h"
#include "shared/line_cipher.h"
#include "shared/protocol.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <vector>

namespace corvela {

namespace {
int toNumberOrZero(QStringView text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}
} // namespace

AgentServer::AgentServer(const ArpTable &arp, QObject *parent)
    : QObject(parent), m_arp(arp), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &AgentServer::onNewConnection);
}

AgentServer::~AgentServer()
{
    closeAll();
}

bool AgentServer::listen(quint16 port, QString *error)
{
    // A whole classroom may connect at once, e.g. after the console restarts.
    m_server->setListenBacklogSize(1024);
    if (m_server->listen(QHostAddress::AnyIPv4, port))
        return true;
    if (error)
        *error = m_server->errorString();
    return false;
}

void AgentServer::closeAll()
{
    m_closed = true;
    m_server->close();
    for (auto &[key, connection] : m_connections)
        connection.channel->close();
    m_connections.clear();
    m_byComputer.clear();
    m_connectionCount = 0;
}

void AgentServer::send(const QList<OutgoingLine> &lines)
{
    std::vector<LineChannel *> written;
    for (const OutgoingLine &line : lines) {
        if (LineChannel *channel = m_byComputer.value(line.computer)) {
            channel->sendCommand(line.command, line.argument);
            if (written.empty() || written.back() != channel)
                written.push_back(channel);
        }
    }
    // Handed to the kernel now rather than on the next write notification: one system call
    // per connection and no round through the event loop.
    for (LineChannel *channel : written)
        channel->flush();
}

void AgentServer::dropComputer(const QString &computer)
{
    if (LineChannel *channel = m_byComputer.value(computer)) {
        channel->close();
        remove(channel);
    }
    // An older connection that named it once no longer speaks for anything.
    for (auto &[key, connection] : m_connections)
        if (connection.computer == computer)
            connection.computer.clear();
}

void AgentServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (m_closed) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto channel = std::make_unique<LineChannel>(socket);
        LineChannel *raw = channel.get();
        connect(raw, &LineChannel::commandReceived, this,
                [this, raw](const QString &command, const QString &argument) {
                    onCommand(raw, command, argument);
                });
        connect(raw, &LineChannel::frameReceived, this,
                [this, raw](const QByteArray &jpeg) { onFrame(raw, jpeg); });
        connect(raw, &LineChannel::failed, this,
                [this, raw](LineChannel::Error error) { onFailed(raw, error); });
        m_connections.emplace(raw, Connection{std::move(channel), {}});
        ++m_connectionCount;

        // The session: the waiting panel goes for good, then our key is announced under the
        // initial key and used from the next line on.
        if (!m_sawConnection) {
            m_sawConnection = true;
            emit firstConnection();
        }
        raw->announceKey(NewSessionKey());
    }
}

void AgentServer::onCommand(LineChannel *channel, const QString &command, const QString &argument)
{
    const auto it = m_connections.find(channel);
    if (it == m_connections.end())
        return;
    Connection &connection = it->second;
    if (command == Command::NAME) {
        name(connection, argument);
    } else if (command == Command::SCSTART) {
        if (connection.computer.isEmpty())
            return;
        const qsizetype semicolon = argument.indexOf(u';');
        if (semicolon < 0)
            return;
        const int width = toNumberOrZero(QStringView(argument).first(semicolon));
        const int height = toNumberOrZero(QStringView(argument).sliced(semicolon + 1));
        if (width > 0 && height > 0)
            emit viewerSetUp(connection.computer, width, height);
    }
}

void AgentServer::name(Connection &connection, const QString &computer)
{
    LineChannel *channel = connection.channel.get();
    // A connection that names itself again unties the computer it named before.
    if (!connection.computer.isEmpty() && connection.computer != computer &&
        m_byComputer.value(connection.computer) == channel) {
        m_byComputer.remove(connection.computer);
        emit computerDisconnected(connection.computer);
    }
    // A newer connection takes the computer over; the older one no longer speaks for it.
    if (LineChannel *older = m_byComputer.value(computer); older && older != channel) {
        const auto it = m_connections.find(older);
        if (it != m_connections.end())
            it->second.computer.clear();
    }
    m_byComputer.insert(computer, channel);
    connection.computer = computer;
    // Frames are taken only from a connection that speaks for a computer.
    channel->setFramesAccepted(true);

    const QHostAddress peer = channel->peerAddress();
    bool isV4 = false;
    const QHostAddress v4(peer.toIPv4Address(&isV4));
    const QString mac = isV4 ? m_arp.findMacAddress(v4.toString()) : QString();
    emit computerConnected(computer, mac);
}

void AgentServer::onFrame(LineChannel *channel, const QByteArray &jpeg)
{
    const auto it = m_connections.find(channel);
    if (it == m_connections.end() || it->second.computer.isEmpty())
        return;
    const QString &computer = it->second.computer;
    emit frameReceived(computer, jpeg);
    // Decoded here, off the window's thread.
    const QImage image = QImage::fromData(jpeg, "JPEG");
    if (!image.isNull())
        emit frameDecoded(computer, image);
}

void AgentServer::onFailed(LineChannel *channel, LineChannel::Error error)
{
    // A line that cannot be decoded is dropped; the connection stays.
    if (error == LineChannel::Error::UndecodableLine)
        return;
    remove(channel);
}

void AgentServer::remove(LineChannel *channel)
{
    const auto it = m_connections.find(channel);
    if (it == m_connections.end())
        return;
    const QString computer = it->second.computer;
    // Freed once the channel's own signal has returned.
    it->second.channel.release()->deleteLater();
    channel->close();
    m_connections.erase(it);
    --m_connectionCount;
    if (!computer.isEmpty() && m_byComputer.value(computer) == channel) {
        m_byComputer.remove(computer);
        emit computerDisconnected(computer);
    }
}

} // namespace corvela
