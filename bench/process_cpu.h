#pragma once
// The CPU time another process has used so far (user + system, all its threads), for the
// benchmarks that measure a program they started (the agent, the X server) from the outside.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <optional>

#include <sys/types.h>
#include <time.h>

namespace corvela::bench {

// CPU time (user + system, all threads) of a process in clock ticks (sysconf(_SC_CLK_TCK) a
// second); nothing once it is gone.
inline std::optional<qint64> CpuTicks(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.readAll();
    // The command name may hold spaces and parentheses: the fields follow the last ')'.
    const qsizetype end = stat.lastIndexOf(')');
    if (end < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
    // Fields 14 and 15 of the line (utime, stime); the state (field 3) comes first here.
    if (fields.size() < 13)
        return std::nullopt;
    return fields[11].toLongLong() + fields[12].toLongLong();
}

// The same in nanoseconds, from the kernel's own account of the process (its CPU-time clock,
// threads that have ended included) rather than the ticks of /proc: fine enough for a process
// that uses a few milliseconds a second. Nothing once it is gone.
inline std::optional<qint64> CpuNanoseconds(qint64 pid)
{
    clockid_t clock = 0;
    timespec time{};
    if (clock_getcpuclockid(pid_t(pid), &clock) != 0 || clock_gettime(clock, &time) != 0)
        return std::nullopt;
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

} // namespace corvela::bench
