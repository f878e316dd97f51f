#pragma once
// What a root supervisor needs to run a program of ours in a user's graphical session under
// an account of its own: that session's X display opened to the account, the session's
// environment, and the account's folders.

#include "platform/sessions/accounts.h"
#include "platform/sessions/login_sessions.h"

#include <QList>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

class QProcess;

namespace corvela {

// The settings of a session that a program run as the session's user prints, one
// "NAME=value" line each, and that the agent under its own account then receives as
// CORVELA_SESSION_<NAME>: the proxies (as ProxySettings::proxyList() gives them) and the
// wallpaper's file and style (as DesktopWallpaper::read() gives them).
inline constexpr QStringView kSessionProxies = u"PROXIES";
inline constexpr QStringView kSessionWallpaper = u"WALLPAPER";
inline constexpr QStringView kSessionWallpaperStyle = u"WALLPAPER_STYLE";

// The environment a process started with (/proc/<pid>/environ); empty when it cannot be read.
QMap<QString, QString> ProcessStartEnvironment(qint64 pid);

// The authority files named on the command lines of the processes that serve the display
// ("-auth FILE", as display managers and startx start an X server): those of root's processes
// first (a server the user runs, and anything the user runs that merely looks like one,
// after them). Empty when no process names one.
QStringList XServerAuthorityFiles(const QString &display);

// Adds the account to the display's access list as a server-interpreted local user
// ("SI:localuser:<account>"): the account's programs then connect through the local socket
// without a cookie, for as long as the X server runs. Connects with each authority file in
// turn (an empty entry: without one). Needs root to read the files. Adding an entry that is
// there already does no harm.
bool GrantDisplayAccess(const QString &display, const QString &account,
                        const QStringList &authorityFiles, QString *error = nullptr);

// The environment of a program run as the session's user: the session leader's environment
// as it started (leaderEnvironment), completed with what a login gives the user (home, name,
// display, runtime folder, session bus, desktop) and a plain PATH.
QProcessEnvironment SessionUserEnvironment(const LoginSession &session, const AccountIds &user,
                                           const QMap<QString, QString> &leaderEnvironment);

// Sets what a program run under a system account with a home of its own expects of its
// environment: PATH, HOME and the per-user folders under it (so that libraries that look up
// the account's home themselves find the same folder), USER and LOGNAME.
void SetAccountEnvironment(QProcessEnvironment &environment, const QString &account,
                           const QString &home);

// Makes the process run as the account (its groups, then its user id) and end with the
// process that started it. Set before it starts; needs root. A descriptor given in handOver
// reaches the process as its descriptor kHandedOverDescriptor (and no other does).
inline constexpr int kHandedOverDescriptor = 3;
void RunAsAccount(QProcess &process, const AccountIds &account, qintptr handOver = -1);

// Makes the folder (its parent must exist) or takes the one there, never through a link, and
// gives it to the account with this mode. False when it is not a plain folder of root's or of
// the account's.
bool EnsureOwnedFolder(const QString &path, AccountIds owner, quint32 mode);

} // namespace corvela
