/*
 * Writes the HLSL of a vertex shader that reproduces the fixed-function pipeline for one key. The
 * text is assembled in order: declarations and prologue, position, colours, texture coordinates,
 * fog and point size, then an epilogue that fills the output struct. The pieces communicate
 * through HLSL variable names, such as vp and vn for the position and normal after the wv and wvn
 * matrices, so a later piece relies on an earlier one having declared them. Pretransformed
 * vertices skip transforms and lighting and use the screen-space epilogue.
 */
#include "runtime/gpu/shaders/fixed_function_vertex.h"

#include "runtime/gpu/shaders/format_string.h"
#include "runtime/gpu/shaders/stage_interface.h"
#include "runtime/gpu/shaders/vertex_program.h"

namespace gpu {
namespace {

struct Inputs {
    uint32_t mask;
    // "i.v%d" when register r is fed, else the fallback.
    std::string Reg(int r, const char* fallback) const {
        return (mask >> r & 1) ? FormatString("i.v%d", r) : std::string(fallback);
    }
};

// Source 1 the diffuse register, 2 the specular one, anything else (or an unfed register) the
// material.
std::string MaterialSource(const Inputs& in, uint32_t source, const char* material) {
    if (source == 1 && (in.mask >> 3 & 1)) {
        return "i.v3";
    }
    if (source == 2 && (in.mask >> 4 & 1)) {
        return "i.v4";
    }
    return material;
}

// Emits one light as a braced block, so its local names can repeat for the next light. A light
// owns seven consecutive constants in lt: diffuse, specular, ambient, position with range in w,
// direction with the cone exponent in w, attenuation, and the cone limits. Light 2 therefore
// starts at lt[14]. The block adds to la, ld and ls, which LitColours declares.
std::string Light(int light, uint32_t kind, bool specular) {
    const int b = 7 * light;
    std::string text = "    {\n        float3 l;\n        float att = 1;\n";
    // A directional light has no distance, so att stays 1.
    if (kind == 3) {
        text += FormatString("        l = -normalize(lt[%d].xyz);\n", b + 4);
    } else {
        text += FormatString("        float3 d = lt[%d].xyz - vp;\n        float dist = "
                             "length(d);\n        l = d / max(dist, 1e-6);\n",
                             b + 3);
        text += FormatString("        att = dist > lt[%d].w ? 0 : 1 / max(lt[%d].x + lt[%d].y * "
                             "dist + lt[%d].z * dist * dist, 1e-6);\n",
                             b + 3, b + 5, b + 5, b + 5);
    }
    if (kind == 2) {
        text += FormatString("        float rho = dot(-l, normalize(lt[%d].xyz));\n", b + 4);
        // Full strength inside the inner limit x, none at or beyond the outer limit y, a power
        // curve between. With limits 0.9 and 0.7, rho 0.8 and exponent 1, the factor is 0.5.
        text += FormatString("        att *= rho > lt[%d].x ? 1 : rho <= lt[%d].y ? 0 : "
                             "pow(saturate((rho - lt[%d].y) / (lt[%d].x - lt[%d].y)), lt[%d].w);\n",
                             b + 6, b + 6, b + 6, b + 6, b + 6, b + 4);
    }
    // Ambient is attenuated but does not depend on nl, so surfaces facing away still receive it.
    text += FormatString("        la += att * lt[%d].rgb;\n", b + 2);
    text += "        float nl = dot(vn, l);\n";
    text += FormatString("        ld += att * lt[%d].rgb * max(nl, 0);\n", b);
    if (specular) {
        text += FormatString("        if (nl > 0) ls += att * lt[%d].rgb * pow(max(dot(vn, "
                             "normalize(l + eye)), 0), mat[4].x);\n",
                             b + 1);
    }
    text += "    }\n";
    return text;
}

std::string LitColours(const Inputs& in, const FixedFunctionKey& key) {
    const uint32_t bits = key.lightingBits;
    const bool specular = (bits >> 1 & 1) != 0;
    std::string text = "    float4 md = " + MaterialSource(in, bits >> 8 & 3, "mat[0]") +
                       ", ms = " + MaterialSource(in, bits >> 10 & 3, "mat[2]") +
                       ", ma = " + MaterialSource(in, bits >> 12 & 3, "mat[1]") +
                       ", me = " + MaterialSource(in, bits >> 14 & 3, "mat[3]") + ";\n";
    text += "    float3 la = 0, ld = 0, ls = 0;\n";
    text += (bits >> 2 & 1) ? "    float3 eye = -normalize(vp);\n"
                            : "    float3 eye = float3(0, 0, 1);\n";
    for (int light = 0; light < 8; ++light) {
        // Kind 0 marks a disabled light, which adds no text at all.
        const uint32_t kind = key.lightKinds >> (2 * light) & 3;
        if (kind != 0) {
            text += Light(light, kind, specular);
        }
    }
    // Alpha comes from the diffuse source alone; lights change only the colour.
    text += "    oD0 = float4(me.rgb + ma.rgb * (amb.rgb + la) + md.rgb * ld, md.a);\n";
    text += specular ? "    oD1 = float4(ms.rgb * ls, ms.a);\n" : "    oD1 = float4(0,0,0,0);\n";
    return text;
}

std::string TexCoord(const Inputs& in, int s, uint32_t k, bool pretransformed) {
    const std::string source = in.Reg(9 + static_cast<int>(k & 3), "float4(0,0,0,1)");
    const uint32_t generation = k >> 4 & 7;
    const uint32_t count = k >> 8 & 7;
    // With neither generation nor a matrix, the input register passes through untouched.
    if (pretransformed || (generation == 0 && count == 0)) {
        return FormatString("    oT%d = %s;\n", s, source.c_str());
    }
    std::string g;
    if (generation == 1) {
        g = "float4(vn, 1)";
    } else if (generation == 2) {
        g = "float4(vp, 1)";
    } else if (generation == 3) {
        g = "float4(reflect(normalize(vp), vn), 1)";
    } else {
        // Shorter coordinates get a 1 right after their last component, so the matrix row that
        // follows acts as the translation: two components become (u, v, 1, 0).
        switch (k >> 12 & 7) {
        case 1:
            g = FormatString("float4(%s.x, 1, 0, 0)", source.c_str());
            break;
        case 2:
            g = FormatString("float4(%s.xy, 1, 0)", source.c_str());
            break;
        case 3:
            g = FormatString("float4(%s.xyz, 1)", source.c_str());
            break;
        default:
            g = source;
            break;
        }
    }
    if (count == 0) {
        return FormatString("    oT%d = %s;\n", s, g.c_str());
    }
    std::string text = FormatString("    {\n        float4 tc = mul(%s, tm[%d]);\n", g.c_str(), s);
    if (k >> 11 & 1) {
        // Projection moves the last transformed component into w: count 3 selects tc[2], and
        // counts above 4 are held at tc[3]. A count of 0 has already returned, so the subtraction
        // cannot wrap.
        text += FormatString("        oT%d = float4(tc.xy, tc.z, tc[%u]);\n", s,
                             (count < 4 ? count : 4) - 1);
    } else {
        text +=
            FormatString("        oT%d = float4(tc.xy, %s, 1);\n", s, count >= 3 ? "tc.z" : "0");
    }
    text += "    }\n";
    return text;
}

// Finishes a transformed vertex. On a 640 wide target with surf.w at 0, a vertex landing at x =
// 639.5 is moved to the right edge by setting cp.x to cp.w; the bottom edge works likewise. This
// has to precede the push, which would shift the compared position. The push is scaled by cp.w so
// that it survives the perspective divide as a fixed pixel distance.
const char* const CLIP_SPACE_EPILOGUE =
    "\n"
    "    VOut o;\n"
    "    // like the pretransformed ones, target sized passes end half a console pixel short of "
    "the "
    "far edges\n"
    "    float2 sp = (float2(cp.x, -cp.y) / cp.w + 1) * 0.5 * surf.xy;\n"
    "    if (surf.w == 0 && abs(sp.x - (surf.x - 0.5)) < 1e-3) cp.x = cp.w;\n"
    "    if (surf.w == 0 && abs(sp.y - (surf.y - 0.5)) < 1e-3) cp.y = -cp.w;\n"
    "    cp.xy += float2(2.0 / 64 / surf.x, -2.0 / 64 / surf.y) * cp.w;  // the pretransformed "
    "path's 1/64 pixel push\n"
    "    o.pos = cp;\n"
    "    o.d0 = saturate(oD0);\n"
    "    o.d1 = saturate(oD1);\n"
    "    o.b0 = o.d0;\n"
    "    o.b1 = o.d1;\n"
    "    o.tc0 = oT0;\n"
    "    o.tc1 = oT1;\n"
    "    o.tc2 = oT2;\n"
    "    o.tc3 = oT3;\n"
    "    o.fogamt = fogfactor(abs(cp.z));\n"
    "    o.psize = oPts.x;\n"
    "    return o;\n"
    "}\n";

} // namespace

std::string MakeFixedFunctionVertexShader(uint32_t attribute_mask, bool pretransformed,
                                          uint64_t conversions, const FixedFunctionKey& key) {
    const Inputs in{attribute_mask & 0xFFFF};
    std::string text = EmitVertexOutput();
    text += VertexPrelude();
    text += EmitVertexInputs(attribute_mask, conversions);
    text += VertexRegisterPrologue();

    const std::string position = in.Reg(0, "float4(0,0,0,1)");
    if (pretransformed) {
        text += "    float4 rhw = " + position + ";\n";
        // The fourth input component is the reciprocal of w: 0.5 gives w = 2. Zero becomes 1 to
        // avoid dividing by it.
        text += "    float w = rhw.w == 0 ? 1 : 1 / rhw.w;\n";
        text += "    oPos = float4(rhw.xy, rhw.z / surf.z, w);\n";
    } else {
        text += "    float4 ip = float4(" + position + ".xyz, 1);\n";
        text += "    float4 cp = mul(ip, wvp);\n";
        text += "    float3 vp = mul(ip, wv).xyz;\n";
        // The zero in w keeps the matrix translation out of the normal.
        text +=
            "    float3 vn = mul(float4(" + in.Reg(2, "float4(0,0,0,0)") + ".xyz, 0), wvn).xyz;\n";
        if (key.lightingBits >> 3 & 1) {
            // A zero normal, as from an unfed register 2, is left alone because normalising it
            // would divide by zero.
            text += "    vn = dot(vn, vn) > 0 ? normalize(vn) : vn;\n";
        }
    }

    // Lighting needs vp and vn, which the pretransformed branch never declares. Unlit vertices
    // without colours fall back to white diffuse and zero specular.
    if (!pretransformed && (key.lightingBits & 1) != 0) {
        text += LitColours(in, key);
    } else {
        text += "    oD0 = " + in.Reg(3, "float4(1,1,1,1)") + ";\n";
        text += "    oD1 = " + in.Reg(4, "float4(0,0,0,0)") + ";\n";
    }
    text += "    oB0 = oD0;\n    oB1 = oD1;\n";

    for (int s = 0; s < 4; ++s) {
        text += TexCoord(in, s, key.texCoordBits[s], pretransformed);
    }
    text += "    oFog = " + in.Reg(5, "float4(0,0,0,0)") + ";\n";
    text += "    oPts = " + in.Reg(6, "pts") + ".xxxx;\n";

    if (pretransformed) {
        text += ScreenSpaceEpilogue();
    } else {
        // Scales point size by target height over the square root of a quadratic in distance. With
        // ptscale.xyz (0, 0, 1), distance 10 and height 480 the factor is 48. The lower bound
        // keeps the root finite.
        text += "    if (ptscale.w != 0) oPts *= surf.y * rsqrt(max(dot(ptscale.xyz, float3(1, "
                "length(vp), dot(vp, vp))), 1e-12));\n";
        text += CLIP_SPACE_EPILOGUE;
    }
    return text;
}

} // namespace gpu
