// The service's command channel over real loopback sockets: what it makes of the lines of
// a connection, how it treats broken input, that commands run in the order sent, and how it
// holds out against connections that bring no command or come in too great numbers.
// The engine drives a recording back-end; the namespace test covers real rules.

#include "agent/service_client.h"
#include "platform/fakes/fake_proxy_settings.h"
#include "platform/fakes/fake_service_manager.h"
#include "service/filter/filter_engine.h"
#include "service/host/service_host.h"
#include "tests/support/fake_packet_filter.h"
#include "wire/line_cipher.h"
#include "wire/line_framer.h"
#include "wire/protocol.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace corvela;

namespace {

// One line of a test connection: the plain text and the key it is encoded with.
struct WireLine
{
    QString key;
    QString plain;
};

QByteArray Encode(const QList<WireLine> &lines)
{
    QByteArray bytes;
    for (const WireLine &line : lines)
        bytes += EncodeLineToWire(line.plain, line.key).value_or(QByteArray()) + "\r\n";
    return bytes;
}

const QString kMirvatel = kInitialKey.toString();
const QString kKey = u"1A2B3C4D"_s;

std::unique_ptr<QTcpSocket> Connect(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(2000))
        return nullptr;
    return socket;
}

// Processor time (user and system) the process has used so far, in seconds.
double CpuSeconds(qint64 pid)
{
    QFile file(u"/proc/%1/stat"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command name in parentheses; utime and stime are the 12th and
    // 13th of them.
    const QByteArray stat = file.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return static_cast<double>(fields[11].toLongLong() + fields[12].toLongLong()) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace

Q_DECLARE_METATYPE(QList<WireLine>)

class TstServiceLink : public QObject
{
    Q_OBJECT

    FakePacketFilter m_filter;
    std::unique_ptr<FilterEngine> m_engine;
    std::unique_ptr<ServiceHost> m_service;

    // Sends bytes on a connection of its own, closes it and waits until the service has
    // handled and freed it.
    void sendRaw(const QByteArray &bytes)
    {
        QSignalSpy finished(m_service.get(), &ServiceHost::connectionFinished);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_service->serverPort());
        QVERIFY(socket.waitForConnected(2000));
        socket.write(bytes);
        QVERIFY(socket.waitForBytesWritten(2000));
        socket.disconnectFromHost();
        QTRY_COMPARE(finished.size(), 1);
    }

private slots:
    void init()
    {
        m_filter = FakePacketFilter();
        m_engine = std::make_unique<FilterEngine>(m_filter);
        m_service = std::make_unique<ServiceHost>(*m_engine);
        // An ephemeral port: the fixed one may be taken by a real service on this machine.
        QVERIFY(m_service->ServiceCreate(QHostAddress(QHostAddress::LocalHost), 0));
    }

    void cleanup() { m_service.reset(); }

    void linesOfOneConnection_data()
    {
        QTest::addColumn<QList<WireLine>>("lines");
        QTest::addColumn<QStringList>("calls");
        const QStringList none;
        const QStringList start8080 = {u"install 80 443 8080"_s};

        QTest::newRow("key only changes nothing")
            << QList<WireLine>{{kMirvatel, u"XHKEY "_s + kKey}} << none;
        QTest::newRow("key then start")
            << QList<WireLine>{{kMirvatel, u"XHKEY "_s + kKey}, {kKey, u"FWSTART 8080;0"_s}}
            << start8080;
        QTest::newRow("start with the initial key, no key line")
            << QList<WireLine>{{kMirvatel, u"FWSTART 8080;0"_s}} << start8080;
        QTest::newRow("wrong key ignored, next good line works")
            << QList<WireLine>{{kMirvatel, u"XHKEY "_s + kKey},
                               {u"0BADBEEF"_s, u"FWSTART 3128;0"_s},
                               {kKey, u"FWSTART 8080;0"_s}}
            << start8080;
        QTest::newRow("one command per connection")
            << QList<WireLine>{{kMirvatel, u"FWSTART 0;0"_s}, {kMirvatel, u"FWSTOP "_s}}
            << QStringList{u"install 80 443"_s};
        QTest::newRow("ports out of range are none, protected ports stay open")
            << QList<WireLine>{{kMirvatel, u"FWSTART 99999;55000"_s}}
            << QStringList{u"install 80 443"_s};
        QTest::newRow("argument without semicolon")
            << QList<WireLine>{{kMirvatel, u"FWSTART 3128"_s}} << QStringList{u"install 80 443"_s};
        QTest::newRow("other commands ignored")
            << QList<WireLine>{{kMirvatel, u"ECHO "_s},
                               {kMirvatel, u"fwstart 8080;0"_s},
                               {kMirvatel, u" FWSTART 8080;0"_s},
                               {kMirvatel, u"FWSTART\t8080;0"_s},
                               {kMirvatel, u"LOGIN "_s}}
            << none;
        QTest::newRow("command with blanks around it")
            << QList<WireLine>{{kMirvatel, u"FWSTART   8080;0  "_s}} << start8080;
        QTest::newRow("empty key makes later lines fail")
            << QList<WireLine>{{kMirvatel, u"XHKEY "_s},
                               {kMirvatel, u"FWSTART 0;0"_s},
                               {QString(), u"FWSTART 0;0"_s}}
            << none;
        QTest::newRow("second key replaces the first")
            << QList<WireLine>{{kMirvatel, u"XHKEY "_s + kKey},
                               {kKey, u"XHKEY 00000001"_s},
                               {u"00000001"_s, u"FWSTART 8080;0"_s}}
            << start8080;
    }
    void linesOfOneConnection()
    {
        QFETCH(QList<WireLine>, lines);
        QFETCH(QStringList, calls);
        sendRaw(Encode(lines));
        QCOMPARE(m_filter.calls, calls);
    }

    // Odd-length, non-hex and unterminated input is dropped line by line.
    void brokenBytes()
    {
        QByteArray bytes = "ABC\r\n";                // odd length
        bytes += "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZ\r\n"; // not hex
        bytes += "\r\n\n";                           // empty lines
        bytes += Encode({{kMirvatel, u"FWSTART 8080;0"_s}});
        bytes += *EncodeLineToWire(u"FWSTOP "_s, kMirvatel); // no line end at close
        sendRaw(bytes);
        QCOMPARE(m_filter.calls, QStringList{u"install 80 443 8080"_s});
    }

    // Once its command has run, the service closes the connection: the agent learns that
    // the command has been carried out, and nothing more is taken from that connection.
    void commandEndsTheConnection()
    {
        auto socket = Connect(m_service->serverPort());
        QVERIFY(socket);
        socket->write(Encode({{kMirvatel, u"XHKEY "_s + kKey}, {kKey, u"FWSTART 8080;0"_s}}));
        QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(m_filter.calls, QStringList{u"install 80 443 8080"_s});
        QCOMPARE(m_service->connectionCount(), std::size_t(0));
    }

    // A connection that has not brought its command 2 s after it was accepted is closed,
    // whatever it sent: nothing, only a key, a command the service ignores, or part of a
    // line. It is left alone until then.
    void connectionsWithoutCommandAreClosed()
    {
        const QByteArray start = Encode({{kMirvatel, u"FWSTART 0;0"_s}});
        const QList<QByteArray> sends = {QByteArray(), Encode({{kMirvatel, u"XHKEY "_s + kKey}}),
                                         Encode({{kMirvatel, u"ECHO "_s}}), start.left(7)};
        QSignalSpy finished(m_service.get(), &ServiceHost::connectionFinished);
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (const QByteArray &bytes : sends) {
            sockets.push_back(Connect(m_service->serverPort()));
            QVERIFY(sockets.back());
            sockets.back()->write(bytes);
        }
        QTRY_COMPARE(m_service->connectionCount(), sockets.size());
        QTest::qWait(1000);
        QCOMPARE(m_service->connectionCount(), sockets.size());
        for (const auto &socket : sockets)
            QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);

        for (const auto &socket : sockets)
            QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(finished.size(), sends.size());
        QCOMPARE(m_service->connectionCount(), std::size_t(0));
        QVERIFY(m_filter.calls.isEmpty());
        sendRaw(start);
        QCOMPARE(m_filter.calls, QStringList{u"install 80 443"_s});
    }

    // No more than the limit of connections at once: the others wait in the kernel's queue
    // and come in, in the order they were made, as places become free.
    void connectionLimit()
    {
        ServiceHost::Limits limits;
        limits.maxConnections = 2;
        m_service->setLimits(limits);
        const quint16 port = m_service->serverPort();
        auto first = Connect(port);
        auto second = Connect(port);
        auto third = Connect(port);
        auto request = Connect(port);
        QVERIFY(first && second && third && request);
        request->write(Encode({{kMirvatel, u"FWSTART 0;0"_s}}));
        QVERIFY(request->waitForBytesWritten(2000));

        QTRY_COMPARE(m_service->connectionCount(), std::size_t(2));
        QTest::qWait(200);
        QCOMPARE(m_service->connectionCount(), std::size_t(2));
        QVERIFY(m_filter.calls.isEmpty());

        // The third takes the first place that frees up; the request still waits.
        first->disconnectFromHost();
        QTest::qWait(200);
        QCOMPARE(m_service->connectionCount(), std::size_t(2));
        QVERIFY(m_filter.calls.isEmpty());

        second->disconnectFromHost();
        QTRY_COMPARE(m_filter.calls, QStringList{u"install 80 443"_s});
        QTRY_COMPARE(request->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(third->state(), QAbstractSocket::ConnectedState);
    }

    // Out of descriptors, the service neither keeps a processor busy retrying the accept
    // that fails, nor stops accepting for good: it rests between attempts, the connections
    // it holds time out, and a request that waited behind many idle ones is carried out.
    // The listener reports the failure differently when it has served before and when the
    // failure is the first thing that happens to it; with no connection held, only the
    // service itself can take accepting up again.
    void outOfDescriptors_data()
    {
        QTest::addColumn<bool>("servedBefore");
        QTest::addColumn<int>("spare");
        QTest::newRow("after a request") << true << 6;
        QTest::newRow("from the start") << false << 6;
        QTest::newRow("none at all until more are allowed") << false << 0;
    }
    void outOfDescriptors()
    {
        QFETCH(bool, servedBefore);
        QFETCH(int, spare);
#ifdef CORVELA_SANITIZED
        // The undefined-behaviour sanitizer's type check takes descriptors of its own (it
        // tries memory through a pipe); once the probe is out of them, the check fails and
        // ends the probe.
        QSKIP("running out of descriptors on purpose does not go with the sanitizers");
#endif
        QProcess probe;
        probe.start(QStringLiteral(SERVICE_HOST_PROBE), {QString::number(spare), u"500"_s});
        QVERIFY(probe.waitForStarted(5000));
        QVERIFY(probe.waitForReadyRead(5000));
        const QByteArray line = probe.readLine().trimmed();
        QVERIFY2(line.startsWith("port "), line.constData());
        const auto port = static_cast<quint16>(line.mid(5).toUInt());
        const auto pid = static_cast<pid_t>(probe.processId());
        QByteArray log;
        const auto logged = [&](const char *text) {
            return (log += probe.readAllStandardError()).contains(text);
        };

        if (servedBefore) {
            auto request = Connect(port);
            QVERIFY(request);
            request->write(Encode({{kMirvatel, u"FWSTART 0;0"_s}}));
            QTRY_VERIFY(logged("install 80 443"));
        }
        // Many more connections than it has descriptors for; stopped meanwhile, it meets
        // them all at its first accept.
        if (!servedBefore)
            QCOMPARE(kill(pid, SIGSTOP), 0);
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < (spare > 0 ? 30 : 0); ++i) {
            idle.push_back(Connect(port));
            QVERIFY(idle.back());
        }
        auto request = Connect(port);
        QVERIFY(request);
        request->write(Encode({{kMirvatel, servedBefore ? u"FWSTOP "_s : u"FWSTART 0;0"_s}}));
        QVERIFY(request->waitForBytesWritten(2000));
        if (!servedBefore)
            QCOMPARE(kill(pid, SIGCONT), 0);

        QTest::qWait(200);
        const double before = CpuSeconds(pid);
        QElapsedTimer elapsed;
        elapsed.start();
        QTest::qWait(1000);
        const double used = CpuSeconds(pid) - before;
        const double seconds = static_cast<double>(elapsed.elapsed()) / 1000;
        // Retrying at once uses a processor as far as it gets one; resting uses next to
        // nothing. (A busy machine can only make a retrying service look better.)
        QVERIFY2(before >= 0 && used < 0.25 * seconds,
                 qPrintable(u"%1 s of processor time in %2 s"_s.arg(used).arg(seconds)));

        if (spare == 0) {
            rlimit limit{};
            QCOMPARE(prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
            limit.rlim_cur += 6;
            QCOMPARE(prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(logged(servedBefore ? "remove" : "install 80 443"), 30000);
        probe.kill();
        probe.waitForFinished(5000);
    }

    // A line over the limit cannot be resynchronised: the service drops that connection
    // without acting on anything after it, and the next connection is served as usual.
    void overLongLineDropsTheConnection()
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_service->serverPort());
        QVERIFY(socket.waitForConnected(2000));
        socket.write(QByteArray(LineFramer::kMaxLineBytes + 10, 'A'));
        socket.write(Encode({{kMirvatel, u"FWSTART 8080;0"_s}}));
        QSignalSpy finished(m_service.get(), &ServiceHost::connectionFinished);
        QTRY_COMPARE(socket.state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(m_filter.calls.isEmpty());

        sendRaw(Encode({{kMirvatel, u"FWSTART 0;0"_s}}));
        QCOMPARE(m_filter.calls, QStringList{u"install 80 443"_s});
    }

    // The longest line the reader takes (8191 characters) is still a line.
    void longestLineIsRead()
    {
        const QString plain = u"FWSTART 8080;0"_s + QString(8191 - 14, u' ');
        sendRaw(Encode({{kMirvatel, plain}}));
        QCOMPARE(m_filter.calls, QStringList{u"install 80 443 8080"_s});
    }

    // The ports of the first start stay in force until a stop, across connections.
    void startWhileOnKeepsTheFirstPorts()
    {
        sendRaw(Encode({{kMirvatel, u"FWSTART 8080;0"_s}}));
        sendRaw(Encode({{kMirvatel, u"FWSTART 3128;3129"_s}}));
        QCOMPARE(m_engine->ports(), (QList<quint16>{80, 443, 8080}));
        sendRaw(Encode({{kMirvatel, u"FWSTOP "_s}}));
        sendRaw(Encode({{kMirvatel, u"FWSTART 3128;3129"_s}}));
        QCOMPARE(m_engine->ports(), (QList<quint16>{80, 443, 3128, 3129}));
    }

    // Requests from the agent's client in quick succession, before the service gets to run
    // at all, are carried out in the order they were sent.
    void rapidRequestsKeepTheirOrder()
    {
        FakeProxySettings proxies(u"proxy:3128"_s);
        FakeServiceManager manager;
        ServiceClient client(true, proxies, manager);
        client.setEndpoint(u"127.0.0.1"_s, m_service->serverPort());
        QStringList expected;
        for (int i = 0; i < 20; ++i) {
            QVERIFY(client.StartFiltering());
            QVERIFY(client.StopFiltering());
            expected << u"install 80 443 3128"_s << u"remove"_s;
        }
        QVERIFY(client.StartFiltering());
        expected << u"install 80 443 3128"_s;
        QTRY_COMPARE(m_filter.calls.size(), expected.size());
        QCOMPARE(m_filter.calls, expected);
        QVERIFY(m_engine->IsBlocking());
    }

    // The agent's requests without waiting: a burst ends in its first request and then
    // the latest state, each sent once the service has closed the one before (the time for
    // a request is far beyond the test's patience, so only the close can end one).
    void requestBurstFromTheAgent()
    {
        FakeProxySettings proxies(u"proxy:3128"_s);
        FakeServiceManager manager;
        ServiceClient client(true, proxies, manager);
        client.setEndpoint(u"127.0.0.1"_s, m_service->serverPort());
        client.setTimeout(60000);
        QSignalSpy finished(&client, &ServiceClient::requestFinished);
        for (int i = 0; i < 200; ++i)
            client.RequestFiltering(i % 2 == 0);
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(m_filter.calls, (QStringList{u"install 80 443 3128"_s, u"remove"_s}));
        QCOMPARE(finished[0], (QVariantList{u"FWSTART"_s, true}));
        QCOMPARE(finished[1], (QVariantList{u"FWSTOP"_s, true}));
        QVERIFY(!client.isBusy());
        QVERIFY(!m_engine->IsBlocking());
    }

    // A connection the service accepted before its lines arrived, followed at once by the
    // next request: the earlier connection's command still runs first.
    void earlierConnectionFirst()
    {
        for (int round = 0; round < 10; ++round) {
            QTcpSocket first;
            first.connectToHost(QHostAddress::LocalHost, m_service->serverPort());
            QVERIFY(first.waitForConnected(2000));
            QTRY_COMPARE(m_service->connectionCount(), std::size_t(1));
            first.write(Encode({{kMirvatel, u"FWSTART 0;0"_s}}));
            QVERIFY(first.waitForBytesWritten(2000));
            first.disconnectFromHost();

            QTcpSocket second;
            second.connectToHost(QHostAddress::LocalHost, m_service->serverPort());
            QVERIFY(second.waitForConnected(2000));
            second.write(Encode({{kMirvatel, u"FWSTOP "_s}}));
            QVERIFY(second.waitForBytesWritten(2000));
            second.disconnectFromHost();

            QTRY_COMPARE(m_filter.calls.size(), 2 * (round + 1));
            QTRY_COMPARE(m_service->connectionCount(), std::size_t(0));
            QVERIFY(!m_engine->IsBlocking());
        }
    }

    // Stop and shutdown take blocking off; the listener is on loopback only.
    void stopEndsBlocking()
    {
        QCOMPARE(m_service->serverAddress(), QHostAddress(QHostAddress::LocalHost));
        sendRaw(Encode({{kMirvatel, u"FWSTART 0;0"_s}}));
        m_service->ServiceStop();
        QVERIFY(!m_engine->IsBlocking());
        m_service->ServiceShutdown();
        QCOMPARE(m_filter.calls, (QStringList{u"install 80 443"_s, u"remove"_s}));
    }

    // A port that is taken makes ServiceCreate report it instead of pretending to listen.
    void portInUse()
    {
        ServiceHost second(*m_engine);
        QVERIFY(
            !second.ServiceCreate(QHostAddress(QHostAddress::LocalHost), m_service->serverPort()));
        QVERIFY(!second.isListening());
    }
};

QTEST_GUILESS_MAIN(TstServiceLink)
#include "tst_service_link.moc"
