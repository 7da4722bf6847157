#pragma once

// Guest memory: the 4 GB guest address space reserved in the host process, its allocators and the
// physical window. One memory lock guards every change; reads of the page table take no lock.

#include <cstdint>

namespace memory {

inline constexpr uint32_t PAGE_BYTES = 4096;
inline constexpr uint32_t PHYSICAL_BYTES = 64u << 20;
inline constexpr uint32_t PHYSICAL_WINDOW = 0x80000000; // the console memory, first view
inline constexpr uint32_t PHYSICAL_ALIAS = 0xF0000000;  // the same memory, second view
inline constexpr uint32_t SYSTEM_FIRST = 0xB0000000;
inline constexpr uint32_t SYSTEM_LAST = 0xBFFFFFFF;

// Host address of guest address 0; null until the guest space is reserved.
uint8_t* GuestBase();

// True when every page of [address, address + size) is committed (the physical views always are).
bool IsCommitted(uint32_t address, uint64_t size = 1);

// Console-physical address of an address in one of the two views; other addresses unchanged.
uint32_t PhysicalAddress(uint32_t address);
// An address below 64 MB becomes 0x80000000 + address; any other address is returned unchanged.
uint32_t PhysicalToVirtual(uint32_t address);

// Zero-filled contiguous memory in the 0x80000000 view; 0 when nothing fits.
uint32_t AllocateContiguous(uint32_t size, uint32_t lowest, uint32_t highest, uint32_t alignment);
void FreeContiguous(uint32_t address);

// Zeroed first-fit blocks of the system region; 0 when nothing fits.
uint32_t AllocateSystem(uint32_t size, uint32_t alignment);
void FreeSystem(uint32_t address);

} // namespace memory
