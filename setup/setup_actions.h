#pragma once
// The setup's install and uninstall actions, without any window: detection of the installed
// side, the quit request to running programs, the ordered steps of installing and removing
// either side, and the closing messages. The wizard and the unattended mode both drive it.

#include "platform/system/config_store.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace corvela {

class Autostart;
class Firewall;
class InstallFiles;
class PowerControl;
class ProcessRunner;
class ServiceManager;
class Shortcuts;
class SystemAccounts;
class UninstallEntry;

enum class SetupChoice { Student, Teacher, Uninstall };

// How the setup speaks to its user: message boxes in the wizard, stderr when unattended.
class SetupPrompts
{
public:
    virtual ~SetupPrompts() = default;
    virtual void showError(const QString &text) = 0;
    virtual void showInformation(const QString &text) = 0;
    // True only for Yes.
    virtual bool askQuestion(const QString &text, bool yesIsDefault) = 0;
    // While files are copied or deleted (the wizard shows the busy cursor).
    virtual void setBusy(bool busy) = 0;
};

// Asks every running agent and console to quit (posted: nobody waits for them).
class QuitRequests
{
public:
    virtual ~QuitRequests() = default;
    virtual void post(std::int32_t wParam, std::int32_t lParam) = 0;
};

// Sends the request to the endpoints of both programs in every session.
class SessionQuitRequests : public QuitRequests
{
public:
    void post(std::int32_t wParam, std::int32_t lParam) override;
};

// What the actions work with; every part is owned by the caller.
struct SetupSystem
{
    ConfigStore &config;
    InstallFiles &files;
    ServiceManager &services;
    ProcessRunner &processes;
    Firewall &firewall;
    Autostart &autostart;
    Shortcuts &shortcuts;
    UninstallEntry &uninstallEntry;
    QuitRequests &quitRequests;
    PowerControl &power;
    SystemAccounts &accounts;
    std::function<bool()> isAdministrator;
};

class SetupActions
{
public:
    // Program files of either side.
    static constexpr QStringView kTeacherProgram = u"corvelateacher";
    static constexpr QStringView kStudentProgram = u"corvela";
    static constexpr QStringView kFilterProgram = u"corvelafw";
    static constexpr QStringView kSetupProgram = u"setup";
    // Name of the filter service, the autostart entry, the uninstall entry and the firewall
    // openings.
    static constexpr QStringView kProductName = u"Corvela";
    static constexpr int kServiceStopLimitMs = 1500;
    // The maker's web address: the wizard's link and the uninstall entry's publisher.
    static constexpr QStringView kPublisher = u"https://corvela.example.org";
    // The system group whose members may read the classroom key of a teacher's computer.
    static constexpr QStringView kTeachersGroup = u"corvela-teachers";

    // packageFolder: where the files to install are (normally the setup's own folder).
    SetupActions(SetupSystem system, QString packageFolder);
    // A system package's install (the Debian package's maintainer scripts): the programs stay
    // in the package folder, where the package manager owns them, the service unit and this
    // setup; the setup only configures the computer. Uninstalling then keeps the classroom's
    // settings, its key and the computer list, which the package's purge removes.
    void setPackaged(bool packaged);
    bool packaged() const { return m_packaged; }
    // Whether the side found installed (IsTeacherInstalled(), IsStudentInstalled()) came from
    // a system package.
    bool installedFromPackage() const { return m_installedFromPackage; }
    // Where messages go (none are shown before this is set).
    void setPrompts(SetupPrompts &prompts) { m_prompts = &prompts; }

    // Setup state values.
    const QString &packageFolder() const { return m_packageFolder; }
    const QString &programFolder() const { return m_programFolder; }
    // Version of the package: of its teacher program, else of its student program; empty
    // when the package folder holds neither (then only uninstalling is possible).
    const QString &packageVersion() const { return m_packageVersion; }
    // Whether the package folder holds the program of that side.
    bool packageHolds(SetupChoice side) const;
    const QString &installedVersion() const { return m_installedVersion; }
    quint32 locale() const { return m_locale; }
    void setLocale(quint32 locale) { m_locale = locale; }
    quint16 port() const { return m_port; }
    // The key file a student install places: a copy of the teacher computer's classroom key.
    // Empty: none given, and a key the computer has already is kept.
    void setClassroomKeySource(const QString &path) { m_keySource = path; }
    // Why the file cannot be a student computer's classroom key, translated; empty when it
    // can (then *key, when given, holds the key).
    static QString classroomKeySourceProblem(const QString &path, QByteArray *key = nullptr);

    bool isAdministrator() const;
    // The stored classroom number and default state; 0 when missing or unreadable.
    int storedClassroom() const;
    int storedDefaultState() const;
    // A stored number of the settings (Classroom, CDefault), for an install that was not given
    // it: 0 when it is not there; nothing, with the reason (translated), when it is there but
    // not a number from 0 to max.
    std::optional<int> storedSetting(QStringView name, int max, QString *problem) const;
    // Why the classroom key this computer has cannot be kept (translated); empty when it can
    // or there is none.
    static QString storedKeyProblem();
    // The stored language of the installed program ("enu", "csy"); empty when none.
    QString storedLanguage() const;

    bool IsTeacherInstalled();
    bool IsStudentInstalled();
    void CloseRunningPrograms();

    bool InstallTeacher(int classroom);
    bool InstallStudent(int classroom, int defaultState);
    // keepData: the classroom's settings and the computer list stay (a package's remove, or
    // a package install taking over from a copied one).
    bool UninstallTeacher(bool keepData = false);
    bool UninstallStudent(bool keepData = false);

    // Runs the steps of the choice. True when they succeeded: the closing message has been
    // shown and the program is to end. False: the user has been told and may try again.
    // Without askRestart an install ends with a message instead of the restart question.
    bool FinishSetup(SetupChoice choice, int classroom, int defaultState, bool askRestart = true);
    // Closing messages; the restart question only when askRestart.
    void ShowInstallDone(bool studentSide, bool askRestart = true);
    void ShowUninstallDone();

    // Texts of the messages, translated. keyText: a paragraph of its own, before the restart
    // question.
    static QString installDoneText(bool studentSide, quint16 port, bool withRestartQuestion,
                                   const QString &keyText = {});
    // What the closing message of a teacher's install says of the classroom key in keyFile:
    // who may read it, how teachers are added (addedAdministrator, when not empty, has been)
    // and how its copies reach the student computers.
    static QString classroomKeyText(const QString &keyFile, const QString &addedAdministrator);
    // Why a setup that is not the package's own changes nothing where a package installed.
    static QString packageOwnsText(bool studentSide);
    // The polkit rule of a student computer, under the install root: the agent's account may
    // restart, shut down and hibernate the computer and end the student's session.
    static QString agentRulePath();

private:
    bool detect(QStringView programName);
    bool writeProductValues(const QString &program, int classroom, const int *defaultState);
    void writeLanguageOverride(const QString &program);
    void installSetupFiles(const QString &program);
    bool removeAutostartAndProductKey(bool keepSettings);
    // The teachers' group, made when missing; nothing when it cannot be.
    std::optional<quint32> teachersGroup();
    // What either side's uninstall removes last: the uninstall entry, the firewall openings,
    // the setup's own files and the program folder (when empty).
    void removeSharedParts(bool fromPackage);
    void runFilterProgram(QStringView switches);
    void installAgentAccount();
    // The classroom key of either side, after the side's account or group is in place.
    void installTeacherKey(std::optional<quint32> teachersGroup);
    void installStudentKey(const std::optional<QByteArray> &given);
    // Writes key (nullopt: the one in place, else a new one when create) to the key file,
    // readable by root and group; false when there is no key to place or it failed (the
    // user has been told why, unless there simply is none).
    bool placeClassroomKey(std::optional<QByteArray> key, bool create, std::optional<quint32> group,
                           const QString &groupName);
    // The key of the file given for a student install (nullopt: none given); false when the
    // file is not a key (the user has been told).
    bool readKeySource(std::optional<QByteArray> *key);
    void removeClassroomKey();
    void removeAgentRule();
    void showDiskError(const QString &folder);
    void showRegistryError();

    SetupSystem m_system;
    SetupPrompts *m_prompts = nullptr;
    QString m_packageFolder;
    QString m_programFolder;
    QString m_setupFolder;
    QString m_packageVersion;
    QString m_installedVersion;
    quint32 m_locale = 0;
    quint16 m_port = 0;
    QString m_keySource;
    bool m_packaged = false;
    bool m_installedFromPackage = false;
    // The closing message's paragraph on the key a teacher's install placed; empty after a
    // student install.
    QString m_keyText;
};

} // namespace corvela
