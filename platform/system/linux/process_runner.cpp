#include "platform/system/process_runner.h"

#include "platform/system/linux/system_process_runner.h"
#include "platform/system/linux/xdg_shell.h"

#include <QProcess>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvela {

RunResult SystemProcessRunner::runProgram(const QString &commandLine, bool wait)
{
    QStringList arguments = QProcess::splitCommand(commandLine);
    if (arguments.isEmpty())
        return {};
    const QString program = arguments.takeFirst();
    if (!wait)
        return {QProcess::startDetached(program, arguments), -1};

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(program, arguments);
    if (!process.waitForStarted(-1))
        return {};
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit)
        return {true, -1};
    return {true, process.exitCode()};
}

bool XdgShell::openWithShell(const QString &text)
{
    // Blanks and control characters alone name nothing.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0x20; }))
        return false;
    return QProcess::startDetached(u"xdg-open"_s, {text});
}

std::unique_ptr<ProcessRunner> CreateProcessRunner()
{
    return std::make_unique<SystemProcessRunner>();
}

std::unique_ptr<Shell> CreateShell()
{
    return std::make_unique<XdgShell>();
}

} // namespace corvela
