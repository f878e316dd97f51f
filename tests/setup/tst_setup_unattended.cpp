// The setup program from the build's package folder, unattended, installing into a scratch
// root: its exit codes and messages, and what a sequence of installs leaves behind. The filter
// service program it runs is the real one (its unit goes into the scratch root); power requests
// are only recorded.

#include "platform/sessions/session_endpoint.h"
#include "tests/support/test_files.h"
#include "wire/protocol.h"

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

#include <cerrno>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace corvela;
using corvela::testing::ReadFile;
using corvela::testing::WriteFile;

namespace {

struct Run
{
    int exitCode = -1;
    QString errors; // stderr
    QString output; // stdout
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

// The numeric user and group id of an account of the root's own passwd file.
std::optional<QPair<uid_t, gid_t>> IdsInPasswd(const QString &root, const QString &name)
{
    for (const QByteArray &line : ReadFile(root + u"/etc/passwd"_s).split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() == 7 && fields[0] == name.toUtf8())
            return qMakePair(uid_t(fields[2].toUInt()), gid_t(fields[3].toUInt()));
    }
    return std::nullopt;
}

// The id of a group of the root's own group file; -1 when there is none.
long GroupIdInFile(const QString &root, const QString &name)
{
    for (const QByteArray &line : ReadFile(root + u"/etc/group"_s).split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() == 4 && fields[0] == name.toUtf8())
            return long(fields[2].toUInt());
    }
    return -1;
}

// Opens the file for reading in a child process that has become uid:gid and no other group;
// 0 when it could, else the errno of the attempt.
int OpenAs(const QString &path, uid_t uid, gid_t gid)
{
    const QByteArray name = QFile::encodeName(path);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(255);
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        ::_exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

struct KeyFileState
{
    QByteArray content;
    uint owner = 0;
    long group = -1;
    int mode = -1;
};

KeyFileState KeyFileOf(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {ReadFile(path), info.st_uid, long(info.st_gid), int(info.st_mode & 07777)};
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
    void unusableSettingsStopTheInstall_data();
    void unusableSettingsStopTheInstall();
    void packagedInstallOnlyConfigures();
    void ordinaryUserIsRefused();
    void classroomKeyReachesOnlyItsGroup();

private:
    Run setup(const QStringList &arguments, const QString &asUser = {},
              const QProcessEnvironment &extra = {});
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

Run TestSetupUnattended::setup(const QStringList &arguments, const QString &asUser,
                               const QProcessEnvironment &extra)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {u"CORVELA_MACHINE_CONFIG_DIR"_s, u"CORVELA_SYSTEMD_UNIT_DIR"_s,
                                u"CORVELA_AGENT_ACCOUNT"_s, u"SUDO_USER"_s, u"PKEXEC_UID"_s})
        env.remove(name);
    env.insert(extra);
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
    run.output = QString::fromUtf8(process.readAllStandardOutput());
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
    QTest::newRow("classroom key for the teacher")
        << QStringList{u"--install"_s, u"teacher"_s, u"--classroom-key"_s, u"/dev/null"_s,
                       u"--yes"_s}
        << u"--classroom-key is for the student side only."_s;
    QTest::newRow("classroom key without its file")
        << QStringList{u"--install"_s, u"student"_s, u"--yes"_s, u"--classroom-key"_s}
        << u"--classroom-key takes the file"_s;
    QTest::newRow("classroom key with uninstall")
        << QStringList{u"--uninstall"_s, u"--classroom-key"_s, u"/dev/null"_s, u"--yes"_s}
        << u"--uninstall takes only --yes."_s;
    QTest::newRow("classroom key file missing")
        << QStringList{u"--install"_s, u"student"_s, u"--classroom-key"_s,
                       u"/nonexistent/classroom.key"_s, u"--yes"_s}
        << u"The classroom key file /nonexistent/classroom.key does not exist."_s;
    QTest::newRow("classroom key file no key")
        << QStringList{u"--install"_s, u"student"_s, u"--classroom-key"_s, u"/dev/null"_s,
                       u"--yes"_s}
        << u"The file /dev/null is not a classroom key."_s;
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
    QVERIFY2(run.output.contains(u"Corvela is not installed."), qPrintable(run.output));
    QVERIFY(run.output.contains(u"(student, teacher)"));
    QVERIFY(run.errors.isEmpty());
    run = setup({u"--help"_s});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.output.contains(u"setup --status"), qPrintable(run.output));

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
    QVERIFY2(run.output.contains(u"Installed Corvela - Teacher (version 0.1.0.0)"),
             qPrintable(run.output));
    QVERIFY(run.output.contains(u"Classroom: 7 (port 55070)"));

    run = setup({u"--uninstall"_s, u"--yes"_s});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QVERIFY(run.errors.contains(u"Uninstallation completed"));
    QVERIFY(!QFileInfo::exists(root() + u"/opt/corvela"_s));
    QVERIFY(!QFileInfo::exists(root() + u"/usr/share/applications/corvelateacher.desktop"_s));
    QVERIFY(!QFileInfo::exists(root() + u"/etc/xdg/autostart/corvela.desktop"_s));
}

// Settings and a key written by hand that cannot be used stop the install with a message,
// before anything changes; an option given in their place is used instead.
void TestSetupUnattended::unusableSettingsStopTheInstall_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("remedy"); // options that make the same install work
    const QString classroom = u"\"Classroom\" in "_s;
    QTest::newRow("classroom 100") << QByteArray("\"Classroom\"=dword:00000064") << QByteArray()
                                   << classroom << QStringList{u"--classroom"_s, u"3"_s};
    QTest::newRow("classroom without dword") << QByteArray("\"Classroom\"=12") << QByteArray()
                                             << classroom << QStringList{u"--classroom"_s, u"3"_s};
    QTest::newRow("classroom not hexadecimal")
        << QByteArray("\"Classroom\"=dword:zz") << QByteArray() << classroom
        << QStringList{u"--classroom"_s, u"3"_s};
    QTest::newRow("default state 5")
        << QByteArray("\"CDefault\"=dword:00000005") << QByteArray() << u"\"CDefault\" in "_s
        << QStringList{u"--default"_s, u"1"_s};
    QTest::newRow("key file no key") << QByteArray() << QByteArray("not a key\n")
                                     << u"is not a classroom key"_s << QStringList{};
}

void TestSetupUnattended::unusableSettingsStopTheInstall()
{
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, key);
    QFETCH(QString, message);
    QFETCH(QStringList, remedy);
    QVERIFY(SeedAccountFiles(root()));
    QVERIFY(QDir().mkpath(root() + u"/etc/corvela"_s));
    QVERIFY(WriteFile(root() + u"/etc/corvela/settings.reg"_s,
                      "[Software\\Velmora\\Corvela]\n" + settings + '\n'));
    if (!key.isEmpty())
        QVERIFY(WriteFile(root() + u"/etc/corvela/classroom.key"_s, key));
    const QStringList install{u"--install"_s, u"student"_s, u"--packaged"_s, u"--yes"_s};
    Run run = setup(install);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
    QVERIFY(!QFileInfo::exists(root() + u"/etc/xdg/autostart/corvela.desktop"_s));
    if (remedy.isEmpty())
        return;
    run = setup(install + remedy);
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
}

// The Debian package's scripts: the programs stay where the package put them, the package
// owns the unit and the setup; its remove keeps the classroom, and a setup of a package folder
// changes nothing of it. A package install takes over from a copied one.
void TestSetupUnattended::packagedInstallOnlyConfigures()
{
    QVERIFY(SeedAccountFiles(root()));
    const QString settingsPath = root() + u"/etc/corvela/settings.reg"_s;
    const QString keyPath = root() + u"/etc/corvela/classroom.key"_s;
    const QString autostart = root() + u"/etc/xdg/autostart/corvela.desktop"_s;
    const QString list = root() + u"/var/lib/corvela/corvelateacher.ini"_s;
    // GDM's runtime settings, through a stand-in that writes down what it is asked.
    const QString gdmLog = root() + u"/gdm-runtime-config.log"_s;
    const QString gdmDropIn =
        root() + u"/etc/systemd/system/gdm.service.d/50-corvela-x11-sessions.conf"_s;
    // LightDM's and SDDM's own drop-ins leave their Wayland sessions out.
    const QString lightDmDropIn =
        root() + u"/etc/lightdm/lightdm.conf.d/50-corvela-x11-sessions-lightdm.conf"_s;
    const QString sddmDropIn = root() + u"/etc/sddm.conf.d/50-corvela-x11-sessions-sddm.conf"_s;
    QVERIFY(QDir().mkpath(root() + u"/usr/libexec"_s));
    QVERIFY(WriteFile(root() + u"/usr/libexec/gdm-runtime-config"_s,
                      "#!/bin/sh\necho \"$*\" >> '" + gdmLog.toUtf8() + "'\n"));
    QVERIFY(QFile::setPermissions(root() + u"/usr/libexec/gdm-runtime-config"_s,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // A copied teacher install with its key and list, then the package takes over.
    Run run = setup({u"--install"_s, u"teacher"_s, u"--classroom"_s, u"4"_s, u"--yes"_s});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QVERIFY(QFileInfo(root() + u"/opt/corvela/corvelateacher"_s).isExecutable());
    const QByteArray key = ReadFile(keyPath);
    QVERIFY(!key.isEmpty());
    QVERIFY(WriteFile(list, "PC1;;0;0;;\r\n"));
    run = setup({u"--install"_s, u"teacher"_s, u"--packaged"_s, u"--yes"_s});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QVERIFY(!QFileInfo::exists(root() + u"/opt/corvela"_s));
    QVERIFY(!QFileInfo::exists(root() + u"/usr/share/applications/corvela-uninstall.desktop"_s));
    QVERIFY(ReadFile(autostart).contains(PACKAGE_FOLDER "/corvelateacher"));
    QVERIFY(settings().contains("\"Classroom\"=dword:00000004"));
    QVERIFY(settings().contains("\"Packaged\"=dword:00000001"));
    QCOMPARE(ReadFile(keyPath), key);
    QCOMPARE(ReadFile(list), QByteArray("PC1;;0;0;;\r\n"));
    // Only the teachers write the shared list: not the world, no more.
    QCOMPARE(ModeOf(root() + u"/var/lib/corvela"_s), 02775);
    QCOMPARE(ModeOf(list), 0664);

    // A package folder's setup leaves a package's install alone.
    for (const QStringList &arguments : {QStringList{u"--uninstall"_s, u"--yes"_s},
                                         QStringList{u"--install"_s, u"student"_s, u"--yes"_s}}) {
        run = setup(arguments);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errors.contains(u"sudo apt remove corvela-teacher"), qPrintable(run.errors));
    }

    // Switching sides the way apt does: the package's remove, then the other's install.
    run = setup({u"--uninstall"_s, u"--packaged"_s, u"--yes"_s});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QVERIFY(!QFileInfo::exists(autostart));
    QVERIFY(settings().contains("\"Classroom\"=dword:00000004"));
    QVERIFY(!settings().contains("\"Install\""));
    QCOMPARE(ReadFile(keyPath), key);
    QCOMPARE(ReadFile(list), QByteArray("PC1;;0;0;;\r\n"));
    run =
        setup({u"--install"_s, u"student"_s, u"--packaged"_s, u"--default"_s, u"2"_s, u"--yes"_s});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QVERIFY2(run.errors.contains(u"port 55040"), qPrintable(run.errors));
    QCOMPARE(ReadFile(keyPath), key);
    // The package ships the service's unit: the setup writes none.
    QVERIFY(!QFileInfo::exists(root() + u"/etc/systemd/system/Corvela.service"_s));
    QVERIFY(QFileInfo(root() + u"/etc/X11/xorg.conf.d/50-corvela-kiosk.conf"_s).isFile());
    // The login screen starts X11 sessions: GDM now, and before each of its starts.
    QCOMPARE(ReadFile(gdmLog), QByteArray("set daemon WaylandEnable false\n"));
    QVERIFY(ReadFile(gdmDropIn).contains(
        "ExecStartPre=-/usr/libexec/gdm-runtime-config set daemon WaylandEnable false"));
    QVERIFY(
        ReadFile(lightDmDropIn)
            .contains("\nsessions-directory=/usr/share/lightdm/sessions:/usr/share/xsessions\n"));
    QVERIFY(ReadFile(sddmDropIn).contains("[Wayland]\nSessionDir=/nonexistent\n"));
    QVERIFY(ReadFile(autostart).contains(PACKAGE_FOLDER "/corvela"));
    if (::geteuid() == 0)
        QCOMPARE(KeyFileOf(keyPath).group, GroupIdInFile(root(), u"corvela"_s));
    run = setup({u"--uninstall"_s, u"--packaged"_s, u"--yes"_s});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QVERIFY(settings().contains("\"CDefault\"=dword:00000002"));
    QCOMPARE(ReadFile(keyPath), key);
    QVERIFY(!QFileInfo::exists(root() + u"/etc/X11/xorg.conf.d/50-corvela-kiosk.conf"_s));
    QVERIFY(!QFileInfo::exists(root() + u"/etc/polkit-1/rules.d/50-corvela.rules"_s));
    for (const QString &dropIn : {gdmDropIn, lightDmDropIn, sddmDropIn})
        QVERIFY(!QFileInfo::exists(QFileInfo(dropIn).path()));
    QVERIFY(QFileInfo(QStringLiteral(PACKAGE_FOLDER "/corvela")).isExecutable());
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

// The key a teacher's install makes reaches a student computer byte for byte; on either side
// only root and the side's group can read it: never a student.
void TestSetupUnattended::classroomKeyReachesOnlyItsGroup()
{
    QVERIFY(SeedAccountFiles(root()));
    QVERIFY(
        WriteFile(root() + u"/etc/passwd"_s, ReadFile(root() + u"/etc/passwd"_s) +
                                                 "teacher:x:1000:1000::/home/teacher:/bin/bash\n"));
    QVERIFY(WriteFile(root() + u"/etc/group"_s,
                      ReadFile(root() + u"/etc/group"_s) + "teacher:x:1000:\n"));
    QProcessEnvironment sudo;
    sudo.insert(u"SUDO_USER"_s, u"teacher"_s);
    Run run = setup({u"--install"_s, u"teacher"_s, u"--yes"_s}, {}, sudo);
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    const QString keyPath = root() + u"/etc/corvela/classroom.key"_s;
    // What the administrator reads at the end of the install (and of the package's).
    for (const QString &part :
         {QString(u"The classroom key is in "_s + keyPath), u"\"adduser NAME corvela-teachers\""_s,
          u"teacher has been added already and must log in again as well."_s,
          u"--classroom-key FILE"_s})
        QVERIFY2(run.errors.contains(part), qPrintable(run.errors));
    const long teachers = GroupIdInFile(root(), u"corvela-teachers"_s);
    QVERIFY2(teachers > 0 && teachers < 1000, ReadFile(root() + u"/etc/group"_s).constData());
    QVERIFY(ReadFile(root() + u"/etc/group"_s)
                .contains(QByteArray("\ncorvela-teachers:x:" + QByteArray::number(teachers) +
                                     ":teacher\n")));
    const KeyFileState teacherKey = KeyFileOf(keyPath);
    static const QRegularExpression keyText(u"^[0-9a-f]{64}\n$"_s);
    QVERIFY2(keyText.match(QString::fromLatin1(teacherKey.content)).hasMatch(),
             teacherKey.content.constData());
    QCOMPARE(teacherKey.mode, 0640);
    QCOMPARE(teacherKey.owner, uint(::geteuid()));
    if (::geteuid() == 0)
        QCOMPARE(teacherKey.group, teachers);
    run = setup({u"--status"_s});
    QVERIFY2(run.output.contains(u"Classroom key: "_s + keyPath + u'\n'), qPrintable(run.output));

    // Carried to a student computer on a stick.
    QTemporaryDir stick;
    const QString copy = stick.filePath(u"classroom.key"_s);
    QVERIFY(WriteFile(copy, teacherKey.content));
    const QString teacherRoot = root();
    const auto teacherComputer = std::move(m_root);
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(SeedAccountFiles(root()));
    const QString studentKeyPath = root() + u"/etc/corvela/classroom.key"_s;
    // A file that is no key changes nothing.
    QVERIFY(WriteFile(stick.filePath(u"notes.txt"_s), "not a key\n"));
    run = setup({u"--install"_s, u"student"_s, u"--classroom-key"_s, stick.filePath(u"notes.txt"_s),
                 u"--yes"_s});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(u"is not a classroom key"_s), qPrintable(run.errors));
    QVERIFY(!QFileInfo::exists(root() + u"/opt"_s));
    QVERIFY(!QFileInfo::exists(studentKeyPath));

    run = setup({u"--install"_s, u"student"_s, u"--classroom-key"_s, copy, u"--yes"_s});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QVERIFY(!run.errors.contains(u"classroom key"_s));
    const KeyFileState studentKey = KeyFileOf(studentKeyPath);
    QCOMPARE(studentKey.content, teacherKey.content);
    QCOMPARE(studentKey.mode, 0640);
    QCOMPARE(studentKey.owner, uint(::geteuid()));
    const std::optional<QPair<uid_t, gid_t>> agent = IdsInPasswd(root(), u"corvela"_s);
    QVERIFY(agent);
    QCOMPARE(GroupIdInFile(root(), u"corvela"_s), long(agent->second));
    if (::geteuid() == 0)
        QCOMPARE(studentKey.group, long(agent->second));
    QCOMPARE(ModeOf(root() + u"/etc/corvela"_s), 0755);

    if (::geteuid() != 0)
        QSKIP("becoming another user needs root");
    // QTemporaryDir makes its folder 0700, which would hide the key from everybody.
    for (const QString &folder : {teacherRoot, root()})
        QVERIFY(QFile::setPermissions(
            folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    const passwd *nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    for (const QString &path : {keyPath, studentKeyPath})
        QCOMPARE(OpenAs(path, nobody->pw_uid, nobody->pw_gid), EACCES);
    // The agent's account reads it, by its numbers of the student computer; so does a
    // member of the teachers' group on the teacher's computer.
    QCOMPARE(OpenAs(studentKeyPath, agent->first, agent->second), 0);
    QCOMPARE(OpenAs(keyPath, nobody->pw_uid, gid_t(teachers)), 0);

    // The key goes with the uninstall.
    run = setup({u"--uninstall"_s, u"--yes"_s});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QVERIFY(!QFileInfo::exists(studentKeyPath));
}

QTEST_GUILESS_MAIN(TestSetupUnattended)
#include "tst_setup_unattended.moc"
