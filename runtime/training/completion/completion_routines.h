#pragma once

// The kernel export that runs an I/O completion routine for the game: the routine gets the Win32
// error of the status block's status, the byte count and the block's address.

#include <cstdint>

namespace completion {

inline constexpr uint32_t DISPATCHER_ORDINAL = 232;

// Installs the dispatcher in the kernel export table; every program's start-up calls it once.
void Register();

// The Win32 error code the routine is given for an NT status (31 for a negative status the
// table does not name, 0 for any other).
uint32_t ErrorOfStatus(uint32_t status);

} // namespace completion
