/*
 * Checks the HLSL that the register combiner code emits, from single pieces up to whole programs.
 * The small tests fill a CombinerContext that points at a key and call FormatCombinerInput,
 * ApplyOutputMapping or EmitCombinerStage; the others pass a key to EmitCombinerProgram. The
 * context keeps a pointer to the key, so a test can change the key and call again without
 * rebuilding the context. EmitCombinerStage delivers its result in two parts, the computations in
 * context.body and the register writes as its return value.
 */
#include "runtime/gpu/shaders/register_combiners.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using gpu::CombinerContext;
using gpu::CombinerInput;
using gpu::FormatCombinerInput;
using gpu::ShaderKey;

// A zeroed key with the combiner path switched on: no stages, no final combiner words and texture
// mode 0 everywhere.
ShaderKey CombinerKey() {
    ShaderKey key;
    std::memset(static_cast<void*>(&key), 0, sizeof key);
    key.usesPixelShader = 1;
    return key;
}

size_t Count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}

TEST(RegisterCombiners, StageCountAndTheUnchangedR0) {
    ShaderKey key = CombinerKey();
    // With no stages, r0 goes straight from its starting value into the fog blend.
    EXPECT_EQ(gpu::EmitCombinerProgram(key),
              "float4 r0 = float4(0, 0, 0, 1), r1 = 0;\n"
              "float4 outc = float4(lerp(fogin.rgb, r0.rgb, fogin.a), r0.a);\n");
    // Mode 1 makes stage 0 a texture lookup, and r0.a then starts as t0.a instead of 1.
    key.textureModes = 1;
    EXPECT_EQ(
        gpu::EmitCombinerProgram(key).rfind("float4 r0 = float4(0, 0, 0, t0.a), r1 = 0;\n", 0), 0u);
    // Each stage opens one block, so counting the braces shows that 12 is cut down to 8.
    key.combinerCount = 12;
    EXPECT_EQ(Count(gpu::EmitCombinerProgram(key), "{\n"), 8u);
}

TEST(RegisterCombiners, ConstantElementsFollowTheFlags) {
    ShaderKey key = CombinerKey();
    CombinerContext context;
    context.key = &key;
    context.stage = 3;
    // In 0xC1 the low four bits are register 1 (C0) and the top three bits are mapping 6, which
    // passes the value through unchanged.
    const CombinerInput c0 = CombinerInput::FromByte(0xC1), c1 = CombinerInput::FromByte(0xC2);
    // With both flags clear, stage 3 shares elements 0 and 1 with the other stages.
    EXPECT_EQ(FormatCombinerInput(context, c0, false), "pc[0].rgb");
    EXPECT_EQ(FormatCombinerInput(context, c1, false), "pc[1].rgb");
    // Bit 12 gives C0 one element per stage, at 2 * stage, so stage 3 reads pc[6]. Bit 16 does the
    // same for C1 at 2 * stage + 1, hence pc[7].
    key.combinerCount = 1 << 12;
    EXPECT_EQ(FormatCombinerInput(context, c0, false), "pc[6].rgb");
    EXPECT_EQ(FormatCombinerInput(context, c1, false), "pc[1].rgb");
    key.combinerCount = 1 << 12 | 1 << 16;
    EXPECT_EQ(FormatCombinerInput(context, c1, false), "pc[7].rgb");
    // Stage 8 is the final combiner. It has its own pair at 16 and 17 even with both flags clear.
    context.stage = 8;
    key.combinerCount = 0;
    EXPECT_EQ(FormatCombinerInput(context, c0, false), "pc[16].rgb");
    EXPECT_EQ(FormatCombinerInput(context, c1, false), "pc[17].rgb");
}

TEST(RegisterCombiners, InputChannelsAndMappings) {
    ShaderKey key = CombinerKey();
    CombinerContext context;
    context.key = &key;
    struct Case {
        uint32_t byte;
        bool alpha;
        const char* text;
    };
    // Bits 0-3 are the register, bit 4 selects alpha and bits 5-7 the mapping. 0x6C is register 12
    // (r0) with mapping 3, giving -2x + 1. In the alpha half a clear bit 4 reads blue, not alpha;
    // in the rgb half a set bit 4 repeats alpha three times. Registers without a readable value,
    // such as 6, become zero.
    const Case cases[] = {
        {0xC8, false, "t0.rgb"},
        {0x08, false, "max(t0.rgb, 0)"},
        {0x18, true, "max(t0.a, 0)"},
        {0x08, true, "max(t0.b, 0)"},
        {0x18, false, "max(t0.aaa, 0)"},
        {0x24, false, "(1 - saturate(v0.rgb))"},
        {0x45, false, "(2 * max(v1.rgb, 0) - 1)"},
        {0x6C, false, "(-2 * max(r0.rgb, 0) + 1)"},
        {0x8D, false, "(max(r1.rgb, 0) - 0.5)"},
        {0xA3, false, "(-max(fogin.rgb, 0) + 0.5)"},
        {0xE9, false, "-t1.rgb"},
        {0xC6, false, "float4(0,0,0,0).rgb"},
        {0xC0, true, "float4(0,0,0,0).b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatCombinerInput(context, CombinerInput::FromByte(c.byte), c.alpha), c.text)
            << std::hex << c.byte;
    }
    // Register 14 is the sum of v1 and r0. The complement flags replace each term by one minus it,
    // and clampSum wraps the sum in saturate.
    context.clampSum = context.complementV1 = context.complementR0 = true;
    EXPECT_EQ(FormatCombinerInput(context, CombinerInput::FromByte(0xCE), false),
              "saturate(float4((1 - v1).rgb + (1 - r0).rgb, 0)).rgb");
}

TEST(RegisterCombiners, OutputMappings) {
    EXPECT_EQ(gpu::ApplyOutputMapping("X", 8), "(X - 0.5)");
    EXPECT_EQ(gpu::ApplyOutputMapping("X", 16), "(X * 2)");
    EXPECT_EQ(gpu::ApplyOutputMapping("X", 24), "((X - 0.5) * 2)");
    EXPECT_EQ(gpu::ApplyOutputMapping("X", 32), "(X * 4)");
    EXPECT_EQ(gpu::ApplyOutputMapping("X", 48), "(X / 2)");
    // Codes without a mapping hand the expression back as it is, without added brackets.
    for (uint32_t code : {0u, 40u, 56u}) {
        EXPECT_EQ(gpu::ApplyOutputMapping("X", code), "X");
    }
}

TEST(RegisterCombiners, MuxStageWithSignedInputs) {
    ShaderKey key = CombinerKey();
    CombinerContext context;
    context.key = &key;
    // A = t0, B = v0, C = r0, D = C0, all signed identity (mapping 6).
    const uint32_t inputs = 0xC8u << 24 | 0xC4u << 16 | 0xCCu << 8 | 0xC1u;
    // From the low end, 0x04CD0 has destination 0 for CD (no write), 0xD for AB (r1), 0xC for the
    // third result (r0), and bit 14, which selects mux instead of sum. r0 is both an input and a
    // destination, so the writes have to come after the computations.
    const std::string writes = gpu::EmitCombinerStage(context, inputs, 0x04CD0, false);
    EXPECT_EQ(context.body,
              "float3 abc = clamp((float3)(t0.rgb * v0.rgb), -1, 1);\n"
              "float3 cdc = clamp((float3)(r0.rgb * pc[0].rgb), -1, 1);\n"
              "float3 msc = clamp((float3)(((uint(r0.a * 255) & 1) == 1) ? (float3)(r0.rgb * "
              "pc[0].rgb) : (float3)(t0.rgb * v0.rgb)), -1, 1);\n");
    EXPECT_EQ(writes, "r1.rgb = abc;\nr0.rgb = msc;\n");
    // Bit 8 switches the mux test from the lowest bit of r0.a * 255 to r0.a >= 0.5. The body is
    // emptied so that the search sees this call's text alone.
    key.combinerCount = 1 << 8;
    context.body.clear();
    gpu::EmitCombinerStage(context, inputs, 0x04CD0, false);
    EXPECT_NE(context.body.find("((r0.a >= 0.5) ? "), std::string::npos);
}

TEST(RegisterCombiners, BlueToAlphaOnlyInRgbWithADestination) {
    ShaderKey key = CombinerKey();
    CombinerContext context;
    context.key = &key;
    // Bits 18 and 19 ask for blue to be copied to alpha, for the two products. AB goes to r0 and
    // CD to r1. The alpha half ignores the two flags.
    const uint32_t outputs = 1 << 18 | 1 << 19 | 0xC << 4 | 0xD;
    EXPECT_EQ(gpu::EmitCombinerStage(context, 0, outputs, true), "r0.a = aba;\nr1.a = cda;\n");
    EXPECT_EQ(gpu::EmitCombinerStage(context, 0, outputs, false),
              "r0.rgb = abc;\nr0.a = abc.b;\nr1.rgb = cdc;\nr1.a = cdc.b;\n");
    EXPECT_EQ(gpu::EmitCombinerStage(context, 0, 1 << 18 | 1 << 19, false), "");
    // Dot products, sums and a mapping that scales nothing (field 5).
    context.body.clear();
    // Bits 12 and 13 turn both products into dot products, and with bit 14 clear the third result
    // is their sum. Mapping field 5 is code 40 in the test above. The zero input word reads
    // register 0 clamped at zero throughout.
    gpu::EmitCombinerStage(context, 0, 5 << 15 | 1 << 13 | 1 << 12 | 0xC00, false);
    EXPECT_EQ(
        context.body,
        "float3 abc = clamp((float3)dot(max(float4(0,0,0,0).rgb, 0), max(float4(0,0,0,0).rgb, "
        "0)), -1, 1);\n"
        "float3 cdc = clamp((float3)dot(max(float4(0,0,0,0).rgb, 0), max(float4(0,0,0,0).rgb, "
        "0)), -1, 1);\n"
        "float3 msc = clamp((float3)(dot(max(float4(0,0,0,0).rgb, 0), max(float4(0,0,0,0).rgb, "
        "0)) + dot(max(float4(0,0,0,0).rgb, 0), max(float4(0,0,0,0).rgb, 0))), -1, 1);\n");
}

TEST(RegisterCombiners, FinalCombiner) {
    ShaderKey key = CombinerKey();
    // A is the top byte and D the lowest, and the result is D + lerp(C, B, A). Here A is the alpha
    // of fogin, B is r0, C is fogin and D is zero. G, in the second byte of the other word,
    // supplies the output alpha from r0.a.
    key.finalInputsABCD = 0x13u << 24 | 0x0Cu << 16 | 0x03u << 8 | 0x00u;
    key.finalInputsEFG = 0x1Cu << 8;
    const std::string text = gpu::EmitCombinerProgram(key);
    EXPECT_TRUE(text.ends_with(
        "float4 outc;\n"
        "outc.rgb = max(float4(0,0,0,0).rgb, 0) + lerp(max(fogin.rgb, 0), max(r0.rgb, 0), "
        "max(fogin.aaa, 0));\n"
        "outc.a = max(r0.a, 0);\n"))
        << text;
    // E and F feed the EF product; the flags shape the V1R0 sum.
    key.finalInputsABCD = 0xCFu << 24 | 0xCEu << 16;
    // E is v0 and F is v1, so A (0xCF) becomes their product. 0xE0 sets all three sum flags, which
    // B (0xCE) shows as complemented terms inside a saturate.
    key.finalInputsEFG = 0xC4u << 24 | 0xC5u << 16 | 0xE0;
    EXPECT_NE(gpu::EmitCombinerProgram(key).find(
                  "outc.rgb = max(float4(0,0,0,0).rgb, 0) + lerp(max(float4(0,0,0,0).rgb, 0), "
                  "saturate(float4((1 - v1).rgb + (1 - r0).rgb, 0)).rgb, float4(v0.rgb * "
                  "v1.rgb, 0).rgb);\n"),
              std::string::npos);
}

} // namespace
