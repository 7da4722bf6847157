/*
 * Reduces device state to the two structs that identify generated shaders. Both builders clear the
 * struct first and leave fields at zero when the chosen path does not use them, so states that
 * differ only in ignored settings yield equal bytes. The pixel key comes either from the bound
 * pixel shader's definition or from the texture stage states, while the fixed-function key packs
 * lighting and texture coordinate settings into bit fields.
 */
#include "runtime/gpu/shader_keys.h"

#include <algorithm>
#include <cstring>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/shader_objects.h"

namespace gpu {

namespace {

constexpr uint32_t SHADE_MODEL_METHOD = 0x37C;
constexpr uint32_t SHADE_FLAT = 0x1D00;

StageOps OpsOf(const DeviceState& state, uint32_t s) {
    // The indexes follow the order in which StageOps takes its values, not numeric order; sorting
    // them would swap operations and arguments.
    return {state.StageState(s, 12), state.StageState(s, 14), state.StageState(s, 15),
            state.StageState(s, 13), state.StageState(s, 16), state.StageState(s, 18),
            state.StageState(s, 19), state.StageState(s, 17), state.StageState(s, 20)};
}

uint32_t SourceComponents(const DeviceState& state, uint32_t set) {
    if (!(state.vertexShaderHandle & 1) || !state.vertexShader) {
        static constexpr uint32_t FVF_SIZES[4] = {2, 3, 4, 1};
        // Without a vertex shader object the handle is a vertex format code with two bits per
        // coordinate set from bit 16. A handle of 0x40000 gives set 0 code 0, two components, and
        // set 1 code 1, three components.
        return FVF_SIZES[(state.vertexShaderHandle >> (16 + 2 * set)) & 3];
    }
    const uint32_t t = state.vertexShader->layout.attributes[9 + set].type;
    // These types do not carry their count in the upper four bits: 0x16 would read as one
    // component below, but counts as three.
    if (t == 0x16 || t >= 0x50) {
        return 3;
    }
    const uint32_t n = std::min(t >> 4, 4u);
    return n == 0 ? 2 : n;
}

} // namespace

void MakeShaderKey(ShaderKey& key, const DeviceState& state,
                   const std::array<StageTexture, 4>& stage_textures, bool point_sprites) {
    std::memset(static_cast<void*>(&key), 0, sizeof key);
    std::memcpy(key.stageTextures, stage_textures.data(), sizeof key.stageTextures);
    for (uint32_t s = 0; s < 4; ++s) {
        if (state.StageState(s, 11) == 4) {
            key.alphaKillMask |= 1u << s;
        }
    }
    key.flatShading = state.Method(SHADE_MODEL_METHOD) == SHADE_FLAT ? 1 : 0;
    key.twoSidedLighting = state.renderStates[141] != 0 ? 1 : 0;

    // This path returns early, so the stage operations and the projected mask stay zero and cannot
    // split keys.
    if (state.pixelShader) {
        const auto& def = state.pixelShader->definition;
        key.usesPixelShader = 1;
        key.combinerCount = def[53];
        for (uint32_t i = 0; i < 8; ++i) {
            key.rgbInputs[i] = def[34 + i];
            key.rgbOutputs[i] = def[45 + i];
            key.alphaInputs[i] = def[i];
            key.alphaOutputs[i] = def[26 + i];
        }
        key.finalInputsABCD = def[8];
        key.finalInputsEFG = def[9];
        key.dotMapping = def[55];
        key.inputTexture = def[56];
        key.compareMode = def[42];
        // The modes come from the render state rather than the definition, and are normalised
        // against the textures bound now.
        key.textureModes = NormaliseTextureModes(state.renderStates[136], stage_textures);
        return;
    }

    const bool vertex_program = (state.vertexShaderHandle & 1) && state.vertexShader &&
                                !state.vertexShader->program.empty();
    // Point sprites record stage 3 alone; stages 0 to 2 stay zero whatever their state.
    if (point_sprites) {
        key.stages[3] = OpsOf(state, 3);
        if (stage_textures[3].kind == 0) {
            NormaliseUntexturedStage(key.stages[3]);
        }
        key.pointSpriteStage3 = 1;
        return;
    }
    for (uint32_t s = 0; s < 4; ++s) {
        key.stages[s] = OpsOf(state, s);
        if (stage_textures[s].kind == 0) {
            NormaliseUntexturedStage(key.stages[s]);
        }
        if (vertex_program || (state.StageState(s, 21) & 0x100)) {
            key.projectedMask |= uint8_t(1u << s);
        }
        // Tested after the stage is stored, so the stage that ends the chain is still part of the
        // key. With values 4, 1, 4, 4 stages 0 and 1 are recorded and stages 2 and 3 stay zero.
        if (state.StageState(s, 12) < 2) {
            break;
        }
    }
}

void MakeFixedFunctionKey(FixedFunctionKey& key, const DeviceState& state) {
    std::memset(&key, 0, sizeof key);
    const auto& rs = state.renderStates;
    if (rs[102] != 0) {
        key.lightingBits = 1;
        key.lightingBits |= (rs[103] != 0 ? 1u : 0u) << 1;
        key.lightingBits |= (rs[104] != 0 ? 1u : 0u) << 2;
        key.lightingBits |= (rs[142] != 0 ? 1u : 0u) << 3;
        if (rs[105] != 0) {
            key.lightingBits |= (rs[111] & 3) << 8;
            key.lightingBits |= (rs[110] & 3) << 10;
            key.lightingBits |= (rs[112] & 3) << 12;
            key.lightingBits |= (rs[113] & 3) << 14;
        }
        for (uint32_t i = 0; i < 8; ++i) {
            if (state.lightEnableMask & (1u << i)) {
                // Two bits per light: light 2 of type 3 adds 0x30. Disabled lights stay 0 even if
                // their type is set.
                key.lightKinds |= (state.lights[i].type & 3) << (2 * i);
            }
        }
    }
    for (uint32_t s = 0; s < 4; ++s) {
        const uint32_t index = state.StageState(s, 28);
        const uint32_t flags = state.StageState(s, 21);
        const uint32_t set = index & 3;
        // Bits 0-1 hold the coordinate set, 4-6 the generation mode, 8-10 the transform count, 11
        // the projected flag and 12 up the source components. Index 0x10001 with flags 0x102 and
        // two components packs to 0x2A11.
        key.texCoordBits[s] = set | ((index >> 16) & 7) << 4 | (flags & 7) << 8 |
                              ((flags & 0x100) ? 1u : 0u) << 11 |
                              SourceComponents(state, set) << 12;
    }
}

} // namespace gpu
