/*
 * Holds the table of texture formats and derives every texture size from it. DecodeHeaderWords
 * turns the guest's header words into a TextureDesc, and the size functions build on one another:
 * LevelDimensions feeds LevelByteSize, MipChainOffset sums that over the levels, and FaceByteSize
 * and TextureByteSize sum the whole chain. The linear flag decides the path in most of them,
 * because a linear texture is measured by its pitch and the others by their texels or blocks. No
 * state changes after compile time.
 */
#include "runtime/gpu/texture_format.h"

#include <algorithm>
#include <array>

#include "formats/texture_word.h"

namespace gpu {

namespace {

struct FormatRow {
    uint8_t code;
    FormatInfo info;
};

constexpr bool Y = true;
constexpr bool N = false;

// The three flags are swizzled, compressed and depth, in the order of FormatInfo. The array size
// must match the number of rows: a missing row would leave a zeroed one at the end, whose code 0
// fails the CodesAscending check.
constexpr std::array<FormatRow, 54> FORMATS{{
    {0x00, {"L8", 8, Y, N, N, HOST_BGRA8}},
    {0x01, {"AL8", 8, Y, N, N, HOST_BGRA8}},
    {0x02, {"A1R5G5B5", 16, Y, N, N, HOST_BGRA8}},
    {0x03, {"X1R5G5B5", 16, Y, N, N, HOST_BGRA8}},
    {0x04, {"A4R4G4B4", 16, Y, N, N, HOST_BGRA8}},
    {0x05, {"R5G6B5", 16, Y, N, N, HOST_BGRA8}},
    {0x06, {"A8R8G8B8", 32, Y, N, N, HOST_BGRA8}},
    {0x07, {"X8R8G8B8", 32, Y, N, N, HOST_BGRA8}},
    {0x0B, {"P8", 8, Y, N, N, HOST_BGRA8}},
    {0x0C, {"DXT1", 8, N, Y, N, HOST_BC1}},
    {0x0E, {"DXT3", 16, N, Y, N, HOST_BC2}},
    {0x0F, {"DXT5", 16, N, Y, N, HOST_BC3}},
    {0x10, {"LIN_A1R5G5B5", 16, N, N, N, HOST_BGRA8}},
    {0x11, {"LIN_R5G6B5", 16, N, N, N, HOST_BGRA8}},
    {0x12, {"LIN_A8R8G8B8", 32, N, N, N, HOST_BGRA8}},
    {0x13, {"LIN_L8", 8, N, N, N, HOST_BGRA8}},
    {0x16, {"LIN_R8B8", 16, N, N, N, HOST_BGRA8}},
    {0x17, {"LIN_G8B8", 16, N, N, N, HOST_BGRA8}},
    {0x19, {"A8", 8, Y, N, N, HOST_BGRA8}},
    {0x1A, {"A8L8", 16, Y, N, N, HOST_BGRA8}},
    {0x1B, {"LIN_AL8", 8, N, N, N, HOST_BGRA8}},
    {0x1C, {"LIN_X1R5G5B5", 16, N, N, N, HOST_BGRA8}},
    {0x1D, {"LIN_A4R4G4B4", 16, N, N, N, HOST_BGRA8}},
    {0x1E, {"LIN_X8R8G8B8", 32, N, N, N, HOST_BGRA8}},
    {0x1F, {"LIN_A8", 8, N, N, N, HOST_BGRA8}},
    {0x20, {"LIN_A8L8", 16, N, N, N, HOST_BGRA8}},
    {0x24, {"YUY2", 16, N, N, N, HOST_BGRA8}},
    {0x25, {"UYVY", 16, N, N, N, HOST_BGRA8}},
    {0x27, {"L6V5U5", 16, Y, N, N, HOST_BGRA8}},
    {0x28, {"V8U8", 16, Y, N, N, HOST_BGRA8}},
    {0x29, {"R8B8", 16, Y, N, N, HOST_BGRA8}},
    {0x2A, {"D24S8", 32, Y, N, Y, HOST_DEPTH_FLOAT}},
    {0x2B, {"F24S8", 32, Y, N, Y, HOST_DEPTH_FLOAT}},
    {0x2C, {"D16", 16, Y, N, Y, HOST_DEPTH_FLOAT}},
    {0x2D, {"F16", 16, Y, N, Y, HOST_DEPTH_FLOAT}},
    {0x2E, {"LIN_D24S8", 32, N, N, Y, HOST_DEPTH_FLOAT}},
    {0x2F, {"LIN_F24S8", 32, N, N, Y, HOST_DEPTH_FLOAT}},
    {0x30, {"LIN_D16", 16, N, N, Y, HOST_DEPTH_FLOAT}},
    {0x31, {"LIN_F16", 16, N, N, Y, HOST_DEPTH_FLOAT}},
    {0x32, {"L16", 16, Y, N, N, HOST_BGRA8}},
    {0x33, {"V16U16", 32, Y, N, N, HOST_BGRA8}},
    {0x35, {"LIN_L16", 16, N, N, N, HOST_BGRA8}},
    {0x36, {"LIN_V16U16", 32, N, N, N, HOST_BGRA8}},
    {0x37, {"LIN_L6V5U5", 16, N, N, N, HOST_BGRA8}},
    {0x38, {"R5G5B5A1", 16, Y, N, N, HOST_BGRA8}},
    {0x39, {"R4G4B4A4", 16, Y, N, N, HOST_BGRA8}},
    {0x3A, {"A8B8G8R8", 32, Y, N, N, HOST_BGRA8}},
    {0x3B, {"B8G8R8A8", 32, Y, N, N, HOST_BGRA8}},
    {0x3C, {"R8G8B8A8", 32, Y, N, N, HOST_BGRA8}},
    {0x3D, {"LIN_R5G5B5A1", 16, N, N, N, HOST_BGRA8}},
    {0x3E, {"LIN_R4G4B4A4", 16, N, N, N, HOST_BGRA8}},
    {0x3F, {"LIN_A8B8G8R8", 32, N, N, N, HOST_BGRA8}},
    {0x40, {"LIN_B8G8R8A8", 32, N, N, N, HOST_BGRA8}},
    {0x41, {"LIN_R8G8B8A8", 32, N, N, N, HOST_BGRA8}},
}};

// Neither swizzled nor compressed, so DecodeHeaderWords treats an unknown code as linear with four
// bytes per texel.
constexpr FormatInfo UNKNOWN{"unknown", 32, N, N, N, HOST_UNKNOWN};

constexpr bool CodesAscending() {
    for (size_t i = 1; i < FORMATS.size(); ++i) {
        // Equality fails too, since with a duplicate code the later row would silently win in
        // BY_CODE.
        if (FORMATS[i - 1].code >= FORMATS[i].code) {
            return false;
        }
    }
    return true;
}
static_assert(CodesAscending(), "each code once, in ascending order");

// Every draw looks formats up several times: one slot per code.
constexpr size_t CODES = 256;
// Filled with UNKNOWN first, so no slot is null and GetFormatInfo can dereference without a test.
constexpr std::array<const FormatInfo*, CODES> BY_CODE = [] {
    std::array<const FormatInfo*, CODES> table{};
    table.fill(&UNKNOWN);
    for (const FormatRow& row : FORMATS) {
        table[row.code] = &row.info;
    }
    return table;
}();

} // namespace

const FormatInfo& GetFormatInfo(uint32_t code) {
    return code < CODES ? *BY_CODE[code] : UNKNOWN;
}

// Works on a local copy, so desc is left untouched when the header is rejected.
bool DecodeHeaderWords(const uint32_t words[5], uint32_t data_address, TextureDesc& desc) {
    const uint32_t common = words[0];
    // Of bits 17 and 18, only bit 18 may be set.
    if ((common & 0x60000) != 0x40000) {
        return false;
    }
    const formats::texture::FormatWord word = formats::texture::ReadFormatWord(words[3]);
    const uint32_t size = words[4];
    TextureDesc out;
    out.data = data_address;
    out.format = word.format;
    out.cube = word.cube;
    out.levels = std::max(1u, word.levels);
    // A non-zero size word describes a linear surface and overrides the dimensions and level count
    // of the format word. Width and height are stored minus one in 12 bits each, the pitch minus
    // one in units of 64 bytes: 0x271DF27F is 640 x 480 with a pitch of 2560.
    if (size != 0) {
        out.width = (size & 0xFFF) + 1;
        out.height = ((size >> 12) & 0xFFF) + 1;
        out.pitch = ((size >> 24) + 1) * 64;
        out.depth = 1;
        out.levels = 1;
        out.linear = true;
        desc = out;
        return true;
    }
    const FormatInfo& info = GetFormatInfo(out.format);
    out.width = 1u << word.log_width;
    out.height = 1u << word.log_height;
    out.depth = word.dimensions == 3 ? 1u << word.log_depth : 1u;
    // Compressed formats carry no swizzled flag, yet must not count as linear, or their mips would
    // be sized by pitch.
    out.linear = !info.swizzled && !info.compressed;
    // 16 bits per texel and a log_width of 8 give 4096 >> 3 = 512 bytes.
    out.pitch = (static_cast<uint32_t>(info.bitsPerPixel) << word.log_width) >> 3;
    desc = out;
    return true;
}

// A linear texture has the same extent at every level. Otherwise each axis halves on its own and
// stops at 1, so level 3 of 256 x 4 is 32 x 1.
LevelExtent LevelDimensions(const TextureDesc& desc, uint32_t level) {
    if (desc.linear) {
        return {desc.width, desc.height, 1};
    }
    // Shifting a 32-bit value by 32 or more is undefined, hence the separate case.
    auto shrink = [level](uint32_t v) { return level >= 32 ? 1u : std::max(1u, v >> level); };
    return {shrink(desc.width), shrink(desc.height), shrink(desc.depth)};
}

uint64_t LevelByteSize(const TextureDesc& desc, uint32_t level) {
    if (desc.linear) {
        return uint64_t{desc.height} * desc.pitch;
    }
    const FormatInfo& info = GetFormatInfo(desc.format);
    const LevelExtent e = LevelDimensions(desc, level);
    if (info.compressed) {
        // Partial blocks count as whole ones, so a 2 x 2 mip still takes a full block.
        const uint64_t blocks_x = std::max(1u, (e.width + 3) / 4);
        const uint64_t blocks_y = std::max(1u, (e.height + 3) / 4);
        return info.bitsPerPixel * blocks_x * blocks_y * e.depth;
    }
    return uint64_t{e.width} * e.height * e.depth * info.bitsPerPixel / 8;
}

uint64_t MipChainOffset(const TextureDesc& desc, uint32_t count) {
    if (desc.linear) {
        return uint64_t{count} * desc.height * desc.pitch;
    }
    uint64_t total = 0;
    for (uint32_t level = 0; level < count; ++level) {
        total += LevelByteSize(desc, level);
    }
    return total;
}

uint64_t FaceByteSize(const TextureDesc& desc) {
    if (desc.levels == 0) {
        return 0;
    }
    // An 8 x 8 texture with 8-byte blocks and four levels sums to 32 + 8 + 8 + 8 = 56 bytes and is
    // rounded up to 128.
    return (MipChainOffset(desc, desc.levels) + 127) & ~uint64_t{127};
}

uint64_t TextureByteSize(const TextureDesc& desc) {
    // The 128-byte rounding applies only between cube faces; a plain texture ends with its last
    // level.
    return desc.cube ? 6 * FaceByteSize(desc) : MipChainOffset(desc, desc.levels);
}

// Maps swizzled codes to the linear code of the same layout. Codes that are not swizzled pass
// through, and the remaining swizzled ones become 0x1E.
uint32_t FrameBufferColourFormat(uint32_t code) {
    switch (code) {
    case 0x02:
        return 0x10;
    case 0x03:
        return 0x1C;
    case 0x05:
        return 0x11;
    case 0x06:
        return 0x12;
    case 0x07:
        return 0x1E;
    default:
        break;
    }
    if (code != 0 && !GetFormatInfo(code).swizzled) {
        return code;
    }
    return 0x1E;
}

uint32_t FrameBufferDepthFormat(uint32_t code) {
    if (code >= 0x2A && code <= 0x2D) {
        // The swizzled depth codes and their linear counterparts lie four apart in the same order,
        // so 0x2C becomes 0x30.
        return code + 4;
    }
    // Only the linear depth codes 0x2E to 0x31 can still match here.
    if (GetFormatInfo(code).depth) {
        return code;
    }
    return 0x2E;
}

} // namespace gpu
