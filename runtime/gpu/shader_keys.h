#pragma once

// The generated shaders' keys as a draw's device state makes them.

#include <array>

#include "runtime/gpu/shaders/fixed_function_key.h"
#include "runtime/gpu/shaders/shader_key.h"

namespace gpu {

struct DeviceState;

// Fills everything but unstretch. point_sprites: the draw's topology is points and point
// sprites are on.
void MakeShaderKey(ShaderKey& key, const DeviceState& state,
                   const std::array<StageTexture, 4>& stage_textures, bool point_sprites);

void MakeFixedFunctionKey(FixedFunctionKey& key, const DeviceState& state);

} // namespace gpu
