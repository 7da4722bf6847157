/*
 * Builds the HLSL text that samples each pixel shader stage's texture and leaves the result in t0
 * to t3. EmitCombinerStageLookup goes by the stage's mode in the ShaderKey and
 * EmitFixedFunctionLookup by texture kind, and both rely on the same coordinate and shadow
 * builders. Combiner stages refer to each other by name, through t and dp variables, so their
 * lines must be emitted in ascending stage order. The active shader hooks can replace a cube
 * sample and supply the scale for upscaled targets.
 */
#include "runtime/gpu/shaders/texture_sampling.h"

#include "runtime/gpu/shaders/format_string.h"
#include "runtime/gpu/shaders/shader_hooks.h"

namespace gpu {
namespace {

constexpr uint8_t KIND_2D = 1, KIND_VOLUME = 2, KIND_CUBE = 3;

// Each stage has five bits, stage 0 lowest, so stage 2 sits in bits 10 to 14.
uint32_t ModeOf(const ShaderKey& key, int stage) {
    return key.textureModes >> (5 * stage) & 31;
}

// The stage whose colour a bump, dot-product or dependent mode reads.
uint32_t SourceStage(const ShaderKey& key, int stage) {
    // Only stages 2 and 3 carry a selector, at bits 16 to 19 and 20 to 23; the others read t0.
    if (stage == 2) {
        return key.inputTexture >> 16 & 15;
    }
    if (stage == 3) {
        return key.inputTexture >> 20 & 15;
    }
    return 0;
}

std::string MappedVector(const ShaderKey& key, int stage, uint32_t source) {
    // Mappings start at stage 1 in the lowest four bits, so stage 3 reads bits 8 to 11. Stage 0
    // and codes above 3 take the colour unmapped.
    const uint32_t mapping = stage >= 1 ? key.dotMapping >> (4 * (stage - 1)) & 15 : 0;
    switch (mapping) {
    case 1:
        return FormatString("sbyte(t%u.rgb, 128, 128, 127)", source);
    case 2:
        return FormatString("sbyte(t%u.rgb, -0.5, 255.5, 127.5)", source);
    case 3:
        return FormatString("sbyte(t%u.rgb, 0, 256, 127)", source);
    default:
        return FormatString("t%u.rgb", source);
    }
}

// The dot product gets its own variable because later stages combine it: stage 1 with source 0 and
// mapping 0 gives float dp1 = dot(tc1.xyz, t0.rgb);
std::string DpLine(const ShaderKey& key, int stage) {
    return FormatString("float dp%d%s = dot(tc%d.xyz, %s);\n", stage, "", stage,
                        MappedVector(key, stage, SourceStage(key, stage)).c_str());
}

std::string Assign(int stage, const std::string& value) {
    return FormatString("float4 t%d = %s;\n", stage, value.c_str());
}

} // namespace

std::string EmitTexCoordMath(const StageTexture& texture, int stage,
                             const std::string& coordinate) {
    // The parentheses make the division apply to the whole coordinate, which may itself be an
    // expression: on a linear texture, tc0.xy / tc0.w becomes (tc0.xy / tc0.w) / texsize[0].xy +
    // texsize[0].zw.
    std::string a = "(" + coordinate + ")";
    if (texture.linear) {
        a += FormatString(" / texsize[%d].xy", stage);
    }
    a += FormatString(" + texsize[%d].zw", stage);
    if (texture.flags & STAGE_RENDER_TARGET) {
        // ddx plus ddy is the coordinate's change for one pixel right and one down, so the shift
        // counts in screen pixels at any texture scale. The sum has no outer parentheses and has
        // to be used as a function argument.
        return a + FormatString(" + rtshift[%d] * (", stage) + "ddx(" + a + ") + ddy(" + a + ")" +
               ")";
    }
    return a;
}

// Expects a coordinate already passed through EmitTexCoordMath, since neither branch scales or
// offsets it.
std::string EmitTexture2DSample(const StageTexture& texture, int stage,
                                const std::string& coordinate) {
    if (texture.flags & STAGE_UPSCALED) {
        return FormatString("spreadtap(tex%d, smp%d, %s, spread[%d], %s)", stage, stage,
                            coordinate.c_str(), stage,
                            ActiveShaderHooks().SampleScale(texture).c_str());
    }
    return FormatString("tex%d.Sample(smp%d, %s)", stage, stage, coordinate.c_str());
}

std::string EmitCubeSample(const StageTexture& texture, int stage, const std::string& coordinate) {
    std::string hooked = ActiveShaderHooks().TexCoordText(texture, stage, coordinate);
    // Text from the hook replaces the whole sample expression, not just the coordinate; an empty
    // string selects the plain sample.
    if (!hooked.empty()) {
        return hooked;
    }
    return FormatString("tex%d.Sample(smp%d, %s)", stage, stage, coordinate.c_str());
}

std::string EmitLookupXY(const StageTexture& texture, int stage, const std::string& coordinate) {
    // The third component is filled with 1 for a cube, so the direction can't be the zero vector,
    // and with 0 for a volume.
    switch (texture.kind) {
    case KIND_CUBE:
        return EmitCubeSample(texture, stage, "float3(" + coordinate + ", 1)");
    case KIND_VOLUME:
        return FormatString("tex%d.Sample(smp%d, float3(%s, 0))", stage, stage, coordinate.c_str());
    case KIND_2D:
        return EmitTexture2DSample(texture, stage, EmitTexCoordMath(texture, stage, coordinate));
    default:
        return "float4(0,0,0,1)";
    }
}

std::string EmitLookupXYZ(const StageTexture& texture, int stage, const std::string& coordinate) {
    switch (texture.kind) {
    case KIND_CUBE:
        return EmitCubeSample(texture, stage, coordinate);
    case KIND_VOLUME:
        return FormatString("tex%d.Sample(smp%d, %s)", stage, stage, coordinate.c_str());
    case KIND_2D:
        return EmitTexture2DSample(texture, stage,
                                   EmitTexCoordMath(texture, stage, "(" + coordinate + ").xy"));
    default:
        return "float4(0,0,0,1)";
    }
}

std::string EmitShadowSample(const StageTexture& texture, int stage, const std::string& depth) {
    const std::string uv =
        EmitTexCoordMath(texture, stage, FormatString("tc%d.xy / tc%d.w", stage, stage));
    return FormatString("float4 t%d = shadow(tex%d, smp%d, ", stage, stage, stage) + uv +
           FormatString(", %s, %d, i.pos.xy, texsize[%d].xy);\n", depth.c_str(),
                        texture.depthFormat, stage);
}

std::string EmitCombinerStageLookup(const ShaderKey& key, int s) {
    const StageTexture& texture = key.stageTextures[s];
    const std::string tc = FormatString("tc%d", s);
    const char* t = tc.c_str();
    const uint32_t k = SourceStage(key, s);
    std::string text;
    switch (ModeOf(key, s)) {
    case 0:
        return Assign(s, "float4(0,0,0,1)");
    case 1:
        return Assign(s, EmitLookupXY(texture, s, FormatString("%s.xy / %s.w", t, t)));
    case 2:
        if (texture.depthFormat != 0) {
            return EmitShadowSample(texture, s, FormatString("%s.z / %s.w", t, t));
        }
        return Assign(s, EmitLookupXYZ(texture, s, FormatString("%s.xyz / %s.w", t, t)));
    case 3:
        return Assign(s, EmitLookupXYZ(texture, s, tc + ".xyz"));
    case 4:
        return Assign(s, tc);
    case 5:
        text = Assign(s, "0");
        for (int c = 0; c < 4; ++c) {
            // Bit 4s + c picks the test for component c: set discards at zero and above, clear
            // discards below zero. For stage 1, bit 5 governs tc1.y.
            const bool set = (key.compareMode >> (4 * s + c) & 1) != 0;
            text += FormatString("if (%s.%c %s 0) discard;\n", t, "xyzw"[c], set ? ">=" : "<");
        }
        return text;
    case 6:
    case 7:
        // After the .bgr swizzle, .xy holds the source's blue and green, in that order.
        text = FormatString("float2 duv%d = sbyte(t%u.bgr, 0, 256, 127).xy;\n", s, k);
        text += Assign(s, EmitLookupXY(texture, s,
                                       FormatString("%s.xy + float2(dot(bumpmat[%d].xz, duv%d), "
                                                    "dot(bumpmat[%d].yw, duv%d))",
                                                    t, s, s, s, s)));
        // Mode 7 is mode 6 plus luminance: the source's red scales all four channels, so this line
        // must follow the declaration of t.
        if (ModeOf(key, s) == 7) {
            text += FormatString("t%d *= bumplum[%d].x * t%u.r + bumplum[%d].y;\n", s, s, k, s);
        }
        return text;
    case 9:
        // Needs the previous stage's dp, which modes 10 and 17 declare while setting their own t
        // to 0; stage 2 looks up at (dp1, dp2).
        return DpLine(key, s) +
               Assign(s, EmitLookupXY(texture, s, FormatString("float2(dp%d, dp%d)", s - 1, s)));
    case 10:
    case 17:
        return DpLine(key, s) + Assign(s, "0");
    case 11:
        text = DpLine(key, s);
        // The third component is the next stage's dot product, computed early; the n keeps it
        // apart from the dp declared just above. Mapping and source are fixed to stage 3, so the
        // mode fits stage 2 only, giving float3(dp1, dp2, dp2n).
        text += FormatString("float dp%d%s = dot(tc%d.xyz, %s);\n", s, "n", s + 1,
                             MappedVector(key, 3, SourceStage(key, 3)).c_str());
        return text +
               Assign(s, EmitLookupXYZ(texture, s,
                                       FormatString("float3(dp%d, dp%d, dp%dn)", s - 1, s, s)));
    case 12:
        text = DpLine(key, s);
        // Three dot products form the normal, and the w components of the three coordinates form
        // the eye vector. Dividing by dot(nrm, nrm) makes the reflection right for a normal of any
        // non-zero length.
        text += FormatString("float3 nrm%d = float3(dp%d, dp%d, dp%d), eye%d = float3(tc%d.w, "
                             "tc%d.w, tc%d.w);\n",
                             s, s - 2, s - 1, s, s, s - 2, s - 1, s);
        text += FormatString("float3 refl%d = 2 * nrm%d * dot(nrm%d, eye%d) / dot(nrm%d, nrm%d) - "
                             "eye%d;\n",
                             s, s, s, s, s, s, s);
        return text + Assign(s, EmitLookupXYZ(texture, s, FormatString("refl%d", s)));
    case 13:
    case 14:
        return DpLine(key, s) +
               Assign(s, EmitLookupXYZ(texture, s,
                                       FormatString("float3(dp%d, dp%d, dp%d)", s - 2, s - 1, s)));
    case 15:
        return Assign(s, EmitLookupXY(texture, s, FormatString("t%u.ar", k)));
    case 16:
        return Assign(s, EmitLookupXY(texture, s, FormatString("t%u.gb", k)));
    default: // BRDF, reflect with a constant eye and undefined codes
        return Assign(s, "0");
    }
}

std::string EmitFixedFunctionLookup(const ShaderKey& key, int s) {
    const StageTexture& texture = key.stageTextures[s];
    if (texture.depthFormat != 0) {
        return EmitShadowSample(texture, s, FormatString("tc%d.z / tc%d.w", s, s));
    }
    switch (texture.kind) {
    case KIND_CUBE: {
        const std::string hooked =
            ActiveShaderHooks().TexCoordText(texture, s, FormatString("tc%d.xyz", s));
        if (!hooked.empty()) {
            return Assign(s, hooked);
        }
        return FormatString("float4 t%d = tex%d.Sample(smp%d, tc%d.xyz);\n", s, s, s, s);
    }
    case KIND_2D: {
        // Only this branch consults projectedMask; cube and volume coordinates go in undivided.
        const std::string coordinate =
            EmitTexCoordMath(texture, s,
                             (key.projectedMask >> s & 1) ? FormatString("tc%d.xy / tc%d.w", s, s)
                                                          : FormatString("tc%d.xy", s));
        if (texture.flags & STAGE_UPSCALED) {
            return FormatString("float4 t%d = spreadtap(tex%d, smp%d, %s, spread[%d], %s);\n", s, s,
                                s, coordinate.c_str(), s,
                                ActiveShaderHooks().SampleScale(texture).c_str());
        }
        return FormatString("float4 t%d = tex%d.Sample(smp%d, %s);\n", s, s, s, coordinate.c_str());
    }
    case KIND_VOLUME:
        return FormatString("float4 t%d = tex%d.Sample(smp%d, tc%d.xyz);\n", s, s, s, s);
    default:
        // White, where the combiner path gives black: multiplying by it leaves the other factor
        // unchanged.
        return FormatString("float4 t%d = float4(1,1,1,1);\n", s);
    }
}

} // namespace gpu
