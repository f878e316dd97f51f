#pragma once
// The console's keep-alive: an ECHO to one computer of the list after another, so that a
// round over the whole list takes about the same time whatever its length, and a broken
// connection is noticed within a round. Offline computers take their turn and get nothing.

#include <QTimer>

#include <functional>

namespace corvela {

class ComputerList;
struct TComputer;

class KeepAlive : public QObject
{
    Q_OBJECT
public:
    struct Intervals
    {
        int roundMs = 10000;    // one round over the list
        int firstTickMs = 1000; // before the list has had any entry
        int minTickMs = 250;    // ticks never come faster: a large list gets several per tick
    };

    // echo is called for each computer whose turn it is; every tick repaints the list.
    KeepAlive(ComputerList &list, std::function<void(TComputer *)> echo, Intervals intervals,
              QObject *parent = nullptr);

    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    int interval() const { return m_timer.interval(); }
    // How long a round over the list takes now: about roundMs, longer when the ticks cannot
    // come fast enough for the list, shorter once entries have gone.
    int roundLengthMs() const;
    // An agent that has sent nothing for this long is not responding: two rounds, and never
    // less than two nominal ones, so that a list that shrank does not judge an agent by a
    // round shorter than its own keep-alive.
    int silenceLimitMs() const;

    // One tick now.
    void tick();

signals:
    // After each tick's keep-alives.
    void ticked();

private:
    void onListGrew();
    int computersPerTick() const;

    ComputerList &m_list;
    std::function<void(TComputer *)> m_echo;
    Intervals m_intervals;
    QTimer m_timer;
    int m_index = -1;
};

} // namespace corvela
