// corvela: the student agent.

#include "agent/agent_app.h"
#include "platform/computer_name.h"
#include "platform/desktop_wallpaper.h"
#include "platform/display_connection.h"
#include "platform/linux/ini_config_store.h"
#include "platform/lock_guard.h"
#include "platform/peer_account.h"
#include "platform/power_control.h"
#include "platform/process_runner.h"
#include "platform/proxy_settings.h"
#include "platform/security.h"
#include "platform/service_manager.h"
#include "platform/session_access.h"
#include "platform/session_endpoint.h"
#include "platform/termination_signals.h"
#include "resources/corvela_resources.h"
#include "shared/language_modules.h"
#include "shared/program_texts.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace corvela;

namespace {

constexpr int kDisplayLostExitCode = 3;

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

// "--session-settings": run by the filter service as the session's user, prints what the agent
// under its own account cannot read of the user's settings, and ends.
int PrintSessionSettings(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SessionProxySettings proxy;
    const WallpaperSetting wallpaper = SessionDesktopWallpaper().read();
    QTextStream out(stdout);
    const auto line = [&out](QStringView name, QString value) {
        value.replace(u'\n', u' ');
        out << name << u'=' << value << u'\n';
    };
    line(kSessionProxies, proxy.proxyList());
    line(kSessionWallpaper, wallpaper.file);
    line(kSessionWallpaperStyle, wallpaper.style);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--session-settings") == 0)
        return PrintSessionSettings(argc, argv);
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
    // Where the agent's own account exists, the filter service runs the agent in each session
    // under that account (CORVELA_SESSION_USER names the session's user): a copy that the
    // session's autostart starts in the user's account steps aside.
    const QString sessionUser = qEnvironmentVariable("CORVELA_SESSION_USER");
    const std::optional<quint32> agentAccount = AccountUserId(AgentAccountName());
    const bool ownAccount = agentAccount && *agentAccount == ::getuid();
    const bool supervised = !sessionUser.isEmpty() && ownAccount;
    if (agentAccount && !ownAccount && !admin)
        return 0;
    const bool administrator = supervised ? IsAdministratorAccount(sessionUser) : IsAdministrator();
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
    // Under its own account the agent cannot read the user's settings: the service had them
    // read as the user.
    std::unique_ptr<DesktopWallpaper> wallpaper;
    std::unique_ptr<ProxySettings> proxy;
    if (supervised) {
        const auto given = [](QStringView name) {
            const QByteArray variable = "CORVELA_SESSION_" + name.toLatin1();
            return qEnvironmentVariable(variable.constData());
        };
        wallpaper = std::make_unique<GivenDesktopWallpaper>(
            WallpaperSetting{given(kSessionWallpaper), given(kSessionWallpaperStyle)});
        proxy = std::make_unique<GivenProxySettings>(given(kSessionProxies));
    } else {
        wallpaper = std::make_unique<SessionDesktopWallpaper>();
        proxy = std::make_unique<SessionProxySettings>();
    }
    SystemdServiceManager services;
    XdgShell shell;
    // SIGTERM and SIGHUP at the session's end, SIGINT, and the display going away: the agent
    // ends the way it always does, which gives the internet back.
    TerminationSignals terminationSignals;
    DisplayConnectionWatch display; // outlives the agent: after a loss, the end uses no display

    int exitCode = 0;
    bool displayLost = false;
    {
        const bool resumed = supervised && qEnvironmentVariableIntValue("CORVELA_AGENT_RESUMED");
        AgentApplication agent(AgentServices{config, *power, *guard, *wallpaper, *proxy, services,
                                             shell, programPath, computerName, admin, administrator,
                                             resumed, supervised});
        app.log = &agent.log();
        QObject::connect(&endpoint, &SessionEndpoint::quitRequested, &agent,
                         &AgentApplication::quitRequest);
        QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &agent,
                         &AgentApplication::QuitAgent);
        // Under the filter service, a lost display ends the agent with a code that asks the
        // service to start it again, and the block stays meanwhile (the session's end takes
        // it away there).
        QObject::connect(&display, &DisplayConnectionWatch::displayLost, &agent,
                         [&agent, &exitCode, &displayLost, supervised] {
                             displayLost = true;
                             if (supervised) {
                                 exitCode = kDisplayLostExitCode;
                                 agent.keepBlockAtEnd();
                             }
                             agent.QuitAgent();
                         });
        agent.start();
        QApplication::exec();
        app.log = nullptr;
    } // the agent's end tells the filter service to stop blocking
    endpoint.close();
    // What is left to tear down (the windowing system's and OpenGL's ends among it) would
    // still talk to the lost display through Xlib, which cannot take requests any more.
    if (displayLost) {
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    return exitCode;
}
