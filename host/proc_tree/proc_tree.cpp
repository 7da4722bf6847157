/*
 * Finds the children and run state of processes by parsing their /proc stat lines, and controls
 * them with signals. Children scans all of /proc and parses one stat line per process, so its cost
 * grows with the number of processes on the system, and the result is a snapshot that may be out
 * of date on return.
 */
#include "host/proc_tree/proc_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <string>

namespace host::proc_tree {

namespace {

struct StatLine {
    char state = 0;
    int64_t parent = -1;
};

// "pid (comm) S ppid ...": comm may hold blanks and parentheses, so parse after the last ')'.
StatLine ReadStat(int64_t pid) {
    // The defaults are also the failure result: a process that ended during the scan keeps parent
    // -1 and state 0.
    StatLine out;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file) {
        return out;
    }
    char buffer[1024];
    const size_t size = std::fread(buffer, 1, sizeof(buffer) - 1, file);
    std::fclose(file);
    buffer[size] = '\0';
    const char* close = std::strrchr(buffer, ')');
    // For "12 (a) b) S 7" the last parenthesis precedes " S 7", so the state is S and the number
    // parsed from close + 3 is 7.
    if (!close || close[1] != ' ' || close[2] == '\0') {
        return out;
    }
    out.state = close[2];
    out.parent = std::strtoll(close + 3, nullptr, 10);
    return out;
}

} // namespace

std::vector<int64_t> Children(int64_t pid) {
    std::vector<int64_t> children;
    DIR* proc = opendir("/proc");
    if (!proc) {
        return children;
    }
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const int64_t candidate = std::strtoll(entry->d_name, &end, 10);
        // Skips entries that are not process ids, such as "self", which parses as 0.
        if (candidate <= 0 || *end != '\0') {
            continue;
        }
        if (ReadStat(candidate).parent == pid) {
            children.push_back(candidate);
        }
    }
    closedir(proc);
    std::sort(children.begin(), children.end());
    return children;
}

char State(int64_t pid) {
    return pid > 0 ? ReadStat(pid).state : 0;
}

bool Suspend(int64_t pid, bool suspend) {
    // kill treats 0 and negative ids as process groups, so they are refused here.
    return pid > 0 && kill(static_cast<pid_t>(pid), suspend ? SIGSTOP : SIGCONT) == 0;
}

void SetThreadBackground(bool background) {
    // Both policies require a static priority of 0, which the zeroed struct supplies; pid 0 below
    // means the calling thread.
    sched_param param{};
    sched_setscheduler(0, background ? SCHED_IDLE : SCHED_OTHER, &param);
}

} // namespace host::proc_tree
