#pragma once
// Where an installation lives. Every path the setup writes lies under the install root:
// CORVELA_INSTALL_ROOT when set (a scratch folder, for tests), else "/". Folder paths end
// with "/".

#include <QString>
#include <QStringView>

namespace corvela {

// The install root without its trailing "/": empty for the real root.
QString InstallRoot();
// An absolute path of the running system moved under the install root.
QString UnderInstallRoot(QStringView absolutePath);

namespace InstallPaths {
QString ProgramFolder();           // /opt/corvela/: the programs, root-owned
QString SetupFolder();             // /opt/corvela/setup/: the setup that the uninstall entry starts
QString DataFolder();              // /var/lib/corvela/: the teacher's shared computer list
QString AutostartFolder();         // /etc/xdg/autostart/
QString ApplicationsFolder();      // /usr/share/applications/
QString PolkitActionsFolder();     // /usr/share/polkit-1/actions/
QString PolkitRulesFolder();       // /etc/polkit-1/rules.d/
QString SystemdUnitFolder();       // /etc/systemd/system/
QString FirewalldServicesFolder(); // /etc/firewalld/services/
// The machine settings folder: CORVELA_MACHINE_CONFIG_DIR when set (tests), else
// /etc/corvela under the install root. Without the trailing "/".
QString MachineSettingsFolder();
// The classroom key in it (classroom.key).
QString ClassroomKeyFile();
// The home of the student agent's account: /var/lib/corvela/agent (an account's home, so
// without the trailing "/").
QString AgentHome();
// Where firewall tools are looked for: under a scratch root only its /usr/sbin and /usr/bin
// (where tests put stand-ins), else the system's search path.
QString FindTool(QStringView name);
} // namespace InstallPaths

} // namespace corvela
