#include "platform/system/install_layout.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace corvela {

QString InstallRoot()
{
    QString root = QDir::cleanPath(qEnvironmentVariable("CORVELA_INSTALL_ROOT"));
    if (root == u"." || root == u"/")
        return {};
    return root;
}

QString UnderInstallRoot(QStringView absolutePath)
{
    return InstallRoot() + absolutePath;
}

namespace InstallPaths {

QString ProgramFolder()
{
    return UnderInstallRoot(u"/opt/corvela/");
}

QString SetupFolder()
{
    return UnderInstallRoot(u"/opt/corvela/setup/");
}

QString DataFolder()
{
    return UnderInstallRoot(u"/var/lib/corvela/");
}

QString AutostartFolder()
{
    return UnderInstallRoot(u"/etc/xdg/autostart/");
}

QString ApplicationsFolder()
{
    return UnderInstallRoot(u"/usr/share/applications/");
}

QString PolkitActionsFolder()
{
    return UnderInstallRoot(u"/usr/share/polkit-1/actions/");
}

QString PolkitRulesFolder()
{
    return UnderInstallRoot(u"/etc/polkit-1/rules.d/");
}

QString SystemdUnitFolder()
{
    return UnderInstallRoot(u"/etc/systemd/system/");
}

QString FirewalldServicesFolder()
{
    return UnderInstallRoot(u"/etc/firewalld/services/");
}

QString MachineSettingsFolder()
{
    const QString configured = qEnvironmentVariable("CORVELA_MACHINE_CONFIG_DIR");
    return configured.isEmpty() ? UnderInstallRoot(u"/etc/corvela") : configured;
}

QString ClassroomKeyFile()
{
    return MachineSettingsFolder() + u"/classroom.key"_s;
}

QString AgentHome()
{
    return DataFolder() + u"agent"_s;
}

QString FindTool(QStringView name)
{
    const QString root = InstallRoot();
    if (root.isEmpty())
        return QStandardPaths::findExecutable(
            name.toString(), {u"/usr/sbin"_s, u"/usr/bin"_s, u"/sbin"_s, u"/bin"_s});
    return QStandardPaths::findExecutable(name.toString(),
                                          {root + u"/usr/sbin"_s, root + u"/usr/bin"_s});
}

} // namespace InstallPaths

} // namespace corvela
