// The argument of FWSTART: the two proxy ports read from it, the ports blocked for them, and
// what the filter engine asks of its back-end (the dry-run back-end: nothing is installed).
//
// Input: the argument as the service receives it, a decoded line's text (Latin-1).

#include "fuzz/fuzz_check.h"
#include "service/filter/dry_run_packet_filter.h"
#include "service/filter/filter_engine.h"

#include <QStringList>

using namespace corvela;
using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString argument =
        QString::fromLatin1(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const ProxyPorts ports = ParseProxyPorts(argument);
    if (!argument.contains(u';'))
        FUZZ_CHECK(ports.p1 == 0 && ports.p2 == 0);

    // A side that reads as a port number gives exactly it; one that is no number gives 0.
    const qsizetype semicolon = argument.indexOf(u';');
    if (semicolon >= 0) {
        const QStringList sides = {argument.left(semicolon), argument.mid(semicolon + 1)};
        const quint16 read[] = {ports.p1, ports.p2};
        for (int i = 0; i < 2; ++i) {
            bool ok = false;
            const int number = sides[i].trimmed().toInt(&ok);
            if (!ok)
                FUZZ_CHECK(read[i] == 0);
            else if (number >= 1 && number <= 65535)
                FUZZ_CHECK(read[i] == number);
        }
    }

    // 80 and 443 first, then nothing but the proxy ports; never port 0.
    const QList<quint16> blocked = BlockedPorts(ports.p1, ports.p2);
    FUZZ_CHECK(blocked.size() >= 2 && blocked.size() <= 4);
    FUZZ_CHECK(blocked[0] == 80 && blocked[1] == 443);
    for (qsizetype i = 2; i < blocked.size(); ++i)
        FUZZ_CHECK(blocked[i] != 0 && (blocked[i] == ports.p1 || blocked[i] == ports.p2));

    // Blocking asks the back-end for exactly those ports, once, until it is stopped.
    DryRunPacketFilter filter;
    FilterEngine engine(filter);
    engine.StartBlocking(ports.p1, ports.p2);
    engine.StartBlocking(80, 443);
    FUZZ_CHECK(engine.IsBlocking() && fuzz::sameElements(engine.ports(), blocked));
    engine.StopBlocking();
    FUZZ_CHECK(!engine.IsBlocking() && engine.ports().isEmpty());
    QString install = u"install"_s;
    for (const quint16 port : blocked)
        install += u' ' + QString::number(port);
    FUZZ_CHECK(filter.actions() == (QStringList{install, u"remove"_s}));
    return 0;
}
