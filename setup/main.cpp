// setup: installs the student side or the teacher side of Corvela on this computer, or removes
// it. Without arguments it is the wizard; with --install, --uninstall or --status it runs
// unattended (see unattended_setup.h).

#include "platform/desktop_entries.h"
#include "platform/firewall.h"
#include "platform/install_files.h"
#include "platform/install_layout.h"
#include "platform/linux/ini_config_store.h"
#include "platform/power_control.h"
#include "platform/process_runner.h"
#include "platform/service_manager.h"
#include "platform/system_accounts.h"
#include "resources/corvela_resources.h"
#include "setup/setup_actions.h"
#include "setup/setup_wizard.h"
#include "setup/unattended_setup.h"
#include "shared/language_modules.h"

#include <QApplication>
#include <QIcon>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace corvela;

namespace {

// An install into a scratch root stays there: the filter service program the setup runs
// writes its unit into that root and never touches this computer's packet filter.
void KeepScratchInstallsApart()
{
    if (InstallRoot().isEmpty())
        return;
    if (qEnvironmentVariableIsEmpty("CORVELA_SYSTEMD_UNIT_DIR"))
        qputenv("CORVELA_SYSTEMD_UNIT_DIR", InstallPaths::SystemdUnitFolder().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("CORVELA_FILTER_BACKEND"))
        qputenv("CORVELA_FILTER_BACKEND", "dry-run");
}

// Installing writes where only root may: the programs' folder, settings, units.
bool RunsAsAdministrator()
{
    return ::geteuid() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    KeepScratchInstallsApart();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const bool unattended = IsUnattendedCommandLine(arguments);

    std::unique_ptr<QCoreApplication> app;
    if (unattended)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(u"Corvela setup"_s);

    IniConfigStore config;
    PosixInstallFiles files;
    SystemdServiceManager services;
    SystemProcessRunner processes;
    SystemFirewall firewall;
    XdgAutostart autostart;
    XdgShortcuts shortcuts;
    XdgUninstallEntry uninstallEntry;
    SessionQuitRequests quitRequests;
    const std::unique_ptr<PowerControl> power = CreatePowerControl();
    UseraddSystemAccounts accounts;
    SetupActions actions({config, files, services, processes, firewall, autostart, shortcuts,
                          uninstallEntry, quitRequests, *power, accounts, RunsAsAdministrator},
                         QCoreApplication::applicationDirPath());

    LanguageModules languages(config, QCoreApplication::applicationFilePath());
    if (unattended) {
        QTextStream err(stderr);
        return RunUnattendedSetup(QCoreApplication::arguments(), actions, languages, err);
    }

    InitSetupResources();
    QApplication::setWindowIcon(QIcon(u":/setup/icons/setup.svg"_s));
    XdgShell shell;
    TFMain wizard(actions, languages, shell);
    wizard.show();
    return QApplication::exec();
}
