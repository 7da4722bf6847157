#pragma once

// The texture lookup text of each pixel shader stage: the console's texture-addressing modes for
// pixel shader objects, one lookup by kind for the fixed-function stages. Linear textures are
// addressed in texels, every 2D coordinate gets the stage offset, render targets read as textures
// get the screen-pixel shift, depth textures go through shadow and upscaled targets through
// spreadtap.

#include <string>

#include "runtime/gpu/shaders/shader_key.h"

namespace gpu {

std::string EmitTexCoordMath(const StageTexture& texture, int stage, const std::string& coordinate);
std::string EmitTexture2DSample(const StageTexture& texture, int stage,
                                const std::string& coordinate);
std::string EmitCubeSample(const StageTexture& texture, int stage, const std::string& coordinate);
// A lookup with a two- or three-component coordinate, whatever the texture's kind.
std::string EmitLookupXY(const StageTexture& texture, int stage, const std::string& coordinate);
std::string EmitLookupXYZ(const StageTexture& texture, int stage, const std::string& coordinate);
// The whole line declaring t<stage> from a depth comparison.
std::string EmitShadowSample(const StageTexture& texture, int stage, const std::string& depth);

// The lines of stage `stage` for its texture mode (pixel shader objects); they declare t<stage>.
std::string EmitCombinerStageLookup(const ShaderKey& key, int stage);
// The one lookup line of a fixed-function stage.
std::string EmitFixedFunctionLookup(const ShaderKey& key, int stage);

} // namespace gpu
