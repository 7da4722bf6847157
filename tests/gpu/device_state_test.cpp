/*
 * Checks the device-state helpers against literal values: the depth scale taken from a surface's
 * format, the viewport constants built on it, transform slot numbers, the recorder's byte ranges,
 * the reset and the per-edition address tables. The tests use plain DeviceState objects and need
 * no fixture. Order matters where the viewport is tested: UpdateZScale has to run after a new
 * depth target is set and before UpdateViewportConstants, whose z terms depend on its result.
 */
#include "runtime/gpu/device_state.h"

#include <gtest/gtest.h>

#include "runtime/gpu/guest_tables.h"
#include "runtime/gpu/shader_objects.h"

namespace gpu {
namespace {

// Puts the code in bits 8 to 15 of the format word, so 0x2C becomes 0x2C00; the size word stays
// zero.
SurfaceRef DepthWithCode(uint32_t code) {
    return {0xB0000100, 0x00200000, code << 8, 0};
}

TEST(DeviceState, ZScaleFollowsTheDepthFormat) {
    struct Case {
        SurfaceRef depth;
        float scale;
    };
    const Case cases[] = {
        {DepthWithCode(0x2C), 65535.0f},
        {DepthWithCode(0x30), 65535.0f},
        {DepthWithCode(0x31), 16777215.0f},
        {DepthWithCode(0x2A), 16777215.0f},
        {DepthWithCode(0x2E), 16777215.0f},
        {SurfaceRef{}, 16777215.0f},
        // The code is the format word's second byte, not its low bits.
        {{0xB0000100, 0, 0x2C, 0}, 16777215.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZScaleFor(c.depth), c.scale) << std::hex << c.depth.format;
    }
}

TEST(DeviceState, ViewportConstants) {
    DeviceState state;
    state.viewport = {10, 20, 640, 480, 0.25f, 0.75f};
    state.screenSpaceOffset = {0.5f, -0.5f};
    state.depthTarget = DepthWithCode(0x2C);
    UpdateZScale(state);
    UpdateViewportConstants(state, 0);
    using F4 = std::array<float, 4>;
    // Half the size with y negated, then the depth range times the scale: 640 / 2 = 320, -480 / 2
    // = -240, 0.75 - 0.25 = 0.5.
    EXPECT_EQ(state.vertexConstants[58], (F4{320.0f, -240.0f, 65535.0f * 0.5f, 0.0f}));
    // Origin plus half the size plus the screen-space offset: 10 + 320 + 0.5 = 330.5 and 20 + 240
    // - 0.5 = 259.5; z is minZ times the scale.
    EXPECT_EQ(state.vertexConstants[59], (F4{330.5f, 259.5f, 65535.0f * 0.25f, 0.0f}));

    state.depthTarget = DepthWithCode(0x2A);
    UpdateZScale(state);
    UpdateViewportConstants(state, 0);
    EXPECT_EQ(state.vertexConstants[58][2], 16777215.0f * 0.5f);

    // With the keep-viewport bit the title's own values stay.
    state.vertexConstants[58] = {1, 2, 3, 4};
    state.vertexConstants[59] = {5, 6, 7, 8};
    state.viewport = {0, 0, 100, 100, 0.0f, 1.0f};
    UpdateViewportConstants(state, 0x10 | 0x1);
    EXPECT_EQ(state.vertexConstants[58], (F4{1, 2, 3, 4}));
    EXPECT_EQ(state.vertexConstants[59], (F4{5, 6, 7, 8}));
}

TEST(DeviceState, TransformSlots) {
    // Three runs: 0 and 1 map to 2 and 3, 2 to 5 map to 16 to 19, and 6 to 9 map to 256 to 259.
    const uint32_t expected[10] = {2, 3, 16, 17, 18, 19, 256, 257, 258, 259};
    for (uint32_t t = 0; t < 10; ++t) {
        EXPECT_EQ(TransformSlot(t), expected[t]) << t;
    }
    EXPECT_TRUE(IsRecordedTransformSlot(256));
    EXPECT_FALSE(IsRecordedTransformSlot(257));
    EXPECT_FALSE(IsRecordedTransformSlot(259));
    // Slot 259 lies outside every range the recorder sends.
    const size_t at = offsetof(DeviceState, transforms) + 259 * sizeof(Matrix);
    for (const StateRange& r : RECORDER_RANGES) {
        // Ranges are half-open, so an offset equal to end is already outside.
        EXPECT_FALSE(at >= r.begin && at < r.end);
    }
}

TEST(DeviceState, RecorderRangesAreOrderedAndSkipTheTranslatedFields) {
    for (size_t i = 1; i < RECORDER_RANGES.size(); ++i) {
        // Equality is allowed: two ranges may touch but must not overlap.
        EXPECT_LE(RECORDER_RANGES[i - 1].end, RECORDER_RANGES[i].begin) << i;
    }
    const size_t skipped[] = {offsetof(DeviceState, textures), offsetof(DeviceState, streams),
                              offsetof(DeviceState, vertexShader),
                              offsetof(DeviceState, colourTarget),
                              offsetof(DeviceState, depthTarget)};
    for (size_t at : skipped) {
        for (const StateRange& r : RECORDER_RANGES) {
            EXPECT_FALSE(at >= r.begin && at < r.end) << at;
        }
    }
}

TEST(DeviceState, ResetZeroesAndSetsTheDefaults) {
    DeviceState state;
    state.methods[5] = 7;
    state.zScale = 3.0f;
    state.vertexConstants[3][1] = 2.0f;
    state.pixelShader = std::make_shared<PixelShader>();
    // The weak pointer does not keep the shader alive, so it expires only if the reset drops the
    // state's reference.
    std::weak_ptr<PixelShader> watch = state.pixelShader;
    ResetDeviceState(state);
    EXPECT_EQ(state.methods[5], 0u);
    EXPECT_EQ(state.vertexConstants[3][1], 0.0f);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(state.viewport.width, 640u);
    EXPECT_EQ(state.viewport.height, 480u);
    EXPECT_EQ(state.viewport.maxZ, 1.0f);
    // The same scale as for an empty depth target, not zero.
    EXPECT_EQ(state.zScale, 16777215.0f);
}

TEST(GuestTables, EachEditionHasItsOwn) {
    EXPECT_EQ(GuestTablesFor(Edition::A).variables.renderStates, 0x002F7DD0u);
    EXPECT_EQ(GuestTablesFor(Edition::B).variables.deviceBlockBytes, 0x2C30u);
    EXPECT_EQ(GuestTablesFor(Edition::B).variables.depthClipFlags, 0u);
    EXPECT_EQ(GuestTablesFor(Edition::C).variables.indexBuffer, 0x00428290u);
    EXPECT_EQ(GuestTablesFor(Edition::C).routines.deviceCreated, 0x00417110u);
    EXPECT_EQ(GuestTablesFor(Edition::A).routines.releaseReference, 0x002EC280u);
    EXPECT_EQ(GuestTablesFor(Edition::A).variables.indexBuffer, 0u);
}

} // namespace
} // namespace gpu
