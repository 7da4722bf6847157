#pragma once

// Buffer creation. Under the DirectSound lock.

#include <cstdint>

namespace dsound {

// Creates a buffer voice from the guest descriptor and writes its object's address to
// `out_address`. DS_OK, or DSERR_OUTOFMEMORY (0 written, no voice) when guest memory for the
// object or its data cannot be had.
uint32_t CreateBuffer(uint32_t descriptor_address, uint32_t out_address);

} // namespace dsound
