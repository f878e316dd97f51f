// The filter service runs the student agent in each graphical session under the agent's own
// account: the real corvelafw (dry-run back-end, root) and the real agent on an X server with
// access control, sessions written into a folder as logind writes them. The student is nobody,
// the agent's account daemon. As the student: signals are refused, the agent's folder cannot
// be written, and a lock whose connection is killed is back within 2 s.

#include "tests/support/fake_console.h"
#include "tests/support/filter_service_process.h"
#include "tests/support/virtual_display.h"
#include "wire/protocol.h"

#include "platform/system/config_store.h"
#include "platform/system/linux/ini_config_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// Xlib last: its macros would clash with Qt's and moc's names.
#include "tests/support/top_window.h"
#undef Bool
#undef Status
#undef None
#undef Unsorted

using namespace Qt::StringLiterals;
using namespace corvela;
using namespace corvela::testing;

namespace {

const QString kAgentProgram = QStringLiteral(AGENT_PROGRAM);
const QString kSessionId = u"c7"_s;

quint32 UserId(const char *name)
{
    const passwd *entry = ::getpwnam(name);
    return entry ? entry->pw_uid : 0;
}

// The agents the service runs: processes of the agent program owned by the account, but for
// the sessions' covers.
QList<qint64> AgentProcesses(quint32 account)
{
    QList<qint64> found;
    const QDir proc(u"/proc"_s);
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 id = pid.toLongLong(&number);
        if (!number)
            continue;
        struct stat status = {};
        if (::stat(QFile::encodeName(proc.filePath(pid)).constData(), &status) != 0 ||
            status.st_uid != account)
            continue;
        if (QFileInfo(proc.filePath(pid) + u"/exe"_s).symLinkTarget() != kAgentProgram)
            continue;
        // The session's cover runs the same program.
        QFile commandLine(proc.filePath(pid) + u"/cmdline"_s);
        if (commandLine.open(QIODevice::ReadOnly) && !commandLine.readAll().contains("--cover"))
            found << id;
    }
    return found;
}

// Runs a command as the student (nobody); its exit code, or -1.
int AsStudent(const QStringList &command, const QProcessEnvironment &environment = {})
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(u"setpriv"_s, QStringList{u"--reuid=nobody"_s, u"--regid=nogroup"_s,
                                            u"--clear-groups"_s, u"--"_s} +
                                    command);
    if (!process.waitForFinished(10000)) {
        process.kill();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

class TstAgentSupervisor : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<XServer> m_x;
    std::unique_ptr<QProcess> m_service;
    QByteArray m_log; // what the service and its agents wrote
    std::unique_ptr<FakeConsole> m_console;
    std::unique_ptr<QProcess> m_leader; // the session's first process, with the display's cookie
    QProcessEnvironment m_xEnvironment; // the display with its cookie: the student's view
    quint32 m_account = 0;

    QString path(const QString &name) const { return m_dir->filePath(name); }
    QString sessionFolder() const { return path(u"root/run/corvela/"_s + kSessionId); }

    bool runTool(const QString &program, const QStringList &arguments, QString *out = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(m_xEnvironment);
        process.start(program, arguments);
        const bool ok = process.waitForFinished(10000) && process.exitCode() == 0;
        if (out)
            *out = QString::fromUtf8(process.readAllStandardOutput());
        return ok;
    }

    void writeSession(const QString &state)
    {
        QFile file(path(u"sessions/.tmp"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(u"# This is private data. Do not parse.\nUID=65534\nUSER=nobody\nACTIVE=1\n"
                   "STATE=%1\nREMOTE=0\nTYPE=x11\nCLASS=user\nDISPLAY=%2\nLEADER=%3\n"_s
                       .arg(state, m_x->name())
                       .arg(m_leader->processId())
                       .toUtf8());
        file.close();
        // As logind does it: written aside, then renamed into place.
        QVERIFY(::rename(QFile::encodeName(file.fileName()).constData(),
                         QFile::encodeName(path(u"sessions/"_s + kSessionId)).constData()) == 0);
    }

    // The viewable lock window over the whole screen; empty when there is none.
    QString viewableLock()
    {
        QString windows;
        // (The agent's own windows, not the session's cover.)
        if (!runTool(u"xdotool"_s,
                     {u"search"_s, u"--onlyvisible"_s, u"--classname"_s, u"^corvela$"_s}, &windows))
            return {};
        for (const QString &window : windows.split(u'\n', Qt::SkipEmptyParts)) {
            QString geometry;
            if (runTool(u"xdotool"_s, {u"getwindowgeometry"_s, window}, &geometry) &&
                geometry.contains(u"Geometry: 1024x768"_s))
                return window;
        }
        return {};
    }

    qint64 waitForAgent(qint64 other = 0, int timeoutMs = 15000)
    {
        qint64 found = 0;
        (void)QTest::qWaitFor(
            [&] {
                const QList<qint64> agents = AgentProcesses(m_account);
                if (agents.size() == 1 && agents.first() != other)
                    found = agents.first();
                return found != 0;
            },
            timeoutMs);
        return found;
    }

    void startService()
    {
        m_log.clear();
        m_service = StartFilterService(
            QStringLiteral(CORVELAFW_PATH), u"dry-run"_s, QProcess::SeparateChannels,
            {u"CORVELA_LOGIN_SESSIONS_DIR="_s + path(u"sessions"_s),
             u"CORVELA_AGENT_ACCOUNT=daemon"_s, u"CORVELA_AGENT_PROGRAM="_s + kAgentProgram,
             u"CORVELA_INSTALL_ROOT="_s + path(u"root"_s),
             u"CORVELA_MACHINE_CONFIG_DIR="_s + path(u"machine"_s), u"CORVELA_POWER=record"_s,
             u"CORVELA_POWER_LOG="_s + path(u"power.log"_s), u"CORVELA_COMPUTER_NAME=PC-07"_s,
             u"CORVELA_LOCAL_ADDRESS=127.0.0.7"_s, u"CORVELA_BROADCAST_ADDRESS=127.255.255.255"_s,
             u"CORVELA_LINK_TICK_MS=300"_s, u"XAUTHORITY="_s, u"DISPLAY="_s},
            false);
        QVERIFY(m_service);
        // Its log (and its agents') is read by the tests and shown when one fails.
        QProcess *service = m_service.get();
        const auto collect = [this, service] {
            m_log += service->readAllStandardError();
            m_log += service->readAllStandardOutput();
        };
        connect(service, &QProcess::readyReadStandardError, this, collect);
        connect(service, &QProcess::readyReadStandardOutput, this, collect);
    }

    // Sets a machine setting the service and its agents read.
    bool setting(const QString &name, const QVariant &value)
    {
        IniConfigStore store(path(u"machine"_s), path(u"user"_s));
        const bool ok =
            value.typeId() == QMetaType::Int
                ? store.write(ConfigScope::Machine, kProductKey, name, value.toInt())
                : store.write(ConfigScope::Machine, kProductKey, name, value.toString());
        return ok &&
               ::chmod(QFile::encodeName(path(u"machine/settings.reg"_s)).constData(), 0644) == 0;
    }

    // The service's log lines that contain text.
    QList<QByteArray> logLines(const QByteArray &text) const
    {
        QList<QByteArray> found;
        for (const QByteArray &line : m_log.split('\n'))
            if (line.contains(text))
                found << line;
        return found;
    }

    // The dry-run filter's last action: "install 80 443 ..." or "remove"; empty before any.
    QByteArray lastFilterAction() const
    {
        const QList<QByteArray> actions = logLines("corvelafw dry-run: ");
        return actions.isEmpty() ? QByteArray()
                                 : actions.last().mid(actions.last().indexOf(": ") + 2).trimmed();
    }

private slots:
    void init()
    {
        if (::geteuid() != 0)
            QSKIP("runs the service as root and the student as another account");
        m_account = UserId("daemon");
        QVERIFY(m_account != 0);
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755) == 0);
        QVERIFY(QDir().mkpath(path(u"sessions"_s)) && QDir().mkpath(path(u"root"_s)) &&
                QDir().mkpath(path(u"machine"_s)));

        // An X server that lets in only holders of its cookie, as a display manager starts it.
        const QString cookie = QString::number(QRandomGenerator::global()->generate64(), 16)
                                   .rightJustified(16, u'0')
                                   .repeated(2);
        const QString authority = path(u"server.auth"_s);
        m_xEnvironment = QProcessEnvironment::systemEnvironment();
        m_xEnvironment.insert(u"XAUTHORITY"_s, authority);
        QVERIFY(runTool(u"xauth"_s, {u"-f"_s, authority, u"add"_s, u":0"_s, u"."_s, cookie}));
        m_x = StartXServer({u"Xvfb"_s, u"-screen"_s, u"0"_s, u"1024x768x24"_s, u"-noreset"_s,
                            u"-auth"_s, authority},
                           {}, false);
        QVERIFY(m_x);
        QVERIFY(runTool(u"xauth"_s, {u"-f"_s, authority, u"add"_s, m_x->name(), u"."_s, cookie}));
        m_xEnvironment.insert(u"DISPLAY"_s, m_x->name());
        m_leader = std::make_unique<QProcess>();
        QProcessEnvironment session = m_xEnvironment;
        session.insert(u"http_proxy"_s, u"http://proxy.school.example:3128"_s);
        m_leader->setProcessEnvironment(session);
        m_leader->start(u"sleep"_s, {u"600"_s});
        QVERIFY(m_leader->waitForStarted());

        // Locked from the start, in the classroom of the test's console; the agent's account
        // reads the settings.
        m_console = std::make_unique<FakeConsole>();
        QVERIFY(m_console->listen());
        QVERIFY(setting(u"CDefault"_s, 2));
        QVERIFY(setting(u"Classroom"_s, m_console->classroom()));

        writeSession(u"active"_s);
        // The school's choice for a lock closed by force again and again is read at the start.
        const QByteArray test = QTest::currentTestFunction();
        if (test != "forcedEndsApplyTheSchoolsChoice" && test != "sessionFolderComesLater")
            startService();
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            std::fwrite(m_log.constData(), 1, size_t(m_log.size()), stderr);
        if (m_service) {
            m_service->terminate();
            if (!m_service->waitForFinished(10000))
                m_service->kill();
        }
        m_service.reset();
        if (m_leader) {
            m_leader->kill();
            m_leader->waitForFinished();
        }
        m_leader.reset();
        m_console.reset();
        m_x.reset();
        m_dir.reset();
    }

    // The agent runs as its own account, locked, with its endpoints in a folder of its own;
    // the student can neither signal it nor put anything into that folder. It knows its
    // session, and the session's proxies read as the student.
    void studentCannotTouchTheAgent()
    {
        const qint64 agent = waitForAgent();
        QVERIFY(agent);
        QVERIFY(QTest::qWaitFor([&] { return !viewableLock().isEmpty(); }, 15000));

        QFile started(u"/proc/%1/environ"_s.arg(agent));
        QVERIFY(started.open(QIODevice::ReadOnly));
        const QList<QByteArray> variables = started.readAll().split('\0');
        for (const QByteArray &expected :
             QList<QByteArray>{"CORVELA_SESSION_ID=c7"_ba, "CORVELA_SESSION_USER=nobody"_ba,
                               "CORVELA_SESSION_PROXIES=http=proxy.school.example:3128"_ba,
                               "DISPLAY="_ba + m_x->name().toLatin1(),
                               "XDG_RUNTIME_DIR="_ba + QFile::encodeName(sessionFolder())})
            QVERIFY2(variables.contains(expected), expected.constData());

        struct stat folder = {};
        QCOMPARE(::stat(QFile::encodeName(sessionFolder()).constData(), &folder), 0);
        QCOMPARE(folder.st_uid, m_account);
        QCOMPARE(folder.st_mode & 0777, 0700u);
        QVERIFY(QTest::qWaitFor(
            [&] { return QFileInfo::exists(sessionFolder() + u"/TFCorvela"_s); }, 5000));

        for (const QString &signal : {u"-KILL"_s, u"-TERM"_s, u"-STOP"_s})
            QVERIFY2(AsStudent({u"kill"_s, signal, QString::number(agent)}) != 0,
                     qPrintable(signal));
        QVERIFY(AsStudent(
                    {u"sh"_s, u"-c"_s, u"echo > '%1/TFCorvela.lock'"_s.arg(sessionFolder())}) != 0);
        QVERIFY(AsStudent({u"kill"_s, u"-0"_s, QString::number(agent)}) != 0);
        // Nor can the student look into it (what a debugger attaching would need).
        QVERIFY(AsStudent({u"cat"_s, u"/proc/%1/environ"_s.arg(agent)}) != 0);
        QCOMPARE(AgentProcesses(m_account), QList<qint64>{agent});
        QVERIFY(!viewableLock().isEmpty());
    }

    // Whatever ends the agent unasked (its X connection killed, a crash), it is back, locked,
    // within 2 s.
    void agentComesBackLocked_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("xkill") << u"xkill"_s;
        QTest::newRow("SIGKILL") << u"signal"_s;
    }
    void agentComesBackLocked()
    {
        QFETCH(QString, how);
        const qint64 agent = waitForAgent();
        QVERIFY(agent);
        QString lock;
        QVERIFY(QTest::qWaitFor([&] { return !(lock = viewableLock()).isEmpty(); }, 15000));

        QElapsedTimer since;
        since.start();
        if (how == u"xkill")
            QVERIFY(runTool(u"xkill"_s, {u"-id"_s, lock}));
        else
            QCOMPARE(::kill(pid_t(agent), SIGKILL), 0);
        const qint64 again = waitForAgent(agent, 5000);
        QVERIFY(again);
        QVERIFY(QTest::qWaitFor([&] { return !viewableLock().isEmpty(); }, 5000));
        const qint64 back = since.elapsed();
        qInfo("locked again after %lld ms", back);
        QVERIFY2(back < 2000, qPrintable(u"back after %1 ms"_s.arg(back)));
    }

    // A stale endpoint left in the folder does not keep the agent from locking; the setup's
    // quit request ends it for good; the session's end ends it and takes its folder away.
    void agentFollowsItsSession()
    {
        qint64 agent = waitForAgent();
        QVERIFY(agent);
        QVERIFY(QTest::qWaitFor([&] { return !viewableLock().isEmpty(); }, 15000));

        // Killed the hard way, it leaves its socket and lock file behind.
        QCOMPARE(::kill(pid_t(agent), SIGKILL), 0);
        agent = waitForAgent(agent, 5000);
        QVERIFY(agent);
        QVERIFY(QTest::qWaitFor([&] { return !viewableLock().isEmpty(); }, 5000));

        // The setup's quit request (as root, with the check value) ends it for this session.
        QProcess quit;
        quit.start(QStringLiteral(QUIT_SENDER),
                   {sessionFolder() + u"/TFCorvela"_s, u"7"_s, QString::number(QuitCheckValue(7))});
        QVERIFY(quit.waitForFinished(10000));
        QCOMPARE(quit.exitCode(), 0);
        QVERIFY(QTest::qWaitFor([&] { return AgentProcesses(m_account).isEmpty(); }, 5000));
        QTest::qWait(1000);
        QVERIFY(AgentProcesses(m_account).isEmpty());

        // A new session under the same id is a new start; its end ends the agent.
        QVERIFY(QFile::remove(path(u"sessions/"_s + kSessionId)));
        QTest::qWait(300);
        writeSession(u"active"_s);
        agent = waitForAgent();
        QVERIFY(agent);
        writeSession(u"closing"_s);
        QVERIFY(QTest::qWaitFor([&] { return AgentProcesses(m_account).isEmpty(); }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return !QFileInfo::exists(sessionFolder()); }, 5000));
    }

    // While the service runs agents, nothing commands the filter over TCP: a flood of
    // connections to the service's port, and a script under the agent's own account (what a
    // web page could do), reach nothing and fill no log, and the teacher's block arrives over
    // the agent's private link all the same.
    void commandsOnlyOverThePrivateLink()
    {
        QVERIFY(waitForAgent());
        QVERIFY(QTest::qWaitFor([&] { return m_console->isConnected(); }, 15000));
        // Floods of connections, as the student and as the agent's account.
        const QString flood =
            u"end=$((SECONDS+4)); while [ $SECONDS -lt $end ]; do "
            "(exec 3<>/dev/tcp/127.0.0.1/%1) 2>/dev/null; done"_s.arg(kServicePort);
        QProcess student;
        student.start(u"setpriv"_s, {u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s,
                                     u"--"_s, u"bash"_s, u"-c"_s, flood});
        QVERIFY(student.waitForStarted());
        QTest::qWait(500);
        m_console->send(Command::FWSTART);
        QVERIFY(QTest::qWaitFor([&] { return lastFilterAction().startsWith("install"); }, 3000));

        // A page's script under the agent's account: the port is closed to it too.
        QProcess page;
        page.start(
            u"setpriv"_s,
            {u"--reuid=daemon"_s, u"--regid=daemon"_s, u"--clear-groups"_s, u"--"_s, u"bash"_s,
             u"-c"_s,
             u"exec 3<>/dev/tcp/127.0.0.1/%1 && printf 'POST / HTTP/1.1\\r\\n\\r\\n' >&3"_s.arg(
                 kServicePort)});
        QVERIFY(page.waitForFinished(10000));
        QVERIFY(page.exitCode() != 0);
        QVERIFY(student.waitForFinished(15000));
        QVERIFY(lastFilterAction().startsWith("install"));
        QVERIFY(logLines("refused").isEmpty());
        QVERIFY2(m_log.count('\n') < 200, qPrintable(u"%1 log lines"_s.arg(m_log.count('\n'))));

        m_console->send(Command::FWSTOP);
        QVERIFY(QTest::qWaitFor([&] { return lastFilterAction() == "remove"; }, 3000));
    }

    // A student who kills the lock's display connection in a loop for a minute: the screen
    // stays covered (the cover holds it while the agent comes back at once), and afterwards
    // the teacher hears how often the lock was closed by force.
    void killLoopKeepsTheScreenCovered()
    {
        QVERIFY(waitForAgent());
        QVERIFY(QTest::qWaitFor([&] { return !viewableLock().isEmpty(); }, 15000));
        QVERIFY(QTest::qWaitFor([&] { return m_console->isConnected(); }, 15000));

        // The student's own copy of the display's cookie.
        const QString studentAuthority = path(u"student.auth"_s);
        QVERIFY(QFile::copy(m_xEnvironment.value(u"XAUTHORITY"_s), studentAuthority));
        QVERIFY(::chown(QFile::encodeName(studentAuthority).constData(), UserId("nobody"),
                        gid_t(-1)) == 0);
        QProcessEnvironment student = m_xEnvironment;
        student.insert(u"XAUTHORITY"_s, studentAuthority);
        QProcess loop;
        loop.setProcessEnvironment(student);
        loop.start(u"setpriv"_s, {u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s,
                                  u"--"_s, u"sh"_s, u"-c"_s,
                                  u"while :; do xdotool search --class corvela windowkill %1 "
                                  ">/dev/null 2>&1; done"_s});
        QVERIFY(loop.waitForStarted());

        qputenv("XAUTHORITY", QFile::encodeName(m_xEnvironment.value(u"XAUTHORITY"_s)));
        Display *display = XOpenDisplay(m_x->name().toLocal8Bit().constData());
        QVERIFY(display);
        // Windows vanish between the look at the tree and the look at each one.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        int samples = 0;
        int covered = 0;
        QElapsedTimer loopTime;
        loopTime.start();
        while (loopTime.elapsed() < 60000) {
            ++samples;
            covered += TopWindowOf(display).coveredByUs() ? 1 : 0;
            QTest::qWait(10);
        }
        loop.kill();
        loop.waitForFinished();
        XCloseDisplay(display);
        const double share = 100.0 * covered / samples;
        qInfo("covered in %d of %d samples (%.1f %%) under a kill loop of 60 s", covered, samples,
              share);
        QVERIFY2(share >= 95.0, qPrintable(u"covered %1 %"_s.arg(share)));

        // The lock is back, and the teacher sees how often it was closed by force.
        QVERIFY(QTest::qWaitFor([&] { return !viewableLock().isEmpty(); }, 10000));
        const auto tampered = [&] {
            for (const QString &line : std::as_const(m_console->lines))
                if (line.startsWith(u"TAMPER "_s) && line.sliced(7).toInt() > 0)
                    return true;
            return false;
        };
        QVERIFY(QTest::qWaitFor(tampered, 15000));
        QVERIFY(!logLines("closed by force").isEmpty());
    }

    // Three forced ends within a minute carry out the school's choice: only the report, the
    // internet disabled, or the session ended (through logind; recorded here).
    void forcedEndsApplyTheSchoolsChoice_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<bool>("loggedOff");
        QTest::newRow("report") << u"report"_s << false << false;
        QTest::newRow("internet") << u"internet"_s << true << false;
        QTest::newRow("logoff") << u"logoff"_s << false << true;
    }
    void forcedEndsApplyTheSchoolsChoice()
    {
        QFETCH(QString, choice);
        QFETCH(bool, blocked);
        QFETCH(bool, loggedOff);
        QVERIFY(setting(u"LockForcedAction"_s, choice));
        startService();
        qint64 agent = waitForAgent();
        QVERIFY(agent);
        for (int kill = 1; kill <= 3; ++kill) {
            QString lock;
            QVERIFY(QTest::qWaitFor([&] { return !(lock = viewableLock()).isEmpty(); }, 15000));
            // The lock must have told the service it is up before it counts as closed by force.
            QVERIFY(QTest::qWaitFor(
                [&] { return logLines("the lock of session c7 is up").size() >= kill; }, 5000));
            // (xkill's own exit code says nothing: the agent going away does.)
            runTool(u"xkill"_s, {u"-id"_s, lock});
            agent = waitForAgent(agent, 5000);
            QVERIFY(agent);
            const QByteArray counted = "closed by force (" + QByteArray::number(kill) + " times)";
            QVERIFY(QTest::qWaitFor([&] { return logLines(counted).size() == 1; }, 5000));
        }
        QVERIFY(QTest::qWaitFor([&] { return !viewableLock().isEmpty(); }, 15000));
        const auto tampered = [&] {
            return m_console->lines.contains(u"TAMPER 3"_s);
        };
        QVERIFY(QTest::qWaitFor(tampered, 15000));
        QCOMPARE(lastFilterAction().startsWith("install"), blocked);
        QFile power(path(u"power.log"_s));
        const QByteArray recorded =
            power.open(QIODevice::ReadOnly) ? power.readAll() : QByteArray();
        const QByteArray logOff = "LogOff force=1 session=" + kSessionId.toLatin1();
        QCOMPARE(recorded.contains(logOff), loggedOff);
    }

    // A session whose private folder cannot be made yet gets its agent as soon as it can.
    void sessionFolderComesLater()
    {
        const QString folder = sessionFolder();
        QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        startService();
        QVERIFY(QTest::qWaitFor(
            [&] { return !logLines("cannot make the private folders").isEmpty(); }, 10000));
        QVERIFY(AgentProcesses(m_account).isEmpty());
        QVERIFY(QFile::remove(folder));
        QVERIFY(waitForAgent(0, 10000));
        QVERIFY(QTest::qWaitFor([&] { return !viewableLock().isEmpty(); }, 15000));
    }
};

QTEST_GUILESS_MAIN(TstAgentSupervisor)
#include "tst_agent_supervisor.moc"
