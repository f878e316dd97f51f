/*
 * Carries out a power action: either as a call to logind over the system D-Bus, or, for testing,
 * as one line written to a log. CreatePowerControl chooses between the two from CORVELA_POWER.
 */
#include "platform/power_control.h"

#include <QDBusConnection>
#include <QDBusInterface>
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
    // A value outside the enum yields an empty name.
    return {};
}

// Each request becomes one line, such as "Restart force=1"; with no log path it goes to stderr and
// counts as done, else it is appended to the file and succeeds only when the whole line was
// written.
bool RecordingPowerControl::request(PowerAction action, bool force)
{
    const QByteArray line =
        (PowerActionName(action) + u" force="_s + (force ? u'1' : u'0') + u'\n').toUtf8();
    if (m_logPath.isEmpty()) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        return true;
    }
    QFile log(m_logPath);
    return log.open(QIODevice::WriteOnly | QIODevice::Append) && log.write(line) == line.size();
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
    // Without a reachable logind nothing is called and the request fails.
    if (!manager.isValid())
        return false;
    switch (action) {
    case PowerAction::Restart:
        // Success means only that logind answered without an error message.
        return manager.call(u"Reboot"_s, interactive).type() != QDBusMessage::ErrorMessage;
    case PowerAction::ShutDown:
        return manager.call(u"PowerOff"_s, interactive).type() != QDBusMessage::ErrorMessage;
    case PowerAction::Hibernate:
        return manager.call(u"Hibernate"_s, interactive).type() != QDBusMessage::ErrorMessage;
    case PowerAction::LogOff: {
        // End our own session: the session this process belongs to.
        const QDBusReply<QDBusObjectPath> session =
            manager.call(u"GetSessionByPID"_s, quint32(::getpid()));
        // A process that belongs to no login session gets an error here, and nothing is
        // terminated.
        if (!session.isValid())
            return false;
        QDBusInterface own(service, session.value().path(), u"org.freedesktop.login1.Session"_s,
                           bus);
        // Terminating the session ends its processes, this one included.
        return own.isValid() && own.call(u"Terminate"_s).type() != QDBusMessage::ErrorMessage;
    }
    }
    // Reached only for a value outside the enum.
    return false;
}

std::unique_ptr<PowerControl> CreatePowerControl()
{
    // Any other value, or none, uses logind; an empty CORVELA_POWER_LOG sends the record to
    // stderr.
    if (qEnvironmentVariable("CORVELA_POWER") == u"record")
        return std::make_unique<RecordingPowerControl>(qEnvironmentVariable("CORVELA_POWER_LOG"));
    return std::make_unique<LogindPowerControl>();
}

} // namespace corvela
