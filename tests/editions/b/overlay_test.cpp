/*
 * Runs the guest function sub_001DEAE0 on surfaces laid out in guest memory and checks the pixels
 * it leaves in the device's back buffer. The fixture publishes a device block through DEVICE_WORD
 * and swaps the present routine for a recorder, so each test can tell a finished call from a
 * skipped one. A test builds its source, links a back buffer into the device, calls copy() and
 * then reads the memory back. Both surfaces and the device must be in place before the call, since
 * the guest code finds the back buffer through the device and not through an argument.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "editions/b/host_hooks.h"
#include "editions/b/overlay.h"
#include "runtime/gpu/write_stamps.h"
#include "tests/editions/b/edition_b_fixture.h"

extern "C" void sub_001DEAE0(X86Context&, uint8_t*);

namespace {

using edition_b::EditionBTest;
using edition_b::LogLines;
using namespace edition_b;

constexpr uint8_t UNTOUCHED = 0xEE;

// Global because the fake below is a plain function with no access to the fixture. SetUp empties
// it, so its size is the number of presents in the current test.
std::vector<uint32_t> g_presents;
void present(X86Context& context, uint8_t*) {
    g_presents.push_back(guest::Arg(context, 0));
    guest::Pop(context, 0);
}

// A linear surface in console memory and its header.
struct Surface {
    // The pitch counts bytes from one row to the next, and `bytes` is the size of one pixel. A
    // default Surface is all zero and points nowhere.
    uint32_t header = 0, data = 0, width = 0, height = 0, pitch = 0, bytes = 0;
    uint32_t at(uint32_t x, uint32_t y) const { return data + y * pitch + x * bytes; }
};

class Overlay : public EditionBTest {
protected:
    void SetUp() override {
        EditionBTest::SetUp();
        Commit(0x001E0000, 0x1000);
        fixture::SetFake(OVERLAY_PRESENT, present);
        g_presents.clear();
        device = Contiguous(0x3000);
        Put(DEVICE_WORD, device);
    }

    Surface surface(uint32_t format, uint32_t width, uint32_t height, uint32_t bytes) {
        // The row length is rounded up to a multiple of 64: 7 pixels of 4 bytes are 28, so the
        // pitch is 64. The padding makes a copy that steps by width * bytes land on wrong pixels.
        Surface s{0, 0, width, height, (width * bytes + 63) / 64 * 64, bytes};
        s.data = Contiguous(s.pitch * height);
        // The whole surface, padding included, gets one known byte, so a pixel the copy never
        // wrote reads as 0xEEEEEEEE.
        std::memset(At(s.data), UNTOUCHED, s.pitch * height);
        s.header = Header(s.data, FormatWord(format, 0, 0), SizeWord(width, height, s.pitch));
        return s;
    }
    // A 32-bit source whose pixel (x, y) is B = x, G = y, R = 0x33, A = 0x10.
    Surface source(uint32_t width, uint32_t height) {
        Surface s = surface(0x12, width, height, 4);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t pixel[4] = {uint8_t(x), uint8_t(y), 0x33, 0x10};
                Write(s.at(x, y), pixel, 4);
            }
        }
        return s;
    }
    // Replaces the device's back buffer, so a loop that calls this for each case starts from an
    // untouched target.
    Surface backBuffer(uint32_t format, uint32_t width, uint32_t height, uint32_t bytes) {
        const Surface back = surface(format, width, height, bytes);
        Put(device + DEVICE_BACK_BUFFER, back.header);
        return back;
    }
    // Four signed 32-bit words in guest memory. Right and bottom are exclusive: 0, 0, 2, 2 covers
    // two columns and two rows. Negative edges are allowed, and the clipping test uses them.
    uint32_t rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
        const uint32_t at = Contiguous(16);
        const int32_t words[4] = {left, top, right, bottom};
        Write(at, words, sizeof words);
        return at;
    }
    // A zero `from` or `to` stands for no rectangle, which selects the whole surface on that side.
    // The result is the guest function's own return value.
    uint32_t copy(uint32_t surface, uint32_t from = 0, uint32_t to = 0) {
        return guest(sub_001DEAE0, {surface, from, to, 0, 0});
    }

    uint32_t device = 0;
};

// Every source pixel has the same colour, so scaling cannot affect the result and only the packing
// is tested. In 5-6-5, R 0xFF becomes 31, G 0x80 becomes 32 and B 0x08 becomes 1: 0xF800 | 0x0400
// | 1 = 0xFC01. With five bits of green, 0x80 becomes 16, giving 0x8000 | 0x7C00 | 0x0200 | 1 =
// 0xFE01. The source alpha of 0x40 never reaches the target.
TEST_F(Overlay, TheBackBuffersFormatDecidesTheStoredPixel) {
    const struct {
        uint32_t format, bytes, pixel;
    } cases[] = {
        {0x11, 2, 0xFC01},     // R5 G6 B5
        {0x10, 2, 0xFE01},     // 0x8000 | R5 G5 B5
        {0x1C, 2, 0xFE01},     //
        {0x12, 4, 0xFFFF8008}, // B, G, R and an alpha of 255
        {0x1E, 4, 0xFFFF8008}, //
    };
    Surface from = surface(0x12, 2, 2, 4);
    for (uint32_t y = 0; y < 2; ++y) {
        for (uint32_t x = 0; x < 2; ++x) {
            const uint8_t pixel[4] = {0x08, 0x80, 0xFF, 0x40}; // B, G, R, A
            Write(from.at(x, y), pixel, 4);
        }
    }
    for (const auto& c : cases) {
        const Surface back = backBuffer(c.format, 4, 2, c.bytes);
        EXPECT_EQ(copy(from.header), 0u);
        // Row 1 is read, not row 0, so the target's pitch has to be right as well.
        for (uint32_t x = 0; x < 4; ++x) {
            const uint32_t got =
                c.bytes == 2 ? Get<uint16_t>(back.at(x, 1)) : Get<uint32_t>(back.at(x, 1));
            EXPECT_EQ(got, c.pixel) << std::hex << "format " << c.format << " x " << x;
        }
    }
}

// Each rectangle is clipped to its own surface, and the scale then comes from the two clipped
// sizes, not from the ones passed in. In the first case 6 source columns fill 13: x = 10 reads
// column 0 + 6 * 7 / 13 = 3, and y = 5 reads row 1 + 4 * 3 / 7 = 2. Integer division drops the
// fraction.
TEST_F(Overlay, ClippedRectanglesScaleToTheNearestPixel) {
    const Surface from = source(7, 5);
    const struct {
        int32_t source[4];
        int32_t dest[4];
        int32_t clipped_source[4];
        int32_t clipped_dest[4];
    } cases[] = {
        {{-2, 1, 6, 9}, {3, 2, 20, 9}, {0, 1, 6, 5}, {3, 2, 16, 9}},    // both clipped, enlarged
        {{1, 0, 7, 5}, {10, 5, 13, 7}, {1, 0, 7, 5}, {10, 5, 13, 7}},   // shrunk
        {{3, 2, 3, 4}, {0, 0, 16, 12}, {3, 2, 3, 2}, {0, 0, 0, 0}},     // an empty source
        {{0, 0, 7, 5}, {16, 0, 30, 12}, {0, 0, 7, 5}, {16, 0, 16, 12}}, // a destination outside
    };
    for (const auto& c : cases) {
        const Surface back = backBuffer(0x12, 16, 12, 4);
        copy(from.header, rect(c.source[0], c.source[1], c.source[2], c.source[3]),
             rect(c.dest[0], c.dest[1], c.dest[2], c.dest[3]));
        const int32_t* s = c.clipped_source;
        const int32_t* d = c.clipped_dest;
        // If either clipped rectangle is empty, all 16 by 12 pixels must still hold the fill.
        const bool copies = s[2] > s[0] && s[3] > s[1] && d[2] > d[0] && d[3] > d[1];
        for (int32_t y = 0; y < 12; ++y) {
            for (int32_t x = 0; x < 16; ++x) {
                uint8_t expected[4] = {UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED};
                if (copies && x >= d[0] && x < d[2] && y >= d[1] && y < d[3]) {
                    expected[0] = uint8_t(s[0] + (s[2] - s[0]) * (x - d[0]) / (d[2] - d[0]));
                    expected[1] = uint8_t(s[1] + (s[3] - s[1]) * (y - d[1]) / (d[3] - d[1]));
                    expected[2] = 0x33;
                    expected[3] = 0xFF;
                }
                EXPECT_EQ(std::memcmp(At(back.at(x, y)), expected, 4), 0)
                    << "case " << &c - cases << " at " << x << "," << y;
            }
        }
    }
    // The two cases that copy nothing present too, so the count equals the number of cases.
    EXPECT_EQ(g_presents.size(), std::size(cases));
}

// The scale is 2 across and 3 down: the pixel at 5, 4 comes from source 2, 1. The first byte holds
// the source column and the second its row.
TEST_F(Overlay, WithoutRectanglesTheWholeSurfaceFillsTheBackBuffer) {
    const Surface from = source(4, 2);
    const Surface back = backBuffer(0x12, 8, 6, 4);
    copy(from.header);
    for (uint32_t y = 0; y < 6; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            EXPECT_EQ(Get<uint8_t>(back.at(x, y)), x / 2) << x << "," << y;
            EXPECT_EQ(Get<uint8_t>(back.at(x, y) + 1), y / 3) << x << "," << y;
        }
    }
}

// Target row 1 repeats source row 0, and target row 2 then needs source row 1. Read in place, that
// row would already be overwritten and its green would be 0 instead of 1.
TEST_F(Overlay, ASurfaceThatIsTheBackBufferIsReadAsItWasBeforeTheCopy) {
    const Surface back = backBuffer(0x12, 4, 4, 4);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            const uint8_t pixel[4] = {uint8_t(x), uint8_t(y), 0x33, 0x10};
            Write(back.at(x, y), pixel, 4);
        }
    }
    // Enlarged: a copy that read its rows in place would read rows it had already written.
    copy(back.header, rect(0, 0, 2, 2), rect(0, 0, 4, 4));
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(Get<uint32_t>(back.at(x, y)), 0xFF330000u | (y / 2) << 8 | x / 2)
                << x << "," << y;
        }
    }
}

// Full 5 and 6 bit fields must widen to 255, not to 248 or 252. Each source pixel becomes a 2 by 2
// block.
TEST_F(Overlay, ASixteenBitSourceIsDecodedBeforeItIsScaled) {
    const Surface from = surface(0x11, 2, 2, 2);
    const uint16_t pixels[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF}; // red, green, blue, white
    for (uint32_t i = 0; i < 4; ++i) {
        Write(from.at(i % 2, i / 2), &pixels[i], 2);
    }
    const uint32_t expected[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    const Surface back = backBuffer(0x12, 4, 4, 4);
    copy(from.header);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            // The index is evaluated from left to right: x = 1, y = 3 gives 3 / 2 * 2 + 0 = 2, the
            // blue pixel.
            EXPECT_EQ(Get<uint32_t>(back.at(x, y)), expected[y / 2 * 2 + x / 2]) << x << "," << y;
        }
    }
}

TEST_F(Overlay, ACopyStampsTheBackBufferCopiesTheDeviceWordAndPresents) {
    const Surface from = source(2, 2);
    const Surface back = backBuffer(0x12, 2, 2, 4);
    Put<uint32_t>(device + DEVICE_OVERLAY_FROM, 0x5150);
    // Taken after the surfaces are built and just before the call, so that only the copy can
    // account for a larger stamp.
    const uint64_t stamp = gpu::CpuWriteStamp(back.data);
    LogLines log;
    EXPECT_EQ(copy(from.header), 0u);
    EXPECT_EQ(Get<uint32_t>(device + DEVICE_OVERLAY_TO), 0x5150u);
    EXPECT_GT(gpu::CpuWriteStamp(back.data), stamp);
    EXPECT_EQ(g_presents, std::vector<uint32_t>{0});
    // The shown line comes once in the process; this may not be the first copy.
    EXPECT_LE(log.starting("overlay: shown on the frame buffer").size(), 1u);
}

// The source is refused for its format, yet the call runs on to the present. This differs from the
// unusable surfaces in the next test, which end the call before it.
TEST_F(Overlay, ASourceWithoutPixelsToShowStillPresents) {
    // Block-compressed texels decode to their blocks, not to pixels.
    const Surface from = surface(0x0C, 4, 4, 1);
    const Surface back = backBuffer(0x12, 4, 4, 4);
    copy(from.header);
    EXPECT_EQ(Get<uint32_t>(back.at(0, 0)), 0xEEEEEEEEu);
    EXPECT_EQ(g_presents.size(), 1u);
}

// The cases are a null surface, a null device, a null back buffer, a surface header that cannot be
// read and a back buffer with too small a pitch. Each returns 0 like a successful copy, so the
// missing present is what shows the skip.
TEST_F(Overlay, ASurfaceOrBackBufferItCannotUseIsSkippedWithItsLine) {
    const Surface from = source(2, 2);
    // A back buffer whose rows run past its pitch, at the end of console memory.
    const uint32_t memory_end = 0x84000000;
    // The narrow buffer declares rows of 64 * 4 = 256 bytes but a pitch of 64, and its data starts
    // 256 bytes before the end. Row 1 would already run 64 bytes past it, so the memory there has
    // to be uncommitted for an overrun to show.
    ASSERT_FALSE(memory::IsCommitted(memory_end));
    const uint32_t narrow =
        Header(memory_end - 64 * 4, FormatWord(0x12, 0, 0), SizeWord(64, 4, 64));
    const Surface back = backBuffer(0x12, 2, 2, 4);
    const uint32_t unreadable = 0x00FF0000;
    const struct {
        uint32_t surface, back, device;
    } cases[] = {
        {0, back.header, device},          {from.header, back.header, 0}, {from.header, 0, device},
        {unreadable, back.header, device}, {from.header, narrow, device},
    };
    for (const auto& c : cases) {
        LogLines log;
        // Both words are written on every pass because the previous case may have cleared them.
        // The back buffer goes through the fixture's `device`, which stays valid even when
        // DEVICE_WORD is 0.
        Put(DEVICE_WORD, c.device);
        Put(device + DEVICE_BACK_BUFFER, c.back);
        EXPECT_EQ(copy(c.surface), 0u);
        const size_t index = &c - cases;
        EXPECT_TRUE(g_presents.empty()) << index;
        EXPECT_EQ(Get<uint32_t>(back.at(0, 0)), 0xEEEEEEEEu) << index;
        // Five cases against a limit of four lines means the last could be silent, so only the
        // first is checked.
        if (index == 0) {
            // Logged the first four times in the process.
            EXPECT_EQ(log.starting("overlay: surface 00000000 or back buffer").size(), 1u);
        }
    }
}

} // namespace
