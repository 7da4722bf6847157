// Guest texture headers and texel decoding: five header words, a level, a face and a palette
// choice, then the texel bytes.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "runtime/gpu/texel_decode.h"
#include "runtime/gpu/texture_format.h"

namespace {

// Three bytes follow the header words and are read below at offsets 20, 21 and 22.
constexpr size_t HEADER = gpu::HEADER_BYTES + 3;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < HEADER) {
        return -1;
    }
    uint32_t words[5];
    std::memcpy(words, data, sizeof words);
    gpu::TextureDesc desc;
    if (!gpu::DecodeHeaderWords(words, 0x80010000, desc)) {
        return 0;
    }
    // Level lands in 0..15 and face in 0..5 (a byte of 19 gives level 3). Neither is matched to
    // the texture described, so levels it does not have reach the decoder too.
    const uint32_t level = data[20] % 16;
    const uint32_t face = data[21] % 6;
    static uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i) {
        // An opaque grey ramp: entry 0x80 becomes 0xFF808080.
        palette[i] = 0xFF000000u | i * 0x010101u;
    }
    const std::span<const uint8_t> texels(data + HEADER, size - HEADER);
    (void)gpu::TextureByteSize(desc);
    (void)gpu::LevelDimensions(desc, level);
    (void)gpu::LevelSourceRange(desc, level, face);
    std::vector<uint8_t> output;
    uint32_t row_pitch = 0;
    // The low bit alone decides on the palette, whatever the format, so the decoder also meets a
    // null one.
    gpu::DecodeTexels(desc, level, face, texels, (data[22] & 1) ? palette : nullptr, output,
                      row_pitch);
    return 0;
}
