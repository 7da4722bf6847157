#pragma once

// Checked access to guest memory for the renderer: a range is handed out only when it lies
// inside the 4 GB guest space and every page of it is committed.

#include <cstdint>

namespace gpu {

// Host pointer to [address, address + size), or null when any byte of it is not readable.
const uint8_t* GuestBytes(uint32_t address, uint64_t size);
uint8_t* GuestBytesWritable(uint32_t address, uint64_t size);
// Little-endian words at address; false (words untouched) when they are not readable.
bool ReadGuestWords(uint32_t address, uint32_t* words, uint32_t count);

// The 64 MB console-memory window that a resource's Data word is mapped into.
bool InPhysicalWindow(uint32_t address, uint64_t size);

} // namespace gpu
