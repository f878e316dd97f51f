// corvela: the student agent.

#include "agent/agent_app.h"
#include "platform/computer_name.h"
#include "platform/desktop_wallpaper.h"
#include "platform/display_connection.h"
#include "platform/linux/ini_config_store.h"
#include "platform/lock_guard.h"
#include "platform/power_control.h"
#include "platform/process_runner.h"
#include "platform/proxy_settings.h"
#include "platform/security.h"
#include "platform/service_manager.h"
#include "platform/session_endpoint.h"
#include "platform/termination_signals.h"
#include "resources/corvela_resources.h"
#include "shared/language_modules.h"
#include "shared/program_texts.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include <exception>

using namespace Qt::StringLiterals;

using namespace corvela;

namespace {

// Errors that reach the event loop are logged, never shown.
class AgentQApplication : public QApplication
{
public:
    using QApplication::QApplication;
    AgentLog *log = nullptr;

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &error) {
            if (log)
                log->LogError(QString::fromLocal8Bit(error.what()));
        } catch (...) {
            if (log)
                log->LogError(u"Unknown error"_s);
        }
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    // The safe web browser's engine, loaded later, needs this before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    AgentQApplication app(argc, argv);
    const QString programPath = QCoreApplication::applicationFilePath();
    const QStringList arguments = QCoreApplication::arguments();
    const QString computerName = ReadComputerName();

    IniConfigStore config;
    LanguageModules languages(config, programPath);
    languages.applyStandardStartRule();
    languages.applyStartLanguage(true); // the computer's choice wins

    const bool admin = HasCommandLineSwitch(arguments, u"ADMIN");
    const bool administrator = IsAdministrator();
    if (!admin) {
        if (SessionEndpoint::isHeld(kAgentEndpoint))
            return 0;
        if (administrator) {
            QMessageBox box(QMessageBox::Information, u"Corvela"_s,
                            QCoreApplication::translate(
                                "TFCorvela",
                                "Can not run the Corvela while you are logged on as an "
                                "administrator\r\n\r\nLogoff and logon as an different user and "
                                "run the program again"),
                            QMessageBox::Ok);
            box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
            box.exec();
            return 0;
        }
    }
    // Of two copies started at the same moment, only the one that gets the endpoint runs.
    SessionEndpoint endpoint(kAgentEndpoint.toString());
    if (!endpoint.listen() && !admin)
        return 0;

    InitAgentResources();
    QApplication::setApplicationName(u"corvela"_s);
    QApplication::setWindowIcon(QIcon(u":/agent/icons/corvela.svg"_s));
    QApplication::setQuitOnLastWindowClosed(false);

    std::unique_ptr<PowerControl> power = CreatePowerControl();
    std::unique_ptr<LockGuard> guard = CreateLockGuard();
    SessionDesktopWallpaper wallpaper;
    SessionProxySettings proxy;
    SystemdServiceManager services;
    XdgShell shell;
    // SIGTERM and SIGHUP at the session's end, SIGINT, and the display going away: the agent
    // ends the way it always does, which gives the internet back.
    TerminationSignals terminationSignals;
    DisplayConnectionWatch display; // outlives the agent: after a loss, the end uses no display

    {
        AgentApplication agent(AgentServices{config, *power, *guard, wallpaper, proxy, services,
                                             shell, programPath, computerName, admin,
                                             administrator});
        app.log = &agent.log();
        QObject::connect(&endpoint, &SessionEndpoint::quitRequested, &agent,
                         &AgentApplication::quitRequest);
        QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &agent,
                         &AgentApplication::QuitAgent);
        QObject::connect(&display, &DisplayConnectionWatch::displayLost, &agent,
                         &AgentApplication::QuitAgent);
        agent.start();
        QApplication::exec();
        app.log = nullptr;
    } // the agent's end tells the filter service to stop blocking
    endpoint.close();
    return 0;
}
