#pragma once

// The fixed points at which the shader generators ask for extra text. One constant default
// instance serves the whole process; the generators always go through it.

#include <string>

#include "runtime/gpu/shaders/shader_key.h"

namespace gpu {

class ShaderHooks {
public:
    virtual ~ShaderHooks();
    // Inside cbuffer DC between wvp and spread; anything but the default line moves every later
    // member, and the constant filler must agree.
    virtual std::string ExtraConstants() const;
    // Pixel shader helpers after sbyte: the shadow helper by default.
    virtual std::string HelperFunctions() const;
    // The colour multiplier of spreadtap.
    virtual std::string SampleScale(const StageTexture& texture) const;
    // When not empty, the whole cube-map lookup expression.
    virtual std::string TexCoordText(const StageTexture& texture, int stage,
                                     const std::string& coordinate) const;
    // Appended after each stage's lookup lines.
    virtual std::string AfterSampleText(const StageTexture& texture, int stage) const;
    // After the alpha test, before the return.
    virtual std::string FinalColour() const;
};

// The process's hooks.
const ShaderHooks& ActiveShaderHooks();

} // namespace gpu
