/*
 * Decides whether this process or a named account counts as an administrator (uid 0, or membership
 * in sudo, wheel or admin), and sets process limits: no core dumps or tracing, and the most open
 * files allowed.
 */
#include "platform/security.h"

#include "platform/peer_account.h"

#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace corvela {

bool IsAdministrator()
{
    if (::geteuid() == 0)
        return true;
    // With a zero size getgroups only returns the number of supplementary groups; zero means there
    // is nothing to compare.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgroups(count, groups.data()) < 0)
        return false;
    // A group missing on this system is skipped; membership in any one of the three suffices.
    for (const char *name : {"sudo", "wheel", "admin"}) {
        if (const group *entry = ::getgrnam(name)) {
            for (gid_t gid : groups)
                if (gid == entry->gr_gid)
                    return true;
        }
    }
    return false;
}

bool IsAdministratorAccount(const QString &name)
{
    const std::optional<AccountIds> account = LookUpAccount(name);
    if (!account)
        return false;
    // The groups come from the user database, so this is the account's configured membership, not
    // that of any running process.
    if (account->uid == 0)
        return true;
    for (const char *group : {"sudo", "wheel", "admin"}) {
        if (const ::group *administrators = ::getgrnam(group)) {
            if (account->groups.contains(administrators->gr_gid))
                return true;
        }
    }
    return false;
}

bool ProtectProcess()
{
    const rlimit noCore{0, 0};
    const bool noDumps = ::setrlimit(RLIMIT_CORE, &noCore) == 0;
    // Not dumpable: no ptrace attach by the same user, no core file, /proc/<pid>/mem closed.
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && noDumps;
}

bool RaiseOpenFileLimit()
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return false;
    // The soft limit goes up to the hard limit, the most an unprivileged process may set.
    files.rlim_cur = files.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &files) == 0;
}

} // namespace corvela
