#pragma once
// The firewalls of a Debian computer: ufw and firewalld.

#include "platform/install/firewall.h"

namespace corvela {

// ufw when it is active, firewalld when it is running (both when both are), nothing
// otherwise. Under a scratch install root only stand-ins in that root are run.
class SystemFirewall : public Firewall
{
public:
    void addOpening(const QString &name, quint16 port) override;
    void removeOpenings(const QString &name) override;
};

} // namespace corvela
