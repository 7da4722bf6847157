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

TEST(HostRects, ScaledTruncatedAndClamped) {
    struct Case {
        int32_t x1, y1, x2, y2;
        float f;
        d3d::Rect want;
    };
    const Case cases[] = {
        {8, 4, 16, 12, 2.0f, {16, 8, 32, 24}},
        {3, 3, 5, 5, 1.5f, {4, 4, 7, 7}},             // 4.5 and 7.5 truncate
        {-10, -1, 700, 500, 1.0f, {0, 0, 640, 480}},  // clamped to the target
        {700, 10, 800, 20, 1.0f, {640, 10, 640, 20}}, // empty after the clamp
    };
    for (const Case& c : cases) {
        const d3d::Rect r = ScaleToHost(c.x1, c.y1, c.x2, c.y2, c.f, 640, 480);
        EXPECT_EQ(r.left, c.want.left) << c.x1;
        EXPECT_EQ(r.top, c.want.top) << c.x1;
        EXPECT_EQ(r.right, c.want.right) << c.x1;
        EXPECT_EQ(r.bottom, c.want.bottom) << c.x1;
    }
    EXPECT_TRUE(IsEmpty(ScaleToHost(700, 10, 800, 20, 1.0f, 640, 480)));
    EXPECT_FALSE(IsEmpty(ScaleToHost(0, 0, 1, 1, 1.0f, 640, 480)));
}

class Clears : public RendererTest {};

TEST_F(Clears, OnlyTheViewportOrTheGivenRectanglesAtRenderScaleTwo) {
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
    const Case cases[] = {
        {"viewport", {}, {{16, 8, 48, 32}}},
        {"rectangles clamped",
         {-5, -5, 4, 4, 60, 40, 100, 100},
         {{0, 0, 8, 8}, {120, 80, 128, 96}}},
        {"empty after the clamp", {10, 10, 10, 20, 70, 0, 90, 10}, {}},
    };
    for (const Case& c : cases) {
        const int32_t whole[4] = {0, 0, W, H};
        backend.Clear(state, 1, whole, 0xF0, RED, 1.0f, 0);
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
                    want[static_cast<size_t>(y) * 2 * W + x] = BLUE;
                }
            }
        }
        const std::vector<uint32_t> got =
            ReadPixels(*record->resource, record->state, 2 * W, 2 * H);
        EXPECT_EQ(CountFar(got, want, 2 * W, c.name), 0u);
    }
    EXPECT_EQ(backend.Stats().clears, 6u);
}

} // namespace
} // namespace gpu::testing
