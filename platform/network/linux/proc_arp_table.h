#pragma once
// The kernel's neighbour table.

#include "platform/network/network.h"

namespace corvela {

// The kernel's neighbour table (/proc/net/arp). Incomplete entries have no address yet and
// are skipped.
class ProcArpTable : public ArpTable
{
public:
    explicit ProcArpTable(QString path = QStringLiteral("/proc/net/arp")) : m_path(std::move(path))
    {}
    QString findMacAddress(const QString &ipv4) const override;

private:
    QString m_path;
};

} // namespace corvela
