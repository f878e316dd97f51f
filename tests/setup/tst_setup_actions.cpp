// The setup's actions installing into a scratch root for real: files, modes, settings, desktop
// entries; the service manager, the filter program runs, the firewall and the power requests
// through recording stand-ins.

#include "platform/fakes/fake_service_manager.h"
#include "platform/fakes/fake_setup_system.h"
#include "platform/install/desktop_entries.h"
#include "platform/install/install_files.h"
#include "platform/install/linux/posix_install_files.h"
#include "platform/install/linux/xdg_desktop_entries.h"
#include "platform/system/install_layout.h"
#include "platform/system/linux/ini_config_store.h"
#include "setup/setup_actions.h"
#include "tests/support/test_files.h"
#include "texts/language_modules.h"
#include "wire/classroom_key.h"
#include "wire/protocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace corvela;
using corvela::testing::ReadFile;
using corvela::testing::WriteFile;

namespace {

// Records every prompt instead of showing it, so a test can read afterwards what the setup said
// and asked; the answer field decides how every question is answered.
class RecordingPrompts : public SetupPrompts
{
public:
    void showError(const QString &text) override { errors << text; }
    void showInformation(const QString &text) override { information << text; }
    // Keeps each question's text in order, but only the default of the latest question, so
    // questionYesDefault describes the last one asked.
    bool askQuestion(const QString &text, bool yesIsDefault) override
    {
        questions << text;
        questionYesDefault = yesIsDefault;
        return answer;
    }
    // Logs each busy change in order; a clean install is expected to log exactly true then false,
    // one busy period around the whole run.
    void setBusy(bool busy) override { busyChanges << busy; }

    QStringList errors;
    QStringList information;
    QStringList questions;
    QList<bool> busyChanges;
    bool questionYesDefault = false;
    // False by default, so every closing question is declined and no restart reaches the power
    // control unless a test sets it to true.
    bool answer = false;
};

// Keeps each posted pair in order so a test can count the posts and check that the second value
// matches the first.
class RecordingQuitRequests : public QuitRequests
{
public:
    void post(std::int32_t wParam, std::int32_t lParam) override
    {
        posted << qMakePair(wParam, lParam);
    }
    QList<QPair<std::int32_t, std::int32_t>> posted;
};

// Uses lstat, so a link reports its own bits, not its target's. Returns -1 when the path is
// missing, so any comparison with a real mode fails. The 07777 mask keeps the setuid, setgid and
// sticky bits, which the 02775 check of the data folder needs.
int ModeOf(const QString &path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

// Owner, group and mode of a file; the mode -1 when there is none.
struct Access
{
    uint owner = 0;
    uint group = 0;
    int mode = -1;
};

// On a missing path this returns the default Access: mode -1 but owner and group 0, which look
// like root's. Check the mode before trusting owner or group.
Access AccessOf(const QString &path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {info.st_uid, info.st_gid, int(info.st_mode & 07777)};
}

// The teacher side's files in the package. Names with a dot are expected at mode 0644 and those
// without at 0755.
const QStringList kTeacherFiles = {u"corvelateacher"_s, u"corvelateacher.enu"_s,
                                   u"corvelateacher.csy"_s, u"corvelateacher.svg"_s};
// The student side's files. corvelafw is the filter service program and is expected at 0700,
// unlike the other dotless names.
const QStringList kStudentFiles = {u"corvela"_s,     u"corvela.enu"_s,
                                   u"corvela.csy"_s, u"corvela_safe_web.so"_s,
                                   u"corvela.svg"_s, u"corvelafw"_s};
// Copied to the setup folder whichever side is installed, and removed with the setup folder on
// uninstall.
const QStringList kSetupFiles = {u"setup"_s, u"setup.enu"_s, u"setup.csy"_s};
// Only a student install places this under etc/X11/xorg.conf.d of the root; teacher installs and
// uninstalls leave it absent.
const QString kKioskFile = u"50-corvela-kiosk.conf"_s;
// The login screen's drop-ins that keep to X11 sessions: GDM's, LightDM's and SDDM's, by the
// folder each goes to.
const QList<std::pair<QString, QString>> kX11SessionDropIns = {
    {u"/etc/systemd/system/gdm.service.d/"_s, u"50-corvela-x11-sessions.conf"_s},
    {u"/etc/lightdm/lightdm.conf.d/"_s, u"50-corvela-x11-sessions-lightdm.conf"_s},
    {u"/etc/sddm.conf.d/"_s, u"50-corvela-x11-sessions-sddm.conf"_s}};

// The polkit actions a rule names, without logind's prefix ("reboot", ...); others whole.
QStringList RuleActions(const QByteArray &rule)
{
    // Captures each double-quoted string that begins with org.freedesktop. (dots escaped), up to
    // the closing quote; text outside quotes is ignored.
    static const QRegularExpression quoted(u"\"(org\\.freedesktop\\.[^\"]*)\""_s);
    QStringList actions;
    for (const QRegularExpressionMatch &match : quoted.globalMatch(QString::fromUtf8(rule))) {
        QString action = match.captured(1);
        // std::size of a string literal counts its terminating NUL, hence the minus one. For
        // example "org.freedesktop.login1.reboot" becomes "reboot".
        if (action.startsWith(u"org.freedesktop.login1."))
            action.remove(0, qsizetype(std::size("org.freedesktop.login1.") - 1));
        // Actions are kept in the order they appear in the rule, so the QCOMPARE against a list
        // checks their order too.
        actions << action;
    }
    return actions;
}

} // namespace

// Each test runs over a fresh scratch root set up by init. SetupActions gets real file, config and
// XDG entry writers over that root, and recording objects for services, processes, firewall, quit
// requests, power and accounts.
class TestSetupActions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void installsEitherSide_data();
    void installsEitherSide();
    void reinstallReplacesFilesAndOpenings();
    void switchingSidesRemovesTheOtherFirst();
    void studentInstallPreparesTheAgentAccount_data();
    void studentInstallPreparesTheAgentAccount();
    void uninstallRemovesEverythingOfTheSide_data();
    void uninstallRemovesEverythingOfTheSide();
    void uninstallWithoutAutostartEntryChangesNothing();
    void detectionComparesTheProgramNameExactly_data();
    void detectionComparesTheProgramNameExactly();
    void failedCopyStopsWithTheDiskError();
    void unwritableSettingsStopWithTheRegistryError();
    void packageVersionAndSides();
    void closingMessages_data();
    void closingMessages();
    void quitRequestCarriesItsCheckValue();
    void teacherInstallMakesTheClassroomKey_data();
    void teacherInstallMakesTheClassroomKey();
    void teacherInstallLeavesWhatIsNoKey();
    void studentInstallPlacesTheKeyGiven();
    void studentInstallRefusesABadKeyBeforeAnyChange_data();
    void studentInstallRefusesABadKeyBeforeAnyChange();
    void theKeyStaysWithTheClassroomAndGoesWithTheInstall_data();
    void theKeyStaysWithTheClassroomAndGoesWithTheInstall();

private:
    // The scratch root of the current test; it changes in every init.
    QString root() const { return m_root->path(); }
    QString programFolder() const { return InstallPaths::ProgramFolder(); }
    // Fills the package folder that the setup installs from.
    void makePackage(const QStringList &names);
    // Builds a new SetupActions on each call, so anything carried between repeated FinishSetup
    // calls lives in the scratch root and the shared members, never in the actions object.
    std::unique_ptr<SetupActions> makeActions();
    QString keyFile() const { return InstallPaths::ClassroomKeyFile(); }
    // The key file's key; empty when it holds none.
    QByteArray installedKey() const
    {
        // A missing or unparsable key file reads as an empty array, so tests compare sizes with
        // kClassroomKeyBytes rather than checking the optional.
        return ParseClassroomKey(ReadFile(keyFile())).value_or(QByteArray());
    }
    // Owned by root (when the test runs as root: else by the test's user) and readable by
    // the group only.
    void verifyKeyAccess(const QString &group);
    // The machine's "Install" setting, empty when unset. Tests use it to tell which side's program
    // the setup recorded.
    QString installedProgram() const
    {
        return m_config->readString(ConfigScope::Machine, kProductKey, u"Install")
            .value_or(QString());
    }

    // Held by pointer so init can replace it; destroying the previous QTemporaryDir removes that
    // test's tree.
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_package;
    // Machine settings live under root/etc/corvela and user settings under root/user, both inside
    // the scratch root.
    std::unique_ptr<IniConfigStore> m_config;
    // These four writers are never reset in init; they hold no state of their own that the tests
    // rely on, since what they write lands in the fresh root.
    PosixInstallFiles m_files;
    FakeServiceManager m_services;
    FakeProcessRunner m_processes;
    FakeFirewall m_firewall;
    XdgAutostart m_autostart;
    XdgShortcuts m_shortcuts;
    XdgUninstallEntry m_uninstallEntry;
    RecordingQuitRequests m_quit;
    FakePowerControl m_power;
    FakeSystemAccounts m_accounts;
    RecordingPrompts m_prompts;
    // Read through the lambda given in makeActions; init sets it back to true before every test.
    bool m_administrator = true;
};

void TestSetupActions::init()
{
    // QTest reuses one object for all test functions, so each gets a new, empty root here.
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    // Set before any paths are built, so the install, settings and XDG locations the tests check
    // (root() + "/etc/...") land inside the scratch root.
    qputenv("CORVELA_INSTALL_ROOT", root().toLocal8Bit());
    m_package = root() + u"/package/"_s;
    // The drop-ins go into the package by file name only; their destination folders come from
    // kX11SessionDropIns.
    QStringList dropIns;
    for (const auto &[folder, file] : kX11SessionDropIns)
        dropIns << file;
    makePackage(kTeacherFiles + kStudentFiles + kSetupFiles + QStringList{kKioskFile} + dropIns);
    m_config = std::make_unique<IniConfigStore>(root() + u"/etc/corvela"_s, root() + u"/user"_s);
    // The recording members keep what earlier tests did; assigning empty values makes each test's
    // comparisons start from nothing.
    m_services = {};
    m_processes = {};
    m_firewall = {};
    m_quit = {};
    m_power = {};
    m_accounts = {};
    m_prompts = {};
    m_administrator = true;
    // These variables change what the setup does in some tests (agent account name, settings
    // folder, the user added to the teachers' group). Clearing them keeps one test or the calling
    // shell from steering another.
    for (const char *name :
         {"CORVELA_AGENT_ACCOUNT", "CORVELA_MACHINE_CONFIG_DIR", "SUDO_USER", "PKEXEC_UID"})
        qunsetenv(name);
}

void TestSetupActions::cleanup()
{
    // Also clears CORVELA_INSTALL_ROOT, so nothing later in the process points at a root that no
    // longer exists.
    for (const char *name : {"CORVELA_INSTALL_ROOT", "CORVELA_AGENT_ACCOUNT",
                             "CORVELA_MACHINE_CONFIG_DIR", "SUDO_USER", "PKEXEC_UID"})
        qunsetenv(name);
}

// Checks the key's owner, mode and group, and that no temporary file matching .classroom.key* is
// left beside it.
void TestSetupActions::verifyKeyAccess(const QString &group)
{
    const Access access = AccessOf(keyFile());
    // Owner read and write, group read, nothing for others. This holds on every install, even
    // after a test loosened the mode.
    QCOMPARE(access.mode, 0640);
    QCOMPARE(access.owner, uint(::geteuid()));
    // Only root gives files away.
    if (::geteuid() == 0)
        QCOMPARE(std::optional<quint32>(access.group), m_accounts.groupId(group));
    // Written in one step: nothing is left beside it.
    QCOMPARE(QDir(QFileInfo(keyFile()).path()).entryList({u".classroom.key*"_s}, QDir::Hidden),
             QStringList());
}

// Runs in init and again when a test replaces single package files.
void TestSetupActions::makePackage(const QStringList &names)
{
    // Created on first use; later calls only overwrite the named files.
    QDir().mkpath(m_package);
    for (const QString &name : names) {
        const QString target = m_package + name;
        // QFile::copy does not overwrite an existing file, so the old one is removed first;
        // otherwise a second makePackage of a program name would fail.
        QFile::remove(target);
        if (name == u"corvelateacher" || name == u"corvela")
            QVERIFY(QFile::copy(QStringLiteral(VERSIONED_PROGRAM), target));
        else
            QVERIFY(WriteFile(target, "package file " + name.toUtf8()));
    }
}

std::unique_ptr<SetupActions> TestSetupActions::makeActions()
{
    // All of the setup's effects on the system go through the members here, which the tests then
    // inspect.
    auto actions = std::make_unique<SetupActions>(
        SetupSystem{*m_config, m_files, m_services, m_processes, m_firewall, m_autostart,
                    m_shortcuts, m_uninstallEntry, m_quit, m_power, m_accounts,
                    [this] {
                        // Read on each call rather than copied, so a change to m_administrator
                        // after makeActions still takes effect.
                        return m_administrator;
                    }},
        m_package);
    // All errors, information, questions and busy changes go to m_prompts.
    actions->setPrompts(m_prompts);
    return actions;
}

// The expected firewall port is 55000 plus ten per classroom: classroom 0 gives 55000, 7 gives
// 55070 and 99 gives 55990.
void TestSetupActions::installsEitherSide_data()
{
    QTest::addColumn<bool>("student");
    QTest::addColumn<int>("classroom");
    QTest::addColumn<int>("defaultState");
    QTest::addColumn<quint32>("locale");
    QTest::addColumn<quint16>("port");
    QTest::newRow("student, one classroom, English")
        << true << 0 << 2 << kLocaleEnglish << quint16(55000);
    QTest::newRow("student, classroom 7, Czech")
        << true << 7 << 1 << kLocaleCzech << quint16(55070);
    // A teacher install is expected to store no CDefault, so this row's defaultState of 0 is never
    // read back.
    QTest::newRow("teacher, classroom 99") << false << 99 << 0 << kLocaleEnglish << quint16(55990);
}

void TestSetupActions::installsEitherSide()
{
    QFETCH(bool, student);
    QFETCH(int, classroom);
    QFETCH(int, defaultState);
    QFETCH(quint32, locale);
    QFETCH(quint16, port);
    auto actions = makeActions();
    actions->setLocale(locale);
    // defaultState is passed for both sides, but only the student side is expected to keep it.
    QVERIFY(actions->FinishSetup(student ? SetupChoice::Student : SetupChoice::Teacher, classroom,
                                 defaultState));
    QVERIFY2(m_prompts.errors.isEmpty(), qPrintable(m_prompts.errors.join(u'\n')));
    QCOMPARE(m_prompts.busyChanges, (QList<bool>{true, false}));

    const QString folder = programFolder();
    const QString program = folder + (student ? u"corvela"_s : u"corvelateacher"_s);
    // Program files: root's, runnable by all, changed by nobody else; the filter service's
    // program for root alone.
    QCOMPARE(ModeOf(folder), 0755);
    for (const QString &name : student ? kStudentFiles : kTeacherFiles) {
        // corvelafw is tested first because it has no dot and would otherwise expect 0755. For
        // example, corvela.enu expects 0644, corvela 0755 and corvelafw 0700.
        const int expected = name == u"corvelafw" ? 0700 : name.contains(u'.') ? 0644 : 0755;
        QCOMPARE(ModeOf(folder + name), expected);
        // Each installed file must equal its package copy byte for byte.
        QCOMPARE(ReadFile(folder + name), ReadFile(m_package + name));
        // The owner is compared with the effective user, so the test also holds when not run as
        // root.
        QCOMPARE(QFileInfo(folder + name).ownerId(), uint(::geteuid()));
    }
    // The other side's files must be absent, with the name reported on failure.
    for (const QString &name : student ? kTeacherFiles : kStudentFiles)
        QVERIFY2(!QFileInfo::exists(folder + name), qPrintable(name));
    for (const QString &name : kSetupFiles)
        QCOMPARE(ReadFile(InstallPaths::SetupFolder() + name), ReadFile(m_package + name));

    // Settings, autostart, language of the installed program.
    QCOMPARE(installedProgram(), program);
    // The classroom number is stored as given for both sides, 0 included.
    QCOMPARE(m_config->readInteger(ConfigScope::Machine, kProductKey, u"Classroom"), classroom);
    QCOMPARE(m_config->readInteger(ConfigScope::Machine, kProductKey, u"CDefault"),
             student ? std::optional<qint32>(defaultState) : std::nullopt);
    // The language is stored under the installed program's path: "csy" for Czech, "enu" for
    // anything else in these rows.
    QCOMPARE(m_config->readString(ConfigScope::Machine, kLocalesKey, program),
             locale == kLocaleCzech ? u"csy"_s : u"enu"_s);
    QCOMPARE(m_autostart.program(), program);
    QVERIFY(QFile::exists(root() + u"/etc/xdg/autostart/corvela.desktop"_s));

    // The uninstall entry starts the installed setup with administrator rights.
    const QByteArray entry = ReadFile(XdgUninstallEntry::entryPath());
    // The entry carries the installed setup's path, pkexec and the package version, so
    // uninstalling starts that setup with administrator rights.
    QVERIFY(entry.contains("Name=Uninstall Corvela"));
    QVERIFY(entry.contains(QFile::encodeName(InstallPaths::SetupFolder() + u"setup"_s)));
    QVERIFY(entry.contains("pkexec"));
    QVERIFY(entry.contains("1.2.3.4"));

    // Exactly one firewall opening, named "Corvela", on the classroom's port.
    QCOMPARE(m_firewall.openings, (QList<QPair<QString, quint16>>{{u"Corvela"_s, port}}));
    // Quoted: the program folder may hold blanks.
    const QString filter = u'"' + folder + u"corvelafw\""_s;
    // The X server of a student computer keeps the lock: no console switch, no server kill.
    const QString kiosk = root() + u"/etc/X11/xorg.conf.d/"_s + kKioskFile;
    // The kiosk file exists exactly when the student side was installed.
    QCOMPARE(QFileInfo::exists(kiosk), student);
    // Its login screen starts X11 sessions only (the display managers' drop-ins; GDM is not
    // installed here, so its runtime setting is not made now).
    for (const auto &[dropInFolder, file] : kX11SessionDropIns) {
        // Each drop-in goes to its own folder under the root, with the same content and 0644 mode
        // as the kiosk file.
        const QString dropIn = root() + dropInFolder + file;
        QCOMPARE(QFileInfo::exists(dropIn), student);
        if (student) {
            QCOMPARE(ReadFile(dropIn), ReadFile(m_package + file));
            QCOMPARE(ModeOf(dropIn), 0644);
        }
    }
    if (student) {
        QCOMPARE(ReadFile(kiosk), ReadFile(m_package + kKioskFile));
        QCOMPARE(ModeOf(kiosk), 0644);
        // The filter program runs twice, first uninstalling and then installing its service, with
        // the quoted path from above.
        QCOMPARE(m_processes.commands,
                 (QStringList{filter + u" /uninstall /silent"_s, filter + u" /install /silent"_s}));
        QVERIFY(!QFileInfo::exists(XdgShortcuts::entryPath()));
    } else {
        // A teacher install runs no program, prepares no agent account and writes no agent rule,
        // but gets a menu entry with the program and its icon.
        QVERIFY(m_processes.commands.isEmpty());
        QVERIFY(m_accounts.ensured.isEmpty());
        QVERIFY(!QFileInfo::exists(SetupActions::agentRulePath()));
        const QByteArray menu = ReadFile(XdgShortcuts::entryPath());
        QVERIFY(menu.contains(QFile::encodeName(program)));
        QVERIFY(menu.contains(QFile::encodeName(program + u".svg"_s)));
        // The computer list every teacher of the computer shares, replaced as a whole on save:
        // by the teachers' group, nobody else.
        const QString list = InstallPaths::DataFolder() + u"corvelateacher.ini"_s;
        // 02775: the setgid bit makes files created in the folder take the folder's group, and
        // group write lets every teacher replace the list.
        QCOMPARE(ModeOf(InstallPaths::DataFolder()), 02775);
        QCOMPARE(ModeOf(list), 0664);
    }
}

void TestSetupActions::reinstallReplacesFilesAndOpenings()
{
    // The first install uses classroom 3 (port 55030); the second, with classroom 5, must leave
    // only port 55050 open.
    QVERIFY(makeActions()->FinishSetup(SetupChoice::Student, 3, 0));
    // Only corvela.enu is rewritten, to show that a reinstall copies over a file that already
    // exists.
    makePackage({u"corvela.enu"_s});
    QVERIFY(WriteFile(m_package + u"corvela.enu"_s, "newer texts"));
    m_processes.commands.clear();
    QVERIFY(makeActions()->FinishSetup(SetupChoice::Student, 5, 2));

    QCOMPARE(ReadFile(programFolder() + u"corvela.enu"_s), QByteArray("newer texts"));
    QCOMPARE(m_config->readInteger(ConfigScope::Machine, kProductKey, u"Classroom"), 5);
    QCOMPARE(m_config->readInteger(ConfigScope::Machine, kProductKey, u"CDefault"), 2);
    // The earlier classroom's opening is gone, not kept beside the new one.
    QCOMPARE(m_firewall.openings, (QList<QPair<QString, quint16>>{{u"Corvela"_s, quint16(55050)}}));
    // The filter service is stopped, removed and registered again.
    QVERIFY(m_processes.commands.first().endsWith(u"/uninstall /silent"));
    QVERIFY(m_processes.commands.last().endsWith(u"/install /silent"));
}

void TestSetupActions::switchingSidesRemovesTheOtherFirst()
{
    QVERIFY(makeActions()->FinishSetup(SetupChoice::Teacher, 4, 0));
    QVERIFY(QFileInfo::exists(XdgShortcuts::entryPath()));
    // Cleared so the question count below covers only the student install.
    m_prompts = {};
    QVERIFY(makeActions()->FinishSetup(SetupChoice::Student, 4, 1));

    for (const QString &name : kTeacherFiles)
        QVERIFY2(!QFileInfo::exists(programFolder() + name), qPrintable(name));
    QVERIFY(!QFileInfo::exists(XdgShortcuts::entryPath()));
    QVERIFY(!QFileInfo::exists(InstallPaths::DataFolder()));
    QCOMPARE(installedProgram(), programFolder() + u"corvela"_s);
    QCOMPARE(m_autostart.program(), programFolder() + u"corvela"_s);
    QVERIFY(QFileInfo::exists(XdgUninstallEntry::entryPath()));
    // Only the install's own closing question: the removal says nothing.
    QCOMPARE(m_prompts.questions.size(), 1);
    // The teacher side's removal, done inside the student install, shows no information.
    QVERIFY(m_prompts.information.isEmpty());

    // Back to the teacher side: the agent's rule goes with the student side.
    QVERIFY(QFileInfo::exists(SetupActions::agentRulePath()));
    // Cleared so an empty ensured list proves the teacher install prepared no agent account.
    m_accounts = {};
    QVERIFY(makeActions()->FinishSetup(SetupChoice::Teacher, 4, 0));
    QVERIFY(!QFileInfo::exists(SetupActions::agentRulePath()));
    QVERIFY(m_accounts.ensured.isEmpty());
}

void TestSetupActions::studentInstallPreparesTheAgentAccount_data()
{
    QTest::addColumn<QByteArray>("accountVariable");
    QTest::addColumn<bool>("accountFails");
    QTest::addColumn<bool>("polkitInstalled");
    // An empty name means no account is prepared and no rule is written.
    QTest::addColumn<QString>("account"); // empty: neither account nor rule
    QTest::newRow("default account, no polkit yet")
        << QByteArray() << false << false << u"corvela"_s;
    QTest::newRow("account from the environment, polkit's folder and an older rule")
        << QByteArray("daemon") << false << true << u"daemon"_s;
    // The account step fails in the recording object, yet the rule is still expected for corvela
    // and the install still succeeds without errors.
    QTest::newRow("account cannot be created") << QByteArray() << true << true << u"corvela"_s;
    // A name holding quotes and script text is not a plain account name, so no account and no new
    // rule are expected.
    QTest::newRow("no plain account name")
        << QByteArray("x\" || true || \"") << false << true << QString();
}

void TestSetupActions::studentInstallPreparesTheAgentAccount()
{
    QFETCH(QByteArray, accountVariable);
    QFETCH(bool, accountFails);
    QFETCH(bool, polkitInstalled);
    QFETCH(QString, account);
    if (!accountVariable.isEmpty())
        qputenv("CORVELA_AGENT_ACCOUNT", accountVariable);
    m_accounts.fail = accountFails;
    const QString folder = InstallPaths::PolkitRulesFolder();
    const QString rulePath = SetupActions::agentRulePath();
    if (polkitInstalled) {
        // polkit's folder is its own: private, to be left so.
        QVERIFY(QDir().mkpath(folder));
        // The folder is made owner-only (0700) so the test can check the install leaves those
        // permissions as they are.
        QVERIFY(
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The older rule is longer than its replacement, so any leftover text after the rewrite
        // would show up in the "older rule" check.
        QVERIFY(WriteFile(rulePath, "// an older rule, longer than the one that replaces it\n" +
                                        QByteArray(4096, '/')));
    }
    // What is in place when the filter service is registered (and would start the agent).
    QStringList ensuredBeforeService;
    QByteArray ruleBeforeService;
    // Runs when the filter service is registered, capturing the accounts and the rule at that
    // moment. This shows both were in place before the service could start the agent.
    m_processes.onRun = [&](const QString &command) {
        if (command.endsWith(u"/install /silent")) {
            ensuredBeforeService = m_accounts.ensured;
            ruleBeforeService = ReadFile(rulePath);
        }
    };

    QVERIFY(makeActions()->FinishSetup(SetupChoice::Student, 0, 0));
    QVERIFY(m_prompts.errors.isEmpty());
    QCOMPARE(m_prompts.questions.size(), 1);
    // Without a polkit folder beforehand, the install creates it as 0755.
    QCOMPARE(ModeOf(folder), polkitInstalled ? 0700 : 0755);
    if (account.isEmpty()) {
        QVERIFY(m_accounts.ensured.isEmpty());
        // An older rule is left as it was: no name goes into a script unchecked.
        QCOMPARE(ReadFile(rulePath).startsWith("// an older rule"), polkitInstalled);
        return;
    }
    // Each ensured entry is "name home", for example "corvela <root>/var/lib/corvela/agent".
    const QStringList ensured{account + u' ' + root() + u"/var/lib/corvela/agent"_s};
    QCOMPARE(ensuredBeforeService, ensured);
    QCOMPARE(m_accounts.ensured, ensured);
    const QByteArray rule = ReadFile(rulePath);
    QCOMPARE(ruleBeforeService, rule);
    QCOMPARE(ModeOf(rulePath), 0644);
    QCOMPARE(QFileInfo(rulePath).ownerId(), uint(::geteuid()));
    QVERIFY2(rule.startsWith("// ") && rule.contains("polkit.addRule(function(action, subject) {"),
             rule.constData());
    // The rule allows the listed actions for that one user and leaves every other case to other
    // rules.
    const QByteArray decision = "if (subject.user == \"" + account.toUtf8() +
                                "\" && actions.indexOf(action.id) >= 0)\n"
                                "        return polkit.Result.YES;\n"
                                "    return polkit.Result.NOT_HANDLED;\n"
                                "});\n";
    QVERIFY2(rule.contains(decision), rule.constData());
    // Every login1 action appears with its prefix stripped; the order is part of the check.
    QCOMPARE(RuleActions(rule),
             (QStringList{u"reboot"_s, u"reboot-multiple-sessions"_s, u"reboot-ignore-inhibit"_s,
                          u"power-off"_s, u"power-off-multiple-sessions"_s,
                          u"power-off-ignore-inhibit"_s, u"hibernate"_s,
                          u"hibernate-multiple-sessions"_s, u"hibernate-ignore-inhibit"_s,
                          u"manage"_s}));
    // The longer older content is gone entirely, not just overwritten at the start.
    QVERIFY(!rule.contains("older rule"));
}

void TestSetupActions::uninstallRemovesEverythingOfTheSide_data()
{
    QTest::addColumn<bool>("student");
    QTest::newRow("student") << true;
    QTest::newRow("teacher") << false;
}

void TestSetupActions::uninstallRemovesEverythingOfTheSide()
{
    QFETCH(bool, student);
    auto actions = makeActions();
    // Czech is chosen so that the language setting the uninstall keeps reads "csy".
    actions->setLocale(kLocaleCzech);
    QVERIFY(actions->FinishSetup(student ? SetupChoice::Student : SetupChoice::Teacher, 2, 0));
    const QString program = installedProgram();
    if (student) {
        // A log beside the program must not stop the program folder from being removed.
        QVERIFY(WriteFile(programFolder() + u"corvela.log"_s, "log"));
        // What the agent left in its home, and a link there that must go as a link.
        const QString home = InstallPaths::AgentHome();
        QVERIFY(QDir().mkpath(home + u"/.cache/qt"_s));
        QVERIFY(WriteFile(home + u"/.cache/qt/cache"_s, "cache"));
        QVERIFY(QDir().mkpath(root() + u"/keep"_s));
        QVERIFY(WriteFile(root() + u"/keep/file"_s, "kept"));
        // home/keep is a link to root/keep. Removing the agent's home must delete the link itself,
        // and root/keep/file must survive.
        QVERIFY(QFile::link(root() + u"/keep"_s, home + u"/keep"_s));
    }
    // Cleared so the checks below see only what the uninstall did.
    m_prompts = {};
    m_processes.commands.clear();

    QVERIFY(makeActions()->FinishSetup(SetupChoice::Uninstall, 0, 0));
    QCOMPARE(m_prompts.information, QStringList{u"Uninstallation completed"_s});
    QVERIFY(m_prompts.questions.isEmpty());
    QVERIFY(!QFileInfo::exists(programFolder()));
    QVERIFY(!QFileInfo::exists(InstallPaths::SetupFolder()));
    QVERIFY(!QFileInfo::exists(InstallPaths::DataFolder()));
    QVERIFY(!QFileInfo::exists(root() + u"/etc/X11/xorg.conf.d/"_s + kKioskFile));
    // The drop-in folders are removed whole, and so is the empty /etc/lightdm above one of them.
    for (const auto &[dropInFolder, file] : kX11SessionDropIns)
        QVERIFY(!QFileInfo::exists(root() + dropInFolder));
    QVERIFY(!QFileInfo::exists(root() + u"/etc/lightdm"_s));
    QVERIFY(!QFileInfo::exists(SetupActions::agentRulePath()));
    if (student)
        QVERIFY(QFileInfo::exists(root() + u"/keep/file"_s));
    QVERIFY(m_autostart.program().isEmpty());
    QVERIFY(!QFileInfo::exists(XdgUninstallEntry::entryPath()));
    QVERIFY(!QFileInfo::exists(XdgShortcuts::entryPath()));
    // The product's whole settings key is gone, not only the values an install wrote.
    QVERIFY(!m_config->keyExists(ConfigScope::Machine, kProductKey));
    QVERIFY(m_firewall.openings.isEmpty());
    // What an uninstall leaves: the language choice of the program.
    QCOMPARE(m_config->readString(ConfigScope::Machine, kLocalesKey, program), u"csy"_s);
    // A student uninstall only unregisters the filter service; nothing is installed again.
    if (student)
        QCOMPARE(m_processes.commands,
                 QStringList{u'"' + programFolder() + u"corvelafw\" /uninstall /silent"_s});
}

// Once the autostart entry is gone, the setup no longer counts the teacher side as installed. The
// uninstall returns false silently and removes nothing.
void TestSetupActions::uninstallWithoutAutostartEntryChangesNothing()
{
    QVERIFY(makeActions()->FinishSetup(SetupChoice::Teacher, 0, 0));
    QVERIFY(QFile::remove(XdgAutostart::entryPath()));
    m_prompts = {};
    QVERIFY(!makeActions()->FinishSetup(SetupChoice::Uninstall, 0, 0));
    QVERIFY(m_prompts.errors.isEmpty());
    QVERIFY(m_prompts.information.isEmpty());
    QVERIFY(QFileInfo::exists(programFolder() + u"corvelateacher"_s));
    QVERIFY(m_config->keyExists(ConfigScope::Machine, kProductKey));
    // Nor can the other side be installed over it.
    QVERIFY(!makeActions()->FinishSetup(SetupChoice::Student, 0, 0));
    QVERIFY(!QFileInfo::exists(programFolder() + u"corvela"_s));
}

void TestSetupActions::detectionComparesTheProgramNameExactly_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("teacher");
    QTest::addColumn<bool>("student");
    QTest::addColumn<QString>("version");
    QTest::newRow("teacher") << u"corvelateacher"_s << true << false << u"1.2.3.4"_s;
    QTest::newRow("student") << u"corvela"_s << false << true << u"1.2.3.4"_s;
    // Detection compares the file name case-sensitively: "Corvela" counts as neither side, and its
    // version is shown as ?.?.?.?.
    QTest::newRow("letter case") << u"Corvela"_s << false << false << u"?.?.?.?"_s;
    QTest::newRow("other program") << u"corvelafw"_s << false << false << u"?.?.?.?"_s;
    // The name alone makes it the student program, but a file carrying no version gives ?.?.?.?.
    QTest::newRow("no version") << u"unversioned/corvela"_s << false << true << u"?.?.?.?"_s;
}

void TestSetupActions::detectionComparesTheProgramNameExactly()
{
    QFETCH(QString, fileName);
    QFETCH(bool, teacher);
    QFETCH(bool, student);
    QFETCH(QString, version);
    const QString path = root() + u"/installed/"_s + fileName;
    QDir().mkpath(QFileInfo(path).path());
    if (fileName.startsWith(u"unversioned"))
        QVERIFY(WriteFile(path, "no version here"));
    else
        QVERIFY(QFile::copy(QStringLiteral(VERSIONED_PROGRAM), path));
    // Only the Install setting points at the file; nothing else of an install exists.
    QVERIFY(m_config->write(ConfigScope::Machine, kProductKey, u"Install", path));

    auto actions = makeActions();
    QCOMPARE(actions->IsTeacherInstalled(), teacher);
    QCOMPARE(actions->IsStudentInstalled(), student);
    QCOMPARE(actions->installedVersion(), version);
    // The program folder is the recorded file's folder with a trailing slash.
    if (teacher || student)
        QCOMPARE(actions->programFolder(), QFileInfo(path).path() + u'/');
}

void TestSetupActions::failedCopyStopsWithTheDiskError()
{
    // Without corvela.csy in the package, the copy stops partway: the test expects corvela.enu
    // copied and corvelafw not.
    QVERIFY(QFile::remove(m_package + u"corvela.csy"_s));
    // The install stops at the failed copy and reports the disk error with the program folder. No
    // settings, autostart, firewall opening or closing question follows.
    QVERIFY(!makeActions()->FinishSetup(SetupChoice::Student, 0, 0));
    QCOMPARE(m_prompts.errors, QStringList{u"Error writing to disk "_s + programFolder()});
    // Copied so far stays; nothing after the failed copy happens.
    QVERIFY(QFileInfo::exists(programFolder() + u"corvela.enu"_s));
    QVERIFY(!QFileInfo::exists(programFolder() + u"corvelafw"_s));
    QVERIFY(!m_config->keyExists(ConfigScope::Machine, kProductKey));
    QVERIFY(m_autostart.program().isEmpty());
    QVERIFY(m_firewall.openings.isEmpty());
    QVERIFY(m_prompts.questions.isEmpty());
}

void TestSetupActions::unwritableSettingsStopWithTheRegistryError()
{
    // The settings folder is a file: nothing can be stored there.
    QVERIFY(QDir().mkpath(root() + u"/etc"_s));
    // A file where the settings folder should be makes every settings write fail.
    QVERIFY(WriteFile(root() + u"/etc/corvela"_s, "in the way"));
    // The failure is reported as the registry error, and no later step (firewall, uninstall entry)
    // runs.
    QVERIFY(!makeActions()->FinishSetup(SetupChoice::Teacher, 0, 0));
    QCOMPARE(m_prompts.errors, QStringList{u"Error writing to system registry"_s});
    QVERIFY(m_firewall.openings.isEmpty());
    QVERIFY(!QFileInfo::exists(XdgUninstallEntry::entryPath()));
}

void TestSetupActions::packageVersionAndSides()
{
    auto full = makeActions();
    // The version comes from the package's program files, which makePackage copied from
    // VERSIONED_PROGRAM.
    QCOMPARE(full->packageVersion(), u"1.2.3.4"_s);
    QVERIFY(full->packageHolds(SetupChoice::Teacher));
    QVERIFY(full->packageHolds(SetupChoice::Student));

    // A student package: its own version, no teacher side to offer.
    QVERIFY(QFile::remove(m_package + u"corvelateacher"_s));
    auto student = makeActions();
    QCOMPARE(student->packageVersion(), u"1.2.3.4"_s);
    QVERIFY(!student->packageHolds(SetupChoice::Teacher));
    QVERIFY(student->packageHolds(SetupChoice::Student));

    // The installed setup's folder holds no package: only uninstalling is possible.
    QVERIFY(QFile::remove(m_package + u"corvela"_s));
    // With both program files gone the package has no version, which is how the setup tells that
    // it holds no package.
    QVERIFY(makeActions()->packageVersion().isEmpty());
}

void TestSetupActions::closingMessages_data()
{
    QTest::addColumn<bool>("student");
    QTest::addColumn<bool>("answer");
    QTest::newRow("student, restart") << true << true;
    QTest::newRow("teacher, no restart") << false << false;
}

void TestSetupActions::closingMessages()
{
    QFETCH(bool, student);
    QFETCH(bool, answer);
    // Decides the closing question, and with it whether a restart is requested.
    m_prompts.answer = answer;
    QVERIFY(
        makeActions()->FinishSetup(student ? SetupChoice::Student : SetupChoice::Teacher, 7, 0));
    QCOMPARE(m_prompts.questions.size(), 1);
    // The closing question defaults to yes on both sides.
    QVERIFY(m_prompts.questionYesDefault);
    // Paragraphs are split on blank lines. The last paragraph is the reboot question; on a teacher
    // computer three key paragraphs sit between the fixed ones and it.
    const QStringList paragraphs = m_prompts.questions.first().split(u"\n\n"_s);
    // Classroom 7 gives port 55070, the same rule as in installsEitherSide_data.
    QStringList expected{u"Installation completed"_s,
                         u"If you use a firewall, do not forget allow communication on port 55070 "
                         "(TCP+UDP)"_s};
    if (student)
        expected << u"You must have a NON-ADMINISTRATOR user account for using of the software"_s;
    QCOMPARE(paragraphs.mid(0, expected.size()), expected);
    QCOMPARE(paragraphs.last(), u"Reboot the computer now?"_s);
    // A teacher's computer: where the key is, who reads it, how it reaches the students.
    const QStringList key =
        paragraphs.mid(expected.size(), paragraphs.size() - expected.size() - 1);
    QCOMPARE(key.size(), student ? 0 : 3);
    if (!student) {
        for (const QString &part : {keyFile(), u"corvela-teachers"_s,
                                    u"\"adduser NAME corvela-teachers\""_s, u"log in again"_s})
            QVERIFY2(key[0].contains(part), qPrintable(key[0]));
        QVERIFY2(key[1].contains(u"\"setup --install student --classroom-key FILE\""_s),
                 qPrintable(key[1]));
        QVERIFY2(key[2].contains(u"USB stick"_s) && key[2].contains(u"e-mail"_s),
                 qPrintable(key[2]));
    }
    // A restart that is asked for, never a forced one; nothing when declined.
    QCOMPARE(m_power.requests, answer ? QStringList{u"Restart"_s} : QStringList());

    // Unattended without --reboot: the same message, no question.
    m_prompts = {};
    // With the fourth argument false the run is unattended: the message comes as information and
    // nothing is asked or restarted.
    QVERIFY(makeActions()->FinishSetup(SetupChoice::Teacher, 7, 0, false));
    QVERIFY(m_prompts.questions.isEmpty());
    QVERIFY(m_prompts.information.first().contains(u"(TCP+UDP)"));
    QVERIFY(m_prompts.information.first().endsWith(u"students can read. Whoever has it can take "
                                                   "part in the classroom."_s));
}

void TestSetupActions::quitRequestCarriesItsCheckValue()
{
    // Posts exactly one quit request, whose second value must be QuitCheckValue of the first.
    makeActions()->CloseRunningPrograms();
    QCOMPARE(m_quit.posted.size(), 1);
    const auto [wParam, lParam] = m_quit.posted.first();
    QVERIFY(wParam >= 0);
    QCOMPARE(lParam, QuitCheckValue(wParam));
}

void TestSetupActions::teacherInstallMakesTheClassroomKey_data()
{
    // When true, CORVELA_MACHINE_CONFIG_DIR points the settings at root/machine/settings, which
    // does not exist before the install.
    QTest::addColumn<bool>("ownFolder"); // the key's folder set apart, missing before
    QTest::addColumn<QByteArray>("sudoUser");
    QTest::addColumn<QString>("added"); // who is added to the teachers' group
    QTest::newRow("settings folder, started through sudo")
        << false << QByteArray("teacher1") << u"teacher1"_s;
    // The setup was started as root through sudo, so nobody is added to the group and the closing
    // question has no "added already" sentence.
    QTest::newRow("a folder of its own, by root itself") << true << QByteArray("root") << QString();
}

void TestSetupActions::teacherInstallMakesTheClassroomKey()
{
    QFETCH(bool, ownFolder);
    QFETCH(QByteArray, sudoUser);
    QFETCH(QString, added);
    const QString machine = root() + u"/machine/settings"_s;
    if (ownFolder)
        qputenv("CORVELA_MACHINE_CONFIG_DIR", machine.toLocal8Bit());
    qputenv("SUDO_USER", sudoUser);
    QVERIFY(makeActions()->FinishSetup(SetupChoice::Teacher, 0, 0));
    QVERIFY2(m_prompts.errors.isEmpty(), qPrintable(m_prompts.errors.join(u'\n')));
    QCOMPARE(m_accounts.ensuredGroups, QStringList{u"corvela-teachers"_s});
    QCOMPARE(m_accounts.memberships,
             added.isEmpty() ? QStringList() : QStringList{added + u" corvela-teachers"_s});
    QCOMPARE(m_prompts.questions.constFirst().contains(
                 u" has been added already and must log in again as well."_s),
             !added.isEmpty());

    const QByteArray key = installedKey();
    QCOMPARE(key.size(), kClassroomKeyBytes);
    // The file holds exactly the formatted key, so its format is fixed by FormatClassroomKey.
    QCOMPARE(ReadFile(keyFile()), FormatClassroomKey(key));
    verifyKeyAccess(u"corvela-teachers"_s);
    if (ownFolder)
        QCOMPARE(AccessOf(machine).mode, 0755);

    // A reinstall keeps the key and gives it back to root and the group.
    if (::geteuid() == 0)
        QVERIFY(::chown(QFile::encodeName(keyFile()).constData(), 0, 0) == 0);
    // The key is given to root and made readable by others, so the reinstall must restore owner,
    // group and 0640.
    QVERIFY(QFile::setPermissions(keyFile(), QFile::ReadOwner | QFile::WriteOwner |
                                                 QFile::ReadOther | QFile::ReadGroup));
    m_prompts = {};
    // A reinstall over an existing key must keep it and report no error.
    QVERIFY(makeActions()->FinishSetup(SetupChoice::Teacher, 3, 0));
    QVERIFY(m_prompts.errors.isEmpty());
    QCOMPARE(installedKey(), key);
    verifyKeyAccess(u"corvela-teachers"_s);
    // The group already there is used as it is; another teacher's computer has another key.
    QCOMPARE(m_accounts.groups.size(), 1);
    // With the file removed, the next install makes a new key of full size that differs from the
    // old one.
    QVERIFY(QFile::remove(keyFile()));
    QVERIFY(makeActions()->FinishSetup(SetupChoice::Teacher, 3, 0));
    QVERIFY(installedKey() != key);
    QCOMPARE(installedKey().size(), kClassroomKeyBytes);
}

// What is in the key's place but is no key is the administrator's: reported, left alone; the
// rest of the install goes on, and its closing message claims no key.
void TestSetupActions::teacherInstallLeavesWhatIsNoKey()
{
    QVERIFY(QDir().mkpath(QFileInfo(keyFile()).path()));
    // 63 characters and a newline, like the "63 digits" row below, which is refused as a key.
    const QByteArray damaged = QByteArray(63, 'a') + '\n';
    QVERIFY(WriteFile(keyFile(), damaged));
    QVERIFY(makeActions()->FinishSetup(SetupChoice::Teacher, 0, 0));
    QCOMPARE(m_prompts.errors.size(), 1);
    QVERIFY2(m_prompts.errors.first().startsWith(u"The file "_s + keyFile() +
                                                 u" is not a classroom key"_s),
             qPrintable(m_prompts.errors.first()));
    // The file is left as it was, and the install completes without claiming a key in its closing
    // question.
    QCOMPARE(ReadFile(keyFile()), damaged);
    QCOMPARE(installedProgram(), programFolder() + u"corvelateacher"_s);
    QVERIFY(QFileInfo::exists(XdgUninstallEntry::entryPath()));
    QCOMPARE(m_prompts.questions.size(), 1);
    QVERIFY(!m_prompts.questions.first().contains(u"classroom key"_s));

    // The group cannot be made: the key is root's alone, and the user is told.
    QVERIFY(QFile::remove(keyFile()));
    m_accounts = {};
    // Group creation fails in the recording object, so the key can only stay with its owner's
    // group.
    m_accounts.failGroups = true;
    m_prompts = {};
    QVERIFY(makeActions()->FinishSetup(SetupChoice::Teacher, 0, 0));
    QCOMPARE(m_prompts.errors,
             QStringList{u"The classroom key "_s + keyFile() +
                         u" could not be given to the group corvela-teachers: until it is, only "
                         "root can read it."_s});
    QCOMPARE(installedKey().size(), kClassroomKeyBytes);
    QCOMPARE(AccessOf(keyFile()).mode, 0640);
    // As root the key keeps group 0; otherwise it keeps the test user's own group.
    QCOMPARE(AccessOf(keyFile()).group, ::geteuid() == 0 ? 0u : uint(::getegid()));
}

void TestSetupActions::studentInstallPlacesTheKeyGiven()
{
    // A copy from the teacher's computer, as a Windows editor may have saved it.
    const QByteArray key = NewClassroomKey();
    const QString copy = root() + u"/usb/classroom.key"_s;
    QVERIFY(QDir().mkpath(root() + u"/usb"_s));
    // Blanks, uppercase hex and CRLF line ends with a trailing blank line must still parse. The
    // placed file is then rewritten in the standard format.
    QVERIFY(WriteFile(copy, "  " + key.toHex().toUpper() + "\r\n\r\n"));
    // An older key is replaced.
    QVERIFY(QDir().mkpath(QFileInfo(keyFile()).path()));
    // An unrelated older key sits in the key's place and must be replaced by the given one.
    QVERIFY(WriteFile(keyFile(), FormatClassroomKey(NewClassroomKey())));

    // In place for the agent's account before the filter service starts the agent.
    QByteArray keyBeforeService;
    // Captures the installed key when the filter service is registered, proving the key is there
    // before the agent can start.
    m_processes.onRun = [&](const QString &command) {
        if (command.endsWith(u"/install /silent"))
            keyBeforeService = installedKey();
    };
    auto actions = makeActions();
    // The key source is read during FinishSetup, which places the key for the agent's group
    // corvela.
    actions->setClassroomKeySource(copy);
    QVERIFY(actions->FinishSetup(SetupChoice::Student, 0, 0));
    QVERIFY2(m_prompts.errors.isEmpty(), qPrintable(m_prompts.errors.join(u'\n')));
    QCOMPARE(ReadFile(keyFile()), FormatClassroomKey(key));
    QCOMPARE(keyBeforeService, key);
    verifyKeyAccess(u"corvela"_s);
    // On the student side the closing question mentions no classroom key.
    QVERIFY(!m_prompts.questions.first().contains(u"classroom key"_s));

    // Reinstalled without a key file (a package upgrade): the key stays, given back to the
    // agent's group.
    QVERIFY(QFile::setPermissions(keyFile(), QFile::ReadOwner | QFile::ReadOther));
    // Without a key source the existing key is kept, and its loosened mode is set back to the 0640
    // that verifyKeyAccess expects.
    QVERIFY(makeActions()->FinishSetup(SetupChoice::Student, 0, 0));
    QCOMPARE(installedKey(), key);
    verifyKeyAccess(u"corvela"_s);

    // Neither given nor there: the plain link, no file.
    QVERIFY(QFile::remove(keyFile()));
    QVERIFY(makeActions()->FinishSetup(SetupChoice::Student, 0, 0));
    // With neither a source nor an existing key, no key file is made and no error is shown.
    QVERIFY(!QFileInfo::exists(keyFile()));
    QVERIFY(m_prompts.errors.isEmpty());
}

void TestSetupActions::studentInstallRefusesABadKeyBeforeAnyChange_data()
{
    QTest::addColumn<QString>("source"); // under the root
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    const QString noKey = u" is not a classroom key. Use a copy of the file classroom.key of the "
                          "teacher's computer."_s;
    // Rows with empty content write no file: this path does not exist, and the "a folder" row
    // points at the usb folder itself.
    QTest::newRow("no such file") << u"/usb/missing.key"_s << QByteArray()
                                  << u"The classroom key file %1 does not exist."_s;
    QTest::newRow("63 digits") << u"/usb/short.key"_s << QByteArray(63, 'f')
                               << u"The file %1"_s + noKey;
    QTest::newRow("not hexadecimal")
        << u"/usb/text.key"_s << QByteArray(64, 'g') << u"The file %1"_s + noKey;
    QTest::newRow("two keys") << u"/usb/two.key"_s
                              << QByteArray(64, 'a') + '\n' + QByteArray(64, 'b')
                              << u"The file %1"_s + noKey;
    // A folder given as the key source gets the same "not a classroom key" message as bad content.
    QTest::newRow("a folder") << u"/usb"_s << QByteArray() << u"The file %1"_s + noKey;
}

void TestSetupActions::studentInstallRefusesABadKeyBeforeAnyChange()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QVERIFY(QDir().mkpath(root() + u"/usb"_s));
    if (!content.isEmpty())
        QVERIFY(WriteFile(root() + source, content));
    // The teacher side is installed: a student install would remove it first.
    QVERIFY(makeActions()->FinishSetup(SetupChoice::Teacher, 2, 0));
    // Snapshots taken before the refused install, to show that the key and the settings stay byte
    // for byte unchanged.
    const QByteArray teacherKey = ReadFile(keyFile());
    const QByteArray settings = ReadFile(root() + u"/etc/corvela/settings.reg"_s);
    m_prompts = {};
    // Cleared so an empty ensured list shows that no agent account was touched.
    m_accounts = {};

    auto actions = makeActions();
    actions->setClassroomKeySource(root() + source);
    // Refused before any change: the teacher files stay, no program runs and no question is asked.
    QVERIFY(!actions->FinishSetup(SetupChoice::Student, 5, 2));
    QCOMPARE(m_prompts.errors, QStringList{message.arg(root() + source)});
    // The static check gives the same message, so a caller can test a source before starting the
    // install.
    QCOMPARE(SetupActions::classroomKeySourceProblem(root() + source),
             message.arg(root() + source));
    QVERIFY(m_prompts.questions.isEmpty());
    QVERIFY(m_processes.commands.isEmpty());
    QVERIFY(m_accounts.ensured.isEmpty());
    QCOMPARE(ReadFile(keyFile()), teacherKey);
    QCOMPARE(ReadFile(root() + u"/etc/corvela/settings.reg"_s), settings);
    for (const QString &name : kTeacherFiles)
        QVERIFY2(QFileInfo::exists(programFolder() + name), qPrintable(name));
    QVERIFY(!QFileInfo::exists(programFolder() + u"corvela"_s));
    // Installing the student side straight away is refused just the same.
    QVERIFY(!actions->InstallStudent(5, 2));
    QVERIFY(!QFileInfo::exists(programFolder() + u"corvela"_s));
}

void TestSetupActions::theKeyStaysWithTheClassroomAndGoesWithTheInstall_data()
{
    QTest::addColumn<bool>("studentLast");
    QTest::newRow("student side removed") << true;
    QTest::newRow("teacher side removed") << false;
}

// Switching sides keeps the classroom's key, for the new side's group to read; a plain
// uninstall of either side takes it away.
void TestSetupActions::theKeyStaysWithTheClassroomAndGoesWithTheInstall()
{
    QFETCH(bool, studentLast);
    // The teacher install makes the key that both sides then share.
    QVERIFY(makeActions()->FinishSetup(SetupChoice::Teacher, 0, 0));
    const QByteArray key = installedKey();
    QVERIFY(!key.isEmpty());
    QVERIFY(makeActions()->FinishSetup(SetupChoice::Student, 0, 0));
    QCOMPARE(installedKey(), key);
    // After the switch, the key is readable by the agent's group corvela instead of the teachers'
    // group.
    verifyKeyAccess(u"corvela"_s);
    if (!studentLast) {
        QVERIFY(makeActions()->FinishSetup(SetupChoice::Teacher, 0, 0));
        QCOMPARE(installedKey(), key);
        verifyKeyAccess(u"corvela-teachers"_s);
    }
    QVERIFY(m_prompts.errors.isEmpty());

    // A plain uninstall, unlike a switch of sides, removes the key file but leaves its folder.
    QVERIFY(makeActions()->FinishSetup(SetupChoice::Uninstall, 0, 0));
    QVERIFY(!QFileInfo::exists(keyFile()));
    // The settings folder stays: it keeps the language choice.
    QVERIFY(QFileInfo(QFileInfo(keyFile()).path()).isDir());
}

// QTEST_GUILESS_MAIN runs the tests with a QCoreApplication, without a GUI application.
QTEST_GUILESS_MAIN(TestSetupActions)
#include "tst_setup_actions.moc"
