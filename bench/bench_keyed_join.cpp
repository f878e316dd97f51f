// How long a keyed agent needs to reach its console while 16 consoles of a student's making
// send "@" to it every 10 ms, unasked, on loopback. The agent runs with the timing it has in a
// classroom (a request every 5 s, 10 s for a handshake); the fakes hold every connection
// without a word, close it at once, or refuse it.
//   - "console running": the console is up when the agent starts;
//   - "console starts later": the agent has been among the fakes for 12 s when the teacher
//     starts the console (the students logged on first); timed from the console's start.
// Also the handshakes the agent started a second among the fakes before the console came.
// Goal: under 20 s in every case.
// Usage: bench_keyed_join

#include "agent/teacher_link.h"
#include "bench/bench_processes.h"
#include "console/console_core.h"
#include "tests/support/console_stand_ins.h"
#include "tests/support/spraying_fakes.h"
#include "wire/classroom_key.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace corvela;
using corvela::testing::SprayingFakes;

namespace {

constexpr int kFakes = 16;
constexpr int kGoalMs = 20000;
constexpr int kLateStartMs = 12000;

struct Run
{
    double joinMs = -1; // -1: not within the limit
    double attemptsPerSecond = 0;
};

Run measure(SprayingFakes::Connections connections, bool consoleFirst)
{
    const quint16 port = testing::freePort();
    const QByteArray key = NewClassroomKey();
    testing::NoArp arp;
    ConsoleCore::Options consoleOptions;
    consoleOptions.port = port;
    consoleOptions.classroomKey = key;
    consoleOptions.listenAddress = QHostAddress(u"127.0.0.1"_s);
    ConsoleCore console(arp, consoleOptions);
    SprayingFakes fakes(port, u"127.0.0.2"_s, kFakes, connections);
    if (!fakes.ok() || (consoleFirst && !console.start()))
        return {};

    int attempts = 0;
    TeacherLink::Options options;
    options.port = port;
    options.computerName = u"PC1"_s;
    options.bindAddress = QHostAddress(u"127.0.0.2"_s);
    options.localAddresses = [] {
        return QList<QHostAddress>{QHostAddress(u"127.0.0.2"_s)};
    };
    options.broadcast = QHostAddress(u"127.255.255.255"_s);
    options.classroomKey = key;
    options.log = [&attempts](const QString &text) {
        if (text.startsWith(u"Server IP"))
            ++attempts;
    };
    TeacherLink agent(options);
    QElapsedTimer clock;
    clock.start();
    agent.activate();
    agent.tick();
    Run run;
    if (!consoleFirst) {
        bench::Idle(kLateStartMs);
        run.attemptsPerSecond = attempts * 1000.0 / kLateStartMs;
        if (!console.start())
            return {};
        clock.restart();
    }
    const auto joined = [&] {
        const auto *computer = console.find(u"PC1"_s);
        return agent.state() == TeacherLink::State::Connected && computer && computer->online();
    };
    if (bench::WaitFor(joined, 3 * kGoalMs, 5))
        run.joinMs = double(clock.nsecsElapsed()) / 1e6;
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const struct
    {
        SprayingFakes::Connections connections;
        const char *name;
    } kinds[] = {{SprayingFakes::Hold, "holding"},
                 {SprayingFakes::Close, "closing"},
                 {SprayingFakes::Refuse, "refusing"}};
    std::printf("A keyed agent reaching its console among %d fakes spraying \"@\" every 10 ms "
                "(goal: under %d s)\n",
                kFakes, kGoalMs / 1000);
    bool met = true;
    for (const auto &kind : kinds) {
        for (const bool consoleFirst : {true, false}) {
            const Run run = measure(kind.connections, consoleFirst);
            met = met && run.joinMs >= 0 && run.joinMs < kGoalMs;
            std::printf("  fakes %-8s every connection, %-21s joined in %s", kind.name,
                        consoleFirst ? "console running:" : "console starts later:",
                        run.joinMs < 0 ? "never (timed out)"
                                       : qPrintable(u"%1 s"_s.arg(run.joinMs / 1000, 0, 'f', 2)));
            if (!consoleFirst)
                std::printf(" (%.1f handshakes a second before)", run.attemptsPerSecond);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    std::printf("%s\n", met ? "goal met" : "goal missed");
    return met ? 0 : 1;
}
