/*
 * Checks the HLSL text that samples one texture stage, from the coordinate correction up to whole
 * stage statements. The small emitters build the pieces: EmitTexCoordMath corrects a 2D
 * coordinate, EmitTexture2DSample picks the sampling call, and EmitLookupXY and EmitLookupXYZ fit
 * a vector to the texture's kind. EmitCombinerStageLookup chooses by the stage's mode,
 * EmitFixedFunctionLookup by the bound texture. Later stages use values such as t0 and dp1
 * declared by earlier ones, so the emitted statements depend on stage order.
 */
#include "runtime/gpu/shaders/texture_sampling.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using gpu::ShaderKey;
using gpu::StageTexture;

// Every byte is cleared, padding included, so a test's result depends only on the fields it sets
// itself.
ShaderKey ZeroKey() {
    ShaderKey key;
    std::memset(static_cast<void*>(&key), 0, sizeof key);
    return key;
}

// Modes take five bits per stage: mode 5 on stage 1 is stored as 5 << 5, or 160. The old bits are
// cleared first so a test can change the mode of the same key; a mode above 31 would spill into
// the next stage.
void SetMode(ShaderKey& key, int stage, uint32_t mode) {
    key.textureModes &= ~(31u << (5 * stage));
    key.textureModes |= mode << (5 * stage);
}

TEST(TextureSampling, CoordinateCorrection) {
    // The first field is the kind (1 for 2D, 2 for volume, 3 for cube, 0 for none), the second
    // marks coordinates in texels, the third is the depth format and the fourth the flags. Texel
    // coordinates are divided by the texture size before the offset is added.
    const StageTexture plain{1, 0, 0, 0}, linear{1, 1, 0, 0}, target{1, 1, 0, 8};
    EXPECT_EQ(gpu::EmitTexCoordMath(plain, 2, "tc2.xy"), "(tc2.xy) + texsize[2].zw");
    EXPECT_EQ(gpu::EmitTexCoordMath(linear, 1, "tc1.xy / tc1.w"),
              "(tc1.xy / tc1.w) / texsize[1].xy + texsize[1].zw");
    // Flag 8 adds a shift scaled by the screen derivatives. These are taken of the corrected
    // coordinate, so its whole text appears three times.
    EXPECT_EQ(gpu::EmitTexCoordMath(target, 0, "tc0.xy"),
              "(tc0.xy) / texsize[0].xy + texsize[0].zw + rtshift[0] * (ddx((tc0.xy) / "
              "texsize[0].xy + texsize[0].zw) + ddy((tc0.xy) / texsize[0].xy + texsize[0].zw))");
}

TEST(TextureSampling, LinearProjected2DStage) {
    ShaderKey key = ZeroKey();
    key.stageTextures[1] = StageTexture{1, 1, 0, 0};
    SetMode(key, 1, 1);
    EXPECT_EQ(gpu::EmitCombinerStageLookup(key, 1),
              "float4 t1 = tex1.Sample(smp1, (tc1.xy / tc1.w) / texsize[1].xy + "
              "texsize[1].zw);\n");
}

TEST(TextureSampling, UpscaledTargetsGoThroughSpreadtap) {
    // 0x0C combines bits 4 and 8. The second check has bit 8 alone and gets a plain sample, so bit
    // 4 is what selects spreadtap.
    const StageTexture upscaled{1, 0, 0, 0x0C};
    EXPECT_EQ(gpu::EmitTexture2DSample(upscaled, 2, "uv"),
              "spreadtap(tex2, smp2, uv, spread[2], 1)");
    EXPECT_EQ(gpu::EmitTexture2DSample(StageTexture{1, 0, 0, 8}, 2, "uv"), "tex2.Sample(smp2, uv)");
}

TEST(TextureSampling, LookupsByKind) {
    const StageTexture cube{3, 0, 0, 0}, volume{2, 0, 0, 0}, none{};
    // Two components are too few for a cube or volume, so the third is filled in: 1 for a cube, 0
    // for a volume. An empty stage gives opaque black without sampling.
    EXPECT_EQ(gpu::EmitLookupXY(cube, 1, "t0.ar"), "tex1.Sample(smp1, float3(t0.ar, 1))");
    EXPECT_EQ(gpu::EmitLookupXY(volume, 1, "t0.ar"), "tex1.Sample(smp1, float3(t0.ar, 0))");
    EXPECT_EQ(gpu::EmitLookupXY(none, 1, "t0.ar"), "float4(0,0,0,1)");
    EXPECT_EQ(gpu::EmitLookupXYZ(cube, 3, "refl3"), "tex3.Sample(smp3, refl3)");
    // A 2D texture drops the third component and gets the coordinate correction, which the cube
    // lookup above does not.
    EXPECT_EQ(gpu::EmitLookupXYZ(StageTexture{1, 0, 0, 0}, 3, "refl3"),
              "tex3.Sample(smp3, ((refl3).xy) + texsize[3].zw)");
}

TEST(TextureSampling, ClipPlaneTests) {
    ShaderKey key = ZeroKey();
    SetMode(key, 1, 5);
    EXPECT_EQ(gpu::EmitCombinerStageLookup(key, 1), "float4 t1 = 0;\n"
                                                    "if (tc1.x < 0) discard;\n"
                                                    "if (tc1.y < 0) discard;\n"
                                                    "if (tc1.z < 0) discard;\n"
                                                    "if (tc1.w < 0) discard;\n");
    // Each stage has four bits, x lowest, and a set bit turns the discard from below zero to zero
    // and above. 0x5 << 4 is 0x50, so y and w keep the first form.
    key.compareMode = 0x5u << 4; // x and z of stage 1
    const std::string text = gpu::EmitCombinerStageLookup(key, 1);
    EXPECT_NE(text.find("if (tc1.x >= 0) discard;\nif (tc1.y < 0) discard;\nif (tc1.z >= 0) "),
              std::string::npos);
}

TEST(TextureSampling, DepthComparison) {
    ShaderKey key = ZeroKey();
    key.stageTextures[0] = StageTexture{1, 0, 2, 0};
    SetMode(key, 0, 2);
    EXPECT_EQ(gpu::EmitCombinerStageLookup(key, 0),
              "float4 t0 = shadow(tex0, smp0, (tc0.xy / tc0.w) + texsize[0].zw, tc0.z / tc0.w, 2, "
              "i.pos.xy, texsize[0].xy);\n");
    // The fixed-function path always projects the comparison, whatever projectedMask says.
    key.stageTextures[0].depthFormat = 1;
    EXPECT_EQ(gpu::EmitFixedFunctionLookup(key, 0),
              "float4 t0 = shadow(tex0, smp0, (tc0.xy / tc0.w) + texsize[0].zw, tc0.z / tc0.w, 1, "
              "i.pos.xy, texsize[0].xy);\n");
}

TEST(TextureSampling, DotProductModesAndMappings) {
    ShaderKey key = ZeroKey();
    for (int s = 0; s < 4; ++s) {
        key.stageTextures[s] = StageTexture{1, 0, 0, 0};
    }
    // Mode 17 only leaves its dot product in dp1 for later stages; t1 is still declared, as zero,
    // so that they can refer to it.
    SetMode(key, 1, 17);
    EXPECT_EQ(gpu::EmitCombinerStageLookup(key, 1),
              "float dp1 = dot(tc1.xyz, t0.rgb);\nfloat4 t1 = 0;\n");
    key.dotMapping = 4; // high precision: unchanged
    EXPECT_EQ(gpu::EmitCombinerStageLookup(key, 1),
              "float dp1 = dot(tc1.xyz, t0.rgb);\nfloat4 t1 = 0;\n");
    key.dotMapping = 1 << 4 | 2 << 8; // stage 2 mapping 1, stage 3 mapping 2
    // Stages 2 and 3 now read t1; with these bits at zero a stage reads t0, as above.
    key.inputTexture = 1 << 16 | 1 << 20;
    SetMode(key, 2, 11);
    // Mode 11 needs three dot products, so stage 2 also works out stage 3's, as dp2n, with stage
    // 3's coordinates and mapping.
    EXPECT_EQ(gpu::EmitCombinerStageLookup(key, 2),
              "float dp2 = dot(tc2.xyz, sbyte(t1.rgb, 128, 128, 127));\n"
              "float dp2n = dot(tc3.xyz, sbyte(t1.rgb, -0.5, 255.5, 127.5));\n"
              "float4 t2 = tex2.Sample(smp2, ((float3(dp1, dp2, dp2n)).xy) + texsize[2].zw);\n");
    key.dotMapping = 3 << 8;
    SetMode(key, 3, 12);
    // The division by dot(nrm3, nrm3) lets the normal have any nonzero length. Normal (0, 0, 2)
    // and eye (1, 0, 1) give 2 * (0, 0, 2) * 2 / 4 - (1, 0, 1), which is (-1, 0, 1).
    EXPECT_EQ(gpu::EmitCombinerStageLookup(key, 3),
              "float dp3 = dot(tc3.xyz, sbyte(t1.rgb, 0, 256, 127));\n"
              "float3 nrm3 = float3(dp1, dp2, dp3), eye3 = float3(tc1.w, tc2.w, tc3.w);\n"
              "float3 refl3 = 2 * nrm3 * dot(nrm3, eye3) / dot(nrm3, nrm3) - eye3;\n"
              "float4 t3 = tex3.Sample(smp3, ((refl3).xy) + texsize[3].zw);\n");
}

TEST(TextureSampling, BumpAndDependentModes) {
    ShaderKey key = ZeroKey();
    key.stageTextures[1] = StageTexture{3, 0, 0, 0};
    SetMode(key, 1, 7);
    // The offset from t0 goes through the 2x2 bump matrix before the lookup, and the sample is
    // then scaled by t0.r as luminance.
    EXPECT_EQ(gpu::EmitCombinerStageLookup(key, 1),
              "float2 duv1 = sbyte(t0.bgr, 0, 256, 127).xy;\n"
              "float4 t1 = tex1.Sample(smp1, float3(tc1.xy + float2(dot(bumpmat[1].xz, duv1), "
              "dot(bumpmat[1].yw, duv1)), 1));\n"
              "t1 *= bumplum[1].x * t0.r + bumplum[1].y;\n");
    SetMode(key, 1, 16);
    EXPECT_EQ(gpu::EmitCombinerStageLookup(key, 1),
              "float4 t1 = tex1.Sample(smp1, float3(t0.gb, 1));\n");
    // Modes without a lookup on this stage still declare t1, so later text that names it compiles.
    for (uint32_t mode : {8u, 18u, 31u}) {
        SetMode(key, 1, mode);
        EXPECT_EQ(gpu::EmitCombinerStageLookup(key, 1), "float4 t1 = 0;\n") << mode;
    }
}

TEST(TextureSampling, FixedFunctionLookups) {
    ShaderKey key = ZeroKey();
    key.projectedMask = 0xF;
    key.stageTextures[0] = StageTexture{1, 0, 0, 0};
    key.stageTextures[1] = StageTexture{2, 0, 0, 0};
    key.stageTextures[2] = StageTexture{3, 0, 0, 0};
    // With every projection bit set, only the 2D stage divides by w; volume and cube take xyz as
    // it is. The empty stage 3 gives white, unlike the black of EmitLookupXY, and so leaves a
    // product unchanged.
    EXPECT_EQ(gpu::EmitFixedFunctionLookup(key, 0),
              "float4 t0 = tex0.Sample(smp0, (tc0.xy / tc0.w) + texsize[0].zw);\n");
    EXPECT_EQ(gpu::EmitFixedFunctionLookup(key, 1), "float4 t1 = tex1.Sample(smp1, tc1.xyz);\n");
    EXPECT_EQ(gpu::EmitFixedFunctionLookup(key, 2), "float4 t2 = tex2.Sample(smp2, tc2.xyz);\n");
    EXPECT_EQ(gpu::EmitFixedFunctionLookup(key, 3), "float4 t3 = float4(1,1,1,1);\n");
    key.projectedMask = 0;
    // Both flag bits act together here: 8 shifts the coordinate and 4 samples it through
    // spreadtap.
    key.stageTextures[0].flags = 0x0C;
    EXPECT_EQ(gpu::EmitFixedFunctionLookup(key, 0),
              "float4 t0 = spreadtap(tex0, smp0, (tc0.xy) + texsize[0].zw + rtshift[0] * "
              "(ddx((tc0.xy) + texsize[0].zw) + ddy((tc0.xy) + texsize[0].zw)), spread[0], 1);\n");
}

} // namespace
