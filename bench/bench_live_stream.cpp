// The live screen stream from a real agent to the viewer, at 1920x1080. The agent program of
// this build runs as the tests start it on an Xvfb of its own; a console core in this process,
// in the agent's classroom on loopback, registers it unlocked and watches its screen as the
// viewer does (the live stream, pulled update by update). Scenes:
//
//   terminal  an xterm over the whole screen that scrolls a line every 20 ms (default)
//   moving    the demo's moving picture over the whole screen (a sky that changes everywhere,
//             a ball, a turning square, a clock)
//   still     a still desktop with a small terminal whose clock ticks once a second
//
// Measured over N seconds after a warm-up: pictures a second reaching the viewer (updates with
// tiles), the agent's CPU (user + system, all threads, from its CPU-time clock) as a share of
// one core, bytes a second on the loopback interface (the stream and everything else on it:
// as root the benchmark runs in a network namespace of its own, where nothing else talks),
// and, in the terminal and moving scenes, the delay from a change on the agent's screen to its
// pixels in the viewer: a small window of the benchmark's own over the scene changes colour
// (from red to blue and back) a few times a second, and each change is timed from just before
// it was asked of the X server to the arrival, on the console's window thread, of the first
// decoded picture that shows it (p50, p95). The goals stand beside the figures.
//
//   bench_live_stream [--scene terminal|moving|still] [--seconds N] [--keyed] [--agent PATH]
//
// --keyed: classroom mode (the stream over TLS keyed by the classroom key, as with control).

#include "bench/bench_processes.h"
#include "bench/console_bench_support.h"
#include "bench/process_cpu.h"
#include "bench/screen_scenes.h"
#include "console/console_core.h"
#include "tests/support/agent_program.h"
#include "tests/support/netns.h"
#include "tests/support/virtual_display.h"
#include "wire/classroom_key.h"
#include "wire/protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

using namespace corvela;
using namespace corvela::bench;

namespace {

const QSize kScreen(1920, 1080);
const QString kComputer = u"PC-LIVE"_s;
const QString kAgentAddress = u"127.0.0.82"_s;
const QHostAddress kConsoleAddress(u"127.0.0.1"_s);
// The marker: a window of 48 x 48 inside one tile near the bottom-right corner.
const QRect kMarker(1800, 1000, 48, 48);

int fail(const char *problem)
{
    std::fprintf(stderr, "bench_live_stream: %s\n", problem);
    return 1;
}

struct Figures;
std::optional<Figures> failed(const char *problem);

// Bytes sent through this network namespace's loopback interface so far (each packet counted
// once), from /proc (sysfs shows the namespace it was mounted in).
std::optional<qint64> LoopbackBytes()
{
    QFile file(u"/proc/self/net/dev"_s);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith("lo:"))
            continue;
        // Received: bytes packets errs drop fifo frame compressed multicast; then sent.
        const QList<QByteArray> fields = trimmed.mid(3).simplified().split(' ');
        bool ok = false;
        const qint64 bytes = fields.value(8).toLongLong(&ok);
        return ok ? std::optional<qint64>(bytes) : std::nullopt;
    }
    return std::nullopt;
}

struct Figures
{
    double seconds = 0;
    int pictures = 0; // updates that changed the picture
    double agentPercent = 0;
    std::optional<double> bytesPerSecond;
    std::vector<double> delaysMs;
    int markersLost = 0;
};

std::optional<Figures> failed(const char *problem)
{
    fail(problem);
    return std::nullopt;
}

std::optional<Figures> Measure(const QString &agentProgram, const QString &folder,
                               const testing::XServer &server, const QString &scene, int seconds,
                               bool keyed)
{
    const QString home = folder + u"/agent"_s;
    const QString machine = home + u"/machine"_s;
    if (!QDir().mkpath(machine))
        return failed("cannot make the agent's home");
    const QByteArray key = keyed ? NewClassroomKey() : QByteArray();
    if (keyed) {
        QFile keyFile(machine + u'/' + kClassroomKeyFileName);
        if (!keyFile.open(QIODevice::WriteOnly) || keyFile.write(FormatClassroomKey(key)) < 0 ||
            !keyFile.flush() ||
            !keyFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther))
            return failed("cannot write the classroom key");
    }
    const int classroom = testing::freeClassroom(kMinClassroom);
    const QString list = folder + u"/corvelateacher.ini"_s;
    {
        // Known unlocked: registering lifts the lock, and the scene shows.
        QFile file(list);
        if (classroom == 0 || !file.open(QIODevice::WriteOnly) ||
            file.write((kComputer + u";;-1;0;;\r\n"_s).toUtf8()) < 0)
            return failed("cannot write the console's computer list");
    }
    NoArp arp;
    ConsoleCore::Options options;
    options.port = ClassroomPort(classroom);
    options.listPath = list;
    options.listenAddress = kConsoleAddress;
    options.broadcast = QHostAddress(u"127.255.255.255"_s);
    options.classroomKey = key;
    ConsoleCore core(arp, options);
    if (!core.start())
        return failed("the console did not start");
    const std::unique_ptr<QProcess> agent = testing::StartAgentProgram({agentProgram,
                                                                        home,
                                                                        server.name(),
                                                                        kComputer,
                                                                        kAgentAddress,
                                                                        classroom,
                                                                        QProcess::SeparateChannels,
                                                                        {}});
    if (!agent)
        return failed("the agent did not start");
    const auto finish = [&](const char *problem) -> std::optional<Figures> {
        StopProcess(*agent);
        core.close();
        if (problem) {
            fail(problem);
            std::fprintf(stderr, "%s\n", agent->readAllStandardError().right(2000).constData());
        }
        return std::nullopt;
    };
    TComputer *computer = nullptr;
    if (!WaitFor(
            [&] {
                computer = core.find(kComputer);
                return computer && computer->online() && core.isLive(computer);
            },
            30000, 50))
        return finish("the agent did not register, or offers no live stream");
    Idle(2000); // the lock goes, the scene shows

    std::unique_ptr<Marker> marker;
    if (scene != u"still") {
        marker = std::make_unique<Marker>(server.name(), kMarker);
        if (!marker->isValid())
            return finish("the marker window did not open");
    }
    // The change being timed: the colour asked for and when (ns on clock; -1: none).
    QElapsedTimer clock;
    clock.start();
    bool red = true;
    qint64 askedAt = -1;
    bool measuring = false;
    Figures figures;
    QObject::connect(
        &core, &ConsoleCore::frameDecoded, &core, [&](TComputer *, const QImage &picture) {
            if (measuring)
                ++figures.pictures;
            if (askedAt < 0 || picture.size() != kScreen)
                return;
            const QColor shown = picture.pixelColor(kMarker.center());
            const bool showsRed = shown.red() > 160 && shown.blue() < 96;
            const bool showsBlue = shown.blue() > 160 && shown.red() < 96;
            if ((red && showsRed) || (!red && showsBlue)) {
                if (measuring)
                    figures.delaysMs.push_back(double(clock.nsecsElapsed() - askedAt) / 1e6);
                askedAt = -1;
            }
        });
    QTimer changes;
    changes.setSingleShot(true);
    QObject::connect(&changes, &QTimer::timeout, &core, [&] {
        if (askedAt >= 0 && measuring)
            ++figures.markersLost; // not seen within the second
        red = !red;
        askedAt = clock.nsecsElapsed();
        marker->paint(red);
        // 150 to 400 ms apart: changes fall on every phase of the stream's rhythm.
        changes.start(150 + int(QRandomGenerator::global()->bounded(250)));
    });
    if (!core.StartScreen(computer, ConsoleCore::ScreenWatcher::Viewer))
        return finish("the screen could not be asked for");
    if (marker)
        changes.start(200);
    Idle(3000); // the first whole picture, the stream at its pace

    const qint64 pid = agent->processId();
    const std::optional<qint64> cpuFrom = CpuNanoseconds(pid);
    const std::optional<qint64> bytesFrom = LoopbackBytes();
    const qint64 from = clock.nsecsElapsed();
    measuring = true;
    Idle(seconds * 1000);
    measuring = false;
    const qint64 to = clock.nsecsElapsed();
    const std::optional<qint64> cpuTo = CpuNanoseconds(pid);
    const std::optional<qint64> bytesTo = LoopbackBytes();
    changes.stop();
    figures.seconds = double(to - from) / 1e9;
    if (!cpuFrom || !cpuTo || !computer->online())
        return finish("the agent ended or lost its console while measured");
    figures.agentPercent = 100.0 * double(*cpuTo - *cpuFrom) / 1e9 / figures.seconds;
    if (bytesFrom && bytesTo)
        figures.bytesPerSecond = double(*bytesTo - *bytesFrom) / figures.seconds;
    core.StopScreen(computer, ConsoleCore::ScreenWatcher::Viewer);
    StopProcess(*agent);
    core.close();
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    // Before any thread exists: a network namespace with nothing but loopback, where we can.
    const QString isolated =
        ::geteuid() == 0 ? test::EnterPrivateNetworkNamespace() : u"not root"_s;
    QCoreApplication app(argc, argv);
    QString agentProgram = QStringLiteral(AGENT_PROGRAM);
    QString scene = u"terminal"_s;
    int seconds = 20;
    bool keyed = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray option(argv[i]);
        const QByteArray value(i + 1 < argc ? argv[i + 1] : "");
        if (option == "--keyed") {
            keyed = true;
            continue;
        }
        if (option == "--agent" && !value.isEmpty())
            agentProgram = QFileInfo(QString::fromLocal8Bit(value)).absoluteFilePath();
        else if (option == "--seconds" && !value.isEmpty())
            seconds = std::max(1, value.toInt());
        else if (option == "--scene" &&
                 (value == "terminal" || value == "moving" || value == "still"))
            scene = QString::fromLatin1(value);
        else {
            std::fprintf(stderr, "usage: bench_live_stream [--scene terminal|moving|still] "
                                 "[--seconds N] [--keyed] [--agent PATH]\n");
            return 2;
        }
        ++i;
    }
    if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty() ||
        QStandardPaths::findExecutable(u"xterm"_s).isEmpty()) {
        std::printf("bench_live_stream: skipped: Xvfb or xterm is not installed\n");
        return 0;
    }
    QTemporaryDir dir;
    if (!PrepareAgentScratchFolder(dir, "bench_live_stream"))
        return 1;
    const std::unique_ptr<testing::XServer> server = StartBenchScreen(kScreen, "bench_live_stream");
    if (!server)
        return 1;
    const std::unique_ptr<QProcess> sceneProgram =
        StartScene(scene, server->name(), dir.filePath(u"desktop"_s),
                   QStringLiteral(MOVING_PICTURE), kComputer);
    if (!sceneProgram)
        return fail("the scene did not start");
    Idle(1500);

    std::printf("agent %s\nstreaming its screen live (Xvfb %s, %dx%d, scene \"%s\") to a console "
                "core on loopback (%s, %s link), %d s\n",
                qPrintable(agentProgram), qPrintable(server->name()), kScreen.width(),
                kScreen.height(), qPrintable(scene),
                qPrintable(isolated.isEmpty() ? u"a network namespace of its own"_s
                                              : u"the machine's loopback, "_s + isolated),
                keyed ? "keyed" : "plain", seconds);
    std::fflush(stdout);
    const std::optional<Figures> figures =
        Measure(agentProgram, dir.path(), *server, scene, seconds, keyed);
    StopProcess(*sceneProgram);
    if (!figures)
        return 1;

    const bool still = scene == u"still";
    std::printf("pictures reaching the viewer  %6.1f a second%s\n",
                figures->pictures / figures->seconds, still ? "" : "   (goal: at least 25)");
    std::printf("agent CPU                     %6.2f %% of one core   (goal: at most %s)\n",
                figures->agentPercent, still ? "0.5 %" : "20 %");
    if (figures->bytesPerSecond) {
        const double bytes = *figures->bytesPerSecond;
        if (still)
            std::printf("bytes on loopback             %6.1f KB a second   (goal: at most 50)\n",
                        bytes / 1000);
        else
            std::printf("bytes on loopback             %6.2f Mbit a second   (goal: at most 25)\n",
                        bytes * 8 / 1e6);
    } else {
        std::printf("bytes on loopback             not known (no namespace of its own)\n");
    }
    if (!still)
        std::printf("delay change -> viewer        p50 %.1f ms, p95 %.1f ms, max %.1f ms over %zu "
                    "changes, %d not seen within the next change   (goal: p95 under 60 ms)\n",
                    percentile(figures->delaysMs, 0.5), percentile(figures->delaysMs, 0.95),
                    percentile(figures->delaysMs, 1.0), figures->delaysMs.size(),
                    figures->markersLost);
    return 0;
}
