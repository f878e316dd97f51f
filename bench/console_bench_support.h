#pragma once
// What the console benchmarks share: a console for simulated agents on this machine (with the
// tests' ARP table that knows nothing and free port), the process's CPU time, waiting on the
// event loop, and the probe of how late the window thread's loop runs queued calls.

#include "console/console_core.h"
#include "tests/support/console_stand_ins.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace corvela::bench {

using testing::freePort;
using testing::NoArp;

// Options of a console that simulated agents on this machine connect to: on a free port, each
// of them from the loopback address (so the limit per address is the overall one), its list
// in folder.
inline ConsoleCore::Options LoopbackConsoleOptions(const QString &folder)
{
    ConsoleCore::Options options;
    // The simulated agents all come from one address, and all are new to the list.
    options.limits.maxPerPeer = options.limits.maxConnections;
    options.limits.newComputersPerPeerPerMinute = options.limits.maxConnections;
    options.limits.maxComputers = options.limits.maxConnections;
    options.port = freePort();
    options.listPath = folder + QStringLiteral("/corvelateacher.ini");
    return options;
}

// CPU seconds (user and system) of this process (RUSAGE_SELF) or of one of its threads
// (RUSAGE_THREAD).
inline double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop until done() holds (looked at every checkMs) or the time is up.
inline bool waitFor(const std::function<bool()> &done, int timeoutMs, int checkMs = 1)
{
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(checkMs);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

// Runs the event loop for a while, doing nothing of its own.
inline void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// How late queued calls run on the calling thread's loop: one every 2 ms, each stamped.
class LoopDelayProbe : public QObject
{
public:
    void start()
    {
        m_clock.start();
        post();
    }
    void stop() { m_running = false; }
    std::vector<double> delaysMs;

private:
    void post()
    {
        if (!m_running)
            return;
        const qint64 postedNs = m_clock.nsecsElapsed();
        QMetaObject::invokeMethod(
            this,
            [this, postedNs] {
                delaysMs.push_back(double(m_clock.nsecsElapsed() - postedNs) / 1e6);
                QTimer::singleShot(2, Qt::PreciseTimer, this, [this] { post(); });
            },
            Qt::QueuedConnection);
    }
    QElapsedTimer m_clock;
    bool m_running = true;
};

inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

} // namespace corvela::bench
