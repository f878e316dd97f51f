#pragma once
// The processes the benchmarks run beside the one they measure: the simulated agents in a child
// process of the benchmark's own program (started with --swarm, reporting on its standard
// output and ending when its input closes), and, for the benchmarks of the agent program, a
// scratch folder the agent (run as another user when we are root) can reach and a virtual
// screen of a given size.

#include "tests/support/virtual_display.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QSocketNotifier>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace corvela::bench {

// A process's resident memory (VmRSS) in MB; nothing when it cannot be read.
inline std::optional<double> ResidentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return std::nullopt;
}

// The middle value (the mean of the two middle ones for an even count); 0 for none.
inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Ends a process the benchmark started: asked first, killed when it does not end.
inline void StopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(5000);
}

// Lets the event loop run for a while (the agent and the X server are other processes: their
// time goes on meanwhile).
inline void Idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() holds, looking every pollMs; false after timeoutMs.
inline bool WaitFor(const std::function<bool()> &done, int timeoutMs, int pollMs = 20)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        Idle(pollMs);
    }
    return true;
}

// The benchmark's own program run again as the agents' side: what it prints collects in
// reported(); finish() closes its input, which ends it.
class SwarmProcess
{
public:
    SwarmProcess()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { m_reported += m_process.readAllStandardOutput(); });
    }
    ~SwarmProcess() { finish(); }

    // mode: the switch that makes the program that side ("--swarm", or another of its own).
    void start(const QStringList &arguments, const QString &mode = QStringLiteral("--swarm"))
    {
        m_process.start(QCoreApplication::applicationFilePath(), QStringList{mode} + arguments);
    }
    const QByteArray &reported() const { return m_reported; }
    void send(const QByteArray &line) { m_process.write(line); }
    void finish()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
    QByteArray m_reported;
};

// In the agents' side: calls onInput with what arrives on standard input, and quits the event
// loop when the input closes (the benchmark has finished).
inline std::unique_ptr<QSocketNotifier>
QuitWhenInputCloses(std::function<void(QByteArray)> onInput = {})
{
    auto input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(input.get(), &QSocketNotifier::activated, [onInput = std::move(onInput)] {
        char buffer[64];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0)
            QCoreApplication::quit();
        else if (onInput)
            onInput(QByteArray(buffer, int(got)));
    });
    return input;
}

// A scratch folder the agent program can reach when it runs as another user (nobody, when we
// are root). False, with the reason printed under the benchmark's name, when there is none.
inline bool PrepareAgentScratchFolder(const QTemporaryDir &dir, const char *benchmark)
{
    if (dir.isValid() && QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                               QFile::ExeOwner | QFile::ExeOther))
        return true;
    std::fprintf(stderr, "%s: no scratch folder\n", benchmark);
    return false;
}

// A virtual screen of this size, kept as it is set up while no client is connected (-noreset).
// Null, with the reason printed, when Xvfb did not start.
inline std::unique_ptr<testing::XServer> StartBenchScreen(QSize size, const char *benchmark)
{
    std::unique_ptr<testing::XServer> server = testing::StartXServer(
        {QStringLiteral("Xvfb"), QStringLiteral("-noreset"), QStringLiteral("-screen"),
         QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height())});
    if (!server)
        std::fprintf(stderr, "%s: Xvfb did not start\n", benchmark);
    return server;
}

} // namespace corvela::bench
