/*
 * Gives a root supervisor the Linux steps for starting a program in a user's X session under
 * another account. The command lines in /proc of the processes that serve the display supply the
 * authority files. GrantDisplayAccess opens the display with each file in turn and adds the
 * account as a local user. ProcessStartEnvironment and SessionUserEnvironment build the child's
 * environment from the session leader's. RunAsAccount and EnsureOwnedFolder switch the child to
 * the account and prepare its folders.
 */
#include "platform/sessions/session_access.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <X11/Xlib.h>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

// Bounds each /proc read: anything past 256 KiB of an environment or command line is not seen.
constexpr qint64 kMaxProcFileBytes = 256 * 1024;

QByteArray ReadProcFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened, such as that of a process already gone, gives an empty array.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    return file.read(kMaxProcFileBytes);
}

// ":0", ":0.0", "unix:0" -> "0"; empty for a display elsewhere.
QString DisplayNumber(const QString &display)
{
    QString rest = display;
    // "unix:0" loses its first four characters and becomes ":0", so it is then handled like the
    // short form.
    if (rest.startsWith(u"unix:"))
        rest = rest.mid(4);
    if (!rest.startsWith(u':'))
        return {};
    // The screen part is dropped, so ":0.1" -> "0". Anything that is not an unsigned number, such
    // as ":abc", yields empty, and so does a host-qualified "host:0".
    rest = rest.mid(1).section(u'.', 0, 0);
    bool ok = false;
    rest.toUInt(&ok);
    return ok ? rest : QString();
}

// Written by RememberXError and read by GrantDisplayAccess after XSync; it is reset before each
// attempt.
int g_lastXError = 0;
int RememberXError(Display *, XErrorEvent *event)
{
    g_lastXError = event->error_code;
    // Installing this handler keeps Xlib from using its default one, which would end the process
    // on the error.
    return 0;
}

// Restores XAUTHORITY as it was when it goes.
class AuthorityFileChoice
{
public:
    explicit AuthorityFileChoice(const QString &file)
    {
        const char *before = std::getenv("XAUTHORITY");
        m_had = before != nullptr;
        if (m_had)
            m_before = before;
        // An empty file means connecting without any authority file, so the variable is removed
        // rather than set to empty.
        if (file.isEmpty())
            ::unsetenv("XAUTHORITY");
        else
            ::setenv("XAUTHORITY", QFile::encodeName(file).constData(), 1);
    }
    ~AuthorityFileChoice()
    {
        // The variable is restored or removed exactly as it was found, so the process's own
        // environment is unchanged after each attempt.
        if (m_had)
            ::setenv("XAUTHORITY", m_before.constData(), 1);
        else
            ::unsetenv("XAUTHORITY");
    }

private:
    bool m_had = false;
    QByteArray m_before;
};

} // namespace

QMap<QString, QString> ProcessStartEnvironment(qint64 pid)
{
    QMap<QString, QString> environment;
    if (pid <= 0)
        return environment;
    const QByteArray text = ReadProcFile(u"/proc/%1/environ"_s.arg(pid));
    // Entries are NUL-separated NAME=value pairs. An entry with no '=' or with an empty name is
    // skipped, and a later duplicate overwrites an earlier one.
    for (const QByteArray &entry : text.split('\0')) {
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0)
            environment.insert(QString::fromLocal8Bit(entry.first(equals)),
                               QString::fromLocal8Bit(entry.sliced(equals + 1)));
    }
    return environment;
}

QStringList XServerAuthorityFiles(const QString &display)
{
    const QString number = DisplayNumber(display);
    if (number.isEmpty())
        return {};
    // Compared exactly against a whole argument, so ":0" matches neither ":01" nor ":0.0".
    const QByteArray wanted = (u':' + number).toLatin1();
    QStringList ofRoot;
    QStringList ofOthers;
    const QDir proc(u"/proc"_s);
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid.isEmpty() || !pid[0].isDigit())
            continue;
        const QList<QByteArray> arguments =
            ReadProcFile(proc.filePath(pid) + u"/cmdline"_s).split('\0');
        bool ofDisplay = false;
        QString authority;
        // Starts at 1 to skip the program name. The display and -auth may come in any order.
        for (qsizetype i = 1; i < arguments.size(); ++i) {
            if (arguments[i] == wanted)
                ofDisplay = true;
            else if (arguments[i] == "-auth" && i + 1 < arguments.size())
                authority = QFile::decodeName(arguments[i + 1]);
        }
        if (!ofDisplay || authority.isEmpty())
            continue;
        struct stat status = {};
        // The owner of /proc/<pid> is the process's user, and this sorts root's servers ahead of
        // the others.
        const bool root = ::stat(QFile::encodeName(proc.filePath(pid)).constData(), &status) == 0 &&
                          status.st_uid == 0;
        QStringList &list = root ? ofRoot : ofOthers;
        // A file named by several processes is listed only once.
        if (!list.contains(authority))
            list << authority;
    }
    return ofRoot + ofOthers;
}

bool GrantDisplayAccess(const QString &display, const QString &account,
                        const QStringList &authorityFiles, QString *error)
{
    const QByteArray displayName = display.toLocal8Bit();
    const QByteArray accountName = account.toLocal8Bit();
    QStringList failures;
    for (const QString &file : authorityFiles) {
        Display *connection = nullptr;
        {
            // The choice lives only for XOpenDisplay, which reads XAUTHORITY while it connects.
            // The environment is back to its old state before the next file is tried.
            const AuthorityFileChoice choice(file);
            connection = XOpenDisplay(displayName.constData());
        }
        if (!connection) {
            failures << (file.isEmpty() ? u"no authority file"_s : file);
            continue;
        }
        XServerInterpretedAddress user;
        user.type = const_cast<char *>("localuser");
        // The length of "localuser", the type name without its terminator.
        user.typelength = 9;
        user.value = const_cast<char *>(accountName.constData());
        user.valuelength = static_cast<int>(accountName.size());
        XHostAddress host;
        host.family = FamilyServerInterpreted;
        host.address = reinterpret_cast<char *>(&user);
        // The host entry points at the interpreted address, so its length is the size of that
        // structure, not the length of the account name.
        host.length = sizeof user;
        g_lastXError = 0;
        XErrorHandler before = XSetErrorHandler(RememberXError);
        XAddHost(connection, &host);
        // XSync waits for the server's reply, so any error from XAddHost reaches RememberXError
        // before the old handler is put back.
        XSync(connection, False);
        XSetErrorHandler(before);
        XCloseDisplay(connection);
        // The first file that both connects and adds without an error ends the search. A refused
        // add moves on to the next file.
        if (g_lastXError == 0)
            return true;
        failures << u"X error %1"_s.arg(g_lastXError);
    }
    // The message names every failed attempt: each file that would not connect, and the X error
    // code of each one that did.
    if (error)
        *error = u"cannot open %1 to %2 (%3)"_s.arg(display, account, failures.join(u", "));
    return false;
}

void RunAsAccount(QProcess &process, const AccountIds &account, qintptr handOver)
{
    const uid_t uid = account.uid;
    const gid_t gid = account.gid;
    // Copied out of the account before the lambda, which captures the ids, groups and descriptor
    // by value.
    std::vector<gid_t> groups(account.groups.begin(), account.groups.end());
    const int given = int(handOver);
    // In the child, between fork and exec: only calls that are safe there.
    process.setChildProcessModifier([uid, gid, groups = std::move(groups), given] {
        if (given >= 0) {
            // dup2 leaves the copy open across exec; a descriptor already in place is kept
            // open by clearing its flag.
            if (given == kHandedOverDescriptor) {
                // Clearing the close-on-exec flag keeps a descriptor that is already number 3 open
                // across exec. Any failure exits with 126, so the program never runs half set up.
                if (::fcntl(given, F_SETFD, 0) != 0)
                    ::_exit(126);
            } else if (::dup2(given, kHandedOverDescriptor) != kHandedOverDescriptor) {
                ::_exit(126);
            }
        }
        // Groups first, then gid, then uid, because after setuid the process no longer has the
        // right to change its groups or gid. The two checks confirm that the real and effective
        // ids both became the account's.
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 ||
            ::setuid(uid) != 0 || ::getuid() != uid || ::geteuid() != uid)
            ::_exit(126);
        // After the change of account, which would clear it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
}

bool EnsureOwnedFolder(const QString &path, AccountIds owner, quint32 mode)
{
    const QByteArray encoded = QFile::encodeName(path);
    // An existing entry is accepted here; what it is gets checked through the descriptor below.
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // With O_NOFOLLOW, a symbolic link at the path fails to open. With O_DIRECTORY, so does
    // anything that is not a folder.
    const int folder = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return false;
    struct stat status = {};
    // Only a folder already owned by root or by the account is taken over; one owned by any other
    // user is refused.
    const bool ours = ::fstat(folder, &status) == 0 && S_ISDIR(status.st_mode) &&
                      (status.st_uid == 0 || status.st_uid == owner.uid);
    // fchown and fchmod act on the opened descriptor, so a path swapped after the checks cannot
    // redirect them.
    const bool ok = ours && ::fchown(folder, owner.uid, owner.gid) == 0 &&
                    ::fchmod(folder, static_cast<mode_t>(mode)) == 0;
    ::close(folder);
    return ok;
}

QProcessEnvironment SessionUserEnvironment(const LoginSession &session, const AccountIds &user,
                                           const QMap<QString, QString> &leaderEnvironment)
{
    QProcessEnvironment environment;
    // The leader's values go in first. HOME, USER, LOGNAME, DISPLAY and PATH then replace whatever
    // the leader had.
    for (auto it = leaderEnvironment.begin(); it != leaderEnvironment.end(); ++it)
        environment.insert(it.key(), it.value());
    environment.insert(u"HOME"_s, user.home);
    environment.insert(u"USER"_s, session.user);
    environment.insert(u"LOGNAME"_s, session.user);
    environment.insert(u"DISPLAY"_s, session.display);
    environment.insert(u"PATH"_s, u"/usr/local/bin:/usr/bin:/bin"_s);
    // For uid 1000 this gives /run/user/1000, and the bus at unix:path=/run/user/1000/bus. Each is
    // used only when the leader's environment lacks it.
    const QString runtime = u"/run/user/%1"_s.arg(session.uid);
    if (!environment.contains(u"XDG_RUNTIME_DIR"_s))
        environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    if (!environment.contains(u"DBUS_SESSION_BUS_ADDRESS"_s))
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + runtime + u"/bus"_s);
    // The desktop is filled in only when the leader lacked it and logind recorded one.
    if (!environment.contains(u"XDG_CURRENT_DESKTOP"_s) && !session.desktop.isEmpty())
        environment.insert(u"XDG_CURRENT_DESKTOP"_s, session.desktop);
    return environment;
}

void SetAccountEnvironment(QProcessEnvironment &environment, const QString &account,
                           const QString &home)
{
    // Each value here replaces outright whatever the environment held.
    environment.insert(u"PATH"_s, u"/usr/local/bin:/usr/bin:/bin"_s);
    environment.insert(u"HOME"_s, home);
    // The XDG folders are set explicitly under home: home /var/lib/x gives /var/lib/x/.cache,
    // .config, .local/share and .local/state.
    environment.insert(u"XDG_CACHE_HOME"_s, home + u"/.cache"_s);
    environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    environment.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
    environment.insert(u"XDG_STATE_HOME"_s, home + u"/.local/state"_s);
    environment.insert(u"USER"_s, account);
    environment.insert(u"LOGNAME"_s, account);
}

} // namespace corvela
