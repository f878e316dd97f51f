#include "platform/system/power_control.h"
#include "platform/system/linux/logind_power_control.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QFile>

#include <unistd.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace corvela {

QString PowerActionName(PowerAction action)
{
    switch (action) {
    case PowerAction::LogOff:
        return u"LogOff"_s;
    case PowerAction::Restart:
        return u"Restart"_s;
    case PowerAction::ShutDown:
        return u"ShutDown"_s;
    case PowerAction::Hibernate:
        return u"Hibernate"_s;
    }
    return {};
}

namespace {

bool Record(const QString &logPath, const QByteArray &line)
{
    if (logPath.isEmpty()) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        return true;
    }
    QFile log(logPath);
    return log.open(QIODevice::WriteOnly | QIODevice::Append) && log.write(line) == line.size();
}

bool TerminateSession(QDBusInterface &manager, const QDBusReply<QDBusObjectPath> &session)
{
    if (!session.isValid())
        return false;
    QDBusInterface own(manager.service(), session.value().path(),
                       u"org.freedesktop.login1.Session"_s, manager.connection());
    return own.isValid() && own.call(u"Terminate"_s).type() != QDBusMessage::ErrorMessage;
}

} // namespace

bool EndLoginSession(const QString &sessionId)
{
    if (qEnvironmentVariable("CORVELA_POWER") == u"record")
        return Record(qEnvironmentVariable("CORVELA_POWER_LOG"),
                      (u"LogOff force=1 session="_s + sessionId + u'\n').toUtf8());
    QDBusInterface manager(u"org.freedesktop.login1"_s, u"/org/freedesktop/login1"_s,
                           u"org.freedesktop.login1.Manager"_s, QDBusConnection::systemBus());
    return manager.isValid() && TerminateSession(manager, manager.call(u"GetSession"_s, sessionId));
}

bool RecordingPowerControl::request(PowerAction action, bool force)
{
    return Record(
        m_logPath,
        (PowerActionName(action) + u" force="_s + (force ? u'1' : u'0') + u'\n').toUtf8());
}

bool LogindPowerControl::request(PowerAction action, bool force)
{
    // logind has no "force": with it, it neither asks the user (interactive = false) nor
    // waits for applications beyond their inhibitor delays. Without force, polkit may ask.
    const bool interactive = !force;
    QDBusConnection bus = QDBusConnection::systemBus();
    const QString service = u"org.freedesktop.login1"_s;
    QDBusInterface manager(service, u"/org/freedesktop/login1"_s,
                           u"org.freedesktop.login1.Manager"_s, bus);
    if (!manager.isValid())
        return false;
    switch (action) {
    case PowerAction::Restart:
        return manager.call(u"Reboot"_s, interactive).type() != QDBusMessage::ErrorMessage;
    case PowerAction::ShutDown:
        return manager.call(u"PowerOff"_s, interactive).type() != QDBusMessage::ErrorMessage;
    case PowerAction::Hibernate:
        return manager.call(u"Hibernate"_s, interactive).type() != QDBusMessage::ErrorMessage;
    case PowerAction::LogOff: {
        // End our own session at once: its processes are ended without being asked, which is
        // what a forced log-off is. An agent that the filter service runs under its own
        // account is told its session (CORVELA_SESSION_ID; polkit lets that account end it);
        // otherwise it is the session this process belongs to.
        const QString sessionId = qEnvironmentVariable("CORVELA_SESSION_ID");
        const QDBusReply<QDBusObjectPath> session =
            sessionId.isEmpty() ? manager.call(u"GetSessionByPID"_s, quint32(::getpid()))
                                : manager.call(u"GetSession"_s, sessionId);
        return TerminateSession(manager, session);
    }
    }
    return false;
}

namespace {

// How each desktop's session manager is asked to log off without a dialog while letting the
// applications save their work or hold the log-off back.
struct SessionManagerLogout
{
    QString service;
    QString path;
    QString interface;
    QString method;
    QVariantList arguments;
};

QList<SessionManagerLogout> SessionManagers()
{
    // GNOME, MATE and Cinnamon: mode 1 = no confirmation dialog (2 would ignore inhibitors).
    const QVariantList noDialog{QVariant::fromValue(quint32(1))};
    return {
        {u"org.gnome.SessionManager"_s, u"/org/gnome/SessionManager"_s,
         u"org.gnome.SessionManager"_s, u"Logout"_s, noDialog},
        // Plasma 5.25 and later; before that only the older ksmserver interface, with
        // confirm = no, type = log off only, mode = the default (applications are asked).
        {u"org.kde.Shutdown"_s, u"/Shutdown"_s, u"org.kde.Shutdown"_s, u"logout"_s, {}},
        {u"org.kde.ksmserver"_s,
         u"/KSMServer"_s,
         u"org.kde.KSMServerInterface"_s,
         u"logout"_s,
         {QVariant(0), QVariant(0), QVariant(0)}},
        // Xfce: show_dialog = false, allow_save = true.
        {u"org.xfce.SessionManager"_s,
         u"/org/xfce/SessionManager"_s,
         u"org.xfce.Session.Manager"_s,
         u"Logout"_s,
         {QVariant(false), QVariant(true)}},
        {u"org.mate.SessionManager"_s, u"/org/mate/SessionManager"_s, u"org.mate.SessionManager"_s,
         u"Logout"_s, noDialog},
        {u"org.cinnamon.SessionManager"_s, u"/org/cinnamon/SessionManager"_s,
         u"org.cinnamon.SessionManager"_s, u"Logout"_s, noDialog},
    };
}

// The session managers answer at once and do the log-off afterwards; one that hangs must
// not hold the caller for long.
constexpr int kSessionManagerTimeoutMs = 5000;

bool AskSessionManagerToLogOff()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusConnectionInterface *names = bus.interface();
    const QList<SessionManagerLogout> managers = SessionManagers();
    for (const SessionManagerLogout &manager : managers) {
        // Only a running one: asking a name that nobody holds could start a service.
        if (!names || !names->isServiceRegistered(manager.service).value())
            continue;
        QDBusMessage call = QDBusMessage::createMethodCall(manager.service, manager.path,
                                                           manager.interface, manager.method);
        call.setArguments(manager.arguments);
        const QDBusMessage reply = bus.call(call, QDBus::Block, kSessionManagerTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
    }
    return false;
}

} // namespace

SessionPowerControl::SessionPowerControl(std::unique_ptr<PowerControl> system)
    : m_system(std::move(system))
{}

bool SessionPowerControl::request(PowerAction action, bool force)
{
    if (action == PowerAction::LogOff && !force)
        return AskSessionManagerToLogOff();
    return m_system->request(action, force);
}

std::unique_ptr<PowerControl> CreatePowerControl()
{
    if (qEnvironmentVariable("CORVELA_POWER") == u"record")
        return std::make_unique<RecordingPowerControl>(qEnvironmentVariable("CORVELA_POWER_LOG"));
    return std::make_unique<SessionPowerControl>(std::make_unique<LogindPowerControl>());
}

} // namespace corvela
