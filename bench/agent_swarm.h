#pragma once
// A load generator: N simulated agents on loopback, each with its own connection, key
// exchange and NAME, counting what the console sends them, and sharing a screen when asked to
// (with setScreen()) or streaming it live (with setLive()). With a classroom key
// (setClassroomKey()) each one talks over the keyed link as a real agent in classroom mode
// does. Every connection writes without delay (TCP_NODELAY), as the agent's link is meant to.
// Event-driven on the thread it lives on; used by the console benchmarks and reusable by
// other load tests.

#include "images/jpeg_codec.h"
#include "screens/live_canvas.h"
#include "wire/line_channel.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace corvela {

class ClassroomTls;

class AgentSwarm : public QObject
{
    Q_OBJECT
public:
    AgentSwarm(QHostAddress host, quint16 port, QObject *parent = nullptr);
    ~AgentSwarm() override;

    // The JPEGs of a live stream's small pictures for a box the console asked for, each
    // fitting it; called once per box.
    using ThumbnailMaker = std::function<QList<QByteArray>(QSize box)>;

    // Classroom mode for the connections opened from now on: TLS keyed by key (empty: the
    // plain link again). Each agent starts its session (key, NAME) only once the handshake has
    // proved that the console holds the key, as the real agent does.
    void setClassroomKey(const QByteArray &key);

    // Opens n connections; each names itself "<prefix><index>" as soon as it stands.
    void connectAll(int n, const QString &prefix = QStringLiteral("SIM"));
    void disconnectAll();

    int size() const { return int(m_agents.size()); }
    // Watching a shown screen, for the connections opened from now on: each agent says
    // "SHOW 1" after its NAME and reads the SHDATA bodies the console sends (counted). The first
    // agent also draws them (screens/live_canvas.h) and, whenever the middle of marker on the
    // shown screen turns mostly red or mostly blue, calls onMarker(red, ns of the monotonic
    // clock of that moment).
    void setShow(QRect marker, std::function<void(bool red, qint64 ns)> onMarker);
    struct ShowCounts
    {
        QList<qint64> updates; // per agent
        qint64 bytes = 0;      // over all agents
    };
    ShowCounts showCounts() const;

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
    // The live stream as the agent streams it (screens/live_streaming.h), for the connections
    // opened from now on: each agent says "LIVE 1" right after its NAME. LVSTART is answered
    // with updates.first(), which should be a whole screen (wire/live_update.h), and each LVNEXT
    // after it with the next of the others (an agent's k-th is updates[1 + (i + k) % (size -
    // 1)] for agent i, so that the agents are at different places of the same moving picture;
    // with a single update, always that one), one update at most every minIntervalMs.
    // "LVSTART thumb;W;H" (W and H 16 to 1024, else it asks for the updates) is answered, as is
    // each LVNEXT after it, with "LVTHUMB n" and a small JPEG, at most one every
    // thumbnailIntervalMs: the pictures come from thumbnails(box) once per box, and agent i's
    // k-th is picture (i + k * N) % count as for setScreen()'s frames; with 2N pictures each
    // differs from the one before (the screen always changes). An update or picture waits
    // while bytes of the last are still leaving, as the agent's do. LVSTOP ends either. Without
    // updates (as at first) the agents do not stream; without thumbnails "LVSTART thumb" gets no
    // answer. An agent streams whether or not setScreen() was called too; SCSTART is answered
    // only after setScreen(), as before.
    void setLive(QList<QByteArray> updates, ThumbnailMaker thumbnails, int minIntervalMs = 33,
                 int thumbnailIntervalMs = 1000);
    // The same, with small pictures made beforehand for whatever box is asked.
    void setLive(QList<QByteArray> updates, QList<QByteArray> thumbnails, int minIntervalMs = 33,
                 int thumbnailIntervalMs = 1000);

    // What the agents have sent of their live streams since they connected, and the streams
    // the console asked for: each agent counts as in the mode its last LVSTART asked for until
    // LVSTOP.
    struct LiveCounts
    {
        qint64 updates = 0; // LVDATA
        qint64 updateBytes = 0;
        qint64 thumbnails = 0; // LVTHUMB
        qint64 thumbnailBytes = 0;
        int updateStreams = 0;    // agents streaming updates now
        int thumbnailStreams = 0; // agents sending small pictures now
        QSize thumbnailBox;       // the box of the last "LVSTART thumb" (empty: none)
    };
    LiveCounts liveCounts() const;

    // When the command last reached an agent, the latest over all agents that have had it, in
    // nanoseconds of the monotonic clock (std::chrono::steady_clock, the same in every process
    // of this machine); 0 when none has. Once every agent has had its k-th of a command and no
    // (k+1)-th was sent yet, this is when the last of them got it.
    qint64 lastArrivalNs(const QString &command) const;

private:
    // One simulated agent: its connection and what came over it.
    struct Agent
    {
        LineChannel *channel = nullptr; // a child of the swarm
        int index = 0;                  // its place in the swarm
        int lines = 0;                  // lines received after the console's key
        QHash<QString, int> commands;   // how often each command came
        QHash<QString, qint64> lastAt;  // ns of the monotonic clock each command last came
        std::unique_ptr<QTimer> screen; // the frame rhythm while sharing
        qint64 framesSent = 0;
        // The live stream.
        bool live = false;                // said LIVE 1
        std::unique_ptr<QTimer> liveWait; // until the next update or picture may go
        QElapsedTimer sinceSent;          // since the last update or picture went
        bool liveOn = false;              // between LVSTART and LVSTOP
        bool liveAsked = false;           // LVSTART or LVNEXT wants one
        bool wholeNext = true;            // the next update is the whole screen
        QSize thumbnailBox;               // small pictures of this size; empty: updates
        qint64 updatesSent = 0;
        qint64 thumbnailsSent = 0;
        // A shown screen.
        qint64 showUpdates = 0;
        qint64 showBytes = 0;
    };
    void onShowUpdate(Agent &agent, const QByteArray &body);

    void onCommand(Agent &agent, const QString &command, const QString &argument);
    void startSharing(Agent &agent);
    void sendFrame(Agent &agent);
    void startLive(Agent &agent, const QString &argument);
    // Sends the update or picture asked for once the pace and the socket allow.
    void trySendLive(Agent &agent);
    void waitLive(Agent &agent, int ms);
    const QList<QByteArray> &thumbnailsFor(QSize box);

    QHostAddress m_host;
    quint16 m_port;
    std::unique_ptr<ClassroomTls> m_tls; // classroom mode
    QTimer m_keepAlive;
    std::size_t m_nextEcho = 0;
    QSize m_screenSize;
    QList<QByteArray> m_frames;
    int m_frameIntervalMs = 2000;
    QList<QByteArray> m_liveUpdates;
    ThumbnailMaker m_makeThumbnails;
    std::map<std::pair<int, int>, QList<QByteArray>> m_thumbnails; // by box
    int m_liveIntervalMs = 33;
    int m_thumbnailIntervalMs = 1000;
    qint64 m_liveUpdateBytes = 0;
    qint64 m_thumbnailBytes = 0;
    QSize m_lastThumbnailBox;
    std::vector<std::unique_ptr<Agent>> m_agents;
    bool m_show = false;
    QRect m_marker;
    std::function<void(bool, qint64)> m_onMarker;
    std::unique_ptr<LiveCanvas> m_canvas; // the first agent's copy of the shown screen
    std::unique_ptr<JpegDecoder> m_decoder;
    int m_markerShown = -1; // 1 red, 0 blue, -1 neither yet
};

// The bodies of a live stream of screen (RGB32) in which area keeps changing, as the agent
// sends them: first the whole screen, every tile (TileChanges::kTileSize) at the sharp
// quality, then count updates of the tiles that meet area, each showing area panned a little
// further over the screen (a film playing there) at the moving quality. Empty when a tile does
// not encode.
QList<QByteArray> MakeLiveUpdates(const QImage &screen, QRect area, int count,
                                  int sharpQuality = 85, int movingQuality = 50);
// Small pictures for setLive(): each of pictures scaled to fit the box (smoothly, as the
// agent does) and encoded at quality.
QList<QByteArray> MakeThumbnails(const QList<QImage> &pictures, QSize box, int quality = 75);

} // namespace corvela
