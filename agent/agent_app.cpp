#include "agent/agent_app.h"

#include "agent/agent_settings.h"
#include "agent/lock_screen.h"
#include "agent/safe_web.h"
#include "agent/safe_web_browser.h"
#include "agent/screen_sharing.h"
#include "agent/service_client.h"
#include "agent/show_screen.h"
#include "agent/teacher_link.h"
#include "agent/teacher_link_sink.h"
#include "platform/desktop/desktop_wallpaper.h"
#include "platform/desktop/input_injector.h"
#include "platform/desktop/screen_capture.h"
#include "platform/desktop/screen_damage.h"
#include "platform/desktop/screen_pointer.h"
#include "platform/network/network.h"
#include "platform/system/config_store.h"
#include "platform/system/file_version.h"
#include "platform/system/process_protection.h"
#include "platform/system/process_runner.h"
#include "platform/system/service_manager.h"
#include "texts/program_texts.h"
#include "wire/classroom_settings.h"
#include "wire/protocol.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

using namespace Qt::StringLiterals;

namespace corvela {

AgentApplication::AgentApplication(AgentServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)),
      m_log(AgentLog::defaultPath(m_services.programPath))
{
    FormCreate();
}

AgentApplication::~AgentApplication()
{
    delete m_tray; // before the menu it shows
    m_tray = nullptr;
    // However the program ends, the internet is given back (unless the service will start it
    // again): synchronously, after what is on its way, so that it reaches the service before
    // the process goes.
    if (m_service && !m_keepBlockAtEnd)
        m_service->SendToService(Command::FWSTOP, {});
}

QString AgentApplication::offlineText()
{
    return QCoreApplication::translate("TFCorvela", "* Offline *");
}

void AgentApplication::FormCreate()
{
    m_title = u"Corvela "_s + ShortVersionText(FileVersionText(m_services.programPath));
    if (!headless()) {
        createLockScreen();
        createTrayIcon();
    }
    ProtectProcess();
    // Settings of the computer and the user, each on its own.
    const ClassroomSettings classroom = ReadClassroomSettings(m_services.config);
    m_defaultState =
        m_services.config.readInteger(ConfigScope::Machine, kProductKey, u"CDefault").value_or(2);
    createServiceClient();
    createTeacherLink(classroom);
    if (headless()) {
        // The link's requests for the screen find nobody: the console was told why.
        m_log.LogText(u"A %1 session: no display, so no lock, safe web or screen here"_s.arg(
            m_services.headlessSession));
        return;
    }
    const WallpaperSetting wallpaper = m_services.wallpaper.read();
    m_form->setWallpaper(wallpaper.file, wallpaper.style);
    connectLinkToLockScreen();
    createScreenSharing();
    createSafeWeb();
    createShowScreen();
}

void AgentApplication::createLockScreen()
{
    m_form =
        std::make_unique<TFCorvela>(m_services.power, m_services.guard, m_services.adminSwitch);
    m_form->setWindowTitle(m_title);
    m_form->SetStatus(offlineText());
    connect(m_form.get(), &TFCorvela::logError, this,
            [this](const QString &text) { m_log.LogError(text); });
    connect(m_form.get(), &TFCorvela::quitRequested, this, &AgentApplication::QuitAgent);
    connect(m_form.get(), &TFCorvela::formShown, this, &AgentApplication::AfterFirstShow,
            Qt::QueuedConnection);
}

void AgentApplication::createTrayIcon()
{
    m_tray = new QSystemTrayIcon(QIcon(u":/agent/icons/corvela.svg"_s), this);
    m_tray->setToolTip(m_title);
    m_trayMenu = std::make_unique<QMenu>();
    if (!m_services.supervised) {
        QAction *web = m_trayMenu->addAction(kWebAddress.toString());
        connect(web, &QAction::triggered, this,
                [this] { m_services.shell.openWithShell(kWebAddress.toString()); });
        m_tray->setContextMenu(m_trayMenu.get());
    }
}

void AgentApplication::createServiceClient()
{
    // An administrator's agent asks the filter service only when the service runs.
    const bool filterEnabled =
        !m_services.administrator ||
        m_services.services.isRunning(ServiceClient::kServiceName.toString());
    m_service =
        std::make_unique<ServiceClient>(filterEnabled, m_services.proxy, m_services.services);
    if (m_services.serviceLink >= 0 && !m_service->usePrivateLink(m_services.serviceLink))
        m_log.LogError(u"The filter service's private link cannot be used"_s);
}

void AgentApplication::createTeacherLink(const ClassroomSettings &classroom)
{
    TeacherLink::Options options;
    options.port = classroom.port;
    options.computerName = m_services.computerName;
    options.tickMs = m_services.linkTickMs;
    options.localAddresses = LocalIPv4Addresses;
    options.bindAddress = LocalAddressOverride();
    options.log = [this](const QString &text) {
        m_log.LogText(text);
    };
    options.announceLive = m_services.liveStream && !headless();
    options.headlessSession = m_services.headlessSession;
    options.announceShow = !headless();
    // Classroom mode when the computer holds the classroom key. A key file that cannot be
    // read keeps the agent away from every console: never the plain link instead.
    if (classroom.keyed())
        options.classroomKey = classroom.key.key;
    m_linkProblem = classroom.linkBarred()
                        ? u"The classroom key cannot be used, so no console is looked for: "_s +
                              classroom.key.problem
                        : QString();
    m_link = std::make_unique<TeacherLink>(options);
    // Without waiting: the link reads on while the service carries the request out.
    connect(m_link.get(), &TeacherLink::filteringRequested, m_service.get(),
            &ServiceClient::RequestFiltering);
    connect(m_link.get(), &TeacherLink::powerRequested, this,
            [this](PowerAction action) { m_services.power.request(action, true); });
}

void AgentApplication::connectLinkToLockScreen()
{
    TFCorvela *form = m_form.get();
    connect(m_link.get(), &TeacherLink::connectedToTeacher, form, [this, form] {
        form->connectedToTeacher();
        form->SetStatus(m_services.computerName);
        // The console learns of a lock that still cannot hold the input, and of a lock closed
        // by force before.
        if (!form->inputHeld())
            m_link->SendCommand(Command::GRAB, u"0");
        if (m_lockForced > 0)
            m_link->SendCommand(Command::TAMPER, QString::number(m_lockForced));
    });
    connect(m_service.get(), &ServiceClient::forcedEndsReported, this, [this](int times) {
        if (times == m_lockForced)
            return;
        m_lockForced = times;
        m_log.LogText(u"The lock was closed by force %1 times"_s.arg(times));
        m_link->SendCommand(Command::TAMPER, QString::number(times)); // when connected
    });
    m_lockForced = m_service->forcedEnds();
    // The service holds the screen with its cover whenever the lock is in force but not up.
    // (Not the hiding at the program's end: the lock stays in force for the agent that comes
    // back after a lost display.)
    connect(form, &TFCorvela::lockShownChanged, this, [this](bool shown) {
        if (!m_quitting || shown)
            m_service->reportLock(shown);
    });
    // A keyboard or pointer grab that another client keeps from the lock, and its end.
    connect(form, &TFCorvela::inputHeldChanged, this, [this](bool held) {
        if (!held)
            m_log.LogText(u"The lock screen cannot hold the keyboard and pointer"_s);
        m_link->SendCommand(Command::GRAB, held ? u"1" : u"0");
    });
    connect(m_link.get(), &TeacherLink::disconnectedFromTeacher, form, [form] {
        form->disconnectedFromTeacher();
        form->SetStatus(offlineText());
    });
    connect(m_link.get(), &TeacherLink::lockRequested, form, &TFCorvela::LockScreen);
    connect(m_link.get(), &TeacherLink::unlockRequested, form, &TFCorvela::UnlockScreen);
}

void AgentApplication::createScreenSharing()
{
    // Pictures of the primary monitor while the teacher watches; never beyond the connection.
    m_screen = std::make_unique<ScreenSharing>(
        *m_link, CreateScreenCapture(), [this](const QString &text) { m_log.LogError(text); },
        m_services.frameIntervalMs);
    connect(m_link.get(), &TeacherLink::screenSharingRequested, m_screen.get(),
            [screen = m_screen.get()](bool on) {
                if (on)
                    screen->StartScreenSharing();
                else
                    screen->StopScreenSharing();
            });
    connect(m_link.get(), &TeacherLink::disconnectedFromTeacher, m_screen.get(),
            &ScreenSharing::StopScreenSharing);
    if (!m_services.liveStream)
        return;
    // The live stream, for a console that asks for it: the X server tells what changed.
    m_liveSink = std::make_unique<TeacherLinkSink>(*m_link);
    m_live = std::make_unique<LiveStreaming>(*m_liveSink, CreateScreenCapture(),
                                             ScreenDamage::create(), ScreenPointer::create(),
                                             [this](const QString &text) { m_log.LogError(text); });
    connect(m_link.get(), &TeacherLink::liveRequested, m_live.get(),
            [live = m_live.get()](TeacherLink::LiveRequest request, const QString &argument) {
                switch (request) {
                case TeacherLink::LiveRequest::Start:
                    live->start(argument);
                    break;
                case TeacherLink::LiveRequest::Next:
                    live->next();
                    break;
                case TeacherLink::LiveRequest::Stop:
                    live->stop();
                    break;
                }
            });
    connect(m_link.get(), &TeacherLink::disconnectedFromTeacher, m_live.get(),
            &LiveStreaming::stop);

    // The teacher's control (classroom mode: the link refuses it on the plain link).
    m_control = std::make_unique<LiveControl>(
        [] { return InputInjector::create(); }, [live = m_live.get()] { return live->monitor(); },
        [this](const QString &text) { m_log.LogError(text); });
    connect(m_link.get(), &TeacherLink::controlRequested, m_control.get(), &LiveControl::handle);
    connect(m_link.get(), &TeacherLink::liveRequested, m_control.get(),
            [control = m_control.get()](TeacherLink::LiveRequest request) {
                if (request == TeacherLink::LiveRequest::Stop)
                    control->release();
            });
    connect(m_link.get(), &TeacherLink::disconnectedFromTeacher, m_control.get(),
            &LiveControl::release);
}

void AgentApplication::createSafeWeb()
{
    // The safe web browser; its web engine is loaded with the first page, never before.
    const bool keepToTeacherHost =
        m_services.config.readInteger(ConfigScope::Machine, kProductKey, u"SafeWebScope")
            .value_or(0) == 1;
    m_safeWeb = std::make_unique<SafeWeb>(
        m_form->webBrowserPanel(),
        [plugin = SafeWeb::pluginPath(m_services.programPath), keepToTeacherHost](QWidget *panel) {
            return SafeWeb::LoadBrowser(plugin, panel, keepToTeacherHost);
        });
    connect(m_link.get(), &TeacherLink::safeWebRequested, this, [this](const QString &address) {
        try {
            m_safeWeb->ShowSafeWeb(address);
        } catch (const std::exception &error) {
            m_link->handlerFailed(QString::fromLocal8Bit(error.what()));
        }
    });
}

void AgentApplication::createShowScreen()
{
    // A screen the teacher shows to the class; it ends with the connection (a console that
    // comes back shows it again).
    m_show = std::make_unique<ShowScreen>(*m_form);
    connect(m_link.get(), &TeacherLink::showRequested, this,
            [this](bool start, const QString &argument) {
                m_showFailureLogged = false;
                if (!start)
                    m_show->stop();
                else if (!m_show->start(argument))
                    m_log.LogError(u"A screen to show that cannot be: "_s + argument);
            });
    connect(m_link.get(), &TeacherLink::showUpdateReceived, this, [this](const QByteArray &body) {
        // (A picture that cannot be drawn waits for the next whole screen; said once a show.)
        if (!m_show->update(body) && !std::exchange(m_showFailureLogged, true))
            m_log.LogError(u"A picture of the shown screen could not be drawn"_s);
    });
    connect(m_link.get(), &TeacherLink::disconnectedFromTeacher, this, [this] { m_show->stop(); });
}

void AgentApplication::start()
{
    if (headless()) {
        QMetaObject::invokeMethod(this, &AgentApplication::AfterFirstShow, Qt::QueuedConnection);
        return;
    }
    m_tray->show();
    m_form->LockScreen();
}

void AgentApplication::settingsFromFile(QString *background, bool *shutdownAllowed)
{
    const QString file = QFileInfo(m_services.programPath).absolutePath() + u"/corvela.ini"_s;
    try {
        const SettingsFile settings(file, false);
        *background = settings.GetValue(u"Background", QString());
        *shutdownAllowed =
            TFCorvela::ShutdownAllowedBySetting(settings.GetValue(u"Shutdown", QString()));
    } catch (const std::exception &error) {
        m_log.LogError(QString::fromStdString(error.what()));
    }
}

void AgentApplication::AfterFirstShow()
{
    if (!m_firstShowPending)
        return;
    m_firstShowPending = false;

    // The default state: 1 unlocked with internet blocked, 2 locked, anything else unlocked.
    // An agent that resumes stays locked with the filter as the service keeps it.
    if (!m_services.resumed)
        m_service->RequestFiltering(m_defaultState == 1);
    if (m_form) {
        if (m_services.resumed || m_defaultState == 2)
            m_form->LockScreen();
        else
            m_form->UnlockScreen();
        QString background;
        bool shutdownAllowed = true;
        settingsFromFile(&background, &shutdownAllowed);
        m_form->LoadSettings(background, shutdownAllowed);
    }

    if (!m_linkProblem.isEmpty()) {
        m_log.LogError(m_linkProblem);
        return;
    }
    m_link->activate();
    m_link->tick();
}

void AgentApplication::QuitAgent()
{
    m_quitting = true;
    m_link->stop();
    QCoreApplication::quit();
}

void AgentApplication::quitRequest(std::int32_t wParam, std::int32_t lParam)
{
    if (lParam == QuitCheckValue(wParam))
        QuitAgent();
}

} // namespace corvela
