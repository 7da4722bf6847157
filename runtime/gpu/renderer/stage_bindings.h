#pragma once

// A draw's resolved texture stages: what each of the four stages samples and how.

#include <array>
#include <cstdint>

#include "host/d3d12/types.h"
#include "runtime/gpu/shaders/shader_key.h"

namespace host::d3d12 {
class Resource;
}

namespace gpu {

struct StageBindings {
    std::array<StageTexture, 4> stageTextures{};
    std::array<host::d3d12::ShaderResourceViewDesc, 4> views{};
    std::array<host::d3d12::Resource*, 4> resources{};
    std::array<uint8_t, 4> usesTarget{};
    std::array<float, 4> ratio{};
    std::array<float, 4> scale{1.0f, 1.0f, 1.0f, 1.0f};
};

} // namespace gpu
