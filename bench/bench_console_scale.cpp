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
// Usage: bench_console_scale [--keyed] [--flood RATE] [--churn ROUNDS] [N=1000]
//        [idle seconds=10]
// --flood: while Lock is measured, another process of its own floods the classroom port with
// discovery requests (1 KB, 92 addresses each) at RATE a second, as a stranger on the LAN
// could; the goal for Lock is then under 100 ms.
// --keyed: classroom mode. The console holds a classroom key (a new one for the run) and every
// agent talks over the keyed link (TLS 1.2, ECDHE-PSK): it starts its session only once its
// handshake is done, so registration includes N handshakes on either side.

#include "bench/agent_swarm.h"
#include "bench/bench_processes.h"
#include "bench/console_bench_support.h"
#include "console/console_actions.h"
#include "console/console_core.h"
#include "platform/network/network.h"
#include "platform/system/power_control.h"
#include "platform/system/process_protection.h"
#include "platform/system/process_runner.h"
#include "wire/classroom_key.h"
#include "wire/discovery.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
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
#include <cstdio>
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

// The agents' side: connects n agents (keyed by key when one is given), reports "registered"
// once each has its two state lines, and "locked" once each has had LOGOUT twice; "keepalive"
// starts the agents' own keep-alives (every agent once per 5 s); "reconnect" closes every
// connection and opens n new ones ("registered" again), "leave" closes them all ("left").
int runSwarm(quint16 port, int n, const QByteArray &key)
{
    RaiseOpenFileLimit();
    AgentSwarm swarm(QHostAddress::LocalHost, port);
    swarm.setClassroomKey(key);
    bool registered = false;
    bool locked = false;
    // Looked at every millisecond rather than on every line: counting is linear in n.
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (!registered && swarm.countWithLines(2) == n) {
            registered = true;
            std::printf("registered\n");
            std::fflush(stdout);
        }
        if (registered && !locked && swarm.countWithCommand(u"LOGOUT"_s, 2) == n) {
            locked = true;
            std::printf("locked\n");
            std::fflush(stdout);
            check.stop();
        }
    });
    check.start(1);
    const auto input = QuitWhenInputCloses([&](const QByteArray &text) {
        if (text.contains("keepalive"))
            swarm.setKeepAlive(5000);
        if (text.contains("reconnect")) {
            swarm.disconnectAll();
            registered = false;
            locked = true;
            swarm.connectAll(n);
            check.start(1);
        }
        if (text.contains("leave")) {
            swarm.disconnectAll();
            std::printf("left\n");
            std::fflush(stdout);
        }
    });
    swarm.connectAll(n);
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    // The swarm's own call: --swarm <port> <n> [<key as hexadecimal digits>].
    if ((arguments.size() == 4 || arguments.size() == 5) && arguments.at(1) == u"--swarm")
        return runSwarm(quint16(arguments.at(2).toUInt()), arguments.at(3).toInt(),
                        QByteArray::fromHex(arguments.value(4).toLatin1()));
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
    const int n = arguments.size() > 1 ? arguments.at(1).toInt() : 1000;
    const int idleSeconds = arguments.size() > 2 ? arguments.at(2).toInt() : 10;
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
    LoopDelayProbe probe;
    probe.start();
    QElapsedTimer timer;
    timer.start();
    QStringList swarmArguments{QString::number(port), QString::number(n)};
    if (keyed)
        swarmArguments << QString::fromLatin1(options.classroomKey.toHex());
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

    if (churnRounds > 0)
        std::printf("console resident memory         %.1f MB idle with the agents, %.1f MB after "
                    "%d rounds of all leaving and coming back%s, %.1f MB 10 s after all left "
                    "(goal: back near the idle figure)\n",
                    rssIdle, rssChurned, churnRounds, churned ? "" : " (timed out)", rssLeft);

    swarm.finish();
    core.close();
    return registered && locked && churned ? 0 : 1;
}
