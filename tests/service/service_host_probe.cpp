// The service host as a process of its own with few descriptors, for tst_service_link:
// listens on an ephemeral loopback port, prints "port N" on stdout and runs until killed;
// its dry-run back-end writes what it would install to stderr.
// Arguments: how many descriptors it may open beyond those it holds once listening (the
// test may allow more later), and the command time in milliseconds.

#include "service/filter/dry_run_packet_filter.h"
#include "service/filter/filter_engine.h"
#include "service/host/service_host.h"

#include <QCoreApplication>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace corvela;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int spare = arguments.value(1).toInt();
    const int commandMs = arguments.value(2).toInt();

    DryRunPacketFilter filter;
    FilterEngine engine(filter);
    ServiceHost host(engine);
    ServiceHost::Limits limits;
    if (commandMs > 0)
        limits.commandTimeout = std::chrono::milliseconds(commandMs);
    host.setLimits(limits);
    if (!host.ServiceCreate(QHostAddress(QHostAddress::LocalHost), 0))
        return 1;

    // A new descriptor takes the lowest free number, and the limit bounds the numbers.
    const int lowestFree = dup(0);
    if (lowestFree < 0)
        return 2;
    close(lowestFree);
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 2;
    limit.rlim_cur = static_cast<rlim_t>(lowestFree + spare);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 2;
    std::printf("port %d\n", host.serverPort());
    std::fflush(stdout);
    return QCoreApplication::exec();
}
