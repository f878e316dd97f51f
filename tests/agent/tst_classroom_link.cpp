// The keyed link between the agent's teacher link and the real console core, on loopback:
// agents and console holding the classroom key work as on the plain link, and whoever lacks
// it (a console of a student's making, a plain agent, another classroom's key) gets no line
// through in either direction.

#include "agent/teacher_link.h"
#include "console/console_core.h"
#include "tests/support/agent_link_options.h"
#include "tests/support/connection_flood.h"
#include "tests/support/console_stand_ins.h"
#include "tests/support/spraying_fakes.h"
#include "wire/classroom_key.h"
#include "wire/discovery.h"
#include "wire/line_cipher.h"
#include "wire/protocol.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

using namespace Qt::StringLiterals;

using namespace corvela;
using corvela::testing::freePort;
using corvela::testing::NoArp;
using corvela::testing::SprayingFakes;

namespace {

const QByteArray kKey =
    QByteArray::fromHex("8f3a61c2d4e5f60718293a4b5c6d7e8f9fa0b1c2d3e4f5061728394a5b6c7d8e");
const QByteArray kOtherKey =
    QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

const QHostAddress kBroadcast(u"127.255.255.255"_s);
const QHostAddress kConsoleAddress(u"127.0.0.1"_s);
const QHostAddress kStrangerAddress(u"127.0.0.99"_s);

TeacherLink::Options agentOptions(quint16 port, const QString &name, const QString &address,
                                  const QByteArray &key, QStringList *log)
{
    TeacherLink::Options options = testing::AgentLinkOptions(port, name, address, kBroadcast, log);
    options.classroomKey = key;
    options.handshakeTimeoutMs = 2000;
    return options;
}

// Everything an agent could be told to do, counted.
struct AgentSpies
{
    explicit AgentSpies(TeacherLink &agent)
        : connected(&agent, &TeacherLink::connectedToTeacher),
          disconnected(&agent, &TeacherLink::disconnectedFromTeacher),
          locks(&agent, &TeacherLink::lockRequested),
          unlocks(&agent, &TeacherLink::unlockRequested),
          filtering(&agent, &TeacherLink::filteringRequested),
          power(&agent, &TeacherLink::powerRequested),
          safeWeb(&agent, &TeacherLink::safeWebRequested)
    {}
    QSignalSpy connected, disconnected, locks, unlocks, filtering, power, safeWeb;
};

// Hands each connection on as a descriptor, for the caller's own socket.
class DescriptorServer : public QTcpServer
{
public:
    std::function<void(qintptr)> accepted;

protected:
    void incomingConnection(qintptr descriptor) override { accepted(descriptor); }
};

// A console of a student's making at its own address: it answers every discovery request at
// once and, when an agent connects, tells it to unlock, lift the block and shut down, either
// on the plain link or over TLS with a key of its own. It records what it reads.
class StrangerConsole : public QObject
{
public:
    StrangerConsole(quint16 port, QByteArray key) : m_port(port), m_key(std::move(key))
    {
        if (!m_key.isEmpty())
            m_tls = std::make_unique<ClassroomTls>(m_key);
    }

    bool start()
    {
        connect(&m_requests, &QUdpSocket::readyRead, this, &StrangerConsole::answer);
        m_server.accepted = [this](qintptr descriptor) {
            accept(descriptor);
        };
        return m_requests.bind(QHostAddress::AnyIPv4, m_port,
                               QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint) &&
               m_replies.bind(kStrangerAddress, m_port,
                              QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint) &&
               m_server.listen(kStrangerAddress, m_port);
    }

    int connections = 0;
    int handshakes = 0;  // TLS handshakes completed (never, with another key)
    QByteArray received; // plain bytes read from agents (after a handshake, decrypted)

private:
    void answer()
    {
        while (m_requests.hasPendingDatagrams()) {
            const QNetworkDatagram request = m_requests.receiveDatagram();
            for (const QString &address : ParseDiscoveryRequest(request.data()))
                m_replies.writeDatagram(kDiscoveryReply.toByteArray(), QHostAddress(address),
                                        m_port);
        }
    }

    void accept(qintptr descriptor)
    {
        ++connections;
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, this,
                [this, socket] { received += socket->readAll(); });
        if (m_tls) {
            m_tls->prepare(socket);
            connect(socket, &QSslSocket::encrypted, this, [this, socket] {
                ++handshakes;
                sendOrders(socket);
            });
            // What the agent sends in the clear (its handshake) is kept as well.
            socket->startServerEncryption();
        } else {
            sendOrders(socket);
        }
    }

    static void sendOrders(QTcpSocket *socket)
    {
        QByteArray orders = *BuildWireLine(Command::XHKEY, u"K", kInitialKey);
        for (const QStringView command : {Command::LOGIN, Command::FWSTOP, Command::SHUTDOWN})
            orders += *BuildWireLine(command, {}, u"K");
        socket->write(orders);
    }

    quint16 m_port;
    QByteArray m_key;
    std::unique_ptr<ClassroomTls> m_tls;
    QUdpSocket m_requests;
    QUdpSocket m_replies;
    DescriptorServer m_server;
};

// A console's answer to every discovery request, without the console.
class DiscoveryAnswers : public QObject
{
public:
    explicit DiscoveryAnswers(quint16 port) : m_port(port)
    {
        m_valid = m_socket.bind(QHostAddress::AnyIPv4, port,
                                QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams())
                for (const QString &address :
                     ParseDiscoveryRequest(m_socket.receiveDatagram().data()))
                    m_socket.writeDatagram(kDiscoveryReply.toByteArray(), QHostAddress(address),
                                           m_port);
        });
    }
    bool isValid() const { return m_valid; }
    void close() { m_socket.close(); }

private:
    quint16 m_port;
    QUdpSocket m_socket;
    bool m_valid = false;
};

std::unique_ptr<ConsoleCore> keyedConsole(const ArpTable &arp, quint16 port, const QByteArray &key)
{
    ConsoleCore::Options options;
    options.port = port;
    options.classroomKey = key;
    options.listenAddress = kConsoleAddress;
    return std::make_unique<ConsoleCore>(arp, options);
}

} // namespace

class TestClassroomLink : public QObject
{
    Q_OBJECT

    NoArp m_arp;

private slots:
    void keyedAgentsWorkAsOnThePlainLink()
    {
        const quint16 port = freePort();
        auto console = keyedConsole(m_arp, port, kKey);
        QVERIFY(console->start());
        QStringList log1, log2;
        TeacherLink pc1(agentOptions(port, u"PC1"_s, u"127.0.0.2"_s, kKey, &log1));
        TeacherLink pc2(agentOptions(port, u"PC2"_s, u"127.0.0.3"_s, kKey, &log2));
        AgentSpies spies1(pc1), spies2(pc2);
        QVERIFY(pc1.activate());
        QVERIFY(pc2.activate());

        QTRY_VERIFY(console->find(u"PC1") && console->find(u"PC1")->online());
        QTRY_VERIFY(console->find(u"PC2") && console->find(u"PC2")->online());
        QCOMPARE(spies1.connected.size(), 1);
        // A new computer's state: locked, internet blocked.
        QTRY_COMPARE(spies1.filtering.size(), 1);
        QCOMPARE(spies1.filtering[0][0].toBool(), true);
        QCOMPARE(spies1.locks.size(), 1);

        console->SetUnlocked(console->find(u"PC1"), true);
        console->SetInternetDisabled(console->find(u"PC2"), false);
        console->StartSafeWeb(console->find(u"PC2"), u"http://127.0.0.1:9/"_s);
        QTRY_COMPARE(spies1.unlocks.size(), 1);
        QTRY_COMPARE(spies2.safeWeb.size(), 1);
        QCOMPARE(spies2.filtering.last()[0].toBool(), false);
        QCOMPARE(spies2.unlocks.size(), 0);
        QCOMPARE(spies1.safeWeb.size(), 0);

        // Keep-alives both ways over the keyed link: still online a few ticks later.
        QTest::qWait(700);
        QCOMPARE(pc1.state(), TeacherLink::State::Connected);
        QCOMPARE(spies1.disconnected.size(), 0);
        QVERIFY(console->find(u"PC1")->online());
    }

    // A console of a student's making answers first, while the real one is not there yet (the
    // students logged on before the teacher started it); it also answers on every round after.
    void strangerConsoleCannotCapture_data()
    {
        QTest::addColumn<QByteArray>("strangerKey");
        QTest::addColumn<QString>("logged");
        QTest::newRow("plain") << QByteArray() << u"no keyed handshake"_s;
        QTest::newRow("another key") << kOtherKey << u"another classroom key"_s;
    }
    void strangerConsoleCannotCapture()
    {
        QFETCH(QByteArray, strangerKey);
        QFETCH(QString, logged);
        const quint16 port = freePort();
        StrangerConsole stranger(port, strangerKey);
        QVERIFY(stranger.start());
        QStringList log;
        TeacherLink pc1(agentOptions(port, u"PC1"_s, u"127.0.0.2"_s, kKey, &log));
        AgentSpies spies(pc1);
        QVERIFY(pc1.activate());

        QTRY_VERIFY(stranger.connections >= 1);
        QTRY_VERIFY2(log.join(u'\n').contains(logged), qPrintable(log.join(u'\n')));
        QVERIFY(log.join(u'\n').contains(u"127.0.0.99 is skipped"_s));
        QCOMPARE(pc1.state(), TeacherLink::State::Searching);

        // The teacher starts the real console: the agent joins it, the stranger stays skipped.
        auto console = keyedConsole(m_arp, port, kKey);
        QVERIFY(console->start());
        QTRY_VERIFY(console->find(u"PC1") && console->find(u"PC1")->online());
        QTRY_COMPARE(spies.locks.size(), 1);
        QTest::qWait(500);

        QCOMPARE(spies.connected.size(), 1);
        QCOMPARE(spies.unlocks.size(), 0);
        QCOMPARE(spies.power.size(), 0);
        QCOMPARE(spies.filtering.size(), 1);
        QCOMPARE(spies.filtering[0][0].toBool(), true);
        // The stranger read nothing but a TLS client's handshake (the plain one) or nothing at
        // all (its own TLS): no key, no name.
        QCOMPARE(stranger.handshakes, 0);
        if (strangerKey.isEmpty()) {
            QVERIFY(!stranger.received.isEmpty());
            QCOMPARE(stranger.received.at(0), char(0x16));
            QVERIFY(!stranger.received.contains("PC1"));
        } else {
            QVERIFY(stranger.received.isEmpty());
        }
    }

    // Both answer every request; whichever comes first, the agent ends up with the real one.
    void strangerAnsweringAlongsideTheConsole()
    {
        const quint16 port = freePort();
        StrangerConsole stranger(port, {});
        QVERIFY(stranger.start());
        auto console = keyedConsole(m_arp, port, kKey);
        QVERIFY(console->start());
        QStringList log;
        TeacherLink pc1(agentOptions(port, u"PC1"_s, u"127.0.0.2"_s, kKey, &log));
        AgentSpies spies(pc1);
        QVERIFY(pc1.activate());
        QTRY_VERIFY(console->find(u"PC1") && console->find(u"PC1")->online());
        QTest::qWait(600);
        QCOMPARE(pc1.teacherAddress(), kConsoleAddress.toString());
        QCOMPARE(spies.unlocks.size(), 0);
        QCOMPARE(spies.power.size(), 0);
    }

    // A plain agent, or one with another classroom's key, cannot register, nor take the name
    // of a keyed computer over; the console reports it.
    void agentsWithoutTheKeyAreRefused()
    {
        const quint16 port = freePort();
        auto console = keyedConsole(m_arp, port, kKey);
        QSignalSpy untrusted(console.get(), &ConsoleCore::untrustedComputer);
        QVERIFY(console->start());
        QStringList log;
        TeacherLink pc1(agentOptions(port, u"PC1"_s, u"127.0.0.2"_s, kKey, &log));
        AgentSpies spies(pc1);
        QVERIFY(pc1.activate());
        QTRY_VERIFY(console->find(u"PC1") && console->find(u"PC1")->online());

        // A plain agent claiming PC1, a plain PC9 and a PC8 with another key.
        QStringList strangerLog;
        TeacherLink fakePc1(agentOptions(port, u"PC1"_s, u"127.0.0.7"_s, {}, &strangerLog));
        TeacherLink pc9(agentOptions(port, u"PC9"_s, u"127.0.0.8"_s, {}, &strangerLog));
        TeacherLink pc8(agentOptions(port, u"PC8"_s, u"127.0.0.9"_s, kOtherKey, &strangerLog));
        QVERIFY(fakePc1.activate());
        QVERIFY(pc9.activate());
        QVERIFY(pc8.activate());

        const auto reported = [&](const QString &address) -> QVariantList {
            for (const QVariantList &report : std::as_const(untrusted))
                if (report.value(0).toString() == address)
                    return report;
            return {};
        };
        QTRY_VERIFY(!reported(u"127.0.0.7"_s).isEmpty());
        QTRY_VERIFY(!reported(u"127.0.0.8"_s).isEmpty());
        QTRY_VERIFY(!reported(u"127.0.0.9"_s).isEmpty());
        QCOMPARE(reported(u"127.0.0.7"_s), (QVariantList{u"127.0.0.7"_s, u"PC1"_s, false}));
        QCOMPARE(reported(u"127.0.0.8"_s), (QVariantList{u"127.0.0.8"_s, u"PC9"_s, false}));
        QCOMPARE(reported(u"127.0.0.9"_s), (QVariantList{u"127.0.0.9"_s, QString(), true}));
        QTRY_VERIFY(strangerLog.join(u'\n').contains(u"another classroom key"_s));

        // Several rounds later: only the keyed PC1 is in the list, on its first connection.
        QTest::qWait(1500);
        QCOMPARE(console->count(), 1);
        QVERIFY(console->find(u"PC1")->online());
        QCOMPARE(spies.connected.size(), 1);
        QCOMPARE(spies.disconnected.size(), 0);
        // Each is reported once in a while, not at every attempt.
        QVERIFY(untrusted.size() <= 4);
    }

    // Sixteen fakes send "@" unasked all the time: the agent keeps asking, takes the real
    // console's answer first and joins it; fakes that close or refuse every connection do
    // not make it spin.
    void sprayingFakesDoNotKeepTheAgentFromItsConsole_data()
    {
        QTest::addColumn<int>("connections");
        QTest::newRow("holding every connection") << int(SprayingFakes::Hold);
        QTest::newRow("closing every connection") << int(SprayingFakes::Close);
        QTest::newRow("refusing every connection") << int(SprayingFakes::Refuse);
    }
    void sprayingFakesDoNotKeepTheAgentFromItsConsole()
    {
        QFETCH(int, connections);
        const quint16 port = freePort();
        SprayingFakes fakes(port, u"127.0.0.2"_s, 16, SprayingFakes::Connections(connections));
        QVERIFY(fakes.ok());
        QStringList log;
        TeacherLink pc1(agentOptions(port, u"PC1"_s, u"127.0.0.2"_s, kKey, &log));
        QVERIFY(pc1.activate());
        pc1.tick();
        const auto attempts = [&log] {
            return log.filter(u"Server IP"_s).size();
        };
        QTRY_VERIFY(attempts() >= 16);
        if (connections != SprayingFakes::Hold) {
            // Each fake is tried again at most every half tick (100 ms here).
            const qsizetype before = attempts();
            QTest::qWait(600);
            QVERIFY2(attempts() - before <= 16 * 8,
                     qPrintable(QString::number(attempts() - before)));
        }

        auto console = keyedConsole(m_arp, port, kKey);
        QVERIFY(console->start());
        QTRY_VERIFY_WITH_TIMEOUT(console->find(u"PC1") && console->find(u"PC1")->online(), 10000);
        QCOMPARE(pc1.teacherAddress(), kConsoleAddress.toString());
    }

    // A stranger holds every connection the console allows, stalled in their handshakes, from
    // 17 addresses, and reopens each one the console closes at once: a computer of the room
    // still gets in, plain or keyed.
    void roomGetsInWhileStrangersHoldEveryConnection_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("plain") << QByteArray();
        QTest::newRow("keyed") << kKey;
    }
    void roomGetsInWhileStrangersHoldEveryConnection()
    {
        QFETCH(QByteArray, key);
        const quint16 port = freePort();
        ConsoleCore::Options options;
        options.port = port;
        options.classroomKey = key;
        options.listenAddress = kConsoleAddress;
        options.limits.maxConnections = 300;
        ConsoleCore console(m_arp, options);
        QVERIFY(console.start());
        std::vector<std::string> strangers;
        for (int i = 50; i < 67; ++i)
            strangers.push_back("127.0.0." + std::to_string(i));
        testing::ConnectionFlood flood(strangers, "127.0.0.1", port, 400);
        QTRY_COMPARE(console.connectionCount(), 300);
        QTRY_VERIFY(flood.ended() > 100); // refused at the cap, and reopened

        QStringList log;
        TeacherLink pc1(agentOptions(port, u"PC1"_s, u"127.0.0.2"_s, key, &log));
        QVERIFY(pc1.activate());
        pc1.tick();
        QTRY_VERIFY2_WITH_TIMEOUT(console.find(u"PC1") && console.find(u"PC1")->online(),
                                  qPrintable(log.join(u'\n')), 10000);
    }

    // One address holds the 256 connections it may and reopens every refused one at once;
    // six keyed computers starting meanwhile all get in.
    void keyedComputersGetInBesideAConnectionFlood()
    {
        const quint16 port = freePort();
        auto console = keyedConsole(m_arp, port, kKey);
        QVERIFY(console->start());
        testing::ConnectionFlood flood({"127.0.0.5"}, "127.0.0.1", port, 400);
        QTRY_COMPARE(console->connectionCount(), 256);
        QTRY_VERIFY(flood.ended() > 1000);

        QStringList log;
        std::vector<std::unique_ptr<TeacherLink>> agents;
        for (int i = 0; i < 6; ++i) {
            agents.push_back(std::make_unique<TeacherLink>(
                agentOptions(port, u"PC%1"_s.arg(i), u"127.0.0.%1"_s.arg(10 + i), kKey, &log)));
            QVERIFY(agents.back()->activate());
            agents.back()->tick();
        }
        const auto joined = [&] {
            for (int i = 0; i < 6; ++i)
                if (!console->find(u"PC%1"_s.arg(i)) || !console->find(u"PC%1"_s.arg(i))->online())
                    return false;
            return true;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(joined(), qPrintable(log.join(u'\n')), 10000);
    }

    // The console is too busy to finish the agent's first handshake in time (thousands of
    // strangers' handshakes, say): that costs the agent a tick, not the time a stranger is
    // skipped for, because the console goes on answering its requests.
    void consoleTooBusyOnceIsTriedAgain()
    {
        const quint16 port = freePort();
        DiscoveryAnswers answers(port);
        QVERIFY(answers.isValid());
        QTcpServer busy; // takes the connection and says nothing
        QVERIFY(busy.listen(kConsoleAddress, port));
        QStringList log;
        TeacherLink::Options options = agentOptions(port, u"PC1"_s, u"127.0.0.2"_s, kKey, &log);
        options.handshakeTimeoutMs = 300;
        TeacherLink pc1(options);
        QVERIFY(pc1.activate());
        pc1.tick();
        QTRY_VERIFY(log.join(u'\n').contains(u"no keyed handshake"_s));
        answers.close();
        busy.close();

        auto console = keyedConsole(m_arp, port, kKey);
        QVERIFY(console->start());
        QTRY_VERIFY(console->find(u"PC1") && console->find(u"PC1")->online());
    }

    // A console that answers but refuses the connection (it is starting, or ending) is tried
    // again at its next answer: a restarting console gets its room back at once, not after
    // the time a stranger is skipped for.
    void refusedConsoleIsNotSkipped()
    {
        const quint16 port = freePort();
        DiscoveryAnswers answers(port); // the console's answer, before its listener is up
        QVERIFY(answers.isValid());
        QStringList log;
        TeacherLink pc1(agentOptions(port, u"PC1"_s, u"127.0.0.2"_s, kKey, &log));
        QVERIFY(pc1.activate());
        QTRY_VERIFY(log.join(u'\n').contains(u"refused the connection"_s));
        answers.close();

        auto console = keyedConsole(m_arp, port, kKey);
        QVERIFY(console->start());
        QTRY_VERIFY(console->find(u"PC1") && console->find(u"PC1")->online());
        QVERIFY(!log.join(u'\n').contains(u"skipped"_s));
    }

    // Connections that never start a handshake (or stall in one) count against the limits
    // and go after the naming deadline; a keyed agent gets in afterwards.
    void silentConnectionsAreBoundedAndSwept()
    {
        const quint16 port = freePort();
        ConsoleCore::Options options;
        options.port = port;
        options.classroomKey = kKey;
        options.listenAddress = kConsoleAddress;
        options.limits.nameTimeoutMs = 400;
        options.limits.maxPerPeer = 3;
        ConsoleCore console(m_arp, options);
        QVERIFY(console.start());
        QTcpSocket silent[3];
        for (QTcpSocket &socket : silent) {
            socket.bind(QHostAddress(u"127.0.0.5"_s));
            socket.connectToHost(kConsoleAddress, port);
            QVERIFY(socket.waitForConnected(2000));
        }
        silent[2].write("\x16\x03\x01"); // a handshake that stops after its first bytes
        QTRY_COMPARE(console.connectionCount(), 3);
        QTcpSocket extra;
        extra.bind(QHostAddress(u"127.0.0.5"_s));
        extra.connectToHost(kConsoleAddress, port);
        QTRY_COMPARE(extra.state(), QAbstractSocket::UnconnectedState);
        for (QTcpSocket &socket : silent)
            QTRY_COMPARE(socket.state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(console.connectionCount(), 0);

        QStringList log;
        TeacherLink pc1(agentOptions(port, u"PC1"_s, u"127.0.0.5"_s, kKey, &log));
        QVERIFY(pc1.activate());
        QTRY_VERIFY(console.find(u"PC1") && console.find(u"PC1")->online());
    }

    // A console whose key cannot be read takes no agent at all (never the plain link).
    void unusableKeyTakesNoAgent()
    {
        const quint16 port = freePort();
        ConsoleCore::Options options;
        options.port = port;
        options.linkProblem = u"the key cannot be read"_s;
        ConsoleCore console(m_arp, options);
        QVERIFY(!console.start());
        QCOMPARE(console.listenError(), u"the key cannot be read"_s);
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(!probe.waitForConnected(1000));
    }
};

QTEST_GUILESS_MAIN(TestClassroomLink)
#include "tst_classroom_link.moc"
