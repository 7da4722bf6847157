#include "runtime/gpu/shaders/shader_key.h"

#include <cstring>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/shader_objects.h"

namespace gpu {

namespace {

constexpr uint32_t OP_SELECT_ARG1 = 2;
constexpr uint32_t OP_SELECT_ARG2 = 3;
constexpr uint32_t ARG_CURRENT = 1;
constexpr uint32_t ARG_TEXTURE = 2;
constexpr uint32_t SHADE_MODEL_METHOD = 0x37C;
constexpr uint32_t SHADE_FLAT = 0x1D00;
constexpr uint32_t NO_TEXTURE_MODES = 0x20430; // pass-through, clip plane, dot ZW, dot product

bool NamesTexture(uint32_t arg) {
    return (arg & 0xF) == ARG_TEXTURE;
}

bool ReadsTexture(uint32_t op, uint32_t arg1, uint32_t arg2, uint32_t arg0, bool alpha) {
    if (op < 2) {
        return false;
    }
    if (op == 14 || op == 16) {
        return true;
    }
    if (op == OP_SELECT_ARG1) {
        return NamesTexture(arg1);
    }
    if (op == OP_SELECT_ARG2) {
        return NamesTexture(arg2);
    }
    if (alpha && op >= 18 && op <= 21) {
        return NamesTexture(arg1);
    }
    if (NamesTexture(arg1) || NamesTexture(arg2)) {
        return true;
    }
    return (op == 23 || op == 24) && NamesTexture(arg0);
}

StageOps OpsOf(const DeviceState& state, uint32_t s) {
    return {state.StageState(s, 12), state.StageState(s, 14), state.StageState(s, 15),
            state.StageState(s, 13), state.StageState(s, 16), state.StageState(s, 18),
            state.StageState(s, 19), state.StageState(s, 17), state.StageState(s, 20)};
}

} // namespace

bool ShaderKey::Equals(const ShaderKey& a, const ShaderKey& b) {
    return std::memcmp(&a, &b, sizeof(ShaderKey)) == 0;
}

void NormaliseUntexturedStage(StageOps& ops) {
    if (ReadsTexture(ops.colorOp, ops.colorArg1, ops.colorArg2, ops.colorArg0, false)) {
        ops.colorOp = OP_SELECT_ARG1;
        ops.colorArg1 = ARG_CURRENT;
    }
    if (ReadsTexture(ops.alphaOp, ops.alphaArg1, ops.alphaArg2, ops.alphaArg0, true)) {
        ops.alphaOp = OP_SELECT_ARG1;
        ops.alphaArg1 = ARG_CURRENT;
    }
}

uint32_t NormaliseTextureModes(uint32_t modes, const std::array<StageTexture, 4>& textures) {
    uint32_t result = 0;
    for (uint32_t s = 0; s < 4; ++s) {
        const uint32_t m = (modes >> (5 * s)) & 31;
        const uint32_t k = textures[s].kind;
        uint32_t out = m;
        if (k == 0) {
            out = (m < 18 && ((NO_TEXTURE_MODES >> m) & 1)) ? m : 0;
        } else if (m >= 1 && m <= 3) {
            if (k == 3) {
                out = 3;
            } else if (k == 2) {
                out = 2;
            } else {
                out = textures[s].depthFormat != 0 ? 2 : 1;
            }
        } else if (m == 13 || m == 14) {
            out = k == 3 ? 14 : 13;
        }
        result |= out << (5 * s);
    }
    return result;
}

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
        key.textureModes = NormaliseTextureModes(state.renderStates[136], stage_textures);
        return;
    }

    const bool vertex_program = (state.vertexShaderHandle & 1) && state.vertexShader &&
                                !state.vertexShader->program.empty();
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
        if (state.StageState(s, 12) < 2) {
            break;
        }
    }
}

} // namespace gpu
