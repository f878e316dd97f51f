#pragma once
// The console's side of the teacher links: the listener on the classroom port and one line
// channel per agent, keyed by the computer it named. Runs on the console's network thread;
// the computer list hears of it through queued signals and reaches it through queued calls,
// so each connection's lines are handled in the order they came and sent in the order the
// list asked.

#include "console/live_screens.h"
#include "console/show_cache.h"
#include "images/jpeg_codec.h"
#include "platform/network/tcp_listener.h"
#include "wire/line_channel.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

class QSocketNotifier;

namespace corvela {

class ArpTable;
class ClassroomTls;

// One line for the agent of a computer.
struct OutgoingLine
{
    QString computer;
    QString command;
    QString argument;
};

// What one console holds at most, well above any classroom, so that a flood of
// connections cannot take the descriptors and memory the real agents need.
struct AgentServerLimits
{
    int nameTimeoutMs = 30000;     // a connection must name its computer by then
    int takeOverSilenceMs = 15000; // a computer's connection silent this long may be replaced
    // In total. At the cap, an address holding few connections still gets in: a connection
    // of an address holding many that has not named a computer yet makes room for it.
    int maxConnections = 4096;
    int maxPerPeer = 256; // from one address (a terminal server holds many sessions)
    // Frames being read at once: over all connections, and of one connection (a frame
    // announced larger is read past). Taken as the bytes arrive.
    qint64 frameBytes = 128 * 1024 * 1024;
    qint64 frameBytesPerComputer = 32 * 1024 * 1024;
    // A frame body must arrive at this rate at least, over each window of this length, or
    // its connection ends (a slow student network does well over a hundred kB a second).
    int frameMinBytesPerSecond = 8192;
    int frameRateWindowMs = 5000;
    // Computers the list does not hold yet, named from one address in a minute (a terminal
    // server's sessions fit), and the computers the list holds at most: a stranger naming a
    // new computer on every connection fills no list.
    int newComputersPerPeerPerMinute = 64;
    int maxComputers = 2000;
};

// What the console does with a computer's frames besides handing them on as they came.
class AgentServer : public QObject
{
    Q_OBJECT
public:
    using Limits = AgentServerLimits;

    explicit AgentServer(const ArpTable &arp, Limits limits = {}, QObject *parent = nullptr);
    ~AgentServer() override;

    // Classroom mode: only agents that hold the classroom key take part, over TLS keyed by it
    // (see wire/classroom_key.h). A plain agent is read up to its NAME, reported through
    // untrustedPeer() and closed; a peer that fails the keyed handshake is reported and closed
    // too. Neither ever gets a line to the list. Call before listen().
    void setClassroomKey(const QByteArray &key);

    // Listens at address (all IPv4 addresses by default) and port. False with the reason when
    // the port cannot be had.
    bool listen(quint16 port, QString *error,
                const QHostAddress &address = QHostAddress(QHostAddress::AnyIPv4));
    // Stops listening and closes every connection, without further signals.
    void closeAll();

    // Writes each line to the connection that speaks for its computer now; lines for a
    // computer without one are dropped. SCSTART lets the connection send screen frames from
    // then on; after SCSTOP they are read and dropped.
    void send(const QList<OutgoingLine> &lines);
    // Closes the connection that speaks for the computer, and forgets the computer on every
    // connection that once named it.
    void dropComputer(const QString &computer);

    // How the computer's frames are decoded from now on (nothing: handed on undecoded).
    void setDecoding(const QString &computer, FrameDecoding decoding);
    // The box thumbnails are decoded for; empty for none.
    void setThumbnailSize(QSize size) { m_thumbnailSize = size; }
    // Where live updates are drawn (before the thread starts; kept by the caller, which
    // outlives every connection here).
    void setLiveScreens(LiveScreens *screens) { m_liveScreens = screens; }
    // The computer's live screen could not be drawn: LVSTART on its connection of now.
    void resyncLive(const QString &computer);
    // The live screens are done with one of the computer's pictures.
    void liveDone(const QString &computer);

    // Live pictures of one computer handed to the live screens and not yet done: an agent
    // sends one per request, a few when requests cross; more is a peer that floods.
    static constexpr int kMaxLiveInFlight = 4;

    // Checks every computer's connection for silence: one that has sent nothing for limitMs is
    // not responding until its next line. Only changes are reported (respondingChanged).
    void checkSilence(qint64 limitMs);
    // The hardware address the computer list remembers for each computer: a connection from
    // it takes a computer's name over from a live connection of another address.
    void setRememberedMacs(QHash<QString, QString> macs) { m_rememberedMacs = std::move(macs); }
    // The computers the list holds now; a name not among them is a new computer.
    void setKnownComputers(QSet<QString> computers) { m_knownComputers = std::move(computers); }
    // A computer's first known address in this run; one remembered already stays.
    void rememberMac(const QString &computer, const QString &mac)
    {
        if (!mac.isEmpty() && !m_rememberedMacs.contains(computer))
            m_rememberedMacs.insert(computer, mac);
    }

    // Open connections, named or not. Safe to read from any thread.
    int connectionCount() const { return m_connectionCount.load(); }

    // Showing a screen to the class. Each computer listed gets "SHSTART argument" on its
    // connection of now, and on each that names it later while the show lasts, once it said
    // SHOW 1; then the shown screen: a whole picture at once, and from then on every update
    // published. Updates are kept (ShowCache) and written the same for every student who is up
    // to date; a student whose connection still holds more than kShowBacklogBytes unsent, or
    // whose turn comes when the room's share of the network (setShowRates()) is spent, is
    // skipped and gets, once it has room, the newest picture of each tile it lacks in one
    // update. fresh: a new shown screen (the cache starts again with the next whole screen).
    // relay: the computer whose live stream is the shown screen (its LVDATA bodies are
    // published as they come, and the next pulled at the show's rate); empty for none.
    void startShow(const QStringList &computers, const QString &argument, bool fresh,
                   const QString &relay = {});
    // The bytes a second one student may get of the show (the relay's pace), and all of them
    // together: beyond that, students wait their turn and then get what they lack in one.
    void setShowRates(qint64 studentBytesPerSecond, qint64 roomBytesPerSecond);
    // SHSTOP to the computers listed; the show ends with the last of them.
    void stopShow(const QStringList &computers);
    // One update of the shown screen, its body as the source wrote it. One that cannot be kept
    // (see ShowCache::add) is dropped: the source is asked for a whole screen (showResync).
    void publishShow(const QByteArray &body);
    static constexpr qint64 kShowBacklogBytes = 256 * 1024;
    // The kernel's send buffer of a connection once it is shown a screen (a LAN's round trip
    // needs far less).
    static constexpr int kShowSocketBuffer = 256 * 1024;
    // Students are looked at again this often while one waits for room.
    static constexpr int kShowPumpMs = 20;
    // Bytes of the show written so far (to all students together).
    quint64 showBytesWritten() const { return m_showBytesWritten; }

    // A flood of connections costs no disk: at most kWarningsPerSpan lines about connections
    // refused or closed per kWarningSpanMs, then one line with the count of those left out.
    static constexpr int kWarningsPerSpan = 20;
    static constexpr int kWarningSpanMs = 10000;

signals:
    // The first agent ever connected.
    void firstConnection();
    // A new computer was refused because the list holds its most computers (once a run).
    void computerListFull(int computers);
    // Classroom mode: a peer without the classroom's key tried to take part and was refused.
    // address: where it came from; computer: the name a plain agent gave (empty when none came
    // or the peer spoke TLS with another key); keyed: it spoke the keyed link, with another key
    // (else it spoke the plain link). Reported at most once per address in a while.
    void untrustedPeer(const QString &address, const QString &computer, bool keyed);
    // A connection now speaks for the computer (mac: its hardware address, when known).
    void computerConnected(const QString &computer, const QString &mac);
    // The connection that spoke for the computer has ended.
    void computerDisconnected(const QString &computer);
    // The computer's agent went silent (responding false, found by checkSilence()) or spoke
    // again after that. A new connection starts responding and is not reported.
    void respondingChanged(const QString &computer, bool responding);
    // GRAB: the computer's lock screen lost the keyboard or pointer (held false) or holds
    // both again. Reported on changes only; a new connection starts holding them.
    void grabChanged(const QString &computer, bool held);
    // TAMPER: the computer's lock was closed by force this many times in its session. Reported
    // on changes only; a new connection starts at none.
    void lockForcedChanged(const QString &computer, int times);
    // SCSTART: the computer's screen is width x height.
    void screenAnnounced(const QString &computer, int width, int height);
    // LIVE 1: the computer streams its screen live (LVSTART rather than SCSTART).
    void liveAnnounced(const QString &computer);
    // SHOW 1: the computer can show a screen sent to it.
    void showAnnounced(const QString &computer);
    // The shown screen's updates cannot be kept until a whole screen comes.
    void showResync();
    // HEADLESS wayland: the computer's agent runs in a Wayland session, without a display.
    void waylandSessionAnnounced(const QString &computer);

    // A screen frame as it came (JPEG), and decoded as setDecoding() asked.
    void frameReceived(const QString &computer, const QByteArray &jpeg);
    void frameDecoded(const QString &computer, const QImage &image);
    void thumbnailDecoded(const QString &computer, const QImage &image);

private:
    // How a connection came in. Plain: the plain link (no classroom key here). Keying,
    // Keyed: the keyed link, during and after its handshake. Untrusted: a plain agent that
    // came to a console in classroom mode; it is heard only up to its NAME.
    enum class Link : quint8 { Plain, Keying, Keyed, Untrusted };

    struct Connection
    {
        std::unique_ptr<LineChannel> channel;
        Link link = Link::Plain;
        QString computer;          // the computer it speaks for; empty before NAME or once replaced
        quint32 peer = 0;          // IPv4 address, for the per-address count
        qint64 connectedAt = 0;    // ms on m_clock
        qint64 lastHeardAt = 0;    // ms on m_clock: the last line or frame from the agent
        bool named = false;        // sent its NAME (one per connection)
        quint64 bytesAtWindow = 0; // bytes read when the frame's rate window began
        qint64 windowStart = -1;   // ms on m_clock; -1: no frame body being read
        bool silent = false;       // reported as not responding
        QString mac;               // the peer's hardware address, when known
        bool grabLost = false;     // reported GRAB 0
        int lockForced = 0;        // reported TAMPER n
        bool live = false;         // said LIVE 1: streams its screen
        bool wayland = false;      // said HEADLESS wayland: no display to lock or show
        bool canShow = false;      // said SHOW 1
        bool showing = false;      // SHSTART went out on it and no SHSTOP since
        quint64 showAt = 0;        // the number of the shown screen's update it has (ShowCache)
    };

    void onNewConnection(qintptr descriptor);
    // Classroom mode: the first byte tells a TLS handshake from a plain agent's first line.
    void onArrivalReadable(int fd);
    void dropArrival(int fd, const QString &why);
    void count(quint32 peer);
    void uncount(quint32 peer);
    // At the total cap: closes the oldest connection that has not named a computer yet of an
    // address holding at least two more connections than peer, so that an address holding
    // few (a computer of the room, while a stranger holds the rest) gets in. False when there
    // is none.
    bool makeRoomFor(quint32 peer);
    // Takes the descriptor into a socket and a channel of the given link.
    void adopt(qintptr descriptor, quint32 peer, Link link);
    void onKeyed(LineChannel *channel);
    void reportUntrusted(quint32 peer, const QString &computer, bool keyed, const QString &why);
    void sweepUnnamed();
    // Ends connections whose frame body arrives slower than the least rate.
    void checkStalledFrames();
    // Any line or frame from the agent: it responds.
    void heard(LineChannel *channel);
    void onCommand(LineChannel *channel, const QString &command, const QString &argument);
    void onFrame(LineChannel *channel, const QByteArray &jpeg);
    // An LVDATA body: drawn over the computer's screen, then decoded as setDecoding() asked.
    // An update that cannot be read ends the connection; one whose tiles do not decode or do
    // not fit asks for the whole screen again (LVSTART).
    void onLiveUpdate(LineChannel *channel, const QByteArray &body);
    // An LVTHUMB body: a small picture of the screen, for the overview as it is.
    void onLiveThumbnail(LineChannel *channel, const QByteArray &jpeg);
    // The live screens' thread forgets the computer's screen (in order with its updates).
    void forgetLive(const QString &computer);
    // Counts a picture of the computer's handed to the live screens; false (the connection
    // refused) when too many are already on their way.
    bool handOnLive(LineChannel *channel, const QString &computer);
    void onFailed(LineChannel *channel, LineChannel::Error error, const QString &text);
    void name(Connection &connection, const QString &computer);
    void remove(LineChannel *channel);
    // Closes the connection for the reason given (logged), without telling the list unless it
    // spoke for a computer.
    void refuse(LineChannel *channel, const QString &why);
    // Show: SHSTART on the connection, and the whole shown screen as soon as it has room.
    void beginShow(Connection &connection);
    // Writes what the connection lacks of the shown screen when it has room; false when it
    // still waits for room.
    bool pumpShow(Connection &connection);
    void pumpShows();

    const ArpTable &m_arp;
    const Limits m_limits;
    std::unique_ptr<ClassroomTls> m_tls;
    // Classroom mode: connections whose first byte has not come yet, by descriptor.
    struct Arrival
    {
        QSocketNotifier *notifier = nullptr;
        quint32 peer = 0;
        qint64 at = 0; // ms on m_clock
    };
    std::unordered_map<int, Arrival> m_arrivals;
    // When each address was last reported through untrustedPeer() (ms on m_clock).
    QHash<quint32, qint64> m_reportedUntrusted;
    QHash<QString, QString> m_rememberedMacs; // computer -> hardware address the list holds
    QSet<QString> m_knownComputers;
    struct NewComputers
    {
        qint64 since = 0; // ms on m_clock: the start of this address's minute
        int count = 0;
    };
    QHash<quint32, NewComputers> m_newComputers;
    bool m_listFullReported = false;
    void warn(const QString &text);
    void flushLeftOutWarnings();
    QElapsedTimer m_warningSpan;
    int m_warningsInSpan = 0;
    qint64 m_warningsLeftOut = 0;
    bool m_leftOutFlushPending = false;
    TcpListener *m_server;
    QTimer *m_sweep; // ends connections that never named a computer
    QTimer *m_stallCheck;
    // Memory the allocator keeps after many connections ended goes back to the system a
    // while after the first of them (at most once per that while under a steady churn).
    static constexpr int kEndedBeforeRelease = 64;
    static constexpr int kReleaseDelayMs = 5000;
    // The screen shown to the class (see startShow()).
    ShowCache m_showCache;
    QSet<QString> m_showTo;
    QString m_showArgument;
    QByteArray m_showLatest;                   // the newest update's body, as published
    QHash<quint64, QByteArray> m_showCatchUps; // bodies since a number, made for this update
    QTimer *m_showPump;
    quint64 m_showBytesWritten = 0;
    QString m_showRelay;
    qint64 m_showRate = 375'000;
    qint64 m_showRoomRate = 5'000'000;
    double m_showTokens = 0; // bytes the room may send now (below 0: none)
    QElapsedTimer m_showTokenClock;
    std::size_t m_showTurn = 0; // where the next round starts
    QTimer *m_relayPull;        // the relay's next update, after the last one's bytes at the rate
    QTimer *m_release;
    int m_endedSinceRelease = 0;
    QElapsedTimer m_clock;
    FrameBudget m_frameBudget;
    QHash<quint32, int> m_perPeer;
    std::set<std::pair<int, quint32>> m_peersByCount; // (connections, address), most last
    std::unordered_map<const LineChannel *, Connection> m_connections;
    QHash<QString, LineChannel *> m_byComputer;
    QHash<QString, FrameDecoding> m_decoding;
    // The last frame of each computer whose frames are decoded, and what it decoded to: a
    // screen that did not change between two frames (a locked room, a student reading) comes
    // as the same bytes again and is not decoded again.
    struct LastFrame
    {
        QByteArray jpeg;
        QImage full;
        QImage thumbnail;
        QSize thumbnailBox;
    };
    QHash<QString, LastFrame> m_lastFrames;
    LiveScreens *m_liveScreens = nullptr; // draws the live updates, on a thread of its own
    QHash<QString, int> m_liveInFlight;   // by computer: pictures handed on, not yet done
    QSize m_thumbnailSize;
    JpegDecoder m_decoder;
    std::atomic<int> m_connectionCount{0};
    bool m_sawConnection = false;
    bool m_closed = false;
};

} // namespace corvela
