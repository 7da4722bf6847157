/*
 * Assembles a complete pixel shader by appending text in a fixed order: shared interface, helpers,
 * texture declarations, the opening of main, then one of two bodies. Later text uses variables
 * such as v0, v1 and fogin by name, so their declarations must be appended first. The combiner
 * body and the fixed-function body both declare outc, which the alpha test and the final hook then
 * work on.
 */
#include "runtime/gpu/shaders/pixel_shader.h"

#include "runtime/gpu/shaders/format_string.h"
#include "runtime/gpu/shaders/register_combiners.h"
#include "runtime/gpu/shaders/shader_hooks.h"
#include "runtime/gpu/shaders/stage_interface.h"
#include "runtime/gpu/shaders/texture_sampling.h"
#include "runtime/gpu/shaders/texture_stages.h"
#include "runtime/gpu/shaders/unstretch.h"

namespace gpu {
namespace {

// Texture modes that read no texture: none, pass-through, clip plane, dot product ZW and dot
// product.
constexpr uint32_t NO_TEXTURE_MODES = 1u << 0 | 1u << 4 | 1u << 5 | 1u << 10 | 1u << 17;

std::string Helpers() {
    std::string text = "\n"
                       "// unorm to byte b, less lo under 128 or hi from 128, over d\n"
                       "float3 sbyte(float3 u, float lo, float hi, float d) { float3 b = u * 255; "
                       "return (b - (b >= 128 ? hi : lo)) / d; }\n";
    text += ActiveShaderHooks().HelperFunctions();
    // spreadtap averages an n by n grid centred on uv, with w.xy as the step and w.z as n, which
    // must be at least 1 because the sum is divided by n * n; n = 3 gives offsets of -1, 0 and 1
    // steps. alphatest rounds alpha to a byte before comparing, so 0.25 is tested as 64 against
    // misc.x.
    text += "float4 spreadtap(Texture2D t, SamplerState s, float2 uv, float4 w, float m) {\n"
            "    int n = (int)w.z;\n"
            "    float4 c = 0;\n"
            "    for (int y = 0; y < n; y++) {\n"
            "        for (int x = 0; x < n; x++) {\n"
            "            float4 v = t.SampleLevel(s, uv + w.xy * (float2(x, y) - (n - 1) * 0.5), "
            "0);\n"
            "            c += float4(saturate(v.rgb * m), v.a);\n"
            "        }\n"
            "    }\n"
            "    return c / (n * n);\n"
            "}\n"
            "void alphatest(float a) {\n"
            "    int f = (int)misc.y, v = (int)round(a * 255), r = (int)misc.x;\n"
            "    bool ok = f == 0 ? false : f == 1 ? v < r : f == 2 ? v == r : f == 3 ? v <= r "
            ": f == 4 ? v > r : f == 5 ? v != r : f == 6 ? v >= r : true;\n"
            "    if (!ok) discard;\n"
            "}\n";
    return text;
}

// Declares all four stages whatever is bound, with the texture and sampler slots both equal to the
// stage number.
std::string Declarations(const ShaderKey& key) {
    std::string text;
    for (int s = 0; s < 4; ++s) {
        const StageTexture& texture = key.stageTextures[s];
        const char* texture_type = "Texture2D";
        const char* sampler_type = "SamplerState";
        // A depth format takes precedence over the kind, because comparison sampling needs a
        // comparison sampler.
        if (texture.depthFormat != 0) {
            texture_type = "Texture2D<float>";
            sampler_type = "SamplerComparisonState";
        } else if (texture.kind == 2) {
            texture_type = "Texture3D";
        } else if (texture.kind == 3) {
            texture_type = "TextureCube";
        }
        text += FormatString("%s tex%d : register(t%d);\n%s smp%d : register(s%d);\n", texture_type,
                             s, s, sampler_type, s, s);
    }
    return text;
}

// The lookups and kills must precede the combiner program: its stages can overwrite t0-t3, while
// the kill tests the alpha as sampled.
std::string CombinerBody(const ShaderKey& key) {
    const ShaderHooks& hooks = ActiveShaderHooks();
    std::string text;
    for (int s = 0; s < 4; ++s) {
        text += EmitCombinerStageLookup(key, s);
        text += hooks.AfterSampleText(key.stageTextures[s], s);
    }
    for (int s = 0; s < 4; ++s) {
        // Each stage has five bits, so stage 2 uses bits 10-14. A stage whose mode reads no
        // texture never kills, even with its mask bit set.
        const uint32_t mode = key.textureModes >> (5 * s) & 31;
        if ((key.alphaKillMask >> s & 1) && !(NO_TEXTURE_MODES >> mode & 1)) {
            text += FormatString("if (t%d.a == 0) discard;\n", s);
        }
    }
    text += EmitCombinerProgram(key);
    return text;
}

// Starts the running colour at v0 and lets each active stage combine into it. With
// pointSpriteStage3 set, stage 3 is the one stage considered.
std::string FixedFunctionBody(const ShaderKey& key) {
    const ShaderHooks& hooks = ActiveShaderHooks();
    std::string text = "float4 cur = v0, tmp = 0;\n";
    for (int n = 0; n < 4; ++n) {
        const int s = key.pointSpriteStage3 ? 3 : n;
        // The first colour operation below 2 ends the chain, so stage 2 emits nothing behind a
        // disabled stage 1.
        if (key.stages[s].colorOp < 2) {
            break;
        }
        text += EmitFixedFunctionLookup(key, s);
        text += hooks.AfterSampleText(key.stageTextures[s], s);
        if (key.alphaKillMask >> s & 1) {
            text += FormatString("if (t%d.a == 0) discard;\n", s);
        }
        text += EmitStageCombination(key.stages[s], static_cast<uint32_t>(s));
        // Without this break the loop would emit stage 3 four times.
        if (key.pointSpriteStage3) {
            break;
        }
    }
    // v1 is added after the stages and the sum clamped before fog; a fog factor of 1 keeps this
    // colour, 0 gives pure fog colour.
    text += "cur.rgb = saturate(cur.rgb + v1.rgb);\n";
    text += "float4 outc = float4(lerp(fogin.rgb, cur.rgb, fogin.a), cur.a);\n";
    return text;
}

} // namespace

std::string MakePixelShader(const ShaderKey& key) {
    std::string text = EmitVertexOutput();
    text += Helpers();
    text += Declarations(key);
    text += "float4 main(VOut i, bool front : SV_IsFrontFace) : SV_Target {\n";
    text += "    float4 tc0 = i.tc0, tc1 = i.tc1, tc2 = i.tc2, tc3 = i.tc3;\n";
    text += key.twoSidedLighting
                ? "    float4 v0 = front ? i.d0 : i.b0, v1 = front ? i.d1 : i.b1;\n"
                : "    float4 v0 = i.d0, v1 = i.d1;\n";
    // Tested at run time, so switching misc.w needs no new key.
    text += "    if (misc.w == 0) v1 = float4(0, 0, 0, 1);\n";
    text += "    float4 fogin = float4(fogcolor.rgb, saturate(i.fogamt));\n";
    text += key.usesPixelShader ? CombinerBody(key) : FixedFunctionBody(key);
    text += "alphatest(outc.a);\n";
    text += ActiveShaderHooks().FinalColour();
    text += "return outc;\n}\n";
    // Works on the finished text, so it has to come after the last append.
    if (key.unstretch) {
        text = ApplyUnstretch(std::move(text));
    }
    return text;
}

} // namespace gpu
