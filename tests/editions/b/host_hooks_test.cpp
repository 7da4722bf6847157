/*
 * Calls edition B's host hooks on fixture guest memory, along with the per-frame device word and
 * the capture delay parser. A fake takes the place of the guest's non-indexed draw and records
 * each call in g_draws with a copy of its vertex bytes, so the index gather tests see exactly what
 * would have been drawn. SetUp installs that fake after the base fixture is up and empties
 * g_draws, which is global and would otherwise carry draws from one test into the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "editions/b/host_hooks.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/d3d/hook_globals.h"
#include "runtime/gpu/device_state.h"
#include "tests/editions/b/edition_b_fixture.h"

extern "C" {
void sub_001D4520(X86Context&, uint8_t*);
void sub_001D1F10(X86Context&, uint8_t*);
void sub_001E54E4(X86Context&, uint8_t*);
}

namespace {

using edition_b::EditionBTest;
using edition_b::LogLines;
using namespace edition_b;

struct Draw {
    uint32_t primitive, count, data, stride;
    std::vector<uint8_t> bytes;
};
std::vector<Draw> g_draws;
void nonIndexedDraw(X86Context& context, uint8_t*) {
    Draw draw{guest::Arg(context, 0),
              guest::Arg(context, 1),
              guest::Arg(context, 2),
              guest::Arg(context, 3),
              {}};
    const uint8_t* at = guesttest::At(draw.data);
    // The bytes are copied during the call, so the record stays valid whatever happens to the
    // guest memory afterwards. The product is taken in 64 bits, so a large count times stride
    // cannot wrap to a short range.
    draw.bytes.assign(at, at + uint64_t{draw.count} * draw.stride);
    g_draws.push_back(draw);
    guest::Pop(context, 0);
}

class HostHooks : public EditionBTest {
protected:
    void SetUp() override {
        EditionBTest::SetUp();
        fixture::SetFake(NON_INDEXED_DRAW, nonIndexedDraw);
        g_draws.clear();
    }
};

TEST_F(HostHooks, TheIndexGatherCopiesEachIndexedVertexInOrder) {
    const uint32_t stride = 24;
    const uint32_t vertices = Contiguous(4096);
    // Each byte holds the number of its vertex: bytes 0 to 23 are 0 and bytes 120 to 143 are 5, so
    // a vertex gathered from the wrong place shows in the comparison.
    for (uint32_t i = 0; i < 4096; ++i) {
        guesttest::Put<uint8_t>(vertices + i, static_cast<uint8_t>(i / stride));
    }
    const uint32_t indices = Contiguous(64);
    const uint16_t list[3] = {5, 0, 5};
    guesttest::Write(indices, list, sizeof list);
    EXPECT_EQ(guest(sub_001D4520, {4, 3, indices, vertices, stride}), 0u);
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].primitive, 4u);
    EXPECT_EQ(g_draws[0].count, 3u);
    EXPECT_EQ(g_draws[0].data, IndexScratch());
    EXPECT_EQ(g_draws[0].stride, stride);
    // Indices 5, 0, 5 give 24 fives, 24 zeros and 24 fives. The repeated index is copied twice,
    // not shared.
    std::vector<uint8_t> expected;
    for (uint16_t index : list) {
        expected.insert(expected.end(), stride, static_cast<uint8_t>(index));
    }
    EXPECT_EQ(g_draws[0].bytes, expected) << "72 bytes";
    EXPECT_EQ(IndexScratchBytes(), INDEX_SCRATCH_FLOOR);
}

TEST_F(HostHooks, AnIndexedDrawItCannotReadIsSkippedWithItsLine) {
    const uint32_t vertices = Contiguous(4096);
    const uint32_t indices = Contiguous(64);
    const uint16_t far_index[1] = {0xFFFF}; // 0xFFFF x 32 bytes lies past the block
    guesttest::Write(indices, far_index, sizeof far_index);
    // A zero count or a zero index address is skipped silently, with no line and no rise in the
    // counter. In the 4 GiB case 0x10000 x 0x10000 would wrap to 0 in 32 bits.
    const struct {
        std::vector<uint32_t> args;
        bool line;
    } cases[] = {
        {{4, 1, indices, vertices, 0x100000}, true},      // the block tries the whole guest space
        {{4, 1, indices, 0x00FF0000, 32}, true},          // vertices not committed
        {{4, 40000, 0x00FF0000, vertices, 32}, true},     // index list not committed
        {{4, 0x10000, indices, vertices, 0x10000}, true}, // 4 GiB: past the cap
        {{4, 0, indices, vertices, 32}, false},           {{4, 1, 0, vertices, 32}, false},
    };
    for (const auto& c : cases) {
        LogLines log;
        const uint64_t skipped = SkippedIndexedDraws();
        guest(sub_001D4520, c.args);
        EXPECT_TRUE(g_draws.empty()) << c.args[1] << " " << c.args[4];
        EXPECT_EQ(log.starting("d3d: an indexed draw").size(), c.line ? 1u : 0u);
        EXPECT_EQ(SkippedIndexedDraws(), skipped + (c.line ? 1 : 0));
    }
}

TEST_F(HostHooks, VertexConstantsComeFromTheHostStateAboveTheGuestBase) {
    {
        std::lock_guard hold(*gpu::D3DLock());
        for (uint32_t i = 0; i < 192; ++i) {
            gpu::DeviceStateBlock()->vertexConstants[i] = {float(i), 0.5f, -1.0f, 2.0f};
        }
    }
    const uint32_t out = Contiguous(4096);
    std::memset(guesttest::At(out), 0xEE, 4096);
    // Registers 94 to 97: indices 190 and 191, then two past the end.
    EXPECT_EQ(guest(sub_001D1F10, {94, out, 4}), 0u);
    EXPECT_EQ(guesttest::Get<float>(out), 190.0f);
    EXPECT_EQ(guesttest::Get<float>(out + 16), 191.0f);
    EXPECT_EQ(guesttest::Get<float>(out + 20), 0.5f);
    for (uint32_t offset = 32; offset < 64; offset += 4) {
        EXPECT_EQ(guesttest::Get<uint32_t>(out + offset), 0u) << offset;
    }
    EXPECT_EQ(guesttest::Get<uint32_t>(out + 64), 0xEEEEEEEEu);
    guest(sub_001D1F10, {0, out, 1});
    EXPECT_EQ(guesttest::Get<float>(out), 96.0f);
    // A destination that is not all committed gets nothing.
    Commit(0x00600000, 0x1000);
    // Only the last 16 bytes of the page are left, and two registers need 32. The first would fit,
    // yet it is not written either.
    const uint32_t tail = 0x00601000 - 16;
    std::memset(guesttest::At(tail), 0xEE, 16);
    guest(sub_001D1F10, {0, tail, 2});
    EXPECT_EQ(guesttest::Get<uint32_t>(tail), 0xEEEEEEEEu);
}

TEST_F(HostHooks, TheStubPopsFiveAndAnswersZero) {
    guest.context.eax = 7;
    EXPECT_EQ(guest(sub_001E54E4, {1, 2, 3, 4, 5}), 0u);
}

TEST_F(HostHooks, TheDeviceWordIsSeventeenEveryFrame) {
    Commit(0x001E0000, 0x1000);
    const uint32_t device = Contiguous(0x3000);
    KeepDeviceWord(1); // no device yet
    guesttest::Put(DEVICE_WORD, device);
    // Starts at a value other than 17, so the 17 below has to come from the call.
    guesttest::Put<uint32_t>(device + DEVICE_FRAME_WORD, 3);
    KeepDeviceWord(2);
    EXPECT_EQ(guesttest::Get<uint32_t>(device + DEVICE_FRAME_WORD), 17u);
    guesttest::Put(DEVICE_WORD, 0x00FF0000u); // not committed: nothing written, no fault
    KeepDeviceWord(3);
}

TEST(EditionBCapture, TheDelayIsASecondsNumber) {
    // A negative answer stands for no usable number, which leaves 0 free to be a real delay.
    EXPECT_EQ(ParseCaptureDelay(nullptr), -1.0);
    EXPECT_EQ(ParseCaptureDelay("x"), -1.0);
    EXPECT_EQ(ParseCaptureDelay("0"), 0.0);
    EXPECT_EQ(ParseCaptureDelay("2.5"), 2.5);
}

} // namespace
