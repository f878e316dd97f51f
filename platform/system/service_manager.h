#pragma once
// Registering, removing and querying a system service.

#include <QString>
#include <memory>

namespace corvela {

struct ServiceDefinition
{
    QString name;        // service name, also its unit name ("Corvela" -> Corvela.service)
    QString displayName; // shown by the service manager
    QString executable;  // absolute path of the program, started without arguments
};

class ServiceManager
{
public:
    virtual ~ServiceManager() = default;

    // Registers the service to start automatically at boot, as root, restarted when it
    // fails. False with the reason in error when that cannot be done.
    virtual bool install(const ServiceDefinition &service, QString *error) = 0;

    // Removes the registration. False with the reason in error when it is not registered
    // or cannot be removed.
    virtual bool uninstall(const QString &name, QString *error) = 0;

    // True when the service of that name is running now; false on any failure.
    virtual bool isRunning(const QString &name) = 0;

    // Asks the service to stop and waits up to timeoutMs until it has; true when stopped.
    virtual bool stop(const QString &name, int timeoutMs) = 0;
};

// The computer's service manager.
std::unique_ptr<ServiceManager> CreateServiceManager();

// What the service manager reads for the service (systemd: the unit file), as install()
// writes it; a system package ships it instead.
QString ServiceUnitText(const ServiceDefinition &service);

} // namespace corvela
