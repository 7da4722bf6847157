/*
 * Checks the brightness and gamma tables by value, then presents a grey 4:3 surface into a 16:9
 * window and compares each pixel of the swap chain's buffer with the expected bars and grey. The
 * window size has to be set before the window and the backend are made, while brightness and
 * stretching are changed between presents. Each case presents twice, since the first present takes
 * up a new brightness and the second shows it.
 */
#include <array>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "host/window/window.h"
#include "runtime/gpu/device_state.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/renderer/gamma_lut.h"
#include "runtime/shell/display_size.h"
#include "runtime/shell/settings.h"
#include "runtime/shell/window.h"
#include "tests/gpu/renderer/renderer_fixture.h"

namespace gpu::testing {
namespace {

// The other column follows the same formula: (64/255)^2 x 255 = 16.06 and (64/255)^0.5 x 255 =
// 127.75, rounded to 16 and 128. 0 and 255 map to themselves at any brightness, so black and white
// never shift.
TEST(GammaLut, BrightnessAndRamp) {
    struct Case {
        uint32_t brightness;
        uint8_t at128, at64;
    };
    // 255 x (i / 255)^(100 / b), worked out by hand: (128/255)^2 x 255 = 64.25, ^0.5 = 180.67.
    for (const Case& c : {Case{50, 64, 16}, Case{200, 181, 128}, Case{100, 128, 64}}) {
        const std::array<uint8_t, 256> t = BrightnessTable(c.brightness);
        EXPECT_EQ(t[128], c.at128) << c.brightness;
        EXPECT_EQ(t[64], c.at64) << c.brightness;
        EXPECT_EQ(t[0], 0) << c.brightness;
        EXPECT_EQ(t[255], 255) << c.brightness;
    }
    std::array<uint32_t, 256> texels{};
    // The result says whether the table changes anything. The texels are filled even when it is
    // false: entry 200 is the plain grey C8.
    EXPECT_FALSE(BuildGammaLut(nullptr, 100, texels));
    EXPECT_EQ(texels[200], 0xFFC8C8C8u);
    // The ramp is three runs of 256 bytes, red first, then green and blue.
    std::array<uint8_t, 768> ramp{};
    for (uint32_t i = 0; i < 256; ++i) {
        ramp[i] = ramp[256 + i] = ramp[512 + i] = static_cast<uint8_t>(i);
    }
    EXPECT_FALSE(BuildGammaLut(ramp.data(), 100, texels)); // an identity ramp samples nothing
    ramp[10] = 20;                                         // red only
    // One changed entry in one channel is enough to need the table. Red 20 is 0x14 and lands in
    // bits 16 to 23, while green and blue keep 10, or 0x0A.
    EXPECT_TRUE(BuildGammaLut(ramp.data(), 100, texels));
    EXPECT_EQ(texels[10], 0xFF140A0Au);
    // Brightness alone also needs the table: at 50, entry 128 becomes 64, or 0x40.
    EXPECT_TRUE(BuildGammaLut(nullptr, 50, texels));
    EXPECT_EQ(texels[128], 0xFF404040u);
}

class Presents : public RendererTest {};

TEST_F(Presents, TheFrontBufferLetterboxedThroughTheBrightnessTable) {
    // SetUp made a backend for 640x480. The new size has to be in the settings before
    // createMainWindow and the backend's Init.
    m_backend.reset();
    settings().width = 1600;
    settings().height = 900;
    settings().brightness = 100;
    host::window::Init(true);
    ASSERT_TRUE(createMainWindow());
    m_backend = std::make_unique<D3D12Backend>();
    D3D12Backend& backend = *m_backend;
    ASSERT_TRUE(backend.Init(640, 480));
    const uint32_t W = backend.WindowWidth(), H = backend.WindowHeight();
    ASSERT_EQ(W, 1600u);
    ASSERT_EQ(H, 900u);

    const uint32_t data = Contiguous(640 * 480 * 4);
    DeviceState state;
    state.colourTarget = ColourSurface(data, 640, 480);
    state.viewport = {0, 0, 640, 480, 0.0f, 1.0f};
    backend.Clear(state, 0, nullptr, 0xF0, 0xFF808080u, 1.0f, 0);

    struct Case {
        uint8_t stretch;
        uint32_t brightness;
        uint32_t left, right; // the picture's columns
        uint8_t grey;         // 128 after the brightness table
    };
    // A 4:3 picture 900 high is 900 x 4 / 3 = 1200 wide, leaving (1600 - 1200) / 2 = 200 columns
    // of black on each side. The right edge, 1400, is exclusive.
    const Case cases[] = {
        {0, 50, 200, 1400, 64},   // 4:3 in 16:9: 1200 wide at x = 200
        {0, 200, 200, 1400, 181}, //
        {1, 100, 0, 1600, 128},   // stretched to the whole window
    };
    for (const Case& c : cases) {
        settings().stretch_4x3 = c.stretch;
        settings().brightness = static_cast<int32_t>(c.brightness);
        ASSERT_EQ(isWideDisplay(), c.stretch != 0);
        backend.Present(state.colourTarget); // takes the new brightness
        // Read before the second present, which draws into this buffer and then moves on to
        // another.
        const uint32_t index = backend.SwapChain()->GetCurrentBackBufferIndex();
        backend.Present(state.colourTarget); // shows it
        EXPECT_EQ(backend.LutActive(), c.brightness != 100);
        uint32_t* tracked = nullptr;
        host::d3d12::Resource* back = backend.BackBuffer(index, tracked);
        ASSERT_NE(back, nullptr);
        const std::vector<uint32_t> got = ReadPixels(*back, *tracked, W, H);
        ASSERT_EQ(got.size(), uint64_t{W} * H);
        // The multiplication copies the grey into three channels: 64 gives 0xFF404040.
        const uint32_t inside = 0xFF000000u | c.grey * 0x010101u;
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < H; ++y) {
            for (uint32_t x = 0; x < W; ++x) {
                const uint32_t want = x >= c.left && x < c.right ? inside : 0xFF000000u;
                const uint32_t px = got[uint64_t{y} * W + x];
                // Channels are compared one at a time, each allowed to be off by one for rounding;
                // a difference of whole pixels would let one channel hide another.
                bool near = true;
                for (int shift = 0; shift < 32; shift += 8) {
                    near = near && std::abs(static_cast<int>((px >> shift) & 0xFF) -
                                            static_cast<int>((want >> shift) & 0xFF)) <= 1;
                }
                // The counter goes up for each wrong pixel, but only the first four are printed,
                // so a wholly wrong picture does not flood the log.
                if (!near && wrong++ < 4) {
                    ADD_FAILURE() << "brightness " << c.brightness << " at " << x << "," << y
                                  << ": " << std::hex << px;
                }
            }
        }
        EXPECT_EQ(wrong, 0u) << c.brightness;
    }
    // SetUp sets the window size again for the next test but neither of these two, so they are put
    // back here.
    settings().stretch_4x3 = 0;
    settings().brightness = 100;
}

} // namespace
} // namespace gpu::testing
