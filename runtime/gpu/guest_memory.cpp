/*
 * Tests whether a whole byte range lies in the physical window, summing in 64 bits.
 */
#include "runtime/gpu/guest_memory.h"

#include "runtime/kernel/memory.h"

namespace gpu {

bool InPhysicalWindow(uint32_t address, uint64_t size) {
    return address >= memory::PHYSICAL_WINDOW &&
           uint64_t{address} + size <= uint64_t{memory::PHYSICAL_WINDOW} + memory::PHYSICAL_BYTES;
}

} // namespace gpu
