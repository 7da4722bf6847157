#include "host/jobs/jobs.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace host::jobs {

namespace {

// The parent in /proc/<pid>/stat ("pid (comm) S ppid ..."; comm may hold ')'), or -1 when the
// process is gone.
int64_t ParentOf(int64_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file) {
        return -1;
    }
    char buffer[1024];
    const size_t size = std::fread(buffer, 1, sizeof(buffer) - 1, file);
    std::fclose(file);
    buffer[size] = '\0';
    const char* close = std::strrchr(buffer, ')');
    if (!close || std::strlen(close) < 4) {
        return -1;
    }
    return std::strtoll(close + 4, nullptr, 10);
}

} // namespace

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
    if (group_leader <= 0) {
        return false;
    }
    // A leader that lives under another parent is not ours: our runtime ended, its id was given
    // to a new process, and that process's group belongs to someone else. While any process of
    // our group lives the id cannot be reused, so a leader that is gone still names our group.
    const int64_t parent = ParentOf(group_leader);
    if (parent >= 0 && parent != getpid()) {
        return false;
    }
    return killpg(static_cast<pid_t>(group_leader), SIGKILL) == 0;
}

} // namespace host::jobs
