#include "console/agent_server.h"

#include "console/computer_list.h"
#include "platform/network/network.h"
#include "platform/network/sockets.h"
#include "platform/network/tcp_listener.h"
#include "platform/system/memory.h"
#include "wire/classroom_key.h"
#include "wire/line_cipher.h"
#include "wire/live_update.h"
#include "wire/protocol.h"

#include <QSocketNotifier>
#include <QSslCipher>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {
int toNumberOrZero(QStringView text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}

// The first byte of every TLS connection (a handshake record); a plain agent's first line
// starts with a printable character.
constexpr char kTlsHandshakeRecord = 0x16;

// The same address is reported as untrusted at most this often (a plain agent tries again at
// every tick of its own).
constexpr qint64 kUntrustedReportSpacingMs = 10000;
} // namespace

AgentServer::AgentServer(const ArpTable &arp, Limits limits, QObject *parent)
    : QObject(parent), m_arp(arp), m_limits(limits), m_server(new TcpListener(this)),
      m_sweep(new QTimer(this)), m_stallCheck(new QTimer(this)), m_release(new QTimer(this)),
      m_frameBudget(limits.frameBytes, limits.frameBytesPerComputer)
{
    m_clock.start();
    connect(m_server, &TcpListener::accepted, this, &AgentServer::onNewConnection);
    connect(m_server, &TcpListener::acceptFailed, this, [](const QString &reason, int retryMs) {
        qWarning("Accepting connections failed (%s); trying again in %d ms", qPrintable(reason),
                 retryMs);
    });
    m_relayPull = new QTimer(this);
    m_relayPull->setSingleShot(true);
    connect(m_relayPull, &QTimer::timeout, this, [this] {
        if (LineChannel *channel = m_byComputer.value(m_showRelay)) {
            channel->sendCommand(Command::LVNEXT, {});
            channel->flush();
        }
    });
    m_showPump = new QTimer(this);
    m_showPump->setInterval(kShowPumpMs);
    connect(m_showPump, &QTimer::timeout, this, &AgentServer::pumpShows);
    m_sweep->setInterval(std::clamp(m_limits.nameTimeoutMs / 4, 10, 1000));
    connect(m_sweep, &QTimer::timeout, this, &AgentServer::sweepUnnamed);
    m_stallCheck->setInterval(std::clamp(m_limits.frameRateWindowMs / 4, 10, 5000));
    m_release->setSingleShot(true);
    m_release->setInterval(kReleaseDelayMs);
    connect(m_release, &QTimer::timeout, this, [this] {
        m_endedSinceRelease = 0;
        ReleaseFreeMemory();
    });
    connect(m_stallCheck, &QTimer::timeout, this, &AgentServer::checkStalledFrames);
}

AgentServer::~AgentServer()
{
    closeAll();
}

void AgentServer::setClassroomKey(const QByteArray &key)
{
    m_tls = std::make_unique<ClassroomTls>(key);
}

bool AgentServer::listen(quint16 port, QString *error, const QHostAddress &address)
{
    // A whole classroom may connect at once, e.g. after the console restarts.
    // The kernel takes the system's own limit when that is lower.
    return m_server->listen(address, port, 4096, error);
}

void AgentServer::closeAll()
{
    m_closed = true;
    m_server->close();
    for (auto &[fd, arrival] : m_arrivals) {
        delete arrival.notifier;
        CloseDescriptor(fd);
    }
    m_arrivals.clear();
    for (auto &[key, connection] : m_connections)
        connection.channel->close();
    m_connections.clear();
    m_byComputer.clear();
    m_perPeer.clear();
    m_peersByCount.clear();
    m_connectionCount = 0;
    m_sweep->stop();
    m_stallCheck->stop();
    m_decoding.clear();
    m_lastFrames.clear();
    if (m_liveScreens)
        QMetaObject::invokeMethod(
            m_liveScreens, [live = m_liveScreens] { live->clear(); }, Qt::QueuedConnection);
}

void AgentServer::send(const QList<OutgoingLine> &lines)
{
    std::vector<LineChannel *> written;
    for (const OutgoingLine &line : lines) {
        if (LineChannel *channel = m_byComputer.value(line.computer)) {
            if (line.command == Command::SCSTART || line.command == Command::LVSTART)
                channel->setFrameMode(LineChannel::FrameMode::Delivered);
            else if ((line.command == Command::SCSTOP || line.command == Command::LVSTOP) &&
                     channel->frameMode() == LineChannel::FrameMode::Delivered)
                channel->setFrameMode(LineChannel::FrameMode::Dropped);
            if (line.command == Command::LVSTART)
                forgetLive(line.computer); // the whole screen comes again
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

void AgentServer::setDecoding(const QString &computer, FrameDecoding decoding)
{
    if (decoding.full || decoding.thumbnail) {
        m_decoding.insert(computer, decoding);
    } else {
        m_decoding.remove(computer);
        m_lastFrames.remove(computer);
    }
}

void AgentServer::dropComputer(const QString &computer)
{
    // Removed from the list: a place free again.
    m_knownComputers.remove(computer);
    m_listFullReported = false;
    if (LineChannel *channel = m_byComputer.value(computer)) {
        channel->close();
        remove(channel);
    }
    // An older connection that named it once no longer speaks for anything.
    for (auto &[key, connection] : m_connections)
        if (connection.computer == computer)
            connection.computer.clear();
}

void AgentServer::onNewConnection(qintptr descriptor)
{
    const int fd = int(descriptor);
    const quint32 peer = PeerIPv4Address(fd);
    const char *refusal = nullptr;
    if (m_closed)
        refusal = "";
    else if (m_perPeer.value(peer) >= m_limits.maxPerPeer)
        refusal = "that address holds its most connections";
    else if (m_connectionCount.load() >= m_limits.maxConnections && !makeRoomFor(peer))
        refusal = "the console holds its most connections";
    if (refusal) {
        if (*refusal)
            warn(u"Connection from %1 refused: %2"_s.arg(QHostAddress(peer).toString(),
                                                         QLatin1StringView(refusal)));
        CloseDescriptor(fd);
        return;
    }
    count(peer);
    if (!m_sweep->isActive())
        m_sweep->start();
    if (!m_tls) {
        adopt(descriptor, peer, Link::Plain);
        return;
    }
    // Classroom mode: the peer speaks first either way (a TLS client its handshake, a plain
    // agent its key and NAME), and its first byte says which.
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    m_arrivals.emplace(fd, Arrival{notifier, peer, m_clock.elapsed()});
    connect(notifier, &QSocketNotifier::activated, this, [this, fd] { onArrivalReadable(fd); });
}

void AgentServer::onArrivalReadable(int fd)
{
    const auto it = m_arrivals.find(fd);
    if (it == m_arrivals.end())
        return;
    const FirstByte first = PeekFirstByte(fd);
    if (first.state == FirstByte::State::Pending)
        return;
    const quint32 peer = it->second.peer;
    // The socket takes the descriptor over, with a notifier of its own.
    it->second.notifier->setEnabled(false);
    it->second.notifier->deleteLater();
    m_arrivals.erase(it);
    if (first.state == FirstByte::State::Closed) {
        CloseDescriptor(fd);
        uncount(peer);
        return;
    }
    adopt(fd, peer, first.byte == kTlsHandshakeRecord ? Link::Keying : Link::Untrusted);
}

void AgentServer::dropArrival(int fd, const QString &why)
{
    const auto it = m_arrivals.find(fd);
    if (it == m_arrivals.end())
        return;
    warn(u"Connection from %1 closed: %2"_s.arg(QHostAddress(it->second.peer).toString(), why));
    delete it->second.notifier;
    CloseDescriptor(fd);
    uncount(it->second.peer);
    m_arrivals.erase(it);
}

void AgentServer::count(quint32 peer)
{
    int &held = m_perPeer[peer];
    m_peersByCount.erase({held, peer});
    m_peersByCount.insert({++held, peer});
    ++m_connectionCount;
}

void AgentServer::uncount(quint32 peer)
{
    if (const auto it = m_perPeer.find(peer); it != m_perPeer.end()) {
        m_peersByCount.erase({*it, peer});
        if (--*it <= 0)
            m_perPeer.erase(it);
        else
            m_peersByCount.insert({*it, peer});
    }
    --m_connectionCount;
    if (++m_endedSinceRelease >= kEndedBeforeRelease && !m_release->isActive())
        m_release->start();
}

bool AgentServer::makeRoomFor(quint32 peer)
{
    const int held = m_perPeer.value(peer);
    // The addresses holding the most first; a few of them at most, so a full console stays
    // cheap to ask.
    int tried = 0;
    for (auto top = m_peersByCount.crbegin();
         top != m_peersByCount.crend() && top->first > held + 1 && tried < 4; ++top, ++tried) {
        const quint32 many = top->second;
        int oldestArrival = -1;
        qint64 arrivalAt = 0;
        for (const auto &[fd, arrival] : m_arrivals)
            if (arrival.peer == many && (oldestArrival < 0 || arrival.at < arrivalAt)) {
                oldestArrival = fd;
                arrivalAt = arrival.at;
            }
        LineChannel *oldest = nullptr;
        qint64 oldestAt = 0;
        for (const auto &[key, connection] : m_connections)
            if (connection.peer == many && !connection.named &&
                (!oldest || connection.connectedAt < oldestAt)) {
                oldest = connection.channel.get();
                oldestAt = connection.connectedAt;
            }
        const QString why = u"its place goes to an address holding fewer connections"_s;
        if (oldestArrival >= 0 && (!oldest || arrivalAt <= oldestAt)) {
            dropArrival(oldestArrival, why);
            return true;
        }
        if (oldest) {
            refuse(oldest, why);
            return true;
        }
    }
    return false;
}

void AgentServer::adopt(qintptr descriptor, quint32 peer, Link link)
{
    QTcpSocket *socket = nullptr;
    QSslSocket *tls = nullptr;
    if (link == Link::Keying) {
        tls = new QSslSocket;
        if (!tls->setSocketDescriptor(descriptor)) {
            CloseDescriptor(descriptor);
            delete tls;
        } else {
            m_tls->prepare(tls);
            socket = tls;
        }
    } else {
        socket = AdoptAcceptedSocket(descriptor);
    }
    if (!socket) {
        uncount(peer);
        return;
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto channel = std::make_unique<LineChannel>(socket);
    LineChannel *raw = channel.get();
    raw->setFrameBudget(&m_frameBudget);
    connect(raw, &LineChannel::commandReceived, this,
            [this, raw](const QString &command, const QString &argument) {
                heard(raw);
                onCommand(raw, command, argument);
            });
    connect(raw, &LineChannel::keyReceived, this, [this, raw] { heard(raw); });
    connect(raw, &LineChannel::frameReceived, this, [this, raw](const QByteArray &jpeg) {
        heard(raw);
        onFrame(raw, jpeg);
    });
    connect(raw, &LineChannel::liveUpdateReceived, this, [this, raw](const QByteArray &body) {
        heard(raw);
        onLiveUpdate(raw, body);
    });
    connect(raw, &LineChannel::liveThumbnailReceived, this, [this, raw](const QByteArray &jpeg) {
        heard(raw);
        onLiveThumbnail(raw, jpeg);
    });
    connect(
        raw, &LineChannel::failed, this,
        [this, raw](LineChannel::Error error, const QString &text) { onFailed(raw, error, text); });
    // A frame body on its way: watched until it has come in whole.
    connect(raw, &LineChannel::bodyStarted, this, [this, raw] {
        if (const auto it = m_connections.find(raw); it != m_connections.end()) {
            it->second.windowStart = m_clock.elapsed();
            it->second.bytesAtWindow = raw->bytesRead();
        }
        if (!m_stallCheck->isActive())
            m_stallCheck->start();
    });
    const qint64 now = m_clock.elapsed();
    Connection connection;
    connection.channel = std::move(channel);
    connection.link = link;
    connection.peer = peer;
    connection.connectedAt = now;
    connection.lastHeardAt = now;
    m_connections.emplace(raw, std::move(connection));

    if (link == Link::Keying) {
        connect(tls, &QSslSocket::encrypted, this, [this, raw] { onKeyed(raw); });
        tls->startServerEncryption();
    } else if (link == Link::Plain) {
        onKeyed(raw);
    }
}

void AgentServer::onKeyed(LineChannel *channel)
{
    const auto it = m_connections.find(channel);
    if (it == m_connections.end())
        return;
    if (it->second.link == Link::Keying) {
        const auto *tls = static_cast<const QSslSocket *>(channel->socket());
        if (!ClassroomTls::provedKey(tls)) {
            reportUntrusted(it->second.peer, {}, false,
                            u"the handshake did not prove the classroom key (%1)"_s.arg(
                                tls->sessionCipher().name()));
            channel->close();
            remove(channel);
            return;
        }
        it->second.link = Link::Keyed;
    }
    // The session: the waiting panel goes for good, then our key is announced under the
    // initial key and used from the next line on.
    if (!m_sawConnection) {
        m_sawConnection = true;
        emit firstConnection();
    }
    channel->announceKey(NewSessionKey());
}

void AgentServer::reportUntrusted(quint32 peer, const QString &computer, bool keyed,
                                  const QString &why)
{
    const qint64 now = m_clock.elapsed();
    if (const auto it = m_reportedUntrusted.constFind(peer);
        it != m_reportedUntrusted.cend() && now - *it < kUntrustedReportSpacingMs)
        return;
    if (m_reportedUntrusted.size() >= 4096)
        m_reportedUntrusted.clear();
    m_reportedUntrusted.insert(peer, now);
    const QString address = QHostAddress(peer).toString();
    warn(u"Connection from %1%2%3 refused: %4"_s.arg(
        address, computer.isEmpty() ? QString() : u" naming "_s, computer, why));
    emit untrustedPeer(address, computer, keyed);
}

void AgentServer::sweepUnnamed()
{
    const qint64 now = m_clock.elapsed();
    std::vector<LineChannel *> late;
    bool waiting = false;
    for (const auto &[key, connection] : m_connections) {
        if (connection.named)
            continue;
        if (now - connection.connectedAt >= m_limits.nameTimeoutMs)
            late.push_back(connection.channel.get());
        else
            waiting = true;
    }
    for (LineChannel *channel : late)
        refuse(channel, u"no NAME within %1 ms"_s.arg(m_limits.nameTimeoutMs));
    std::vector<int> silent;
    for (const auto &[fd, arrival] : m_arrivals) {
        if (now - arrival.at >= m_limits.nameTimeoutMs)
            silent.push_back(fd);
        else
            waiting = true;
    }
    for (const int fd : silent)
        dropArrival(fd, u"nothing sent within %1 ms"_s.arg(m_limits.nameTimeoutMs));
    if (!waiting)
        m_sweep->stop();
}

void AgentServer::warn(const QString &text)
{
    if (!m_warningSpan.isValid() || m_warningSpan.elapsed() >= kWarningSpanMs) {
        flushLeftOutWarnings();
        m_warningSpan.start();
        m_warningsInSpan = 0;
    }
    if (m_warningsInSpan >= kWarningsPerSpan) {
        ++m_warningsLeftOut;
        // Said when the span is over, whether or not more come.
        if (!m_leftOutFlushPending) {
            m_leftOutFlushPending = true;
            QTimer::singleShot(std::max<qint64>(0, kWarningSpanMs - m_warningSpan.elapsed()), this,
                               [this] {
                                   m_leftOutFlushPending = false;
                                   flushLeftOutWarnings();
                               });
        }
        return;
    }
    ++m_warningsInSpan;
    qWarning("%s", qPrintable(text));
}

void AgentServer::flushLeftOutWarnings()
{
    if (m_warningsLeftOut == 0)
        return;
    qWarning("%lld more connections refused or closed in the last %d s", m_warningsLeftOut,
             kWarningSpanMs / 1000);
    m_warningsLeftOut = 0;
}

void AgentServer::refuse(LineChannel *channel, const QString &why)
{
    warn(u"Connection from %1 closed: %2"_s.arg(channel->peerAddress().toString(), why));
    channel->close();
    remove(channel);
}

void AgentServer::heard(LineChannel *channel)
{
    const auto it = m_connections.find(channel);
    if (it == m_connections.end())
        return;
    Connection &connection = it->second;
    connection.lastHeardAt = m_clock.elapsed();
    if (connection.silent) {
        connection.silent = false;
        if (!connection.computer.isEmpty())
            emit respondingChanged(connection.computer, true);
    }
}

void AgentServer::checkSilence(qint64 limitMs)
{
    const qint64 now = m_clock.elapsed();
    for (auto &[key, connection] : m_connections) {
        if (connection.silent || connection.computer.isEmpty() ||
            now - connection.lastHeardAt < limitMs)
            continue;
        connection.silent = true;
        emit respondingChanged(connection.computer, false);
    }
}

void AgentServer::onCommand(LineChannel *channel, const QString &command, const QString &argument)
{
    const auto it = m_connections.find(channel);
    if (it == m_connections.end())
        return;
    Connection &connection = it->second;
    if (connection.link == Link::Untrusted) {
        // A plain agent: its NAME says which computer lacks the key, and nothing else counts.
        if (command == Command::NAME) {
            reportUntrusted(connection.peer, IsValidComputerName(argument) ? argument : QString(),
                            false, u"a plain agent in classroom mode"_s);
            // (Logged by the report, once in a while: the agent tries again at every tick.)
            channel->close();
            remove(channel);
        }
        return;
    }
    if (connection.link == Link::Keying)
        return; // (nothing is read before the handshake is done)
    if (command == Command::NAME) {
        name(connection, argument);
    } else if (command == Command::GRAB) {
        // Anything but 0 or 1 says nothing. Before NAME it is kept for the computer to come.
        const bool lost = argument == u"0"_s;
        if ((!lost && argument != u"1"_s) || lost == connection.grabLost)
            return;
        connection.grabLost = lost;
        if (!connection.computer.isEmpty())
            emit grabChanged(connection.computer, !lost);
    } else if (command == Command::TAMPER) {
        // A count, or nothing; before NAME it is kept for the computer to come.
        const int times = toNumberOrZero(argument);
        if (times <= 0 || times == connection.lockForced)
            return;
        connection.lockForced = times;
        if (!connection.computer.isEmpty())
            emit lockForcedChanged(connection.computer, times);
    } else if (command == Command::LIVE) {
        // Version 1; before NAME it is kept for the computer to come.
        if (argument != u"1"_s || connection.live)
            return;
        connection.live = true;
        if (!connection.computer.isEmpty())
            emit liveAnnounced(connection.computer);
    } else if (command == Command::SHOW) {
        // Version 1; before NAME it is kept for the computer to come.
        if (argument != u"1"_s || connection.canShow)
            return;
        connection.canShow = true;
        if (!connection.computer.isEmpty()) {
            emit showAnnounced(connection.computer);
            if (m_showTo.contains(connection.computer))
                beginShow(connection);
        }
    } else if (command == Command::HEADLESS) {
        // The one kind of session known here; before NAME it is kept for the computer to come.
        if (argument != u"wayland"_s || connection.wayland)
            return;
        connection.wayland = true;
        if (!connection.computer.isEmpty())
            emit waylandSessionAnnounced(connection.computer);
    } else if (command == Command::SCDATA || command == Command::LVDATA ||
               command == Command::LVTHUMB) {
        // Frames only come after the console asked for them on this connection.
        refuse(channel, u"screen frame nobody asked for"_s);
    } else if (command == Command::SCSTART) {
        if (connection.computer.isEmpty())
            return;
        const qsizetype semicolon = argument.indexOf(u';');
        if (semicolon < 0)
            return;
        const int width = toNumberOrZero(QStringView(argument).first(semicolon));
        const int height = toNumberOrZero(QStringView(argument).sliced(semicolon + 1));
        if (width > 0 && height > 0)
            emit screenAnnounced(connection.computer, width, height);
    }
}

void AgentServer::name(Connection &connection, const QString &computer)
{
    LineChannel *channel = connection.channel.get();
    // One name per connection, one the list can store.
    if (connection.named) {
        refuse(channel, u"a second NAME"_s);
        return;
    }
    if (!IsValidComputerName(computer)) {
        refuse(channel,
               u"a computer name the list cannot hold (%1 characters)"_s.arg(computer.size()));
        return;
    }
    if (!m_knownComputers.contains(computer)) {
        // A new computer: within the list's size, and a few a minute from one address.
        const qint64 now = m_clock.elapsed();
        NewComputers &fromPeer = m_newComputers[connection.peer];
        if (now - fromPeer.since >= 60000)
            fromPeer = NewComputers{now, 0};
        if (m_knownComputers.size() >= m_limits.maxComputers) {
            if (!std::exchange(m_listFullReported, true))
                emit computerListFull(int(m_knownComputers.size()));
            refuse(channel, u"the computer list holds its most computers (%1), %2 is not added"_s
                                .arg(m_knownComputers.size())
                                .arg(computer));
            return;
        }
        if (fromPeer.count >= m_limits.newComputersPerPeerPerMinute) {
            refuse(channel, u"too many new computers from this address in a minute"_s);
            return;
        }
        ++fromPeer.count;
        if (m_newComputers.size() > 4096)
            m_newComputers.clear();
    }
    connection.named = true;
    const QHostAddress peer = channel->peerAddress();
    bool isV4 = false;
    const QHostAddress v4(peer.toIPv4Address(&isV4));
    const QString mac = isV4 ? m_arp.findMacAddress(v4.toString()) : QString();
    connection.mac = mac;
    // The computer keeps a connection that still speaks; one that has gone silent (the
    // agent lost its link without the console seeing it close) gives way to the new one, and
    // so does one from another computer when the new one comes from the hardware address the
    // list remembers for the name (a stranger that took the name first does not keep it).
    if (LineChannel *older = m_byComputer.value(computer); older && older != channel) {
        const auto it = m_connections.find(older);
        if (it != m_connections.end()) {
            const qint64 silentMs = m_clock.elapsed() - it->second.lastHeardAt;
            const QString remembered = m_rememberedMacs.value(computer);
            const bool ownAddress =
                !remembered.isEmpty() && mac == remembered && it->second.mac != remembered;
            // (An agent that reconnects closed its old connection a moment ago; the close
            // may not have been read yet.)
            if (!ownAddress && !older->peerHasClosed() && silentMs < m_limits.takeOverSilenceMs) {
                refuse(channel, u"%1 is online on another connection"_s.arg(computer));
                return;
            }
            if (ownAddress)
                warn(u"%1: the computer's own address %2 takes the name over from %3"_s.arg(
                    computer, mac, QHostAddress(it->second.peer).toString()));
            else
                qWarning("%s: a new connection replaces one silent for %lld ms",
                         qPrintable(computer), silentMs);
            it->second.computer.clear();
            older->close();
            remove(older);
        }
    }
    m_byComputer.insert(computer, channel);
    m_knownComputers.insert(computer);
    connection.computer = computer;
    emit computerConnected(computer, mac);
    if (connection.grabLost)
        emit grabChanged(computer, false);
    if (connection.lockForced > 0)
        emit lockForcedChanged(computer, connection.lockForced);
    if (connection.live)
        emit liveAnnounced(computer);
    if (connection.wayland)
        emit waylandSessionAnnounced(computer);
    if (connection.canShow) {
        emit showAnnounced(computer);
        if (m_showTo.contains(computer))
            beginShow(connection);
    }
}

void AgentServer::startShow(const QStringList &computers, const QString &argument, bool fresh,
                            const QString &relay)
{
    m_showRelay = relay;
    if (fresh) {
        m_showCache.clear();
        m_showLatest.clear();
        m_showCatchUps.clear();
    }
    m_showArgument = argument;
    for (const QString &computer : computers) {
        m_showTo.insert(computer);
        const auto it = m_connections.find(m_byComputer.value(computer));
        if (it != m_connections.end() && it->second.canShow)
            beginShow(it->second);
    }
}

void AgentServer::stopShow(const QStringList &computers)
{
    for (const QString &computer : computers) {
        m_showTo.remove(computer);
        const auto it = m_connections.find(m_byComputer.value(computer));
        if (it != m_connections.end() && it->second.showing) {
            it->second.showing = false;
            it->second.channel->sendCommand(Command::SHSTOP, {});
            it->second.channel->flush();
        }
    }
    if (m_showTo.isEmpty()) {
        m_showCache.clear();
        m_showLatest.clear();
        m_showCatchUps.clear();
        m_showPump->stop();
        m_showRelay.clear();
        m_relayPull->stop();
    }
}

void AgentServer::setShowRates(qint64 studentBytesPerSecond, qint64 roomBytesPerSecond)
{
    m_showRate = std::max<qint64>(1, studentBytesPerSecond);
    m_showRoomRate = std::max<qint64>(1, roomBytesPerSecond);
}

void AgentServer::beginShow(Connection &connection)
{
    // What waits for a slow student waits here, where it is skipped, rather than in the
    // kernel's buffer, which would only make the student's picture late.
    if (!connection.showing)
        connection.channel->socket()->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption,
                                                      kShowSocketBuffer);
    connection.showing = true;
    connection.showAt = 0; // the whole screen, after SHSTART
    connection.channel->sendCommand(Command::SHSTART, m_showArgument);
    if (!pumpShow(connection))
        m_showPump->start();
    connection.channel->flush();
}

void AgentServer::publishShow(const QByteArray &body)
{
    if (m_showTo.isEmpty())
        return;
    const std::optional<LiveUpdate> update = DecodeLiveUpdate(body);
    if (!update || m_showCache.add(*update) == 0) {
        if (!m_showRelay.isEmpty())
            resyncLive(m_showRelay);
        else
            emit showResync();
        return;
    }
    m_showLatest = body;
    m_showCatchUps.clear();
    pumpShows();
}

bool AgentServer::pumpShow(Connection &connection)
{
    const quint64 latest = m_showCache.latest();
    if (connection.showAt >= latest || latest == 0)
        return true;
    LineChannel *channel = connection.channel.get();
    // Its link is full, or the room's share of the teacher's network is spent for now.
    if (channel->bytesToWrite() > kShowBacklogBytes || m_showTokens < 0)
        return false;
    // Up to date but for the newest: the newest as it is, the same bytes for everyone. Else
    // what it lacks, made once for everyone who lacks the same.
    QByteArray body;
    if (connection.showAt + 1 == latest && !m_showLatest.isEmpty()) {
        body = m_showLatest;
    } else {
        auto made = m_showCatchUps.find(connection.showAt);
        if (made == m_showCatchUps.end()) {
            const std::optional<LiveUpdate> lacking = m_showCache.since(connection.showAt);
            made = m_showCatchUps.insert(connection.showAt,
                                         lacking ? EncodeLiveUpdate(*lacking) : QByteArray());
        }
        body = *made;
    }
    connection.showAt = latest;
    if (body.isEmpty())
        return true;
    channel->sendCommand(Command::SHDATA, QString::number(body.size()));
    channel->writeRaw(body);
    channel->flush();
    m_showBytesWritten += quint64(body.size());
    m_showTokens -= double(body.size());
    return true;
}

void AgentServer::pumpShows()
{
    // The room's share: what it may send now, refilled at its rate, a quarter second's worth
    // at most kept for later.
    if (!m_showTokenClock.isValid())
        m_showTokenClock.start();
    const double roomRate = double(m_showRoomRate);
    m_showTokens =
        std::min(roomRate / 4, m_showTokens + double(m_showTokenClock.restart()) * roomRate / 1000);
    // Every student in turn: a round starts with the first that waited in the last one, so
    // that when the share runs out, the same ones do not always wait.
    std::vector<Connection *> showing;
    for (auto &[channel, connection] : m_connections)
        if (connection.showing)
            showing.push_back(&connection);
    std::sort(showing.begin(), showing.end(),
              [](const Connection *a, const Connection *b) { return a->computer < b->computer; });
    bool waiting = false;
    const std::size_t count = showing.size();
    std::size_t firstWaiting = count;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = (m_showTurn + i) % count;
        if (!pumpShow(*showing[at])) {
            if (!waiting)
                firstWaiting = at;
            waiting = true;
        }
    }
    m_showTurn = firstWaiting == count ? 0 : firstWaiting;
    if (waiting && !m_showPump->isActive())
        m_showPump->start();
    else if (!waiting)
        m_showPump->stop();
}

void AgentServer::onFrame(LineChannel *channel, const QByteArray &jpeg)
{
    const auto it = m_connections.find(channel);
    if (it == m_connections.end() || it->second.computer.isEmpty())
        return;
    const QString computer = it->second.computer;
    emit frameReceived(computer, jpeg);
    // Decoded here, off the window's thread. A frame that does not decode (damaged, or the
    // empty frame of `SCDATA 0`) is dropped: the last picture stays.
    const FrameDecoding decoding = m_decoding.value(computer);
    if (!decoding.full && !decoding.thumbnail)
        return;
    LastFrame &last = m_lastFrames[computer];
    if (last.jpeg != jpeg)
        last = LastFrame{jpeg, {}, {}, {}};
    if (decoding.full) {
        if (last.full.isNull())
            last.full = m_decoder.decode(jpeg);
        if (!last.full.isNull())
            emit frameDecoded(computer, last.full);
    } else {
        last.full = QImage(); // not kept for nobody
    }
    if (decoding.thumbnail && !m_thumbnailSize.isEmpty()) {
        if (last.thumbnail.isNull() || last.thumbnailBox != m_thumbnailSize) {
            last.thumbnail = m_decoder.decode(jpeg, m_thumbnailSize);
            last.thumbnailBox = m_thumbnailSize;
        }
        if (!last.thumbnail.isNull())
            emit thumbnailDecoded(computer, last.thumbnail);
    }
}

void AgentServer::onLiveUpdate(LineChannel *channel, const QByteArray &body)
{
    const auto it = m_connections.find(channel);
    if (it == m_connections.end() || it->second.computer.isEmpty())
        return;
    const QString computer = it->second.computer;
    const std::optional<LiveUpdate> update = DecodeLiveUpdate(body);
    if (!update) {
        refuse(channel, u"a live update that cannot be read"_s);
        return;
    }
    // A screen is held whole for each live computer: no larger than a frame may be.
    if (qint64(update->screen.width()) * update->screen.height() > JpegDecoder::kMaxPixels) {
        refuse(channel, u"a live screen larger than 8K"_s);
        return;
    }
    // The screen shown to the class: passed on as it came, the next pulled at the show's pace.
    if (computer == m_showRelay && !m_showTo.isEmpty()) {
        publishShow(body);
        m_relayPull->start(int(std::min<qint64>(2000, body.size() * 1000 / m_showRate)));
        // Drawn only for a window of the console's that watches it too.
        if (!m_decoding.contains(computer))
            return;
    }
    // Drawn on the live screens' thread: this one goes on reading and writing.
    if (!m_liveScreens || !handOnLive(channel, computer))
        return;
    QMetaObject::invokeMethod(
        m_liveScreens,
        [live = m_liveScreens, computer, update = *update, decoding = m_decoding.value(computer),
         box = m_thumbnailSize] { live->apply(computer, update, decoding, box); },
        Qt::QueuedConnection);
}

void AgentServer::onLiveThumbnail(LineChannel *channel, const QByteArray &jpeg)
{
    const auto it = m_connections.find(channel);
    if (it == m_connections.end() || it->second.computer.isEmpty() || !m_liveScreens ||
        !handOnLive(channel, it->second.computer))
        return;
    QMetaObject::invokeMethod(
        m_liveScreens,
        [live = m_liveScreens, computer = it->second.computer, jpeg,
         decoding = m_decoding.value(it->second.computer),
         box = m_thumbnailSize] { live->applyThumbnail(computer, jpeg, decoding, box); },
        Qt::QueuedConnection);
}

void AgentServer::resyncLive(const QString &computer)
{
    // The whole screen again, on the computer's connection of now.
    if (LineChannel *channel = m_byComputer.value(computer)) {
        channel->sendCommand(Command::LVSTART, {});
        channel->flush();
    }
}

bool AgentServer::handOnLive(LineChannel *channel, const QString &computer)
{
    int &inFlight = m_liveInFlight[computer];
    if (inFlight >= kMaxLiveInFlight) {
        refuse(channel, u"live pictures faster than they were asked for"_s);
        return false;
    }
    ++inFlight;
    return true;
}

void AgentServer::liveDone(const QString &computer)
{
    const auto it = m_liveInFlight.find(computer);
    if (it != m_liveInFlight.end() && --*it <= 0)
        m_liveInFlight.erase(it);
}

void AgentServer::forgetLive(const QString &computer)
{
    if (!m_liveScreens)
        return;
    QMetaObject::invokeMethod(
        m_liveScreens, [live = m_liveScreens, computer] { live->forget(computer); },
        Qt::QueuedConnection);
}

void AgentServer::checkStalledFrames()
{
    const qint64 now = m_clock.elapsed();
    const qint64 window = m_limits.frameRateWindowMs;
    const auto least = quint64(qint64(m_limits.frameMinBytesPerSecond) * window / 1000);
    std::vector<LineChannel *> slow;
    bool reading = false;
    for (auto &[key, connection] : m_connections) {
        const LineChannel *channel = connection.channel.get();
        if (!channel->readingBody()) {
            connection.windowStart = -1;
            continue;
        }
        reading = true;
        if (connection.windowStart < 0) {
            connection.windowStart = now;
            connection.bytesAtWindow = channel->bytesRead();
        } else if (now - connection.windowStart >= window) {
            if (channel->bytesRead() - connection.bytesAtWindow < least) {
                slow.push_back(connection.channel.get());
            } else {
                connection.windowStart = now;
                connection.bytesAtWindow = channel->bytesRead();
            }
        }
    }
    for (LineChannel *channel : slow)
        refuse(channel, u"a screen frame arrives slower than %1 bytes a second"_s.arg(
                            m_limits.frameMinBytesPerSecond));
    if (!reading)
        m_stallCheck->stop();
}

void AgentServer::onFailed(LineChannel *channel, LineChannel::Error error, const QString &text)
{
    // A line that cannot be decoded is dropped; the connection stays.
    if (error == LineChannel::Error::UndecodableLine)
        return;
    const auto it = m_connections.find(channel);
    if (it != m_connections.end() && it->second.link == Link::Keying) {
        // The keyed handshake failed: the peer holds no key or another one.
        const auto *tls = static_cast<const QSslSocket *>(channel->socket());
        reportUntrusted(it->second.peer, {}, !ClassroomTls::peerIdentity(tls).isEmpty(),
                        m_tls->failureText(tls));
    } else if (error != LineChannel::Error::Closed) {
        // (The socket is closed by now: the address comes from what was noted at accept.)
        if (it != m_connections.end())
            warn(u"Connection from %1%2%3 closed: %4"_s.arg(
                QHostAddress(it->second.peer).toString(),
                it->second.computer.isEmpty() ? QString() : u" for "_s, it->second.computer, text));
    }
    remove(channel);
}

void AgentServer::remove(LineChannel *channel)
{
    const auto it = m_connections.find(channel);
    if (it == m_connections.end())
        return;
    const QString computer = it->second.computer;
    const quint32 peer = it->second.peer;
    // Freed once the channel's own signal has returned.
    it->second.channel.release()->deleteLater();
    channel->close();
    m_connections.erase(it);
    uncount(peer);
    if (!computer.isEmpty() && m_byComputer.value(computer) == channel) {
        m_byComputer.remove(computer);
        m_decoding.remove(computer);
        m_lastFrames.remove(computer);
        forgetLive(computer);
        emit computerDisconnected(computer);
    }
}

} // namespace corvela
