/*
 * Checks frame boundaries, texture eviction and the performance report against hand-worked
 * figures, with no device, then drives a real backend through Present with an overlay and with a
 * change of render scale. The device tests read results back from the swap chain, from a render
 * target or from the log. They depend on process-wide settings and on the overlay callback, so
 * what they change has to be put back afterwards. A test that needs another start configuration
 * drops the fixture's backend first, changes the configuration, then makes and initialises a new
 * one.
 */
#include <cstdlib>
#include <filesystem>
#include <imgui.h>
#include <stb_image_write.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/window/window.h"
#include "runtime/gpu/device_state.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/renderer/frame_pacing.h"
#include "runtime/gpu/renderer/perf_report.h"
#include "runtime/shell/settings.h"
#include "runtime/shell/window.h"
#include "runtime/training/edition_info.h"
#include "tests/gpu/renderer/renderer_fixture.h"
#include "tests/shell/log_capture.h"

namespace gpu::testing {
namespace {

TEST(FramePacing, SimulatedDisplayBoundaries) {
    struct Case {
        const char* text;
        uint32_t hz;
    };
    // Unset, zero, negative and non-numeric text all give 0. The last entry has 16 characters,
    // fourteen zeros and then 60; cutting it after 15 leaves fourteen zeros and a 6, hence 6 Hz.
    const Case rates[] = {
        {nullptr, 0},           {"60", 60}, {"0", 0}, {"-5", 0}, {"abc", 0}, {"144", 144},
        {"0000000000000060", 6}}; // only 15 characters are read
    for (const Case& c : rates) {
        EXPECT_EQ(DisplayHzFromText(c.text), c.hz) << (c.text ? c.text : "unset");
    }
    // The period is cut to whole nanoseconds before it is multiplied, so boundaries are multiples
    // of P: the sixth is 99,999,996 and not 100,000,000.
    constexpr uint64_t P = 16'666'666; // 1 s / 60
    EXPECT_EQ(NextDisplayBoundary(0, 60), P);
    EXPECT_EQ(NextDisplayBoundary(P - 1, 60), P);
    // The boundary returned lies strictly after the given time: a time exactly on a boundary gets
    // the following one, so a wait for it is never of zero length.
    EXPECT_EQ(NextDisplayBoundary(P, 60), 2 * P);
    EXPECT_EQ(NextDisplayBoundary(5 * P + 3, 60), 6 * P);
}

// Eviction needs two things: more textures than the limit of 2048, and a record whose last check
// lies more than EVICTION_UNUSED_FRAMES before the presented frame.
TEST(TextureEviction, OnlyAboveTheLimitAndOnlyTheUnused) {
    struct Case {
        size_t textures;
        uint64_t presented;
        size_t evicted;
    };
    // Texture i was last checked at frame i % 100: below 60 means unused at frame 660, which
    // holds for 20 x 60 + 49 of 2049.
    const Case cases[] = {{2049, 600, 0}, {2049, 660, 1249}, {2048, 660, 0}, {2049, 2000, 2049}};
    // At frame 600 the oldest records, checked at frame 0, are exactly at the limit of age and
    // stay. 2048 textures at frame 660 are not above the limit, so even old ones stay. At frame
    // 2000 all 2049 are old and all go: eviction does not stop once the count is back under the
    // limit.
    for (const Case& c : cases) {
        std::unordered_map<uint64_t, TextureRecord> textures;
        for (size_t i = 0; i < c.textures; ++i) {
            textures[i].checkedFrame = i % 100;
        }
        std::vector<host::d3d12::AnyRef> released;
        EXPECT_EQ(EvictTextures(textures, c.presented, released), c.evicted) << c.presented;
        EXPECT_EQ(textures.size(), c.textures - c.evicted);
        for (const auto& [key, record] : textures) {
            // The age bound holds for the survivors only where eviction ran. With 2048 textures at
            // frame 660, records last checked at frames 0 to 59 are rightly still there and would
            // fail it.
            if (c.evicted) {
                EXPECT_GE(record.checkedFrame + EVICTION_UNUSED_FRAMES, c.presented);
            }
        }
    }
}

// The samples hold totals over an interval, and the report divides them by its number of frames,
// apart from the counts given for the second.
TEST(PerfReport, PerFrameFigures) {
    RendererSample r;
    r.drawNs = 8'000'000;
    r.assemblyNs = 2'000'000;
    r.presentNs = 4'000'000;
    r.swapNs = 2'000'000;
    r.draws = 1000;
    r.rawDraws = 500;
    r.vertices = 40'000;
    r.uploadBytes = 4 * 1048576;
    r.shaders = 3;
    r.pipelines = 7;
    TitleThreadSample t;
    t.waits = 6;
    t.waitNs[5] = 10'000'000;
    // Two frames in 50 ms make 25 ms a frame and 40 fps. Drawing takes 8 ms / 2 = 4 and presenting
    // 4 ms / 2 = 2, so the host share is 6 and the remaining 19 is "other". Bracketed figures and
    // the assembly time are parts of those sums and are not added again.
    const auto lines = FormatPerfReport(r, t, 2, 50.0);
    EXPECT_EQ(lines[0], "perf: 40.0 fps 25.00 ms/frame | host 6.00 (draw 4.00: assemble 1.00 bind "
                        "0.00 [check 0.00, upload 0.00] compile 0.00; clear 0.00 copy 0.00 sync "
                        "0.00 present 2.00 [swap 1.00 wait 0.00]) other 19.00");
    // Six waits over two frames print as 3.0. Wait slot 5 is the one labelled "next frame": 10 ms
    // / 2 = 5.00, which is not counted into the "waiting" figure before the brackets.
    EXPECT_EQ(lines[1],
              "perf: title thread per frame: recording 0.00 ms, waiting 0.00 ms (3.0 waits: "
              "read-back 0.00 resource 0.00 fence 0.00 flush 0.00 copy 0.00, next frame 5.00) | "
              "read-backs waited for: 0.0 lock, 0.0 NOOVERWRITE");
    // The comparison covers a prefix of 61 characters, up to the first digit after "upload", so
    // the timings that follow are left open.
    EXPECT_EQ(lines[2].substr(0, 61),
              "perf: per frame 500 draws (250 raw) 20k verts 2.0 MB upload 0");
    // Shaders and pipelines are printed as they stand, 3 and 7, without division by the two
    // frames.
    EXPECT_NE(lines[2].find("| 3 shaders 7 psos this second"), std::string::npos);
    // Difference subtracts field by field, which turns running totals into the figures of one
    // interval: the ten added draws remain and the unchanged draw time becomes 0.
    RendererSample later = r;
    later.draws += 10;
    EXPECT_EQ(Difference(later, r).draws, 10u);
    EXPECT_EQ(Difference(later, r).drawNs, 0u);
}

class PresentSteps : public RendererTest {
protected:
    // RendererTest::SetUp sets the render percentage again but not the overlay callback, which
    // would otherwise be called by the presents of later tests. Both are put back before the base
    // class takes the backend down.
    void TearDown() override {
        editionInfo().onOverlay = nullptr;
        settings().render_percent = 100;
        RendererTest::TearDown();
    }
};

// The overlay over a grey front buffer, read back from the swap chain's buffer and kept as
// build/screenshots/overlay.png to be looked at.
TEST_F(PresentSteps, TheOverlayIsDrawnOverThePicture) {
    // SetUp has made a backend without creating a main window in this test. It goes first, and the
    // new backend is initialised once the window exists, so that its swap chain and overlay belong
    // to that window.
    m_backend.reset();
    host::window::Init(true);
    ASSERT_TRUE(createMainWindow());
    m_backend = std::make_unique<D3D12Backend>();
    ASSERT_TRUE(m_backend->Init(640, 480));
    ASSERT_NE(m_backend->Overlay(), nullptr);
    const uint32_t W = m_backend->WindowWidth(), H = m_backend->WindowHeight();
    // A 4:3 window leaves no black bars, which the comparison below relies on: it expects grey
    // right up to the edges.
    ASSERT_EQ(W * 3, H * 4); // the picture fills the window
    DeviceState state;
    state.colourTarget = ColourSurface(Contiguous(640 * 480 * 4), 640, 480);
    state.viewport = {0, 0, 640, 480, 0, 1};
    m_backend->Clear(state, 0, nullptr, 0xF0, 0xFF808080u, 1, 0);
    // Present calls this while it draws. The rectangle goes to the foreground list at fixed window
    // pixels, so its place is known exactly, while the size of the text window depends on the font
    // and the text.
    editionInfo().onOverlay = [](double fps) {
        ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(100, 40), ImVec2(300, 120),
                                                      IM_COL32(255, 0, 0, 255));
        ImGui::SetNextWindowPos(ImVec2(320, 240));
        ImGui::Begin("overlay", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
        ImGui::Text("%.1f frames a second", fps);
        ImGui::End();
    };
    // A new Dear ImGui window is measured in its first frame and shown from the next.
    m_backend->Present(state.colourTarget);
    // The index has to be read between the two presents: it names the buffer the second one draws
    // into, and that present then moves the swap chain on to another buffer.
    const uint32_t index = m_backend->SwapChain()->GetCurrentBackBufferIndex();
    m_backend->Present(state.colourTarget);
    uint32_t* tracked = nullptr;
    host::d3d12::Resource* back = m_backend->BackBuffer(index, tracked);
    ASSERT_NE(back, nullptr);
    const std::vector<uint32_t> got = ReadPixels(*back, *tracked, W, H);
    ASSERT_EQ(got.size(), uint64_t{W} * H);

    // The rectangle is red, the picture grey around it; the text window is left out.
    std::vector<uint32_t> want(uint64_t{W} * H, 0xFF808080u);
    for (uint32_t y = 40; y < 120; ++y) {
        for (uint32_t x = 100; x < 300; ++x) {
            want[uint64_t{y} * W + x] = 0xFFFF0000u;
        }
    }
    // Everything right of and below (320, 240), the text window's corner, is overwritten with the
    // wanted pixels in a copy, so that font rendering cannot fail the comparison. The untouched
    // pixels stay in got for the check at (330, 250), ten pixels inside that corner, and for the
    // picture file.
    std::vector<uint32_t> checked = got;
    for (uint32_t y = 240; y < H; ++y) {
        for (uint32_t x = 320; x < W; ++x) {
            checked[uint64_t{y} * W + x] = want[uint64_t{y} * W + x];
        }
    }
    EXPECT_EQ(CountFar(checked, want, W, "overlay"), 0u);
    const uint32_t text_window = got[uint64_t{250} * W + 330];
    EXPECT_NE(text_window, 0xFF808080u); // the window's background covers the picture

    if (const char* bin = std::getenv("BRUX_TEST_BIN")) {
        const std::filesystem::path folder = std::filesystem::path(bin) / ".." / "screenshots";
        std::filesystem::create_directories(folder);
        // The PNG writer takes bytes in the order red, green, blue, alpha, while a pixel read back
        // holds red in bits 16 to 23. 0xFFFF0000 becomes FF 00 00 FF. Alpha is forced to opaque.
        std::vector<uint8_t> rgba(got.size() * 4);
        for (size_t i = 0; i < got.size(); ++i) {
            rgba[i * 4] = static_cast<uint8_t>(got[i] >> 16);
            rgba[i * 4 + 1] = static_cast<uint8_t>(got[i] >> 8);
            rgba[i * 4 + 2] = static_cast<uint8_t>(got[i]);
            rgba[i * 4 + 3] = 0xFF;
        }
        EXPECT_NE(stbi_write_png((folder / "overlay.png").c_str(), static_cast<int>(W),
                                 static_cast<int>(H), 4, rgba.data(), static_cast<int>(W * 4)),
                  0);
    }
}

TEST_F(PresentSteps, StatusLinesAndARenderScaleChangeThatKeepsWhatTheGpuDrew) {
    m_backend.reset();
    // The variable has to be set before the backend is made and initialised. It is removed
    // straight afterwards, so backends of later tests do not inherit the interval.
    setenv("XBE_GPU_STATUS_EVERY", "60", 1);
    m_backend = std::make_unique<D3D12Backend>();
    ASSERT_TRUE(m_backend->Init(640, 480));
    unsetenv("XBE_GPU_STATUS_EVERY");
    DeviceState state;
    state.colourTarget = ColourSurface(Contiguous(64 * 64 * 4), 64, 64);
    state.viewport = {0, 0, 64, 64, 0, 1};
    m_backend->Clear(state, 0, nullptr, 0xF0, 0xFF00FF00u, 1, 0);
    ASSERT_EQ(m_backend->TargetCount(), 1u);

    LogCapture log;
    // 120 presents at one status line in 60 give the two lines expected below.
    for (int i = 0; i < 120; ++i) {
        m_backend->Present(state.colourTarget);
    }
    const auto status = log.containing("gpu: 0 textures, 1 colour and 0 depth targets (");
    EXPECT_EQ(status.size(), 2u);
    EXPECT_EQ(m_backend->TargetCount(), 1u); // no change of scale yet

    // Present itself notices the changed setting: 200 percent of 640x480 gives a scale of 2, and
    // every target made at the old scale is dropped in that same call, so the count falls to 0.
    settings().render_percent = 200;
    m_backend->Present(state.colourTarget);
    EXPECT_EQ(m_backend->TargetCount(), 0u);
    EXPECT_FLOAT_EQ(m_backend->RenderScale(), 2.0f);
    EXPECT_EQ(log.containing("gpu: render scale 2.000 (was 1.000): every render target made again")
                  .size(),
              1u);
    // The guest surface is still 64x64, but its new target is 64 x 2 = 128 wide. The test itself
    // never writes green to guest memory, so green here proves that the old target was written
    // back before it was dropped.
    TargetRecord* again = m_backend->FindOrMakeTarget(state.colourTarget, TARGET_COLOUR);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->hostWidth, 128u);
    // What the GPU had drawn came back through guest memory.
    const std::vector<uint32_t> want(128 * 128, 0xFF00FF00u);
    EXPECT_EQ(CountFar(ReadPixels(*again->resource, again->state, 128, 128), want, 128,
                       "target made again"),
              0u);
    // With the scale unchanged since the last present, the new target survives this one.
    m_backend->Present(state.colourTarget);
    EXPECT_EQ(m_backend->TargetCount(), 1u);
}

} // namespace
} // namespace gpu::testing
