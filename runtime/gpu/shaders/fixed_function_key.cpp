/*
 * Packs lighting, light types and texture coordinate setup into the 24 bytes of FixedFunctionKey.
 * Everything starts at zero, and lighting settings are copied only while lighting is on, so unlit
 * draws do not get separate keys for stale light state.
 */
#include "runtime/gpu/shaders/fixed_function_key.h"

#include <algorithm>
#include <cstring>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/shader_objects.h"

namespace gpu {

namespace {

uint32_t SourceComponents(const DeviceState& state, uint32_t set) {
    if (!(state.vertexShaderHandle & 1) || !state.vertexShader) {
        static constexpr uint32_t FVF_SIZES[4] = {2, 3, 4, 1};
        return FVF_SIZES[(state.vertexShaderHandle >> (16 + 2 * set)) & 3];
    }
    const uint32_t t = state.vertexShader->layout.attributes[9 + set].type;
    if (t == 0x16 || t >= 0x50) {
        return 3;
    }
    // The upper four bits hold the count: 0x32 gives 3 and 0x42 gives 4. A count of 0 is treated
    // as two components.
    const uint32_t n = std::min(t >> 4, 4u);
    return n == 0 ? 2 : n;
}

} // namespace

void MakeFixedFunctionKey(FixedFunctionKey& key, const DeviceState& state) {
    std::memset(&key, 0, sizeof key);
    const auto& rs = state.renderStates;
    if (rs[102] != 0) {
        key.lightingBits = 1;
        key.lightingBits |= (rs[103] != 0 ? 1u : 0u) << 1;
        key.lightingBits |= (rs[104] != 0 ? 1u : 0u) << 2;
        key.lightingBits |= (rs[142] != 0 ? 1u : 0u) << 3;
        // When this state is off the four selectors stay 0, which the generator reads as the
        // material colour. With it on, rs[111] = 1 sets 0x100 and takes diffuse from the vertex.
        if (rs[105] != 0) {
            key.lightingBits |= (rs[111] & 3) << 8;
            key.lightingBits |= (rs[110] & 3) << 10;
            key.lightingBits |= (rs[112] & 3) << 12;
            key.lightingBits |= (rs[113] & 3) << 14;
        }
        for (uint32_t i = 0; i < 8; ++i) {
            if (state.lightEnableMask & (1u << i)) {
                key.lightKinds |= (state.lights[i].type & 3) << (2 * i);
            }
        }
    }
    for (uint32_t s = 0; s < 4; ++s) {
        const uint32_t index = state.StageState(s, 28);
        const uint32_t flags = state.StageState(s, 21);
        const uint32_t set = index & 3;
        key.texCoordBits[s] = set | ((index >> 16) & 7) << 4 | (flags & 7) << 8 |
                              ((flags & 0x100) ? 1u : 0u) << 11 |
                              SourceComponents(state, set) << 12;
    }
}

} // namespace gpu
