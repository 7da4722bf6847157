#pragma once

// Guest resource headers read from guest memory. A header is refused, with a counted log line,
// when it is not readable or when the texture it describes would not lie inside the committed
// console-memory window; callers then skip the resource.

#include <cstdint>
#include <span>

#include "runtime/gpu/backend.h"
#include "runtime/gpu/texture_format.h"

namespace gpu {

// False (desc untouched) for address 0, a header that is no texture or surface, or a refused one.
bool DecodeTextureHeader(uint32_t header, TextureDesc& desc);
// The same for the guest header address held at *header (the first word of a SurfaceRef).
bool DecodeTextureHeader(const uint32_t* header, TextureDesc& desc);

// The guest bytes of a decoded texture, from desc.data over TextureByteSize; empty when they
// are not readable.
std::span<const uint8_t> TextureBytes(const TextureDesc& desc);

// 640 by 480 when the surface's header address is 0 or its header does not decode.
void SurfaceSize(const SurfaceRef& surface, uint32_t& width, uint32_t& height);

} // namespace gpu
