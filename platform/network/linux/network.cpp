/*
 * Linux side of the network queries: reads the kernel's ARP table from a text file, picks the
 * broadcast and local IPv4 addresses with environment overrides, and hands out the table through
 * CreateArpTable. The table file is read again on every look-up, so nothing is cached between
 * calls.
 */
#include "platform/network/network.h"
#include "platform/network/linux/proc_arp_table.h"

#include <QFile>
#include <QNetworkInterface>

namespace corvela {

QString ProcArpTable::findMacAddress(const QString &ipv4) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // The first line holds column titles, not an entry; skipping it keeps the title row from being
    // compared with the address.
    file.readLine(); // column titles
    // "IP address  HW type  Flags  HW address  Mask  Device"
    constexpr unsigned kComplete = 0x2;
    while (!file.atEnd()) {
        // simplified() folds the runs of spaces that align the columns into single ones, so
        // split(' ') gives one field per column: fields[2] is Flags and fields[3] the hardware
        // address.
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() < 4 || QString::fromLatin1(fields[0]) != ipv4)
            continue;
        bool ok = false;
        // Flags are written in hex, e.g. "0x2" parses to 2, which has the complete bit set; an
        // entry lacking that bit is skipped and the search goes on.
        const unsigned flags = fields[2].toUInt(&ok, 16);
        if (!ok || !(flags & kComplete))
            continue;
        // e.g. "00:1a:2b:3c:4d:5e" becomes "00-1A-2B-3C-4D-5E", the form ArpTable promises.
        return QString::fromLatin1(fields[3]).toUpper().replace(u':', u'-');
    }
    return {};
}

QHostAddress BroadcastAddress()
{
    const QHostAddress forced(qEnvironmentVariable("CORVELA_BROADCAST_ADDRESS"));
    // An unset or unparsable variable gives a null address, which falls back to 255.255.255.255.
    return forced.isNull() ? QHostAddress(QHostAddress::Broadcast) : forced;
}

QHostAddress LocalAddressOverride()
{
    return QHostAddress(qEnvironmentVariable("CORVELA_LOCAL_ADDRESS"));
}

QList<QHostAddress> LocalIPv4Addresses()
{
    const QHostAddress forced = LocalAddressOverride();
    if (!forced.isNull())
        return {forced};
    QList<QHostAddress> addresses;
    QList<QHostAddress> loopback;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        const auto entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            (entry.ip().isLoopback() ? loopback : addresses).append(entry.ip());
        }
    }
    // Loopback addresses are collected apart and returned only when no up interface has any other
    // IPv4 address.
    return addresses.isEmpty() ? loopback : addresses;
}

std::unique_ptr<ArpTable> CreateArpTable()
{
    return std::make_unique<ProcArpTable>();
}

} // namespace corvela
