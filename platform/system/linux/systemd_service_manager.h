#pragma once
// Services as systemd runs them, over D-Bus.

#include "platform/system/service_manager.h"

namespace corvela {

// systemd: unit files in CORVELA_SYSTEMD_UNIT_DIR when set (then the running systemd is
// never contacted), else in /etc/systemd/system with systemd told over D-Bus.
class SystemdServiceManager : public ServiceManager
{
public:
    bool install(const ServiceDefinition &service, QString *error) override;
    bool uninstall(const QString &name, QString *error) override;
    bool isRunning(const QString &name) override;
    bool stop(const QString &name, int timeoutMs) override;

    // Where unit files go.
    static QString unitDirectory();
    // The unit file text for a service.
    static QString unitText(const ServiceDefinition &service);
    // The program path as one ExecStart word: quoted and escaped where needed.
    static QString execWord(const QString &path);
};

} // namespace corvela
