#pragma once

// The renderer's records of guest render targets and textures.

#include <cstdint>
#include <vector>

#include "host/d3d12/resource.h"
#include "host/d3d12/types.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/texture_format.h"

namespace gpu {

inline constexpr uint8_t TARGET_COLOUR = 0;
inline constexpr uint8_t TARGET_DEPTH = 1;

struct TargetRecord {
    host::d3d12::Ref<host::d3d12::Resource> resource;
    uint8_t kind = TARGET_COLOUR;
    uint32_t guestWidth = 0, guestHeight = 0;
    uint32_t hostWidth = 0, hostHeight = 0;
    uint32_t viewIndex = 0;
    uint32_t state = 0;
    uint32_t address = 0;
    uint32_t byteSize = 0;
    uint64_t stamp = 0;
    uint64_t hash = 0;
    bool drawnByGpu = false;
    std::vector<uint32_t> savedPixels;
    host::d3d12::Ref<host::d3d12::Resource> snapshot;
    uint32_t snapshotState = host::d3d12::RESOURCE_STATE_COPY_DEST;
    uint32_t format = host::d3d12::FORMAT_B8G8R8A8_UNORM;
    float scale = 1.0f;
    // The guest surface as last named: its format code and row pitch in bytes, which read-backs
    // write in.
    uint32_t guestFormat = 0x12;
    uint32_t guestPitch = 0;
};

// Format code and row pitch of a guest surface (the pitch from its size word, else its
// width's rows rounded to 64 bytes).
void GuestLayout(const SurfaceRef& ref, uint32_t width, uint32_t& format, uint32_t& pitch);

struct TextureRecord {
    host::d3d12::Ref<host::d3d12::Resource> resource;
    TextureDesc desc;
    uint32_t format = 0;
    uint32_t levels = 0;
    uint64_t hash = 0;
    uint64_t checkedFrame = 0;
    uint64_t paletteHash = 0;
    uint32_t state = host::d3d12::RESOURCE_STATE_COPY_DEST;
};

} // namespace gpu
