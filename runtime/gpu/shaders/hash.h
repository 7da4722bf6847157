#pragma once

// The one 64-bit content hash of the renderer: keys, vertex programs, shader texts and pipeline
// keys are named by it, and the caches trust it alone.

#include <cstddef>
#include <cstdint>

namespace gpu {

inline constexpr uint64_t PIXEL_KEY_SEED = 0x14650fb0739d0383;

// A size of 0 reads nothing.
uint64_t HashBytes(const void* data, size_t size, uint64_t seed);

} // namespace gpu
