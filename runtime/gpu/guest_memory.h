#pragma once

// Where the renderer expects a resource's bytes; reads and writes of them go through
// runtime/kernel/guest_access.h.

#include <cstdint>

namespace gpu {

// The 64 MB console-memory window that a resource's Data word is mapped into.
bool InPhysicalWindow(uint32_t address, uint64_t size);

} // namespace gpu
