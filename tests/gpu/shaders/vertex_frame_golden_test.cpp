// The fixed text around every generated vertex shader, written out line by line: the functions
// under test are compared with it, never with themselves.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/gpu/shaders/vertex_program.h"

namespace {

// A newline first, then each line ended by a newline.
std::string Lines(const std::vector<std::string>& lines) {
    // Lines({"a", "b"}) gives "\na\nb\n", and an empty list still gives the lone first newline.
    std::string text = "\n";
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

TEST(VertexFrameGolden, Prelude) {
    // Neighbouring literals with no comma between them join into one element, so a long shader
    // line can be wrapped here, while a comma lost between two lines would glue them together
    // without a newline. The helpers' corner cases are pinned too: mac_mul gives 0 wherever a
    // factor is 0, even against infinity, and magclamp turns 0 into the small positive bound,
    // since 0 < 0 is false. For ilu_log(12), log2 is about 3.585, so the exponent is 3 and the
    // mantissa 12 / 8 = 1.5.
    const std::string golden = Lines({
        "float4 mac_mul(float4 a, float4 b) { return (a == 0 || b == 0) ? (float4)0 : a * b; }",
        "int mac_arl(float v) { return (int)floor(v + 1e-3); }",
        "// magnitude clamped between 1 / 2^64 and 2^64, sign kept",
        "float magclamp(float v) { float m = clamp(abs(v), 5.42101e-20, 1.84467e+19); return v < 0 "
        "? -m : m; }",
        "float4 ilu_rcp(float v) { return (1.0 / v).xxxx; }",
        "float4 ilu_rcc(float v) { return magclamp(1.0 / v).xxxx; }",
        "float4 ilu_rsq(float v) { return v == 0 ? (1.#INF).xxxx : (rsqrt(abs(v))).xxxx; }",
        "// 2^floor(v), fraction, 2^v",
        "float4 ilu_exp(float v) {",
        "    float whole = floor(v);",
        "    return float4(exp2(whole), v - whole, exp2(v), 1);",
        "}",
        "// exponent, mantissa, log2 of |v|; zero logs to negative infinity",
        "float4 ilu_log(float v) {",
        "    float mag = abs(v), l2 = log2(mag), ex = floor(l2);",
        "    return mag == 0 ? float4(-1.#INF, 1, -1.#INF, 1) : float4(ex, mag / exp2(ex), l2, 1);",
        "}",
        "// power clamped to 128 less 1/256",
        "float4 ilu_lit(float4 s) {",
        "    const float cap = 127.99609375;",
        "    float diffuse = max(s.x, 0);",
        "    float spec = exp2(clamp(s.w, -cap, cap) * log2(max(s.y, 0)));",
        "    return float4(1, diffuse, diffuse > 0 ? spec : 0, 1);",
        "}",
        "float fogfactor(float d) {",
        "    if (fogp.w == 3) return (fogp.y - d) / (fogp.y - fogp.x);",
        "    if (fogp.w == 1) return exp(-d * fogp.z);",
        "    if (fogp.w == 2) return exp(-(d * fogp.z) * (d * fogp.z));",
        "    return 1;",
        "}",
    });
    // The whole string has to match, so a changed space or shader comment fails just as changed
    // arithmetic does.
    EXPECT_EQ(gpu::VertexPrelude(), golden);
}

TEST(VertexFrameGolden, RegisterPrologue) {
    // Every register starts with a value, so a program that leaves an output unwritten still hands
    // a defined one to the epilogue: (0, 0, 0, 1) for oD0, oB0 and the four oT, 1 for oPts. The
    // temporaries end at R11 because number 12 stands for oPos.
    const std::string golden = Lines({
        "    int a0 = 0;",
        "    // precise: EQUAL depth passes need bit exact positions",
        "    precise float4 R0 = 0, R1 = 0, R2 = 0, R3 = 0, R4 = 0, R5 = 0, R6 = 0, R7 = 0, R8 = "
        "0, "
        "R9 = 0, R10 = 0, R11 = 0;",
        "    precise float4 oPos = 0;",
        "    float4 oD0 = float4(0, 0, 0, 1), oD1 = 0, oB0 = float4(0, 0, 0, 1), oB1 = 0, oFog = "
        "0, "
        "oPts = 1;",
        "    float4 oT0 = float4(0, 0, 0, 1), oT1 = float4(0, 0, 0, 1), oT2 = float4(0, 0, 0, 1), "
        "oT3 = float4(0, 0, 0, 1);",
    });
    EXPECT_EQ(gpu::VertexRegisterPrologue(), golden);
}

TEST(VertexFrameGolden, ScreenSpaceEpilogue) {
    // Order matters in this text. p.w is clamped first, because q.xyz is multiplied by it to
    // cancel the rasterizer's later divide by w. The edge snap comes before the 1/64 push, which
    // would otherwise carry a position out of the 1e-3 window: with surf.x at 640, an x of 639.5
    // becomes 640, then 640.015625, and q.x lands just above 1. The last brace closes a function
    // that this text does not open.
    const std::string golden = Lines({
        "    VOut o;",
        "    precise float4 p = oPos;",
        "    p.w = magclamp(p.w);",
        "    precise float4 q;",
        "    // full screen passes drawn half a pixel up-left for the console's integer pixel "
        "centers stop half a pixel short",
        "    // of the far edges on D3D12's, which upscaled leaves the last host columns and rows "
        "undrawn",
        "    // surf.w set: a point, which stays put since pulled out it would leave the target",
        "    if (surf.w == 0 && abs(p.x - (surf.x - 0.5)) < 1e-3) p.x = surf.x;",
        "    if (surf.w == 0 && abs(p.y - (surf.y - 0.5)) < 1e-3) p.y = surf.y;",
        "    // upscaled, a host pixel centre can fall exactly on a quad's left or top edge (scale "
        "* "
        "x ends in .5): its texture",
        "    // coordinate is then a texel boundary that rounds either way, so a point sampled "
        "atlas "
        "shows the texel beside the",
        "    // glyph (Kestrin Ovar's font cells have opaque borders). A 1/64 console pixel push "
        "right and down keeps the",
        "    // centres off the edges; every draw moves alike, so depth-equal passes still meet.",
        "    p.xy += 1.0 / 64;",
        "    q.x = p.x * 2 / surf.x - 1;",
        "    q.y = 1 - p.y * 2 / surf.y;",
        "    q.z = p.z * surf.z;",
        "    q.xyz *= p.w;",
        "    q.w = p.w;",
        "    o.pos = q;",
        "    o.d0 = saturate(oD0);",
        "    o.d1 = saturate(oD1);",
        "    o.b0 = saturate(oB0);",
        "    o.b1 = saturate(oB1);",
        "    o.tc0 = oT0;",
        "    o.tc1 = oT1;",
        "    o.tc2 = oT2;",
        "    o.tc3 = oT3;",
        "    o.fogamt = fogfactor(oFog.x);",
        "    o.psize = oPts.x;",
        "    return o;",
        "}",
    });
    EXPECT_EQ(gpu::ScreenSpaceEpilogue(), golden);
}

} // namespace
