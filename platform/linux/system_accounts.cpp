#include "platform/system_accounts.h"

#include "platform/install_layout.h"
#include "platform/peer_account.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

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

} // namespace

// The account is left in place when the installation is removed, as Debian leaves the system
// accounts of removed packages: its user id given to a later account would own whatever files
// of the old one remain.
bool UseraddSystemAccounts::ensureSystemAccount(const QString &name, const QString &home)
{
    if (name.isEmpty())
        return false;
    const QString root = InstallRoot();
    if (!root.isEmpty() &&
        !(QFile::exists(root + u"/etc/passwd"_s) && QFile::exists(root + u"/etc/group"_s))) {
        qWarning("Accounts: %ls has no account files", qUtf16Printable(root));
        return false;
    }
    if (AccountExists(root, name))
        return true;

    // The system's own useradd even under a scratch root: --prefix keeps it to that root's
    // files, and the home recorded is the path as the installed system sees it.
    const QString useradd = QStandardPaths::findExecutable(
        u"useradd"_s, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s, u"/bin"_s});
    if (useradd.isEmpty()) {
        qWarning("Accounts: useradd is missing");
        return false;
    }
    QString homeInSystem = home;
    if (!root.isEmpty() && home.startsWith(root + u'/'))
        homeInSystem = home.mid(root.size());
    QStringList arguments{u"--system"_s,          u"--user-group"_s, u"--no-create-home"_s,
                          u"--home-dir"_s,        homeInSystem,      u"--shell"_s,
                          u"/usr/sbin/nologin"_s, u"--comment"_s,    u"Corvela student agent"_s};
    if (!root.isEmpty())
        arguments << u"--prefix"_s << root;
    arguments << name;

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"LC_ALL"_s, u"C"_s);
    process.setProcessEnvironment(environment);
    process.start(useradd, arguments);
    if (!process.waitForStarted(kToolTimeLimitMs)) {
        qWarning("Accounts: cannot run %ls: %ls", qUtf16Printable(useradd),
                 qUtf16Printable(process.errorString()));
        return false;
    }
    if (!process.waitForFinished(kToolTimeLimitMs)) {
        qWarning("Accounts: useradd did not end within %d s", kToolTimeLimitMs / 1000);
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qWarning("Accounts: useradd %ls ended with %d: %s", qUtf16Printable(name),
                 process.exitCode(), process.readAllStandardError().trimmed().constData());
    // Whatever useradd said: another setup may have created it meanwhile.
    return AccountExists(root, name);
}

} // namespace corvela
