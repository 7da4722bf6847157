#pragma once

// The console's fixed-function transform, lighting, texture coordinates, fog and point size as a
// generated vertex shader (vs_5_0, entry "main"), sharing the frame of translated programs.

#include <cstdint>
#include <string>

#include "runtime/gpu/shaders/fixed_function_key.h"

namespace gpu {

// attribute_mask, pretransformed and conversions are those of the draw's vertex input.
std::string MakeFixedFunctionVertexShader(uint32_t attribute_mask, bool pretransformed,
                                          uint64_t conversions, const FixedFunctionKey& key);

} // namespace gpu
