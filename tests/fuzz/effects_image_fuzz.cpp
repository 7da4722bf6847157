// A game's effects image: the descriptor, its segments and the recognition of each program,
// then a few blocks of the stages it gave, with listener properties taken from the bytes too.
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/devices/audio/effects.h"
#include "runtime/devices/audio/voice.h"
#include "runtime/kernel/memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool reserved = memory::Reserve();
    if (!reserved) {
        return 0;
    }
    const std::vector<uint8_t> image(data, data + size);
    dsound::ParseEffectsImage(image, "fuzz", 0);
    float properties[12] = {};
    std::memcpy(properties, data, std::min(size, sizeof properties));
    std::vector<float> mix(96 * 32, 0.25f);
    dsound::Guard lock(dsound::Lock());
    dsound::SetI3DL2Reverb(properties);
    dsound::RunEffects(mix.data(), 96);
    return 0;
}
