#pragma once

// Checked access to guest memory for kernel exports: a word that is not committed is reported,
// never touched.

#include <cstdint>
#include <cstring>

#include "runtime/kernel/memory.h"

namespace kernel {

inline constexpr uint32_t STATUS_SUCCESS = 0;
inline constexpr uint32_t STATUS_ACCESS_VIOLATION = 0xC0000005;
inline constexpr uint32_t STATUS_INVALID_PARAMETER = 0xC000000D;
inline constexpr uint32_t STATUS_INVALID_PARAMETER_2 = 0xC00000F0;

inline bool ReadGuest32(uint32_t address, uint32_t& value) {
    if (!memory::IsCommitted(address, 4)) {
        return false;
    }
    std::memcpy(&value, memory::GuestBase() + address, sizeof value);
    return true;
}

inline bool WriteGuest32(uint32_t address, uint32_t value) {
    if (!memory::IsCommitted(address, 4)) {
        return false;
    }
    std::memcpy(memory::GuestBase() + address, &value, sizeof value);
    return true;
}

inline bool WriteGuestBytes(uint32_t address, const void* bytes, uint32_t size) {
    if (!memory::IsCommitted(address, size)) {
        return false;
    }
    std::memcpy(memory::GuestBase() + address, bytes, size);
    return true;
}

} // namespace kernel
