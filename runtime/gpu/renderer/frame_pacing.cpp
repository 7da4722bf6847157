/*
 * Works out a simulated display's rate and its next refresh time, and thins the texture map by
 * age. The functions keep no state of their own: the clock, the frame count and the map come from
 * the caller.
 */
#include "runtime/gpu/renderer/frame_pacing.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace gpu {

uint32_t DisplayHzFromText(const char* text) {
    if (!text) {
        return 0;
    }
    const std::string kept(text, strnlen(text, 15));
    char* end = nullptr;
    const long hz = std::strtol(kept.c_str(), &end, 10);
    return hz > 0 && hz <= 100000 ? static_cast<uint32_t>(hz) : 0;
}

uint64_t NextDisplayBoundary(uint64_t now_ns, uint32_t hz) {
    // hz must not be 0, which DisplayHzFromText returns for no display. The period is cut to whole
    // nanoseconds, 16,666,666 at 60 Hz.
    const uint64_t period = 1'000'000'000ull / hz;
    return (now_ns + period) / period * period;
}

size_t EvictTextures(std::unordered_map<uint64_t, TextureRecord>& textures, uint64_t presented,
                     std::vector<host::d3d12::AnyRef>& released) {
    if (textures.size() <= EVICTION_ABOVE) {
        return 0;
    }
    size_t evicted = 0;
    for (auto it = textures.begin(); it != textures.end();) {
        // A texture last checked in frame 100 stays at frame 700 and goes at 701.
        if (it->second.checkedFrame + EVICTION_UNUSED_FRAMES < presented) {
            if (it->second.resource) {
                released.push_back(std::move(it->second.resource));
            }
            it = textures.erase(it);
            ++evicted;
        } else {
            ++it;
        }
    }
    return evicted;
}

} // namespace gpu
