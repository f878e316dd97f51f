// A student logged into a Wayland session: the real filter service (real nftables rules, in a
// network namespace of this test's own) runs the real agent without a display, and the real
// console core sees the computer in a state of its own. The teacher's lock, safe web page and
// screen are answered with a message; the internet and the power commands work; the session's
// end ends the agent and gives the internet back.
//
// Never touches the machine's own network: main() enters the private namespace before
// anything else, and every test skips unless that worked and runs as root.

#include "console/console_actions.h"
#include "console/console_core.h"
#include "platform/system/config_store.h"
#include "platform/system/linux/ini_config_store.h"
#include "platform/system/power_control.h"
#include "tests/support/console_stand_ins.h"
#include "tests/support/filter_service_process.h"
#include "tests/support/local_servers.h"
#include "tests/support/netns.h"
#include "wire/protocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace corvela;
using namespace corvela::testing;

namespace {

QString g_namespaceProblem = u"not started"_s;

const QString kAgentProgram = QStringLiteral(AGENT_PROGRAM);
const QString kComputer = u"PC-07"_s;
constexpr quint16 kWebPort = 80;
constexpr quint16 kOpenPort = 8081;

class ScriptedPrompts : public ConsolePrompts
{
public:
    QStringList errors;
    std::optional<QString> text;
    void showError(const QString &t) override { errors << t; }
    bool askQuestion(const QString &) override { return true; }
    std::optional<QString> askText(const QString &, const QString &, const QString &) override
    {
        return text;
    }
};

// The processes of the agent program with "--cover" on their command line.
int CoverProcesses()
{
    int found = 0;
    const QDir proc(u"/proc"_s);
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (QFileInfo(proc.filePath(pid) + u"/exe"_s).symLinkTarget() != kAgentProgram)
            continue;
        QFile commandLine(proc.filePath(pid) + u"/cmdline"_s);
        if (commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().contains("--cover"))
            ++found;
    }
    return found;
}

// The environment a process started with, by name.
QMap<QString, QString> StartEnvironment(qint64 pid)
{
    QMap<QString, QString> variables;
    QFile file(u"/proc/%1/environ"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return variables;
    for (const QByteArray &entry : file.readAll().split('\0')) {
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0)
            variables.insert(QString::fromUtf8(entry.first(equals)),
                             QString::fromUtf8(entry.sliced(equals + 1)));
    }
    return variables;
}

} // namespace

class TstWaylandSession : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_service;
    QByteArray m_log; // what the service and its agent wrote
    std::unique_ptr<QProcess> m_leader;
    NoArp m_arp;
    NoShell m_shell;
    RecordingPowerControl m_teacherPower;
    ScriptedPrompts m_prompts;
    std::unique_ptr<ConsoleCore> m_core;
    std::unique_ptr<ConsoleActions> m_actions;
    std::unique_ptr<LocalServer> m_web;
    std::unique_ptr<LocalServer> m_open;
    qint64 m_agent = 0;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    void writeSession()
    {
        QFile file(path(u"sessions/.tmp"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // As logind records a GNOME session on Wayland: no DISPLAY.
        file.write(u"# This is private data. Do not parse.\nUID=65534\nUSER=nobody\nACTIVE=1\n"
                   "STATE=active\nREMOTE=0\nTYPE=wayland\nCLASS=user\nDESKTOP=GNOME\n"
                   "LEADER=%1\n"_s.arg(m_leader->processId())
                       .toUtf8());
        file.close();
        QVERIFY(file.rename(path(u"sessions/w2"_s)));
    }

    bool setting(IniConfigStore &store, const QString &name, int value)
    {
        return store.write(ConfigScope::Machine, kProductKey, name, value) &&
               ::chmod(QFile::encodeName(path(u"machine/settings.reg"_s)).constData(), 0644) == 0;
    }

    TComputer *computer() const { return m_core->find(kComputer); }

private slots:
    void initTestCase()
    {
        // CI runs as root and must really test this; elsewhere a skip says why.
        if (!g_namespaceProblem.isEmpty() && qEnvironmentVariable("CI") == u"true")
            QFAIL(qPrintable(u"no private network namespace in CI: "_s + g_namespaceProblem));
        if (!g_namespaceProblem.isEmpty())
            QSKIP(qPrintable(u"no private network namespace: "_s + g_namespaceProblem));
        QVERIFY(m_dir.isValid());
        QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
        QVERIFY(QDir().mkpath(path(u"sessions"_s)) && QDir().mkpath(path(u"root"_s)) &&
                QDir().mkpath(path(u"machine"_s)));
        // The agent's account records its power actions here.
        QFile power(path(u"power.log"_s));
        QVERIFY(power.open(QIODevice::WriteOnly));
        power.close();
        QVERIFY(::chmod(QFile::encodeName(power.fileName()).constData(), 0666) == 0);

        m_web = std::make_unique<LocalServer>(kWebPort);
        m_open = std::make_unique<LocalServer>(kOpenPort);
        QVERIFY(m_web->ok() && m_open->ok());

        // The console of a classroom, which the student computer starts locked in.
        const int classroom = freeClassroom(1);
        QVERIFY(classroom > 0);
        IniConfigStore store(path(u"machine"_s), path(u"user"_s));
        QVERIFY(setting(store, u"Classroom"_s, classroom));
        QVERIFY(setting(store, u"CDefault"_s, 2));
        ConsoleCore::Options options;
        options.port = ClassroomPort(classroom);
        options.listPath = path(u"corvelateacher.ini"_s);
        m_core = std::make_unique<ConsoleCore>(m_arp, options);
        QVERIFY(m_core->start());
        m_actions = std::make_unique<ConsoleActions>(*m_core, m_prompts, m_shell, m_teacherPower);

        m_leader = std::make_unique<QProcess>();
        m_leader->start(u"sleep"_s, {u"600"_s});
        QVERIFY(m_leader->waitForStarted());
        writeSession();

        m_service = StartFilterService(
            QStringLiteral(CORVELAFW_PATH), u"nftables"_s, QProcess::MergedChannels,
            {u"CORVELA_LOGIN_SESSIONS_DIR="_s + path(u"sessions"_s),
             u"CORVELA_AGENT_ACCOUNT=daemon"_s, u"CORVELA_AGENT_PROGRAM="_s + kAgentProgram,
             u"CORVELA_INSTALL_ROOT="_s + path(u"root"_s),
             u"CORVELA_MACHINE_CONFIG_DIR="_s + path(u"machine"_s), u"CORVELA_POWER=record"_s,
             u"CORVELA_POWER_LOG="_s + power.fileName(), u"CORVELA_COMPUTER_NAME="_s + kComputer,
             u"CORVELA_LOCAL_ADDRESS=127.0.0.7"_s, u"CORVELA_BROADCAST_ADDRESS=127.255.255.255"_s,
             u"CORVELA_LINK_TICK_MS=300"_s, u"XAUTHORITY="_s, u"DISPLAY="_s, u"WAYLAND_DISPLAY="_s},
            false);
        QVERIFY(m_service);
        QProcess *service = m_service.get();
        connect(service, &QProcess::readyRead, this,
                [this, service] { m_log += service->readAll(); });
    }

    void cleanupTestCase()
    {
        if (m_service) {
            m_service->terminate();
            if (!m_service->waitForFinished(10000))
                m_service->kill();
        }
        if (m_leader) {
            m_leader->kill();
            m_leader->waitForFinished();
        }
        m_actions.reset();
        m_core.reset();
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            std::fwrite(m_log.constData(), 1, size_t(m_log.size()), stderr);
        m_prompts.errors.clear();
    }

    // The service starts the agent for the session without a display and without a cover.
    void agentRunsWithoutDisplay()
    {
        static const QRegularExpression started(u"agent (\\d+) started for session w2 of nobody "
                                                "without a display"_s);
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QRegularExpressionMatch match = started.match(QString::fromUtf8(m_log));
                m_agent = match.hasMatch() ? match.captured(1).toLongLong() : 0;
                return m_agent != 0;
            },
            15000));
        // (Its own environment once it runs the agent program, not the service's before.)
        QVERIFY(QTest::qWaitFor(
            [&] {
                return QFileInfo(u"/proc/%1/exe"_s.arg(m_agent)).symLinkTarget() == kAgentProgram;
            },
            5000));
        const QMap<QString, QString> environment = StartEnvironment(m_agent);
        QCOMPARE(environment.value(u"CORVELA_SESSION_TYPE"_s), u"wayland"_s);
        QVERIFY(!environment.contains(u"DISPLAY"_s));
        QVERIFY(!environment.contains(u"WAYLAND_DISPLAY"_s));
        QCOMPARE(CoverProcesses(), 0);
    }

    // The console hears what the computer cannot do and shows it in a state of its own.
    void consoleShowsTheWaylandState()
    {
        QVERIFY(QTest::qWaitFor(
            [&] { return computer() && computer()->online() && computer()->WaylandSession; },
            15000));
        QCOMPARE(ConsoleCore::StatusText(*computer()),
                 u"Wayland session: cannot lock or show the screen"_s);
        QCOMPARE(ComputerList::StatusColour(*computer()), QColor(0, 120, 120));
        QVERIFY(!m_core->isLive(computer()));
        const QModelIndex row = m_core->list().index(m_core->indexOf(computer()));
        QVERIFY(row.data(ComputerList::WaylandSessionRole).toBool());
    }

    // A lock, a safe web page or the screen asked of it is answered with a message; the
    // computer stays connected.
    void lockSafeWebAndScreenAreAnswered()
    {
        QVERIFY(computer());
        m_actions->lock();
        QCOMPARE(m_prompts.errors,
                 QStringList{u"These computers are in a Wayland session, where the screen cannot "
                             "be locked: PC-07"_s});
        m_prompts.errors.clear();
        m_prompts.text = u"http://example.org/"_s;
        m_actions->safeWebBrowser();
        QCOMPARE(m_prompts.errors,
                 QStringList{u"These computers are in a Wayland session, where no web page can "
                             "be shown: PC-07"_s});
        m_prompts.errors.clear();
        QVERIFY(!m_actions->remoteDesktop(computer()));
        QCOMPARE(
            m_prompts.errors,
            QStringList{u"PC-07 is in a Wayland session, where its screen cannot be shown."_s});
        QVERIFY(!m_core->StartScreen(computer(), ConsoleCore::ScreenWatcher::Overview));
        // Unlocking asks nothing of the screen: no message.
        m_prompts.errors.clear();
        m_actions->unlock();
        QVERIFY(m_prompts.errors.isEmpty());
        QVERIFY(computer()->online());
    }

    // The teacher's internet commands close and open the web ports through the service.
    void internetFollowsTheTeacher()
    {
        const QHostAddress local(QHostAddress::LocalHost);
        QVERIFY(HttpAnswers(local, kWebPort));
        m_actions->disableInternet();
        QVERIFY(QTest::qWaitFor([&] { return !HttpAnswers(local, kWebPort); }, 10000));
        QVERIFY(HttpAnswers(local, kOpenPort));
        m_actions->enableInternet();
        QVERIFY(QTest::qWaitFor([&] { return HttpAnswers(local, kWebPort); }, 10000));
    }

    void powerCommandsReachTheComputer()
    {
        m_actions->reboot();
        QVERIFY(QTest::qWaitFor(
            [&] {
                QFile power(path(u"power.log"_s));
                return power.open(QIODevice::ReadOnly) && power.readAll().contains("Restart");
            },
            10000));
    }

    // The student logs off: the agent ends, the internet comes back, the console sees it go.
    void logOffEndsTheAgent()
    {
        const QHostAddress local(QHostAddress::LocalHost);
        m_actions->disableInternet();
        QVERIFY(QTest::qWaitFor([&] { return !HttpAnswers(local, kWebPort); }, 10000));
        QVERIFY(QFile::remove(path(u"sessions/w2"_s)));
        QVERIFY(
            QTest::qWaitFor([&] { return !QFileInfo::exists(u"/proc/%1"_s.arg(m_agent)); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return HttpAnswers(local, kWebPort); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return !computer()->online(); }, 10000));
        QVERIFY(!computer()->WaylandSession);
    }
};

int main(int argc, char *argv[])
{
    // Before Qt starts anything: the whole test runs inside its own network namespace.
    g_namespaceProblem = corvela::test::EnterPrivateNetworkNamespace();
    if (g_namespaceProblem.isEmpty() && ::geteuid() != 0)
        g_namespaceProblem = u"not root"_s;
    QCoreApplication app(argc, argv);
    TstWaylandSession test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wayland_session.moc"
