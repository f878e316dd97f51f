// The lock's cover against a student who kills its display connection: the agent program of
// this build run as "corvela --cover" (as the user nobody when we are root) on an Xvfb of its
// own, covering, and the benchmark's own connection as the student's.
//
// KillToCovered: the time from a kill of the covering connection (XKillClient on the cover's
// top window) to a window of a new live connection of the cover on top again; the killed
// connection's window stays on the screen meanwhile, so the screen itself is never bare after a
// single kill.
// KillLoop/interval_ms: for 10 seconds, the top window of the cover is killed again and again
// (every interval_ms, 0: as fast as the benchmark can go) while the screen is looked at as often
// as it can be; the share of that time the whole screen was covered by the cover, beside the
// goal (covered >= 95 % of the time), and the cover's CPU time as a share of one core.
//
//   bench_lock_cover [--benchmark_filter=...]

#include "bench/bench_processes.h"
#include "bench/process_cpu.h"
#include "tests/support/virtual_display.h"
#include "tests/support/xcb_windows.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace corvela;
using namespace corvela::bench;

namespace {

const QSize kScreen(1920, 1080);
constexpr double kGoalPercent = 95.0;

// What the student's client sees of the screen's top.
struct Top
{
    xcb_window_t cover = XCB_WINDOW_NONE; // the cover's top-most viewable window
    bool covered = false;                 // ... is the top-most viewable window, over the screen
};

Top LookAtTop(xcb_connection_t *c, xcb_window_t root)
{
    Top top;
    bool first = true;
    for (const testing::TopLevelWindow &w : testing::TopLevelWindows(c, root)) {
        if (!w.viewable)
            continue;
        if (first)
            top.covered = w.cover && w.area == QRect(QPoint(0, 0), kScreen);
        first = false;
        if (w.cover) {
            top.cover = w.id;
            break;
        }
    }
    return top;
}

void Sync(xcb_connection_t *c)
{
    testing::XcbReply r(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// The cover program, covering, on a screen of its own, and the student's connection.
class Stage
{
public:
    bool start(const char *benchmark)
    {
        m_server = StartBenchScreen(kScreen, benchmark);
        if (!m_server)
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, m_server->name());
        m_cover.setProcessEnvironment(env);
        m_cover.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString program = QStringLiteral(AGENT_PROGRAM);
        if (::geteuid() == 0)
            m_cover.start(u"setpriv"_s, {u"--reuid=nobody"_s, u"--regid=nogroup"_s,
                                         u"--clear-groups"_s, program, u"--cover"_s});
        else
            m_cover.start(program, {u"--cover"_s});
        m_connection = xcb_connect(m_server->name().toLocal8Bit().constData(), nullptr);
        if (!m_cover.waitForStarted(5000) || xcb_connection_has_error(m_connection)) {
            std::fprintf(stderr, "%s: the cover or the connection did not start\n", benchmark);
            return false;
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_clientMask = ~xcb_get_setup(m_connection)->resource_id_mask;
        m_cover.write("1\n");
        if (!QTest::qWaitFor([this] { return m_cover.canReadLine(); }, 10000) ||
            m_cover.readLine().trimmed() != "covered") {
            std::fprintf(stderr, "%s: the cover did not cover\n", benchmark);
            return false;
        }
        return true;
    }
    ~Stage()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
        m_cover.closeWriteChannel();
        if (!m_cover.waitForFinished(5000))
            m_cover.kill();
    }

    xcb_connection_t *connection() const { return m_connection; }
    xcb_window_t root() const { return m_root; }
    qint64 coverProcess() const { return m_cover.processId(); }
    // The client a window belongs to.
    std::uint32_t clientOf(xcb_window_t window) const { return window & m_clientMask; }

private:
    std::unique_ptr<testing::XServer> m_server;
    QProcess m_cover;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    std::uint32_t m_clientMask = 0;
};

void KillToCovered(benchmark::State &state)
{
    Stage stage;
    if (!stage.start("KillToCovered")) {
        state.SkipWithError("no cover on a screen of its own");
        return;
    }
    xcb_connection_t *c = stage.connection();
    for (auto _ : state) {
        // A settled screen first: one live window of the cover on top.
        Top before;
        if (!QTest::qWaitFor(
                [&] {
                    before = LookAtTop(c, stage.root());
                    return before.covered;
                },
                2000)) {
            state.SkipWithError("the screen was not covered before the kill");
            break;
        }
        QElapsedTimer clock;
        clock.start();
        xcb_kill_client(c, before.cover);
        xcb_flush(c);
        Top after;
        do {
            after = LookAtTop(c, stage.root());
        } while (!(after.covered && stage.clientOf(after.cover) != stage.clientOf(before.cover)) &&
                 clock.elapsed() < 2000);
        if (clock.elapsed() >= 2000) {
            state.SkipWithError("no new window of the cover on top within 2 s");
            break;
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        // Let the cover take the killed connection's window away before the next kill.
        QTest::qWait(50);
    }
}

void KillLoop(benchmark::State &state)
{
    const qint64 intervalMs = state.range(0);
    Stage stage;
    if (!stage.start("KillLoop")) {
        state.SkipWithError("no cover on a screen of its own");
        return;
    }
    xcb_connection_t *c = stage.connection();
    for (auto _ : state) {
        const std::optional<qint64> cpuBefore = CpuNanoseconds(stage.coverProcess());
        qint64 coveredNs = 0;
        qint64 kills = 0;
        QElapsedTimer clock;
        clock.start();
        QElapsedTimer sinceKill;
        sinceKill.start();
        qint64 last = 0;
        bool lastCovered = true;
        while (clock.elapsed() < 10000) {
            const Top top = LookAtTop(c, stage.root());
            const qint64 now = clock.nsecsElapsed();
            // The screen was as last seen from then until now.
            if (lastCovered)
                coveredNs += now - last;
            last = now;
            lastCovered = top.covered;
            if (top.cover != XCB_WINDOW_NONE && sinceKill.elapsed() >= intervalMs) {
                xcb_kill_client(c, top.cover);
                Sync(c);
                sinceKill.restart();
                ++kills;
            }
        }
        const qint64 totalNs = clock.nsecsElapsed();
        const std::optional<qint64> cpuAfter = CpuNanoseconds(stage.coverProcess());
        const double coveredPercent = 100.0 * double(coveredNs) / double(totalNs);
        const double cpuPercent =
            cpuBefore && cpuAfter ? 100.0 * double(*cpuAfter - *cpuBefore) / double(totalNs) : -1;
        state.SetIterationTime(double(totalNs) / 1e9);
        state.counters["covered_%"] = coveredPercent;
        state.counters["goal_%"] = kGoalPercent;
        state.counters["cover_cpu_%"] = cpuPercent;
        state.counters["kills"] = double(kills);
        std::printf("kill loop, %s: covered %.1f %% of the time (goal: >= %.0f %%: %s), "
                    "%lld kills, the cover's CPU %.1f %% of one core\n",
                    intervalMs == 0 ? "as fast as it goes"
                                    : qPrintable(u"a kill every %1 ms"_s.arg(intervalMs)),
                    coveredPercent, kGoalPercent, coveredPercent >= kGoalPercent ? "met" : "MISSED",
                    static_cast<long long>(kills), cpuPercent);
        std::fflush(stdout);
    }
}

} // namespace

BENCHMARK(KillToCovered)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(KillLoop)
    ->ArgName("interval_ms")
    ->Arg(10)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
