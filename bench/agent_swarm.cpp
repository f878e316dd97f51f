/*
 * Runs simulated agents against a console. connectAll() opens one LineChannel per agent, over TLS
 * when a classroom key is set and over plain TCP otherwise, and starts each session once the
 * socket is ready. The console's commands reach onCommand(), which counts them and answers
 * LVSTART, LVNEXT, LVSTOP, SCSTART and SCSTOP from the frames and updates set beforehand. The
 * counting methods only read the per-agent counters. Agents are kept on the heap so that the Agent
 * references captured by the channel handlers stay valid while m_agents grows.
 */
#include "bench/agent_swarm.h"

#include "images/jpeg_codec.h"
#include "images/tile_changes.h"
#include "wire/classroom_key.h"
#include "wire/line_cipher.h"
#include "wire/live_update.h"
#include "wire/protocol.h"

#include <QSslSocket>
#include <QStringList>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

qint64 MonotonicNs()
{
    // Steady-clock nanoseconds: the unit of lastAt, lastArrivalNs() and the marker callback.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

AgentSwarm::AgentSwarm(QHostAddress host, quint16 port, QObject *parent)
    : QObject(parent), m_host(std::move(host)), m_port(port)
{
    connect(&m_keepAlive, &QTimer::timeout, this, [this] {
        // Round robin: each timeout makes the next agent send ECHO, so every agent echoes once per
        // period.
        if (m_agents.empty())
            return;
        // m_nextEcho only grows; the modulo wraps it over the current number of agents.
        Agent &agent = *m_agents[m_nextEcho++ % m_agents.size()];
        agent.channel->sendCommand(Command::ECHO, {});
    });
}

void AgentSwarm::setKeepAlive(int periodMs)
{
    m_keepAlive.stop();
    if (periodMs > 0 && !m_agents.empty()) {
        m_keepAlive.setTimerType(Qt::PreciseTimer);
        // The step divides the period among the agents present now. For example, 5000 ms over 40
        // agents gives 125 ms, so each agent echoes every 5 s. Agents connected later change the
        // step only when this is called again, and the max keeps it at least 1 ms.
        m_keepAlive.start(std::max(1, periodMs / int(m_agents.size())));
    }
}

AgentSwarm::~AgentSwarm()
{
    disconnectAll();
}

void AgentSwarm::setClassroomKey(const QByteArray &key)
{
    // Only connectAll() reads m_tls, so the key applies to connections opened after this call.
    m_tls = key.isEmpty() ? nullptr : std::make_unique<ClassroomTls>(key);
}

void AgentSwarm::connectAll(int n, const QString &prefix)
{
    for (int i = 0; i < n; ++i) {
        auto agent = std::make_unique<Agent>();
        Agent &a = *agent;
        // Set before the push, so the index is the agent's place in m_agents; frame and update
        // picks rely on it.
        a.index = int(m_agents.size());
        QSslSocket *const tls = m_tls ? new QSslSocket : nullptr;
        // A QSslSocket is a QTcpSocket, so the channel and the connected handler serve both modes
        // alike.
        QTcpSocket *const socket = tls ? tls : new QTcpSocket;
        LineChannel *const channel = new LineChannel(socket, this);
        a.channel = channel;
        // As the agent's link means to: a frame's or an update's last segment goes at once
        // rather than after the console's delayed acknowledgement. (Set once connected: Qt
        // drops the option on a socket that has no descriptor yet.)
        connect(socket, &QTcpSocket::connected, channel,
                [socket] { socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
        // Fixed when the connection opens: an agent only streams if updates were set before it
        // connected.
        a.live = !m_liveUpdates.isEmpty();
        // For example, prefix "SIM" and i = 7 give "SIM0007". i restarts at 0 on each call, so a
        // second call repeats the first call's names.
        const QString name = prefix + QString::number(i).rightJustified(4, u'0');
        // Captures by value, so it needs nothing from the swarm. The key goes first, then NAME,
        // then LIVE and SHOW, which follow NAME.
        const auto startSession = [channel, name, live = a.live, show = m_show] {
            channel->announceKey(NewSessionKey());
            channel->sendCommand(Command::NAME, name);
            if (live)
                channel->sendCommand(Command::LIVE, u"1");
            if (show)
                channel->sendCommand(Command::SHOW, u"1");
        };
        if (m_show) {
            // Show mode makes the channel deliver SHDATA bodies through showUpdateReceived, which
            // is counted and drawn here.
            channel->setFrameMode(LineChannel::FrameMode::Delivered);
            connect(channel, &LineChannel::showUpdateReceived, this,
                    [this, &a](const QByteArray &body) { onShowUpdate(a, body); });
        }
        // The console's key lines are taken by the channel and not counted.
        connect(channel, &LineChannel::commandReceived, this,
                [this, &a](const QString &command, const QString &argument) {
                    onCommand(a, command, argument);
                });
        // In TLS mode the session waits for encrypted, that is until the handshake has completed;
        // the plain link starts on connected.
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

void AgentSwarm::setShow(QRect marker, std::function<void(bool, qint64)> onMarker)
{
    m_show = true;
    m_marker = marker;
    m_onMarker = std::move(onMarker);
    // A fresh canvas and decoder, so the first agent draws only what it receives after this call.
    m_canvas = std::make_unique<LiveCanvas>();
    m_decoder = std::make_unique<JpegDecoder>();
}

AgentSwarm::ShowCounts AgentSwarm::showCounts() const
{
    ShowCounts counts;
    for (const auto &agent : m_agents) {
        // One entry per agent, in the order of m_agents.
        counts.updates << agent->showUpdates;
        counts.bytes += agent->showBytes;
    }
    return counts;
}

void AgentSwarm::onShowUpdate(Agent &agent, const QByteArray &body)
{
    ++agent.showUpdates;
    agent.showBytes += body.size();
    // Every agent counts the update, but only agent 0 draws, and only when setShow() created the
    // canvas.
    if (agent.index != 0 || !m_canvas)
        return;
    // Taken before decoding, so the reported moment is the arrival and not arrival plus decode
    // time.
    const qint64 now = MonotonicNs();
    const std::optional<LiveUpdate> update = DecodeLiveUpdate(body);
    // Undecodable updates, updates without tiles and updates the canvas did not draw leave the
    // marker as it was.
    if (!update || update->tiles.isEmpty() ||
        m_canvas->apply(*update, *m_decoder) != LiveCanvas::Result::Drawn)
        return;
    const QImage &picture = m_canvas->picture();
    if (!picture.rect().contains(m_marker.center()))
        return;
    const QColor shown = picture.pixelColor(m_marker.center());
    // For example, (200, 30, 40) is red (1), (20, 40, 220) is blue (0) and grey (128, 128, 128) is
    // neither (-1).
    const int red = shown.red() > 160 && shown.blue() < 96   ? 1
                    : shown.blue() > 160 && shown.red() < 96 ? 0
                                                             : -1;
    // The callback fires only on a change of colour, so further frames of the same colour and
    // frames of neither colour stay silent.
    if (red >= 0 && red != m_markerShown) {
        m_markerShown = red;
        if (m_onMarker)
            m_onMarker(red == 1, now);
    }
}

void AgentSwarm::disconnectAll()
{
    for (auto &agent : m_agents) {
        // Cut from the swarm first, so no handler reaches an Agent that clear() is about to
        // destroy. deleteLater defers the deletion in case a channel signal is still being
        // handled.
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
    // At least 1 ms, so the frame timer never runs at 0.
    m_frameIntervalMs = std::max(1, intervalMs);
}

void AgentSwarm::setLive(QList<QByteArray> updates, ThumbnailMaker thumbnails, int minIntervalMs,
                         int thumbnailIntervalMs)
{
    m_liveUpdates = std::move(updates);
    m_makeThumbnails = std::move(thumbnails);
    // Cleared because the pictures came from the previous maker.
    m_thumbnails.clear();
    m_liveIntervalMs = std::max(0, minIntervalMs);
    m_thumbnailIntervalMs = std::max(0, thumbnailIntervalMs);
}

void AgentSwarm::setLive(QList<QByteArray> updates, QList<QByteArray> thumbnails, int minIntervalMs,
                         int thumbnailIntervalMs)
{
    ThumbnailMaker made;
    // With no pictures the maker stays empty, thumbnailsFor() yields empty lists, and "LVSTART
    // thumb" gets no answer.
    if (!thumbnails.isEmpty())
        made = [thumbnails = std::move(thumbnails)](QSize) {
            return thumbnails;
        };
    setLive(std::move(updates), std::move(made), minIntervalMs, thumbnailIntervalMs);
}

void AgentSwarm::onCommand(Agent &agent, const QString &command, const QString &argument)
{
    // Counted before any handling, so commands this code ignores still count for countWithLines()
    // and countWithCommand().
    ++agent.lines;
    ++agent.commands[command];
    agent.lastAt.insert(command, MonotonicNs());
    // Live commands are handled only for agents that said LIVE 1 while updates exist; otherwise
    // they fall through and are ignored below.
    if (agent.live && !m_liveUpdates.isEmpty()) {
        if (command == Command::LVSTART) {
            startLive(agent, argument);
            return;
        }
        if (command == Command::LVNEXT) {
            // An LVNEXT after LVSTOP asks for nothing, because liveOn is false then.
            agent.liveAsked = agent.liveOn;
            trySendLive(agent);
            return;
        }
        if (command == Command::LVSTOP) {
            agent.liveOn = false;
            agent.liveAsked = false;
            if (agent.liveWait)
                agent.liveWait->stop();
            return;
        }
    }
    // Without frames, SCSTART gets no answer and SCSTOP has nothing to stop.
    if (m_frames.isEmpty())
        return;
    if (command == Command::SCSTART)
        startSharing(agent);
    else if (command == Command::SCSTOP && agent.screen)
        agent.screen->stop();
}

void AgentSwarm::startSharing(Agent &agent)
{
    // The answer is the screen's size, for example "1920;1080".
    agent.channel->sendCommand(Command::SCSTART,
                               u"%1;%2"_s.arg(m_screenSize.width()).arg(m_screenSize.height()));
    if (!agent.screen) {
        agent.screen = std::make_unique<QTimer>();
        connect(agent.screen.get(), &QTimer::timeout, this, [this, &agent] { sendFrame(agent); });
    }
    // A repeated SCSTART leaves a running timer alone, so the rhythm holds, but the agent still
    // sends one extra frame at once.
    if (!agent.screen->isActive())
        agent.screen->start(m_frameIntervalMs);
    sendFrame(agent);
}

void AgentSwarm::sendFrame(Agent &agent)
{
    // For example, agent 2 of 4 with 8 frames sends frame 2, then 6, then 10 % 8 = 2: two frames
    // of its own in turn.
    const qint64 pick = agent.index + agent.framesSent * qint64(m_agents.size());
    const QByteArray &jpeg = m_frames.at(qsizetype(pick % m_frames.size()));
    ++agent.framesSent;
    // A refused command means the connection has gone, and the timer stops so no further frames
    // are tried.
    if (!agent.channel->sendCommand(Command::SCDATA, QString::number(jpeg.size()))) {
        agent.screen->stop(); // the connection has gone
        return;
    }
    agent.channel->writeRaw(jpeg);
}

void AgentSwarm::startLive(Agent &agent, const QString &argument)
{
    agent.liveOn = true;
    agent.thumbnailBox = QSize();
    const QStringList parts = argument.split(u';');
    // "thumb;160;90" gives a 160x90 box. "thumb;8;8", or any other argument, leaves the box empty,
    // and the agent streams updates.
    if (parts.size() == 3 && parts[0] == u"thumb") {
        const QSize box(parts[1].toInt(), parts[2].toInt());
        // A box the agent takes; anything else asks for the updates, as with the agent.
        if (box.width() >= 16 && box.height() >= 16 && box.width() <= 1024 &&
            box.height() <= 1024) {
            agent.thumbnailBox = box;
            m_lastThumbnailBox = box;
        }
    }
    // Every LVSTART starts over: the next update is the whole screen, and one is asked for at
    // once.
    agent.wholeNext = true;
    agent.liveAsked = true;
    trySendLive(agent);
}

void AgentSwarm::waitLive(Agent &agent, int ms)
{
    if (!agent.liveWait) {
        agent.liveWait = std::make_unique<QTimer>();
        agent.liveWait->setSingleShot(true);
        connect(agent.liveWait.get(), &QTimer::timeout, this,
                [this, &agent] { trySendLive(agent); });
    }
    // A running wait is replaced only by a shorter one, so the earliest deadline wins.
    if (!agent.liveWait->isActive() || agent.liveWait->remainingTime() > ms)
        agent.liveWait->start(std::max(0, ms));
}

const QList<QByteArray> &AgentSwarm::thumbnailsFor(QSize box)
{
    // Keyed by width and height, so the maker runs once per box; the boxes' lists are shared by
    // all agents.
    const std::pair<int, int> key(box.width(), box.height());
    auto it = m_thumbnails.find(key);
    if (it == m_thumbnails.end())
        it = m_thumbnails
                 .emplace(key, m_makeThumbnails ? m_makeThumbnails(box) : QList<QByteArray>())
                 .first;
    return it->second;
}

void AgentSwarm::trySendLive(Agent &agent)
{
    if (!agent.liveOn || !agent.liveAsked)
        return;
    const bool thumbnails = !agent.thumbnailBox.isEmpty();
    const int intervalMs = thumbnails ? m_thumbnailIntervalMs : m_liveIntervalMs;
    // The pace holds across modes, as the agent's one clock does.
    if (agent.sinceSent.isValid() && agent.sinceSent.elapsed() < intervalMs) {
        waitLive(agent, int(intervalMs - agent.sinceSent.elapsed()));
        return;
    }
    // Flushes first; while bytes of the last update or picture are still pending, it checks again
    // in 5 ms.
    agent.channel->flush();
    if (agent.channel->bytesToWrite() > 0) {
        waitLive(agent, 5);
        return;
    }
    const QByteArray *body = nullptr;
    if (thumbnails) {
        const QList<QByteArray> &pictures = thumbnailsFor(agent.thumbnailBox);
        // liveAsked stays set, so the request remains open but nothing retries it.
        if (pictures.isEmpty())
            return; // none to send: no answer
        const qint64 pick = agent.index + agent.thumbnailsSent * qint64(m_agents.size());
        body = &pictures.at(qsizetype(pick % pictures.size()));
        ++agent.thumbnailsSent;
        m_thumbnailBytes += body->size();
    } else {
        const qsizetype moving = m_liveUpdates.size() - 1;
        // Example with 5 updates (moving = 4): agent 1's first reply is update 0; its next, with
        // updatesSent = 1, is 1 + (2 % 4) = 3. A single update is always sent as is.
        body = agent.wholeNext || moving == 0
                   ? &m_liveUpdates.first()
                   : &m_liveUpdates.at(1 + qsizetype((agent.index + agent.updatesSent) % moving));
        ++agent.updatesSent;
        m_liveUpdateBytes += body->size();
    }
    // Cleared before sending, so each further update or picture needs a fresh LVNEXT.
    agent.liveAsked = false;
    agent.wholeNext = false;
    // One clock for both modes, so the pace holds when an LVSTART switches between updates and
    // pictures.
    agent.sinceSent.start();
    if (agent.liveWait)
        agent.liveWait->stop();
    if (!agent.channel->sendCommand(thumbnails ? Command::LVTHUMB : Command::LVDATA,
                                    QString::number(body->size()))) {
        // liveOn drops with the connection, so later LVNEXTs send nothing.
        agent.liveOn = false; // the connection has gone
        return;
    }
    agent.channel->writeRaw(*body);
    agent.channel->flush();
}

AgentSwarm::LiveCounts AgentSwarm::liveCounts() const
{
    LiveCounts counts;
    for (const auto &agent : m_agents) {
        counts.updates += agent->updatesSent;
        counts.thumbnails += agent->thumbnailsSent;
        if (agent->liveOn) {
            // Each agent counts in the mode of its last LVSTART, and only until LVSTOP.
            counts.updateStreams += agent->thumbnailBox.isEmpty() ? 1 : 0;
            counts.thumbnailStreams += agent->thumbnailBox.isEmpty() ? 0 : 1;
        }
    }
    counts.updateBytes = m_liveUpdateBytes;
    counts.thumbnailBytes = m_thumbnailBytes;
    counts.thumbnailBox = m_lastThumbnailBox;
    return counts;
}

qint64 AgentSwarm::lastArrivalNs(const QString &command) const
{
    qint64 latest = 0;
    for (const auto &agent : m_agents)
        latest = std::max(latest, agent->lastAt.value(command));
    return latest;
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

QList<QByteArray> MakeLiveUpdates(const QImage &screen, QRect area, int count, int sharpQuality,
                                  int movingQuality)
{
    // RGB32 gives 4 bytes a pixel, which the pointer arithmetic in encodeTiles relies on.
    const QImage image = screen.convertToFormat(QImage::Format_RGB32);
    const int side = TileChanges::kTileSize;
    QList<QRect> tiles;
    // The last row and column of tiles are cut short where the screen ends, so the tiles cover it
    // exactly without overlap.
    for (int y = 0; y < image.height(); y += side)
        for (int x = 0; x < image.width(); x += side)
            tiles << QRect(x, y, std::min(side, image.width() - x),
                           std::min(side, image.height() - y));
    JpegEncoder encoder;
    // The tiles of picture, placed at at on the screen, that lie in which.
    const auto encodeTiles = [&](const QImage &picture, QPoint at, const QList<QRect> &which,
                                 int quality, LiveUpdate &update) {
        for (const QRect &tile : which) {
            // The tile's screen position made relative to the picture, which covers the screen
            // from at onwards.
            const QPoint in = tile.topLeft() - at;
            const QByteArrayView jpeg =
                encoder.encode(picture.constBits() + in.y() * picture.bytesPerLine() + in.x() * 4,
                               tile.width(), tile.height(), picture.bytesPerLine(), quality);
            // One failed tile ends the whole call with an empty list.
            if (jpeg.isEmpty())
                return false;
            update.tiles.append({tile, jpeg.toByteArray()});
        }
        return true;
    };

    QList<QByteArray> bodies;
    LiveUpdate whole{image.size(), true, {}, {}, {}};
    if (!encodeTiles(image, QPoint(), tiles, sharpQuality, whole))
        return {};
    bodies << EncodeLiveUpdate(whole);

    // The film: the tiles that meet area, showing another part of the picture each time.
    QList<QRect> moving;
    // The bounding rectangle of the moving tiles; each film frame is cut at its size.
    QRect covered;
    for (const QRect &tile : std::as_const(tiles))
        if (tile.intersects(area)) {
            moving << tile;
            covered |= tile;
        }
    if (moving.isEmpty())
        return bodies;
    // The positions where a frame of covered's size fits inside the screen. For example, a
    // 1920-wide screen and a 640-wide covered area give 1281 positions, x from 0 to 1280.
    const int roomX = std::max(1, image.width() - covered.width() + 1);
    const int roomY = std::max(1, image.height() - covered.height() + 1);
    for (int k = 1; k <= count; ++k) {
        // Each update pans 24 px right and 8 px down from the last, wrapping inside the room.
        const QPoint from((covered.x() + 24 * k) % roomX, (covered.y() + 8 * k) % roomY);
        // The cut frame is placed at covered's top-left, so each moving tile maps onto the same
        // offset within it.
        const QImage frame = image.copy(QRect(from, covered.size()));
        LiveUpdate update{image.size(), false, {}, {}, {}};
        if (!encodeTiles(frame, covered.topLeft(), moving, movingQuality, update))
            return {};
        bodies << EncodeLiveUpdate(update);
    }
    // One empty body makes the whole result empty.
    if (std::any_of(bodies.cbegin(), bodies.cend(),
                    [](const QByteArray &b) { return b.isEmpty(); }))
        return {};
    return bodies;
}

QList<QByteArray> MakeThumbnails(const QList<QImage> &pictures, QSize box, int quality)
{
    JpegEncoder encoder;
    QList<QByteArray> jpegs;
    for (const QImage &picture : pictures) {
        // KeepAspectRatio fits the box: a 1920x1080 picture in a 160x160 box becomes 160x90.
        const QImage small = picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_RGB32);
        jpegs << encoder.encode(small, quality).toByteArray();
        // An empty encoding makes the whole result empty.
        if (jpegs.constLast().isEmpty())
            return {};
    }
    return jpegs;
}

} // namespace corvela
