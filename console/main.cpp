// corvelateacher: the teacher's console.

#include "console/console_window.h"
#include "console/remote_desktop_window.h"
#include "platform/config_store.h"
#include "platform/file_version.h"
#include "platform/linux/ini_config_store.h"
#include "platform/network.h"
#include "platform/power_control.h"
#include "platform/process_runner.h"
#include "platform/program_files.h"
#include "platform/security.h"
#include "platform/session_endpoint.h"
#include "resources/corvela_resources.h"
#include "shared/language_modules.h"
#include "shared/program_texts.h"
#include "shared/protocol.h"

#include <QApplication>
#include <QIcon>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

using namespace corvela;

namespace {

// The computer list lives beside the program (the setup creates it there, writable for
// everyone); where that is not writable, in the user's data folder.
QString computerListPath(const QString &programPath)
{
    return FileBesideProgram(programPath, u"ini",
                             QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                 u"/corvela"_s);
}

} // namespace

int main(int argc, char **argv)
{
    // One connection per student computer, on the console's network thread.
    RaiseOpenFileLimit();
    QApplication app(argc, argv);
    const QString programPath = QCoreApplication::applicationFilePath();
    const QStringList arguments = QCoreApplication::arguments();

    IniConfigStore config;
    LanguageModules languages(config, programPath);
    languages.applyStandardStartRule();
    languages.applyStartLanguage(false);

    // One console per session, unless started with /ADMIN.
    if (!HasCommandLineSwitch(arguments, u"ADMIN") && SessionEndpoint::isHeld(kConsoleEndpoint))
        return 0;
    SessionEndpoint endpoint(kConsoleEndpoint.toString());
    endpoint.listen();

    InitConsoleResources();
    QApplication::setApplicationName(u"corvelateacher"_s);
    QApplication::setWindowIcon(QIcon(u":/console/icons/corvelateacher.svg"_s));

    ProcArpTable arp;
    XdgShell shell;
    std::unique_ptr<PowerControl> power = CreatePowerControl();
    auto window = std::make_unique<TFCorvelaTeacher>(
        ConsoleServices{config, arp, shell, *power, languages, computerListPath(programPath),
                        FileVersionText(programPath)});
    TFRemoteDesktop viewer;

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
        SystemProcessRunner runner;
        runner.runProgram(QuoteCommandLine(QStringList{programPath} + arguments.mid(1)), false);
    }
    return 0;
}
