#pragma once

// The frame loop of an edition's menu stand-in: every frame reads each port as the game would and
// lets the stand-in's screens answer the players' pads.

#include <cstdint>

#include "runtime/devices/input/pad_state.h"

namespace menu_frames {

inline constexpr uint64_t FRAME_NS = 16'666'667; // 60 frames a second

using Read = void (*)(uint32_t port, input::PadState* pad);

// Reads the four ports through `read`, keeps what each handed out in `seen`, and gives ports 0
// and 1 to `react`.
template <class React>
void ReadPorts(Read read, input::PadState (&seen)[4], React react) {
    for (uint32_t port = 0; port < 4; ++port) {
        input::PadState pad;
        read(port, &pad);
        seen[port] = pad;
        if (port < 2) {
            react(port, pad);
        }
    }
}

// Runs `frame` until `done` answers true or `limit_s` seconds of frames passed; true when it did.
template <class Done, class Frame>
bool RunUntil(Done done, double limit_s, Frame frame) {
    const uint64_t frames = static_cast<uint64_t>(limit_s * 60);
    for (uint64_t i = 0; i < frames; ++i) {
        if (done()) {
            return true;
        }
        frame();
    }
    return done();
}

} // namespace menu_frames
