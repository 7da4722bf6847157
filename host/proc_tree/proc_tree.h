#pragma once

// Other processes through /proc and signals: direct children, run state, stop and continue.

#include <cstdint>
#include <vector>

namespace host::proc_tree {

// The processes whose parent is `pid`, in ascending id order; empty when /proc cannot be read.
std::vector<int64_t> Children(int64_t pid);

// The state letter of /proc/<pid>/stat ('R', 'S', 'T', 'Z', ...), or 0 when there is no such
// process.
char State(int64_t pid);

// SIGSTOP (suspend) or SIGCONT (resume); false when the signal could not be sent.
bool Suspend(int64_t pid, bool suspend);

// Lowers (or restores) the calling thread's CPU priority to idle-only scheduling.
void SetThreadBackground(bool background);

} // namespace host::proc_tree
