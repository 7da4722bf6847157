#pragma once

// The listener and the mixbin headroom table, set by the DirectSound object hooks and read by
// the mixer. Under the DirectSound lock.

#include <cstdint>

namespace dsound {

struct Listener {
    float position[3] = {0, 0, 0};
    float front[3] = {0, 0, 1};
    float top[3] = {0, 1, 0};
};

Listener& TheListener();

// Per mixbin 0..7; 1 for mixbins 0..30 and 0 for mixbin 31 at start. The mixer applies it only
// while effects are present.
uint8_t* MixbinHeadroom();

} // namespace dsound
