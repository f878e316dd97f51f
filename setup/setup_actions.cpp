#include "setup/setup_actions.h"

#include "platform/install/desktop_entries.h"
#include "platform/install/firewall.h"
#include "platform/install/install_files.h"
#include "platform/install/system_accounts.h"
#include "platform/sessions/accounts.h"
#include "platform/sessions/session_endpoint.h"
#include "platform/system/file_version.h"
#include "platform/system/install_layout.h"
#include "platform/system/power_control.h"
#include "platform/system/process_runner.h"
#include "platform/system/service_manager.h"
#include "texts/language_modules.h"
#include "texts/program_texts.h"
#include "wire/classroom_key.h"
#include "wire/protocol.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

// Modes of what the setup installs. Programs and their folders belong to root and cannot be
// changed by users (the filter service runs as root: a student who could replace its file
// would own the computer); the filter service's program is for root alone.
constexpr int kFolderMode = 0755;
constexpr int kProgramMode = 0755;
constexpr int kReadMode = 0644;
constexpr int kRootProgramMode = 0700;
// The teacher's computer list is shared by the computer's teachers (the group corvela-teachers)
// and replaced as a whole on every save, so its folder lets each of them replace it, and
// nobody else. New files there take the folder's group (setgid).
constexpr int kSharedFolderMode = 02775;
constexpr int kSharedFileMode = 0664;
// The classroom key: root's, readable by one group only (the teachers of a teacher's computer,
// the agent's account on a student computer), by nobody else.
constexpr int kKeyMode = 0640;

struct PackageFile
{
    QString name;
    int mode;
};

QString Name(QStringView program, QStringView extension = {})
{
    return extension.isEmpty() ? program.toString() : program + u'.' + extension;
}

QList<PackageFile> TeacherFiles()
{
    const QStringView p = SetupActions::kTeacherProgram;
    return {{Name(p), kProgramMode},
            {Name(p, u"enu"), kReadMode},
            {Name(p, u"csy"), kReadMode},
            {Name(p, u"svg"), kReadMode}};
}

QList<PackageFile> StudentFiles()
{
    const QStringView p = SetupActions::kStudentProgram;
    return {{Name(p), kProgramMode},      {Name(p, u"enu"), kReadMode},
            {Name(p, u"csy"), kReadMode}, {u"corvela_safe_web.so"_s, kReadMode},
            {Name(p, u"svg"), kReadMode}, {Name(SetupActions::kFilterProgram), kRootProgramMode}};
}

// The X server's settings of a student computer: no switch to a text console, no killing the
// server, no server keys that break grabs.
const PackageFile kKioskConfiguration{u"50-corvela-kiosk.conf"_s, kReadMode};

QString XorgConfigurationFolder()
{
    return UnderInstallRoot(u"/etc/X11/xorg.conf.d/");
}

// The login screen starts X11 sessions only. GDM: a drop-in for its unit that sets GDM's
// runtime setting before each start. LightDM and SDDM start X11 sessions by default but offer
// Wayland sessions beside them: drop-ins of their own configuration leave those out. Each in a
// folder of drop-ins, so that no other package's file is changed.
const PackageFile kX11Sessions{u"50-corvela-x11-sessions.conf"_s, kReadMode};
const PackageFile kLightDmX11Sessions{u"50-corvela-x11-sessions-lightdm.conf"_s, kReadMode};
const PackageFile kSddmX11Sessions{u"50-corvela-x11-sessions-sddm.conf"_s, kReadMode};

QString GdmDropInFolder()
{
    return UnderInstallRoot(u"/etc/systemd/system/gdm.service.d/");
}

struct DropIn
{
    PackageFile file;
    QString folder;
    QString parent; // made with the folder where missing, and removed with it when empty
};

QList<DropIn> X11SessionDropIns()
{
    return {{kX11Sessions, GdmDropInFolder(), {}},
            {kLightDmX11Sessions, UnderInstallRoot(u"/etc/lightdm/lightdm.conf.d/"),
             UnderInstallRoot(u"/etc/lightdm")},
            {kSddmX11Sessions, UnderInstallRoot(u"/etc/sddm.conf.d/"), {}}};
}

QString GdmRuntimeConfig()
{
    return UnderInstallRoot(u"/usr/libexec/gdm-runtime-config");
}

QList<PackageFile> SetupFiles()
{
    const QStringView p = SetupActions::kSetupProgram;
    return {{Name(p), kProgramMode}, {Name(p, u"enu"), kReadMode}, {Name(p, u"csy"), kReadMode}};
}

// The busy cursor while files are copied or deleted.
class BusyWhile
{
public:
    explicit BusyWhile(SetupPrompts *prompts) : m_prompts(prompts)
    {
        if (m_prompts)
            m_prompts->setBusy(true);
    }
    ~BusyWhile() { done(); }
    BusyWhile(const BusyWhile &) = delete;
    BusyWhile &operator=(const BusyWhile &) = delete;
    void done()
    {
        if (m_prompts)
            m_prompts->setBusy(false);
        m_prompts = nullptr;
    }

private:
    SetupPrompts *m_prompts;
};

QString ComputerListPath()
{
    return InstallPaths::DataFolder() + SetupActions::kTeacherProgram + u".ini"_s;
}

QString WithSlash(QString folder)
{
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

// A program path as the first word of a command line.
QString CommandWord(const QString &path)
{
    return QuoteCommandLine({path});
}

// Only a plain account name goes into the account database and into the rule's script.
bool IsAccountName(const QString &name)
{
    static const QRegularExpression pattern(u"^[a-z_][a-z0-9_-]{0,31}$"_s);
    return pattern.match(name).hasMatch();
}

// A user's name as the account tools take it: never an option, nothing the group file uses.
bool IsUserName(const QString &name)
{
    static const QRegularExpression pattern(u"^[A-Za-z0-9_][A-Za-z0-9._-]{0,31}\\$?$"_s);
    return pattern.match(name).hasMatch();
}

// The polkit rule of a student computer. The agent acts for the teacher: it restarts, shuts
// down and hibernates the computer (also while other users are logged on or something holds
// an inhibitor lock) and ends the student's session ("manage"); without the rule logind would
// ask its account, which nobody can answer, for a password.
QByteArray AgentRuleText(const QString &account)
{
    QStringList actions;
    for (const QStringView action :
         {u"reboot", u"reboot-multiple-sessions", u"reboot-ignore-inhibit", u"power-off",
          u"power-off-multiple-sessions", u"power-off-ignore-inhibit", u"hibernate",
          u"hibernate-multiple-sessions", u"hibernate-ignore-inhibit", u"manage"})
        actions << u"        \"org.freedesktop.login1."_s + action + u'"';
    return uR"(// Corvela: lets the student agent, which runs under the system account "%1", restart,
// shut down and hibernate the computer and end the student's session when the teacher asks.
polkit.addRule(function(action, subject) {
    var actions = [
%2
    ];
    if (subject.user == "%1" && actions.indexOf(action.id) >= 0)
        return polkit.Result.YES;
    return polkit.Result.NOT_HANDLED;
});
)"_s.arg(account, actions.join(u",\n"))
        .toUtf8();
}

} // namespace

void SessionQuitRequests::post(std::int32_t wParam, std::int32_t lParam)
{
    for (const QStringView name : {kAgentEndpoint, kConsoleEndpoint})
        for (const QString &path : AllSessionEndpointPaths(name))
            SessionEndpoint::sendQuitRequest(path, wParam, lParam);
}

SetupActions::SetupActions(SetupSystem system, QString packageFolder)
    : m_system(system), m_packageFolder(WithSlash(std::move(packageFolder))),
      m_programFolder(InstallPaths::ProgramFolder()), m_setupFolder(InstallPaths::SetupFolder()),
      m_installedVersion(u"?.?.?.?"_s)
{
    m_packageVersion = FileVersionText(m_packageFolder + kTeacherProgram);
    if (m_packageVersion.isEmpty())
        m_packageVersion = FileVersionText(m_packageFolder + kStudentProgram);
}

void SetupActions::setPackaged(bool packaged)
{
    m_packaged = packaged;
    if (m_packaged)
        m_programFolder = m_packageFolder;
}

bool SetupActions::packageHolds(SetupChoice side) const
{
    const auto holds = [this](QStringView name) {
        return QFileInfo(m_packageFolder + name).isFile();
    };
    switch (side) {
    case SetupChoice::Teacher:
        return holds(kTeacherProgram);
    case SetupChoice::Student:
        return holds(kStudentProgram) && holds(kFilterProgram);
    case SetupChoice::Uninstall:
        break;
    }
    return false;
}

bool SetupActions::isAdministrator() const
{
    return m_system.isAdministrator && m_system.isAdministrator();
}

int SetupActions::storedClassroom() const
{
    return m_system.config.readInteger(ConfigScope::Machine, kProductKey, u"Classroom").value_or(0);
}

int SetupActions::storedDefaultState() const
{
    return m_system.config.readInteger(ConfigScope::Machine, kProductKey, u"CDefault").value_or(0);
}

std::optional<int> SetupActions::storedSetting(QStringView name, int max, QString *problem) const
{
    const ConfigStore &config = m_system.config;
    const std::optional<ConfigValue> value = config.read(ConfigScope::Machine, kProductKey, name);
    const qint32 *number = value ? std::get_if<qint32>(&*value) : nullptr;
    if (number && *number >= 0 && *number <= max)
        return *number;
    if (!value && !config.holdsUnreadable(ConfigScope::Machine, kProductKey, name))
        return 0;
    if (problem)
        *problem =
            QCoreApplication::translate(
                "SetupActions",
                "The value \"%1\" in %2 cannot be used: write a number from 0 to %3 as "
                "dword:XXXXXXXX, in hexadecimal digits as in every .reg file (dword:0000000c "
                "is 12).")
                .arg(name, InstallPaths::MachineSettingsFolder() + u"/settings.reg"_s)
                .arg(max);
    return std::nullopt;
}

QString SetupActions::storedKeyProblem()
{
    const QString path = InstallPaths::ClassroomKeyFile();
    const ClassroomKeyFile file = ReadClassroomKey(path);
    if (file.state != ClassroomKeyFile::State::Unusable)
        return {};
    return QCoreApplication::translate(
               "SetupActions",
               "The file %1 is not a classroom key (%2). Replace it with the classroom's key, or "
               "remove it, and run the setup again.")
        .arg(path, file.problem);
}

QString SetupActions::storedLanguage() const
{
    const std::optional<QString> install =
        m_system.config.readString(ConfigScope::Machine, kProductKey, u"Install");
    if (!install || install->isEmpty())
        return {};
    return m_system.config.readString(ConfigScope::Machine, kLocalesKey, *install)
        .value_or(QString())
        .trimmed()
        .toLower();
}

bool SetupActions::detect(QStringView programName)
{
    const std::optional<QString> install =
        m_system.config.readString(ConfigScope::Machine, kProductKey, u"Install");
    if (!install || install->isEmpty())
        return false;
    const QFileInfo path(*install);
    // Compared exactly: another letter case is another program.
    if (path.fileName() != programName)
        return false;
    m_programFolder = WithSlash(path.path());
    m_installedFromPackage =
        m_system.config.readInteger(ConfigScope::Machine, kProductKey, u"Packaged").value_or(0) ==
        1;
    m_installedVersion = FileVersionText(*install);
    if (m_installedVersion.isEmpty())
        m_installedVersion = u"?.?.?.?"_s;
    return true;
}

bool SetupActions::IsTeacherInstalled()
{
    return detect(kTeacherProgram);
}

bool SetupActions::IsStudentInstalled()
{
    return detect(kStudentProgram);
}

void SetupActions::CloseRunningPrograms()
{
    // The tick count: milliseconds since the computer started (the monotonic clock's origin).
    const auto ticks = static_cast<std::uint32_t>(QDeadlineTimer::current().deadline());
    const std::int32_t wParam = QuitRequestParameter(ticks);
    m_system.quitRequests.post(wParam, QuitCheckValue(wParam));
}

void SetupActions::showDiskError(const QString &folder)
{
    if (m_prompts)
        m_prompts->showError(
            QCoreApplication::translate("SetupActions", "Error writing to disk %1").arg(folder));
}

void SetupActions::showRegistryError()
{
    if (m_prompts)
        m_prompts->showError(
            QCoreApplication::translate("SetupActions", "Error writing to system registry"));
}

namespace {

// Copies each file from the package folder in turn, stopping at the first that fails.
bool CopyPackageFiles(InstallFiles &files, const QString &from, const QList<PackageFile> &list,
                      const QString &folder, QString *failedFolder)
{
    for (const PackageFile &file : list) {
        QString error;
        if (!files.copyWithMode(from + file.name, folder + file.name, file.mode, &error)) {
            qWarning("setup: %s", qUtf8Printable(error));
            *failedFolder = folder;
            return false;
        }
    }
    return true;
}

} // namespace

bool SetupActions::writeProductValues(const QString &program, int classroom,
                                      const int *defaultState)
{
    ConfigStore &config = m_system.config;
    bool ok = config.write(ConfigScope::Machine, kProductKey, u"Install", program) &&
              config.write(ConfigScope::Machine, kProductKey, u"Classroom", qint32(classroom));
    if (ok && m_packaged)
        ok = config.write(ConfigScope::Machine, kProductKey, u"Packaged", qint32(1));
    else if (ok)
        config.remove(ConfigScope::Machine, kProductKey, u"Packaged");
    if (ok && defaultState)
        ok = config.write(ConfigScope::Machine, kProductKey, u"CDefault", qint32(*defaultState));
    ok = ok && m_system.autostart.write(program);
    if (!ok)
        showRegistryError();
    return ok;
}

void SetupActions::writeLanguageOverride(const QString &program)
{
    const QString language = LanguageOfLocale(m_locale);
    if (language.isEmpty())
        return;
    if (!m_system.config.write(ConfigScope::Machine, kLocalesKey, program, language))
        showRegistryError();
}

void SetupActions::installSetupFiles(const QString &program)
{
    // A package's setup and its removal belong to the package manager.
    if (m_packaged)
        return;
    InstallFiles &files = m_system.files;
    files.forceFolder(m_setupFolder, kFolderMode);
    QString failedFolder;
    if (!CopyPackageFiles(files, m_packageFolder, SetupFiles(), m_setupFolder, &failedFolder)) {
        showDiskError(failedFolder);
        return;
    }
    m_system.uninstallEntry.write({kProductName.toString(), program + u".svg"_s, m_packageVersion,
                                   m_setupFolder + kSetupProgram, kPublisher.toString()});
}

void SetupActions::runFilterProgram(QStringView switches)
{
    m_system.processes.runProgram(CommandWord(m_programFolder + kFilterProgram) + u' ' + switches,
                                  true);
}

QString SetupActions::agentRulePath()
{
    return InstallPaths::PolkitRulesFolder() + u"50-corvela.rules"_s;
}

// The account and the rule the filter service needs to run the agent. The agent started by
// the autostart entry still works without them, so a failure is only logged.
void SetupActions::installAgentAccount()
{
    const QString account = AgentAccountName();
    if (!IsAccountName(account)) {
        qWarning("setup: %ls is no account name", qUtf16Printable(account));
        return;
    }
    if (!m_system.accounts.ensureSystemAccount(account, InstallPaths::AgentHome()))
        qWarning("setup: the account %ls could not be created", qUtf16Printable(account));

    InstallFiles &files = m_system.files;
    // polkit's own folder keeps its owner and mode (polkitd reads it); it is made only where
    // polkit is not installed yet.
    const QString folder = InstallPaths::PolkitRulesFolder();
    if (!files.exists(folder))
        files.forceFolder(folder, kFolderMode);
    const QString path = agentRulePath();
    QString error;
    if (!files.createWithMode(path, kReadMode, &error)) {
        qWarning("setup: %ls", qUtf16Printable(error));
        return;
    }
    QFile rule(path);
    const QByteArray text = AgentRuleText(account);
    if (!rule.open(QIODevice::WriteOnly | QIODevice::Truncate) || rule.write(text) != text.size() ||
        !rule.flush())
        qWarning("setup: %ls: %ls", qUtf16Printable(path), qUtf16Printable(rule.errorString()));
}

// The account stays (see UseraddSystemAccounts); without the rule it can do nothing more.
void SetupActions::removeAgentRule()
{
    if (!m_system.files.deleteFile(agentRulePath()))
        qWarning("setup: %ls could not be removed", qUtf16Printable(agentRulePath()));
}

QString SetupActions::classroomKeySourceProblem(const QString &path, QByteArray *key)
{
    const ClassroomKeyFile file = ReadClassroomKey(path);
    switch (file.state) {
    case ClassroomKeyFile::State::Present:
        if (key)
            *key = file.key;
        return {};
    case ClassroomKeyFile::State::Absent:
        break;
    case ClassroomKeyFile::State::Unusable:
        qWarning("setup: %ls", qUtf16Printable(file.problem));
        return QCoreApplication::translate("SetupActions",
                                           "The file %1 is not a classroom key. Use a copy of the "
                                           "file %2 of the teacher's computer.")
            .arg(path, kClassroomKeyFileName.toString());
    }
    return QCoreApplication::translate("SetupActions", "The classroom key file %1 does not exist.")
        .arg(path);
}

bool SetupActions::readKeySource(std::optional<QByteArray> *key)
{
    key->reset();
    if (m_keySource.isEmpty())
        return true;
    QByteArray read;
    const QString problem = classroomKeySourceProblem(m_keySource, &read);
    if (!problem.isEmpty()) {
        if (m_prompts)
            m_prompts->showError(problem);
        return false;
    }
    *key = read;
    return true;
}

bool SetupActions::placeClassroomKey(std::optional<QByteArray> key, bool create,
                                     std::optional<quint32> group, const QString &groupName)
{
    const QString path = InstallPaths::ClassroomKeyFile();
    if (!key) {
        const ClassroomKeyFile current = ReadClassroomKey(path);
        switch (current.state) {
        case ClassroomKeyFile::State::Absent:
            if (!create)
                return false; // the plain link
            key = NewClassroomKey();
            break;
        case ClassroomKeyFile::State::Present:
            key = current.key;
            break;
        case ClassroomKeyFile::State::Unusable:
            // Left alone: only the administrator knows which key belongs there.
            qWarning("setup: %ls", qUtf16Printable(current.problem));
            if (m_prompts)
                m_prompts->showError(
                    QCoreApplication::translate(
                        "SetupActions",
                        "The file %1 is not a classroom key and was left as it is. Replace it "
                        "with the classroom's key, or remove it and run the setup again.")
                        .arg(path));
            return false;
        }
    }

    // The settings folder is made only where there is none; an existing one keeps its mode.
    InstallFiles &files = m_system.files;
    const QString folder = InstallPaths::MachineSettingsFolder();
    if (!files.exists(folder))
        files.forceFolder(folder, kFolderMode);
    // Without the group only root can read it: better than a key open to everybody.
    QString error;
    if (!files.writeWithGroup(path, FormatClassroomKey(*key), kKeyMode, group.value_or(0),
                              &error)) {
        qWarning("setup: %ls", qUtf16Printable(error));
        showDiskError(folder);
        return false;
    }
    if (!group && m_prompts)
        m_prompts->showError(QCoreApplication::translate(
                                 "SetupActions", "The classroom key %1 could not be given to the "
                                                 "group %2: until it is, only root can read it.")
                                 .arg(path, groupName));
    return true;
}

// The teachers' group, the administrator who installs in it, and the classroom's key: the one
// this computer has, else a new one.
std::optional<quint32> SetupActions::teachersGroup()
{
    const QString group = kTeachersGroup.toString();
    if (m_system.accounts.ensureSystemGroup(group))
        return m_system.accounts.groupId(group);
    qWarning("setup: the group %ls could not be created", qUtf16Printable(group));
    return std::nullopt;
}

void SetupActions::installTeacherKey(std::optional<quint32> gid)
{
    const QString group = kTeachersGroup.toString();
    QString added;
    const QString administrator = InvokingAdministrator();
    if (gid && IsUserName(administrator)) {
        if (m_system.accounts.addToGroup(administrator, group))
            added = administrator;
        else
            qWarning("setup: %ls could not be added to the group %ls",
                     qUtf16Printable(administrator), qUtf16Printable(group));
    }
    if (placeClassroomKey(std::nullopt, true, gid, group))
        m_keyText = classroomKeyText(InstallPaths::ClassroomKeyFile(), added);
}

// The key given, else the one this computer has (reinstall, package upgrade), for the agent's
// account to read; none: the plain link.
void SetupActions::installStudentKey(const std::optional<QByteArray> &given)
{
    const QString account = AgentAccountName();
    const std::optional<quint32> gid =
        IsAccountName(account) ? m_system.accounts.groupId(account) : std::nullopt;
    placeClassroomKey(given, false, gid, account);
}

// The key goes with the installation; switching sides keeps it (it is the classroom's).
void SetupActions::removeClassroomKey()
{
    if (!m_system.files.deleteFile(InstallPaths::ClassroomKeyFile()))
        qWarning("setup: %ls could not be removed",
                 qUtf16Printable(InstallPaths::ClassroomKeyFile()));
}

bool SetupActions::InstallTeacher(int classroom)
{
    // Finding an installed side points the program folder at it; a package's stay its own.
    if (m_packaged)
        m_programFolder = m_packageFolder;
    m_keyText.clear();
    m_port = ClassroomPort(classroom);
    InstallFiles &files = m_system.files;
    BusyWhile busy(m_prompts);
    QString failedFolder;
    bool copied = true;
    if (!m_packaged) {
        files.forceFolder(m_programFolder, kFolderMode);
        copied = CopyPackageFiles(files, m_packageFolder, TeacherFiles(), m_programFolder,
                                  &failedFolder);
    }
    const std::optional<quint32> teachers = teachersGroup();
    if (copied) {
        files.forceFolder(InstallPaths::DataFolder(), kSharedFolderMode, teachers.value_or(0));
        QString error;
        copied =
            files.createWithMode(ComputerListPath(), kSharedFileMode, &error, teachers.value_or(0));
        if (!copied) {
            qWarning("setup: %s", qUtf8Printable(error));
            failedFolder = InstallPaths::DataFolder();
        }
    }
    busy.done();
    if (!copied) {
        showDiskError(failedFolder);
        return false;
    }

    const QString program = m_programFolder + kTeacherProgram;
    if (!writeProductValues(program, classroom, nullptr))
        return false;
    m_system.shortcuts.createMenuEntry(program, program + u".svg"_s);
    m_system.firewall.addOpening(kProductName.toString(), m_port);
    writeLanguageOverride(program);
    installTeacherKey(teachers);
    installSetupFiles(program);
    return true;
}

bool SetupActions::InstallStudent(int classroom, int defaultState)
{
    // A key file that is no key stops the install before anything changes.
    std::optional<QByteArray> key;
    if (!readKeySource(&key))
        return false;
    if (m_packaged)
        m_programFolder = m_packageFolder;
    m_keyText.clear();
    m_port = ClassroomPort(classroom);
    InstallFiles &files = m_system.files;
    BusyWhile busy(m_prompts);
    QString failedFolder;
    bool copied = true;
    // A package's service is stopped, registered and started by the package's scripts.
    if (!m_packaged) {
        m_system.services.stop(kProductName.toString(), kServiceStopLimitMs);
        runFilterProgram(u"/uninstall /silent");
        files.forceFolder(m_programFolder, kFolderMode);
        copied = CopyPackageFiles(files, m_packageFolder, StudentFiles(), m_programFolder,
                                  &failedFolder);
    }
    if (copied) {
        files.forceFolder(XorgConfigurationFolder(), kFolderMode);
        copied = CopyPackageFiles(files, m_packageFolder, {kKioskConfiguration},
                                  XorgConfigurationFolder(), &failedFolder);
    }
    for (const DropIn &dropIn : X11SessionDropIns()) {
        if (!copied)
            break;
        files.forceFolder(dropIn.folder, kFolderMode);
        copied =
            CopyPackageFiles(files, m_packageFolder, {dropIn.file}, dropIn.folder, &failedFolder);
    }
    busy.done();
    if (!copied) {
        showDiskError(failedFolder);
        return false;
    }

    const QString program = m_programFolder + kStudentProgram;
    if (!writeProductValues(program, classroom, &defaultState))
        return false;
    installAgentAccount();
    // In place before the filter service starts the agent, which reads it.
    installStudentKey(key);
    if (!m_packaged)
        runFilterProgram(u"/install /silent");
    m_system.firewall.addOpening(kProductName.toString(), m_port);
    // GDM started now (without a restart) already starts X11 sessions.
    if (QFileInfo(GdmRuntimeConfig()).isExecutable())
        m_system.processes.runProgram(
            CommandWord(GdmRuntimeConfig()) + u" set daemon WaylandEnable false"_s, true);
    writeLanguageOverride(program);
    installSetupFiles(program);
    return true;
}

bool SetupActions::removeAutostartAndProductKey(bool keepSettings)
{
    switch (m_system.autostart.remove()) {
    case Autostart::Removal::Missing:
        // Nothing to say: this side was not installed the way the setup installs it.
        return false;
    case Autostart::Removal::Failed:
        showRegistryError();
        return false;
    case Autostart::Removal::Removed:
        break;
    }
    ConfigStore &config = m_system.config;
    if (keepSettings) {
        // Classroom, default state and language stay for the next install; only the record
        // of this one goes.
        config.remove(ConfigScope::Machine, kProductKey, u"Install");
        config.remove(ConfigScope::Machine, kProductKey, u"Packaged");
        return true;
    }
    if (!config.removeKey(ConfigScope::Machine, kProductKey)) {
        showRegistryError();
        return false;
    }
    return true;
}

void SetupActions::removeSharedParts(bool fromPackage)
{
    InstallFiles &files = m_system.files;
    m_system.uninstallEntry.remove(kProductName.toString());
    m_system.firewall.removeOpenings(kProductName.toString());
    // The folders an install made for its entries on a system that had none (a minimal one)
    // go with them, when nothing else is in them.
    for (const QString &folder :
         {InstallPaths::AutostartFolder(), UnderInstallRoot(u"/etc/xdg/"),
          InstallPaths::ApplicationsFolder(), InstallPaths::PolkitRulesFolder(),
          UnderInstallRoot(u"/etc/polkit-1/"), InstallPaths::PolkitActionsFolder(),
          UnderInstallRoot(u"/usr/share/polkit-1/")})
        if (files.exists(folder))
            files.removeFolder(folder);
    // A package's folder and setup are the package manager's.
    if (fromPackage)
        return;
    // Files in use can be deleted at once here, the running setup's own included.
    for (const PackageFile &file : SetupFiles())
        files.deleteFile(m_setupFolder + file.name);
    files.removeFolder(m_setupFolder);
    files.removeFolder(m_programFolder);
}

bool SetupActions::UninstallTeacher(bool keepData)
{
    const bool fromPackage = m_installedFromPackage;
    if (!removeAutostartAndProductKey(keepData))
        return false;
    InstallFiles &files = m_system.files;
    BusyWhile busy(m_prompts);
    m_system.shortcuts.removeMenuEntry();
    if (!fromPackage)
        for (const PackageFile &file : TeacherFiles())
            files.deleteFile(m_programFolder + file.name);
    if (!keepData) {
        files.deleteFile(ComputerListPath());
        files.deleteFile(ComputerListPath() + u".bak"_s);
        files.removeFolder(InstallPaths::DataFolder());
    }
    // The group corvela-teachers stays, as Debian keeps the system groups of removed packages
    // (see UseraddSystemAccounts::ensureSystemGroup).
    removeSharedParts(fromPackage);
    return true;
}

bool SetupActions::UninstallStudent(bool keepData)
{
    const bool fromPackage = m_installedFromPackage;
    if (!removeAutostartAndProductKey(keepData))
        return false;
    InstallFiles &files = m_system.files;
    BusyWhile busy(m_prompts);
    // A package's service goes with the package (its scripts stop it); a copied one's unit
    // is the setup's.
    if (!fromPackage) {
        m_system.services.stop(kProductName.toString(), kServiceStopLimitMs);
        runFilterProgram(u"/uninstall /silent");
        for (const PackageFile &file : StudentFiles())
            files.deleteFile(m_programFolder + file.name);
        files.deleteFile(m_programFolder + kStudentProgram + u".log"_s);
    }
    files.deleteFile(XorgConfigurationFolder() + kKioskConfiguration.name);
    // GDM's runtime setting lasts until the computer restarts; from then on GDM decides alone.
    for (const DropIn &dropIn : X11SessionDropIns()) {
        files.deleteFile(dropIn.folder + dropIn.file.name);
        files.removeFolder(dropIn.folder);
        if (!dropIn.parent.isEmpty())
            files.removeFolder(dropIn.parent);
    }
    removeAgentRule();
    // The agent's home (its caches and settings) goes; so does the data folder when empty.
    files.removeTree(InstallPaths::AgentHome());
    files.removeFolder(InstallPaths::DataFolder());
    removeSharedParts(fromPackage);
    return true;
}

QString SetupActions::packageOwnsText(bool studentSide)
{
    return QCoreApplication::translate(
               "SetupActions",
               "Corvela was installed from a Debian package: install, change or remove it with "
               "apt (for example: sudo apt remove %1).")
        .arg(studentSide ? u"corvela-student"_s : u"corvela-teacher"_s);
}

bool SetupActions::FinishSetup(SetupChoice choice, int classroom, int defaultState, bool askRestart)
{
    const bool teacher = IsTeacherInstalled();
    const bool student = !teacher && IsStudentInstalled();
    // What a package installed is the package manager's to change.
    if (!m_packaged && (teacher || student) && m_installedFromPackage) {
        if (m_prompts)
            m_prompts->showError(packageOwnsText(student));
        return false;
    }
    // A package install takes over from a copied install of either side; the classroom's
    // settings, key and computer list stay. A package's remove keeps them too.
    const bool keepData = m_packaged;
    switch (choice) {
    case SetupChoice::Teacher:
        if ((student || (teacher && m_packaged && !m_installedFromPackage)) &&
            !(student ? UninstallStudent(keepData) : UninstallTeacher(keepData)))
            return false;
        if (!InstallTeacher(classroom))
            return false;
        ShowInstallDone(false, askRestart);
        return true;
    case SetupChoice::Student: {
        // The key file is checked before the teacher side goes.
        std::optional<QByteArray> key;
        if (!readKeySource(&key))
            return false;
        if ((teacher || (student && m_packaged && !m_installedFromPackage)) &&
            !(teacher ? UninstallTeacher(keepData) : UninstallStudent(keepData)))
            return false;
        if (!InstallStudent(classroom, defaultState))
            return false;
        ShowInstallDone(true, askRestart);
        return true;
    }
    case SetupChoice::Uninstall:
        if (teacher) {
            if (!UninstallTeacher(keepData))
                return false;
        } else if (student) {
            if (!UninstallStudent(keepData))
                return false;
        } else {
            return false;
        }
        if (!keepData)
            removeClassroomKey();
        ShowUninstallDone();
        return true;
    }
    return false;
}

QString SetupActions::installDoneText(bool studentSide, quint16 port, bool withRestartQuestion,
                                      const QString &keyText)
{
    QString text =
        QCoreApplication::translate(
            "SetupActions", "Installation completed\n\nIf you use a firewall, do not forget allow "
                            "communication on port %1 (TCP+UDP)\n\n")
            .arg(port);
    if (studentSide)
        text += QCoreApplication::translate(
            "SetupActions",
            "You must have a NON-ADMINISTRATOR user account for using of the software\n\n");
    if (!keyText.isEmpty())
        text += keyText + u"\n\n"_s;
    if (withRestartQuestion)
        text += QCoreApplication::translate("SetupActions", "Reboot the computer now?");
    else
        text = text.trimmed();
    return text;
}

QString SetupActions::classroomKeyText(const QString &keyFile, const QString &addedAdministrator)
{
    const QString group = kTeachersGroup.toString();
    QString text = QCoreApplication::translate(
                       "SetupActions",
                       "The classroom key is in %1. Only members of the group %2 can read it: add "
                       "each teacher with \"adduser NAME %2\"; a teacher must log in again after "
                       "being added.")
                       .arg(keyFile, group);
    if (!addedAdministrator.isEmpty())
        text +=
            u' ' + QCoreApplication::translate(
                       "SetupActions", "%1 has been added already and must log in again as well.")
                       .arg(addedAdministrator);
    return text + u"\n\n"_s +
           QCoreApplication::translate(
               "SetupActions",
               "Each student computer needs a copy of this file: install the student side with "
               "\"setup --install student --classroom-key FILE\", or choose the file in the "
               "setup wizard, on its page \"Default state of the student computer\".") +
           u"\n\n"_s +
           QCoreApplication::translate(
               "SetupActions",
               "Carry the file safely, on a USB stick: never by e-mail or in a shared folder "
               "that students can read. Whoever has it can take part in the classroom.");
}

void SetupActions::ShowInstallDone(bool studentSide, bool askRestart)
{
    if (!m_prompts)
        return;
    if (!askRestart) {
        m_prompts->showInformation(installDoneText(studentSide, m_port, false, m_keyText));
        return;
    }
    if (m_prompts->askQuestion(installDoneText(studentSide, m_port, true, m_keyText), true))
        m_system.power.Restart(false);
}

void SetupActions::ShowUninstallDone()
{
    if (m_prompts)
        m_prompts->showInformation(
            QCoreApplication::translate("SetupActions", "Uninstallation completed"));
}

} // namespace corvela
