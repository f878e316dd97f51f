// The agent program's end, with real processes: however the session ends it (SIGTERM,
// SIGHUP, SIGINT, or its display going away) the agent ends the way it always does and tells
// the filter service to stop blocking; and of two copies started at the same moment, one
// runs.
//
// main() first enters a private network namespace: the agents' requests to the filter
// service (127.0.0.1:55000) reach the test's own stand-in there, and no service of this
// computer. The agents run as the ordinary user nobody, each under a virtual display of the
// test's own.

#include "platform/sessions/session_endpoint.h"
#include "platform/system/linux/ini_config_store.h"
#include "tests/support/agent_program.h"
#include "tests/support/netns.h"
#include "tests/support/service_recorder.h"
#include "wire/protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace corvela;

namespace {

QString g_namespaceProblem;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// A folder that the agent, running as nobody, may write to.
bool MakeAgentFolder(const QString &path)
{
    return QDir().mkpath(path) &&
           ::chown(QFile::encodeName(path).constData(), kNobody, kNoGroup) == 0;
}

} // namespace

class TestAgentEnd : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<testing::ServiceRecorder> m_service;
    int m_run = 0;

    // A virtual display of the test's own; null when it did not come up.
    std::unique_ptr<QProcess> startDisplay(int *display)
    {
        *display = 140;
        while (QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(*display)))
            ++*display;
        auto xvfb = std::make_unique<QProcess>();
        xvfb->start(u"Xvfb"_s, {u":%1"_s.arg(*display), u"-screen"_s, u"0"_s, u"800x600x24"_s,
                                u"-ac"_s, u"-nolisten"_s, u"tcp"_s});
        if (!xvfb->waitForStarted(5000) ||
            !QTest::qWaitFor([&] { return QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(*display)); },
                             10000))
            return nullptr;
        return xvfb;
    }

    // The agent program as a student starts it, in a session (home, runtime folder) of
    // `session`; on `display`, or offscreen when it is 0.
    std::unique_ptr<QProcess> startAgent(const QString &session, int display)
    {
        const QString home = m_dir.filePath(session);
        MakeAgentFolder(home);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (display > 0) {
            env.insert(u"DISPLAY"_s, u":%1"_s.arg(display));
            env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        } else {
            env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        }
        env.insert(u"HOME"_s, home);
        env.insert(u"XDG_STATE_HOME"_s, home + u"/state"_s);
        env.remove(u"XDG_RUNTIME_DIR"_s);
        env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
        env.insert(u"CORVELA_COMPUTER_NAME"_s, u"PC-END"_s);
        env.insert(u"CORVELA_BROADCAST_ADDRESS"_s, u"127.255.255.255"_s);
        env.insert(u"CORVELA_MACHINE_CONFIG_DIR"_s, m_dir.filePath(u"machine"_s));
        env.insert(u"CORVELA_USER_CONFIG_DIR"_s, home + u"/config"_s);
        env.insert(u"CORVELA_RUNTIME_DIR"_s, home + u"/run"_s);
        env.insert(u"CORVELA_AGENT_ACCOUNT"_s, testing::TestAgentAccount());
        env.insert(u"CORVELA_POWER"_s, u"record"_s);
        env.insert(u"CORVELA_POWER_LOG"_s, home + u"/power.log"_s);
        auto agent = std::make_unique<QProcess>();
        agent->setProcessEnvironment(env);
        agent->setProcessChannelMode(QProcess::ForwardedChannels);
        agent->start(u"setpriv"_s, {u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s,
                                    QStringLiteral(AGENT_PROGRAM)});
        return agent;
    }

    static bool endedNormally(QProcess &process)
    {
        const bool finished =
            process.state() == QProcess::NotRunning || process.waitForFinished(15000);
        return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        // CI runs as root and must run these; elsewhere a skip says why.
        QString problem = g_namespaceProblem;
        if (problem.isEmpty() && QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty())
            problem = u"Xvfb is missing"_s;
        if (!problem.isEmpty() && qEnvironmentVariable("CI") == u"true")
            QFAIL(qPrintable(u"cannot run the agent programs: "_s + problem));
        if (!problem.isEmpty())
            QSKIP(qPrintable(u"the agent programs are not run: "_s + problem));

        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther);
        // Unlocked with the internet blocked at start: the first request is FWSTART.
        QVERIFY(IniConfigStore(m_dir.filePath(u"machine"_s), m_dir.filePath(u"root"_s))
                    .write(ConfigScope::Machine, kProductKey, u"CDefault", qint32(1)));
        QFile::setPermissions(m_dir.filePath(u"machine"_s), QFile::ReadOwner | QFile::WriteOwner |
                                                                QFile::ExeOwner | QFile::ReadOther |
                                                                QFile::ExeOther);
        QFile::setPermissions(m_dir.filePath(u"machine/settings.reg"_s),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        m_service =
            std::make_unique<testing::ServiceRecorder>(QHostAddress::LocalHost, kServicePort);
        QVERIFY(m_service->isListening());
    }

    void endsTheUsualWay_data()
    {
        QTest::addColumn<int>("signalNumber"); // 0: the display goes away
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("display lost") << 0;
    }
    void endsTheUsualWay()
    {
        QFETCH(int, signalNumber);
        int display = 0;
        auto xvfb = startDisplay(&display);
        QVERIFY(xvfb);
        const qsizetype before = m_service->commands().size();
        auto agent = startAgent(u"end%1"_s.arg(++m_run), display);
        QVERIFY(agent->waitForStarted(5000));
        // Running: it has applied its default state.
        QTRY_VERIFY_WITH_TIMEOUT(m_service->commands().size() > before, 20000);
        QVERIFY(m_service->commands().last().startsWith(u"FWSTART "_s));
        QCOMPARE(agent->state(), QProcess::Running);

        if (signalNumber != 0) {
            QCOMPARE(::kill(pid_t(agent->processId()), signalNumber), 0);
        } else {
            xvfb->kill();
            QVERIFY(xvfb->waitForFinished(5000));
            // What a killed X server leaves behind.
            QFile::remove(u"/tmp/.X11-unix/X%1"_s.arg(display));
            QFile::remove(u"/tmp/.X%1-lock"_s.arg(display));
        }
        QVERIFY(endedNormally(*agent));
        QTRY_COMPARE(m_service->commands().size(), before + 2);
        QCOMPARE(m_service->commands().last(), u"FWSTOP "_s);

        if (xvfb->state() != QProcess::NotRunning) {
            xvfb->terminate();
            xvfb->waitForFinished(5000);
        }
    }

    // The student, the agent's own user today, cannot end it with a quit request, whatever
    // check value it carries; the setup (root) can.
    void quitRequestOnlyFromTheAdministrator()
    {
        const QString session = u"quit"_s;
        const qsizetype before = m_service->commands().size();
        auto agent = startAgent(session, 0);
        QVERIFY(agent->waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(m_service->commands().size() > before, 20000);
        const QString endpoint = m_dir.filePath(session + u"/run/"_s) + kAgentEndpoint;
        QTRY_VERIFY(QFile::exists(endpoint));
        for (const std::int32_t wParam : {0, 77}) {
            QProcess student;
            student.start(u"setpriv"_s,
                          {u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s,
                           QStringLiteral(QUIT_SENDER), endpoint, QString::number(wParam),
                           QString::number(QuitCheckValue(wParam))});
            QVERIFY(student.waitForFinished(10000));
        }
        QVERIFY(!agent->waitForFinished(1000));
        QCOMPARE(m_service->commands().size(), before + 1); // no FWSTOP

        QVERIFY(SessionEndpoint::sendQuitRequest(endpoint, 77, QuitCheckValue(77)));
        QVERIFY(endedNormally(*agent));
        QTRY_COMPARE(m_service->commands().last(), u"FWSTOP "_s);
    }

    void oneOfTwoCopiesStartedAtOnce()
    {
        // Two copies in the same session at the same moment: one runs, the other ends.
        const QString session = u"twice"_s;
        MakeAgentFolder(m_dir.filePath(session));
        MakeAgentFolder(m_dir.filePath(session + u"/run"_s));
        auto first = startAgent(session, 0);
        auto second = startAgent(session, 0);
        QVERIFY(first->waitForStarted(5000) && second->waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(first->state() == QProcess::NotRunning ||
                                     second->state() == QProcess::NotRunning,
                                 20000);
        QProcess &ended = first->state() == QProcess::NotRunning ? *first : *second;
        QProcess &running = first->state() == QProcess::NotRunning ? *second : *first;
        QVERIFY(endedNormally(ended));
        QTest::qWait(1000);
        QCOMPARE(running.state(), QProcess::Running);
        running.terminate();
        QVERIFY(endedNormally(running));

        // A copy that has taken the endpoint but does not answer on it yet (it is starting at
        // this very moment): the new one still knows that it is not alone.
        qputenv("CORVELA_RUNTIME_DIR", m_dir.filePath(session + u"/run"_s).toUtf8());
        const QByteArray lockPath = QFile::encodeName(SessionEndpointLockPath(kAgentEndpoint));
        qunsetenv("CORVELA_RUNTIME_DIR");
        const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(lock >= 0);
        QCOMPARE(::fchown(lock, kNobody, kNoGroup),
                 0); // the agent can open it: only the lock stops it
        QCOMPARE(::flock(lock, LOCK_EX | LOCK_NB), 0);
        const qsizetype before = m_service->commands().size();
        auto late = startAgent(session, 0);
        QVERIFY(late->waitForStarted(5000));
        const bool lateEnded = late->waitForFinished(15000);
        if (!lateEnded) {
            late->terminate();
            late->waitForFinished(15000);
        }
        ::close(lock);
        QVERIFY2(lateEnded, "a second copy ran beside one that was starting");
        QCOMPARE(late->exitCode(), 0);
        QCOMPARE(m_service->commands().size(), before); // it never started its work
    }
};

int main(int argc, char *argv[])
{
    // Before Qt starts anything: the whole test, and every program it starts, runs inside a
    // network namespace of its own.
    g_namespaceProblem = corvela::test::EnterPrivateNetworkNamespace();
    QCoreApplication app(argc, argv);
    TestAgentEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_agent_end.moc"
