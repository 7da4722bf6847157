#pragma once

// The pixel half of the console GPU state, captured in a ShaderKey, as the HLSL text of one pixel
// shader (ps_5_0, entry "main"). Equal keys give identical text.

#include <string>

#include "runtime/gpu/shaders/shader_key.h"

namespace gpu {

std::string MakePixelShader(const ShaderKey& key);

} // namespace gpu
