#pragma once

// NT status codes that object, wait and thread calls return to the guest (the common ones are in
// guest_access.h).

#include <cstdint>

#include "runtime/kernel/guest_access.h"

namespace kernel {

inline constexpr uint32_t STATUS_WAIT_0 = 0x00000000;
inline constexpr uint32_t STATUS_ABANDONED_WAIT_0 = 0x00000080;
inline constexpr uint32_t STATUS_USER_APC = 0x000000C0;
inline constexpr uint32_t STATUS_ALERTED = 0x00000101;
inline constexpr uint32_t STATUS_TIMEOUT = 0x00000102;
inline constexpr uint32_t STATUS_PENDING = 0x00000103;
inline constexpr uint32_t STATUS_OBJECT_NAME_EXISTS = 0x40000000;
inline constexpr uint32_t STATUS_INVALID_HANDLE = 0xC0000008;
inline constexpr uint32_t STATUS_NO_MEMORY = 0xC0000017;
inline constexpr uint32_t STATUS_OBJECT_TYPE_MISMATCH = 0xC0000024;
inline constexpr uint32_t STATUS_INSUFFICIENT_RESOURCES = 0xC000009A;
inline constexpr uint32_t STATUS_MUTANT_NOT_OWNED = 0xC0000046;
inline constexpr uint32_t STATUS_SEMAPHORE_LIMIT_EXCEEDED = 0xC0000047;
inline constexpr uint32_t STATUS_THREAD_IS_TERMINATING = 0xC000004B;

// Waits on more objects than this are refused, as the console refuses them.
inline constexpr uint32_t MAXIMUM_WAIT_OBJECTS = 64;

} // namespace kernel
