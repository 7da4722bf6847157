#pragma once

// Address-space reservation, shared memory views and page protection.

#include <cstdint>

namespace host::memory {

enum class Access : uint8_t { None, Read, ReadWrite };

// Reserves `bytes` of address space with no access and no backing; null on failure.
uint8_t* Reserve(uint64_t bytes);

// Anonymous shared memory of `bytes` (zero-filled), or -1 on failure.
int CreateSharedMemory(const char* name, uint64_t bytes);

// Maps the whole of shared memory `handle` read-write at `at`, replacing what was there.
bool MapView(uint8_t* at, uint64_t bytes, int handle);

bool Protect(uint8_t* at, uint64_t bytes, Access access);

// Drops the contents of private pages: they read zero when next touched.
bool Discard(uint8_t* at, uint64_t bytes);

// Zeroes a range of shared memory by giving its pages back.
bool DiscardShared(int handle, uint64_t offset, uint64_t bytes);

// The host's error text for the last failure of the calling thread.
const char* LastError();

} // namespace host::memory
