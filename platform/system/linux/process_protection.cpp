#include "platform/system/process_protection.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace corvela {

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
    files.rlim_cur = files.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &files) == 0;
}

} // namespace corvela
