#include "platform/system/termination_signals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace corvela {

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// The handler only writes the signal's number into a pipe, which is all a signal handler may
// safely do; the event loop reads it. Handlers (unlike blocked signals) are not inherited by
// the programs we start, so those keep the default actions.
int g_pipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int signalNumber)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &number, 1);
    errno = saved;
}

} // namespace

struct TerminationSignals::Private
{
    std::unique_ptr<QSocketNotifier> notifier;
};

bool TerminationSignals::holdBack()
{
    if (g_pipe[0] >= 0)
        return true;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action
    {
    };
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (const int signalNumber : kSignals)
        ok = ::sigaction(signalNumber, &action, nullptr) == 0 && ok;
    return ok;
}

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent), d(new Private)
{
    if (!holdBack())
        return;
    d->notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(d->notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        while (::read(g_pipe[0], &number, 1) == 1)
            emit terminationRequested(int(number));
    });
}

TerminationSignals::~TerminationSignals() = default;

bool TerminationSignals::isActive() const
{
    return d->notifier != nullptr;
}

} // namespace corvela
