// The owner of a connection's other end, as the kernel tells it: the process itself, and a
// program run as another account.

#include "platform/sessions/accounts.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace corvela;

class TestPeerAccount : public QObject
{
    Q_OBJECT

private slots:
    void ownConnections_data()
    {
        QTest::addColumn<QHostAddress>("address");
        QTest::newRow("IPv4") << QHostAddress(QHostAddress::LocalHost);
        QTest::newRow("IPv6") << QHostAddress(QHostAddress::LocalHostIPv6);
    }
    void ownConnections()
    {
        QFETCH(QHostAddress, address);
        QTcpServer server;
        if (!server.listen(address))
            QSKIP("no loopback of that family");
        QTcpSocket client;
        client.connectToHost(address, server.serverPort());
        QVERIFY(client.waitForConnected(2000));
        QVERIFY(server.waitForNewConnection(2000));
        QTcpSocket *accepted = server.nextPendingConnection();
        QCOMPARE(LocalPeerOwner(accepted->socketDescriptor()), quint32(::geteuid()));
        // Seen from the client, the other end is the server: the same process here.
        QCOMPARE(LocalPeerOwner(client.socketDescriptor()), quint32(::geteuid()));
        QVERIFY(!LocalPeerOwner(-1));
    }

    // A student's program cannot pass for another account: its socket is its own.
    void otherAccountsConnection()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to run a program as another account");
        const std::optional<quint32> nobody = AccountUserId(u"nobody"_s);
        QVERIFY(nobody);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QProcess child;
        child.start(u"setpriv"_s,
                    {u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s, u"bash"_s,
                     u"-c"_s,
                     u"exec 3<>/dev/tcp/127.0.0.1/%1; sleep 5"_s.arg(server.serverPort())});
        QVERIFY(child.waitForStarted());
        QVERIFY(server.waitForNewConnection(5000));
        QTcpSocket *accepted = server.nextPendingConnection();
        QCOMPARE(LocalPeerOwner(accepted->socketDescriptor()), *nobody);
        child.kill();
        child.waitForFinished();
    }

    void accounts()
    {
        QCOMPARE(AccountUserId(u"root"_s), quint32(0));
        QVERIFY(!AccountUserId(u"no-such-account-here"_s));
        QVERIFY(!AccountUserId(QString()));
        qputenv("CORVELA_AGENT_ACCOUNT", "daemon");
        QCOMPARE(AgentAccountName(), u"daemon"_s);
        qunsetenv("CORVELA_AGENT_ACCOUNT");
        QCOMPARE(AgentAccountName(), u"corvela"_s);

        // By name and by id, with the groups; administrators by name (the session's user
        // of an agent that runs under its own account).
        const std::optional<AccountIds> nobody = LookUpAccount(65534);
        QVERIFY(nobody);
        QCOMPARE(nobody->uid, 65534u);
        QVERIFY(nobody->groups.contains(nobody->gid));
        QCOMPARE(LookUpAccount(u"nobody"_s)->home, nobody->home);
        QVERIFY(IsAdministratorAccount(u"root"_s));
        QVERIFY(!IsAdministratorAccount(u"nobody"_s));
        QVERIFY(!IsAdministratorAccount(u"no-such-account-here"_s));
        QVERIFY(!IsAdministratorAccount(QString()));
    }
};

QTEST_GUILESS_MAIN(TestPeerAccount)
#include "tst_peer_account.moc"
