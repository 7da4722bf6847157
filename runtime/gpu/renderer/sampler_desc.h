#pragma once

// Sampler descriptions from a stage's texture stage states, and the test that lets a draw whose
// coordinates all lie inside the texture clamp instead of wrapping.

#include <cstdint>

#include "host/d3d12/types.h"
#include "runtime/gpu/shaders/shader_key.h"

namespace gpu {

struct DeviceState;
struct VertexInput;

// view_mips: mip levels of the stage's view; anisotropic_setting: the setting (0 off);
// depth_linear: the device filters depth formats linearly (else depth compares are nearest).
host::d3d12::SamplerDesc StageSampler(const DeviceState& state, uint32_t stage,
                                      const StageTexture& texture, uint32_t view_mips,
                                      bool in_range, uint32_t anisotropic_setting,
                                      bool depth_linear);

// Every two-float attribute of every vertex lies within [-0.0001, 1.0001]; false without any.
bool CoordinatesInRange(const VertexInput& input);

} // namespace gpu
