#include "console/keep_alive.h"

#include "console/computer_list.h"

#include <algorithm>

namespace corvela {

KeepAlive::KeepAlive(ComputerList &list, std::function<void(TComputer *)> echo, Intervals intervals,
                     QObject *parent)
    : QObject(parent), m_list(list), m_echo(std::move(echo)), m_intervals(intervals)
{
    m_timer.setInterval(m_intervals.firstTickMs);
    connect(&m_timer, &QTimer::timeout, this, &KeepAlive::tick);
    // The spacing follows the list as it grows; it stays when entries go.
    connect(&m_list, &QAbstractItemModel::rowsInserted, this, &KeepAlive::onListGrew);
    connect(&m_list, &QAbstractItemModel::modelReset, this, &KeepAlive::onListGrew);
}

void KeepAlive::onListGrew()
{
    m_timer.setInterval(
        std::max(m_intervals.minTickMs, m_intervals.roundMs / std::max(1, m_list.count())));
}

int KeepAlive::computersPerTick() const
{
    // One computer per tick while the spacing allows it; more per tick in a large list, so
    // that a round over the list still takes about roundMs.
    const qint64 perTick =
        qint64(m_list.count()) * m_timer.interval() / std::max(1, m_intervals.roundMs);
    return int(std::clamp<qint64>(perTick, 1, std::max(1, m_list.count())));
}

int KeepAlive::roundLengthMs() const
{
    const int count = std::max(1, m_list.count());
    const int perTick = computersPerTick();
    return m_timer.interval() * ((count + perTick - 1) / perTick);
}

int KeepAlive::silenceLimitMs() const
{
    return 2 * std::max(m_intervals.roundMs, roundLengthMs());
}

void KeepAlive::tick()
{
    const int count = m_list.count();
    if (count == 0)
        return;
    const int perTick = computersPerTick();
    for (int i = 0; i < perTick && i < count; ++i) {
        if (m_index >= 0 && m_index < count - 1)
            ++m_index;
        else
            m_index = 0;
        m_echo(m_list.at(m_index));
    }
    m_list.refresh();
    emit ticked();
}

} // namespace corvela
