/*
 * Checks the exact HLSL text that gpu::MakePixelShader returns for small hand-built keys. A test
 * starts from an all-zero key, sets the few fields it is about, and compares the text between the
 * fog line and the alpha test, or searches the whole text for a fragment. Nothing is compiled
 * here, so a change in spacing or statement order in the generator fails these tests even when the
 * shader means the same. The last two tests cover the text rewriting that ApplyUnstretch and
 * InsertAtAnchor do on finished shader text.
 */
#include "runtime/gpu/shaders/pixel_shader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/gpu/shaders/unstretch.h"

namespace {

using gpu::ShaderKey;
using gpu::StageTexture;

// Clears the whole object with memset, padding included, so fields a test does not set are zero.
// The cast to void* keeps compilers from warning about memset on a class type.
ShaderKey ZeroKey() {
    ShaderKey key;
    std::memset(static_cast<void*>(&key), 0, sizeof key);
    return key;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}

// Everything between the fog line and the alpha test.
std::string Body(const std::string& text) {
    // Both markers must be present in the text word for word. The slice leaves them out, so
    // expected strings begin with the first statement after the fog line.
    const std::string start = "    float4 fogin = float4(fogcolor.rgb, saturate(i.fogamt));\n";
    const size_t from = text.find(start) + start.size();
    return text.substr(from, text.find("alphatest(outc.a);\n") - from);
}

TEST(PixelShader, DisabledFirstStageLeavesOnlyTheFrame) {
    ShaderKey key = ZeroKey();
    // Operation 1 ends the stage chain, so stage 1's operation 4 must leave no trace in the body.
    key.stages[0].colorOp = 1;
    key.stages[1].colorOp = 4; // never reached
    const std::string text = gpu::MakePixelShader(key);
    EXPECT_EQ(Body(text), "float4 cur = v0, tmp = 0;\n"
                          "cur.rgb = saturate(cur.rgb + v1.rgb);\n"
                          "float4 outc = float4(lerp(fogin.rgb, cur.rgb, fogin.a), cur.a);\n");
    EXPECT_EQ(Count(text, "float4 t0"), 0u);
    // The declarations do not depend on which stages run: all four textures are declared once
    // each, even with no lookup in the body.
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(Count(text, " tex" + std::to_string(s) + " : register(t"), 1u);
    }
    EXPECT_TRUE(text.ends_with("alphatest(outc.a);\noutc.rgb = saturate(outc.rgb);\nreturn "
                               "outc;\n}\n"));
}

TEST(PixelShader, DeclarationsFollowTheStageTextures) {
    ShaderKey key = ZeroKey();
    // The first value is the texture kind (1 is 2D, 2 is 3D, 3 is cube) and a nonzero third value
    // marks a depth format, which needs Texture2D<float> and a comparison sampler. Stage 3 keeps
    // kind 0 and still gets a plain Texture2D.
    key.stageTextures[0] = StageTexture{1, 0, 1, 0};
    key.stageTextures[1] = StageTexture{2, 0, 0, 0};
    key.stageTextures[2] = StageTexture{3, 0, 0, 0};
    const std::string text = gpu::MakePixelShader(key);
    EXPECT_NE(text.find("Texture2D<float> tex0 : register(t0);\nSamplerComparisonState smp0 : "
                        "register(s0);\nTexture3D tex1 : register(t1);\nSamplerState smp1 : "
                        "register(s1);\nTextureCube tex2 : register(t2);\nSamplerState smp2 : "
                        "register(s2);\nTexture2D tex3 : register(t3);\nSamplerState smp3 : "
                        "register(s3);\nfloat4 main(VOut i, bool front : SV_IsFrontFace) : "
                        "SV_Target {\n"),
              std::string::npos);
}

TEST(PixelShader, PointSpriteModeRunsStageThreeAlone) {
    ShaderKey key = ZeroKey();
    key.pointSpriteStage3 = 1;
    // Operation 2 selects the first argument, and argument 2 is the stage's texture, so c3 is just
    // t3.rgb. The alpha operation stays 0, so alpha is carried over from cur.
    key.stages[3].colorOp = 2;
    key.stages[3].colorArg1 = 2;
    key.stageTextures[3] = StageTexture{1, 0, 0, 0};
    const std::string body = Body(gpu::MakePixelShader(key));
    EXPECT_EQ(body, "float4 cur = v0, tmp = 0;\n"
                    "float4 t3 = tex3.Sample(smp3, (tc3.xy) + texsize[3].zw);\n"
                    "{ float3 c3 = saturate((t3).rgb); float c1 = saturate(cur.a); cur = "
                    "float4(c3, c1); }\n"
                    "cur.rgb = saturate(cur.rgb + v1.rgb);\n"
                    "float4 outc = float4(lerp(fogin.rgb, cur.rgb, fogin.a), cur.a);\n");
}

TEST(PixelShader, CombinerPathDeclaresEveryStage) {
    ShaderKey key = ZeroKey();
    key.usesPixelShader = 1;
    // Modes take five bits per stage, so 4 << 5 is mode 4 for stage 1, which copies tc1. The other
    // stages have mode 0 and become opaque black.
    key.textureModes = 4 << 5; // stage 1 pass-through
    key.alphaKillMask = 0xF;
    const std::string body = Body(gpu::MakePixelShader(key));
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(body.rfind("float4 t0 = float4(0,0,0,1);\nfloat4 t1 = tc1;\nfloat4 t2 = "
                         "float4(0,0,0,1);\nfloat4 t3 = float4(0,0,0,1);\nfloat4 r0 = ",
                         0),
              0u);
    // None and pass-through read no texture: no alpha kill for them.
    EXPECT_EQ(Count(body, "discard"), 0u);
    // Both stages now sample a texture, but mask 0x2 has only bit 1 set, so t1 alone is tested.
    // The kill comes after the last texture declaration and before r0 is set up.
    key.textureModes = 1 | 1 << 5;
    key.stageTextures[0] = key.stageTextures[1] = StageTexture{1, 0, 0, 0};
    key.alphaKillMask = 0x2;
    EXPECT_NE(Body(gpu::MakePixelShader(key))
                  .find("float4 t3 = float4(0,0,0,1);\nif (t1.a == 0) "
                        "discard;\nfloat4 r0"),
              std::string::npos);
}

TEST(PixelShader, FixedFunctionAlphaKillHasNoModeFilter) {
    ShaderKey key = ZeroKey();
    // No texture is bound to stage 0 and its colour argument is the running colour, yet t0 is
    // declared as opaque white and tested. The combiner path above drops the kill in the like
    // case.
    key.stages[0].colorOp = 2;
    key.stages[0].colorArg1 = 1;
    key.alphaKillMask = 1;
    EXPECT_NE(Body(gpu::MakePixelShader(key))
                  .find("float4 t0 = float4(1,1,1,1);\nif (t0.a == 0) "
                        "discard;\n{ float3 c3"),
              std::string::npos);
}

TEST(PixelShader, TwoSidedLightingPicksBackColours) {
    ShaderKey key = ZeroKey();
    EXPECT_NE(gpu::MakePixelShader(key).find("    float4 v0 = i.d0, v1 = i.d1;\n"),
              std::string::npos);
    key.twoSidedLighting = 1;
    // The misc.w line has to follow the face selection, because it replaces v1 with opaque black
    // whichever side was picked.
    EXPECT_NE(gpu::MakePixelShader(key).find(
                  "    float4 v0 = front ? i.d0 : i.b0, v1 = front ? i.d1 : i.b1;\n"
                  "    if (misc.w == 0) v1 = float4(0, 0, 0, 1);\n"),
              std::string::npos);
}

TEST(PixelShader, EqualKeysGiveIdenticalText) {
    ShaderKey a = ZeroKey(), b = ZeroKey();
    a.usesPixelShader = b.usesPixelShader = 1;
    a.combinerCount = b.combinerCount = 2;
    // The word belongs to the second combiner stage; its bytes name t0, v0, r0 and constant 0. Two
    // separate key objects show that the text depends on field values and not on where the key
    // lives.
    a.rgbInputs[1] = b.rgbInputs[1] = 0x08040C01;
    EXPECT_EQ(gpu::MakePixelShader(a), gpu::MakePixelShader(b));
}

TEST(Unstretch, PixelTextGainsTheInterpolantAndWrapsEachCoordinateOnce) {
    ShaderKey key = ZeroKey();
    const std::string plain = gpu::MakePixelShader(key);
    key.unstretch = 1;
    const std::string text = gpu::MakePixelShader(key);
    // Setting the flag in the key must equal rewriting the plain text afterwards, so the two
    // routes cannot drift apart.
    EXPECT_EQ(text, gpu::ApplyUnstretch(plain));
    EXPECT_NE(text.find("    float fogamt : TEXCOORD4;\n    noperspective float4 e : TEXCOORD5;\n"),
              std::string::npos);
    // d / g turns a distance in e into a number of pixels, and ddx(t) is the change of t per
    // pixel. With d.x = 0.5 and g.x = 0.25, t moves by 2 * ddx(t). A zero d leaves that axis
    // alone.
    EXPECT_NE(text.find("float4 unstretch(float4 t, float4 e) {\n"
                        "    float2 d = e.zw - e.xy, g = float2(ddx(e.x), ddy(e.y));\n"
                        "    return t + (d.x ? d.x / g.x * ddx(t) : 0) + (d.y ? d.y / g.y * "
                        "ddy(t) : 0);\n"
                        "}\n"
                        "float4 main(VOut i, bool front"),
              std::string::npos);
    EXPECT_NE(text.find("    float4 tc0 = unstretch(i.tc0, i.e), tc1 = unstretch(i.tc1, i.e), tc2 "
                        "= unstretch(i.tc2, i.e), tc3 = unstretch(i.tc3, i.e);\n"),
              std::string::npos);
    // Exactly four, so no coordinate is wrapped a second time.
    EXPECT_EQ(Count(text, "unstretch(i.tc"), 4u);
}

TEST(Unstretch, AnchorsAndTheirAbsence) {
    const std::string none = "float4 x = 1;\n";
    EXPECT_EQ(gpu::ApplyUnstretch(none), none);
    // Only the first occurrence is wrapped; the second stays as it was.
    std::string twice = "ab i.tc0 i.tc0";
    gpu::InsertAtAnchor(twice, "i.tc0", "[", "]");
    EXPECT_EQ(twice, "ab [i.tc0] i.tc0");
    // An anchor longer than the text cannot match, and the text must come back unchanged.
    std::string short_text = "ab";
    gpu::InsertAtAnchor(short_text, "abc", "[", "]");
    EXPECT_EQ(short_text, "ab");
}

} // namespace
