#pragma once

// Children that end with their parent: each runtime runs in a process group of its own and gets
// SIGKILL when the launcher goes away, however the launcher ends.

#include <cstdint>

namespace host::jobs {

// The calling process's id; pass it to PrepareChild before the fork.
int64_t CurrentProcessId();

// Runs in the child between fork and exec: a process group of its own and the parent-death
// signal. The child exits at once when `parent` is already gone.
void PrepareChild(int64_t parent);

// Ends every process of the group that `group_leader` leads; false when none was left, or when
// the id now belongs to a process of another parent (the group is not ours any more).
bool EndGroup(int64_t group_leader);

} // namespace host::jobs
