#pragma once
// Starts the filter service program with a back-end of the caller's choice (and further
// NAME=value settings) and waits until it listens on the service port. Null when it did not start
// or never listened (for one, because another service holds the port). A service that runs
// agents opens no port: with listens false, it is only waited for to start.

#include "wire/protocol.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>

#include <memory>

namespace corvela::testing {

inline std::unique_ptr<QProcess>
StartFilterService(const QString &program, const QString &backend,
                   QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel,
                   const QStringList &settings = {}, bool listens = true)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CORVELA_FILTER_BACKEND"), backend);
    // Run as root, the service would start agents in this computer's own graphical sessions:
    // a test names its sessions itself.
    environment.insert(QStringLiteral("CORVELA_LOGIN_SESSIONS_DIR"),
                       QStringLiteral("/nonexistent/corvela-test-sessions"));
    for (const QString &setting : settings)
        environment.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(channels);
    process->start(program, {});
    if (!process->waitForStarted(5000))
        return nullptr;
    if (!listens)
        return process;
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired() && process->state() == QProcess::Running) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, kServicePort);
        if (probe.waitForConnected(100))
            return process;
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    return nullptr;
}

} // namespace corvela::testing
