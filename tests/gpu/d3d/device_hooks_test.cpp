// Device creation, frame buffers, swap and the frame marks on guest memory.

#include <gtest/gtest.h>

#include "runtime/gpu/d3d/frame_marks.h"
#include "runtime/gpu/d3d/hook_layer.h"
#include "runtime/gpu/d3d/hooks.h"
#include "tests/gpu/d3d/hook_fixture.h"

namespace gpu::testing {
namespace {

class DeviceHooks : public HookTest {};

// The cases run in order against the same guest space, so the buffer count goes from two to three
// and back to two, and a later creation has to replace what an earlier one left behind.
TEST_F(DeviceHooks, CreationMakesFrameBuffersForThePresentParameters) {
    struct Case {
        const char* what;
        uint32_t width, height, count;
        uint32_t expect_width, expect_height, buffers;
    };
    const Case cases[] = {
        {"0 x 0 is 640 x 480, count 0 gives two", 0, 0, 0, 640, 480, 2},
        {"count 5 gives three", 320, 240, 5, 320, 240, 3},
        {"count 1 gives two", 640, 480, 1, 640, 480, 2},
    };
    for (const Case& c : cases) {
        RoutineCalls().clear();
        EXPECT_EQ(CreateDevice(c.width, c.height, c.count), vars.deviceBlock) << c.what;
        EXPECT_EQ(Get<uint32_t>(vars.devicePointer), vars.deviceBlock);
        EXPECT_EQ(RoutineCalls(), std::vector<std::string>{"created"}) << c.what;
        const d3d::FrameBuffers& frames = d3d::Frames();
        ASSERT_EQ(frames.count, c.buffers) << c.what;
        // Rows are rounded up to a multiple of 64 bytes. A width of 640 gives 2560 + 63 = 2623,
        // cut back to 2560, and a width of 320 gives 1280.
        const uint32_t pitch = (4 * c.expect_width + 63) & ~63u;
        for (uint32_t i = 0; i < c.buffers; ++i) {
            const uint32_t h = frames.headers[i];
            ASSERT_NE(h, 0u);
            EXPECT_EQ(Get<uint32_t>(h), 0x000D0001u);
            // Width and height are stored less one, and the pitch in units of 64 bytes less one.
            // 640 x 480 gives 639, 479 and 39, packed as 0x271DF27F.
            EXPECT_EQ(Get<uint32_t>(h + 16),
                      (c.expect_width - 1) | (c.expect_height - 1) << 12 | (pitch / 64 - 1) << 24)
                << c.what;
        }
        // The third case follows one with three buffers, so a stale third header would show here.
        if (c.buffers == 2) {
            EXPECT_EQ(frames.headers[2], 0u);
        }
        EXPECT_NE(frames.headers[3], 0u) << "the depth buffer";
        EXPECT_EQ(Get<uint32_t>(vars.colourTarget), frames.headers[1]);
        EXPECT_EQ(Get<uint32_t>(vars.depthTarget), frames.headers[3]);
        const DeviceState& state = *DeviceStateBlock();
        EXPECT_EQ(state.colourTarget.header, frames.headers[1]);
        EXPECT_EQ(state.viewport.width, c.expect_width);
        EXPECT_EQ(state.vertexConstants[58][0], c.expect_width / 2.0f);
    }
    // The same parameters again keep the buffers.
    const auto before = d3d::Frames().headers;
    // These match the last case above, which is why the headers have to be identical.
    CreateDevice(640, 480, 1);
    EXPECT_EQ(d3d::Frames().headers, before);
    EXPECT_EQ(Names(), std::vector<std::string>{}) << "the renderer existed: no Init, no calls";
}

// The header addresses stay fixed while their data words move round. With three buffers holding A,
// B and C, one swap leaves C, A and B.
TEST_F(DeviceHooks, SwapsRotateTheFrameBuffersAndPresentTheDrawnOne) {
    for (uint32_t buffers : {2u, 3u}) {
        // A count of 1 gives two buffers and a count of 2 gives three, hence one less than the
        // number wanted.
        CreateDevice(640, 480, buffers - 1);
        const d3d::FrameBuffers frames = d3d::Frames();
        std::vector<uint32_t> data;
        // The data words are saved before the swap, since the headers are rewritten in place.
        for (uint32_t i = 0; i < buffers; ++i) {
            data.push_back(Get<uint32_t>(frames.headers[i] + 4));
        }
        backend->calls.clear();
        // Starting from 7 shows that the hook returns the count after its own increment.
        Put(vars.swapCount, 7u);
        EXPECT_EQ(Call(d3d::HookSwap, {0}), 8u);
        ASSERT_EQ(Names(), std::vector<std::string>{"Present"});
        EXPECT_EQ(backend->calls[0].args[0], frames.headers[1]);
        EXPECT_EQ(backend->calls[0].args[1], data[1]) << "presented before the rotation";
        // Buffer 0 receives the last buffer's words, each other one its predecessor's.
        EXPECT_EQ(Get<uint32_t>(frames.headers[0] + 4), data[buffers - 1]);
        for (uint32_t i = 1; i < buffers; ++i) {
            EXPECT_EQ(Get<uint32_t>(frames.headers[i] + 4), data[i - 1]) << buffers;
        }
        // The target is still header 1, but that header now holds what was buffer 0's data, so a
        // cached address would be stale.
        EXPECT_EQ(DeviceStateBlock()->colourTarget.data, data[0]) << "re-read after the rotation";
    }
}

// The loop covers sixteen swaps, and one flush for every eight of them gives the two expected
// calls. Clear, Draw and Present must be absent from the record.
TEST_F(DeviceHooks, FramesNotDrawnSkipPresentAndDrawsAndFlushEveryEighthSwap) {
    CreateDevice();
    backend->calls.clear();
    const uint32_t vertices = Contiguous(4096);
    for (uint32_t swap = 1; swap <= 16; ++swap) {
        d3d::BeginFrame(true);
        Call(d3d::HookClear, {0, 0, 0xF0, 0, 0, 0});
        Call(d3d::HookDrawVerticesUser, {5, 3, vertices, 16});
        Call(d3d::HookSwap, {0});
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"Flush", "Flush"}));
    backend->calls.clear();
    // The mark stays in force until it is changed, so it is turned off before the same clear and
    // swap are expected to reach the renderer.
    d3d::BeginFrame(false);
    Call(d3d::HookClear, {0, 0, 0xF0, 0, 0, 0});
    Call(d3d::HookSwap, {0});
    EXPECT_EQ(Names(), (std::vector<std::string>{"Clear", "Present"}));
}

TEST_F(DeviceHooks, GettersReferenceTheBuffersAndTheTileDescribesThem) {
    CreateDevice(640, 480, 2);
    const d3d::FrameBuffers& frames = d3d::Frames();
    struct Case {
        int32_t index;
        uint32_t buffer;
    };
    // Index -1 is the front buffer, 0 and up count from buffer 1, and an index too large stops at
    // the last one, so 5 gives buffer 2.
    for (const Case& c : {Case{-1, 0}, Case{0, 1}, Case{1, 2}, Case{5, 2}}) {
        const uint32_t h = frames.headers[c.buffer];
        // Read anew for each case, because buffer 2 is fetched twice and its count has already
        // risen by one the second time.
        const uint32_t common = Get<uint32_t>(h);
        EXPECT_EQ(Call(d3d::HookGetBackBuffer, {static_cast<uint32_t>(c.index)}), h) << c.index;
        EXPECT_EQ(Get<uint32_t>(h), common + 1);
    }
    EXPECT_EQ(Call(d3d::HookGetRenderTarget, {}), frames.headers[1]);
    EXPECT_EQ(Call(d3d::HookGetDepthStencil, {}), frames.headers[3]);
    const uint32_t tile = Contiguous(4096);
    Call(d3d::HookGetTile, {0, tile});
    // The header keeps a physical address while the tile gives the virtual one, so the two are
    // compared after conversion.
    EXPECT_EQ(Get<uint32_t>(tile + 4),
              memory::PhysicalToVirtual(Get<uint32_t>(frames.headers[1] + 4)));
    EXPECT_EQ(Get<uint32_t>(tile + 8), 2560u * 480);
    EXPECT_EQ(Get<uint32_t>(tile + 12), 2560u);
    // The same record is passed again. It still holds 1228800 from tile 0, so the zero must have
    // been written by this call.
    Call(d3d::HookGetTile, {2, tile});
    EXPECT_EQ(Get<uint32_t>(tile + 8), 0u);
}

TEST_F(DeviceHooks, RasterStatusNeverReportsALineBeyondTheFrame) {
    CreateDevice();
    const uint32_t record = Contiguous(4096);
    // No exact position can be expected, so two rules are checked over many readings: the line
    // stays below 480, and it is 0 during the blank.
    for (int i = 0; i < 200; ++i) {
        Call(d3d::HookRasterStatus, {record});
        const uint32_t in_blank = Get<uint32_t>(record), line = Get<uint32_t>(record + 4);
        EXPECT_LT(line, 480u);
        if (in_blank != 0) {
            EXPECT_EQ(line, 0u);
        }
    }
}

TEST_F(DeviceHooks, TheGammaRampGoesToBothGuestRampsAndTheRenderer) {
    CreateDevice();
    backend->calls.clear();
    const uint32_t ramp = Contiguous(4096);
    for (uint32_t i = 0; i < 768; ++i) {
        // Three descending tables of 256 bytes, so the first byte is 255 where a plain rising ramp
        // would have 0.
        At(ramp)[i] = static_cast<uint8_t>(255 - i % 256);
    }
    Call(d3d::HookSetGammaRamp, {0, ramp});
    ASSERT_EQ(Names(), std::vector<std::string>{"SetGammaRamp"});
    EXPECT_EQ(backend->calls[0].bytes[0], 255);
    // The second ramp starts 768 bytes after the first, one whole ramp further on.
    EXPECT_EQ(std::memcmp(At(vars.gammaRamps + 768), At(ramp), 768), 0);
    // A ramp the title marks pending for the current swap parity is applied at the swap.
    backend->calls.clear();
    // Count 1 is odd and so selects the second pending word, at offset 4. The swap must choose by
    // the count it starts with, as it moves the count on to 2.
    Put(vars.swapCount, 1u);
    Put(vars.rampPending + 4, 1u);
    Call(d3d::HookSwap, {0});
    // The ramp goes out ahead of the picture it belongs to, and its pending word is then cleared
    // so that it is applied once.
    EXPECT_EQ(Names(), (std::vector<std::string>{"SetGammaRamp", "Present"}));
    EXPECT_EQ(Get<uint32_t>(vars.rampPending + 4), 0u);
    // A ramp outside guest memory is refused.
    backend->calls.clear();
    const uint64_t refused = d3d::RefusedInputs();
    // The 768 bytes would end past the 32-bit range: 0xFFFFFF00 + 0x300 wraps to 0x200, so a check
    // on the wrapped end would let it through.
    Call(d3d::HookSetGammaRamp, {0, 0xFFFFFF00});
    EXPECT_EQ(Names(), std::vector<std::string>{});
    EXPECT_EQ(d3d::RefusedInputs(), refused + 1);
}

TEST(UnknownVariableStop, LogsTheNameAndEndsTheProcess) {
    // This style runs the statement in a freshly started process rather than a plain fork, which
    // matters because device creation in other tests leaves a thread running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    X86Context context;
    // The memory base is null, so the hook has to stop before it touches guest memory.
    EXPECT_DEATH(d3d::HookUnknownVariable(context, nullptr),
                 "error: d3d: D3D_IndexData is unknown for this image, add it to the config");
}

} // namespace
} // namespace gpu::testing
