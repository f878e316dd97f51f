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
// Usage: bench_console_screens [agents=30] [seconds=30, rounded up to whole 2 s periods]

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
#include <vector>

using namespace Qt::StringLiterals;
using namespace corvela;
using namespace corvela::bench;

namespace {

const QSize kScreen(1920, 1080);
constexpr int kFrameIntervalMs = 2000;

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
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (swarm.countWithLines(2) == n) {
            std::printf("registered\n");
            std::fflush(stdout);
            swarm.setKeepAlive(5000);
            check.stop();
        }
    });
    check.start(5);
    const auto input = QuitWhenInputCloses();
    swarm.connectAll(n);
    return QCoreApplication::exec();
}

// What the console has delivered to the window thread so far.
struct Deliveries
{
    qint64 frames = 0;     // frames as they came
    qint64 thumbnails = 0; // decoded for the overview
    qint64 viewed = 0;     // decoded at full size for the viewer
    // The agents began sharing at one moment, so their frames come in a burst once a period:
    // a burst begins with a thumbnail after a quiet quarter of a period.
    QElapsedTimer clock;
    qint64 lastThumbnailMs = -kFrameIntervalMs;
    qint64 burstStartMs = 0;
    int bursts = 0;

    void thumbnail()
    {
        ++thumbnails;
        const qint64 now = clock.elapsed();
        if (now - lastThumbnailMs > kFrameIntervalMs / 4) {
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
// run holds as many bursts.
void measure(const char *title, int seconds, const Deliveries &deliveries, bool viewer)
{
    const int bursts = deliveries.bursts;
    waitFor([&] { return deliveries.bursts > bursts; }, 3 * kFrameIntervalMs, 10);
    idle(int(std::max<qint64>(0, deliveries.burstStartMs + kFrameIntervalMs / 2 -
                                     deliveries.clock.elapsed())));
    const int stretchMs =
        (seconds * 1000 + kFrameIntervalMs - 1) / kFrameIntervalMs * kFrameIntervalMs;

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

    LoopDelayProbe probe; // the stretch before ended between two bursts
    probe.start();
    idle(stretchMs);
    probe.stop();
    const double p99 = percentile(probe.delaysMs, 0.99);

    std::printf("%s, over 2 x %.1f s\n", title, elapsed);
    std::printf("  console process CPU             %.2f %% of a core (window thread %.2f %%)"
                "   goal < 10 %%%s\n",
                process, window, process < 10.0 ? "" : "  MISSED");
    std::printf("  window thread's loop delay      p50 %.2f ms, p99 %.2f ms, max %.2f ms"
                " (%zu probes)   goal p99 < 20 ms%s\n",
                percentile(probe.delaysMs, 0.5), p99, percentile(probe.delaysMs, 1.0),
                probe.delaysMs.size(), p99 < 20.0 ? "" : "  MISSED");
    std::printf("  thumbnails decoded              %.2f per s (frames received %.2f per s)\n",
                double(after.thumbnails - before.thumbnails) / elapsed,
                double(after.frames - before.frames) / elapsed);
    if (viewer)
        std::printf("  full-size frames decoded        %.2f per s\n",
                    double(after.viewed - before.viewed) / elapsed);
}

} // namespace

int main(int argc, char **argv)
{
    // The agents' pictures have text in them: fonts need a QGuiApplication, not a display.
    if (argc == 4 && std::strcmp(argv[1], "--swarm") == 0) {
        QGuiApplication app(argc, argv);
        return runSwarm(quint16(QString::fromLocal8Bit(argv[2]).toUInt()),
                        QString::fromLocal8Bit(argv[3]).toInt());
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
    const QStringList arguments = QCoreApplication::arguments();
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
    deliveries.clock.start();
    QSet<const TComputer *> shown; // computers with at least one thumbnail
    QSize thumbnailSize;
    QObject::connect(&core, &ConsoleCore::frameReceived, &core,
                     [&](TComputer *, const QByteArray &) { ++deliveries.frames; });
    QObject::connect(&core, &ConsoleCore::thumbnailDecoded, &core,
                     [&](TComputer *computer, const QImage &image) {
                         deliveries.thumbnail();
                         shown.insert(computer);
                         thumbnailSize = image.size();
                     });
    QObject::connect(&core, &ConsoleCore::frameDecoded, &core,
                     [&](TComputer *, const QImage &) { ++deliveries.viewed; });

    SwarmProcess swarm;
    swarm.start({QString::number(port), QString::number(n)});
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
    qint64 frameBytes = 0;
    for (const QByteArray &line : swarm.reported().split('\n'))
        if (line.startsWith("frame-bytes "))
            frameBytes = line.mid(12).toLongLong();

    // The overview opens: it asks every (ticked) computer for its screen, decoded at the
    // scale that fills its tiles.
    QElapsedTimer timer;
    timer.start();
    overview.show();
    const bool allShown = waitFor([&] { return shown.size() == n; }, 60000, 10);
    const qint64 firstMs = timer.elapsed();
    const auto tile = overview.tile(core.at(0));
    const QSize box = tile ? tile->pictureBox.size() : QSize();

    std::printf("agents                            %d, each a %dx%d frame of %lld KB every %d ms\n",
                n, kScreen.width(), kScreen.height(), static_cast<long long>(frameBytes / 1024),
                kFrameIntervalMs);
    std::printf("overview                          %dx%d, tiles of %dx%d, thumbnails decoded at "
                "%dx%d\n",
                overview.width(), overview.height(), box.width(), box.height(),
                thumbnailSize.width(), thumbnailSize.height());
    std::printf("every computer's first thumbnail  %lld ms%s\n", firstMs,
                allShown ? "" : " (timed out)");
    if (!allShown)
        return finish(1);
    measure("overview open", seconds, deliveries, false);

    // The viewer opens on the first computer as well, at full size.
    TComputer *viewed = core.at(0);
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
            seconds, deliveries, true);
    return finish(0);
}
