/*
 * Turns the five words of a guest resource header into a TextureDesc and hands out the guest bytes
 * or the size it describes. DecodeTextureHeader reads the words on each call that has an address
 * and looks them up in a small per-thread cache; on a miss it decodes them and checks the whole
 * byte range before storing the result. SurfaceSize takes the same path, while TextureBytes starts
 * from a finished description and asks for its range anew.
 */
#include "runtime/gpu/texture_header.h"

#include <array>

#include "runtime/gpu/guest_memory.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"

namespace gpu {

namespace {

// Headers decoded lately on this thread, by their words: a draw decodes the same few several
// times, and a description depends on the words alone (data in the physical window is always
// readable).
struct DecodedHeader {
    std::array<uint32_t, 5> words{};
    bool valid = false;
    TextureDesc desc;
};
constexpr size_t DECODED_SLOTS = 16; // the top four bits of a mixed word
thread_local std::array<DecodedHeader, DECODED_SLOTS> t_decoded;

// Words 1, 3 and 4 pick the slot. Headers that differ only in word 0 or 2 share one and replace
// each other, which costs a decode but gives no wrong answer, as the caller compares all five
// words.
DecodedHeader& decodedSlot(const std::array<uint32_t, 5>& words) {
    const uint32_t mixed = words[1] * 0x9E3779B1u ^ words[3] * 0x85EBCA77u ^ words[4] * 0xC2B2AE3Du;
    return t_decoded[mixed >> 28];
}

} // namespace

bool DecodeTextureHeader(uint32_t header, TextureDesc& desc) {
    if (header == 0) {
        return false;
    }
    std::array<uint32_t, 5> words;
    if (!guest::ReadBytes(header, words.data(), sizeof words)) {
        LOG_FIRST_FEW(8, 3, "gpu: resource header %08X is not in guest memory, skipped", header);
        return false;
    }
    DecodedHeader& slot = decodedSlot(words);
    if (slot.valid && slot.words == words) {
        desc = slot.desc;
        return true;
    }
    // Decoding into a local keeps desc as it was on each refusal below.
    TextureDesc decoded;
    if (!DecodeHeaderWords(words.data(), memory::PhysicalToVirtual(words[1]), decoded)) {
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
    // Stored only after the range check, so a refused header is checked again on its next use.
    slot = {words, true, decoded};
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
