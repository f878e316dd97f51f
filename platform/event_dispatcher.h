#pragma once
// An event dispatcher that scales with the number of sockets a thread watches. Qt's own Unix
// dispatchers poll every registered socket on every wake-up; this one waits on one epoll set
// and only looks at what is ready, so a thread holding a thousand idle connections costs
// next to nothing between messages. Built on the public QAbstractEventDispatcher interface;
// for threads without windows (the console's network thread). Install before the thread
// starts:
//   thread.setEventDispatcher(CreateScalableEventDispatcher().release());

#include <QAbstractEventDispatcher>

#include <memory>

namespace corvela {

std::unique_ptr<QAbstractEventDispatcher> CreateScalableEventDispatcher();

} // namespace corvela
