/*
 * Checks how clears map from console to host pixels, first as plain arithmetic and then on a real
 * backend. ScaleToHost turns a guest rectangle into a clamped host one; the backend tests clear a
 * target, read its pixels back and compare them with a picture worked out in the test. The window
 * settings have to be changed before a new backend is made and initialised, because the render
 * scale follows from them.
 */
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/renderer/host_rect.h"
#include "runtime/shell/settings.h"
#include "tests/gpu/renderer/renderer_fixture.h"

namespace gpu::testing {
namespace {

namespace d3d = host::d3d12;

// Rounding outwards means that a partly covered host pixel is included. In the 1.5 case 3 becomes
// 4.5 and goes down to 4, while 5 becomes 7.5 and goes up to 8. The last guest row starts at 479 *
// 1024 / 480 = 1021.87, so at host row 1021.
TEST(HostRects, EachAxisByItsOwnRatioNearEdgesDownFarEdgesUpAndClamped) {
    struct Case {
        const char* name;
        int32_t x1, y1, x2, y2;
        uint32_t guest_width, guest_height, host_width, host_height;
        d3d::Rect want;
    };
    const Case cases[] = {
        {"scale 2", 8, 4, 16, 12, 320, 240, 640, 480, {16, 8, 32, 24}},
        {"scale 1.5: 4.5 down, 7.5 up", 3, 3, 5, 5, 100, 100, 150, 150, {4, 4, 8, 8}},
        // 640x480 at 1024/480: 1365x1024, whose two ratios differ; the last row is reached.
        {"scale 2.133: the whole target", 0, 0, 640, 480, 640, 480, 1365, 1024, {0, 0, 1365, 1024}},
        {"scale 2.133: the last guest row",
         0,
         479,
         640,
         480,
         640,
         480,
         1365,
         1024,
         {0, 1021, 1365, 1024}},
        {"clamped to the target", -10, -1, 700, 500, 640, 480, 640, 480, {0, 0, 640, 480}},
        {"empty after the clamp", 700, 10, 800, 20, 640, 480, 640, 480, {640, 10, 640, 20}},
        {"no guest size: unscaled", 3, 4, 5, 6, 0, 0, 640, 480, {3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        const d3d::Rect r = ScaleToHost(c.x1, c.y1, c.x2, c.y2, c.guest_width, c.guest_height,
                                        c.host_width, c.host_height);
        EXPECT_EQ(r.left, c.want.left) << c.name;
        EXPECT_EQ(r.top, c.want.top) << c.name;
        EXPECT_EQ(r.right, c.want.right) << c.name;
        EXPECT_EQ(r.bottom, c.want.bottom) << c.name;
    }
    // Both x edges clamp to 640, which leaves a width of zero.
    EXPECT_TRUE(IsEmpty(ScaleToHost(700, 10, 800, 20, 640, 480, 640, 480)));
    EXPECT_FALSE(IsEmpty(ScaleToHost(0, 0, 1, 1, 640, 480, 640, 480)));
}

class Clears : public RendererTest {};

TEST_F(Clears, OnlyTheViewportOrTheGivenRectanglesAtRenderScaleTwo) {
    // The fixture's backend goes first, so the new settings apply to a fresh one: 1280 / 640 and
    // 960 / 480 both give 2.
    m_backend.reset();
    settings().width = 1280;
    settings().height = 960;
    m_backend = std::make_unique<D3D12Backend>();
    D3D12Backend& backend = *m_backend;
    ASSERT_TRUE(backend.Init(640, 480));
    ASSERT_FLOAT_EQ(backend.RenderScale(), 2.0f);
    constexpr uint32_t W = 64, H = 48;
    const uint32_t data = Contiguous(W * H * 4);
    DeviceState state;
    state.colourTarget = ColourSurface(data, W, H);
    // At scale 2 this viewport covers host pixels (16, 8) to (48, 32), the area expected in the
    // first case.
    state.viewport = {8, 4, 16, 12, 0.0f, 1.0f};
    constexpr uint32_t RED = 0xFFFF0000u, BLUE = 0x800000FFu;

    struct Area {
        int32_t x1, y1, x2, y2; // host pixels
    };
    struct Case {
        const char* name;
        std::vector<int32_t> rects; // console rectangles
        std::vector<Area> cleared;
    };
    // In the second case the rectangles are cut to the 64 x 48 target, not to the viewport, and
    // then doubled. In the third, one has no width and the other lies right of the target; nothing
    // may be cleared, and the viewport must not step in for them.
    const Case cases[] = {
        {"viewport", {}, {{16, 8, 48, 32}}},
        {"rectangles clamped",
         {-5, -5, 4, 4, 60, 40, 100, 100},
         {{0, 0, 8, 8}, {120, 80, 128, 96}}},
        {"empty after the clamp", {10, 10, 10, 20, 70, 0, 90, 10}, {}},
    };
    for (const Case& c : cases) {
        const int32_t whole[4] = {0, 0, W, H};
        // Paints the whole target red through an explicit rectangle, since a clear without
        // rectangles would reach the viewport only. This also wipes the previous case's blue.
        backend.Clear(state, 1, whole, 0xF0, RED, 1.0f, 0);
        // Four values make a rectangle; a count of zero with a null pointer asks for the viewport.
        backend.Clear(state, static_cast<uint32_t>(c.rects.size() / 4),
                      c.rects.empty() ? nullptr : c.rects.data(), 0xF0, BLUE, 1.0f, 0);
        TargetRecord* record = backend.FindOrMakeTarget(state.colourTarget, TARGET_COLOUR);
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->hostWidth, 2 * W);
        EXPECT_TRUE(record->drawnByGpu);

        // What the picture must be, worked out here pixel by pixel.
        std::vector<uint32_t> want(4 * W * H, RED);
        for (const Area& a : c.cleared) {
            for (int32_t y = a.y1; y < a.y2; ++y) {
                for (int32_t x = a.x1; x < a.x2; ++x) {
                    // A row is 2 * W host pixels long, so the picture has 2 * W * 2 * H = 4 * W *
                    // H entries.
                    want[static_cast<size_t>(y) * 2 * W + x] = BLUE;
                }
            }
        }
        const std::vector<uint32_t> got =
            ReadPixels(*record->resource, record->state, 2 * W, 2 * H);
        EXPECT_EQ(CountFar(got, want, 2 * W, c.name), 0u);
    }
    // Three cases with two clears each; the one whose rectangles all came out empty counts too.
    EXPECT_EQ(backend.Stats().clears, 6u);
}

TEST_F(Clears, AtANonIntegerRenderScaleTheLastRowAndColumnAreCleared) {
    // A 1280x1024 window for a 640x480 game: scale 2.133, the target 1365x1024.
    m_backend.reset();
    settings().width = 1280;
    settings().height = 1024;
    m_backend = std::make_unique<D3D12Backend>();
    D3D12Backend& backend = *m_backend;
    ASSERT_TRUE(backend.Init(640, 480));
    // The two ratios are 1280 / 640 = 2 and 1024 / 480 = 2.133, and the larger is the scale.
    ASSERT_NEAR(backend.RenderScale(), 2.1333f, 0.001f);
    constexpr uint32_t W = 640, H = 480;
    const uint32_t data = Contiguous(W * H * 4);
    DeviceState state;
    state.colourTarget = ColourSurface(data, W, H);
    state.viewport = {0, 0, W, H, 0.0f, 1.0f};
    constexpr uint32_t BLUE = 0xFF0000FFu;
    backend.Clear(state, 0, nullptr, 0xF0, BLUE, 1.0f, 0);
    TargetRecord* record = backend.FindOrMakeTarget(state.colourTarget, TARGET_COLOUR);
    ASSERT_NE(record, nullptr);
    // 640 * 2.1333 = 1365.33 is cut to 1365, so the width's true ratio is slightly below the
    // scale. Edges computed from the scale instead of the two sizes could miss the border.
    ASSERT_EQ(record->hostWidth, 1365u);
    ASSERT_EQ(record->hostHeight, 1024u);
    const std::vector<uint32_t> got = ReadPixels(*record->resource, record->state, 1365, 1024);
    const std::vector<uint32_t> want(size_t{1365} * 1024, BLUE);
    EXPECT_EQ(CountFar(got, want, 1365, "the whole target"), 0u);
    // Index 1023 * 1365 is the first pixel of the bottom row, and 1364 is the last pixel of the
    // top one.
    EXPECT_EQ(got[size_t{1023} * 1365], BLUE) << "the last row";
    EXPECT_EQ(got[1364], BLUE) << "the last column";
}

} // namespace
} // namespace gpu::testing
