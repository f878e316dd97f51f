// The agent's side of internet blocking: the bytes one request puts on the wire, the
// skipped and failed cases, requests that go out without waiting (one at a time, merged,
// in order), and the proxy ports read from the session's settings.

#include "agent/service_client.h"
#include "platform/fakes/fake_proxy_settings.h"
#include "platform/fakes/fake_service_manager.h"
#include "platform/sessions/linux/session_proxy_settings.h"
#include "platform/sessions/proxy_settings.h"
#include "wire/line_cipher.h"
#include "wire/line_framer.h"
#include "wire/text_fields.h"

#include <QLocalSocket>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace Qt::StringLiterals;

using namespace corvela;

using Environment = QMap<QString, QString>;

namespace {

// A listener standing in for the service: keeps the bytes of each connection until the
// client closes it, or the test has it closed (as the service does once it has carried
// the command out).
class Recorder : public QObject
{
public:
    Recorder()
    {
        m_ok = m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                const qsizetype index = received.size();
                received << QByteArray();
                m_sockets << socket;
                connect(socket, &QTcpSocket::readyRead, this,
                        [this, socket, index] { received[index] += socket->readAll(); });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket, index] {
                    received[index] += socket->readAll();
                    closed << index;
                    socket->deleteLater();
                });
            }
        });
    }
    bool ok() const { return m_ok; }
    quint16 port() const { return m_server.serverPort(); }
    void closeConnection(qsizetype index)
    {
        if (QTcpSocket *socket = m_sockets.value(index))
            socket->disconnectFromHost();
    }

    QList<QByteArray> received;
    QList<qsizetype> closed;

private:
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_sockets;
    bool m_ok = false;
};

// The plain lines of one connection, each decoded with the key in force for it.
QStringList DecodeExchange(const QByteArray &bytes)
{
    LineFramer framer;
    framer.feed(bytes);
    QString key = kInitialKey.toString();
    QStringList lines;
    while (framer.next() == LineFramer::Event::Line) {
        const QString text = framer.decodedLine(key).value_or(u"<undecodable>"_s);
        lines << text;
        const CommandLine line = SplitCommand(text);
        if (line.command == u"XHKEY")
            key = line.argument;
    }
    if (framer.buffered() > 0)
        lines << u"<unterminated>"_s;
    return lines;
}

} // namespace

class TstServiceClient : public QObject
{
    Q_OBJECT

private slots:
    // Start and stop as the service sees them: a fresh 8-digit key announced with the
    // initial key, then exactly one command line with that key, then the close.
    void requestsOnTheWire()
    {
        Recorder recorder;
        QVERIFY(recorder.ok());
        FakeProxySettings proxies(u"http=p1:8080;https=p2:8443"_s);
        FakeServiceManager manager;
        ServiceClient client(true, proxies, manager);
        client.setEndpoint(u"127.0.0.1"_s, recorder.port());

        QVERIFY(client.StartFiltering());
        QVERIFY(client.StopFiltering());
        QVERIFY(client.SendToService(u"FWSTART", u"0;0"));
        QTRY_COMPARE(recorder.closed.size(), 3);

        QStringList keys;
        const QStringList commands = {u"FWSTART 8080;8443"_s, u"FWSTOP "_s, u"FWSTART 0;0"_s};
        for (qsizetype i = 0; i < 3; ++i) {
            const QStringList lines = DecodeExchange(recorder.received[i]);
            QCOMPARE(lines.size(), 2);
            QVERIFY2(QRegularExpression(u"^XHKEY [0-9A-F]{8}$"_s).match(lines[0]).hasMatch(),
                     qPrintable(lines[0]));
            QCOMPARE(lines[1], commands[i]);
            keys << lines[0];
        }
        // Every request has a key of its own.
        keys.removeDuplicates();
        QCOMPARE(keys.size(), 3);
    }

    // Not enabled: nothing is sent and the request counts as done. Nobody listening: the
    // request fails at once.
    void skippedAndFailed()
    {
        Recorder recorder;
        FakeProxySettings proxies;
        FakeServiceManager manager;
        ServiceClient disabled(false, proxies, manager);
        disabled.setEndpoint(u"127.0.0.1"_s, recorder.port());
        QVERIFY(disabled.StartFiltering());
        QVERIFY(disabled.StopFiltering());
        QTest::qWait(50);
        QVERIFY(recorder.received.isEmpty());

        // A port nobody listens on: take one, then free it.
        quint16 freePort = 0;
        {
            QTcpServer server;
            QVERIFY(server.listen(QHostAddress::LocalHost, 0));
            freePort = server.serverPort();
        }
        ServiceClient enabled(true, proxies, manager);
        enabled.setEndpoint(u"127.0.0.1"_s, freePort);
        QVERIFY(!enabled.StopFiltering());
        QVERIFY(!enabled.SendToService(u"FWSTART", u"0;0"));

        manager.running.insert(u"Corvela"_s);
        QVERIFY(enabled.IsServiceRunning(u"Corvela"_s));
        QVERIFY(!enabled.IsServiceRunning(u"Other"_s));
    }

    // Requests without waiting: the first goes out at once; while it is on its way the
    // later ones only replace each other, and the latest goes out when the service has
    // closed the first. Each one's outcome is reported.
    void requestsWithoutWaiting()
    {
        Recorder recorder;
        QVERIFY(recorder.ok());
        FakeProxySettings proxies(u"http=p1:8080;https=p2:8443"_s);
        FakeServiceManager manager;
        ServiceClient client(true, proxies, manager);
        client.setEndpoint(u"127.0.0.1"_s, recorder.port());
        client.setTimeout(60000); // only the service's close ends a request here
        QSignalSpy finished(&client, &ServiceClient::requestFinished);

        client.RequestFiltering(true);
        QVERIFY(client.isBusy());
        for (int i = 0; i < 5; ++i)
            client.RequestFiltering(i % 2 == 1); // off, on, off, on, off
        QTRY_COMPARE(DecodeExchange(recorder.received.value(0)).size(), 2);
        QCOMPARE(DecodeExchange(recorder.received[0])[1], u"FWSTART 8080;8443"_s);
        QTest::qWait(100);
        QCOMPARE(recorder.received.size(), 1);
        QVERIFY(finished.isEmpty());

        recorder.closeConnection(0);
        QTRY_COMPARE(DecodeExchange(recorder.received.value(1)).size(), 2);
        QCOMPARE(DecodeExchange(recorder.received[1])[1], u"FWSTOP "_s);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0], (QVariantList{u"FWSTART"_s, true}));

        recorder.closeConnection(1);
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(finished[1], (QVariantList{u"FWSTOP"_s, true}));
        QVERIFY(!client.isBusy());
        QTest::qWait(100);
        QCOMPARE(recorder.received.size(), 2);
    }

    // A service that cannot be reached makes a request fail; one that keeps the connection
    // open has it end when the time for a request is up, delivered, and the next goes out.
    // Not enabled, nothing is sent and nothing reported.
    void requestOutcomes()
    {
        FakeProxySettings proxies;
        FakeServiceManager manager;
        quint16 freePort = 0;
        {
            QTcpServer server;
            QVERIFY(server.listen(QHostAddress::LocalHost, 0));
            freePort = server.serverPort();
        }
        ServiceClient client(true, proxies, manager);
        QSignalSpy finished(&client, &ServiceClient::requestFinished);
        client.setEndpoint(u"127.0.0.1"_s, freePort);
        client.RequestFiltering(false);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished[0], (QVariantList{u"FWSTOP"_s, false}));
        QVERIFY(!client.isBusy());

        Recorder recorder;
        client.setEndpoint(u"127.0.0.1"_s, recorder.port());
        client.setTimeout(300);
        client.RequestFiltering(true);
        client.RequestFiltering(false);
        QTRY_COMPARE(finished.size(), 3);
        QCOMPARE(finished[1], (QVariantList{u"FWSTART"_s, true}));
        QCOMPARE(finished[2], (QVariantList{u"FWSTOP"_s, true}));
        QTRY_COMPARE(recorder.closed.size(), 2);
        QCOMPARE(DecodeExchange(recorder.received[1]).value(1), u"FWSTOP "_s);

        ServiceClient disabled(false, proxies, manager);
        QSignalSpy disabledFinished(&disabled, &ServiceClient::requestFinished);
        disabled.setEndpoint(u"127.0.0.1"_s, recorder.port());
        disabled.RequestFiltering(true);
        QVERIFY(!disabled.isBusy());
        QTest::qWait(50);
        QVERIFY(disabledFinished.isEmpty());
        QCOMPARE(recorder.received.size(), 2);
    }

    // A request that did not reach the service goes out again a moment later, until the
    // service is there; a newer one takes its place meanwhile.
    void retriedUntilDelivered()
    {
        FakeProxySettings proxies;
        FakeServiceManager manager;
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        ServiceClient client(true, proxies, manager);
        client.setEndpoint(u"127.0.0.1"_s, port);
        QSignalSpy finished(&client, &ServiceClient::requestFinished);
        client.RequestFiltering(true);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished[0], (QVariantList{u"FWSTART"_s, false}));

        // The service comes up on that port: the block reaches it without a new request.
        QTcpServer service;
        QVERIFY(service.listen(QHostAddress::LocalHost, port));
        QByteArray bytes;
        QTcpSocket *peer = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return service.hasPendingConnections(); },
                                3 * ServiceClient::kRetryMs));
        peer = service.nextPendingConnection();
        QTRY_VERIFY((bytes += peer->readAll()).count('\n') >= 2);
        QCOMPARE(DecodeExchange(bytes).value(1), u"FWSTART 0;0"_s);
        peer->disconnectFromHost();
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(finished[1], (QVariantList{u"FWSTART"_s, true}));
        QVERIFY(!client.isBusy());
    }

    // Over the private link a request holds once the service answers its number, and goes
    // out again until then; the service's count of forced ends comes through; the program's
    // end waits for the answer to its last request.
    void privateLink()
    {
        int pair[2] = {-1, -1};
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
        // The service's side, answered by the test.
        QLocalSocket service;
        QVERIFY(service.setSocketDescriptor(pair[0]));
        service.write("FORCED 2\n");
        service.flush();
        QTest::qWait(0);

        FakeProxySettings proxies(u"http=p1:8080;https=p2:8443"_s);
        FakeServiceManager manager;
        ServiceClient client(false, proxies, manager); // the link makes it enabled
        client.setTimeout(200);
        QSignalSpy finished(&client, &ServiceClient::requestFinished);
        QSignalSpy forced(&client, &ServiceClient::forcedEndsReported);
        QVERIFY(!client.usePrivateLink(-1));
        QVERIFY(client.usePrivateLink(pair[1]));
        QTRY_COMPARE(client.forcedEnds(), 2);

        QStringList lines;
        const auto readLines = [&] {
            while (service.canReadLine())
                lines << QString::fromLatin1(service.readLine()).trimmed();
            return int(lines.size());
        };
        client.RequestFiltering(true);
        // Not answered: it goes out again under a new number.
        QTRY_VERIFY(readLines() >= 2);
        QCOMPARE(lines[0], u"1 FWSTART 8080;8443"_s);
        QCOMPARE(lines[1], u"2 FWSTART 8080;8443"_s);
        QVERIFY(finished.isEmpty());
        QVERIFY(client.isBusy());
        // An answer to an old number settles nothing.
        service.write("OK 1\n");
        service.flush();
        QTest::qWait(50);
        QVERIFY(finished.isEmpty());
        const int sent = readLines();
        service.write("OK " + lines.last().section(u' ', 0, 0).toLatin1() + "\n");
        service.flush();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished[0], (QVariantList{u"FWSTART"_s, true}));
        QVERIFY(!client.isBusy());
        QTest::qWait(400);
        QCOMPARE(readLines(), sent);

        client.reportLock(true);
        QTRY_COMPARE(readLines(), sent + 1);
        QVERIFY(lines.last().endsWith(u" LOCK 1"_s));
        service.write("FORCED 3\n");
        service.flush();
        QTRY_COMPARE(client.forcedEnds(), 3);
        QCOMPARE(forced.last().value(0).toInt(), 3);

        // The end: answered by a thread of the test while the client waits.
        const int serviceFd = int(service.socketDescriptor());
        std::thread answer([serviceFd] {
            std::string buffer;
            char c = 0;
            while (::read(serviceFd, &c, 1) == 1) {
                if (c != '\n') {
                    buffer += c;
                    continue;
                }
                if (buffer.find(" FWSTOP") != std::string::npos) {
                    const std::string reply = "OK " + buffer.substr(0, buffer.find(' ')) + "\n";
                    (void)!::write(serviceFd, reply.data(), reply.size());
                    return;
                }
                buffer.clear();
            }
        });
        const bool held = client.SendToService(u"FWSTOP", {});
        answer.join();
        QVERIFY(held);
        // Unanswered, the end reports that the request does not hold.
        QVERIFY(!client.SendToService(u"FWSTOP", {}));
    }

    // The program's end: the synchronous request follows the one on its way and replaces
    // the one waiting, so the service gets the start and then the stop, nothing after.
    void endAfterRequestOnItsWay()
    {
        Recorder recorder;
        FakeProxySettings proxies;
        FakeServiceManager manager;
        ServiceClient client(true, proxies, manager);
        client.setEndpoint(u"127.0.0.1"_s, recorder.port());
        client.setTimeout(300);
        QSignalSpy finished(&client, &ServiceClient::requestFinished);
        client.RequestFiltering(true);
        client.RequestFiltering(false);
        client.RequestFiltering(true);
        QVERIFY(client.SendToService(u"FWSTOP", {}));
        QVERIFY(!client.isBusy());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0], (QVariantList{u"FWSTART"_s, true}));

        QTRY_COMPARE(recorder.closed.size(), 2);
        QCOMPARE(DecodeExchange(recorder.received[0]).value(1), u"FWSTART 0;0"_s);
        QCOMPARE(DecodeExchange(recorder.received[1]).value(1), u"FWSTOP "_s);
        QTest::qWait(100);
        QCOMPARE(recorder.received.size(), 2);
    }

    // FWSTART carries each proxy port only when it is one (1 to 65535), else 0: a number
    // out of range must not name some other port.
    void startArgument_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("argument");
        QTest::newRow("ports in range") << u"http=a:1;https=b:65535"_s << u"1;65535"_s;
        QTest::newRow("above 16 bits") << u"proxy:70000"_s << u"0;0"_s;
        QTest::newRow("one of them too high") << u"http=a:3128;https=b:99999"_s << u"3128;0"_s;
        QTest::newRow("negative") << u"http=a:-1;https=b:8443"_s << u"0;8443"_s;
    }
    void startArgument()
    {
        QFETCH(QString, list);
        QFETCH(QString, argument);
        Recorder recorder;
        FakeProxySettings proxies(list);
        FakeServiceManager manager;
        ServiceClient client(true, proxies, manager);
        client.setEndpoint(u"127.0.0.1"_s, recorder.port());
        QVERIFY(client.StartFiltering());
        QTRY_COMPARE(recorder.closed.size(), 1);
        QCOMPARE(DecodeExchange(recorder.received[0]).value(1), u"FWSTART "_s + argument);
    }

    void getProxyPort_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("http");
        QTest::addColumn<int>("https");
        QTest::newRow("direct") << QString() << 0 << 0;
        QTest::newRow("one proxy for all") << u"proxy:3128"_s << 3128 << 3128;
        QTest::newRow("per scheme") << u"http=p1:8080;https=p2:8443"_s << 8080 << 8443;
        QTest::newRow("no http entry takes the first") << u"ftp=f:21;https=p:8443"_s << 21 << 8443;
        QTest::newRow("entry without port") << u"http=p1;https=p2:8443"_s << 0 << 8443;
        QTest::newRow("blank separated") << u"http=p1:81 https=p2:444"_s << 81 << 444;
        QTest::newRow("key case is exact") << u"HTTP=p1:81;https=p2:444"_s << 81 << 444;
        QTest::newRow("port not a number") << u"http=p1:web;https=p2:"_s << 0 << 0;
        QTest::newRow("host only") << u"proxy"_s << 0 << 0;
        QTest::newRow("last entry without port") << u"https=p2:8443;http=p1"_s << 0 << 8443;
        QTest::newRow("port above 16 bits") << u"proxy:70000"_s << 70000 << 70000;
    }
    void getProxyPort()
    {
        QFETCH(QString, list);
        QFETCH(int, http);
        QFETCH(int, https);
        QCOMPARE(ServiceClient::GetProxyPort(u"http", list), http);
        QCOMPARE(ServiceClient::GetProxyPort(u"HTTPS", list), https);
    }

    // The session's proxy configuration, as the list the parser reads and as the ports
    // that go out with FWSTART.
    void sessionProxies_data()
    {
        QTest::addColumn<Environment>("environment");
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("http");
        QTest::addColumn<int>("https");
        QTest::newRow("none") << Environment{} << QString() << 0 << 0;
        QTest::newRow("http and https") << Environment{{u"http_proxy"_s, u"http://proxy:3128/"_s},
                                                       {u"https_proxy"_s, u"http://proxy:3129"_s}}
                                        << u"http=proxy:3128;https=proxy:3129"_s << 3128 << 3129;
        QTest::newRow("credentials left out")
            << Environment{{u"HTTP_PROXY"_s, u"http://user:secret@proxy:8080"_s}}
            << u"http=proxy:8080"_s << 8080 << 8080;
        QTest::newRow("lower case wins")
            << Environment{{u"http_proxy"_s, u"a:1"_s}, {u"HTTP_PROXY"_s, u"b:2"_s}}
            << u"http=a:1"_s << 1 << 1;
        QTest::newRow("all only") << Environment{{u"all_proxy"_s, u"socks5://s:1080"_s}}
                                  << u"s:1080"_s << 1080 << 1080;
        QTest::newRow("all fills the web schemes")
            << Environment{{u"https_proxy"_s, u"h:8443"_s}, {u"ALL_PROXY"_s, u"a:1080"_s}}
            << u"http=a:1080;https=h:8443"_s << 1080 << 8443;
        QTest::newRow("ftp only") << Environment{{u"ftp_proxy"_s, u"f:2121"_s}} << u"ftp=f:2121"_s
                                  << 2121 << 2121;
        QTest::newRow("no port") << Environment{{u"http_proxy"_s, u"http://proxy"_s}}
                                 << u"http=proxy"_s << 0 << 0;
        QTest::newRow("blank value ignored")
            << Environment{{u"http_proxy"_s, u"  "_s}} << QString() << 0 << 0;
    }
    void sessionProxies()
    {
        QFETCH(Environment, environment);
        QFETCH(QString, list);
        QFETCH(int, http);
        QFETCH(int, https);
        const QString built =
            SessionProxySettings::buildList(SessionProxySettings::fromEnvironment(environment));
        QCOMPARE(built, list);

        Recorder recorder;
        FakeProxySettings proxies(built);
        FakeServiceManager manager;
        ServiceClient client(true, proxies, manager);
        client.setEndpoint(u"127.0.0.1"_s, recorder.port());
        QVERIFY(client.StartFiltering());
        QTRY_COMPARE(recorder.closed.size(), 1);
        QCOMPARE(DecodeExchange(recorder.received[0]).value(1),
                 u"FWSTART %1;%2"_s.arg(http).arg(https));
    }

    void desktopProxies()
    {
        const QString gnomeManual = u"org.gnome.system.proxy mode 'manual'\n"
                                    "org.gnome.system.proxy.http host 'web.school'\n"
                                    "org.gnome.system.proxy.http port 3128\n"
                                    "org.gnome.system.proxy.https host 'web.school'\n"
                                    "org.gnome.system.proxy.https port 3129\n"
                                    "org.gnome.system.proxy.ftp host ''\n"
                                    "org.gnome.system.proxy.ftp port 0\n"_s;
        QCOMPARE(
            SessionProxySettings::buildList(SessionProxySettings::fromGnomeListing(gnomeManual)),
            u"http=web.school:3128;https=web.school:3129"_s);
        QString gnomeNone = gnomeManual;
        gnomeNone.replace(u"'manual'"_s, u"'none'"_s);
        QVERIFY(SessionProxySettings::fromGnomeListing(gnomeNone).isEmpty());

        QTemporaryDir dir;
        const QString path = dir.filePath(u"kioslaverc"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Proxy Settings]\nProxyType=1\nhttpProxy=http://kde.proxy:8080\n"
                   "httpsProxy=kde.proxy 8443\n");
        file.close();
        QCOMPARE(SessionProxySettings::buildList(SessionProxySettings::fromKdeConfig(path)),
                 u"http=kde.proxy:8080;https=kde.proxy:8443"_s);
    }
};

QTEST_GUILESS_MAIN(TstServiceClient)
#include "tst_service_client.moc"
