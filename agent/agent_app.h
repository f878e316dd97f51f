#pragma once
// The agent as a whole: the lock screen, the teacher link, the filter service client, screen
// sharing, the tray icon and the log, put together the way the program runs them: created,
// first shown (the default state applied), running, and ended by the quit request or the
// session's end.

#include "agent/agent_log.h"
#include "agent/live_control.h"
#include "agent/screen_sharing.h"
#include "agent/teacher_link.h"
#include "screens/live_streaming.h"

#include <QObject>
#include <QString>

#include <memory>

class QSystemTrayIcon;
class QMenu;

namespace corvela {

class ConfigStore;
struct ClassroomSettings;
class DesktopWallpaper;
class LockGuard;
class PowerControl;
class ProxySettings;
class ServiceClient;
class SafeWeb;
class ServiceManager;
class Shell;
class ShowScreen;
class TFCorvela;
class TeacherLinkSink;

struct AgentServices
{
    ConfigStore &config;
    PowerControl &power;
    LockGuard &guard;
    DesktopWallpaper &wallpaper;
    ProxySettings &proxy;
    ServiceManager &services;
    Shell &shell;
    QString programPath;
    QString computerName;
    bool adminSwitch = false;
    bool administrator = false;
    // Started again by the filter service after an end nobody asked for: it comes up locked
    // and leaves the filter as it is until the console says otherwise.
    bool resumed = false;
    // Run by the filter service under the agent's own account: it starts no other program on
    // the student's display, since that program would run under the agent's account too.
    bool supervised = false;
    // The private link to the filter service that runs this agent (a local socket's
    // descriptor), -1 for none: requests then go to the service's TCP port.
    qintptr serviceLink = -1;
    // The link's tick (keep-alive, search for the console) and the screen frames' interval.
    int linkTickMs = TeacherLink::kTickMs;
    int frameIntervalMs = ScreenSharing::kIntervalMs;
    // Offers the console the live stream (LIVE 1); without it, the console asks for frames.
    bool liveStream = true;
    // The kind of session ("wayland") when the agent runs without a display; empty on the
    // session's X display. Without one there is no lock screen, tray icon, safe web or screen
    // to show: the agent serves the internet and power commands, and tells the console so.
    QString headlessSession = {};
};

class AgentApplication : public QObject
{
    Q_OBJECT
public:
    // The product's web page, shown in the tray menu.
    static constexpr QStringView kWebAddress = u"https://corvela.velmora.example/";

    explicit AgentApplication(AgentServices services, QObject *parent = nullptr);
    // The end of the program: the filter service is told to stop blocking.
    ~AgentApplication() override;

    // Shows the lock screen; its first show applies the default state and starts the link.
    void start();
    // The orderly end: timers stopped, the teacher link closed, the application asked to quit.
    void QuitAgent();
    // The setup's quit request; acted on only with the right check value.
    void quitRequest(std::int32_t wParam, std::int32_t lParam);
    // The end that follows leaves the filter service's block as it is (an agent that the
    // service starts again resumes it).
    void keepBlockAtEnd() { m_keepBlockAtEnd = true; }

    TFCorvela &form() { return *m_form; }
    ShowScreen &showScreen() { return *m_show; }
    TeacherLink &link() { return *m_link; }
    ServiceClient &service() { return *m_service; }
    SafeWeb &safeWeb() { return *m_safeWeb; }
    AgentLog &log() { return m_log; }
    QString applicationTitle() const { return m_title; }
    int defaultState() const { return m_defaultState; }

    static QString offlineText();

private:
    // Builds the agent step by step, in this order.
    void FormCreate();
    void createLockScreen();
    void createTrayIcon();
    void createServiceClient();
    void createTeacherLink(const ClassroomSettings &classroom);
    void connectLinkToLockScreen();
    bool headless() const { return !m_services.headlessSession.isEmpty(); }
    void createScreenSharing();
    void createSafeWeb();
    void createShowScreen();
    void AfterFirstShow();
    void settingsFromFile(QString *background, bool *shutdownAllowed);

    AgentServices m_services;
    AgentLog m_log;
    std::unique_ptr<TFCorvela> m_form;
    std::unique_ptr<TeacherLink> m_link;
    QString m_linkProblem; // why the link stays off (a classroom key that cannot be used)
    std::unique_ptr<ScreenSharing> m_screen;     // sends on m_link: goes first
    std::unique_ptr<TeacherLinkSink> m_liveSink; // the same
    std::unique_ptr<LiveStreaming> m_live;       // the same
    std::unique_ptr<LiveControl> m_control;      // the same
    std::unique_ptr<ServiceClient> m_service;
    std::unique_ptr<SafeWeb> m_safeWeb; // its browser lives in the form's panel: goes first
    std::unique_ptr<ShowScreen> m_show; // the same
    QSystemTrayIcon *m_tray = nullptr;
    std::unique_ptr<QMenu> m_trayMenu;
    QString m_title;
    int m_defaultState = 2;
    bool m_firstShowPending = true;
    bool m_keepBlockAtEnd = false;
    int m_lockForced = 0; // times the lock of this session was closed by force
    bool m_quitting = false;
    bool m_showFailureLogged = false;
};

} // namespace corvela
