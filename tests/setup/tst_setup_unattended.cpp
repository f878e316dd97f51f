// The setup program from the build's package folder, unattended, installing into a scratch
// root: its exit codes and messages, and what a sequence of installs leaves behind. The filter
// service program it runs is the real one (its unit goes into the scratch root); power requests
// are only recorded.

#include "platform/session_endpoint.h"
#include "shared/protocol.h"
#include "tests/support/test_files.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace corvela;
using corvela::testing::ReadFile;
using corvela::testing::WriteFile;

namespace {

struct Run
{
    int exitCode = -1;
    QString errors;
};

int ModeOf(const QString &path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

QByteArray Checksum(const QString &path)
{
    return QCryptographicHash::hash(ReadFile(path), QCryptographicHash::Sha256).toHex();
}

// The account files of a freshly installed system, in the scratch root.
bool SeedAccountFiles(const QString &root)
{
    const QString etc = root + u"/etc/"_s;
    return QDir().mkpath(etc) &&
           WriteFile(etc + u"passwd"_s, "root:x:0:0:root:/root:/bin/bash\n"
                                        "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n") &&
           WriteFile(etc + u"group"_s, "root:x:0:\ndaemon:x:1:\n") &&
           WriteFile(etc + u"shadow"_s,
                     "root:*:19000:0:99999:7:::\ndaemon:*:19000:0:99999:7:::\n") &&
           WriteFile(etc + u"gshadow"_s, "root:*::\ndaemon:*::\n");
}

} // namespace

class TestSetupUnattended : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void badCommandLinesChangeNothing_data();
    void badCommandLinesChangeNothing();
    void installsKeepsAndRemoves();
    void ordinaryUserIsRefused();

private:
    Run setup(const QStringList &arguments, const QString &asUser = {});
    QString root() const { return m_root->path(); }
    QByteArray settings() const { return ReadFile(root() + u"/etc/corvela/settings.reg"_s); }

    std::unique_ptr<QTemporaryDir> m_root;
};

void TestSetupUnattended::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QVERIFY(QFileInfo(QStringLiteral(PACKAGE_FOLDER "/setup")).isExecutable());
}

Run TestSetupUnattended::setup(const QStringList &arguments, const QString &asUser)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"CORVELA_MACHINE_CONFIG_DIR"_s);
    env.remove(u"CORVELA_SYSTEMD_UNIT_DIR"_s);
    env.remove(u"CORVELA_AGENT_ACCOUNT"_s);
    env.insert(u"CORVELA_INSTALL_ROOT"_s, root());
    env.insert(u"CORVELA_RUNTIME_DIR"_s, root() + u"/run"_s);
    env.insert(u"CORVELA_POWER"_s, u"record"_s);
    env.insert(u"CORVELA_POWER_LOG"_s, root() + u"/power.log"_s);
    env.insert(u"CORVELA_FILTER_BACKEND"_s, u"dry-run"_s);
    env.insert(u"LANG"_s, u"C.UTF-8"_s);
    process.setProcessEnvironment(env);
    const QString program = QStringLiteral(PACKAGE_FOLDER "/setup");
    if (asUser.isEmpty())
        process.start(program, arguments);
    else
        process.start(u"runuser"_s, QStringList{u"-u"_s, asUser, u"--"_s, program} + arguments);
    Run run;
    // The event loop runs meanwhile: a quit request to an endpoint of this test is answered.
    const QDeadlineTimer deadline(30000);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

void TestSetupUnattended::badCommandLinesChangeNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("not confirmed") << QStringList{u"--install"_s, u"student"_s} << u"--yes"_s;
    QTest::newRow("no side") << QStringList{u"--install"_s, u"--yes"_s} << u"student or teacher"_s;
    QTest::newRow("classroom 100")
        << QStringList{u"--install"_s, u"teacher"_s, u"--classroom"_s, u"100"_s, u"--yes"_s}
        << u"0 (one classroom) to 99"_s;
    QTest::newRow("classroom not a number")
        << QStringList{u"--install"_s, u"teacher"_s, u"--classroom"_s, u"7a"_s, u"--yes"_s}
        << u"0 (one classroom) to 99"_s;
    QTest::newRow("default state 3")
        << QStringList{u"--install"_s, u"student"_s, u"--default"_s, u"3"_s, u"--yes"_s}
        << u"--default takes"_s;
    QTest::newRow("default state for the teacher")
        << QStringList{u"--install"_s, u"teacher"_s, u"--default"_s, u"1"_s, u"--yes"_s}
        << u"student side only"_s;
    QTest::newRow("language") << QStringList{u"--install"_s, u"student"_s, u"--language"_s,
                                             u"deu"_s, u"--yes"_s}
                              << u"enu or csy"_s;
    QTest::newRow("two modes") << QStringList{u"--install"_s, u"student"_s, u"--uninstall"_s}
                               << u"Choose one of"_s;
    QTest::newRow("unknown option") << QStringList{u"--force"_s} << u"Unknown option --force"_s;
    QTest::newRow("nothing installed")
        << QStringList{u"--uninstall"_s, u"--yes"_s} << u"Corvela is not installed."_s;
}

void TestSetupUnattended::badCommandLinesChangeNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Run run = setup(arguments);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
    QVERIFY(QDir(root()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
}

void TestSetupUnattended::installsKeepsAndRemoves()
{
    // A running agent in a session of the computer gets the quit request with its check value.
    qputenv("CORVELA_RUNTIME_DIR", (root() + u"/run"_s).toLocal8Bit());
    SessionEndpoint agent(kAgentEndpoint.toString());
    QVERIFY(agent.listen());
    QSignalSpy quit(&agent, &SessionEndpoint::quitRequested);
    qunsetenv("CORVELA_RUNTIME_DIR");

    Run run = setup({u"--status"_s});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.errors.contains(u"Corvela is not installed."), qPrintable(run.errors));
    QVERIFY(run.errors.contains(u"(student, teacher)"));

    // The account the filter service runs the agent under goes into the root's account files,
    // never into the computer's own.
    const QByteArray systemPasswd = Checksum(u"/etc/passwd"_s);
    const QByteArray systemGroup = Checksum(u"/etc/group"_s);
    QVERIFY(SeedAccountFiles(root()));
    const QString passwd = root() + u"/etc/passwd"_s;
    static const QRegularExpression agentAccount(
        u"^corvela:x:[1-9][0-9]{0,2}:[1-9][0-9]{0,2}:Corvela student agent:"
        "/var/lib/corvela/agent:/usr/sbin/nologin$"_s,
        QRegularExpression::MultilineOption);
    const QString rule = root() + u"/etc/polkit-1/rules.d/50-corvela.rules"_s;

    // A package install: classroom and default state preset by the administrator.
    QVERIFY(QDir().mkpath(root() + u"/etc/corvela"_s));
    QVERIFY(WriteFile(root() + u"/etc/corvela/settings.reg"_s,
                      "[Software\\Velmora\\Corvela]\n\"Classroom\"=dword:00000004\n"
                      "\"CDefault\"=dword:00000001\n"));
    run = setup({u"--install"_s, u"student"_s, u"--yes"_s});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QVERIFY2(run.errors.contains(u"port 55040 (TCP+UDP)"), qPrintable(run.errors));
    QVERIFY(!run.errors.contains(u"Reboot"));
    QVERIFY(settings().contains("\"CDefault\"=dword:00000001"));
    QCOMPARE(quit.size(), 1);
    const auto wParam = quit.first().at(0).value<std::int32_t>();
    QCOMPARE(quit.first().at(1).value<std::int32_t>(), QuitCheckValue(wParam));

    // The filter service is registered to run the installed program.
    const QString program = root() + u"/opt/corvela/corvelafw"_s;
    const QByteArray unit = ReadFile(root() + u"/etc/systemd/system/Corvela.service"_s);
    QVERIFY2(unit.contains(QByteArray(QByteArray("ExecStart=") + QFile::encodeName(program))),
             unit.constData());
    QVERIFY(QFileInfo(root() + u"/etc/xdg/autostart/corvela.desktop"_s).isFile());
    QVERIFY2(agentAccount.match(QString::fromUtf8(ReadFile(passwd))).hasMatch(),
             ReadFile(passwd).constData());
    QVERIFY(ReadFile(root() + u"/etc/group"_s).contains("\ncorvela:x:"));
    QVERIFY(ReadFile(rule).contains("subject.user == \"corvela\""));
    QCOMPARE(ModeOf(rule), 0644);
    QCOMPARE(Checksum(u"/etc/passwd"_s), systemPasswd);
    QCOMPARE(Checksum(u"/etc/group"_s), systemGroup);

    // Given options replace what is kept, in Czech from then on.
    run = setup({u"--install"_s, u"student"_s, u"--classroom"_s, u"7"_s, u"--default"_s, u"2"_s,
                 u"--language"_s, u"csy"_s, u"--yes"_s});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QVERIFY2(run.errors.contains(u"55070"), qPrintable(run.errors));
    QVERIFY(!run.errors.contains(u"Installation completed"));
    run = setup({u"--install"_s, u"student"_s, u"--yes"_s});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QVERIFY(run.errors.contains(u"55070"));
    QVERIFY(settings().contains("\"Classroom\"=dword:00000007"));
    QVERIFY(settings().contains("\"CDefault\"=dword:00000002"));
    QVERIFY(settings().contains("=\"csy\""));
    QCOMPARE(QString::fromUtf8(ReadFile(passwd)).count(u"\ncorvela:"_s), 1);

    // The other side replaces it; --reboot asks for a restart (recorded, never real).
    run =
        setup({u"--install"_s, u"teacher"_s, u"--language"_s, u"enu"_s, u"--reboot"_s, u"--yes"_s});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QVERIFY(run.errors.contains(u"Reboot the computer now?"));
    QCOMPARE(ReadFile(root() + u"/power.log"_s), QByteArray("Restart force=0\n"));
    QVERIFY(!QFileInfo::exists(program));
    QVERIFY(!QFileInfo::exists(root() + u"/etc/systemd/system/Corvela.service"_s));
    QVERIFY(QFileInfo(root() + u"/opt/corvela/corvelateacher"_s).isExecutable());
    // The rule goes with the student side; the account stays, as system accounts do.
    QVERIFY(!QFileInfo::exists(rule));
    QVERIFY(agentAccount.match(QString::fromUtf8(ReadFile(passwd))).hasMatch());
    run = setup({u"--status"_s});
    QVERIFY2(run.errors.contains(u"Installed Corvela - Teacher (version 0.1.0.0)"),
             qPrintable(run.errors));
    QVERIFY(run.errors.contains(u"Classroom: 7 (port 55070)"));

    run = setup({u"--uninstall"_s, u"--yes"_s});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QVERIFY(run.errors.contains(u"Uninstallation completed"));
    QVERIFY(!QFileInfo::exists(root() + u"/opt/corvela"_s));
    QVERIFY(!QFileInfo::exists(root() + u"/usr/share/applications/corvelateacher.desktop"_s));
    QVERIFY(!QFileInfo::exists(root() + u"/etc/xdg/autostart/corvela.desktop"_s));
}

void TestSetupUnattended::ordinaryUserIsRefused()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run the setup as another user");
    if (QStandardPaths::findExecutable(u"runuser"_s).isEmpty())
        QSKIP("runuser is missing");
    const Run run = setup({u"--install"_s, u"student"_s, u"--yes"_s}, u"nobody"_s);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(u"you must have administrators rights"), qPrintable(run.errors));
    QVERIFY(!QFileInfo::exists(root() + u"/opt"_s));
}

QTEST_GUILESS_MAIN(TestSetupUnattended)
#include "tst_setup_unattended.moc"
