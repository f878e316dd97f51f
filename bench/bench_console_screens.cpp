// A classroom sharing its screens with the console: N simulated agents each send a 1920x1080
// JPEG (quality 90, a photo-like screen of its own) every 2 s, as agents do, while the room
// overview window watches every computer, against the whole console core on loopback. The
// windows are the console's own, shown on an offscreen screen of 1920x1080. The agents run in
// a child process of their own, so what is measured is the console's process: the network
// thread reading and decoding the frames, the window thread receiving and painting them.
//   - CPU of the console process, in % of one core (and the window thread's part of it);
//   - thumbnails decoded per second (and frames received per second);
//   - the window thread's event-loop delay (p50, p99, max), over a second stretch as long;
// first with the overview alone, then with the viewer watching one computer at full size too.
//
// With --live the agents stream their screens live instead, as the agent does
// (screens/live_streaming.h): each says LIVE 1, the overview asks each for small pictures
// ("LVSTART thumb;W;H", one a second at most, a JPEG of its own that fits the box, each
// different from the last) and the viewer for the whole stream of the first computer: a
// 1920x1080 screen sent whole first, then updates at most every 33 ms of the 54 tiles of 64x64
// (about 10 % of the screen) where a film plays. Besides the figures above: what the agents
// sent (small pictures and updates a second, bytes a second) and which streams the console
// asked for; the goal for the overview alone is at most 2 % of a core. The frames' figure of
// the mode without --live is the one to compare with.
// --box-first (with --live): the overview asks for its computers' screens before it has laid
// out its tiles, when the core knows no thumbnail box yet (the core then switches them to
// small pictures once the box comes). With this switch it is closed once it has shown every
// computer and opened again with the core given the box first (ConsoleCore::setThumbnailSize):
// the two orders should give the same figures.
// Usage: bench_console_screens [--live [--box-first]] [agents=30] [seconds=30, rounded up to
//        whole periods of 2 s (frames) or 1 s (small pictures)]

#include "bench/agent_swarm.h"
#include "bench/bench_processes.h"
#include "bench/console_bench_support.h"
#include "bench/synthetic_screen.h"
#include "console/console_core.h"
#include "console/remote_desktop_window.h"
#include "console/room_overview.h"
#include "images/jpeg_codec.h"
#include "platform/network/network.h"
#include "platform/system/process_protection.h"
#include "wire/live_update.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace corvela;
using namespace corvela::bench;

namespace {

const QSize kScreen(1920, 1080);
constexpr int kFrameIntervalMs = 2000;
// The live stream: where the film plays (9 x 6 tiles of 510), how many of its pictures the
// agents go through, and the size their small pictures are made from.
const QRect kMovingArea(640, 320, 576, 384);
constexpr int kFilmPictures = 16;
const QSize kThumbnailSource(640, 360);
constexpr int kThumbnailIntervalMs = 1000;
// Agents that come while the overview is open, at the end.
constexpr int kLateAgents = 3;

// What the agents' side has sent of its live streams, as its last "live" line reported it.
struct SwarmCounts
{
    qint64 updates = 0;
    qint64 updateBytes = 0;
    qint64 thumbnails = 0;
    qint64 thumbnailBytes = 0;
    int updateStreams = 0;
    int thumbnailStreams = 0;
    QSize box;
};

QByteArray CountsLine(const AgentSwarm::LiveCounts &c)
{
    return QStringLiteral("live %1 %2 %3 %4 %5 %6 %7 %8\n")
        .arg(c.updates)
        .arg(c.updateBytes)
        .arg(c.thumbnails)
        .arg(c.thumbnailBytes)
        .arg(c.updateStreams)
        .arg(c.thumbnailStreams)
        .arg(c.thumbnailBox.width())
        .arg(c.thumbnailBox.height())
        .toLatin1();
}

// Asks the agents' side for its counts and waits for the answer.
std::optional<SwarmCounts> AskCounts(SwarmProcess &swarm)
{
    const qsizetype answers = swarm.reported().count("live ");
    swarm.send("report\n");
    if (!waitFor([&] { return swarm.reported().count("live ") > answers; }, 5000, 1))
        return std::nullopt;
    const QByteArray &text = swarm.reported();
    const qsizetype at = text.lastIndexOf("live ");
    const QList<QByteArray> fields = text.mid(at, text.indexOf('\n', at) - at).split(' ');
    if (fields.size() != 9)
        return std::nullopt;
    return SwarmCounts{fields[1].toLongLong(),
                       fields[2].toLongLong(),
                       fields[3].toLongLong(),
                       fields[4].toLongLong(),
                       fields[5].toInt(),
                       fields[6].toInt(),
                       QSize(fields[7].toInt(), fields[8].toInt())};
}

// In the agents' side: says "registered" once each of the n agents has its two state lines,
// and from then on has them send keep-alives as real agents do (every agent once per 5 s).
std::unique_ptr<QTimer> ReportWhenRegistered(AgentSwarm &swarm, int n)
{
    auto check = std::make_unique<QTimer>();
    QObject::connect(check.get(), &QTimer::timeout, [&swarm, n, timer = check.get()] {
        if (swarm.countWithLines(2) == n) {
            std::printf("registered\n");
            std::fflush(stdout);
            swarm.setKeepAlive(5000);
            timer->stop();
        }
    });
    check->start(5);
    return check;
}

// The agents' side of --live: the same picture as the frames', streamed; the agents' small
// pictures are their marked screens, two each (the film moved between them).
int runLiveSwarm(quint16 port, int n)
{
    RaiseOpenFileLimit();
    const QImage picture = SyntheticScreen(kScreen);
    const QList<QByteArray> updates = MakeLiveUpdates(picture, kMovingArea, kFilmPictures);
    if (updates.isEmpty()) {
        std::fprintf(stderr, "encoding a live update failed\n");
        return 1;
    }
    qint64 movingBytes = 0;
    for (qsizetype i = 1; i < updates.size(); ++i)
        movingBytes += updates[i].size();
    const std::optional<LiveUpdate> first = DecodeLiveUpdate(updates.first());
    const std::optional<LiveUpdate> second = DecodeLiveUpdate(updates.value(1));
    std::printf("live-update %lld %lld %lld %lld\n", static_cast<long long>(updates.first().size()),
                static_cast<long long>(first ? first->tiles.size() : 0),
                static_cast<long long>(movingBytes / std::max<qsizetype>(1, updates.size() - 1)),
                static_cast<long long>(second ? second->tiles.size() : 0));
    std::fflush(stdout);

    QList<QImage> sources;
    for (int i = 0; i < 2 * n; ++i)
        sources << MarkedScreen(picture, i)
                       .scaled(kThumbnailSource, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    AgentSwarm swarm(QHostAddress::LocalHost, port);
    swarm.setLive(
        updates,
        [sources](QSize box) {
            const QList<QByteArray> jpegs = MakeThumbnails(sources, box);
            qint64 bytes = 0;
            for (const QByteArray &jpeg : jpegs)
                bytes += jpeg.size();
            std::printf("thumbnail-bytes %lld\n",
                        static_cast<long long>(bytes / std::max<qsizetype>(1, jpegs.size())));
            std::fflush(stdout);
            return jpegs;
        },
        33, kThumbnailIntervalMs);
    const auto registered = ReportWhenRegistered(swarm, n);
    const auto input = QuitWhenInputCloses([&](const QByteArray &text) {
        if (text.contains("report")) {
            std::fputs(CountsLine(swarm.liveCounts()).constData(), stdout);
            std::fflush(stdout);
        }
        if (text.contains("join"))
            swarm.connectAll(kLateAgents, u"LATE"_s);
        if (text.contains("asked")) {
            std::printf("asked %d %d\n", swarm.countWithCommand(u"SCSTART"_s, 1),
                        swarm.countWithCommand(u"LVSTART"_s, 1));
            std::fflush(stdout);
        }
    });
    swarm.connectAll(n);
    return QCoreApplication::exec();
}

// The agents' side: paints and encodes two screens per agent (one picture, marked for each),
// reports "frame-bytes <average>", connects n agents that share their screens when asked,
// and reports "registered" once each has its two state lines; then keep-alives go as real
// agents send them (every agent once per 5 s). Ends when its input closes.
int runSwarm(quint16 port, int n)
{
    RaiseOpenFileLimit();
    const QImage picture = SyntheticScreen(kScreen);
    QList<QByteArray> frames;
    qint64 bytes = 0;
    JpegEncoder encoder;
    // Two pictures per agent, sent in turn: every frame differs from the one before, as on
    // a screen where something moves, so that no frame is cheaper to show than a new one.
    for (int i = 0; i < 2 * n; ++i) {
        frames.append(encoder.encode(MarkedScreen(picture, i), 90).toByteArray());
        if (frames.constLast().isEmpty()) {
            std::fprintf(stderr, "encoding failed: %s\n", qPrintable(encoder.errorText()));
            return 1;
        }
        bytes += frames.constLast().size();
    }
    std::printf("frame-bytes %lld\n", static_cast<long long>(bytes / std::max(1, 2 * n)));
    std::fflush(stdout);

    AgentSwarm swarm(QHostAddress::LocalHost, port);
    swarm.setScreen(kScreen, frames, kFrameIntervalMs);
    const auto registered = ReportWhenRegistered(swarm, n);
    const auto input = QuitWhenInputCloses();
    swarm.connectAll(n);
    return QCoreApplication::exec();
}

// What the console has delivered to the window thread so far.
struct Deliveries
{
    int periodMs = kFrameIntervalMs; // of the agents' pictures
    qint64 frames = 0;               // frames as they came
    qint64 thumbnails = 0;           // decoded for the overview
    qint64 viewedThumbnails = 0;     // of them, the viewed computer's
    qint64 viewed = 0;               // decoded at full size for the viewer
    const TComputer *viewedComputer = nullptr;
    // The agents began sharing at one moment, so their pictures come in a burst once a period:
    // a burst begins with a thumbnail after a quiet quarter of a period. (The viewed
    // computer's come with its stream, and do not count.)
    QElapsedTimer clock;
    qint64 lastThumbnailMs = -kFrameIntervalMs;
    qint64 burstStartMs = 0;
    int bursts = 0;

    void thumbnail(const TComputer *computer)
    {
        ++thumbnails;
        if (computer && computer == viewedComputer) {
            ++viewedThumbnails;
            return;
        }
        const qint64 now = clock.elapsed();
        if (now - lastThumbnailMs > periodMs / 4) {
            burstStartMs = now;
            ++bursts;
        }
        lastThumbnailMs = now;
    }
};

// One phase, with the console doing what it does: first CPU and deliveries with nothing of
// the benchmark's own running, then the loop delay in a stretch of its own (the probe's 500
// wake-ups a second cost the window thread a few % of a core, which are not the console's).
// Each stretch starts half a period after a burst began and lasts whole periods, so that every
// run holds as many bursts. goalPercent: the goal for the process's CPU (0: none); swarm: the
// agents' side, asked for what it sent (live streams only; without it, frames).
void measure(const char *title, int seconds, const Deliveries &deliveries, bool viewer,
             double goalPercent, SwarmProcess *swarm)
{
    const int periodMs = deliveries.periodMs;
    const int bursts = deliveries.bursts;
    waitFor([&] { return deliveries.bursts > bursts; }, 3 * periodMs, 10);
    idle(int(
        std::max<qint64>(0, deliveries.burstStartMs + periodMs / 2 - deliveries.clock.elapsed())));
    const int stretchMs = (seconds * 1000 + periodMs - 1) / periodMs * periodMs;

    const std::optional<SwarmCounts> sentBefore =
        swarm ? AskCounts(*swarm) : std::optional<SwarmCounts>();
    const Deliveries before = deliveries;
    const double processBefore = cpuSeconds(RUSAGE_SELF);
    const double windowBefore = cpuSeconds(RUSAGE_THREAD);
    QElapsedTimer timer;
    timer.start();
    idle(stretchMs);
    const double elapsed = double(timer.nsecsElapsed()) / 1e9;
    const double process = (cpuSeconds(RUSAGE_SELF) - processBefore) / elapsed * 100.0;
    const double window = (cpuSeconds(RUSAGE_THREAD) - windowBefore) / elapsed * 100.0;
    const Deliveries after = deliveries;
    const std::optional<SwarmCounts> sentAfter =
        swarm ? AskCounts(*swarm) : std::optional<SwarmCounts>();

    LoopDelayProbe probe; // the stretch before ended between two bursts
    probe.start();
    idle(stretchMs);
    probe.stop();
    const double p99 = percentile(probe.delaysMs, 0.99);

    std::printf("%s, over 2 x %.1f s\n", title, elapsed);
    if (!swarm) // the frames' figure, as it has always been printed
        std::printf("  console process CPU             %.2f %% of a core (window thread %.2f %%)"
                    "   goal < %g %%%s\n",
                    process, window, goalPercent, process < goalPercent ? "" : "  MISSED");
    else if (goalPercent > 0)
        std::printf("  console process CPU             %.2f %% of a core (window thread %.2f %%)"
                    "   goal: at most %g %% of a core%s\n",
                    process, window, goalPercent, process <= goalPercent ? "" : "  MISSED");
    else
        std::printf("  console process CPU             %.2f %% of a core (window thread %.2f %%)\n",
                    process, window);
    std::printf("  window thread's loop delay      p50 %.2f ms, p99 %.2f ms, max %.2f ms"
                " (%zu probes)   goal p99 < 20 ms%s\n",
                percentile(probe.delaysMs, 0.5), p99, percentile(probe.delaysMs, 1.0),
                probe.delaysMs.size(), p99 < 20.0 ? "" : "  MISSED");
    const qint64 others =
        (after.thumbnails - after.viewedThumbnails) - (before.thumbnails - before.viewedThumbnails);
    if (swarm)
        std::printf("  thumbnails decoded              %.2f per s (the viewed computer's %.2f per "
                    "s besides)\n",
                    double(others) / elapsed,
                    double(after.viewedThumbnails - before.viewedThumbnails) / elapsed);
    else
        std::printf("  thumbnails decoded              %.2f per s (frames received %.2f per s)\n",
                    double(after.thumbnails - before.thumbnails) / elapsed,
                    double(after.frames - before.frames) / elapsed);
    if (viewer)
        std::printf("  full-size frames decoded        %.2f per s\n",
                    double(after.viewed - before.viewed) / elapsed);
    if (sentBefore && sentAfter) {
        const SwarmCounts &a = *sentBefore;
        const SwarmCounts &b = *sentAfter;
        std::printf("  agents sent                     %.2f small pictures per s (%.1f KB/s), "
                    "%.2f updates per s (%.1f KB/s)\n",
                    double(b.thumbnails - a.thumbnails) / elapsed,
                    double(b.thumbnailBytes - a.thumbnailBytes) / elapsed / 1024.0,
                    double(b.updates - a.updates) / elapsed,
                    double(b.updateBytes - a.updateBytes) / elapsed / 1024.0);
        std::printf("  streams the console asked for   %d of small pictures, %d of updates\n",
                    b.thumbnailStreams, b.updateStreams);
    } else if (swarm) {
        std::printf("  agents sent                     (no report from the agents' side)\n");
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The agents' pictures have text in them: fonts need a QGuiApplication, not a display.
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--swarm") == 0) {
        QGuiApplication app(argc, argv);
        const quint16 port = quint16(QString::fromLocal8Bit(argv[2]).toUInt());
        const int n = QString::fromLocal8Bit(argv[3]).toInt();
        return argc == 5 && std::strcmp(argv[4], "live") == 0 ? runLiveSwarm(port, n)
                                                              : runSwarm(port, n);
    }
    // The console's windows on a screen of their own, offscreen, as large as the agents'
    // (unless the platform is chosen from outside).
    QTemporaryDir dir;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        const QJsonObject screen{{u"name"_s, u"teacher"_s},
                                 {u"x"_s, 0},
                                 {u"y"_s, 0},
                                 {u"width"_s, kScreen.width()},
                                 {u"height"_s, kScreen.height()},
                                 {u"logicalDpi"_s, 96},
                                 {u"logicalBaseDpi"_s, 96},
                                 {u"dpr"_s, 1}};
        QFile screens(dir.filePath(u"screens.json"_s));
        if (screens.open(QIODevice::WriteOnly))
            screens.write(QJsonDocument(QJsonObject{{u"screens"_s, QJsonArray{screen}}}).toJson());
        screens.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens.fileName()));
    }
    QApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    const bool live = arguments.removeAll(u"--live"_s) > 0;
    const bool boxFirst = arguments.removeAll(u"--box-first"_s) > 0;
    const int n = std::max(1, arguments.size() > 1 ? arguments.at(1).toInt() : 30);
    const int seconds = std::max(1, arguments.size() > 2 ? arguments.at(2).toInt() : 30);
    RaiseOpenFileLimit();

    NoArp arp;
    const ConsoleCore::Options options = LoopbackConsoleOptions(dir.path());
    const quint16 port = options.port;
    ConsoleCore core(arp, options);
    if (!core.start()) {
        std::fprintf(stderr, "console did not start: %s\n", qPrintable(core.listenError()));
        return 1;
    }
    TFRoomOverview overview(core);
    TFRemoteDesktop viewer(core);

    Deliveries deliveries;
    deliveries.periodMs = live ? kThumbnailIntervalMs : kFrameIntervalMs;
    deliveries.lastThumbnailMs = -deliveries.periodMs;
    deliveries.clock.start();
    QSet<const TComputer *> shown; // computers with at least one thumbnail
    QSize thumbnailSize;
    QObject::connect(&core, &ConsoleCore::frameReceived, &core,
                     [&](TComputer *, const QByteArray &) { ++deliveries.frames; });
    QObject::connect(&core, &ConsoleCore::thumbnailDecoded, &core,
                     [&](TComputer *computer, const QImage &image) {
                         deliveries.thumbnail(computer);
                         shown.insert(computer);
                         thumbnailSize = image.size();
                     });
    QObject::connect(&core, &ConsoleCore::frameDecoded, &core,
                     [&](TComputer *, const QImage &) { ++deliveries.viewed; });

    SwarmProcess swarm;
    QStringList swarmArguments{QString::number(port), QString::number(n)};
    if (live)
        swarmArguments << u"live"_s;
    swarm.start(swarmArguments);
    const auto finish = [&](int code) {
        viewer.close();
        overview.close();
        swarm.finish();
        core.close();
        return code;
    };
    if (!waitFor([&] { return swarm.reported().contains("registered"); }, 180000, 10)) {
        std::fprintf(stderr, "the agents did not all register\n");
        return finish(1);
    }
    // What the agents' side reported of its pictures, by the line's first word.
    const auto reportedNumbers = [&](const QByteArray &word) {
        QList<qint64> numbers;
        for (const QByteArray &line : swarm.reported().split('\n'))
            if (line.startsWith(QByteArray(word + ' ')))
                for (const QByteArray &field : line.split(' '))
                    if (field != word && !field.isEmpty())
                        numbers << field.toLongLong();
        return numbers;
    };
    if (live) {
        int liveComputers = 0;
        for (int i = 0; i < core.count(); ++i)
            liveComputers += core.isLive(core.at(i)) ? 1 : 0;
        if (liveComputers != n) {
            std::fprintf(stderr, "%d of %d computers are live\n", liveComputers, n);
            return finish(1);
        }
    }

    // The overview opens: it asks every (ticked) computer for its screen, decoded at the
    // scale that fills its tiles (frames), or for small pictures (live).
    QElapsedTimer timer;
    timer.start();
    overview.show();
    bool allShown = waitFor([&] { return shown.size() == n; }, 60000, 10);
    qint64 firstMs = timer.elapsed();
    const auto tile = overview.tile(core.at(0));
    const QSize box = tile ? tile->pictureBox.size() : QSize();

    if (live) {
        const QList<qint64> update = reportedNumbers("live-update");
        std::printf(
            "agents                            %d, each a live %dx%d screen: whole %lld KB "
            "(%lld tiles), then updates of %lld tiles of %lld KB at most every 33 ms\n",
            n, kScreen.width(), kScreen.height(), static_cast<long long>(update.value(0) / 1024),
            static_cast<long long>(update.value(1)), static_cast<long long>(update.value(3)),
            static_cast<long long>(update.value(2) / 1024));
        std::printf("every computer's first thumbnail  %lld ms%s\n", firstMs,
                    allShown ? "" : " (timed out)");
        const std::optional<SwarmCounts> first = AskCounts(swarm);
        if (first)
            std::printf("streams the overview asked for    %d of small pictures, %d of updates\n",
                        first->thumbnailStreams, first->updateStreams);
        if (boxFirst && allShown) {
            // Closed (LVSTOP to every computer) and opened again with the core knowing the
            // box before the overview asks.
            overview.close();
            idle(1500); // what was under way has come
            core.setThumbnailSize(box * overview.devicePixelRatio());
            shown.clear();
            timer.restart();
            overview.show();
            allShown = waitFor([&] { return shown.size() == n; }, 60000, 10);
            firstMs = timer.elapsed();
            std::printf("opened again, the box given first %lld ms to every computer's first "
                        "thumbnail%s\n",
                        firstMs, allShown ? "" : " (timed out)");
        }
        const QList<qint64> small = reportedNumbers("thumbnail-bytes");
        const std::optional<SwarmCounts> sent = AskCounts(swarm);
        std::printf("overview                          %dx%d, tiles of %dx%d, thumbnails shown at "
                    "%dx%d\n",
                    overview.width(), overview.height(), box.width(), box.height(),
                    thumbnailSize.width(), thumbnailSize.height());
        if (sent && !sent->box.isEmpty())
            std::printf("small pictures asked for          %dx%d, %lld bytes on average\n",
                        sent->box.width(), sent->box.height(),
                        static_cast<long long>(small.value(0)));
        else
            std::printf("small pictures asked for          none\n");
        if (sent && sent->updateStreams > 0)
            std::printf("NOTE: the overview alone asked %d computers for their whole stream "
                        "(LVSTART without thumb): it asks before it has laid out its tiles, so "
                        "the core knows no thumbnail box yet\n",
                        sent->updateStreams);
    } else {
        const qint64 frameBytes = reportedNumbers("frame-bytes").value(0);
        std::printf(
            "agents                            %d, each a %dx%d frame of %lld KB every %d ms\n", n,
            kScreen.width(), kScreen.height(), static_cast<long long>(frameBytes / 1024),
            kFrameIntervalMs);
        std::printf("overview                          %dx%d, tiles of %dx%d, thumbnails decoded "
                    "at %dx%d\n",
                    overview.width(), overview.height(), box.width(), box.height(),
                    thumbnailSize.width(), thumbnailSize.height());
        std::printf("every computer's first thumbnail  %lld ms%s\n", firstMs,
                    allShown ? "" : " (timed out)");
    }
    if (!allShown)
        return finish(1);
    measure("overview open", seconds, deliveries, false, live ? 2.0 : 10.0,
            live ? &swarm : nullptr);

    // The viewer opens on the first computer as well, at full size.
    TComputer *viewed = core.at(0);
    deliveries.viewedComputer = viewed;
    const qint64 viewedBefore = deliveries.viewed;
    viewer.ARemoteDesktopExecute(viewed);
    if (!waitFor([&] { return deliveries.viewed > viewedBefore; }, 30000, 10)) {
        std::fprintf(stderr, "the viewer got no frame\n");
        return finish(1);
    }
    // The agent answered with a frame out of the rhythm; its thumbnail follows.
    idle(kFrameIntervalMs / 4);
    std::printf("viewer                            %dx%d%s\n", viewer.width(), viewer.height(),
                viewer.isFullScreenMode() ? ", full-screen mode" : "");
    measure(qPrintable(u"overview open, and the viewer on %1 at full size"_s.arg(viewed->Name)),
            seconds, deliveries, true, live ? 0.0 : 10.0, live ? &swarm : nullptr);

    if (live) {
        // A few computers come while the overview is open: how their screens are asked for.
        swarm.send("join\n");
        const bool joined = waitFor(
            [&] {
                int online = 0;
                for (int i = 0; i < core.count(); ++i)
                    online += core.at(i)->online() ? 1 : 0;
                return online == n + kLateAgents;
            },
            10000, 10);
        idle(1000); // their first answers
        const qsizetype answers = swarm.reported().count("asked ");
        swarm.send("asked\n");
        waitFor([&] { return swarm.reported().count("asked ") > answers; }, 5000, 1);
        const QList<qint64> asked = reportedNumbers("asked");
        const qsizetype last = asked.size() - 2;
        const qint64 frames = last >= 0 ? asked[last] : -1;
        const qint64 streams = last >= 0 ? asked[last + 1] - n : -1;
        std::printf("computers joining the open overview %d%s: %lld asked for frames (SCSTART), "
                    "%lld for a live stream (LVSTART)\n",
                    kLateAgents, joined ? "" : " (not all came)", static_cast<long long>(frames),
                    static_cast<long long>(streams));
        if (streams < kLateAgents)
            std::printf("NOTE: a live computer that joined while the overview was open was left "
                        "with frames (asked before the console read its LIVE 1, and never "
                        "switched to the stream)\n");
    }
    return finish(0);
}
