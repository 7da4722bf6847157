#include "runtime/gpu/texture_header.h"

#include "runtime/gpu/guest_memory.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"

namespace gpu {

bool DecodeTextureHeader(uint32_t header, TextureDesc& desc) {
    if (header == 0) {
        return false;
    }
    uint32_t words[5];
    if (!guest::ReadBytes(header, words, sizeof words)) {
        LOG_FIRST_FEW(8, 3, "gpu: resource header %08X is not in guest memory, skipped", header);
        return false;
    }
    TextureDesc decoded;
    if (!DecodeHeaderWords(words, memory::PhysicalToVirtual(words[1]), decoded)) {
        return false;
    }
    const uint64_t bytes = TextureByteSize(decoded);
    if (!InPhysicalWindow(decoded.data, bytes) ||
        guest::ReadableBytes(decoded.data, bytes) == nullptr) {
        LOG_FIRST_FEW(8, 3,
                      "gpu: resource %08X (format %02X, %ux%ux%u, %u levels, pitch %u) would "
                      "read %llu bytes at %08X outside console memory, skipped",
                      header, decoded.format, decoded.width, decoded.height, decoded.depth,
                      decoded.levels, decoded.pitch, static_cast<unsigned long long>(bytes),
                      decoded.data);
        return false;
    }
    desc = decoded;
    return true;
}

bool DecodeTextureHeader(const uint32_t* header, TextureDesc& desc) {
    return header != nullptr && DecodeTextureHeader(*header, desc);
}

std::span<const uint8_t> TextureBytes(const TextureDesc& desc) {
    const uint64_t bytes = TextureByteSize(desc);
    const uint8_t* p = guest::ReadableBytes(desc.data, bytes);
    if (p == nullptr) {
        return {};
    }
    return {p, static_cast<size_t>(bytes)};
}

void SurfaceSize(const SurfaceRef& surface, uint32_t& width, uint32_t& height) {
    TextureDesc desc;
    if (!DecodeTextureHeader(&surface.header, desc)) {
        width = 640;
        height = 480;
        return;
    }
    width = desc.width;
    height = desc.height;
}

} // namespace gpu
