// corvelateacher: the teacher's console.

#include "console/computer_list.h"
#include "console/console_core.h"
#include "console/console_window.h"
#include "console/remote_desktop_window.h"
#include "platform/desktop/display_connection.h"
#include "platform/network/network.h"
#include "platform/sessions/session_endpoint.h"
#include "platform/system/config_store.h"
#include "platform/system/file_version.h"
#include "platform/system/install_layout.h"
#include "platform/system/power_control.h"
#include "platform/system/process_protection.h"
#include "platform/system/process_runner.h"
#include "platform/system/program_files.h"
#include "platform/system/termination_signals.h"
#include "resources/corvela_resources.h"
#include "texts/language_modules.h"
#include "texts/program_texts.h"
#include "wire/protocol.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

using namespace corvela;

namespace {

// The computer list is shared by the computer's teachers: an installed console keeps it in the
// installation's data folder (the setup creates it there, writable by every user, as the
// program folder is not), a console run from elsewhere beside the program. Where the shared
// list cannot be written, it lives in the teacher's data folder.
ComputerListLocation computerListLocation(const QString &programPath)
{
    const QFileInfo program(programPath);
    const QString name = program.completeBaseName() + u".ini"_s;
    const bool installed =
        program.canonicalPath() == QFileInfo(InstallPaths::ProgramFolder()).canonicalFilePath();
    return ChooseComputerListLocation(
        (installed ? InstallPaths::DataFolder() : program.absolutePath() + u'/') + name,
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/corvela/"_s +
            name);
}

} // namespace

int main(int argc, char **argv)
{
    // Until the window can close properly, a termination request waits.
    TerminationSignals::holdBack();
    // One connection per student computer, on the console's network thread.
    RaiseOpenFileLimit();
    QApplication app(argc, argv);
    const QString programPath = QCoreApplication::applicationFilePath();
    const QStringList arguments = QCoreApplication::arguments();

    const std::unique_ptr<ConfigStore> settings = CreateConfigStore();
    ConfigStore &config = *settings;
    LanguageModules languages(config, programPath);
    languages.applyStandardStartRule();
    languages.applyStartLanguage(false);

    // One console per session, unless started with /ADMIN; of two started at the same moment,
    // only the one that gets the endpoint runs.
    const bool admin = HasCommandLineSwitch(arguments, u"ADMIN");
    if (!admin && SessionEndpoint::isHeld(kConsoleEndpoint))
        return 0;
    SessionEndpoint endpoint(kConsoleEndpoint.toString());
    if (!endpoint.listen() && !admin)
        return 0;

    InitConsoleResources();
    QApplication::setApplicationName(u"corvelateacher"_s);
    QApplication::setWindowIcon(QIcon(u":/console/icons/corvelateacher.svg"_s));

    const std::unique_ptr<ArpTable> arp = CreateArpTable();
    const std::unique_ptr<Shell> shell = CreateShell();
    std::unique_ptr<PowerControl> power = CreatePowerControl();
    const ComputerListLocation list = computerListLocation(programPath);
    ConsoleCore::Options options = ConsoleCore::optionsFromSettings(config);
    options.listPath = list.path;
    options.listReadFrom = list.readFrom;
    auto core = std::make_unique<ConsoleCore>(*arp, options);
    ConsoleCore &room = *core;
    auto window = std::make_unique<TFCorvelaTeacher>(
        std::move(core), ConsoleServices{config, *shell, *power, languages,
                                         FileVersionText(programPath), list.problem});
    // The viewer lives beside the window and goes with it.
    auto *viewer = new TFRemoteDesktop(room, window.get());
    QObject::connect(window.get(), &TFCorvelaTeacher::remoteDesktopRequested, viewer,
                     &TFRemoteDesktop::ARemoteDesktopExecute);

    // SIGTERM and SIGHUP at the session's end, SIGINT: the console closes as on any close,
    // which saves the list. When the display goes away, the list is saved without the window.
    TerminationSignals terminationSignals;
    DisplayConnectionWatch display;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, window.get(),
                     [&window] { window->close(); });
    QObject::connect(&display, &DisplayConnectionWatch::displayLost, window.get(), [&room] {
        room.close();
        QCoreApplication::quit();
    });

    // The setup's quit request: end as on any close, so it can replace the program file.
    QObject::connect(&endpoint, &SessionEndpoint::quitRequested, window.get(),
                     [&window](std::int32_t wParam, std::int32_t lParam) {
                         if (QuitCheckValue(wParam) == lParam)
                             window->close();
                     });

    window->showInStoredState();
    QApplication::exec();

    const bool restart = window->restartRequested();
    window.reset(); // closes the listeners before a new copy starts its own
    endpoint.close();
    if (restart) {
        CreateProcessRunner()->runProgram(
            QuoteCommandLine(QStringList{programPath} + arguments.mid(1)), false);
    }
    return 0;
}
