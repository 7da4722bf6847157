#pragma once

// Guest memory as the sound hooks read and write it: a word that is not committed reads as 0 and
// is never written, so a bad guest pointer cannot reach the host.

#include <cstdint>
#include <cstring>

#include "runtime/kernel/memory.h"

namespace dsound {

inline uint32_t Read32(uint32_t address) {
    uint32_t value = 0;
    if (memory::IsCommitted(address, 4)) {
        std::memcpy(&value, memory::GuestBase() + address, 4);
    }
    return value;
}

inline uint16_t Read16(uint32_t address) {
    uint16_t value = 0;
    if (memory::IsCommitted(address, 2)) {
        std::memcpy(&value, memory::GuestBase() + address, 2);
    }
    return value;
}

inline float ReadFloat(uint32_t address) {
    const uint32_t bits = Read32(address);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

inline bool Write32(uint32_t address, uint32_t value) {
    if (address == 0 || !memory::IsCommitted(address, 4)) {
        return false;
    }
    std::memcpy(memory::GuestBase() + address, &value, 4);
    return true;
}

inline bool ZeroGuest(uint32_t address, uint32_t size) {
    if (address == 0 || !memory::IsCommitted(address, size)) {
        return false;
    }
    std::memset(memory::GuestBase() + address, 0, size);
    return true;
}

} // namespace dsound
