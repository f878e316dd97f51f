#pragma once
// The teacher link of a test's agent: on a loopback address of its own, which its discovery
// request names as its only one, ticking every 200 ms, its log lines collected in log.

#include "agent/teacher_link.h"

#include <QHostAddress>
#include <QStringList>

namespace corvela::testing {

inline TeacherLink::Options AgentLinkOptions(quint16 port, const QString &name,
                                             const QString &address, const QHostAddress &broadcast,
                                             QStringList *log)
{
    TeacherLink::Options options;
    options.port = port;
    options.computerName = name;
    options.bindAddress = QHostAddress(address);
    options.localAddresses = [address] {
        return QList<QHostAddress>{QHostAddress(address)};
    };
    options.broadcast = broadcast;
    options.tickMs = 200;
    options.log = [log](const QString &text) {
        *log << text;
    };
    return options;
}

} // namespace corvela::testing
