#pragma once

// The mixer: voices into 32 mixbins at 48 kHz (Voice::Mix, Voice::Notify), walked in the voice
// map's order. Under the DirectSound lock.

#include <cstdint>
#include <functional>

#include "runtime/devices/audio/voice.h"

namespace dsound {

// Adds n output frames of every mixable voice that `take` accepts (every one when `take` is
// empty) into `block` (n frames of 32 mixbins, frame-major).
void MixVoices(float* block, uint32_t n,
               const std::function<bool(uint32_t address, Voice& voice)>& take = {});

} // namespace dsound
