/*
 * Writes pixel-shader constants into the method mirror as packed colours. StoreCombinerConstants
 * goes through the registers rather than the constants: each register whose mapped constant lies
 * in the changed range is packed again, so one constant can feed several registers. Without a
 * pixel shader there is no mapping and nothing is written.
 */
#include "runtime/gpu/combiner_constants.h"

#include <algorithm>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/shader_objects.h"

namespace gpu {

namespace {

uint32_t PackComponent(float c) {
    if (c > 1.0f) {
        return 255;
    }
    // Adding 0.5 rounds to nearest: 0.5 gives 128. Negative values and NaN give 0, because max
    // keeps its first argument for them.
    return static_cast<uint32_t>(std::max(0.0f, c) * 255.0f + 0.5f);
}

} // namespace

uint32_t PackColour(const std::array<float, 4>& v) {
    return PackComponent(v[3]) << 24 | PackComponent(v[0]) << 16 | PackComponent(v[1]) << 8 |
           PackComponent(v[2]);
}

void StoreCombinerConstants(DeviceState& state, uint32_t first, uint32_t count) {
    if (!state.pixelShader) {
        return;
    }
    const std::array<uint32_t, 60>& def = state.pixelShader->definition;
    const uint64_t end_all = uint64_t{first} + count;
    // The sum is made in 64 bits so it cannot wrap. The cap at 8 means mapping values 8 to 15
    // match no constant.
    const uint64_t end = std::min<uint64_t>(end_all, 8);
    auto in_range = [&](uint32_t k) { return first <= k && k < end; };
    for (uint32_t s = 0; s < 8; ++s) {
        // Each stage has four bits: a word ending in 0x21 maps stage 0 to constant 1 and stage 1
        // to constant 2.
        const uint32_t k0 = (def[57] >> (4 * s)) & 0xF;
        if (in_range(k0)) {
            state.Method(COMBINER_FACTOR0_METHOD + 4 * s) =
                PackColour(state.pixelShaderConstants[k0]);
        }
        const uint32_t k1 = (def[58] >> (4 * s)) & 0xF;
        if (in_range(k1)) {
            state.Method(COMBINER_FACTOR1_METHOD + 4 * s) =
                PackColour(state.pixelShaderConstants[k1]);
        }
    }
    const uint32_t f0 = def[59] & 0xF;
    if (in_range(f0)) {
        state.Method(FINAL_CONSTANT0_METHOD) = PackColour(state.pixelShaderConstants[f0]);
    }
    const uint32_t f1 = (def[59] >> 4) & 0xF;
    if (in_range(f1)) {
        state.Method(FINAL_CONSTANT1_METHOD) = PackColour(state.pixelShaderConstants[f1]);
    }
}

} // namespace gpu
