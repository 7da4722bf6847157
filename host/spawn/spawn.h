#pragma once

// Starting programs with an argument list (never through a shell) and waiting for them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace host::spawn {

struct StartOptions {
    // The process leads a process group of its own, so EndGroup ends what it started too.
    bool own_group = false;
    // An open descriptor the process inherits as `pass_as`.
    int pass = -1;
    int pass_as = -1;
};

// Starts argv[0] with the arguments, standard output and error appended to `output` (when not
// empty), in `folder`. Returns the process id, or -1 with the reason in `error`.
int64_t Start(const std::vector<std::string>& argv, const std::filesystem::path& output,
              const std::filesystem::path& folder, std::string* error,
              const StartOptions& options = {});

// Kills the process group led by a process started with `own_group`.
void EndGroup(int64_t process);

// Waits for a started process; its exit code, or 128 + signal when a signal ended it, -1 on error.
int Wait(int64_t process);

} // namespace host::spawn
