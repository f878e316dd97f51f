// The console program as a whole: one copy per session, the /ADMIN switch, the quit request.

#include "platform/sessions/session_endpoint.h"
#include "platform/system/linux/ini_config_store.h"
#include "tests/support/fake_agent.h"
#include "wire/protocol.h"

#include <QProcess>

#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace Qt::StringLiterals;

using namespace corvela;
using corvela::testing::FakeAgent;

// Runs the built console program as a separate process, with its folders moved into a temporary
// directory, and checks it from outside: the session endpoint it holds, the agents it greets and
// the list file it writes.
class TestConsoleProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Path of the copy inside m_dir; every test starts this copy, so its list file lands in m_dir.
    QString m_program;
    // Port of the classroom chosen in initTestCase; stays zero if none could be bound.
    quint16 m_port = 0;

    // The caller owns the returned process and must kill or wait for it; standard error is
    // forwarded to the test's own.
    std::unique_ptr<QProcess> start(const QStringList &arguments = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(m_program, arguments);
        process->waitForStarted();
        return process;
    }

private slots:
    void initTestCase()
    {
        // A copy of the program in a folder of our own: its list file goes beside it.
        m_program = m_dir.filePath(u"corvelateacher"_s);
        QVERIFY(QFile::copy(QStringLiteral(CONSOLE_PROGRAM), m_program));
        // Set before any start, so each child process inherits these folders.
        qputenv("CORVELA_RUNTIME_DIR", m_dir.filePath(u"run"_s).toUtf8());
        qputenv("CORVELA_MACHINE_CONFIG_DIR", m_dir.filePath(u"machine"_s).toUtf8());
        qputenv("CORVELA_USER_CONFIG_DIR", m_dir.filePath(u"user"_s).toUtf8());
        // Tries classrooms 61 to 98 until one's port can be bound; the probe closes at the end of
        // each pass, so the port is free again for the console, and that classroom is stored as
        // the Classroom setting.
        for (int classroom = 61; classroom < 99 && m_port == 0; ++classroom) {
            QTcpServer probe;
            if (probe.listen(QHostAddress::AnyIPv4, ClassroomPort(classroom))) {
                m_port = ClassroomPort(classroom);
                IniConfigStore().write(ConfigScope::Machine, kProductKey, u"Classroom",
                                       qint32(classroom));
            }
        }
        QVERIFY(m_port != 0);
    }

    void oneCopyPerSessionUnlessAdmin()
    {
        auto first = start();
        QTRY_VERIFY_WITH_TIMEOUT(SessionEndpoint::isHeld(kConsoleEndpoint), 10000);

        // While the first copy holds the endpoint, a plain second start exits at once with code 0.
        auto second = start();
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);

        auto admin = start({u"/admin"_s});
        QVERIFY(!admin->waitForFinished(1500)); // a second window runs
        admin->kill();
        admin->waitForFinished();
        first->kill();
        first->waitForFinished();
    }

    void quitRequest()
    {
        auto console = start();
        QTRY_VERIFY_WITH_TIMEOUT(SessionEndpoint::isHeld(kConsoleEndpoint), 10000);
        FakeAgent agent;
        QTRY_VERIFY_WITH_TIMEOUT(agent.connectTo(m_port, u"PC1"_s), 10000);
        QVERIFY(agent.waitForLines(3));

        const QString endpoint = SessionEndpointPath(kConsoleEndpoint);
        // A check value other than QuitCheckValue of the same number is ignored: the console is
        // still running a second later.
        QVERIFY(SessionEndpoint::sendQuitRequest(endpoint, 1000, 12345)); // wrong check value
        QVERIFY(!console->waitForFinished(1000));
        QVERIFY(SessionEndpoint::sendQuitRequest(endpoint, 1000, QuitCheckValue(1000)));
        QVERIFY(console->waitForFinished(10000));
        QCOMPARE(console->exitCode(), 0);

        QFile list(m_dir.filePath(u"corvelateacher.ini"_s));
        QVERIFY(list.open(QIODevice::ReadOnly));
        // Quitting writes the list with the one agent that greeted.
        QCOMPARE(list.readAll(), QByteArray("PC1;;0;-1;;\r\n"));
    }

    // SIGTERM (the session ends) closes the console as a close would: what changed a moment
    // before is in the list file.
    void terminationSavesTheList()
    {
        auto console = start();
        QTRY_VERIFY_WITH_TIMEOUT(SessionEndpoint::isHeld(kConsoleEndpoint), 10000);
        FakeAgent first;
        QTRY_VERIFY_WITH_TIMEOUT(first.connectTo(m_port, u"PC1"_s), 10000);
        QVERIFY(first.waitForLines(3));
        FakeAgent second;
        QVERIFY(second.connectTo(m_port, u"PC2"_s));
        QVERIFY(second.waitForLines(3));
        ::kill(pid_t(console->processId()), SIGTERM);
        QVERIFY(console->waitForFinished(10000));
        QCOMPARE(console->exitStatus(), QProcess::NormalExit);
        QFile list(m_dir.filePath(u"corvelateacher.ini"_s));
        QVERIFY(list.open(QIODevice::ReadOnly));
        // Both agents are saved, in the order they connected.
        QCOMPARE(list.readAll(), QByteArray("PC1;;0;-1;;\r\nPC2;;0;-1;;\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestConsoleProgram)
#include "tst_console_program.moc"
