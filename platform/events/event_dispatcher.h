#pragma once
// An event dispatcher that scales with the number of sockets a thread watches. Qt's own Unix
// dispatchers poll every registered socket on every wake-up; this one waits on one epoll set
// and only looks at what is ready, so a thread holding a thousand idle connections costs
// next to nothing between messages. Built on the public QAbstractEventDispatcher interface;
// for threads without windows (the console's network thread). Install before the thread
// starts:
//   thread.setEventDispatcher(CreateScalableEventDispatcher().release());

#include <QAbstractEventDispatcher>

#include <chrono>
#include <memory>

namespace corvela {

// socketRoundSpacing: while sockets keep the thread busy, their notifiers are activated at
// most once per this interval, so that a steady trickle of small messages from many peers
// (keep-alives) costs one wake-up per interval rather than one per message. The first socket
// event after a quiet interval, posted events (work handed over from other threads) and
// timers are served at once. Zero: every ready socket at once.
std::unique_ptr<QAbstractEventDispatcher>
CreateScalableEventDispatcher(std::chrono::milliseconds socketRoundSpacing = {});

// Changes the spacing of a dispatcher made above, from the thread it serves (nothing for any
// other dispatcher): a thread that must answer one peer at once for a while (a live screen
// being watched) serves its sockets at once meanwhile.
void SetSocketRoundSpacing(QAbstractEventDispatcher *dispatcher,
                           std::chrono::milliseconds socketRoundSpacing);

} // namespace corvela
