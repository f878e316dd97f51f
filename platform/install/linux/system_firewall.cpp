#include "platform/install/firewall.h"

#include "platform/install/install_files.h"
#include "platform/install/linux/posix_install_files.h"
#include "platform/install/linux/system_firewall.h"
#include "platform/system/install_layout.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

constexpr int kToolTimeLimitMs = 15000;

struct ToolRun
{
    bool finished = false; // started, ended by itself in time
    int exitCode = -1;
    QString output;
};

// Runs a firewall tool (no shell) with the C locale, so that its answers can be read.
ToolRun runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"LC_ALL"_s, u"C"_s);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    ToolRun run;
    const QString commandLine = program + u' ' + arguments.join(u' ');
    if (!process.waitForStarted(kToolTimeLimitMs)) {
        qWarning("Firewall: cannot run %ls: %ls", qUtf16Printable(commandLine),
                 qUtf16Printable(process.errorString()));
        return run;
    }
    if (!process.waitForFinished(kToolTimeLimitMs)) {
        qWarning("Firewall: %ls did not end within %d s", qUtf16Printable(commandLine),
                 kToolTimeLimitMs / 1000);
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    if (!run.finished)
        qWarning("Firewall: %ls crashed", qUtf16Printable(commandLine));
    return run;
}

bool succeeded(const ToolRun &run)
{
    return run.finished && run.exitCode == 0;
}

// Runs a command that changes the firewall; a failure is only logged.
void change(const QString &program, const QStringList &arguments)
{
    const ToolRun run = runTool(program, arguments);
    if (run.finished && run.exitCode != 0)
        qWarning("Firewall: %ls %ls ended with %d", qUtf16Printable(program),
                 qUtf16Printable(arguments.join(u' ')), run.exitCode);
}

// --- ufw: rules commented with the name --------------------------------------------------

// The rule listing when ufw is active; nullopt when it is inactive or not there.
std::optional<QString> activeUfwStatus(const QString &ufw)
{
    if (ufw.isEmpty())
        return std::nullopt;
    const ToolRun run = runTool(ufw, {u"status"_s});
    if (!succeeded(run))
        return std::nullopt;
    const QStringList lines = run.output.split(u'\n');
    if (!std::any_of(lines.begin(), lines.end(),
                     [](const QString &line) { return line.trimmed() == u"Status: active"; }))
        return std::nullopt;
    return run.output;
}

// The distinct "port/protocol" of the rules commented with the name (the IPv4 and the IPv6
// line of a rule give one entry; "ufw delete allow" removes both).
QStringList ufwOpeningsOf(const QString &status, const QString &name)
{
    static const QRegularExpression kPortAndProtocol(u"^\\d+(:\\d+)?/(tcp|udp)$"_s);
    static const QRegularExpression kComment(u"\\s# "_s);
    QStringList openings;
    for (const QString &line : status.split(u'\n')) {
        const QRegularExpressionMatch comment = kComment.match(line);
        if (!comment.hasMatch() || line.mid(comment.capturedEnd()).trimmed() != name)
            continue;
        const QString to = line.section(u' ', 0, 0, QString::SectionSkipEmpty);
        if (!kPortAndProtocol.match(to).hasMatch()) {
            qWarning("Firewall: the ufw rule \"%ls\" is not ours to remove",
                     qUtf16Printable(line.simplified()));
            continue;
        }
        if (!openings.contains(to))
            openings << to;
    }
    return openings;
}

void removeUfwOpenings(const QString &ufw, const QString &status, const QString &name)
{
    for (const QString &opening : ufwOpeningsOf(status, name))
        change(ufw, {u"delete"_s, u"allow"_s, opening});
}

// --- firewalld: a service of our own ---------------------------------------------------------

bool firewalldRunning(const QString &firewallCmd)
{
    return !firewallCmd.isEmpty() && succeeded(runTool(firewallCmd, {u"--state"_s}));
}

QString firewalldServiceName(const QString &name)
{
    QString service;
    for (QChar c : name.toLower())
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_')
            service += c;
    return service;
}

QString firewalldServicePath(const QString &service)
{
    return InstallPaths::FirewalldServicesFolder() + service + u".xml"_s;
}

bool writeFirewalldService(const QString &path, const QString &name, quint16 port)
{
    const QString folder = QFileInfo(path).path();
    if (!QFileInfo(folder).isDir() && !PosixInstallFiles().forceFolder(folder, 0755))
        return false;
    const QString text = uR"(<?xml version="1.0" encoding="utf-8"?>
<service>
  <short>%1</short>
  <description>Corvela classroom: teacher console and student computers</description>
  <port protocol="tcp" port="%2"/>
  <port protocol="udp" port="%2"/>
</service>
)"_s.arg(name.toHtmlEscaped(), QString::number(port));
    if (QFileInfo(path).isSymLink() && !PosixInstallFiles().deleteFile(path))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8());
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ReadGroup | QFileDevice::ReadOther) &&
           file.commit();
}

void removeFirewalldService(const QString &firewallCmd, const QString &service)
{
    const QString path = firewalldServicePath(service);
    PosixInstallFiles files;
    if (!files.exists(path))
        return;
    change(firewallCmd, {u"--permanent"_s, u"--remove-service="_s + service});
    change(firewallCmd, {u"--remove-service="_s + service});
    if (!files.deleteFile(path))
        qWarning("Firewall: cannot delete %ls", qUtf16Printable(path));
    change(firewallCmd, {u"--reload"_s});
}

} // namespace

void SystemFirewall::addOpening(const QString &name, quint16 port)
{
    const QString ufw = InstallPaths::FindTool(u"ufw");
    if (const std::optional<QString> status = activeUfwStatus(ufw)) {
        removeUfwOpenings(ufw, *status, name);
        for (const QString &protocol : {u"tcp"_s, u"udp"_s})
            change(ufw, {u"allow"_s, QString::number(port) + u'/' + protocol, u"comment"_s, name});
    }

    const QString firewallCmd = InstallPaths::FindTool(u"firewall-cmd");
    const QString service = firewalldServiceName(name);
    if (!service.isEmpty() && firewalldRunning(firewallCmd)) {
        removeFirewalldService(firewallCmd, service);
        const QString path = firewalldServicePath(service);
        if (!writeFirewalldService(path, name, port)) {
            qWarning("Firewall: cannot write %ls", qUtf16Printable(path));
            return;
        }
        // firewalld knows a new service only after a reload.
        change(firewallCmd, {u"--reload"_s});
        change(firewallCmd, {u"--permanent"_s, u"--add-service="_s + service});
        change(firewallCmd, {u"--add-service="_s + service});
    }
}

void SystemFirewall::removeOpenings(const QString &name)
{
    const QString ufw = InstallPaths::FindTool(u"ufw");
    if (const std::optional<QString> status = activeUfwStatus(ufw))
        removeUfwOpenings(ufw, *status, name);

    // Only while firewalld runs: its zones still name the service, and a service file
    // deleted behind its back would leave them pointing at nothing.
    const QString firewallCmd = InstallPaths::FindTool(u"firewall-cmd");
    const QString service = firewalldServiceName(name);
    if (!service.isEmpty() && firewalldRunning(firewallCmd))
        removeFirewalldService(firewallCmd, service);
}

std::unique_ptr<Firewall> CreateFirewall()
{
    return std::make_unique<SystemFirewall>();
}

} // namespace corvela
