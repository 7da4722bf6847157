/*
 * Checks the steps that reduce device state to shader keys, along with the hash, program scan,
 * text formatting and constant packing around them. Tests write render and stage states by number,
 * run one function and compare its result field by field or bit by bit. Keys are hashed as raw
 * bytes, so much of this guards one rule: state that makes no difference to the shader should not
 * reach the key as a difference.
 */
#include "runtime/gpu/shaders/shader_key.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "runtime/gpu/combiner_constants.h"
#include "runtime/gpu/device_state.h"
#include "runtime/gpu/shader_keys.h"
#include "runtime/gpu/shader_objects.h"
#include "runtime/gpu/shaders/fixed_function_key.h"
#include "runtime/gpu/shaders/format_string.h"
#include "runtime/gpu/shaders/hash.h"
#include "runtime/gpu/shaders/program_scan.h"

namespace gpu {
namespace {

// Pins exact results, so a change to the algorithm shows up here. A null pointer is accepted with
// size 0, and seed 0 then gives 0.
TEST(HashBytes, KnownValues) {
    EXPECT_EQ(HashBytes(nullptr, 0, 0), 0u);
    EXPECT_EQ(HashBytes("0123456789abcdef", 16, 0), 0x188DCA68C526859Fu);
    EXPECT_EQ(HashBytes("abc", 3, 0), 0xC090CD9D3D232033u);
    EXPECT_NE(HashBytes("abc", 3, 1), HashBytes("abc", 3, 0));
}

TEST(HashBytes, TailsReadWhatTheyShould) {
    // Sizes 8 to 15 also read the last eight bytes; sizes 1 to 7 only the tail. A byte just
    // past the end never matters.
    char a[40], b[40];
    // Sizes 1 to 32 cover short tails, whole blocks and blocks with a tail, while the 40-byte
    // buffers leave room for the changed byte past the end. The first and last byte must both
    // affect the hash at each size.
    for (size_t size = 1; size < 33; ++size) {
        std::memset(a, 'x', sizeof a);
        std::memset(b, 'x', sizeof b);
        b[size] = 'y';
        EXPECT_EQ(HashBytes(a, size, 7), HashBytes(b, size, 7)) << size;
        b[size] = 'x';
        b[size - 1] = 'y';
        EXPECT_NE(HashBytes(a, size, 7), HashBytes(b, size, 7)) << size;
        b[size - 1] = 'x';
        b[0] = 'y';
        EXPECT_NE(HashBytes(a, size, 7), HashBytes(b, size, 7)) << size;
    }
}

std::array<StageTexture, 4> NoTextures() {
    return {};
}

// A stage owns 32 consecutive entries, so index 12 of stage 1 is entry 44.
void SetStage(DeviceState& state, uint32_t s, uint32_t index, uint32_t value) {
    state.textureStageStates[s * 32 + index] = value;
}

// The hash runs over sizeof the key, so a byte that MakeShaderKey left unwritten would keep 0xAB
// in one key and 0xCD in the other and split equal states into two hashes.
TEST(ShaderKey, MadeTwiceIsByteIdentical) {
    DeviceState state;
    state.renderStates[141] = 1;
    SetStage(state, 0, 12, 4);
    SetStage(state, 0, 11, 4);
    state.Method(0x37C) = 0x1D00;
    ShaderKey a, b;
    std::memset(static_cast<void*>(&a), 0xAB, sizeof a); // padding must not survive
    std::memset(static_cast<void*>(&b), 0xCD, sizeof b);
    MakeShaderKey(a, state, NoTextures(), false);
    MakeShaderKey(b, state, NoTextures(), false);
    EXPECT_TRUE(ShaderKey::Equals(a, b));
    EXPECT_EQ(HashBytes(&a, sizeof a, PIXEL_KEY_SEED), HashBytes(&b, sizeof b, PIXEL_KEY_SEED));
    EXPECT_EQ(a.alphaKillMask, 1u);
    EXPECT_EQ(a.flatShading, 1u);
    EXPECT_EQ(a.twoSidedLighting, 1u);
    b.unstretch = 1;
    EXPECT_FALSE(ShaderKey::Equals(a, b));
}

// The disabled stage keeps its own operation 1, but the stages behind it are zeroed although both
// ask for 4. The projected flag 0x100 still counts for stage 0, so projectedMask doesn't depend on
// the stage being enabled.
TEST(ShaderKey, FixedFunctionStagesEndAtTheDisabledStage) {
    DeviceState state;
    SetStage(state, 0, 12, 1); // disable
    SetStage(state, 1, 12, 4);
    SetStage(state, 2, 12, 4);
    SetStage(state, 0, 21, 0x100);
    ShaderKey key;
    MakeShaderKey(key, state, NoTextures(), false);
    EXPECT_EQ(key.stages[0].colorOp, 1u);
    EXPECT_EQ(key.stages[1].colorOp, 0u);
    EXPECT_EQ(key.stages[2].colorOp, 0u);
    EXPECT_EQ(key.projectedMask, 1u);
    EXPECT_EQ(key.usesPixelShader, 0u);
}

// An operation that would read the missing texture becomes 2 with first argument 1, which passes
// the current colour on. Colour and alpha are judged separately, and the remaining arguments keep
// their values.
TEST(ShaderKey, UntexturedStagesSelectCurrent) {
    // In the first case, modulate with arguments 2 and 0 reads the texture and becomes 2 with
    // argument 1. In the third, select 1 ignores its texture in the second argument and stays,
    // while select 2 reads it and is replaced. Blends 14 and 16 are replaced even without a
    // texture argument, and 0 and 1 stay even with one.
    struct Case {
        StageOps in;
        StageOps out;
    };
    // Operations: 2 select 1, 3 select 2, 4 modulate, 14/16 texture-alpha blends, 19 in alpha,
    // 24 lerp. Arguments: 0 diffuse, 1 current, 2 texture (low four bits), 0x22 texture too.
    const Case cases[] = {
        {{4, 2, 0, 0, 4, 2, 0, 0, 0}, {2, 1, 0, 0, 2, 1, 0, 0, 0}},
        {{4, 0, 2, 7, 1, 2, 2, 2, 5}, {2, 1, 2, 7, 1, 2, 2, 2, 5}},
        {{2, 0, 2, 0, 3, 0, 2, 0, 0}, {2, 0, 2, 0, 2, 1, 2, 0, 0}},
        {{14, 0, 0, 0, 16, 0, 0, 0, 0}, {2, 1, 0, 0, 2, 1, 0, 0, 0}},
        {{24, 0, 0, 0x22, 24, 0, 0, 3, 0}, {2, 1, 0, 0x22, 24, 0, 0, 3, 0}},
        {{19, 0, 2, 0, 19, 0, 2, 0, 0}, {2, 1, 2, 0, 19, 0, 2, 0, 0}},
        {{0, 2, 2, 2, 1, 2, 2, 2, 0}, {0, 2, 2, 2, 1, 2, 2, 2, 0}},
    };
    for (const Case& c : cases) {
        StageOps ops = c.in;
        NormaliseUntexturedStage(ops);
        // Compares the whole struct, so arguments that the new operation no longer reads must also
        // come back unchanged.
        EXPECT_EQ(std::memcmp(&ops, &c.out, sizeof ops), 0)
            << c.in.colorOp << " " << c.in.alphaOp << " -> " << ops.colorOp << "," << ops.colorArg1
            << " " << ops.alphaOp << "," << ops.alphaArg1;
    }

    // Through the key: stage 0 modulating texture and diffuse without a texture.
    DeviceState state;
    SetStage(state, 0, 12, 4);
    SetStage(state, 0, 14, 2);
    SetStage(state, 0, 15, 0);
    ShaderKey key;
    MakeShaderKey(key, state, NoTextures(), false);
    EXPECT_EQ(key.stages[0].colorOp, 2u);
    EXPECT_EQ(key.stages[0].colorArg1, 1u);
    EXPECT_EQ(key.stages[0].colorArg2, 0u);
    // With a texture bound at stage 0, the same state keeps its modulate.
    std::array<StageTexture, 4> textured{};
    textured[0].kind = 1;
    MakeShaderKey(key, state, textured, false);
    EXPECT_EQ(key.stages[0].colorOp, 4u);
}

// With the point-sprite flag set, stage 0's operation 4 comes out as 0 although the state enables
// it, while stage 3 is kept and still normalised.
TEST(ShaderKey, PointSpritesUseStageThreeOnly) {
    DeviceState state;
    SetStage(state, 0, 12, 4);
    SetStage(state, 3, 12, 2);
    SetStage(state, 3, 14, 2);
    ShaderKey key;
    MakeShaderKey(key, state, NoTextures(), true);
    EXPECT_EQ(key.pointSpriteStage3, 1u);
    EXPECT_EQ(key.stages[0].colorOp, 0u);
    EXPECT_EQ(key.stages[3].colorArg1, 1u); // normalised: no texture at stage 3
}

TEST(ShaderKey, PixelShaderWordsAndTextureModes) {
    DeviceState state;
    auto ps = std::make_shared<PixelShader>();
    // Each word holds 1000 plus its index, so a key field shows which word it was copied from:
    // 1053 is word 53.
    for (uint32_t i = 0; i < 60; ++i) {
        ps->definition[i] = 1000 + i;
    }
    state.pixelShader = ps;
    SetStage(state, 0, 12, 4); // ignored with a pixel shader
    // Stage modes: 1 (2D) and 4 (pass-through) without textures, 1 on a depth texture, 13 on a
    // cube map.
    state.renderStates[136] = 1 | 4 << 5 | 1 << 10 | 13 << 15;
    std::array<StageTexture, 4> tex{};
    tex[2] = {1, 0, 2, 0};
    tex[3] = {3, 0, 0, 8};
    ShaderKey key;
    MakeShaderKey(key, state, tex, false);
    EXPECT_EQ(key.usesPixelShader, 1u);
    EXPECT_EQ(key.combinerCount, 1053u);
    EXPECT_EQ(key.rgbInputs[7], 1041u);
    EXPECT_EQ(key.rgbOutputs[0], 1045u);
    EXPECT_EQ(key.alphaInputs[3], 1003u);
    EXPECT_EQ(key.alphaOutputs[7], 1033u);
    EXPECT_EQ(key.finalInputsEFG, 1009u);
    EXPECT_EQ(key.compareMode, 1042u);
    EXPECT_EQ(key.inputTexture, 1056u);
    EXPECT_EQ(key.stages[0].colorOp, 0u);
    EXPECT_EQ(key.stageTextures[3].flags, 8);
    // Each stage has five bits. Stage 0 drops to 0 for want of a texture, stage 1 keeps 4, stage 2
    // goes from 1 to 2 for the depth texture, and stage 3 goes from 13 to 14 for the cube map.
    EXPECT_EQ(key.textureModes, 0u | 4 << 5 | 2 << 10 | 14 << 15);
}

TEST(ShaderKey, TextureModeNormalisation) {
    // The bound texture decides between related modes: kind 3 turns 1 into 3 and 13 into 14, while
    // kind 1 turns 2 into 1 and 14 into 13. Without a texture, 1 and 18 become 0, but 4, 5, 10 and
    // 17 stay.
    struct Case {
        uint32_t mode;
        StageTexture texture;
        uint32_t out;
    };
    const Case cases[] = {
        {1, {0, 0, 0, 0}, 0},   {4, {0, 0, 0, 0}, 4},   {5, {0, 0, 0, 0}, 5},
        {10, {0, 0, 0, 0}, 10}, {17, {0, 0, 0, 0}, 17}, {18, {0, 0, 0, 0}, 0},
        {2, {1, 0, 0, 0}, 1},   {1, {1, 0, 1, 0}, 2},   {3, {2, 0, 0, 0}, 2},
        {1, {3, 0, 0, 0}, 3},   {14, {1, 0, 0, 0}, 13}, {13, {3, 0, 0, 0}, 14},
        {9, {1, 0, 0, 0}, 9},
    };
    for (const Case& c : cases) {
        std::array<StageTexture, 4> tex{};
        // Slot 1 is used, so the mode sits in bits 5 to 9, and the other three stages must stay 0.
        tex[1] = c.texture;
        EXPECT_EQ(NormaliseTextureModes(c.mode << 5, tex), c.out << 5)
            << c.mode << " kind " << int(c.texture.kind);
    }
}

TEST(FixedFunctionKey, LightingAndTexCoords) {
    DeviceState state;
    FixedFunctionKey key;
    MakeFixedFunctionKey(key, state);
    EXPECT_EQ(key.lightingBits, 0u);
    EXPECT_EQ(key.texCoordBits[0], 2u << 12); // FVF pair 0: two floats

    state.renderStates[102] = 1;
    state.renderStates[103] = 1;
    state.renderStates[105] = 1;
    state.renderStates[111] = 1;
    state.renderStates[113] = 2;
    state.lights[0].type = 3;
    state.lights[2].type = 1;
    state.lights[3].type = 2;
    state.lightEnableMask = 0b0101;
    state.vertexShaderHandle = 0x144 | 3u << 18; // set 1 has one float
    SetStage(state, 1, 28, 1 | 2u << 16);
    SetStage(state, 1, 21, 0x103);
    MakeFixedFunctionKey(key, state);
    EXPECT_EQ(key.lightingBits, 1u | 2 | 1u << 8 | 2u << 14);
    // Two bits per light: type 3 for light 0, and type 1 for light 2 at bit 4. Light 3 has a type
    // too, but its enable bit is clear, so it adds nothing.
    EXPECT_EQ(key.lightKinds, 3u | 1u << 4);
    // Entry 28 gives 1 in the low bits and moves its 2 from bit 16 to bit 4. Entry 21, 0x103,
    // gives 3 at bit 8 and its 0x100 flag at bit 11. The one float of set 1 is counted from bit
    // 12.
    EXPECT_EQ(key.texCoordBits[1], 1u | 2u << 4 | 3u << 8 | 1u << 11 | 1u << 12);

    // A programmable shader: components from its declaration's texture registers.
    auto vs = std::make_shared<VertexShader>();
    // Attributes 9 and 10 feed sets 0 and 1. The component count is not simply the type's high
    // digit: 0x42 gives 4, but 0x16 gives 3.
    vs->layout.attributes[9].type = 0x42;
    vs->layout.attributes[10].type = 0x16;
    state.vertexShader = vs;
    state.vertexShaderHandle = 0xB0000011;
    MakeFixedFunctionKey(key, state);
    EXPECT_EQ(key.texCoordBits[0] >> 12, 4u);
    EXPECT_EQ(key.texCoordBits[1] >> 12, 3u);
    // Stage 2 now takes set 2, which the declaration doesn't feed, so the count falls back to 2.
    SetStage(state, 2, 28, 2);
    MakeFixedFunctionKey(key, state);
    EXPECT_EQ(key.texCoordBits[2] >> 12, 2u); // no data
}

// One instruction reading c[index] through input A, B or C.
std::vector<uint32_t> Instruction(uint32_t input, uint32_t index, bool relative) {
    // Selector value 3 makes an input read a constant. Input A has its selector at bit 26 of word
    // 2, B at bit 11 of word 2 and C at bit 28 of word 3. They share the index at bit 13 of word 1
    // and the relative flag, bit 1 of word 3.
    uint32_t w2 = 0, w3 = relative ? 2u : 0u;
    if (input == 0) {
        w2 |= 3u << 26;
    } else if (input == 1) {
        w2 |= 3u << 11;
    } else {
        w3 |= 3u << 28;
    }
    return {0, index << 13, w2, w3};
}

// Only a direct read counts: index 59 with the relative flag set gives false, just as index 58
// does.
TEST(ProgramScan, ReadsOfConstant59) {
    for (uint32_t input = 0; input < 3; ++input) {
        EXPECT_TRUE(ProgramReadsConstant59(Instruction(input, 59, false))) << input;
        EXPECT_FALSE(ProgramReadsConstant59(Instruction(input, 59, true))) << input;
        EXPECT_FALSE(ProgramReadsConstant59(Instruction(input, 58, false))) << input;
    }
    std::vector<uint32_t> two = Instruction(1, 3, false);
    const std::vector<uint32_t> second = Instruction(2, 59, false);
    // The read now sits in words 4 to 7, so the scan has to step past the first instruction to
    // find it. Removing one word leaves seven, and only the read of constant 3 is still complete.
    two.insert(two.end(), second.begin(), second.end());
    EXPECT_TRUE(ProgramReadsConstant59(two));
    two.pop_back(); // a partial instruction is not scanned
    EXPECT_FALSE(ProgramReadsConstant59(two));
    EXPECT_FALSE(ProgramReadsConstant59({}));
}

TEST(FormatString, FormatsAndCutsAt1023) {
    EXPECT_EQ(FormatString("r%d.%s = %.1f;", 3, "xy", 0.5), "r3.xy = 0.5;");
    const std::string long_arg(2000, 'a');
    const std::string cut = FormatString("<%s>", long_arg.c_str());
    // The full text would have 2002 characters. The first 1023 are kept, '<' and 1022 letters, so
    // the closing '>' is lost.
    EXPECT_EQ(cut.size(), 1023u);
    EXPECT_EQ(cut.front(), '<');
    EXPECT_EQ(cut.back(), 'a');
    EXPECT_EQ(FormatString("%s", std::string(1023, 'b').c_str()).size(), 1023u);
}

TEST(CombinerConstants, PackAndRouting) {
    // Channels are clamped to 0 to 1, scaled to 255, rounded and packed as alpha, red, green,
    // blue. Red 1.5 becomes FF, green 0.5 gives 127.5 and so 80, and blue -2 becomes 00.
    EXPECT_EQ(PackColour({1.5f, 0.5f, -2.0f, 1.0f}), 0xFFFF8000u);
    EXPECT_EQ(PackColour({0.0f, 0.0f, 0.0f, 0.0f}), 0u);
    EXPECT_EQ(PackColour({0.1f, 1.0f, 0.999f, 0.5f}), 0x801AFFFFu);

    DeviceState state;
    StoreCombinerConstants(state, 0, 8); // no pixel shader: nothing
    EXPECT_EQ(state.Method(0xA60), 0u);

    auto ps = std::make_shared<PixelShader>();
    ps->definition[57] = 3u | 3u << 20; // factor 0 of stages 0 and 5 reads constant 3
    ps->definition[58] = 0x11111111;    // factor 1 of every stage reads constant 1
    ps->definition[59] = 4u | 9u << 4;  // final: constant 4, and 9 (never a register)
    state.pixelShader = ps;
    state.pixelShaderConstants[3] = {1, 0, 0, 1};
    state.pixelShaderConstants[4] = {0, 1, 0, 1};
    state.pixelShaderConstants[1] = {0, 0, 1, 0};
    // The arguments are the first changed constant and their number, here 4 to 6. Only the final
    // combiner reads one of those, so the stage registers stay 0.
    StoreCombinerConstants(state, 4, 3);
    EXPECT_EQ(state.Method(0xA60), 0u);
    EXPECT_EQ(state.Method(0x1E20), 0xFF00FF00u);
    // The range 2 to 4 includes constant 3, so stage 0 and stage 5, 5 * 4 = 20 bytes further on,
    // are written. Stage 1 reads constant 0 and factor 1 reads constant 1, both outside the range.
    StoreCombinerConstants(state, 2, 3);
    EXPECT_EQ(state.Method(0xA60), 0xFFFF0000u);
    EXPECT_EQ(state.Method(0xA60 + 20), 0xFFFF0000u);
    EXPECT_EQ(state.Method(0xA60 + 4), 0u);
    EXPECT_EQ(state.Method(0xA80), 0u);
    StoreCombinerConstants(state, 0, 16);
    EXPECT_EQ(state.Method(0xA80 + 28), 0x000000FFu);
    EXPECT_EQ(state.Method(0x1E24), 0u);
}

} // namespace
} // namespace gpu
