#pragma once

// The key of a generated pixel shader: everything the generators may read, made from the device
// state at a draw (shader_keys.h). It is zeroed whole, padding included, so it is hashed and
// compared as bytes.

#include <array>
#include <cstdint>

namespace gpu {

struct StageOps {
    uint32_t colorOp, colorArg1, colorArg2, colorArg0;
    uint32_t alphaOp, alphaArg1, alphaArg2, alphaArg0;
    uint32_t resultArg;
};
static_assert(sizeof(StageOps) == 36);

struct StageTexture {
    uint8_t kind = 0;        // 0 none, 1 2D, 2 volume, 3 cube
    uint8_t linear = 0;      // 1 when not swizzled
    uint8_t depthFormat = 0; // 0 none, 1 a depth format other than D16 / LIN_D16, 2 those
    uint8_t flags = 0;       // STAGE_RENDER_TARGET, STAGE_UPSCALED
};
static_assert(sizeof(StageTexture) == 4);

inline constexpr uint8_t STAGE_RENDER_TARGET = 8;
inline constexpr uint8_t STAGE_UPSCALED = 4;

struct ShaderKey {
    uint32_t usesPixelShader;
    uint32_t combinerCount;
    uint32_t rgbInputs[8];
    uint32_t rgbOutputs[8];
    uint32_t alphaInputs[8];
    uint32_t alphaOutputs[8];
    uint32_t finalInputsABCD;
    uint32_t finalInputsEFG;
    uint32_t textureModes; // five bits per stage
    uint32_t dotMapping;
    uint32_t inputTexture;
    uint32_t compareMode;
    StageOps stages[4];
    StageTexture stageTextures[4];
    uint32_t alphaKillMask;
    uint32_t flatShading;
    uint32_t twoSidedLighting;
    uint8_t projectedMask;
    uint32_t unstretch; // set by the draw path after the key is made
    uint32_t pointSpriteStage3;

    static bool Equals(const ShaderKey& a, const ShaderKey& b);
};
static_assert(std::is_trivially_copyable_v<ShaderKey>);

// Replaces each half's operation and argument 1 by "select argument 1 of current" when the
// operation reads the texture.
void NormaliseUntexturedStage(StageOps& ops);

// The texture-mode word from render state 136 with each stage's mode fitted to its texture.
uint32_t NormaliseTextureModes(uint32_t modes, const std::array<StageTexture, 4>& stage_textures);

} // namespace gpu
