#include "host/jobs/jobs.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace host::jobs {

int64_t CurrentProcessId() {
    return getpid();
}

void PrepareChild(int64_t parent) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the death signal was armed.
    if (getppid() != static_cast<pid_t>(parent)) {
        _exit(1);
    }
}

bool EndGroup(int64_t group_leader) {
    return group_leader > 0 && killpg(static_cast<pid_t>(group_leader), SIGKILL) == 0;
}

} // namespace host::jobs
