#pragma once

// Runs generated shaders for real: one draw into a small RGBA8 target on the first Vulkan device
// (lavapipe in tests), with the two constant buffers at bindings 0 and 1, then reads it back.
// Shaders that sample textures are refused.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace shadertest {

struct DrawDesc {
    std::vector<uint32_t> vs, gs, ps; // gs may be empty
    uint32_t attributes = 1;          // float4 attributes per vertex, locations 0 up
    std::vector<float> vertices;      // attributes x 4 floats per vertex
    uint32_t topology = 2;            // 0 points, 1 lines, 2 triangles
    uint32_t width = 8, height = 8;
    std::vector<float> vc; // up to 192 x 4
    std::vector<float> dc; // up to 2128 / 4
    float clear[4] = {1, 0, 0, 1};
};

class VulkanDraw {
public:
    // Null (with the reason) when no device is available.
    static std::unique_ptr<VulkanDraw> Create(std::string& error);
    virtual ~VulkanDraw() = default;
    // Row-major RGBA8 pixels, top row first; false with the reason on failure.
    virtual bool Draw(const DrawDesc& desc, std::vector<uint8_t>& pixels, std::string& error) = 0;
};

} // namespace shadertest
