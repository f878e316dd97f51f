// Showing the teacher's screen to the class: a console core in this process shows an Xvfb of
// 1920x1080 with a terminal scrolling a line every 20 ms (bench/screen_scenes.h) to N
// simulated students in a child process of their own (bench/agent_swarm.h), each reading
// every update it gets, the first one also drawing them. Measured over S seconds after a
// warm-up, with the goals beside the figures:
//   - updates a second each student receives (the fewest, the median and the most);
//   - the console process's CPU (capture, encoding, sending), in % of one core: under 60 %, and
//     within 20 % for 30 and for 100 students (run it with both);
//   - bytes a second to all students together and to one on average: at most 3 Mbit/s each;
//   - the delay from a change on the teacher's screen (a small window turning red or blue, a
//     few times a second) to the first student's decoded picture that shows it: p95 under
//     150 ms on loopback.
//
//   bench_show_class [students=30] [seconds=20]

#include "bench/agent_swarm.h"
#include "bench/bench_processes.h"
#include "bench/console_bench_support.h"
#include "bench/screen_scenes.h"
#include "console/console_core.h"
#include "platform/system/process_protection.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace corvela;
using namespace corvela::bench;

namespace {

const QSize kScreen(1920, 1080);
// The marker: a window of 48 x 48 inside one tile near the bottom-right corner.
const QRect kMarker(1800, 1000, 48, 48);
constexpr double kStudentMbitGoal = 3;
constexpr double kCpuGoalPercent = 60;
constexpr double kDelayGoalMs = 150;

qint64 MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int fail(const char *problem)
{
    std::fprintf(stderr, "bench_show_class: %s\n", problem);
    return 1;
}

// The students' side: n simulated agents that watch, "registered" once each has its state
// lines; "report" is answered with "show <bytes> <updates of each agent>..."; the first agent
// reports "marker <1 red|0 blue> <ns>" whenever its picture shows the marker change. Ends
// when its input closes.
int runStudents(quint16 port, int n)
{
    RaiseOpenFileLimit();
    AgentSwarm swarm(QHostAddress::LocalHost, port);
    swarm.setShow(kMarker, [](bool red, qint64 ns) {
        std::printf("marker %d %lld\n", red ? 1 : 0, static_cast<long long>(ns));
        std::fflush(stdout);
    });
    QTimer registered;
    QObject::connect(&registered, &QTimer::timeout, [&] {
        if (swarm.countWithLines(2) == n) {
            std::printf("registered\n");
            std::fflush(stdout);
            swarm.setKeepAlive(5000);
            registered.stop();
        }
    });
    registered.start(5);
    const auto input = QuitWhenInputCloses([&](const QByteArray &text) {
        if (!text.contains("report"))
            return;
        const AgentSwarm::ShowCounts counts = swarm.showCounts();
        QByteArray line = "show " + QByteArray::number(counts.bytes);
        for (const qint64 updates : counts.updates)
            line += ' ' + QByteArray::number(updates);
        line += '\n';
        std::fputs(line.constData(), stdout);
        std::fflush(stdout);
    });
    swarm.connectAll(n, u"ST"_s);
    return QCoreApplication::exec();
}

struct Counts
{
    qint64 bytes = 0;
    std::vector<qint64> updates;
};

std::optional<Counts> AskCounts(SwarmProcess &students)
{
    const qsizetype answers = students.reported().count("show ");
    students.send("report\n");
    if (!waitFor([&] { return students.reported().count("show ") > answers; }, 5000, 1))
        return std::nullopt;
    const QByteArray &text = students.reported();
    const qsizetype at = text.lastIndexOf("show ");
    const QList<QByteArray> fields = text.mid(at, text.indexOf('\n', at) - at).split(' ');
    Counts counts;
    counts.bytes = fields.value(1).toLongLong();
    for (qsizetype i = 2; i < fields.size(); ++i)
        counts.updates.push_back(fields[i].toLongLong());
    return counts;
}

// The first student's marker reports: (red, ns) in the order they came.
std::vector<std::pair<bool, qint64>> MarkerReports(const QByteArray &text)
{
    std::vector<std::pair<bool, qint64>> reports;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3 && fields[0] == "marker")
            reports.emplace_back(fields[1] == "1", fields[2].toLongLong());
    }
    return reports;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--swarm") == 0)
        return runStudents(quint16(QByteArray(argv[2]).toUInt()), QByteArray(argv[3]).toInt());
    const int n = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 30;
    const int seconds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 20;
    if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty() ||
        QStandardPaths::findExecutable(u"xterm"_s).isEmpty()) {
        std::printf("bench_show_class: skipped: Xvfb or xterm is not installed\n");
        return 0;
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return fail("no scratch folder");
    const std::unique_ptr<testing::XServer> server = StartBenchScreen(kScreen, "bench_show_class");
    if (!server)
        return 1;
    const std::unique_ptr<QProcess> scene =
        StartScene(u"terminal"_s, server->name(), dir.filePath(u"desktop"_s), {});
    if (!scene)
        return fail("the terminal did not start");
    idle(1500);
    Marker marker(server->name(), kMarker);
    if (!marker.isValid())
        return fail("the marker window did not open");

    ConsoleCore::Options options = LoopbackConsoleOptions(dir.path());
    options.showDisplay = server->name();
    const NoArp arp;
    ConsoleCore core(arp, options);
    if (!core.start())
        return fail("the console did not start");
    SwarmProcess students;
    students.start({QString::number(core.port()), QString::number(n)});
    const auto allWatching = [&] {
        if (core.count() < n)
            return false;
        for (int i = 0; i < core.count(); ++i)
            if (!core.canShow(core.at(i)))
                return false;
        return true;
    };
    if (!waitFor([&] { return students.reported().contains("registered") && allWatching(); }, 60000,
                 10))
        return fail("the students did not all come");
    std::printf("showing a %dx%d scrolling terminal (Xvfb %s) to %d simulated students on "
                "loopback, %d s\n",
                kScreen.width(), kScreen.height(), qPrintable(server->name()), n, seconds);
    std::fflush(stdout);
    QList<TComputer *> everyone;
    for (int i = 0; i < core.count(); ++i)
        everyone << core.at(i);
    core.ShowToClass(everyone, nullptr, ConsoleCore::ShowMode::FullScreen);

    // The marker changes 150 to 400 ms apart, so that the changes fall on every phase of the
    // show's rhythm; each is remembered with when it was asked of the X server.
    std::vector<std::pair<bool, qint64>> asked;
    bool measuring = false;
    bool red = true;
    QTimer changes;
    changes.setSingleShot(true);
    QObject::connect(&changes, &QTimer::timeout, [&] {
        red = !red;
        const qint64 now = MonotonicNs();
        marker.paint(red);
        if (measuring)
            asked.emplace_back(red, now);
        changes.start(150 + int(QRandomGenerator::global()->bounded(250)));
    });
    changes.start(200);
    idle(3000); // the whole picture to everyone, the show at its pace

    const std::optional<Counts> before = AskCounts(students);
    const double cpuFrom = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    measuring = true;
    idle(seconds * 1000);
    measuring = false;
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    const double cpu = 100.0 * (cpuSeconds() - cpuFrom) / elapsed;
    const std::optional<Counts> after = AskCounts(students);
    changes.stop();
    core.StopShowing(everyone);
    idle(500);
    students.finish();
    core.close();
    StopProcess(*scene);
    if (!before || !after || before->updates.size() != after->updates.size() ||
        after->updates.empty())
        return fail("the students' counts did not come");

    std::vector<double> rates;
    for (std::size_t i = 0; i < after->updates.size(); ++i)
        rates.push_back(double(after->updates[i] - before->updates[i]) / elapsed);
    std::sort(rates.begin(), rates.end());
    const double bytesPerSecond = double(after->bytes - before->bytes) / elapsed;
    const double perStudentMbit = bytesPerSecond * 8 / 1e6 / double(n);

    // Each change's delay: to the first report of its colour after it (before the next change).
    const std::vector<std::pair<bool, qint64>> reports = MarkerReports(students.reported());
    std::vector<double> delays;
    int lost = 0;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const qint64 until =
            i + 1 < asked.size() ? asked[i + 1].second : std::numeric_limits<qint64>::max();
        const auto seen = std::find_if(reports.begin(), reports.end(), [&](const auto &report) {
            return report.first == asked[i].first && report.second >= asked[i].second &&
                   report.second < until;
        });
        if (seen == reports.end())
            ++lost;
        else
            delays.push_back(double(seen->second - asked[i].second) / 1e6);
    }

    std::printf("updates a second per student   fewest %.2f, median %.2f, most %.2f\n",
                rates.front(), rates[rates.size() / 2], rates.back());
    std::printf("console CPU                    %6.1f %% of one core   (goal: under %.0f %%, and "
                "within 20 %% for 30 and 100 students)\n",
                cpu, kCpuGoalPercent);
    std::printf("bytes to the students          %6.2f Mbit a second in all, %.2f per student   "
                "(goal: at most %.0f per student)\n",
                bytesPerSecond * 8 / 1e6, perStudentMbit, kStudentMbitGoal);
    std::printf("delay change -> student        p50 %.1f ms, p95 %.1f ms over %zu changes, %d not "
                "seen before the next   (goal: p95 under %.0f ms)\n",
                percentile(delays, 0.5), percentile(delays, 0.95), delays.size(), lost,
                kDelayGoalMs);
    return 0;
}
