#pragma once
// Openings in the computer's own firewall for the classroom port, so that the console and
// the agents reach each other. Reports nothing: an opening that cannot be made is the
// administrator's to make.

#include <QString>
#include <memory>

namespace corvela {

class Firewall
{
public:
    virtual ~Firewall() = default;
    // Opens the port for TCP and UDP under the name, after removing earlier openings of that
    // name, so an install repeated leaves exactly one opening per protocol.
    virtual void addOpening(const QString &name, quint16 port) = 0;
    // Removes every opening of that name, and no other.
    virtual void removeOpenings(const QString &name) = 0;
};

// The firewalls the computer runs.
std::unique_ptr<Firewall> CreateFirewall();

} // namespace corvela
