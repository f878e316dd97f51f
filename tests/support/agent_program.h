#pragma once
// The agent program as a student starts it, for tests: a home folder of its own holding the
// machine settings of one classroom, an X display, a loopback address of its own, power
// requests recorded. As root it runs as the ordinary user nobody (its home its own, the
// settings readable); otherwise as the caller, with /admin when the caller is an administrator.

#include "platform/sessions/accounts.h"
#include "platform/system/config_store.h"
#include "platform/system/linux/ini_config_store.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <memory>

#include <pwd.h>
#include <unistd.h>

namespace corvela::testing {

struct AgentStart
{
    QString program;
    QString home;
    QString display;
    QString computerName;
    QString localAddress;
    qint32 classroom = 0;
    QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel;
    QProcessEnvironment extra = QProcessEnvironment(); // variables of the test's own
};

// The account a test's agent runs as, named to it as the agents' own account: a computer
// where the student side is installed (and its account exists) does not make the test's
// agents step aside for agents of the filter service.
inline QString TestAgentAccount()
{
    if (::geteuid() == 0)
        return QStringLiteral("nobody");
    const passwd *entry = ::getpwuid(::getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// Null when its folders could not be made or it did not start.
inline std::unique_ptr<QProcess> StartAgentProgram(const AgentStart &start)
{
    const QString home = start.home;
    const QString machine = home + QStringLiteral("/machine");
    const bool root = ::geteuid() == 0;
    if (!QDir().mkpath(machine) ||
        !IniConfigStore(machine, home + QStringLiteral("/root"))
             .write(ConfigScope::Machine, kProductKey, u"Classroom", start.classroom))
        return nullptr;
    if (root &&
        (::chown(QFile::encodeName(home).constData(), 65534, 65534) != 0 ||
         !QFile::setPermissions(machine, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ReadOther | QFile::ExeOther) ||
         !QFile::setPermissions(machine + QStringLiteral("/settings.reg"),
                                QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther)))
        return nullptr;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), start.display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("CORVELA_COMPUTER_NAME"), start.computerName);
    env.insert(QStringLiteral("CORVELA_LOCAL_ADDRESS"), start.localAddress);
    env.insert(QStringLiteral("CORVELA_BROADCAST_ADDRESS"), QStringLiteral("127.255.255.255"));
    env.insert(QStringLiteral("CORVELA_MACHINE_CONFIG_DIR"), machine);
    env.insert(QStringLiteral("CORVELA_USER_CONFIG_DIR"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("CORVELA_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("CORVELA_POWER"), QStringLiteral("record"));
    env.insert(QStringLiteral("CORVELA_POWER_LOG"), home + QStringLiteral("/power.log"));
    env.insert(QStringLiteral("CORVELA_AGENT_ACCOUNT"), TestAgentAccount());
    env.insert(start.extra);
    auto agent = std::make_unique<QProcess>();
    agent->setProcessEnvironment(env);
    agent->setProcessChannelMode(start.channels);
    if (root) {
        agent->start(QStringLiteral("setpriv"),
                     {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                      QStringLiteral("--clear-groups"), start.program});
    } else {
        // An administrator's agent runs only with the switch.
        agent->start(start.program,
                     IsAdministrator() ? QStringList{QStringLiteral("/admin")} : QStringList{});
    }
    if (!agent->waitForStarted(5000))
        return nullptr;
    return agent;
}

} // namespace corvela::testing
