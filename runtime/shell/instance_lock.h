#pragma once

// One process per instance of a game in one folder: a lock file beside the program, held until
// the process ends (the system releases it then, also after a crash). A relaunch hands the lock
// to the new process, which inherits it as HANDOVER_LOCK_DESCRIPTOR.

#include <cstdint>
#include <filesystem>

inline constexpr int HANDOVER_LOCK_DESCRIPTOR = 200;

// "<window class>-instance-N.lock" beside the program; instances 0 and 1 share one, as they
// share the log and the hard-disk folder.
std::filesystem::path instanceLockPath(uint32_t instance);

enum class InstanceLock { Taken, HeldElsewhere, Failed };

// Takes the lock of `instance` (a relaunched process first takes over the inherited one). With
// Failed, `error` is the errno value of why the lock file could not be used.
InstanceLock takeInstanceLock(uint32_t instance, bool relaunched, int& error);

// The descriptor that holds this process's lock, -1 before takeInstanceLock.
int instanceLockDescriptor();
