#pragma once

// Starting programs with an argument list (never through a shell) and waiting for them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace host::spawn {

// Starts argv[0] with the arguments, standard output and error appended to `output` (when not
// empty), in `folder`. Returns the process id, or -1 with the reason in `error`.
int64_t Start(const std::vector<std::string>& argv, const std::filesystem::path& output,
              const std::filesystem::path& folder, std::string* error);

// Waits for a started process; its exit code, or 128 + signal when a signal ended it, -1 on error.
int Wait(int64_t process);

} // namespace host::spawn
