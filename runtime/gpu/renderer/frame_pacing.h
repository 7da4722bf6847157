#pragma once

// Frame pacing against a simulated display (XBE_TEST_DISPLAY_HZ), and texture eviction.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "host/d3d12/types.h"
#include "runtime/gpu/renderer/records.h"

namespace gpu {

inline constexpr uint64_t EVICTION_PERIOD = 60;
inline constexpr size_t EVICTION_ABOVE = 0x800;
inline constexpr uint64_t EVICTION_UNUSED_FRAMES = 600;

// The simulated display's rate from the variable's text (at most 15 characters, a decimal
// integer); 0 for none, unset or not a number.
uint32_t DisplayHzFromText(const char* text);

// The first multiple of the display period after `now_ns`.
uint64_t NextDisplayBoundary(uint64_t now_ns, uint32_t hz);

// Above EVICTION_ABOVE textures, removes those last checked more than EVICTION_UNUSED_FRAMES
// frames before `presented`; their resources go to `released`. Returns how many went.
size_t EvictTextures(std::unordered_map<uint64_t, TextureRecord>& textures, uint64_t presented,
                     std::vector<host::d3d12::AnyRef>& released);

} // namespace gpu
