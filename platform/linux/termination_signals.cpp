/*
 * Turns SIGTERM and SIGINT into the terminationRequested signal. holdBack blocks them for the
 * calling thread, so they stay pending instead of ending the process; the constructor reads them
 * from a signalfd that a socket notifier watches.
 */
#include "platform/termination_signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace corvela {

namespace {
sigset_t TerminationSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}
} // namespace

struct TerminationSignals::Private
{
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

bool TerminationSignals::holdBack()
{
    const sigset_t set = TerminationSet();
    return sigprocmask(SIG_BLOCK, &set, nullptr) == 0;
}

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent), d(new Private)
{
    const sigset_t set = TerminationSet();
    // On failure fd stays -1, no notifier is made and isActive reports false.
    d->fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (d->fd < 0)
        return;
    d->notifier = std::make_unique<QSocketNotifier>(d->fd, QSocketNotifier::Read);
    connect(d->notifier.get(), &QSocketNotifier::activated, this, [this] {
        signalfd_siginfo info{};
        // The descriptor is non-blocking: reading goes on until nothing is left, emitting once per
        // signal read.
        while (::read(d->fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            emit terminationRequested(static_cast<int>(info.ssi_signo));
    });
}

TerminationSignals::~TerminationSignals()
{
    // The notifier goes before its descriptor is closed.
    d->notifier.reset();
    if (d->fd >= 0)
        ::close(d->fd);
}

bool TerminationSignals::isActive() const
{
    return d->fd >= 0;
}

} // namespace corvela
