/*
 * Turns the guest bytes of one mip level into rows the host can upload. DecodeTexels first asks
 * LevelSourceRange which bytes the level needs and refuses when they run past the data; the inner
 * loops rely on that and check nothing themselves. Compressed blocks are copied, depth and YUV
 * formats have their own loops, and the other formats are mapped by RuleFor to a Rule that picks a
 * template instance from LINEAR or SWIZZLED. Swizzled levels need BuildTables to run first,
 * because the loops look up each coordinate's share of the texel index there.
 */
#include "runtime/gpu/texel_decode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "formats/bc_decode.h"
#include "runtime/gpu/swizzle.h"

namespace gpu {

namespace {

// The values index LINEAR and SWIZZLED, so they must run from 0 without gaps and Count must stay
// last. A new rule needs its own branch in Texel, otherwise the static_assert there stops the
// build.
enum class Rule {
    Grey,
    GreyAlphaSame,
    GreyAlpha,
    AlphaOnly,
    L16,
    A1555,
    X1555,
    R565,
    A4444,
    R4444,
    R5551,
    L655,
    Copy,
    CopyOpaque,
    ABGR,
    BGRA,
    RGBA,
    R8B8,
    G8B8,
    V16U16,
    Count,
};

enum class DepthRule { D24, F24, D16, F16 };

// The swizzled and linear codes of one layout share a rule, since only the addressing differs and
// the caller chooses that. An unknown code counts as 32 bits per texel, so Grey then takes the
// first of every four bytes.
Rule RuleFor(uint32_t code) {
    switch (code) {
    case 0x01:
    case 0x1B:
        return Rule::GreyAlphaSame;
    case 0x1A:
    case 0x20:
        return Rule::GreyAlpha;
    case 0x19:
    case 0x1F:
        return Rule::AlphaOnly;
    case 0x32:
    case 0x35:
        return Rule::L16;
    case 0x02:
    case 0x10:
        return Rule::A1555;
    case 0x03:
    case 0x1C:
        return Rule::X1555;
    case 0x05:
    case 0x11:
        return Rule::R565;
    case 0x04:
    case 0x1D:
        return Rule::A4444;
    case 0x39:
    case 0x3E:
        return Rule::R4444;
    case 0x38:
    case 0x3D:
        return Rule::R5551;
    case 0x27:
    case 0x37:
        return Rule::L655;
    case 0x06:
    case 0x12:
        return Rule::Copy;
    case 0x07:
    case 0x1E:
        return Rule::CopyOpaque;
    case 0x3A:
    case 0x3F:
        return Rule::ABGR;
    case 0x3B:
    case 0x40:
        return Rule::BGRA;
    case 0x3C:
    case 0x41:
        return Rule::RGBA;
    case 0x16:
    case 0x29:
        return Rule::R8B8;
    case 0x17:
    case 0x28:
        return Rule::G8B8;
    case 0x33:
    case 0x36:
        return Rule::V16U16;
    default:
        return Rule::Grey; // L8, LIN_L8, P8 without a palette and every unknown code
    }
}

// Called only for formats flagged as depth, so the default is reached by 0x2D and 0x31.
DepthRule DepthRuleFor(uint32_t code) {
    switch (code) {
    case 0x2A:
    case 0x2E:
        return DepthRule::D24;
    case 0x2B:
    case 0x2F:
        return DepthRule::F24;
    case 0x2C:
    case 0x30:
        return DepthRule::D16;
    default:
        return DepthRule::F16;
    }
}

using formats::texture::Expand4;
using formats::texture::Expand5;
using formats::texture::Expand6;

// One 32-bit store per texel.
inline void Put(uint8_t* d, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    // Blue sits in the lowest byte, so a little-endian host stores B, G, R, A in that order.
    // memcpy makes no demand on the alignment of d.
    const uint32_t v = uint32_t{b} | uint32_t{g} << 8 | uint32_t{r} << 16 | uint32_t{a} << 24;
    std::memcpy(d, &v, 4);
}

template <Rule R>
inline void Texel(const uint8_t* s, uint8_t* d) {
    if constexpr (R == Rule::Grey) {
        Put(d, s[0], s[0], s[0], 255);
    } else if constexpr (R == Rule::GreyAlphaSame) {
        Put(d, s[0], s[0], s[0], s[0]);
    } else if constexpr (R == Rule::GreyAlpha) {
        Put(d, s[0], s[0], s[0], s[1]);
    } else if constexpr (R == Rule::AlphaOnly) {
        Put(d, 255, 255, 255, s[0]);
    } else if constexpr (R == Rule::L16) {
        // Only the high byte of the 16-bit value survives in the 8-bit output.
        Put(d, s[1], s[1], s[1], 255);
    } else if constexpr (R == Rule::Copy) {
        Put(d, s[0], s[1], s[2], s[3]);
    } else if constexpr (R == Rule::CopyOpaque) {
        Put(d, s[0], s[1], s[2], 255);
    } else if constexpr (R == Rule::ABGR) {
        Put(d, s[2], s[1], s[0], s[3]);
    } else if constexpr (R == Rule::BGRA) {
        Put(d, s[3], s[2], s[1], s[0]);
    } else if constexpr (R == Rule::RGBA) {
        Put(d, s[1], s[2], s[3], s[0]);
    } else if constexpr (R == Rule::R8B8) {
        Put(d, s[0], s[0], s[1], s[1]);
    } else if constexpr (R == Rule::G8B8) {
        Put(d, s[0], s[1], s[0], s[1]);
    } else if constexpr (R == Rule::V16U16) {
        // Each 16-bit half keeps its high byte: the first half goes to red, the second to green,
        // and blue stays 0.
        Put(d, 0, s[3], s[1], 255);
    } else {
        // The 16-bit layouts are read as a little-endian word. The shifted word is passed on
        // unmasked, so the Expand functions must look at their low 4, 5 or 6 bits only. For R565,
        // 0x07E0 gives green 63 of 63, while the low five bits that blue and red see are 0.
        const uint32_t a = s[0] | (uint32_t{s[1]} << 8);
        if constexpr (R == Rule::A1555) {
            Put(d, Expand5(a), Expand5(a >> 5), Expand5(a >> 10), (a & 0x8000) ? 255 : 0);
        } else if constexpr (R == Rule::X1555) {
            Put(d, Expand5(a), Expand5(a >> 5), Expand5(a >> 10), 255);
        } else if constexpr (R == Rule::R565) {
            Put(d, Expand5(a), Expand6(a >> 5), Expand5(a >> 11), 255);
        } else if constexpr (R == Rule::A4444) {
            Put(d, Expand4(a), Expand4(a >> 4), Expand4(a >> 8), Expand4(a >> 12));
        } else if constexpr (R == Rule::R4444) {
            Put(d, Expand4(a >> 4), Expand4(a >> 8), Expand4(a >> 12), Expand4(a));
        } else if constexpr (R == Rule::R5551) {
            Put(d, Expand5(a >> 1), Expand5(a >> 6), Expand5(a >> 11), (a & 1) ? 255 : 0);
        } else {
            static_assert(R == Rule::L655);
            // The lowest five bits go to red, the middle five to green and the top six to blue.
            Put(d, Expand6(a >> 10), Expand5(a >> 5), Expand5(a), 255);
        }
    }
}

// What the loops need to know about one level. source already points at the level's first byte;
// pitch matters only to the linear loops, and d only to the swizzled ones.
struct Level {
    const uint8_t* source;
    uint8_t* out;
    uint32_t w, h, d;
    uint32_t pitch;
    uint32_t bytes_per_texel;
};

// Every rule of one- and two-byte texels copies each output bit from one source bit (or sets
// it), so a texel is the OR of one table entry per source byte.
struct ByteTables {
    uint32_t low[256];
    uint32_t high[256];
};

// Builds the tables by running Texel on each byte value with the other bytes zero. For A1555, the
// word 0x03E0 splits into low[0xE0] with the lower three green bits and high[0x03] with the upper
// two, and their OR is full green. The function-local static is filled once per rule, on first
// use, even when several threads arrive together.
template <Rule R>
const ByteTables& TablesFor() {
    static const ByteTables tables = [] {
        ByteTables t{};
        for (uint32_t b = 0; b < 256; ++b) {
            // Four bytes long because this is also instantiated for the rules that read s[2] and
            // s[3].
            const uint8_t low[4] = {static_cast<uint8_t>(b), 0, 0, 0};
            const uint8_t high[4] = {0, static_cast<uint8_t>(b), 0, 0};
            Texel<R>(low, reinterpret_cast<uint8_t*>(&t.low[b]));
            Texel<R>(high, reinterpret_cast<uint8_t*>(&t.high[b]));
        }
        return t;
    }();
    return tables;
}

template <Rule R, uint32_t BYTES>
inline void TableTexel(const ByteTables& t, const uint8_t* s, uint8_t* d) {
    uint32_t v = t.low[s[0]];
    if constexpr (BYTES == 2) {
        v |= t.high[s[1]];
    }
    std::memcpy(d, &v, 4);
}

template <Rule R, uint32_t BYTES>
void DecodeLinearFixed(const Level& l) {
    const ByteTables& t = TablesFor<R>();
    for (uint32_t y = 0; y < l.h; ++y) {
        // Each row starts from the pitch rather than from where the last one ended, which skips
        // any padding; the output rows are packed.
        const uint8_t* s = l.source + uint64_t{y} * l.pitch;
        uint8_t* d = l.out + uint64_t{y} * l.w * 4;
        for (uint32_t x = 0; x < l.w; ++x, s += BYTES, d += 4) {
            if constexpr (BYTES <= 2) {
                TableTexel<R, BYTES>(t, s, d);
            } else {
                Texel<R>(s, d);
            }
        }
    }
}

// Turns the texel size into a template constant, so the inner loop has no branch on it. One- and
// two-byte texels go through the tables, four-byte ones through Texel directly.
template <Rule R>
void DecodeLinear(const Level& l) {
    switch (l.bytes_per_texel) {
    case 1:
        DecodeLinearFixed<R, 1>(l);
        break;
    case 2:
        DecodeLinearFixed<R, 2>(l);
        break;
    default:
        DecodeLinearFixed<R, 4>(l);
        break;
    }
}

// For each axis, the index bits that every coordinate contributes. The masks are disjoint, so
// ORing one entry per axis gives the same index as SwizzledIndex.
struct SwizzleTables {
    std::vector<uint32_t> x, y, z;
};

void BuildTables(uint32_t w, uint32_t h, uint32_t d, SwizzleTables& t) {
    const SwizzleMasks masks = MakeSwizzleMasks(w, h, d);
    BuildDepositTable(w, masks.x, t.x);
    BuildDepositTable(h, masks.y, t.y);
    BuildDepositTable(d, masks.z, t.z);
}

template <Rule R, uint32_t BYTES>
void DecodeSwizzledFixed(const Level& l, const SwizzleTables& t) {
    const ByteTables& bytes = TablesFor<R>();
    uint8_t* d = l.out;
    const uint32_t* tx = t.x.data();
    const uint8_t* source = l.source;
    for (uint32_t z = 0; z < l.d; ++z) {
        for (uint32_t y = 0; y < l.h; ++y) {
            const uint32_t yz = t.y[y] | t.z[z];
            for (uint32_t x = 0; x < l.w; ++x, d += 4) {
                // In a 4 x 4 level, x = 3 gives 0b0101 and y = 1 gives 0b0010, so the texel index
                // is 7 and a two-byte texel starts at byte 14. The output just advances, row after
                // row and slice after slice.
                const uint8_t* s = source + size_t{tx[x] | yz} * BYTES;
                if constexpr (BYTES <= 2) {
                    TableTexel<R, BYTES>(bytes, s, d);
                } else {
                    Texel<R>(s, d);
                }
            }
        }
    }
}

template <Rule R>
void DecodeSwizzled(const Level& l, const SwizzleTables& t) {
    switch (l.bytes_per_texel) {
    case 1:
        DecodeSwizzledFixed<R, 1>(l, t);
        break;
    case 2:
        DecodeSwizzledFixed<R, 2>(l, t);
        break;
    default:
        DecodeSwizzledFixed<R, 4>(l, t);
        break;
    }
}

using LinearFn = void (*)(const Level&);
using SwizzledFn = void (*)(const Level&, const SwizzleTables&);

// Expands to one function pointer per Rule in enum order, so that the numeric value of a Rule is
// its slot.
template <size_t... I>
constexpr std::array<LinearFn, sizeof...(I)> LinearTable(std::index_sequence<I...>) {
    return {&DecodeLinear<static_cast<Rule>(I)>...};
}
template <size_t... I>
constexpr std::array<SwizzledFn, sizeof...(I)> SwizzledTable(std::index_sequence<I...>) {
    return {&DecodeSwizzled<static_cast<Rule>(I)>...};
}

constexpr auto LINEAR = LinearTable(std::make_index_sequence<size_t(Rule::Count)>());
constexpr auto SWIZZLED = SwizzledTable(std::make_index_sequence<size_t(Rule::Count)>());

// One 4 x 4 block of a 2D level whose width and height are multiples of 4: the swizzle's lowest
// four bits are x0, y0, x1, y1, so the block is 16 consecutive source bytes.
inline void PaletteBlock(const uint8_t* s, const uint32_t* palette, uint8_t* d, size_t row_bytes) {
    // Source offset by output row and column: column 2 sets x1 (4) and row 1 sets y0 (2), so
    // ORDER[1][2] is 6.
    static constexpr uint8_t ORDER[4][4] = {
        {0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};
    for (const auto& row : ORDER) {
        for (size_t i = 0; i < 4; ++i) {
            std::memcpy(d + 4 * i, &palette[s[row[i]]], 4);
        }
        d += row_bytes;
    }
}

void DecodePalette(const Level& l, const SwizzleTables& t, const uint32_t* palette) {
    // PaletteBlock needs the lowest four index bits to be x0, y0, x1, y1, which holds only if both
    // axes have at least two bits. Smaller mips such as 2 x 2, and volumes, take the plain loop
    // below.
    if (l.d == 1 && l.w % 4 == 0 && l.h % 4 == 0 && l.w != 0 && l.h != 0) {
        // 32 x 8 tiles: a tile reads four whole 64-byte lines of the source and writes eight
        // short rows, so neither side is fetched twice.
        constexpr uint32_t TILE_W = 32, TILE_H = 8;
        const size_t row_bytes = size_t{l.w} * 4;
        for (uint32_t ty = 0; ty < l.h; ty += TILE_H) {
            for (uint32_t tx = 0; tx < l.w; tx += TILE_W) {
                // The std::min bounds cut the tile at the level's edge, so a 4 x 4 level runs
                // through here as a single block.
                for (uint32_t y = ty; y < std::min(ty + TILE_H, l.h); y += 4) {
                    // y and x are multiples of 4 here, so their table entries have the low four
                    // bits clear and the sum points at the start of a block. The z entry is left
                    // out because the only slice contributes 0.
                    const uint8_t* rows = l.source + t.y[y];
                    uint8_t* d = l.out + y * row_bytes + size_t{tx} * 4;
                    for (uint32_t x = tx; x < std::min(tx + TILE_W, l.w); x += 4, d += 16) {
                        PaletteBlock(rows + t.x[x], palette, d, row_bytes);
                    }
                }
            }
        }
        return;
    }
    uint8_t* d = l.out;
    const uint32_t* tx = t.x.data();
    const uint8_t* source = l.source;
    for (uint32_t z = 0; z < l.d; ++z) {
        for (uint32_t y = 0; y < l.h; ++y) {
            const uint32_t yz = t.y[y] | t.z[z];
            for (uint32_t x = 0; x < l.w; ++x, d += 4) {
                std::memcpy(d, &palette[source[tx[x] | yz]], 4);
            }
        }
    }
}

float DepthValue(DepthRule rule, uint32_t word) {
    switch (rule) {
    case DepthRule::D24:
        // The depth is in the upper 24 bits. The largest value, 16777215, is still exact in a
        // float, so it gives exactly 1.0.
        return static_cast<float>(word >> 8) / 16777215.0f;
    case DepthRule::F24:
        // The upper 24 bits hold a float without its sign bit; shifting right by one puts exponent
        // and mantissa in place, and the mask clears the remains of the low byte. 0x7F000000
        // becomes 0x3F800000, which is 1.0.
        return std::bit_cast<float>((word >> 1) & 0xFFFFFF80u);
    case DepthRule::D16:
        return static_cast<float>(word & 0xFFFF) / 65535.0f;
    case DepthRule::F16:
        break;
    }
    // Four exponent and twelve mantissa bits are moved into float position and the exponent is
    // rebased by the addition. 0xFFFF becomes 0x43FFF800, which is 511.9375, so the division
    // brings the largest value to 1.0.
    return std::bit_cast<float>(((word & 0xFFFF) << 11) + 0x3C000000u) / 511.9375f;
}

// Depth texels are read with their own width, so a 16-bit surface is never read past its end.
void DecodeDepth(const Level& l, const TextureDesc& desc, const SwizzleTables* t) {
    const DepthRule rule = DepthRuleFor(desc.format);
    for (uint32_t y = 0; y < l.h; ++y) {
        for (uint32_t x = 0; x < l.w; ++x) {
            // A null t means a linear level addressed by pitch; otherwise the tables give the
            // texel index.
            const uint64_t at = t ? uint64_t{t->x[x] | t->y[y]} * l.bytes_per_texel
                                  : uint64_t{y} * l.pitch + uint64_t{x} * l.bytes_per_texel;
            // Cleared first, because a 16-bit texel fills only the lower half.
            uint32_t word = 0;
            std::memcpy(&word, l.source + at, l.bytes_per_texel == 2 ? 2 : 4);
            const float value = DepthValue(rule, word);
            std::memcpy(l.out + (uint64_t{y} * l.w + x) * 4, &value, 4);
        }
    }
}

uint8_t Clamp(int32_t v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Fixed point with 8 fraction bits. The constants fold in the offsets of 16 for y and 128 for u
// and v, plus 128 for rounding: red is 298 * (y - 16) + 409 * (v - 128) + 128. With u = v = 128, y
// = 16 gives 0 and y = 235 gives 65390 >> 8 = 255. Sums outside the byte range are left to Clamp.
void YuvPixel(int32_t y, int32_t u, int32_t v, uint8_t* d) {
    const uint8_t r = Clamp((298 * y + 409 * v - 56992) >> 8);
    const uint8_t g = Clamp((298 * y - 100 * u - 208 * v + 34784) >> 8);
    const uint8_t b = Clamp((298 * y + 516 * u - 70688) >> 8);
    Put(d, b, g, r, 255);
}

// Four source bytes make two pixels that share u and v; uyvy only says which bytes hold the luma.
void DecodeYuv(const Level& l, bool uyvy) {
    for (uint32_t y = 0; y < l.h; ++y) {
        const uint8_t* row = l.source + uint64_t{y} * l.pitch;
        uint8_t* d = l.out + uint64_t{y} * l.w * 4;
        for (uint32_t i = 0; i < l.w; i += 2) {
            const uint8_t* s = row + uint64_t{i} * 2;
            const int32_t y0 = uyvy ? s[1] : s[0];
            const int32_t u = uyvy ? s[0] : s[1];
            const int32_t y1 = uyvy ? s[3] : s[2];
            const int32_t v = uyvy ? s[2] : s[3];
            YuvPixel(y0, u, v, d + uint64_t{i} * 4);
            // With an odd width the last pair is still read whole, but its second pixel would land
            // outside the output row.
            if (i + 1 < l.w) {
                YuvPixel(y1, u, v, d + uint64_t{i + 1} * 4);
            }
        }
    }
}

bool IsYuv(uint32_t code) {
    return code == 0x24 || code == 0x25;
}

} // namespace

// DecodeTexels reads through this range, so any change to how a loop addresses its source must be
// reflected here.
SourceRange LevelSourceRange(const TextureDesc& desc, uint32_t level, uint32_t face) {
    const FormatInfo& info = GetFormatInfo(desc.format);
    const LevelExtent e = LevelDimensions(desc, level);
    uint64_t begin = MipChainOffset(desc, level);
    if (desc.cube) {
        // Each face holds a full mip chain, padded by FaceByteSize, so the level sits at the same
        // offset within every face.
        begin += uint64_t{face} * FaceByteSize(desc);
    }
    uint64_t bytes = LevelByteSize(desc, level);
    if (info.compressed) {
        // Blocks are copied as they are, whatever a size word says.
        bytes = uint64_t{info.bitsPerPixel} * std::max(1u, (e.width + 3) / 4) *
                std::max(1u, (e.height + 3) / 4) * e.depth;
    } else if (desc.linear) {
        // The last row is read as far as its last texel, which a narrow pitch may put past
        // height * pitch; a YUV pair is always read whole.
        const uint64_t row_bytes = IsYuv(desc.format) ? uint64_t{(e.width + 1) & ~1u} * 2
                                                      : uint64_t{e.width} * (info.bitsPerPixel / 8);
        // At width 100, height 2, four bytes per texel and pitch 64, height * pitch is 128, but
        // the last row ends at 64 + 400 = 464.
        bytes = std::max(bytes, uint64_t{e.height - 1} * desc.pitch + row_bytes);
    }
    return {begin, begin + bytes};
}

bool DecodeTexels(const TextureDesc& desc, uint32_t level, uint32_t face,
                  std::span<const uint8_t> data, const uint32_t* palette,
                  std::vector<uint8_t>& output, uint32_t& row_pitch) {
    const FormatInfo& info = GetFormatInfo(desc.format);
    const LevelExtent e = LevelDimensions(desc, level);
    const SourceRange range = LevelSourceRange(desc, level, face);
    // Must come before source is formed and before anything is read, as no later step checks
    // bounds.
    if (e.width == 0 || e.height == 0 || e.depth == 0 || range.end > data.size()) {
        output.clear();
        row_pitch = 0;
        return false;
    }
    const uint8_t* source = data.data() + range.begin;

    if (info.compressed) {
        row_pitch = std::max(1u, (e.width + 3) / 4) * info.bitsPerPixel;
        const uint64_t bytes = range.end - range.begin;
        output.resize(bytes);
        std::memcpy(output.data(), source, bytes);
        return true;
    }

    row_pitch = e.width * 4;
    // Every texel is written below, so a reused buffer is not cleared first.
    output.resize(uint64_t{e.width} * e.height * e.depth * 4);
    Level l{source,
            output.data(),
            e.width,
            e.height,
            e.depth,
            desc.pitch,
            std::max(1u, uint32_t{info.bitsPerPixel} / 8)};

    // Kept per thread so that the vectors reuse their storage from call to call without locking.
    // The contents belong to the previous level until BuildTables runs.
    thread_local SwizzleTables tables;
    if (info.depth) {
        if (desc.linear) {
            DecodeDepth(l, desc, nullptr);
        } else {
            BuildTables(e.width, e.height, e.depth, tables);
            DecodeDepth(l, desc, &tables);
        }
        return true;
    }
    // Has to precede the linear branch: these two codes are linear as well, and RuleFor would turn
    // them into Grey.
    if (IsYuv(desc.format)) {
        DecodeYuv(l, desc.format == 0x25);
        return true;
    }
    if (desc.linear) {
        LINEAR[size_t(RuleFor(desc.format))](l);
        return true;
    }
    BuildTables(e.width, e.height, e.depth, tables);
    if (desc.format == 0x0B && palette) {
        DecodePalette(l, tables, palette);
    } else {
        SWIZZLED[size_t(RuleFor(desc.format))](l, tables);
    }
    return true;
}

} // namespace gpu
