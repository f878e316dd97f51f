#include "setup/setup_actions.h"

#include "platform/desktop_entries.h"
#include "platform/file_version.h"
#include "platform/firewall.h"
#include "platform/install_files.h"
#include "platform/install_layout.h"
#include "platform/peer_account.h"
#include "platform/power_control.h"
#include "platform/process_runner.h"
#include "platform/service_manager.h"
#include "platform/session_endpoint.h"
#include "platform/system_accounts.h"
#include "shared/language_modules.h"
#include "shared/program_texts.h"
#include "shared/protocol.h"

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
// The teacher's computer list is shared by every user of the computer and replaced as a whole
// on every save, so its folder must let each of them replace it.
constexpr int kSharedFolderMode = 0777;
constexpr int kSharedFileMode = 0666;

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

bool SetupActions::InstallTeacher(int classroom)
{
    m_port = ClassroomPort(classroom);
    InstallFiles &files = m_system.files;
    BusyWhile busy(m_prompts);
    files.forceFolder(m_programFolder, kFolderMode);
    QString failedFolder;
    bool copied =
        CopyPackageFiles(files, m_packageFolder, TeacherFiles(), m_programFolder, &failedFolder);
    if (copied) {
        files.forceFolder(InstallPaths::DataFolder(), kSharedFolderMode);
        QString error;
        copied = files.createWithMode(ComputerListPath(), kSharedFileMode, &error);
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
    installSetupFiles(program);
    return true;
}

bool SetupActions::InstallStudent(int classroom, int defaultState)
{
    m_port = ClassroomPort(classroom);
    InstallFiles &files = m_system.files;
    BusyWhile busy(m_prompts);
    m_system.services.stop(kProductName.toString(), kServiceStopLimitMs);
    runFilterProgram(u"/uninstall /silent");
    files.forceFolder(m_programFolder, kFolderMode);
    QString failedFolder;
    bool copied =
        CopyPackageFiles(files, m_packageFolder, StudentFiles(), m_programFolder, &failedFolder);
    if (copied) {
        files.forceFolder(XorgConfigurationFolder(), kFolderMode);
        copied = CopyPackageFiles(files, m_packageFolder, {kKioskConfiguration},
                                  XorgConfigurationFolder(), &failedFolder);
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
    runFilterProgram(u"/install /silent");
    m_system.firewall.addOpening(kProductName.toString(), m_port);
    writeLanguageOverride(program);
    installSetupFiles(program);
    return true;
}

bool SetupActions::removeAutostartAndProductKey()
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
    if (!m_system.config.removeKey(ConfigScope::Machine, kProductKey)) {
        showRegistryError();
        return false;
    }
    return true;
}

void SetupActions::removeSharedParts()
{
    m_system.uninstallEntry.remove(kProductName.toString());
    m_system.firewall.removeOpenings(kProductName.toString());
    // Files in use can be deleted at once here, the running setup's own included.
    for (const PackageFile &file : SetupFiles())
        m_system.files.deleteFile(m_setupFolder + file.name);
    m_system.files.removeFolder(m_setupFolder);
    m_system.files.removeFolder(m_programFolder);
}

bool SetupActions::UninstallTeacher()
{
    if (!removeAutostartAndProductKey())
        return false;
    InstallFiles &files = m_system.files;
    BusyWhile busy(m_prompts);
    m_system.shortcuts.removeMenuEntry();
    for (const PackageFile &file : TeacherFiles())
        files.deleteFile(m_programFolder + file.name);
    files.deleteFile(ComputerListPath());
    files.deleteFile(ComputerListPath() + u".bak"_s);
    files.removeFolder(InstallPaths::DataFolder());
    removeSharedParts();
    return true;
}

bool SetupActions::UninstallStudent()
{
    if (!removeAutostartAndProductKey())
        return false;
    InstallFiles &files = m_system.files;
    BusyWhile busy(m_prompts);
    m_system.services.stop(kProductName.toString(), kServiceStopLimitMs);
    runFilterProgram(u"/uninstall /silent");
    for (const PackageFile &file : StudentFiles())
        files.deleteFile(m_programFolder + file.name);
    files.deleteFile(m_programFolder + kStudentProgram + u".log"_s);
    files.deleteFile(XorgConfigurationFolder() + kKioskConfiguration.name);
    removeAgentRule();
    // The agent's home (its caches and settings) goes; so does the data folder when empty.
    files.removeTree(InstallPaths::AgentHome());
    files.removeFolder(InstallPaths::DataFolder());
    removeSharedParts();
    return true;
}

bool SetupActions::FinishSetup(SetupChoice choice, int classroom, int defaultState, bool askRestart)
{
    switch (choice) {
    case SetupChoice::Teacher:
        if (IsStudentInstalled() && !UninstallStudent())
            return false;
        if (!InstallTeacher(classroom))
            return false;
        ShowInstallDone(false, askRestart);
        return true;
    case SetupChoice::Student:
        if (IsTeacherInstalled() && !UninstallTeacher())
            return false;
        if (!InstallStudent(classroom, defaultState))
            return false;
        ShowInstallDone(true, askRestart);
        return true;
    case SetupChoice::Uninstall:
        if (IsTeacherInstalled()) {
            if (!UninstallTeacher())
                return false;
        } else if (IsStudentInstalled()) {
            if (!UninstallStudent())
                return false;
        } else {
            return false;
        }
        ShowUninstallDone();
        return true;
    }
    return false;
}

QString SetupActions::installDoneText(bool studentSide, quint16 port, bool withRestartQuestion)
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
    if (withRestartQuestion)
        text += QCoreApplication::translate("SetupActions", "Reboot the computer now?");
    else
        text = text.trimmed();
    return text;
}

void SetupActions::ShowInstallDone(bool studentSide, bool askRestart)
{
    if (!m_prompts)
        return;
    if (!askRestart) {
        m_prompts->showInformation(installDoneText(studentSide, m_port, false));
        return;
    }
    if (m_prompts->askQuestion(installDoneText(studentSide, m_port, true), true))
        m_system.power.Restart(false);
}

void SetupActions::ShowUninstallDone()
{
    if (m_prompts)
        m_prompts->showInformation(
            QCoreApplication::translate("SetupActions", "Uninstallation completed"));
}

} // namespace corvela
