// corvela: the student agent.

#include "agent/agent_app.h"
#include "agent/safe_web.h"
#include "platform/desktop/desktop_wallpaper.h"
#include "platform/desktop/display_connection.h"
#include "platform/desktop/lock_cover.h"
#include "platform/desktop/lock_guard.h"
#include "platform/sessions/accounts.h"
#include "platform/sessions/proxy_settings.h"
#include "platform/sessions/session_access.h"
#include "platform/sessions/session_endpoint.h"
#include "platform/system/computer_name.h"
#include "platform/system/intervals.h"
#include "platform/system/power_control.h"
#include "platform/system/process_runner.h"
#include "platform/system/service_manager.h"
#include "platform/system/termination_signals.h"
#include "resources/corvela_resources.h"
#include "texts/language_modules.h"
#include "texts/program_texts.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

using namespace Qt::StringLiterals;

using namespace corvela;

namespace {

constexpr int kDisplayLostExitCode = 3;
constexpr int kNoEndpointExitCode = 4;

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
    const std::unique_ptr<ProxySettings> proxy = CreateSessionProxySettings();
    const WallpaperSetting wallpaper = CreateSessionDesktopWallpaper()->read();
    QTextStream out(stdout);
    const auto line = [&out](QStringView name, QString value) {
        value.replace(u'\n', u' ');
        out << name << u'=' << value << u'\n';
    };
    line(kSessionProxies, proxy->proxyList());
    line(kSessionWallpaper, wallpaper.file);
    line(kSessionWallpaperStyle, wallpaper.style);
    return 0;
}

// Who this copy of the agent runs for. Where the agent's own account exists, the filter
// service runs the agent in each session under that account (CORVELA_SESSION_USER names the
// session's user): a copy that the session's autostart starts in the user's account steps
// aside.
struct AgentRole
{
    bool admin = false;      // started with /ADMIN
    bool supervised = false; // run by the filter service under the agent's account
    bool administrator = false;
    bool stepAside = false;
};

AgentRole DecideRole(const QStringList &arguments)
{
    AgentRole role;
    role.admin = HasCommandLineSwitch(arguments, u"ADMIN");
    const QString sessionUser = qEnvironmentVariable("CORVELA_SESSION_USER");
    const std::optional<quint32> agentAccount = AccountUserId(AgentAccountName());
    const bool ownAccount = agentAccount && *agentAccount == ProcessUserId();
    role.supervised = !sessionUser.isEmpty() && ownAccount;
    role.stepAside = agentAccount && !ownAccount && !role.admin;
    role.administrator = role.supervised ? IsAdministratorAccount(sessionUser) : IsAdministrator();
    return role;
}

void RefuseAdministrator()
{
    QMessageBox box(QMessageBox::Information, u"Corvela"_s,
                    QCoreApplication::translate(
                        "TFCorvela", "Can not run the Corvela while you are logged on as an "
                                     "administrator\r\n\r\nLogoff and logon as an different user "
                                     "and run the program again"),
                    QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
}

// The session's wallpaper and proxies. Under its own account the agent cannot read the user's
// settings: the service had them read as the user.
struct SessionSettingsReaders
{
    std::unique_ptr<DesktopWallpaper> wallpaper;
    std::unique_ptr<ProxySettings> proxy;
};

SessionSettingsReaders SessionSettingsFor(bool supervised)
{
    SessionSettingsReaders readers;
    if (supervised) {
        const auto given = [](QStringView name) {
            const QByteArray variable = "CORVELA_SESSION_" + name.toLatin1();
            return qEnvironmentVariable(variable.constData());
        };
        readers.wallpaper = std::make_unique<GivenDesktopWallpaper>(
            WallpaperSetting{given(kSessionWallpaper), given(kSessionWallpaperStyle)});
        readers.proxy = std::make_unique<GivenProxySettings>(given(kSessionProxies));
    } else {
        readers.wallpaper = CreateSessionDesktopWallpaper();
        readers.proxy = CreateSessionProxySettings();
    }
    return readers;
}

struct AgentEnd
{
    int exitCode = 0;
    bool displayLost = false;
};

// Runs the agent until it ends: on the setup's quit request, a termination signal or the loss
// of its display. The agent's end tells the filter service to stop blocking.
AgentEnd RunAgent(AgentQApplication &app, const AgentServices &services, SessionEndpoint &endpoint,
                  TerminationSignals &terminationSignals, DisplayConnectionWatch &display)
{
    AgentEnd end;
    AgentApplication agent(services);
    app.log = &agent.log();
    QObject::connect(&endpoint, &SessionEndpoint::quitRequested, &agent,
                     &AgentApplication::quitRequest);
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &agent,
                     &AgentApplication::QuitAgent);
    // Under the filter service, a lost display ends the agent with a code that asks the
    // service to start it again, and the block stays meanwhile (the session's end takes it
    // away there).
    const bool supervised = services.supervised;
    QObject::connect(&display, &DisplayConnectionWatch::displayLost, &agent,
                     [&agent, &end, supervised] {
                         end.displayLost = true;
                         if (supervised) {
                             end.exitCode = kDisplayLostExitCode;
                             agent.keepBlockAtEnd();
                         }
                         agent.QuitAgent();
                     });
    agent.start();
    QApplication::exec();
    app.log = nullptr;
    return end;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--session-settings") == 0)
        return PrintSessionSettings(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--cover") == 0)
        return RunLockCover(0, 1);
    // In a session without an X server (Wayland) the filter service runs the agent without a
    // display: it serves what needs no screen, on Qt's platform that needs none.
    const QString sessionType = qEnvironmentVariable("CORVELA_SESSION_TYPE");
    const bool headless = !sessionType.isEmpty() && sessionType != u"x11";
    if (headless)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    AgentQApplication app(argc, argv);
    const QString programPath = QCoreApplication::applicationFilePath();

    const std::unique_ptr<ConfigStore> settings = CreateConfigStore();
    ConfigStore &config = *settings;
    LanguageModules languages(config, programPath);
    languages.applyStandardStartRule();
    languages.applyStartLanguage(true); // the computer's choice wins

    const AgentRole role = DecideRole(QCoreApplication::arguments());
    if (role.stepAside)
        return 0;
    if (!role.admin) {
        if (SessionEndpoint::isHeld(kAgentEndpoint))
            return 0;
        if (role.administrator) {
            if (!headless) // (nobody would see it)
                RefuseAdministrator();
            return 0;
        }
    }
    // Of two copies started at the same moment, only the one that gets the endpoint runs.
    SessionEndpoint endpoint(kAgentEndpoint.toString());
    // Under the filter service, a session whose private folder cannot take the endpoint is no
    // reason to stay away: the service starts the agent again.
    if (!endpoint.listen() && !role.admin)
        return role.supervised ? kNoEndpointExitCode : 0;

    InitAgentResources();
    QApplication::setApplicationName(u"corvela"_s);
    QApplication::setWindowIcon(QIcon(u":/agent/icons/corvela.svg"_s));
    QApplication::setQuitOnLastWindowClosed(false);

    std::unique_ptr<PowerControl> power = CreatePowerControl();
    std::unique_ptr<LockGuard> guard = CreateLockGuard();
    const SessionSettingsReaders session = SessionSettingsFor(role.supervised);
    const std::unique_ptr<ServiceManager> services = CreateServiceManager();
    const std::unique_ptr<Shell> shell = CreateShell();
    const bool resumed = role.supervised && qEnvironmentVariableIntValue("CORVELA_AGENT_RESUMED");
    // SIGTERM and SIGHUP at the session's end, SIGINT, and the display going away: the agent
    // ends the way it always does, which gives the internet back.
    TerminationSignals terminationSignals;
    DisplayConnectionWatch display; // outlives the agent: after a loss, the end uses no display
    if (role.supervised)
        display.setExitCodeOnLoss(kDisplayLostExitCode);
    AgentServices agentServices{config,
                                *power,
                                *guard,
                                *session.wallpaper,
                                *session.proxy,
                                *services,
                                *shell,
                                programPath,
                                ReadComputerName(),
                                role.admin,
                                role.administrator,
                                resumed,
                                role.supervised};
    // The filter service that runs this agent hands it a private link of its own.
    if (role.supervised && qEnvironmentVariableIsSet("CORVELA_SERVICE_LINK"))
        agentServices.serviceLink = qEnvironmentVariableIntValue("CORVELA_SERVICE_LINK");
    agentServices.linkTickMs = IntervalSetting("CORVELA_LINK_TICK_MS", agentServices.linkTickMs);
    agentServices.frameIntervalMs =
        IntervalSetting("CORVELA_FRAME_INTERVAL_MS", agentServices.frameIntervalMs);
    // CORVELA_LIVE=0: frames only, as before the live stream (for comparisons).
    agentServices.liveStream = qEnvironmentVariable("CORVELA_LIVE") != u"0";
    if (headless)
        agentServices.headlessSession = sessionType;
    const AgentEnd end = RunAgent(app, agentServices, endpoint, terminationSignals, display);
    endpoint.close();
    // What is left to tear down (the windowing system's and OpenGL's ends among it) would
    // still talk to the lost display through Xlib, which cannot take requests any more. After
    // a safe web page the web engine's own end may wait for its threads without end; the
    // agent's end (the filter service told, the log written) is done by now.
    if (end.displayLost || SafeWeb::engineLoaded()) {
        std::fflush(nullptr);
        std::_Exit(end.exitCode);
    }
    return end.exitCode;
}
