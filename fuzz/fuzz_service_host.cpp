// The filter service's command channel driven end to end: a connection on loopback carries
// the input to a service host whose filter engine runs on the dry-run back-end (nothing is
// installed anywhere).
//
// Input: one byte chooses the form, the rest is what up to four connections carry, one after
// another, separated by NUL bytes:
//   even: plain lines separated by LF, each sent as a client sends it (encoded under the
//         current key, `XHKEY k` switching to key k after it went out); the engine must end
//         in the state these commands lead to (a connection carries one FWSTART or FWSTOP:
//         the service closes it once that has run);
//   odd:  raw bytes, sent as they are; the engine must end in a consistent state.

#include "fuzz/fuzz_check.h"
#include "service/filter/dry_run_packet_filter.h"
#include "service/filter/filter_engine.h"
#include "service/host/service_host.h"
#include "wire/line_cipher.h"
#include "wire/line_framer.h"
#include "wire/protocol.h"
#include "wire/text_fields.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

using namespace corvela;

namespace {

constexpr int kMaxConnections = 4;

struct Expected
{
    bool blocking = false;
    QList<quint16> ports;
};

// Encodes the lines as a client would and follows what the service makes of them.
QByteArray encodeLines(QByteArrayView text, Expected &expected)
{
    QByteArray wire;
    QString key = kInitialKey.toString();
    const QList<QByteArray> lines = text.toByteArray().split('\n');
    for (const QByteArray &bytes : lines) {
        const QString plain = QString::fromLatin1(bytes);
        const std::optional<QByteArray> encoded = EncodeLineToWire(plain, key);
        if (!encoded)
            continue; // an empty key encodes nothing: the client sends nothing
        if (encoded->size() + 1 > LineFramer::kMaxLineBytes)
            break; // the service drops the connection here
        wire += *encoded + "\r\n";
        const CommandLine line = SplitCommand(plain);
        if (line.command == Command::XHKEY) {
            key = line.argument;
        } else if (line.command == Command::FWSTART) {
            if (!expected.blocking) {
                const ProxyPorts ports = ParseProxyPorts(line.argument);
                expected = {true, BlockedPorts(ports.p1, ports.p2)};
            }
            break;
        } else if (line.command == Command::FWSTOP) {
            expected = {};
            break;
        }
    }
    return wire;
}

// Sends the bytes over one connection to the host and waits until the host is done with it.
bool carry(ServiceHost &host, const QByteArray &wire)
{
    bool finished = false;
    QEventLoop loop;
    const QMetaObject::Connection done =
        QObject::connect(&host, &ServiceHost::connectionFinished, &loop, [&] {
            finished = true;
            loop.quit();
        });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    QTcpSocket client;
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), host.serverPort());
    FUZZ_CHECK(client.waitForConnected(5000));
    client.write(wire);
    client.disconnectFromHost();
    loop.exec();
    QObject::disconnect(done);
    return finished;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Lives until the process ends: destroying it among the exit handlers would race Qt's
    // own clean-up.
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input input(data, size);
    const bool raw = input.byte() & 1;
    const QList<QByteArray> connections = input.rest().toByteArray().split('\0');

    DryRunPacketFilter filter;
    FilterEngine engine(filter);
    Expected expected;
    {
        ServiceHost host(engine);
        FUZZ_CHECK(host.ServiceCreate(QHostAddress(QHostAddress::LocalHost), 0));
        for (qsizetype i = 0; i < std::min<qsizetype>(connections.size(), kMaxConnections); ++i) {
            const QByteArray wire = raw ? connections[i] : encodeLines(connections[i], expected);
            FUZZ_CHECK(carry(host, wire));
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    FUZZ_CHECK(engine.IsBlocking() != engine.ports().isEmpty());
    if (engine.IsBlocking())
        FUZZ_CHECK(engine.ports().size() >= 2 && engine.ports()[0] == 80 &&
                   engine.ports()[1] == 443);
    if (!raw) {
        FUZZ_CHECK(engine.IsBlocking() == expected.blocking);
        FUZZ_CHECK(fuzz::sameElements(engine.ports(), expected.ports));
    }
    return 0;
}
