#pragma once
// X servers of a test's own, on display numbers they pick themselves (-displayfd), so that
// tests running at the same time never race for one. Open to every local user unless asked
// otherwise: the agent under test runs as another one.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

#include <memory>

namespace corvela::testing {

struct XServer
{
    std::unique_ptr<QProcess> process;
    int display = -1;

    QString name() const { return QStringLiteral(":%1").arg(display); }
    ~XServer()
    {
        if (process) {
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
        }
    }
};

// command: the program (Xvfb, Xephyr, or a wrapper that runs one) and its arguments, without
// -displayfd. hostDisplay: the display a nested server shows its window on. openToAll false:
// the server keeps its own access control (the command names its -auth file). Null when the
// server did not come up.
inline std::unique_ptr<XServer> StartXServer(QStringList command, const QString &hostDisplay = {},
                                             bool openToAll = true)
{
    auto server = std::make_unique<XServer>();
    server->process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!hostDisplay.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), hostDisplay);
    server->process->setProcessEnvironment(environment);
    server->process->setStandardErrorFile(QProcess::nullDevice());
    const QString program = command.takeFirst();
    command << QStringLiteral("-displayfd") << QStringLiteral("1") << QStringLiteral("-nolisten")
            << QStringLiteral("tcp");
    if (openToAll)
        command << QStringLiteral("-ac");
    server->process->start(program, command);
    if (!server->process->waitForStarted(5000) ||
        !QTest::qWaitFor([&] { return server->process->canReadLine(); }, 20000))
        return nullptr;
    bool ok = false;
    server->display = server->process->readLine().trimmed().toInt(&ok);
    return ok ? std::move(server) : nullptr;
}

} // namespace corvela::testing
