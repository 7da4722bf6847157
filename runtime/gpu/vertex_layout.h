#pragma once

// Vertex input as the console describes it: declaration words or an FVF code, turned into 16
// input registers with their stream, offset and console vertex type.

#include <array>
#include <cstdint>

namespace gpu {

struct VertexAttribute {
    int32_t stream = -1; // -1: register not used
    uint32_t offset = 0;
    uint32_t type = 0; // console vertex type code; 0 = none set
};

struct VertexLayout {
    std::array<VertexAttribute, 16> attributes{};
    // Vertex size of each stream as described; a non-zero stride in the device state wins.
    std::array<uint32_t, 16> strides{};
};

// Host input format (a DXGI format number), conversion kind and host bytes of a console type.
struct VertexTypeFormat {
    uint8_t format = 0;
    uint8_t conversion = 0;
    uint8_t bytes = 0;
};

// All three 0 for a type without a host format.
VertexTypeFormat VertexTypeInfo(uint32_t type);
// Bytes one value of the type takes in guest memory.
uint32_t VertexTypeSourceBytes(uint32_t type);
// Resets the layout and fills it for a fixed-function vertex format.
void LayoutFromFvf(uint32_t fvf, VertexLayout& layout);

// DXGI format numbers the vertex input uses.
namespace dxgi {
inline constexpr uint8_t R32G32B32A32_FLOAT = 2;
inline constexpr uint8_t R32G32B32_FLOAT = 6;
inline constexpr uint8_t R16G16B16A16_SNORM = 13;
inline constexpr uint8_t R16G16B16A16_SINT = 14;
inline constexpr uint8_t R32G32_FLOAT = 16;
inline constexpr uint8_t R8G8B8A8_UNORM = 28;
inline constexpr uint8_t R16G16_SNORM = 37;
inline constexpr uint8_t R16G16_SINT = 38;
inline constexpr uint8_t R32_FLOAT = 41;
inline constexpr uint8_t R32_UINT = 42;
inline constexpr uint8_t R8G8_UNORM = 49;
inline constexpr uint8_t R16_SNORM = 58;
inline constexpr uint8_t R16_SINT = 59;
inline constexpr uint8_t R8_UNORM = 61;
inline constexpr uint8_t B8G8R8A8_UNORM = 87;
} // namespace dxgi

} // namespace gpu
