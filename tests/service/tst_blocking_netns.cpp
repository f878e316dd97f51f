// Real blocking end to end, per back-end, inside a network namespace of this test's own:
// the corvelafw program with real nftables or iptables rules, the agent's client sending
// the requests, and local servers on blocked and unblocked ports answering or not.
// Never touches the machine's own network: main() enters the private namespace before
// anything else, and every test skips unless that worked.

#include "agent/service_client.h"
#include "platform/fakes/fake_proxy_settings.h"
#include "platform/fakes/fake_service_manager.h"
#include "tests/support/filter_service_process.h"
#include "tests/support/local_servers.h"
#include "tests/support/netns.h"
#include "wire/protocol.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>

using namespace Qt::StringLiterals;

using namespace corvela;
using namespace corvela::testing;

namespace {

QString g_namespaceProblem = u"not started"_s;

constexpr quint16 kBlockedPort = 80;
constexpr quint16 kProxyPort = 8080;
constexpr quint16 kOpenPort = 8081;

// "port/tcp/4" for each way in which a port answers.
QStringList Answers(quint16 port)
{
    QStringList ways;
    const QList<std::pair<QHostAddress, QString>> addresses = {
        {QHostAddress(QHostAddress::LocalHost), u"4"_s},
        {QHostAddress(QHostAddress::LocalHostIPv6), u"6"_s}};
    for (const auto &[address, family] : addresses) {
        if (HttpAnswers(address, port))
            ways << QString::number(port) + u"/tcp/"_s + family;
        if (UdpAnswers(address, port))
            ways << QString::number(port) + u"/udp/"_s + family;
    }
    return ways;
}

QStringList AllWays(quint16 port)
{
    const QString p = QString::number(port);
    return {p + u"/tcp/4"_s, p + u"/udp/4"_s, p + u"/tcp/6"_s, p + u"/udp/6"_s};
}

// What the kernel holds of ours, as text: the nftables table and the iptables chains.
QString RulesOfOurs()
{
    QString found;
    const QList<QStringList> commands = {
        {u"nft"_s, u"list"_s, u"ruleset"_s}, {u"iptables-save"_s}, {u"ip6tables-save"_s}};
    for (const QStringList &command : commands) {
        QProcess process;
        process.start(command.first(), command.mid(1));
        process.waitForFinished(5000);
        for (const QString &line :
             QString::fromUtf8(process.readAllStandardOutput()).split(u'\n')) {
            if (line.contains(u"corvelafw"_s, Qt::CaseInsensitive))
                found += command.first() + u": "_s + line.trimmed() + u'\n';
        }
    }
    return found;
}

// Waits until our rules are in the kernel (or gone): a request is delivered when the
// client returns, and carried out by the service a moment later.
bool WaitForRules(bool present)
{
    const QDeadlineTimer deadline(5000);
    while (RulesOfOurs().isEmpty() == present) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

} // namespace

class TstBlockingNetns : public QObject
{
    Q_OBJECT

    std::unique_ptr<LocalServer> m_blocked;
    std::unique_ptr<LocalServer> m_proxy;
    std::unique_ptr<LocalServer> m_open;
    FakeProxySettings m_proxies;
    FakeServiceManager m_manager;

    // Starts corvelafw with the back-end and waits until it listens.
    std::unique_ptr<QProcess> startService(const QString &backend)
    {
        return testing::StartFilterService(QStringLiteral(CORVELAFW_PATH), backend);
    }

    static bool endsWith(QProcess &process, QProcess::ExitStatus status, int code)
    {
        return process.waitForFinished(5000) && process.exitStatus() == status &&
               (status == QProcess::CrashExit || process.exitCode() == code);
    }

private slots:
    void initTestCase()
    {
        // CI runs as root and must really test the filters; elsewhere a skip says why.
        if (!g_namespaceProblem.isEmpty() && qEnvironmentVariable("CI") == u"true")
            QFAIL(qPrintable(u"no private network namespace in CI: "_s + g_namespaceProblem));
        if (!g_namespaceProblem.isEmpty())
            QSKIP(qPrintable(u"no private network namespace, real filters not tested: "_s +
                             g_namespaceProblem));
        m_blocked = std::make_unique<LocalServer>(kBlockedPort);
        m_proxy = std::make_unique<LocalServer>(kProxyPort);
        m_open = std::make_unique<LocalServer>(kOpenPort);
        QVERIFY(m_blocked->ok() && m_proxy->ok() && m_open->ok());
        QVERIFY2(RulesOfOurs().isEmpty(), qPrintable(RulesOfOurs()));
    }

    void blockingEndToEnd_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::newRow("nftables") << u"nftables"_s;
        QTest::newRow("iptables") << u"iptables"_s;
    }
    void blockingEndToEnd()
    {
        QFETCH(QString, backend);
        const QStringList everything =
            AllWays(kBlockedPort) + AllWays(kProxyPort) + AllWays(kOpenPort);
        ServiceClient client(true, m_proxies, m_manager);

        // Blocking on and off through the agent's client.
        auto service = startService(backend);
        QVERIFY(service);
        QCOMPARE(Answers(kBlockedPort) + Answers(kProxyPort) + Answers(kOpenPort), everything);

        QVERIFY(client.SendToService(Command::FWSTART, u"8080;0"_s));
        QVERIFY(WaitForRules(true));
        QCOMPARE(Answers(kBlockedPort), QStringList());
        QCOMPARE(Answers(kProxyPort), QStringList());
        QCOMPARE(Answers(kOpenPort), AllWays(kOpenPort));

        QVERIFY(client.StopFiltering());
        QVERIFY(WaitForRules(false));
        QCOMPARE(Answers(kBlockedPort) + Answers(kProxyPort) + Answers(kOpenPort), everything);
        QVERIFY2(RulesOfOurs().isEmpty(), qPrintable(RulesOfOurs()));

        // SIGTERM while blocking: the service takes every rule away before it ends.
        QVERIFY(client.SendToService(Command::FWSTART, u"8080;0"_s));
        QVERIFY(WaitForRules(true));
        QCOMPARE(Answers(kProxyPort), QStringList());
        service->terminate();
        QVERIFY(endsWith(*service, QProcess::NormalExit, 0));
        QVERIFY2(RulesOfOurs().isEmpty(), qPrintable(RulesOfOurs()));
        QCOMPARE(Answers(kBlockedPort) + Answers(kProxyPort),
                 AllWays(kBlockedPort) + AllWays(kProxyPort));

        // SIGKILL while blocking leaves the block behind; the next start lifts it.
        service = startService(backend);
        QVERIFY(service);
        QVERIFY(client.SendToService(Command::FWSTART, u"8080;0"_s));
        QVERIFY(WaitForRules(true));
        service->kill();
        QVERIFY(endsWith(*service, QProcess::CrashExit, 0));
        QCOMPARE(Answers(kProxyPort), QStringList());
        QVERIFY(!RulesOfOurs().isEmpty());

        service = startService(backend);
        QVERIFY(service);
        QCOMPARE(Answers(kBlockedPort) + Answers(kProxyPort),
                 AllWays(kBlockedPort) + AllWays(kProxyPort));
        QVERIFY2(RulesOfOurs().isEmpty(), qPrintable(RulesOfOurs()));

        // Removing the service lifts a block a killed service left behind.
        QVERIFY(client.SendToService(Command::FWSTART, u"8080;0"_s));
        QVERIFY(WaitForRules(true));
        service->kill();
        QVERIFY(endsWith(*service, QProcess::CrashExit, 0));
        QVERIFY(!RulesOfOurs().isEmpty());
        QTemporaryDir units;
        QProcess uninstall;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"CORVELA_FILTER_BACKEND"_s, backend);
        environment.insert(u"CORVELA_SYSTEMD_UNIT_DIR"_s, units.path());
        uninstall.setProcessEnvironment(environment);
        uninstall.start(QStringLiteral(CORVELAFW_PATH), {u"/uninstall"_s, u"/silent"_s});
        QVERIFY(uninstall.waitForFinished(10000));
        QVERIFY2(RulesOfOurs().isEmpty(), qPrintable(RulesOfOurs()));
        QCOMPARE(Answers(kProxyPort), AllWays(kProxyPort));
    }

    // Only the agent's own account may block or unblock: a student's program that speaks the
    // protocol perfectly is closed out, as the kernel tells whose socket it is.
    void commandsOnlyFromTheAgentAccount()
    {
        ServiceClient client(true, m_proxies, m_manager);
        auto service = testing::StartFilterService(QStringLiteral(CORVELAFW_PATH), u"nftables"_s,
                                                   QProcess::SeparateChannels,
                                                   {u"CORVELA_AGENT_ACCOUNT=daemon"_s});
        QVERIFY(service);
        // The connection closes unread; a command carried out would be in force by then.
        client.SendToService(Command::FWSTART, u"8080;0"_s);
        QVERIFY2(RulesOfOurs().isEmpty(), qPrintable(RulesOfOurs()));
        QCOMPARE(Answers(kProxyPort), AllWays(kProxyPort));
        service->terminate();
        QVERIFY(endsWith(*service, QProcess::NormalExit, 0));
        QVERIFY(QString::fromUtf8(service->readAllStandardError())
                    .contains(u"refused a connection of user 0"_s));

        // The same request from the agent's account is carried out.
        service = testing::StartFilterService(QStringLiteral(CORVELAFW_PATH), u"nftables"_s,
                                              QProcess::ForwardedErrorChannel,
                                              {u"CORVELA_AGENT_ACCOUNT=root"_s});
        QVERIFY(service);
        QVERIFY(client.SendToService(Command::FWSTART, u"8080;0"_s));
        QVERIFY(WaitForRules(true));
        QVERIFY(client.StopFiltering());
        QVERIFY(WaitForRules(false));
        service->terminate();
        QVERIFY(endsWith(*service, QProcess::NormalExit, 0));
    }

    // Whatever ports FWSTART names, the service's own port and the classroom ports stay
    // open, so the FWSTOP that follows gets through; a number out of range blocks nothing
    // instead of the port its low 16 bits would name.
    void protectedAndOutOfRangePorts()
    {
        const quint16 classroom = ClassroomPort(1);
        const quint16 wrapped = 99999 & 0xFFFF;
        const quint16 highest = 65535; // what -1 would name
        LocalServer classroomServer(classroom);
        LocalServer wrappedServer(wrapped);
        LocalServer highestServer(highest);
        QVERIFY(classroomServer.ok() && wrappedServer.ok() && highestServer.ok());
        auto service = startService(u"nftables"_s);
        QVERIFY(service);
        ServiceClient client(true, m_proxies, m_manager);

        QVERIFY(client.SendToService(Command::FWSTART, u"99999;%1"_s.arg(classroom)));
        QVERIFY(WaitForRules(true));
        QCOMPARE(Answers(kBlockedPort), QStringList());
        QCOMPARE(Answers(wrapped) + Answers(classroom), AllWays(wrapped) + AllWays(classroom));
        QVERIFY(client.StopFiltering());
        QVERIFY(WaitForRules(false));

        QVERIFY(client.SendToService(Command::FWSTART, u"%1;-1"_s.arg(kServicePort)));
        QVERIFY(WaitForRules(true));
        QCOMPARE(Answers(kBlockedPort), QStringList());
        QCOMPARE(Answers(highest), AllWays(highest));
        QVERIFY(client.StopFiltering());
        QVERIFY(WaitForRules(false));
        service->terminate();
        QVERIFY(endsWith(*service, QProcess::NormalExit, 0));
    }

    // The service listens on loopback only: through another address of this computer it
    // cannot be reached.
    void listenerOnLoopbackOnly()
    {
        QCOMPARE(QProcess::execute(u"ip"_s,
                                   {u"addr"_s, u"add"_s, u"10.231.0.1/32"_s, u"dev"_s, u"lo"_s}),
                 0);
        auto service = startService(u"dry-run"_s);
        QVERIFY(service);
        ServiceClient client(true, m_proxies, m_manager);
        client.setEndpoint(u"10.231.0.1"_s, kServicePort);
        QVERIFY(!client.StopFiltering());
        client.setEndpoint(u"127.0.0.1"_s, kServicePort);
        QVERIFY(client.StopFiltering());
        service->terminate();
        QVERIFY(endsWith(*service, QProcess::NormalExit, 0));
        QProcess::execute(u"ip"_s, {u"addr"_s, u"del"_s, u"10.231.0.1/32"_s, u"dev"_s, u"lo"_s});
    }
};

int main(int argc, char *argv[])
{
    // Before Qt starts anything: the whole test runs inside its own network namespace.
    g_namespaceProblem = corvela::test::EnterPrivateNetworkNamespace();
    QCoreApplication app(argc, argv);
    TstBlockingNetns test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_blocking_netns.moc"
