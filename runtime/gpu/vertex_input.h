#pragma once

// The vertex and index input of one draw, assembled on the render thread from the device
// state's streams in guest memory: used in place, gathered per index, or converted to floats.

#include <array>
#include <cstdint>
#include <vector>

#include "runtime/gpu/vertex_layout.h"

namespace gpu {

struct DeviceState;

struct VertexInputElement {
    uint8_t format = 0; // DXGI format number
    uint8_t slot = 0;
    uint16_t offset = 0;
};

struct VertexBufferView {
    const uint8_t* address = nullptr;
    uint32_t size = 0;
    uint32_t stride = 0;
};

struct VertexInput {
    std::vector<float> convertedVertices; // one float4 per used register per vertex
    std::vector<int32_t> indices;
    uint16_t attributeMask = 0;
    uint32_t vertexCount = 0;
    uint8_t topology = 2; // 0 points, 1 lines, 2 triangles
    bool strip = false;
    bool pretransformed = false;
    uint64_t conversions = 0; // kind of register r in bits 4r to 4r + 3
    std::array<VertexInputElement, 16> attributes{};
    std::array<VertexBufferView, 16> buffers{};
    uint32_t bufferCount = 0;
    const void* indexData = nullptr;
    bool indices16 = false;
    uint32_t indexCount = 0;
    uint32_t drawVertexCount = 0;
    int32_t baseVertex = 0;
    std::array<std::vector<uint8_t>, 16> gathered;
};

// Host memory one draw may build (converted vertices, gathered vertices, index lists).
inline constexpr uint64_t MAX_DRAW_HOST_BYTES = 256ull << 20;

// With indices, count is the number of 16-bit indices; without, the vertices are start to
// start + count - 1. False when there is nothing to draw, or when the draw would read outside
// committed guest memory (logged, counted).
bool ConvertVerticesOnCpu(const DeviceState& state, uint32_t primitive, uint32_t start,
                          uint32_t count, const uint16_t* indices, VertexInput& input);

// Converts one value of a console vertex type to floats; components not written stay as they
// were. Returns the source bytes read.
uint32_t ConvertVertexValue(uint32_t type, const uint8_t* source, float out[4]);
// Source bytes ConvertVertexValue reads for a type.
uint32_t VertexValueReadBytes(uint32_t type);

} // namespace gpu
