/*
 * Runs the texture-header decoder, the write stamps, the CPU copies, the texel decoder and the
 * state mirror on real guest memory. A test typically allocates console memory, builds a header
 * that points at it, and passes the header's guest address to the code under test, which finds the
 * texels through it. Copies and stamps share state: a successful copy raises the stamp of the
 * destination's data. The mirror test also depends on the selected edition tables, so its call
 * without a selection has to come first.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/gpu/cpu_copy.h"
#include "runtime/gpu/d3d/hook_globals.h"
#include "runtime/gpu/d3d/sync_state_mirror.h"
#include "runtime/gpu/device_state.h"
#include "runtime/gpu/guest_tables.h"
#include "runtime/gpu/swizzle.h"
#include "runtime/gpu/texel_decode.h"
#include "runtime/gpu/texture_header.h"
#include "runtime/gpu/write_stamps.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace gpu {
namespace {

class GuestResources : public GuestSpace {};

// Fills in the header address alone; the zero data, format and size words mean that the code under
// test has to get the description from guest memory.
SurfaceRef Ref(uint32_t header) {
    return {header, 0, 0, 0};
}

TEST_F(GuestResources, HeadersDecodeFromGuestMemory) {
    const uint32_t data = Contiguous(640 * 480 * 4);
    // Both log sizes are zero, so the dimensions come from the size word, where the pitch is
    // stored in units of 64 bytes less one: 2560 / 64 - 1 = 39.
    const uint32_t h = Header(data, FormatWord(0x12, 0, 0), SizeWord(640, 480, 2560));
    TextureDesc desc;
    ASSERT_TRUE(DecodeTextureHeader(h, desc));
    EXPECT_EQ(desc.data, data);
    EXPECT_EQ(desc.pitch, 2560u);
    const uint32_t* first = &h;
    EXPECT_TRUE(DecodeTextureHeader(first, desc));
    EXPECT_EQ(TextureBytes(desc).size(), 640u * 480 * 4);

    uint32_t w = 0, hgt = 0;
    SurfaceSize(Ref(h), w, hgt);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(hgt, 480u);
    SurfaceSize(SurfaceRef{}, w, hgt);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(hgt, 480u);
    // The size word is zero here, so the dimensions come from the log sizes: 2^5 = 32 by 2^4 = 16.
    const uint32_t small = Header(data, FormatWord(0x06, 5, 4));
    SurfaceSize(Ref(small), w, hgt);
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(hgt, 16u);
}

// The header keeps its address while its words change, so a result remembered by address alone
// would fail here.
TEST_F(GuestResources, AHeaderRewrittenInPlaceDecodesToItsNewWords) {
    const uint32_t data = Contiguous(640 * 480 * 4);
    const uint32_t h = Header(data, FormatWord(0x12, 0, 0), SizeWord(640, 480, 2560));
    TextureDesc desc;
    ASSERT_TRUE(DecodeTextureHeader(h, desc));
    EXPECT_EQ(desc.width, 640u);
    // The same data, format and size words under a vertex buffer's common word: no texture.
    const uint32_t vertex_buffer = 0x00010001;
    // Replaces the first word only; the type it carries is enough to refuse a header whose other
    // words still describe a valid texture.
    std::memcpy(memory::GuestBase() + h, &vertex_buffer, 4);
    EXPECT_FALSE(DecodeTextureHeader(h, desc));
    const uint32_t words[5] = {0x00040001, memory::PhysicalAddress(data), 0, FormatWord(0x06, 5, 4),
                               0};
    std::memcpy(memory::GuestBase() + h, words, sizeof words);
    ASSERT_TRUE(DecodeTextureHeader(h, desc));
    EXPECT_EQ(desc.format, 0x06u);
    EXPECT_EQ(desc.width, 32u);
    EXPECT_EQ(desc.height, 16u);
    // Words that no longer describe readable texels are refused again, not taken from before.
    const uint32_t beyond = memory::PhysicalAddress(data) + 64 * 1024 * 1024 - 64;
    // Replaces the Data word, 4 bytes into the header. The texture now starts at most 64 bytes
    // before the 64 MB mark, while 32 x 16 texels of 4 bytes need 2048.
    std::memcpy(memory::GuestBase() + h + 4, &beyond, 4);
    EXPECT_FALSE(DecodeTextureHeader(h, desc));
}

TEST_F(GuestResources, BadHeadersAreRefused) {
    const uint32_t data = Contiguous(4096);
    TextureDesc desc;
    // A marker value: a refused decode must leave the caller's description untouched, which is
    // checked after each case.
    desc.width = 99;
    struct Case {
        const char* what;
        uint32_t header;
    };
    // Leaves 64 bytes before the end of the window, too few for the 16 x 16 x 4 = 1024 bytes of
    // the case that uses it.
    const uint32_t end_of_window = memory::PHYSICAL_WINDOW + memory::PHYSICAL_BYTES - 64;
    // Several cases guard the arithmetic as well as the limits. The largest volume has 15 in each
    // of its three log sizes, so 2^45 texels, a byte count that would wrap in 32 bits. The pitch
    // case needs 4096 rows of 16384 bytes, exactly 64 MB, but starts 64 bytes into an allocation.
    const Case cases[] = {
        {"address 0", 0},
        {"header not committed", 0x00001000},
        {"header across the end of the space", 0xFFFFFFF0},
        {"a vertex buffer", Header(data, FormatWord(0x06, 4, 4), 0, 0x00010001)},
        // 64 MB of texels cannot fit anywhere but at the start of the window.
        {"larger than console memory", Header(data + 64, FormatWord(0x06, 12, 12))},
        {"largest volume", Header(data, 0x30 | 0x0600 | 0xFFF00000)},
        {"data beyond the window", Header(end_of_window, FormatWord(0x06, 4, 4))},
        {"pitch past the window",
         Header(data + 64, FormatWord(0x12, 0, 0), SizeWord(4096, 4096, 16384))},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(DecodeTextureHeader(c.header, desc)) << c.what;
        EXPECT_EQ(desc.width, 99u) << c.what;
    }
    // A Data word that is not a physical address stays outside the window and is refused.
    const uint32_t sys = memory::AllocateSystem(64, 16);
    // The words are written by hand so that the Data word holds the system address as it is, with
    // no conversion to a physical one.
    const uint32_t words[5] = {0x00040001, sys, 0, FormatWord(0x06, 1, 1), 0};
    const uint32_t h = memory::AllocateSystem(24, 16);
    Write(h, words, sizeof words);
    EXPECT_FALSE(DecodeTextureHeader(h, desc));
    // Both blocks came straight from AllocateSystem, so the test frees them itself.
    memory::FreeSystem(h);
    memory::FreeSystem(sys);
    // A texture that ends exactly at the end of console memory is fine.
    const uint32_t last = memory::PHYSICAL_WINDOW + memory::PHYSICAL_BYTES - 1024;
    // 16 x 16 texels of 4 bytes take exactly the 1024 bytes that are left, so the limit check must
    // accept an end equal to the window's end.
    EXPECT_TRUE(DecodeTextureHeader(Header(last, FormatWord(0x06, 4, 4)), desc));
}

// Stamps belong to the data address, not to the header, and come from one counter shared by all
// data. Two headers over the same texels therefore raise the same stamp.
TEST_F(GuestResources, WriteStamps) {
    const uint32_t a = Contiguous(4096), b = Contiguous(4096);
    EXPECT_EQ(CpuWriteStamp(a), 0u);
    const uint32_t ha = Header(a, FormatWord(0x06, 2, 2));
    const uint32_t ha2 = Header(a, FormatWord(0x05, 2, 2)); // same data, another header
    const uint32_t hb = Header(b, FormatWord(0x06, 2, 2));
    StampCpuWrite(ha);
    const uint64_t first = CpuWriteStamp(a);
    // Just a lower bound, because other stamps in the process may have advanced the counter; the
    // later checks are relative to this value.
    EXPECT_GE(first, 1u);
    StampCpuWrite(0);
    StampCpuWrite(ha);
    EXPECT_EQ(CpuWriteStamp(a), first + 1);
    StampCpuWrite(hb);
    StampCpuWrite(ha2);
    // Since the first stamp the counter moved for ha, hb and ha2, which gives a first + 3 and b
    // first + 2. The zero header in between used no number.
    EXPECT_EQ(CpuWriteStamp(a), first + 3);
    EXPECT_EQ(CpuWriteStamp(b), first + 2);
    StampCpuWrite(0x00001000); // unreadable header: nothing stamped
    EXPECT_EQ(CpuWriteStamp(a), first + 3);
}

TEST_F(GuestResources, CopiesRefuseMismatchedFormats) {
    const uint32_t a = Contiguous(4096), b = Contiguous(4096);
    const uint32_t argb = Header(a, FormatWord(0x06, 3, 3));
    const uint32_t rgb565 = Header(b, FormatWord(0x05, 3, 3));
    const uint32_t dxt1 = Header(a, FormatWord(0x0C, 3, 3));
    const uint32_t dxt5 = Header(b, FormatWord(0x0F, 3, 3));
    const uint64_t before = CpuWriteStamp(b);
    // Texels of 32 and 16 bits do not match; the next calls try blocks of 8 against 16 bytes,
    // blocks against plain texels, and an empty source.
    EXPECT_FALSE(CopyRectsOnCpu(Ref(argb), Ref(rgb565), 0, 0, 0));
    EXPECT_FALSE(CopyRectsOnCpu(Ref(dxt1), Ref(dxt5), 0, 0, 0));
    EXPECT_FALSE(CopyRectsOnCpu(Ref(dxt1), Ref(argb), 0, 0, 0));
    EXPECT_FALSE(CopyRectsOnCpu(SurfaceRef{}, Ref(argb), 0, 0, 0));
    // The first two calls have b as their destination, and a refused copy must not mark it as
    // written.
    EXPECT_EQ(CpuWriteStamp(b), before);
}

TEST_F(GuestResources, BlockCopiesMoveWholeBlocks) {
    const uint32_t a = Contiguous(4096), b = Contiguous(4096);
    // 16x16 DXT1: 4x4 blocks of 8 bytes, row-major; block (c, r) holds 10 * r + c.
    for (uint32_t r = 0; r < 4; ++r) {
        for (uint32_t c = 0; c < 4; ++c) {
            std::memset(At(a + (r * 4 + c) * 8), int(10 * r + c), 8);
        }
    }
    const uint32_t src = Header(a, FormatWord(0x0C, 4, 4));
    const uint32_t dst = Header(b, FormatWord(0x0C, 4, 4));
    const uint32_t rects = Contiguous(4096);
    // In texels this rectangle cuts through blocks. Columns 1 to 4 touch blocks 0 and 1, and so do
    // the rows, so the copy widens to 2 x 2 whole blocks.
    const int32_t rect[4] = {1, 1, 5, 5};
    Write(rects, rect, sizeof rect);
    const uint64_t before = CpuWriteStamp(b);
    ASSERT_TRUE(CopyRectsOnCpu(Ref(src), Ref(dst), 1, rects, 0));
    EXPECT_GT(CpuWriteStamp(b), before);
    for (uint32_t r = 0; r < 4; ++r) {
        for (uint32_t c = 0; c < 4; ++c) {
            const uint8_t expected = (r < 2 && c < 2) ? uint8_t(10 * r + c) : 0;
            // Looks at the last of a block's 8 bytes, so a block that was copied only in part
            // shows up. Block (1, 1), filled with 11, is checked at offset 5 * 8 + 7 = 47.
            EXPECT_EQ(*At(b + (r * 4 + c) * 8 + 7), expected) << r << "," << c;
        }
    }
}

TEST_F(GuestResources, SwizzledCopiesClipAtTheDestination) {
    const uint32_t a = Contiguous(4096), b = Contiguous(4096);
    // 8x8 source of 32-bit texels holding x + 16 y, a 4x4 destination.
    const SwizzleMasks sm = MakeSwizzleMasks(8, 8, 1);
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            // Each texel's value names its position, so a texel fetched from the wrong swizzled
            // place is recognised. SwizzledIndex counts texels, hence the factor 4.
            Put<uint32_t>(a + uint32_t(SwizzledIndex(sm, x, y, 0)) * 4, x + 16 * y);
        }
    }
    const uint32_t src = Header(a, FormatWord(0x06, 3, 3));
    const uint32_t dst = Header(b, FormatWord(0x06, 2, 2));
    const uint32_t arrays = Contiguous(4096);
    const int32_t rect[4] = {4, 4, 8, 8};
    const int32_t point[2] = {2, 1};
    Write(arrays, rect, sizeof rect);
    // The destination points share the allocation with the rectangles, 64 bytes further on.
    Write(arrays + 64, point, sizeof point);
    ASSERT_TRUE(CopyRectsOnCpu(Ref(src), Ref(dst), 1, arrays, arrays + 64));
    const SwizzleMasks dm = MakeSwizzleMasks(4, 4, 1);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            const uint32_t got = Get<uint32_t>(b + uint32_t(SwizzledIndex(dm, x, y, 0)) * 4);
            // Destination (2..3, 1..3) receives source (4..5, 4..6); the rest is clipped.
            const bool inside = x >= 2 && y >= 1;
            // The source lies (4 - 2, 4 - 1) = (2, 3) away from the destination, so destination
            // (3, 3) holds source (5, 6): 5 + 16 * 6 = 101.
            const uint32_t expected = inside ? (x + 2) + 16 * (y + 3) : 0;
            EXPECT_EQ(got, expected) << x << "," << y;
        }
    }
    // Rectangle arrays outside guest memory refuse the copy.
    EXPECT_FALSE(CopyRectsOnCpu(Ref(src), Ref(dst), 0x10000000, arrays, 0));
}

TEST_F(GuestResources, DecodesAGuestTexture) {
    const uint32_t data = Contiguous(4096);
    Put<uint16_t>(data, 0xF800); // R5G6B5 red at (0, 0)
    const uint32_t h = Header(data, FormatWord(0x05, 2, 2));
    TextureDesc desc;
    ASSERT_TRUE(DecodeTextureHeader(h, desc));
    std::vector<uint8_t> out;
    uint32_t pitch = 0;
    ASSERT_TRUE(DecodeTexels(desc, 0, 0, TextureBytes(desc), nullptr, out, pitch));
    EXPECT_EQ(pitch, 16u);
    // The decoded bytes run blue, green, red, alpha; the source has no alpha, and it comes out as
    // 255. The pitch above is 4 texels of 4 bytes.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4),
              (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST_F(GuestResources, SyncStateMirrorCopiesTheTitlesArrays) {
    const GuestVariables& v = GuestTablesFor(Edition::A).variables;
    // These addresses are fixed by the edition's table, not handed out by an allocator, so their
    // pages must be committed before the writes below.
    ASSERT_TRUE(memory::Commit(v.textureStates & ~0xFFFu, 0x2000, memory::PAGE_READWRITE));
    for (uint32_t i = 0; i < 166; ++i) {
        Put<uint32_t>(v.renderStates + 4 * i, 1000 + i);
    }
    for (uint32_t i = 0; i < 128; ++i) {
        Put<uint32_t>(v.textureStates + 4 * i, 5000 + i);
    }
    // The mirror writes to this shared block, not to a local object, so it is reset first to make
    // the zero checks meaningful.
    DeviceState& state = *DeviceStateBlock();
    ResetDeviceState(state);
    d3d::SyncStateMirror(); // no edition selected yet: nothing
    EXPECT_EQ(state.renderStates[92], 0u);
    SelectGuestTables(Edition::A);
    d3d::SyncStateMirror();
    EXPECT_EQ(state.renderStates[91], 0u);
    // Of the 166 values written, 92 to 135 are expected in the mirror; the neighbours 91 and 136
    // must stay zero.
    EXPECT_EQ(state.renderStates[92], 1092u);
    EXPECT_EQ(state.renderStates[135], 1135u);
    EXPECT_EQ(state.renderStates[136], 0u);
    EXPECT_EQ(state.StageState(0, 0), 5000u);
    // The title's array has 32 words a stage, so stage 2 starts at word 64. Of the states checked,
    // 21 is copied and 22 is not.
    EXPECT_EQ(state.StageState(2, 21), 5000u + 64 + 21);
    EXPECT_EQ(state.StageState(2, 22), 0u);
    EXPECT_EQ(state.StageState(3, 21), 5000u + 96 + 21);
    memory::Decommit(v.textureStates & ~0xFFFu, 0x2000);
}

} // namespace
} // namespace gpu
