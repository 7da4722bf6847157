#pragma once

// The console's texture formats and the sizes of its textures. Pure functions of their
// arguments; every size is computed in 64 bits so that a hostile header cannot wrap it.

#include <cstdint>

namespace gpu {

enum HostKind : uint32_t {
    HOST_BGRA8 = 0,
    HOST_BC1 = 1,
    HOST_BC2 = 2,
    HOST_BC3 = 3,
    HOST_DEPTH_FLOAT = 4,
    HOST_UNKNOWN = 6, // decoded like HOST_BGRA8
};

struct FormatInfo {
    const char* name;
    uint8_t bitsPerPixel; // block bytes for the three block-compressed formats
    bool swizzled;
    bool compressed;
    bool depth;
    uint32_t hostKind;
};

// The row of a format code, or the "unknown" row. Never fails.
const FormatInfo& GetFormatInfo(uint32_t code);

struct TextureDesc {
    uint32_t data = 0; // guest address of the texel data
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t levels = 0;
    uint32_t pitch = 0; // bytes of one row of level 0
    bool cube = false;
    bool linear = false;
};

inline constexpr uint32_t HEADER_BYTES = 20;

// Decodes the five header words (common, data, lock, format, size); data_address is the Data
// word already moved into the guest view. False when the header is no texture or surface.
bool DecodeHeaderWords(const uint32_t words[5], uint32_t data_address, TextureDesc& desc);

struct LevelExtent {
    uint32_t width, height, depth;
};
LevelExtent LevelDimensions(const TextureDesc& desc, uint32_t level);

uint64_t LevelByteSize(const TextureDesc& desc, uint32_t level);
// Bytes of levels 0 to count - 1: the offset of level `count` inside a face.
uint64_t MipChainOffset(const TextureDesc& desc, uint32_t count);
// All levels of one face, rounded up to 128 bytes.
uint64_t FaceByteSize(const TextureDesc& desc);
uint64_t TextureByteSize(const TextureDesc& desc);

// Linear formats for frame buffers the game asks for in a given format.
uint32_t FrameBufferColourFormat(uint32_t code);
uint32_t FrameBufferDepthFormat(uint32_t code);

} // namespace gpu
