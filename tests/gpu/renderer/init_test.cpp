/*
 * Brings up the Direct3D 12 backend from nothing and checks what it reports: log lines, swap chain
 * description, render scale, counters and debug error count. Each test first picks headless or
 * windowed mode with host::window::Init, may add the main window, and then calls the backend's
 * Init and, in several tests, Present. Settings and environment variables reach the backend as
 * process-wide state, so the fixture writes the settings before a test and clears two variables
 * after it.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "host/d3d12/factory.h"
#include "host/window/window.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/shell/settings.h"
#include "runtime/shell/window.h"
#include "tests/gpu/renderer/renderer_fixture.h"
#include "tests/needs_environment.h"
#include "tests/shell/log_capture.h"

namespace gpu::testing {
namespace {

namespace d3d = host::d3d12;

class RendererInit : public ::testing::Test {
protected:
    // The settings outlive a test, so the values relied on are written anew each time. An output
    // of 480 lines at 100 percent against a 480-line guest gives the render scale 1.000 expected
    // below.
    void SetUp() override {
        Settings& s = settings();
        s.width = 640;
        s.height = 480;
        s.display_mode = 2;
        s.vsync = 1;
        s.adaptive_sync = 0;
        s.render_percent = 100;
    }
    void TearDown() override {
        unsetenv("XBE_ADAPTER");
        unsetenv("XBE_GPU_STATUS_EVERY");
    }
};

TEST_F(RendererInit, OffscreenStartsWithThreeBuffersAndLogsTheMode) {
    host::window::Init(true);
    // Made before the backend so that the lines Init writes are captured; a count of exactly 1
    // also rules out a line logged twice.
    LogCapture log;
    D3D12Backend backend;
    ASSERT_TRUE(backend.Init(640, 480));
    EXPECT_EQ(log.containing("D3D12 adapter: llvmpipe").size(), 1u);
    EXPECT_EQ(log.containing("d3d12: vsync, frames never tear").size(), 1u);
    EXPECT_EQ(log.containing("d3d12: 640x480 guest, 640x480 window, render scale 1.000").size(),
              1u);
    ASSERT_NE(backend.SwapChain(), nullptr);
    EXPECT_TRUE(backend.SwapChain()->IsOffscreen());
    const d3d::SwapChainDesc desc = backend.SwapChain()->GetDesc();
    EXPECT_EQ(desc.bufferCount, 3u);
    EXPECT_EQ(desc.format, d3d::FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(desc.width, 640u);
    EXPECT_EQ(desc.height, 480u);
    EXPECT_EQ(backend.SwapChainFlags(), d3d::SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT);
    EXPECT_FLOAT_EQ(backend.RenderScale(), 1.0f);
    EXPECT_EQ(backend.StatusPeriod(), DEFAULT_STATUS_PERIOD);
    EXPECT_TRUE(backend.Factory()->DebugLayerOn()); // XBE_D3D12_DEBUG is set for these tests

    // Offscreen presents complete at once and move the frame slots on.
    for (int i = 0; i < 4; ++i) {
        backend.Present({});
    }
    EXPECT_EQ(backend.PresentedFrames(), 4u);
    EXPECT_EQ(backend.FrameIndex(), 4u);
    EXPECT_EQ(backend.PresentedPublication().load(), 4u);
}

// A name that matches no adapter still ends on llvmpipe. A short status period is raised, 10 to
// 60, while 100 is kept and -1 gives UINT64_MAX.
TEST_F(RendererInit, EnvironmentSwitches) {
    host::window::Init(true);
    struct Case {
        const char* adapter;
        const char* every;
        const char* adapter_line;
        uint64_t period;
    };
    const Case cases[] = {
        {"LLVMpipe", "10", "D3D12 adapter: llvmpipe", 60},
        {"no such card", "100", "D3D12 adapter: llvmpipe", 100},
        {"", "-1", "D3D12 adapter: llvmpipe", UINT64_MAX},
    };
    for (const Case& c : cases) {
        setenv("XBE_ADAPTER", c.adapter, 1);
        setenv("XBE_GPU_STATUS_EVERY", c.every, 1);
        ::testing::internal::CaptureStderr();
        // Built after the variables are set and destroyed at the end of the pass, so each case
        // starts a backend of its own.
        D3D12Backend backend;
        ASSERT_TRUE(backend.Init(640, 480)) << c.adapter;
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.adapter_line), std::string::npos) << c.adapter << "\n" << log;
        EXPECT_EQ(backend.StatusPeriod(), c.period) << c.every;
    }
}

TEST_F(RendererInit, RenderScaleFollowsTheOutputHeight) {
    host::window::Init(true);
    // Set before Init, which works out the scale: 960 output lines over 480 guest lines is 2.0.
    // The arguments of Init stay the guest size.
    settings().height = 960;
    settings().width = 1280;
    D3D12Backend backend;
    ASSERT_TRUE(backend.Init(640, 480));
    EXPECT_FLOAT_EQ(backend.RenderScale(), 2.0f);
}

TEST_F(RendererInit, WithTheMainWindowHeadlessTheOverlayStartsToo) {
    host::window::Init(true);
    ASSERT_TRUE(createMainWindow());
    D3D12Backend backend;
    ASSERT_TRUE(backend.Init(640, 480));
    EXPECT_TRUE(backend.SwapChain()->IsOffscreen());
    EXPECT_EQ(backend.WindowWidth(), 640u);
    EXPECT_EQ(backend.WindowHeight(), 480u);
    EXPECT_NE(backend.Overlay(), nullptr); // its font texture is on the device
    backend.Present({});
}

TEST_F(RendererInit, OnAnXvfbWindowTheSwapChainHasThreeImages) {
    const char* display = std::getenv("DISPLAY");
    NEEDS_ENVIRONMENT(display && *display, "X display (run under xvfb-run)");
    host::window::Init(false);
    ASSERT_FALSE(host::window::IsHeadless());
    ASSERT_TRUE(createMainWindow());
    LogCapture log;
    D3D12Backend backend;
    ASSERT_TRUE(backend.Init(640, 480));
    EXPECT_FALSE(backend.SwapChain()->IsOffscreen());
    EXPECT_EQ(backend.SwapChain()->GetDesc().bufferCount, 3u);
    EXPECT_EQ(backend.SwapChain()->GetDesc().format, d3d::FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(log.containing("d3d12: vsync, frames never tear").size(), 1u);
    for (int i = 0; i < 5; ++i) {
        backend.Present({});
    }
    EXPECT_EQ(backend.PresentedFrames(), 5u);

    // Xvfb lets presents tear: vsync off makes the chain again with the tearing flag, once.
    settings().vsync = 0;
    // The changed setting is picked up by a present, without another Init. The present after it
    // finds nothing new, so the log count stays at 1.
    backend.Present({});
    EXPECT_EQ(backend.SwapChainFlags(), d3d::SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT |
                                            d3d::SWAP_CHAIN_FLAG_ALLOW_TEARING);
    EXPECT_EQ(log.containing("d3d12: no vsync, frames may tear").size(), 1u);
    backend.Present({});
    EXPECT_EQ(log.containing("d3d12: no vsync, frames may tear").size(), 1u);
    EXPECT_EQ(backend.SwapChain()->GetDesc().bufferCount, 3u);
    settings().vsync = 1;
}

// Each change of the present mode makes the chain again right after a present; its semaphores
// must not be destroyed while that present may still wait on one.
TEST_F(RendererInit, OnAnXvfbWindowAChainMadeAgainRightAfterPresentsFreesNothingInUse) {
    const char* display = std::getenv("DISPLAY");
    NEEDS_ENVIRONMENT(display && *display, "X display (run under xvfb-run)");
    host::window::Init(false);
    ASSERT_TRUE(createMainWindow());
    // The count runs on for the whole process, so it is compared with its value at the start and
    // not with zero.
    const uint64_t errors = d3d::DebugErrorCount();
    {
        // The inner block destroys the backend before the errors are counted again, so errors
        // raised while it shuts down are included.
        D3D12Backend backend;
        ASSERT_TRUE(backend.Init(640, 480));
        ASSERT_TRUE(backend.Factory()->DebugLayerOn());
        for (int i = 0; i < 40; ++i) {
            backend.Present({});
            // Starting from 1, the values run 0, 1, 0 and so on, so each present after the first
            // sees the other setting: 40 switches in 41 presents, the last at the present after
            // the loop.
            settings().vsync = i % 2;
        }
        backend.Present({});
    }
    settings().vsync = 1;
    EXPECT_EQ(d3d::DebugErrorCount(), errors);
}

TEST_F(RendererInit, NoDeviceEndsWithTheGraphicsCardMessage) {
    // The threadsafe style runs the test binary again for the child process instead of continuing
    // from a bare fork, which matters once a process may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, so its setenv does not reach later tests. Init must end the
    // process with code 3; the pattern then wants the three messages in this order on stderr.
    EXPECT_EXIT(
        {
            setenv("XBE_TEST_NO_DEVICE", "", 1);
            host::window::Init(true);
            D3D12Backend backend;
            backend.Init(640, 480);
        },
        ::testing::ExitedWithCode(3),
        "d3d12: GPU 1: llvmpipe[^\n]*\\(vendor 10005, device 0000\\), software: no Direct3D 12"
        ".*d3d12: no device on any graphics card \\(80004005\\)"
        ".*crash: fatal at no Direct3D 12 device \\(no graphics card found\\)");
}

} // namespace
} // namespace gpu::testing
