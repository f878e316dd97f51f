// A classroom of N simulated agents against the whole console core, on loopback. The agents
// run in a child process of their own, so what is measured is the console's process: its
// GUI thread with the computer list and its network thread with the connections.
//   - time until every agent is registered (connected, named, its state received);
//   - the GUI thread's event-loop delay while they register (p50, p99, max);
//   - time for Lock over all N ticked computers until every agent has the line;
//   - the console process's CPU use while idle, keep-alives going both ways.
//   - with --churn ROUNDS: the console process's resident memory with the agents idle, after
//     ROUNDS times all N agents leaving and coming back, and once they have all left and the
//     console has been idle for 10 s (goal: back near the idle figure).
// Usage: bench_console_scale [--keyed] [--flood RATE] [--churn ROUNDS]
//        [--streams S [--rounds R] [--no-overview]] [N=1000] [idle seconds=10]
// --flood: while Lock is measured, another process of its own floods the classroom port with
// discovery requests (1 KB, 92 addresses each) at RATE a second, as a stranger on the LAN
// could; the goal for Lock is then under 100 ms.
// --keyed: classroom mode. The console holds a classroom key (a new one for the run) and every
// agent talks over the keyed link (TLS 1.2, ECDHE-PSK): it starts its session only once its
// handshake is done, so registration includes N handshakes on either side.
// --streams S: the agents stream their screens live (they say LIVE 1), and after the Lock
// above, Lock is timed again in rounds (--rounds R, 11 by default) without any stream, then as
// many with S of them streaming at full rate: the viewer's watch started for each of the first
// S computers (ConsoleCore::StartScreen(computer, ScreenWatcher::Viewer)), so that the console
// decodes every update and pulls the next at once, and the overview's watch for every computer
// with small pictures of 204x115, the overview's box for 30 computers (a computer the viewer
// watches too sends its whole stream, which the console also scales down for the overview);
// --no-overview leaves the overview out. Each stream: a 1920x1080 screen sent whole first, then
// updates of the 54 tiles of 64x64 (about 10 %) where a film plays, at most every 33 ms, as the
// agent paces them. Printed: the medians of either, their ratio (goal: at most 1.5x), and what
// went on meanwhile: the console's CPU and its busiest threads, updates decoded a second, the
// GUI thread's loop delay, and the agents' side's CPU and loop delay (what a round's time owes
// to that side). A round's time runs from the call to the moment the last agent read its
// LOGOUT (stamped by the agents' side on the machine's monotonic clock). For a classroom:
// bench_console_scale --streams 30 30

#include "bench/agent_swarm.h"
#include "bench/bench_processes.h"
#include "bench/console_bench_support.h"
#include "bench/synthetic_screen.h"
#include "console/console_actions.h"
#include "console/console_core.h"
#include "platform/network/network.h"
#include "platform/system/power_control.h"
#include "platform/system/process_protection.h"
#include "platform/system/process_runner.h"
#include "wire/classroom_key.h"
#include "wire/discovery.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QProcess>
#include <QSocketNotifier>
#include <QSslCipher>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace corvela;
using namespace corvela::bench;

namespace {

class Quiet : public ConsolePrompts, public Shell, public PowerControl
{
public:
    void showError(const QString &) override {}
    bool askQuestion(const QString &) override { return true; }
    std::optional<QString> askText(const QString &, const QString &, const QString &) override
    {
        return {};
    }
    bool openWithShell(const QString &) override { return true; }
    bool request(PowerAction, bool) override { return true; }
};

// The box the room overview gives the pictures of 30 computers on a 1920x1080 screen.
const QSize kOverviewBox(204, 115);
const QSize kScreen(1920, 1080);

// The machine's monotonic clock, as the agents' side stamps what it receives.
qint64 MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// CPU seconds of this process's threads so far, by thread name (as the kernel keeps it: 15
// characters at most), threads of one name together.
QMap<QByteArray, double> ThreadCpuSeconds()
{
    QMap<QByteArray, double> seconds;
    const QDir tasks(u"/proc/self/task"_s);
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + u"/stat"_s));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        // After the name in parentheses: the state (field 3), then utime and stime (14, 15).
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (open < 0 || close < open || fields.size() < 13)
            continue;
        seconds[line.mid(open + 1, close - open - 1)] +=
            double(fields[11].toLongLong() + fields[12].toLongLong()) /
            double(sysconf(_SC_CLK_TCK));
    }
    return seconds;
}

// The agents' live screens: the same photo-like picture as the screens benchmark's, a film
// playing in 9 x 6 of its tiles; small pictures from their marked screens (up to 64, shared
// out among the agents so that each one's next differs from its last).
void prepareLive(AgentSwarm &swarm, int n)
{
    const QImage picture = SyntheticScreen(kScreen);
    QList<QImage> sources;
    for (int i = 0; i < std::min(2 * n, 64); ++i)
        sources << MarkedScreen(picture, i)
                       .scaled(QSize(640, 360), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    swarm.setLive(MakeLiveUpdates(picture, QRect(640, 320, 576, 384), 16),
                  [sources](QSize box) { return MakeThumbnails(sources, box); });
}

// The agents' side: connects n agents (keyed by key when one is given; streaming live when
// live), reports "registered" once each has its two state lines, and "locked <ns>" once each
// has had LOGOUT twice (ns: when the last of them read it, on the monotonic clock);
// "expect-lock" waits for the next LOGOUT of each the same way; "keepalive" starts the agents'
// own keep-alives (every agent once per 5 s); "reconnect" closes every connection and opens n
// new ones ("registered" again), "leave" closes them all ("left").
int runSwarm(quint16 port, int n, const QByteArray &key, bool live)
{
    RaiseOpenFileLimit();
    AgentSwarm swarm(QHostAddress::LocalHost, port);
    swarm.setClassroomKey(key);
    if (live)
        prepareLive(swarm, n);
    bool registered = false;
    bool watchLock = true;
    int logouts = 2; // each agent's LOGOUT lines the next lock brings it to
    // Looked at every millisecond rather than on every line: counting is linear in n.
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (!registered && swarm.countWithLines(2) == n) {
            registered = true;
            std::printf("registered\n");
            std::fflush(stdout);
        }
        if (registered && watchLock && swarm.countWithCommand(u"LOGOUT"_s, logouts) == n) {
            watchLock = false;
            ++logouts;
            std::printf("locked %lld\n", static_cast<long long>(swarm.lastArrivalNs(u"LOGOUT"_s)));
            std::fflush(stdout);
        }
        if (registered && !watchLock)
            check.stop();
    });
    check.start(1);
    // How late the agents' own loop runs while the console is measured, and their CPU: what
    // a Lock's time owes to this side.
    std::unique_ptr<LoopDelayProbe> probe;
    double cpuAtProbe = 0;
    QElapsedTimer probeClock;
    const auto input = QuitWhenInputCloses([&](const QByteArray &text) {
        if (text.contains("probe-report") && probe) {
            probe->stop();
            const double seconds = double(probeClock.nsecsElapsed()) / 1e9;
            std::printf("swarm CPU %.1f %% of a core, loop delay p50 %.2f ms, p99 %.2f ms, max "
                        "%.2f ms\n",
                        (cpuSeconds() - cpuAtProbe) / seconds * 100.0,
                        percentile(probe->delaysMs, 0.5), percentile(probe->delaysMs, 0.99),
                        percentile(probe->delaysMs, 1.0));
            std::fflush(stdout);
        } else if (text.contains("probe")) {
            probe = std::make_unique<LoopDelayProbe>();
            cpuAtProbe = cpuSeconds();
            probeClock.start();
            probe->start();
        }
        if (text.contains("expect-lock")) {
            watchLock = true;
            check.start(1);
        }
        if (text.contains("keepalive"))
            swarm.setKeepAlive(5000);
        if (text.contains("reconnect")) {
            swarm.disconnectAll();
            registered = false;
            watchLock = false;
            swarm.connectAll(n);
            check.start(1);
        }
        if (text.contains("leave")) {
            swarm.disconnectAll();
            std::printf("left\n");
            std::fflush(stdout);
        }
        if (text.contains("connect") && swarm.size() == 0)
            swarm.connectAll(n);
    });
    // Live agents paint and encode their screens first, which is not registration's time.
    if (live) {
        std::printf("prepared\n");
        std::fflush(stdout);
    } else {
        swarm.connectAll(n);
    }
    return QCoreApplication::exec();
}

// The stranger's side: discovery requests of 92 addresses each, rate a second in batches every
// millisecond, until the input closes; "flooding" once the first batch went out.
int runFlood(quint16 port, int rate)
{
    QStringList addresses;
    for (int i = 0; i < 92; ++i)
        addresses << u"127.1.%1.%2"_s.arg(i / 200).arg(i % 200 + 1);
    const QByteArray request = BuildDiscoveryRequest(addresses);
    QUdpSocket socket;
    QElapsedTimer clock;
    clock.start();
    qint64 sent = 0;
    QTimer batch;
    batch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&batch, &QTimer::timeout, [&] {
        const qint64 due = clock.elapsed() * rate / 1000;
        while (sent < due) {
            socket.writeDatagram(request, QHostAddress::LocalHost, port);
            ++sent;
        }
        static bool told = false;
        if (!told) {
            told = true;
            std::printf("flooding\n");
            std::fflush(stdout);
        }
    });
    batch.start(1);
    const auto input = QuitWhenInputCloses();
    return QCoreApplication::exec();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Lock's time with live streams and without, and what the console did while they ran.
struct StreamsFigures
{
    std::vector<double> withoutMs, withMs;
    double seconds = 0;          // the stretch the load was measured over
    double processPercent = 0;   // of a core
    double networkPercent = -1;  // its network thread's; -1: not found
    QString threads;             // the busiest threads' shares
    QString agentsSide;          // the agents' process meanwhile, as it reported it
    double updatesPerSecond = 0; // decoded at full size
    double thumbnailsPerSecond = 0;
    std::vector<double> loopDelaysMs; // the GUI thread's, in a stretch of its own

    void print(int n, int streams, int rounds, bool overview) const
    {
        std::printf("live streams                    %d of %d computers watched by the viewer "
                    "(1920x1080, 54 of 510 tiles change, at most every 33 ms)%s\n",
                    streams, n,
                    overview ? qPrintable(u", the overview's small pictures for all (%1x%2)"_s
                                              .arg(kOverviewBox.width())
                                              .arg(kOverviewBox.height()))
                             : "");
        std::printf("  meanwhile, over %.1f s        console CPU %.1f %% of a core (network thread "
                    "%.1f %%), %.1f updates decoded per s (%.1f per stream), %.1f thumbnails "
                    "per s\n",
                    seconds, processPercent, networkPercent, updatesPerSecond,
                    updatesPerSecond / std::max(1, streams), thumbnailsPerSecond);
        std::printf("  busiest threads               %s\n", qPrintable(threads));
        std::printf("  agents' side meanwhile        %s\n", qPrintable(agentsSide));
        std::printf("  GUI loop delay meanwhile      p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu "
                    "probes)\n",
                    percentile(loopDelaysMs, 0.5), percentile(loopDelaysMs, 0.99),
                    percentile(loopDelaysMs, 1.0), loopDelaysMs.size());
        const auto range = [](const std::vector<double> &ms) {
            return u"median %1 ms (%2 to %3)"_s.arg(median(ms), 0, 'f', 1)
                .arg(ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()), 0, 'f', 1)
                .arg(ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()), 0, 'f', 1);
        };
        std::printf("Lock, %d rounds without streams %s\n", rounds, qPrintable(range(withoutMs)));
        std::printf("Lock, %d rounds with %d streams %s\n", rounds, streams,
                    qPrintable(range(withMs)));
        const double ratio = median(withMs) / std::max(1e-6, median(withoutMs));
        std::printf("Lock with streams / without     %.2fx   goal: at most 1.5x%s\n", ratio,
                    ratio <= 1.5 ? "" : "  MISSED");
    }
};

// One Lock over every ticked computer, from the call until the last agent read its LOGOUT; nothing
// when that did not come within 30 s.
std::optional<double> timeLock(ConsoleActions &actions, SwarmProcess &swarm)
{
    const qsizetype reports = swarm.reported().count("locked ");
    swarm.send("expect-lock\n");
    const qint64 startNs = MonotonicNs();
    actions.lock();
    if (!waitFor([&] { return swarm.reported().count("locked ") > reports; }, 30000))
        return std::nullopt;
    const QByteArray &text = swarm.reported();
    const qsizetype at = text.lastIndexOf("locked ") + 7;
    const qint64 lastNs = text.mid(at, text.indexOf('\n', at) - at).toLongLong();
    return double(lastNs - startNs) / 1e6;
}

// Lock timed in rounds without streams, then with the first `streams` computers streaming to
// the viewer's watch (and every computer's small pictures to the overview's); the streams end
// afterwards. Nothing when a Lock did not get through.
std::optional<StreamsFigures> compareLocks(ConsoleCore &core, ConsoleActions &actions,
                                           SwarmProcess &swarm, int streams, int rounds,
                                           bool overview)
{
    using Watcher = ConsoleCore::ScreenWatcher;
    StreamsFigures figures;
    // Spaced a little unevenly, so that no round keeps the same step with the updates.
    const auto pause = [](int round) {
        idle(250 + (round * 73) % 200);
    };
    const auto timeRounds = [&](std::vector<double> &into) {
        for (int round = 0; round < rounds; ++round) {
            pause(round);
            const std::optional<double> ms = timeLock(actions, swarm);
            if (!ms)
                return false;
            into.push_back(*ms);
        }
        return true;
    };
    idle(1000);
    if (!timeRounds(figures.withoutMs))
        return std::nullopt;

    QHash<const TComputer *, int> updates; // decoded at full size, per computer
    qint64 thumbnails = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&core, &ConsoleCore::frameDecoded, &core,
                         [&](TComputer *computer, const QImage &) { ++updates[computer]; });
    const QMetaObject::Connection countingSmall =
        QObject::connect(&core, &ConsoleCore::thumbnailDecoded, &core,
                         [&](TComputer *, const QImage &) { ++thumbnails; });
    if (overview) {
        core.setThumbnailSize(kOverviewBox);
        for (int i = 0; i < core.count(); ++i)
            core.StartScreen(core.at(i), Watcher::Overview);
    }
    for (int i = 0; i < streams; ++i)
        core.StartScreen(core.at(i), Watcher::Viewer);
    // Every stream under way, past its whole first screen.
    const bool flowing = waitFor(
        [&] {
            int going = 0;
            for (int i = 0; i < streams; ++i)
                going += updates.value(core.at(i)) >= 3 ? 1 : 0;
            return going == streams;
        },
        60000, 10);
    idle(1000);

    const auto total = [&] {
        qint64 sum = 0;
        for (const int count : std::as_const(updates))
            sum += count;
        return sum;
    };
    const qint64 updatesBefore = total();
    const qint64 thumbnailsBefore = thumbnails;
    const double processBefore = cpuSeconds();
    const QMap<QByteArray, double> threadsBefore = ThreadCpuSeconds();
    const qsizetype agentReports = swarm.reported().count("swarm ");
    swarm.send("probe\n");
    QElapsedTimer timer;
    timer.start();
    const bool locking = flowing && timeRounds(figures.withMs);
    figures.seconds = double(timer.nsecsElapsed()) / 1e9;
    figures.processPercent = (cpuSeconds() - processBefore) / figures.seconds * 100.0;
    const QMap<QByteArray, double> threadsAfter = ThreadCpuSeconds();
    swarm.send("probe-report\n");
    std::vector<std::pair<double, QByteArray>> busiest;
    for (auto it = threadsAfter.cbegin(); it != threadsAfter.cend(); ++it)
        busiest.emplace_back((it.value() - threadsBefore.value(it.key())) / figures.seconds * 100.0,
                             it.key());
    std::sort(busiest.rbegin(), busiest.rend());
    for (std::size_t i = 0; i < std::min<std::size_t>(4, busiest.size()); ++i)
        figures.threads += u"%1\"%2\" %3 %"_s.arg(i ? u", "_s : QString())
                               .arg(QString::fromLatin1(busiest[i].second))
                               .arg(busiest[i].first, 0, 'f', 1);
    if (threadsAfter.contains("console network"))
        figures.networkPercent =
            (threadsAfter.value("console network") - threadsBefore.value("console network")) /
            figures.seconds * 100.0;
    if (waitFor([&] { return swarm.reported().count("swarm ") > agentReports; }, 5000)) {
        const QByteArray &text = swarm.reported();
        const qsizetype at = text.lastIndexOf("swarm ") + 6;
        figures.agentsSide = QString::fromLatin1(text.mid(at, text.indexOf('\n', at) - at));
    }
    figures.updatesPerSecond = double(total() - updatesBefore) / figures.seconds;
    figures.thumbnailsPerSecond = double(thumbnails - thumbnailsBefore) / figures.seconds;

    LoopDelayProbe probe;
    probe.start();
    idle(2000);
    probe.stop();
    figures.loopDelaysMs = probe.delaysMs;

    QObject::disconnect(counting);
    QObject::disconnect(countingSmall);
    for (int i = 0; i < streams; ++i)
        core.StopScreen(core.at(i), Watcher::Viewer);
    if (overview) {
        for (int i = 0; i < core.count(); ++i)
            core.StopScreen(core.at(i), Watcher::Overview);
        core.setThumbnailSize({});
    }
    idle(1500); // what was under way has come
    if (!flowing)
        std::fprintf(stderr, "the live streams did not all get going\n");
    if (!locking)
        return std::nullopt;
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    // The swarm's own call: --swarm <port> <n> [<key as hexadecimal digits>] [live]. Live
    // agents paint their screens, with text: fonts need a QGuiApplication, not a display.
    const bool liveSwarm = argc >= 4 && std::strcmp(argv[1], "--swarm") == 0 &&
                           std::strcmp(argv[argc - 1], "live") == 0;
    if (liveSwarm && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::unique_ptr<QCoreApplication> app =
        liveSwarm ? std::make_unique<QGuiApplication>(argc, argv)
                  : std::make_unique<QCoreApplication>(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() >= 4 && arguments.at(1) == u"--swarm") {
        const bool live = arguments.constLast() == u"live";
        if (live)
            arguments.removeLast();
        if (arguments.size() == 4 || arguments.size() == 5)
            return runSwarm(quint16(arguments.at(2).toUInt()), arguments.at(3).toInt(),
                            QByteArray::fromHex(arguments.value(4).toLatin1()), live);
    }
    if (arguments.size() == 4 && arguments.at(1) == u"--flood-side")
        return runFlood(quint16(arguments.at(2).toUInt()), arguments.at(3).toInt());
    const bool keyed = arguments.removeAll(u"--keyed"_s) > 0;
    int churnRounds = 0;
    if (const qsizetype at = arguments.indexOf(u"--churn"_s); at > 0 && at + 1 < arguments.size()) {
        churnRounds = arguments.at(at + 1).toInt();
        arguments.remove(at, 2);
    }
    int floodRate = 0;
    if (const qsizetype at = arguments.indexOf(u"--flood"_s); at > 0 && at + 1 < arguments.size()) {
        floodRate = arguments.at(at + 1).toInt();
        arguments.remove(at, 2);
    }
    int streams = 0;
    if (const qsizetype at = arguments.indexOf(u"--streams"_s);
        at > 0 && at + 1 < arguments.size()) {
        streams = std::max(0, arguments.at(at + 1).toInt());
        arguments.remove(at, 2);
    }
    int rounds = 11;
    if (const qsizetype at = arguments.indexOf(u"--rounds"_s);
        at > 0 && at + 1 < arguments.size()) {
        rounds = std::max(1, arguments.at(at + 1).toInt());
        arguments.remove(at, 2);
    }
    const bool overviewToo = arguments.removeAll(u"--no-overview"_s) == 0;
    const int n = arguments.size() > 1 ? arguments.at(1).toInt() : 1000;
    const int idleSeconds = arguments.size() > 2 ? arguments.at(2).toInt() : 10;
    streams = std::min(streams, n);
    RaiseOpenFileLimit();

    QTemporaryDir dir;
    NoArp arp;
    Quiet quiet;
    ConsoleCore::Options options = LoopbackConsoleOptions(dir.path());
    if (keyed)
        options.classroomKey = NewClassroomKey();
    const quint16 port = options.port;
    ConsoleCore core(arp, options);
    if (!core.start()) {
        std::fprintf(stderr, "console did not start: %s\n", qPrintable(core.listenError()));
        return 1;
    }
    ConsoleActions actions(core, quiet, quiet, quiet);

    SwarmProcess swarm;
    QStringList swarmArguments{QString::number(port), QString::number(n)};
    if (keyed)
        swarmArguments << QString::fromLatin1(options.classroomKey.toHex());
    if (streams > 0) {
        swarmArguments << u"live"_s;
        swarm.start(swarmArguments);
        if (!waitFor([&] { return swarm.reported().contains("prepared"); }, 120000)) {
            std::fprintf(stderr, "the live agents were not prepared\n");
            return 1;
        }
    }
    LoopDelayProbe probe;
    probe.start();
    QElapsedTimer timer;
    timer.start();
    if (streams > 0)
        swarm.send("connect\n");
    else
        swarm.start(swarmArguments);
    const bool registered = waitFor([&] { return swarm.reported().contains("registered"); }, 60000);
    const qint64 registerMs = timer.elapsed();
    probe.stop();

    SwarmProcess flood;
    if (floodRate > 0) {
        flood.start({QString::number(port), QString::number(floodRate)}, u"--flood-side"_s);
        (void)waitFor([&] { return flood.reported().contains("flooding"); }, 10000);
        idle(500); // the flood in full swing
    }
    timer.restart();
    actions.lock();
    const bool locked = waitFor([&] { return swarm.reported().contains("locked"); }, 60000);
    const double lockMs = double(timer.nsecsElapsed()) / 1e6;
    flood.finish();

    std::optional<StreamsFigures> withStreams;
    if (streams > 0 && registered && locked)
        withStreams = compareLocks(core, actions, swarm, streams, rounds, overviewToo);

    swarm.send("keepalive\n");
    idle(1000); // the first keep-alives settle
    const double cpuBefore = cpuSeconds();
    timer.restart();
    idle(idleSeconds * 1000);
    const double idleShare =
        (cpuSeconds() - cpuBefore) / (double(timer.elapsed()) / 1000.0) * 100.0;

    double rssIdle = 0, rssChurned = 0, rssLeft = 0;
    bool churned = true;
    if (churnRounds > 0) {
        rssIdle = ResidentMb(QCoreApplication::applicationPid()).value_or(0);
        for (int round = 0; round < churnRounds && churned; ++round) {
            swarm.send("reconnect\n");
            churned = waitFor([&] { return swarm.reported().count("registered") >= round + 2; },
                              60000, 5);
        }
        rssChurned = ResidentMb(QCoreApplication::applicationPid()).value_or(0);
        swarm.send("leave\n");
        churned = churned && waitFor([&] { return core.connectionCount() == 0; }, 60000, 5);
        idle(10000);
        rssLeft = ResidentMb(QCoreApplication::applicationPid()).value_or(0);
    }

    std::printf("agents                          %d\n", n);
    if (keyed) {
        const QList<QSslCipher> suites =
            ClassroomTls(options.classroomKey).configuration().ciphers();
        std::printf("link                            keyed (TLS 1.2, first choice %s)\n",
                    suites.isEmpty() ? "none" : qPrintable(suites.first().name()));
    } else {
        std::printf("link                            plain\n");
    }
    std::printf("all registered                  %lld ms%s\n", registerMs,
                registered ? "" : " (timed out)");
    std::printf(
        "GUI loop delay while they come  p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu probes)\n",
        percentile(probe.delaysMs, 0.5), percentile(probe.delaysMs, 0.99),
        percentile(probe.delaysMs, 1.0), probe.delaysMs.size());
    if (floodRate > 0)
        std::printf("Lock reached every agent        %.1f ms%s under a discovery flood of %d "
                    "requests a second (goal: under 100 ms)\n",
                    lockMs, locked ? "" : " (timed out)", floodRate);
    else
        std::printf("Lock reached every agent        %.1f ms%s\n", lockMs,
                    locked ? "" : " (timed out)");
    std::printf(
        "console process CPU while idle  %.2f %% of a core over %d s (keep-alives both ways)\n",
        idleShare, idleSeconds);

    if (withStreams)
        withStreams->print(n, streams, rounds, overviewToo);
    else if (streams > 0)
        std::printf("Lock with live streams          not measured (%s)\n",
                    registered && locked ? "no agent answered" : "the agents did not get that far");

    if (churnRounds > 0)
        std::printf("console resident memory         %.1f MB idle with the agents, %.1f MB after "
                    "%d rounds of all leaving and coming back%s, %.1f MB 10 s after all left "
                    "(goal: back near the idle figure)\n",
                    rssIdle, rssChurned, churnRounds, churned ? "" : " (timed out)", rssLeft);

    swarm.finish();
    core.close();
    return registered && locked && churned && (streams == 0 || withStreams) ? 0 : 1;
}
