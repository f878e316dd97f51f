#include "platform/install/system_accounts.h"

#include "platform/install/linux/useradd_system_accounts.h"
#include "platform/sessions/accounts.h"
#include "platform/system/install_layout.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <vector>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

constexpr int kToolTimeLimitMs = 15000;

// Under a scratch root: whether the root's own account file has the name.
bool ListedInPasswdFile(const QString &passwdFile, const QString &name)
{
    QFile file(passwdFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray prefix = name.toLocal8Bit() + ':';
    while (!file.atEnd())
        if (file.readLine().startsWith(prefix))
            return true;
    return false;
}

bool AccountExists(const QString &root, const QString &name)
{
    if (root.isEmpty())
        return AccountUserId(name).has_value();
    return ListedInPasswdFile(root + u"/etc/passwd"_s, name);
}

struct GroupEntry
{
    quint32 gid = 0;
    QStringList members; // besides those whose own group it is
};

// A group of the root's own group file ("name:password:gid:member,member").
std::optional<GroupEntry> GroupInFile(const QString &groupFile, const QString &name)
{
    QFile file(groupFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray prefix = name.toLocal8Bit() + ':';
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.startsWith(prefix))
            continue;
        const QList<QByteArray> fields = line.split(':');
        bool ok = false;
        const quint32 gid = fields.size() >= 3 ? fields[2].toUInt(&ok) : 0;
        if (!ok)
            return std::nullopt;
        GroupEntry entry;
        entry.gid = gid;
        if (fields.size() >= 4)
            for (const QByteArray &member : fields[3].split(','))
                if (!member.isEmpty())
                    entry.members << QString::fromLocal8Bit(member);
        return entry;
    }
    return std::nullopt;
}

// The group as the system's group database knows it.
std::optional<GroupEntry> SystemGroup(const QString &name)
{
    const QByteArray encoded = name.toLocal8Bit();
    std::vector<char> storage(16384);
    group entry{};
    group *found = nullptr;
    if (::getgrnam_r(encoded.constData(), &entry, storage.data(), storage.size(), &found) != 0 ||
        !found)
        return std::nullopt;
    GroupEntry result;
    result.gid = found->gr_gid;
    for (char **member = found->gr_mem; member && *member; ++member)
        result.members << QString::fromLocal8Bit(*member);
    return result;
}

std::optional<GroupEntry> FindGroup(const QString &root, const QString &name)
{
    if (root.isEmpty())
        return SystemGroup(name);
    return GroupInFile(root + u"/etc/group"_s, name);
}

// Whether the account database may be changed: under a scratch root only when it has its own
// account files (the tools would start new ones).
bool HasAccountFiles(const QString &root)
{
    if (root.isEmpty() ||
        (QFile::exists(root + u"/etc/passwd"_s) && QFile::exists(root + u"/etc/group"_s)))
        return true;
    qWarning("Accounts: %ls has no account files", qUtf16Printable(root));
    return false;
}

// Runs one of the shadow tools (useradd, groupadd, usermod) with the arguments, with --prefix
// under a scratch root: it keeps the tool to that root's files. True when it ended with 0;
// what it said goes to the log.
bool RunAccountTool(const QString &name, QStringList arguments)
{
    const QString tool = QStandardPaths::findExecutable(
        name, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s, u"/bin"_s});
    if (tool.isEmpty()) {
        qWarning("Accounts: %ls is missing", qUtf16Printable(name));
        return false;
    }
    const QString root = InstallRoot();
    if (!root.isEmpty()) {
        const QString last = arguments.takeLast();
        arguments << u"--prefix"_s << root << last;
    }

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"LC_ALL"_s, u"C"_s);
    process.setProcessEnvironment(environment);
    process.start(tool, arguments);
    if (!process.waitForStarted(kToolTimeLimitMs)) {
        qWarning("Accounts: cannot run %ls: %ls", qUtf16Printable(tool),
                 qUtf16Printable(process.errorString()));
        return false;
    }
    if (!process.waitForFinished(kToolTimeLimitMs)) {
        qWarning("Accounts: %ls did not end within %d s", qUtf16Printable(name),
                 kToolTimeLimitMs / 1000);
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("Accounts: %ls %ls ended with %d: %s", qUtf16Printable(name),
                 qUtf16Printable(arguments.join(u' ')), process.exitCode(),
                 process.readAllStandardError().trimmed().constData());
        return false;
    }
    return true;
}

} // namespace

// The account is left in place when the installation is removed, as Debian leaves the system
// accounts of removed packages: its user id given to a later account would own whatever files
// of the old one remain.
bool UseraddSystemAccounts::ensureSystemAccount(const QString &name, const QString &home)
{
    if (name.isEmpty())
        return false;
    const QString root = InstallRoot();
    if (!HasAccountFiles(root))
        return false;
    if (AccountExists(root, name))
        return true;

    // The home recorded is the path as the installed system sees it.
    QString homeInSystem = home;
    if (!root.isEmpty() && home.startsWith(root + u'/'))
        homeInSystem = home.mid(root.size());
    RunAccountTool(u"useradd"_s,
                   {u"--system"_s, u"--user-group"_s, u"--no-create-home"_s, u"--home-dir"_s,
                    homeInSystem, u"--shell"_s, u"/usr/sbin/nologin"_s, u"--comment"_s,
                    u"Corvela student agent"_s, name});
    // Whatever useradd said: another setup may have created it meanwhile.
    return AccountExists(root, name);
}

// Like the accounts, the group stays when the installation is removed (Debian keeps the
// system groups of removed packages): its id given to a later group would open what files of
// the old one remain to that group's members.
bool UseraddSystemAccounts::ensureSystemGroup(const QString &name)
{
    if (name.isEmpty())
        return false;
    const QString root = InstallRoot();
    if (!HasAccountFiles(root))
        return false;
    if (FindGroup(root, name))
        return true;
    RunAccountTool(u"groupadd"_s, {u"--system"_s, name});
    return FindGroup(root, name).has_value();
}

bool UseraddSystemAccounts::addToGroup(const QString &account, const QString &group)
{
    if (account.isEmpty() || group.isEmpty())
        return false;
    const QString root = InstallRoot();
    if (!HasAccountFiles(root))
        return false;
    const auto isMember = [&] {
        const std::optional<GroupEntry> entry = FindGroup(root, group);
        if (!entry)
            return false;
        if (entry->members.contains(account))
            return true;
        // Its own group, as the real account database tells.
        if (root.isEmpty())
            if (const std::optional<AccountIds> ids = LookUpAccount(account))
                return ids->groups.contains(entry->gid);
        return false;
    };
    if (isMember())
        return true;
    RunAccountTool(u"usermod"_s, {u"--append"_s, u"--groups"_s, group, account});
    return isMember();
}

std::optional<quint32> UseraddSystemAccounts::groupId(const QString &name) const
{
    if (name.isEmpty())
        return std::nullopt;
    const std::optional<GroupEntry> entry = FindGroup(InstallRoot(), name);
    return entry ? std::optional<quint32>(entry->gid) : std::nullopt;
}

std::unique_ptr<SystemAccounts> CreateSystemAccounts()
{
    return std::make_unique<UseraddSystemAccounts>();
}

} // namespace corvela
