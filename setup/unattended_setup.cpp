#include "setup/unattended_setup.h"

#include "platform/system/install_layout.h"
#include "setup/setup_actions.h"
#include "texts/language_modules.h"
#include "wire/classroom_key.h"
#include "wire/protocol.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QTextStream>

#include <optional>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

QString WizardText(const char *text)
{
    return QCoreApplication::translate("TFMain", text);
}

const QStringList kModes = {u"--install"_s, u"--uninstall"_s, u"--status"_s, u"--help"_s};

struct Options
{
    QString mode; // one of kModes
    std::optional<SetupChoice> side;
    std::optional<int> classroom;
    std::optional<int> defaultState;
    QString language;
    std::optional<QString> classroomKey;
    bool yes = false;
    bool reboot = false;
    bool packaged = false;
};

std::optional<int> SmallNumber(const QString &text, int max)
{
    static const QRegularExpression digits(u"^[0-9]{1,2}$"_s);
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const int value = text.toInt();
    return value <= max ? std::optional<int>(value) : std::nullopt;
}

// Parses the command line; an error text when it is not one the setup understands.
QString Parse(const QStringList &arguments, Options *options)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        const auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return arguments[++i];
        };
        if (kModes.contains(argument)) {
            if (!options->mode.isEmpty())
                return QCoreApplication::translate(
                    "UnattendedSetup", "Choose one of --install, --uninstall and --status.");
            options->mode = argument;
            if (argument == u"--install") {
                const std::optional<QString> side = value();
                if (side == u"student")
                    options->side = SetupChoice::Student;
                else if (side == u"teacher")
                    options->side = SetupChoice::Teacher;
                else
                    return QCoreApplication::translate("UnattendedSetup",
                                                       "--install takes student or teacher.");
            }
        } else if (argument == u"--classroom") {
            const std::optional<QString> text = value();
            options->classroom = text ? SmallNumber(*text, kMaxClassroom) : std::nullopt;
            if (!options->classroom)
                return QCoreApplication::translate(
                    "UnattendedSetup", "--classroom takes a number from 0 (one classroom) to 99.");
        } else if (argument == u"--default") {
            const std::optional<QString> text = value();
            options->defaultState = text ? SmallNumber(*text, 2) : std::nullopt;
            if (!options->defaultState)
                return QCoreApplication::translate(
                    "UnattendedSetup",
                    "--default takes 0 (unlocked), 1 (unlocked, internet disabled) or 2 "
                    "(locked).");
        } else if (argument == u"--language") {
            const std::optional<QString> text = value();
            if (text != u"enu" && text != u"csy")
                return QCoreApplication::translate("UnattendedSetup",
                                                   "--language takes enu or csy.");
            options->language = *text;
        } else if (argument == u"--classroom-key") {
            options->classroomKey = value();
            if (!options->classroomKey || options->classroomKey->isEmpty())
                return QCoreApplication::translate(
                    "UnattendedSetup", "--classroom-key takes the file of the classroom key.");
        } else if (argument == u"--yes") {
            options->yes = true;
        } else if (argument == u"--reboot") {
            options->reboot = true;
        } else if (argument == u"--packaged") {
            options->packaged = true;
        } else {
            return QCoreApplication::translate("UnattendedSetup", "Unknown option %1.")
                .arg(argument);
        }
    }
    if (options->mode.isEmpty())
        return QCoreApplication::translate("UnattendedSetup",
                                           "Choose one of --install, --uninstall and --status.");
    const bool changes = options->mode == u"--install" || options->mode == u"--uninstall";
    if (!changes && (options->classroom || options->defaultState || !options->language.isEmpty() ||
                     options->classroomKey || options->reboot || options->yes || options->packaged))
        return QCoreApplication::translate("UnattendedSetup", "%1 takes no further options.")
            .arg(options->mode);
    if (options->mode == u"--uninstall" && (options->classroom || options->defaultState ||
                                            !options->language.isEmpty() || options->classroomKey))
        return QCoreApplication::translate("UnattendedSetup", "--uninstall takes only --yes.");
    if (options->defaultState && options->side != SetupChoice::Student)
        return QCoreApplication::translate("UnattendedSetup",
                                           "--default is for the student side only.");
    // A teacher's computer makes its key itself.
    if (options->classroomKey && options->side != SetupChoice::Student)
        return QCoreApplication::translate("UnattendedSetup",
                                           "--classroom-key is for the student side only.");
    return {};
}

QString Usage()
{
    return QCoreApplication::translate(
        "UnattendedSetup", "Usage:\n"
                           "  setup                 the setup wizard\n"
                           "  setup --install student|teacher [--classroom N] [--default 0|1|2]\n"
                           "        [--language enu|csy] [--classroom-key FILE] [--reboot] --yes\n"
                           "  setup --uninstall --yes\n"
                           "  setup --status\n"
                           "Options left out keep what this computer has. --classroom-key FILE\n"
                           "(student side) installs the classroom key made by the teacher's\n"
                           "computer's setup.");
}

class StreamPrompts : public SetupPrompts
{
public:
    StreamPrompts(QTextStream &out, bool reboot) : m_out(out), m_reboot(reboot) {}
    void showError(const QString &text) override { m_out << text << Qt::endl; }
    void showInformation(const QString &text) override { m_out << text << Qt::endl; }
    // Only the restart question is ever asked, and only when --reboot answered it.
    bool askQuestion(const QString &text, bool) override
    {
        m_out << text << Qt::endl;
        return m_reboot;
    }
    void setBusy(bool) override {}

private:
    QTextStream &m_out;
    bool m_reboot;
};

QString InstalledStatus(SetupActions &actions)
{
    if (actions.IsTeacherInstalled())
        return WizardText("Installed Corvela - Teacher (version %1)")
            .arg(actions.installedVersion());
    if (actions.IsStudentInstalled())
        return WizardText("Installed Corvela - Student (version %1)")
            .arg(actions.installedVersion());
    return QCoreApplication::translate("UnattendedSetup", "Corvela is not installed.");
}

int Status(SetupActions &actions, QTextStream &out)
{
    out << InstalledStatus(actions) << Qt::endl;
    const int classroom = actions.storedClassroom();
    out << QCoreApplication::translate("UnattendedSetup", "Classroom: %1 (port %2)")
               .arg(classroom)
               .arg(ClassroomPort(classroom))
        << Qt::endl;
    if (actions.IsStudentInstalled())
        out << QCoreApplication::translate("UnattendedSetup", "Default state: %1")
                   .arg(actions.storedDefaultState())
            << Qt::endl;
    const QString keyPath = InstallPaths::ClassroomKeyFile();
    const ClassroomKeyFile key = ReadClassroomKey(keyPath);
    switch (key.state) {
    case ClassroomKeyFile::State::Absent:
        out << QCoreApplication::translate("UnattendedSetup", "Classroom key: none") << Qt::endl;
        break;
    case ClassroomKeyFile::State::Present:
        out << QCoreApplication::translate("UnattendedSetup", "Classroom key: %1").arg(keyPath)
            << Qt::endl;
        break;
    case ClassroomKeyFile::State::Unusable:
        out << QCoreApplication::translate("UnattendedSetup", "Classroom key: cannot be used: %1")
                   .arg(key.problem)
            << Qt::endl;
        break;
    }
    QStringList sides;
    if (actions.packageHolds(SetupChoice::Student))
        sides << u"student"_s;
    if (actions.packageHolds(SetupChoice::Teacher))
        sides << u"teacher"_s;
    if (actions.packageVersion().isEmpty())
        out << QCoreApplication::translate("UnattendedSetup",
                                           "This folder holds no package to install.")
            << Qt::endl;
    else
        out << QCoreApplication::translate("UnattendedSetup", "Package: version %1 (%2)")
                   .arg(actions.packageVersion(), sides.join(u", "))
            << Qt::endl;
    return 0;
}

} // namespace

bool IsUnattendedCommandLine(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments[i].startsWith(u"--"))
            return true;
    return false;
}

int RunUnattendedSetup(const QStringList &arguments, SetupActions &actions,
                       LanguageModules &languages, QTextStream &report, QTextStream &out)
{
    Options options;
    const QString error = Parse(arguments, &options);
    if (!options.language.isEmpty())
        languages.loadModule(options.language);
    // What was asked for goes to stdout; errors and the messages of a change to stderr.
    if (!error.isEmpty()) {
        out << error << Qt::endl << Usage() << Qt::endl;
        return 1;
    }
    if (options.mode == u"--help") {
        report << Usage() << Qt::endl;
        return 0;
    }
    if (options.mode == u"--status")
        return Status(actions, report);
    actions.setPackaged(options.packaged);

    StreamPrompts prompts(out, options.reboot);
    actions.setPrompts(prompts);
    if (!actions.isAdministrator()) {
        prompts.showError(WizardText("To install/uninstall Corvela you must have administrators "
                                     "rights\nLogoff and logon as an administrator and run the "
                                     "setup again\n\nThe setup will be terminated now"));
        return 1;
    }
    if (options.side && !actions.packageHolds(*options.side)) {
        out << QCoreApplication::translate("UnattendedSetup",
                                           "This folder holds no package of that side to install.")
            << Qt::endl;
        return 1;
    }
    if (!options.yes) {
        out << QCoreApplication::translate("UnattendedSetup",
                                           "Nothing was changed: add --yes to go ahead.")
            << Qt::endl;
        return 1;
    }
    // A file that is no key stops the install before the running programs are asked to quit.
    if (options.classroomKey) {
        const QString problem = SetupActions::classroomKeySourceProblem(*options.classroomKey);
        if (!problem.isEmpty()) {
            prompts.showError(problem);
            return 1;
        }
        actions.setClassroomKeySource(*options.classroomKey);
    }
    // So do settings and a key written by hand that cannot be used: no install ends in a
    // computer that never finds its console.
    int classroom = 0;
    int defaultState = 0;
    if (options.mode == u"--install") {
        QString problem;
        const std::optional<int> storedClassroom =
            options.classroom ? options.classroom
                              : actions.storedSetting(u"Classroom", kMaxClassroom, &problem);
        const std::optional<int> storedState =
            options.defaultState || options.side != SetupChoice::Student
                ? options.defaultState.value_or(0)
                : actions.storedSetting(u"CDefault", 2, &problem);
        if (!options.classroomKey && problem.isEmpty())
            problem = SetupActions::storedKeyProblem();
        if (!problem.isEmpty()) {
            prompts.showError(problem);
            return 1;
        }
        classroom = storedClassroom.value_or(0);
        defaultState = storedState.value_or(0);
    }

    actions.CloseRunningPrograms();
    if (options.mode == u"--uninstall") {
        if (!actions.IsTeacherInstalled() && !actions.IsStudentInstalled()) {
            out << QCoreApplication::translate("UnattendedSetup", "Corvela is not installed.")
                << Qt::endl;
            return 1;
        }
        return actions.FinishSetup(SetupChoice::Uninstall, 0, 0) ? 0 : 1;
    }

    // What is not given stays as the computer has it.
    QString language = options.language;
    if (language.isEmpty())
        language = actions.storedLanguage();
    if (language.isEmpty())
        language = LanguageOfLocale(LocaleIdOf(QLocale::system())) == u"csy" ? u"csy"_s : u"enu"_s;
    actions.setLocale(language == u"csy" ? kLocaleCzech : kLocaleEnglish);
    if (options.language.isEmpty())
        languages.loadModule(language);
    return actions.FinishSetup(*options.side, classroom, defaultState, options.reboot) ? 0 : 1;
}

} // namespace corvela
