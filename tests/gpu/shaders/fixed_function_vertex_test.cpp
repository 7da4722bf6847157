/*
 * Checks generated shader source by searching it for exact pieces; nothing is compiled. The vertex
 * tests pass an attribute mask, a pretransformed flag and a key to MakeFixedFunctionVertexShader,
 * and bit n of the mask decides whether register v<n> may be read or a fallback takes its place.
 * Spaces and line breaks are part of the match, so a change of layout alone fails these tests.
 */
#include "runtime/gpu/shaders/fixed_function_vertex.h"

#include <gtest/gtest.h>

#include "runtime/gpu/shaders/point_sprite.h"
#include "runtime/gpu/shaders/stage_interface.h"

namespace {

using gpu::FixedFunctionKey;
using gpu::MakeFixedFunctionVertexShader;

bool Has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

TEST(FixedFunctionVertex, PretransformedKeepsScreenPositionWithReciprocalW) {
    // Screen positions must not go through the matrix again. Their fourth component is 1/w, so 0.5
    // gives w = 2, and a 0 gives 1 to avoid the division.
    const FixedFunctionKey key{};
    const std::string text = MakeFixedFunctionVertexShader(0x1, true, 0, key);
    EXPECT_TRUE(Has(text, "    float4 rhw = i.v0;\n"
                          "    float w = rhw.w == 0 ? 1 : 1 / rhw.w;\n"
                          "    oPos = float4(rhw.xy, rhw.z / surf.z, w);\n"));
    EXPECT_TRUE(Has(text, "    o.fogamt = fogfactor(oFog.x);\n"));
    EXPECT_FALSE(Has(text, "mul(ip, wvp)"));
}

TEST(FixedFunctionVertex, UnlitColoursAndFallbacks) {
    const FixedFunctionKey key{};
    // Mask 0x1 feeds only the position, so diffuse falls back to white, specular to black, the
    // normal to zero and the point size to the constant.
    std::string text = MakeFixedFunctionVertexShader(0x1, false, 0, key);
    EXPECT_TRUE(Has(text, "    oD0 = float4(1,1,1,1);\n    oD1 = float4(0,0,0,0);\n"
                          "    oB0 = oD0;\n    oB1 = oD1;\n"));
    EXPECT_TRUE(Has(text, "    float3 vn = mul(float4(float4(0,0,0,0).xyz, 0), wvn).xyz;\n"));
    EXPECT_TRUE(Has(text, "    oFog = float4(0,0,0,0);\n    oPts = pts.xxxx;\n"));
    // 0x79 sets bits 0, 3, 4, 5 and 6, which feeds both colours, fog and point size from the
    // vertex.
    text = MakeFixedFunctionVertexShader(0x79, false, 0, key);
    EXPECT_TRUE(Has(text, "    oD0 = i.v3;\n    oD1 = i.v4;\n"));
    EXPECT_TRUE(Has(text, "    oFog = i.v5;\n    oPts = i.v6.xxxx;\n"));
}

TEST(FixedFunctionVertex, LightKindsEmitTheirOwnLines) {
    FixedFunctionKey key{};
    key.lightingBits = 1;
    key.lightKinds = 3; // light 0 directional
    std::string text = MakeFixedFunctionVertexShader(0x5, false, 0, key);
    // The stored direction is negated to get the vector towards the light. A directional light has
    // no distance, so no attenuation line may appear.
    EXPECT_TRUE(Has(text, "        l = -normalize(lt[4].xyz);\n"));
    EXPECT_FALSE(Has(text, "        att ="));
    EXPECT_FALSE(Has(text, "rho"));
    key.lightKinds = 1 << 2; // light 1 point
    text = MakeFixedFunctionVertexShader(0x5, false, 0, key);
    // A light takes seven entries of lt: light 1 starts at 7, so lt[10] is its entry 3, and light
    // 7 starts at 49, so lt[53] is its entry 4.
    EXPECT_TRUE(Has(text, "        float3 d = lt[10].xyz - vp;\n"));
    // Beyond the range in lt[10].w the light gives nothing. The floor of 1e-6 prevents a division
    // by zero when all three factors are 0.
    EXPECT_TRUE(Has(text,
                    "        att = dist > lt[10].w ? 0 : 1 / max(lt[12].x + lt[12].y * dist + "
                    "lt[12].z * dist * dist, 1e-6);\n"));
    EXPECT_FALSE(Has(text, "rho"));
    key.lightKinds = 2 << 14; // light 7 spot
    key.lightingBits = 1 | 2;
    text = MakeFixedFunctionVertexShader(0x5, false, 0, key);
    EXPECT_TRUE(Has(text, "        float rho = dot(-l, normalize(lt[53].xyz));\n"));
    // The cone is full above lt[55].x and dark at or below lt[55].y. With limits 0.9 and 0.5, a
    // rho of 0.7 gives 0.5, raised to the power in lt[53].w.
    EXPECT_TRUE(Has(text, "        att *= rho > lt[55].x ? 1 : rho <= lt[55].y ? 0 : "
                          "pow(saturate((rho - lt[55].y) / (lt[55].x - lt[55].y)), lt[53].w);\n"));
    EXPECT_TRUE(Has(text, "        if (nl > 0) ls += att * lt[50].rgb * pow(max(dot(vn, "
                          "normalize(l + eye)), 0), mat[4].x);\n"));
    EXPECT_TRUE(Has(text, "    oD1 = float4(ms.rgb * ls, ms.a);\n"));
}

TEST(FixedFunctionVertex, LightingWithoutLightsIsEmissivePlusAmbient) {
    FixedFunctionKey key{};
    key.lightingBits = 1 | 8 | (1 << 8) | (2 << 12); // normalise; diffuse from v3, ambient from v4
    const std::string text = MakeFixedFunctionVertexShader(0x1D, false, 0, key);
    // A zero normal is left as it is, because normalising it would divide by zero.
    EXPECT_TRUE(Has(text, "    vn = dot(vn, vn) > 0 ? normalize(vn) : vn;\n"));
    // With no light kinds set, la, ld and ls stay 0, so the sum reduces to emissive plus ambient,
    // and alpha still comes from the diffuse source.
    EXPECT_TRUE(Has(text,
                    "    float4 md = i.v3, ms = mat[2], ma = i.v4, me = mat[3];\n"
                    "    float3 la = 0, ld = 0, ls = 0;\n"
                    "    float3 eye = float3(0, 0, 1);\n"
                    "    oD0 = float4(me.rgb + ma.rgb * (amb.rgb + la) + md.rgb * ld, md.a);\n"
                    "    oD1 = float4(0,0,0,0);\n"));
    // A source register that is not fed falls back to the material.
    const std::string unfed = MakeFixedFunctionVertexShader(0x1, false, 0, key);
    EXPECT_TRUE(Has(unfed, "    float4 md = mat[0], ms = mat[2], ma = mat[1], me = mat[3];\n"));
}

TEST(FixedFunctionVertex, TextureCoordinateGenerationAndTransforms) {
    // The low digit of bits picks the coordinate set and the next one the generation. Bits 8 to 10
    // hold the transform count, bit 11 projection and bits 12 up the component count. For 0x2A00
    // that is two components, a count of 2 and projection, so the divisor is tc[1]. 0x4F00 has a
    // count of 7, which still ends at tc[3].
    struct Case {
        uint32_t bits;
        const char* text;
    };
    const Case cases[] = {
        {0x0001, "    oT0 = i.v10;\n"},
        {0x0020, "    oT0 = float4(vp, 1);\n"},
        {0x0010, "    oT0 = float4(vn, 1);\n"},
        {0x0030, "    oT0 = float4(reflect(normalize(vp), vn), 1);\n"},
        {0x0A00 | 0x2000, "    {\n        float4 tc = mul(float4(i.v9.xy, 1, 0), tm[0]);\n"
                          "        oT0 = float4(tc.xy, tc.z, tc[1]);\n    }\n"},
        {0x0300 | 0x3000, "        oT0 = float4(tc.xy, tc.z, 1);\n"},
        {0x0200 | 0x1000, "    {\n        float4 tc = mul(float4(i.v9.x, 1, 0, 0), tm[0]);\n"
                          "        oT0 = float4(tc.xy, 0, 1);\n    }\n"},
        {0x0F00 | 0x4000, "    {\n        float4 tc = mul(i.v9, tm[0]);\n"
                          "        oT0 = float4(tc.xy, tc.z, tc[3]);\n    }\n"},
        {0x0052 | 0x3000, "    oT0 = float4(float4(0,0,0,1).xyz, 1);\n"},
    };
    for (const Case& c : cases) {
        FixedFunctionKey key{};
        key.texCoordBits[0] = c.bits;
        // 0x601 feeds v0, v9 and v10, so the case that asks for set 2 gets the constant (0,0,0,1).
        const std::string text = MakeFixedFunctionVertexShader(0x601, false, 0, key);
        EXPECT_TRUE(Has(text, c.text)) << std::hex << c.bits;
        // Pretransformed vertices pass the set through untouched.
        const std::string pre = MakeFixedFunctionVertexShader(0x601, true, 0, key);
        EXPECT_FALSE(Has(pre, "tm[0]")) << std::hex << c.bits;
    }
}

TEST(FixedFunctionVertex, TransformedFogUsesAbsoluteClipDepth) {
    const FixedFunctionKey key{};
    // 0x21 feeds the fog register too, yet for transformed vertices the fog factor comes from
    // depth and oFog is only passed along.
    const std::string text = MakeFixedFunctionVertexShader(0x21, false, 0, key);
    EXPECT_TRUE(Has(text, "    oFog = i.v5;\n"));
    EXPECT_TRUE(Has(text, "    o.fogamt = fogfactor(abs(cp.z));\n"));
    EXPECT_FALSE(Has(text, "fogfactor(oFog.x)"));
    // A ptscale.w of 0 keeps the size unscaled. Otherwise it shrinks with distance, and the floor
    // of 1e-12 keeps rsqrt away from zero.
    EXPECT_TRUE(Has(text, "    if (ptscale.w != 0) oPts *= surf.y * rsqrt(max(dot(ptscale.xyz, "
                          "float3(1, length(vp), dot(vp, vp))), 1e-12));\n\n    VOut o;\n"));
    EXPECT_TRUE(Has(text, "    o.b0 = o.d0;\n    o.b1 = o.d1;\n"));
}

TEST(PointSpriteGeometry, CornersAndSpriteCoordinates) {
    const std::string text = gpu::MakePointSpriteGeometryShader();
    // The shared output declarations must come first, since main uses VOut.
    EXPECT_EQ(text.rfind(gpu::EmitVertexOutput(), 0), 0u);
    EXPECT_TRUE(Has(text, "\n[maxvertexcount(4)]\nvoid main(point VOut v[1], inout "
                          "TriangleStream<VOut> strip) {\n"));
    // Bit 0 of i gives u and bit 1 gives v, so the corners run (0,0), (1,0), (0,1), (1,1), the
    // order a four-vertex strip needs. Only tc3 is replaced, matching the key, which keeps stage 3
    // for point sprites.
    EXPECT_TRUE(Has(text, "        if (pts.w != 0) o.tc3 = float4((i & 1) ? 1 : 0, (i & 2) ? 1 : "
                          "0, 1, 1);\n        strip.Append(o);\n"));
}

} // namespace
