// The agent's CPU use while it shares its screen, on the plain link and on the keyed one
// (classroom mode: TLS keyed by the classroom key). The agent program of this build runs as
// the tests start it (a home of its own, power requests recorded, its own loopback address,
// discovery broadcasts on loopback) on an Xvfb of its own, 1920x1080, which shows the demo's
// moving picture (a clock that ticks, a ball, a turning square): every frame differs from the
// one before. A console core in this process, in the agent's classroom on loopback and with
// or without the same key, registers it unlocked, asks for its screen as the viewer does and
// counts the frames (the frames every agent knows: the agent offers no live stream here). A keyed
// console takes no plain agent and a keyed agent no plain console, so each run's registration shows
// that its link is the one meant.
//
// Measured from the first frame on, over whole frame intervals (about N seconds): the user +
// system time of the agent process, all its threads, as a share of one core. Taken from the
// process's CPU-time clock, and beside it from utime + stime in /proc/<pid>/stat, whose 10 ms
// ticks are coarse for an agent that works a few milliseconds every 2 s. Plain and keyed take
// turns, a new agent and console for each run; the medians and their ratio (keyed / plain)
// come last.
//
//   bench_sharing_cpu [--agent PATH] [--seconds N] [--rounds N]
//
// --agent: the agent program to measure (default: the one of this build tree). --seconds: the
// stretch measured per run (default 20), ended by the frame that comes nearest to it (the
// agent sends one every 2 s). --rounds: how many times each link is measured (default 3).
//
// As root it first moves itself into a network namespace of its own with nothing but
// loopback, so that neither the agent's broadcasts nor its requests to the filter service
// (not needed here: the agent logs that it cannot reach it) meet anything of this machine's.
// Otherwise it runs on the machine's loopback.

#include "bench/bench_processes.h"
#include "bench/console_bench_support.h"
#include "bench/process_cpu.h"
#include "console/console_core.h"
#include "tests/support/agent_program.h"
#include "tests/support/netns.h"
#include "tests/support/virtual_display.h"
#include "wire/classroom_key.h"
#include "wire/protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

using namespace corvela;
using namespace corvela::bench;

namespace {

const QSize kScreen(1920, 1080);
const QString kComputer = u"PC-BENCH"_s;
// The agent's own loopback address: its discovery broadcasts go to 127.255.255.255.
const QString kAgentAddress = u"127.0.0.81"_s;
const QHostAddress kConsoleAddress(u"127.0.0.1"_s);
// How often the agent sends a frame while its screen is watched.
constexpr qint64 kFrameIntervalNs = 2'000'000'000;

struct Result
{
    double agentPercent = 0;     // of one core, from the CPU-time clock
    double agentStatPercent = 0; // the same from /proc/<pid>/stat
    double xserverPercent = 0;   // the X server (drawing the moving picture, the captures)
    QSize screen;                // as the agent announced it
    int frames = 0;
    qint64 bytes = 0;
    int unchanged = 0; // frames equal to the one before (a picture that does not move)
    double seconds = 0;
};

class Bench
{
public:
    Bench(QString agentProgram, const QString &folder, const testing::XServer &server)
        : m_agentProgram(std::move(agentProgram)), m_folder(folder), m_server(server),
          m_key(NewClassroomKey())
    {}

    // One run: a new agent and console core, keyed or not. Nothing when something did not
    // come up (said on stderr).
    std::optional<Result> run(bool keyed, int seconds)
    {
        const QString home = m_folder + u"/run%1"_s.arg(++m_runs);
        const QString machine = home + u"/machine"_s;
        if (!QDir().mkpath(machine))
            return fail("cannot make the agent's home");
        if (keyed) {
            // Readable by the agent, which runs as nobody when we are root.
            QFile keyFile(machine + u'/' + kClassroomKeyFileName);
            if (!keyFile.open(QIODevice::WriteOnly) ||
                keyFile.write(FormatClassroomKey(m_key)) < 0 || !keyFile.flush() ||
                !keyFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther))
                return fail("cannot write the classroom key");
        }
        const int classroom = testing::freeClassroom(kMinClassroom);
        if (classroom == 0)
            return fail("no free classroom port");

        // The computer is known to the console as unlocked, so that registering it lifts the
        // lock and its screen shows the moving picture.
        const QString list = home + u"/corvelateacher.ini"_s;
        {
            QFile file(list);
            if (!file.open(QIODevice::WriteOnly) ||
                file.write((kComputer + u";;-1;0;;\r\n"_s).toUtf8()) < 0)
                return fail("cannot write the console's computer list");
        }
        NoArp arp;
        ConsoleCore::Options options;
        options.port = ClassroomPort(classroom);
        options.listPath = list;
        options.listenAddress = kConsoleAddress;
        options.broadcast = QHostAddress(u"127.255.255.255"_s);
        if (keyed)
            options.classroomKey = m_key;
        ConsoleCore core(arp, options);
        if (!core.start())
            return fail(qPrintable(u"the console did not start: "_s + core.listenError()));

        Result result;
        QObject::connect(
            &core, &ConsoleCore::viewerSetUp, &core,
            [&](TComputer *, int width, int height) { result.screen = QSize(width, height); });

        // The frames every agent knows, one every 2 s (not the live stream).
        QProcessEnvironment framesOnly;
        framesOnly.insert(u"CORVELA_LIVE"_s, u"0"_s);
        const std::unique_ptr<QProcess> agent = testing::StartAgentProgram(
            {m_agentProgram, home, m_server.name(), kComputer, kAgentAddress, classroom,
             QProcess::SeparateChannels, framesOnly});
        if (!agent) {
            core.close();
            return fail("the agent did not start");
        }
        const auto finish = [&](const char *problem) -> std::optional<Result> {
            StopProcess(*agent);
            core.close();
            if (!problem)
                return result;
            const QByteArray errors = agent->readAllStandardError().right(2000);
            std::fprintf(stderr, "bench_sharing_cpu: %s (agent's home %s)\n%s", problem,
                         qPrintable(home), errors.constData());
            return std::nullopt;
        };

        // The measurement runs from the arrival of the first frame to the arrival of the one
        // nearest to `seconds` after it: whole frame intervals, each with the work of its frame
        // (capture, encoding, sending) done before the frame came.
        struct Sample
        {
            std::optional<qint64> agent;      // ns
            std::optional<qint64> agentTicks; // /proc/<pid>/stat
            std::optional<qint64> server;     // ns
            qint64 at = 0;                    // ns on clock
        };
        const qint64 agentPid = agent->processId();
        const qint64 serverPid = m_server.process->processId();
        QElapsedTimer clock;
        const auto sample = [&] {
            return Sample{CpuNanoseconds(agentPid), CpuTicks(agentPid), CpuNanoseconds(serverPid),
                          clock.nsecsElapsed()};
        };
        enum class Phase { Waiting, Measuring, Done } phase = Phase::Waiting;
        Sample from;
        Sample to;
        QByteArray previous;
        const qint64 endAfterNs = qint64(seconds) * 1000000000 - kFrameIntervalNs / 2;
        QObject::connect(&core, &ConsoleCore::frameReceived, &core,
                         [&](TComputer *, const QByteArray &jpeg) {
                             if (phase == Phase::Waiting) {
                                 clock.start();
                                 from = sample();
                                 phase = Phase::Measuring;
                             } else if (phase == Phase::Measuring) {
                                 ++result.frames;
                                 result.bytes += jpeg.size();
                                 result.unchanged += jpeg == previous ? 1 : 0;
                                 if (clock.nsecsElapsed() - from.at >= endAfterNs) {
                                     to = sample();
                                     phase = Phase::Done;
                                 }
                             }
                             previous = jpeg;
                         });

        // The agent looks for its console at its first tick, a few seconds after it starts.
        TComputer *computer = nullptr;
        if (!waitFor(
                [&] {
                    computer = core.find(kComputer);
                    return computer && computer->online();
                },
                30000, 50))
            return finish("the agent did not register with the console");
        idle(3000); // the lock goes, the moving picture shows
        if (!core.StartScreen(computer, ConsoleCore::ScreenWatcher::Viewer))
            return finish("the screen could not be asked for");
        if (!waitFor([&] { return phase != Phase::Waiting; }, 15000, 5))
            return finish("no frame came");
        if (!waitFor([&] { return phase == Phase::Done; }, seconds * 1000 + 15000, 5))
            return finish("the frames stopped coming");

        result.seconds = double(to.at - from.at) / 1e9;
        if (!from.agent || !to.agent || !from.agentTicks || !to.agentTicks || !from.server ||
            !to.server || agent->state() != QProcess::Running || !computer->online())
            return finish("the agent ended or lost its console while measured");
        const auto percent = [&](double cpuSeconds) {
            return 100.0 * cpuSeconds / result.seconds;
        };
        result.agentPercent = percent(double(*to.agent - *from.agent) / 1e9);
        result.agentStatPercent =
            percent(double(*to.agentTicks - *from.agentTicks) / double(::sysconf(_SC_CLK_TCK)));
        result.xserverPercent = percent(double(*to.server - *from.server) / 1e9);
        core.StopScreen(computer, ConsoleCore::ScreenWatcher::Viewer);
        return finish(nullptr);
    }

private:
    static std::optional<Result> fail(const char *problem)
    {
        std::fprintf(stderr, "bench_sharing_cpu: %s\n", problem);
        return std::nullopt;
    }

    QString m_agentProgram;
    QString m_folder;
    const testing::XServer &m_server;
    QByteArray m_key;
    int m_runs = 0;
};

int Run(const QString &agentProgram, int seconds, int rounds, const QString &network)
{
    if (!QFileInfo(agentProgram).isExecutable()) {
        std::fprintf(stderr, "bench_sharing_cpu: no agent program at %s\n",
                     qPrintable(agentProgram));
        return 1;
    }
    if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty()) {
        std::printf("bench_sharing_cpu: skipped: Xvfb is not installed\n");
        return 0;
    }
    QTemporaryDir dir;
    if (!PrepareAgentScratchFolder(dir, "bench_sharing_cpu"))
        return 1;
    const std::unique_ptr<testing::XServer> server = StartBenchScreen(kScreen, "bench_sharing_cpu");
    if (!server)
        return 1;

    // The student's desktop: the demo's moving picture over the whole screen.
    QProcess picture;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, server->name());
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.insert(u"HOME"_s, dir.filePath(u"desktop"_s));
    environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    picture.setProcessEnvironment(environment);
    picture.setStandardOutputFile(QProcess::nullDevice());
    picture.setStandardErrorFile(QProcess::nullDevice());
    picture.start(QStringLiteral(MOVING_PICTURE), {kComputer});
    if (!picture.waitForStarted(5000)) {
        std::fprintf(stderr, "bench_sharing_cpu: the moving picture did not start\n");
        return 1;
    }
    idle(2000);
    const std::optional<qint64> pictureFrom = CpuNanoseconds(picture.processId());
    QElapsedTimer wall;
    wall.start();

    std::printf("agent %s\nsharing its screen (Xvfb %s, %dx%d, the demo's moving picture) with a "
                "console core on loopback (%s);\nCPU of the agent process over %d s from the "
                "first frame, %d round(s) of plain then keyed\n",
                qPrintable(agentProgram), qPrintable(server->name()), kScreen.width(),
                kScreen.height(), qPrintable(network), seconds, rounds);
    std::fflush(stdout);

    Bench bench(agentProgram, dir.path(), *server);
    std::vector<double> percents[2];     // plain, keyed
    std::vector<double> statPercents[2]; // the same from /proc/<pid>/stat
    int frames[2] = {0, 0};
    double measured[2] = {0, 0};
    for (int round = 1; round <= rounds; ++round) {
        for (const bool key : {false, true}) {
            const std::optional<Result> result = bench.run(key, seconds);
            if (!result) {
                StopProcess(picture);
                return 1;
            }
            percents[key].push_back(result->agentPercent);
            statPercents[key].push_back(result->agentStatPercent);
            frames[key] += result->frames;
            measured[key] += result->seconds;
            const QString unchanged =
                result->unchanged ? u", %1 unchanged"_s.arg(result->unchanged) : QString();
            std::printf("round %d %-6s agent %6.3f %% of one core (stat %5.2f %%)   %d frames of "
                        "%dx%d, %.2f a second, %.0f KiB each%s   (X server %.2f %%)\n",
                        round, key ? "keyed" : "plain", result->agentPercent,
                        result->agentStatPercent, result->frames, result->screen.width(),
                        result->screen.height(), double(result->frames) / result->seconds,
                        result->frames ? double(result->bytes) / result->frames / 1024 : 0.0,
                        qPrintable(unchanged), result->xserverPercent);
            std::fflush(stdout);
        }
    }
    const std::optional<qint64> pictureTo = CpuNanoseconds(picture.processId());
    const double pictureSeconds = double(wall.nsecsElapsed()) / 1e9;
    StopProcess(picture);

    for (const bool key : {false, true})
        std::printf("median %-6s %6.3f %% of one core (stat %5.2f %%), %.2f frames a second\n",
                    key ? "keyed" : "plain", Median(percents[key]), Median(statPercents[key]),
                    measured[key] > 0 ? frames[key] / measured[key] : 0.0);
    const auto ratio = [](const std::vector<double> &keyed, const std::vector<double> &plain) {
        return Median(plain) > 0 ? Median(keyed) / Median(plain) : 0.0;
    };
    std::printf("keyed / plain %.2f (stat %.2f)\n", ratio(percents[1], percents[0]),
                ratio(statPercents[1], statPercents[0]));
    if (pictureFrom && pictureTo)
        std::printf("(the moving picture itself: %.1f %% of one core throughout)\n",
                    100.0 * double(*pictureTo - *pictureFrom) / 1e9 / pictureSeconds);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Before any thread exists: a network namespace with nothing but loopback, where we can.
    const QString isolated =
        ::geteuid() == 0 ? test::EnterPrivateNetworkNamespace() : u"not root"_s;
    QCoreApplication app(argc, argv);
    QString agentProgram = QStringLiteral(AGENT_PROGRAM);
    int seconds = 20;
    int rounds = 3;
    for (int i = 1; i < argc; i += 2) {
        const QByteArray option(argv[i]);
        const QByteArray value(i + 1 < argc ? argv[i + 1] : "");
        if (option == "--agent" && !value.isEmpty()) {
            agentProgram = QFileInfo(QString::fromLocal8Bit(value)).absoluteFilePath();
        } else if (option == "--seconds" && !value.isEmpty()) {
            seconds = std::max(1, value.toInt());
        } else if (option == "--rounds" && !value.isEmpty()) {
            rounds = std::max(1, value.toInt());
        } else {
            std::fprintf(stderr,
                         "usage: bench_sharing_cpu [--agent PATH] [--seconds N] [--rounds N]\n");
            return 2;
        }
    }
    const QString network =
        isolated.isEmpty() ? u"a network namespace of its own"_s
                           : u"the machine's loopback: no namespace of its own, %1"_s.arg(isolated);
    return Run(agentProgram, seconds, rounds, network);
}
