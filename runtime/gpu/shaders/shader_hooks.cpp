/*
 * Supplies the default text for each hook: one extra constant, the shadow comparison helper, a
 * neutral sample scale and a final colour clamp. The remaining hooks return empty text, which adds
 * nothing to the shader.
 */
#include "runtime/gpu/shaders/shader_hooks.h"

namespace gpu {

ShaderHooks::~ShaderHooks() = default;

std::string ShaderHooks::ExtraConstants() const {
    return "    float4 ext;\n";
}

std::string ShaderHooks::HelperFunctions() const {
    // The depth is scaled to 0..1 before the comparison; with fmt 2, a z of 32767.5 becomes 0.5.
    return "// the sampler compares, a linear filter blends the four results like the console "
           "does\n"
           "float4 shadow(Texture2D<float> t, SamplerComparisonState s, float2 uv, float z, int "
           "fmt, float2 px, float2 size) {\n"
           "    float mx = fmt == 2 ? 65535.0 : 16777215.0;\n"
           "    return t.SampleCmpLevelZero(s, uv, clamp(z, 0, mx) / mx).xxxx;\n"
           "}\n";
}

std::string ShaderHooks::SampleScale(const StageTexture&) const {
    return "1";
}

std::string ShaderHooks::TexCoordText(const StageTexture&, int, const std::string&) const {
    return {};
}

std::string ShaderHooks::AfterSampleText(const StageTexture&, int) const {
    return {};
}

std::string ShaderHooks::FinalColour() const {
    return "outc.rgb = saturate(outc.rgb);\n";
}

// Built on the first call, after which every caller shares the same object.
const ShaderHooks& ActiveShaderHooks() {
    static const ShaderHooks hooks;
    return hooks;
}

} // namespace gpu
