#include "runtime/gpu/guest_memory.h"

#include <cstring>

#include "runtime/kernel/memory.h"

namespace gpu {

uint8_t* GuestBytesWritable(uint32_t address, uint64_t size) {
    uint8_t* base = memory::GuestBase();
    if (base == nullptr || uint64_t{address} + size > (uint64_t{1} << 32)) {
        return nullptr;
    }
    if (size != 0 && !memory::IsCommitted(address, size)) {
        return nullptr;
    }
    return base + address;
}

const uint8_t* GuestBytes(uint32_t address, uint64_t size) {
    return GuestBytesWritable(address, size);
}

bool ReadGuestWords(uint32_t address, uint32_t* words, uint32_t count) {
    const uint8_t* bytes = GuestBytes(address, uint64_t{count} * 4);
    if (bytes == nullptr) {
        return false;
    }
    std::memcpy(words, bytes, uint64_t{count} * 4);
    return true;
}

bool InPhysicalWindow(uint32_t address, uint64_t size) {
    return address >= memory::PHYSICAL_WINDOW &&
           uint64_t{address} + size <= uint64_t{memory::PHYSICAL_WINDOW} + memory::PHYSICAL_BYTES;
}

} // namespace gpu
