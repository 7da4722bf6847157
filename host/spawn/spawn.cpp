/*
 * Starts child processes with posix_spawn, waits for them and kills whole groups. Start returns
 * the child's pid, which the caller passes to Wait to collect the exit status, and to EndGroup if
 * the child was started with own_group.
 */
#include "host/spawn/spawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace host::spawn {

int64_t Start(const std::vector<std::string>& argv, const std::filesystem::path& output,
              const std::filesystem::path& folder, std::string* error,
              const StartOptions& options) {
    if (argv.empty()) {
        if (error) {
            *error = "no program";
        }
        return -1;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        // The pointers refer to the strings in argv, which outlive the spawn call; the cast only
        // suits the C signature.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        // File actions run in the order added, so standard error joins standard output after the
        // file is open.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (!folder.empty()) {
        // Added after the open, so a relative output path is resolved in the parent's folder and
        // not in this one.
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    if (options.pass >= 0 && options.pass_as >= 0) {
        // A dup2 onto itself clears close-on-exec, so the descriptor survives the exec.
        posix_spawn_file_actions_adddup2(&actions, options.pass, options.pass_as);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.own_group) {
        // Group 0 makes the child lead a new group whose id is its own pid, which is what EndGroup
        // relies on.
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    }
    pid_t pid = -1;
    const int result = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (result != 0) {
        if (error) {
            *error = std::strerror(result);
        }
        return -1;
    }
    return pid;
}

void EndGroup(int64_t process) {
    if (process > 0) {
        // A negative id addresses the whole group, which takes in descendants that have not moved
        // to another one.
        kill(-static_cast<pid_t>(process), SIGKILL);
    }
}

int Wait(int64_t process) {
    int status = 0;
    pid_t done;
    do {
        done = waitpid(static_cast<pid_t>(process), &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done < 0) {
        return -1;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // Death by a signal maps above 128, so SIGKILL gives 128 + 9 = 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

} // namespace host::spawn
