// setup: installs the student side or the teacher side of Corvela on this computer, or removes
// it. Without arguments it is the wizard; with --install, --uninstall or --status it runs
// unattended (see unattended_setup.h).

#include "platform/install/desktop_entries.h"
#include "platform/install/firewall.h"
#include "platform/install/install_files.h"
#include "platform/install/system_accounts.h"
#include "platform/sessions/accounts.h"
#include "platform/system/config_store.h"
#include "platform/system/install_layout.h"
#include "platform/system/power_control.h"
#include "platform/system/process_runner.h"
#include "platform/system/service_manager.h"
#include "resources/corvela_resources.h"
#include "setup/setup_actions.h"
#include "setup/setup_wizard.h"
#include "setup/unattended_setup.h"
#include "texts/language_modules.h"

#include <QApplication>
#include <QIcon>
#include <QTextStream>

#include <cstdio>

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

    const std::unique_ptr<ConfigStore> config = CreateConfigStore();
    const std::unique_ptr<InstallFiles> files = CreateInstallFiles();
    const std::unique_ptr<ServiceManager> services = CreateServiceManager();
    const std::unique_ptr<ProcessRunner> processes = CreateProcessRunner();
    const std::unique_ptr<Firewall> firewall = CreateFirewall();
    const std::unique_ptr<Autostart> autostart = CreateAutostart();
    const std::unique_ptr<Shortcuts> shortcuts = CreateShortcuts();
    const std::unique_ptr<UninstallEntry> uninstallEntry = CreateUninstallEntry();
    SessionQuitRequests quitRequests;
    const std::unique_ptr<PowerControl> power = CreatePowerControl();
    const std::unique_ptr<SystemAccounts> accounts = CreateSystemAccounts();
    SetupActions actions({*config, *files, *services, *processes, *firewall, *autostart, *shortcuts,
                          *uninstallEntry, quitRequests, *power, *accounts, RunsAsRoot},
                         QCoreApplication::applicationDirPath());

    LanguageModules languages(*config, QCoreApplication::applicationFilePath());
    if (unattended) {
        QTextStream report(stdout);
        QTextStream err(stderr);
        return RunUnattendedSetup(QCoreApplication::arguments(), actions, languages, report, err);
    }

    InitSetupResources();
    QApplication::setWindowIcon(QIcon(u":/setup/icons/setup.svg"_s));
    const std::unique_ptr<Shell> shell = CreateShell();
    TFMain wizard(actions, languages, *shell);
    wizard.show();
    return QApplication::exec();
}
