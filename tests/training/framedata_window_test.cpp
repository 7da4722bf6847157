// The frame-data keys, the notice on the test clock, and the window in a headless Dear ImGui
// frame, with the overlay font found and missing.

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "host/clock/clock.h"
#include "host/fonts/fonts.h"
#include "host/window/window_messages.h"
#include "runtime/training/training_features.h"
#include "tests/training/framedata_fixture.h"

namespace {

using namespace framedata_fixture;
namespace window = host::window;

constexpr uint32_t F6 = window::VK_F1 + 5;
constexpr uint32_t F7 = window::VK_F1 + 6;
constexpr uint32_t F8 = window::VK_F1 + 7;

// sparring picks the gates the key is pressed under; the _after fields and lines are what the
// press must leave, starting from default options.
struct KeyCase {
    const char* name;
    bool sparring;
    uint32_t message;
    uint32_t key;
    int64_t lparam;
    bool overlay_after;
    int32_t block_after;
    int32_t tech_after;
    std::vector<std::string> lines;
};

TEST_F(FrameData, KeysChangeTheOptionsOnFirstPressesOnly) {
    const KeyCase cases[] = {
        {"F7 hides", false, window::WM_KEYDOWN, F7, 0, false, 0, 0, {"framedata: hidden"}},
        {"F8 steps the block option",
         false,
         window::WM_KEYDOWN,
         F8,
         0,
         true,
         1,
         0,
         {"framedata: the practice dummy blocks"}},
        {"F6 steps the tech option",
         false,
         window::WM_KEYDOWN,
         F6,
         0,
         true,
         0,
         1,
         {"framedata: the practice dummy tech rolls up"}},
        {"a repeat does nothing",
         false,
         window::WM_KEYDOWN,
         F8,
         window::KEY_REPEAT_BIT,
         true,
         0,
         0,
         {}},
        {"a key going up does nothing", false, window::WM_KEYUP, F8, 0, true, 0, 0, {}},
        {"F6 is inert in Rodado Practice", true, window::WM_KEYDOWN, F6, 0, true, 0, 0, {}},
        {"F8 is inert in Rodado Practice", true, window::WM_KEYDOWN, F8, 0, true, 0, 0, {}},
        {"F7 toggles in Rodado Practice",
         true,
         window::WM_KEYDOWN,
         F7,
         0,
         false,
         0,
         0,
         {"framedata: hidden"}},
    };
    const framedata::Gates sparring = SparringGates();
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from default options, since the one before may have hidden the overlay
        // or stepped an option.
        framedata::ApplyOptions({});
        framedata::StepBeforeInput(c.sparring ? sparring : framedata::Gates{});
        Play(1, "A", "A", c.sparring ? &sparring : nullptr);
        ClearLines();
        // OnKey returns false even when the key did something, as in the F7 cases.
        EXPECT_FALSE(framedata::OnKey(nullptr, c.message, c.key, c.lparam));
        EXPECT_EQ(framedata::IsActive(), c.overlay_after);
        EXPECT_EQ(framedata::flags().blockOption.load(), c.block_after);
        EXPECT_EQ(framedata::flags().techOption.load(), c.tech_after);
        EXPECT_EQ(Lines(), c.lines);
    }
    // The options wrap round; F7 shows the overlay again.
    framedata::StepBeforeInput({});
    framedata::ApplyOptions({});
    // Block options run 0, 1, 2 and tech options 0 to 4, so three and five presses come back to 0.
    for (int press = 0; press < 3; ++press) {
        framedata::OnKey(nullptr, window::WM_KEYDOWN, F8, 0);
    }
    for (int press = 0; press < 5; ++press) {
        framedata::OnKey(nullptr, window::WM_KEYDOWN, F6, 0);
    }
    EXPECT_EQ(framedata::flags().blockOption.load(), 0);
    EXPECT_EQ(framedata::flags().techOption.load(), 0);
    ClearLines();
    framedata::OnKey(nullptr, window::WM_KEYDOWN, F7, 0);
    framedata::OnKey(nullptr, window::WM_KEYDOWN, F7, 0);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"framedata: hidden", "framedata: shown"}));
}

// A Dear ImGui context without a renderer: frames are built and inspected, never drawn.
class HeadlessImGui {
public:
    HeadlessImGui(float width, float height) {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Keeps Dear ImGui from reading or writing its settings file, which could carry window
        // positions from one run to the next.
        io.IniFilename = nullptr;
        // There is no platform backend to fill in the display size and frame time, so both are set
        // by hand.
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60.0f;
    }
    ~HeadlessImGui() { ImGui::DestroyContext(); }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    // Asking for the texture data makes the atlas build itself, which NewFrame relies on when no
    // renderer does it. Fonts must be added before this; the pixels belong to the atlas and are
    // left unused.
    void BuildFonts() {
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    // One frame with the overlay in it; the named window when it was drawn in that frame.
    ImGuiWindow* Frame(const char* name) {
        ImGui::NewFrame();
        framedata::DrawOverlay(60.0);
        ImGui::Render();
        ImGuiWindow* found = ImGui::FindWindowByName(name);
        // A window is still found by name in later frames that did not begin it; Active tells
        // whether this frame did.
        return found && found->Active ? found : nullptr;
    }
};

struct FontCase {
    const char* name;
    bool system_font;
};

TEST_F(FrameData, TheWindowSitsAboveTheBottomWithOrWithoutTheFont) {
    const std::filesystem::path empty =
        std::filesystem::temp_directory_path() / ("brux-fonts-" + std::to_string(getpid()));
    std::filesystem::create_directories(empty);
    const FontCase cases[] = {{"the stand-in font", true}, {"no font file", false}};
    for (const FontCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The second place is either a system font folder or a path that is never created. The
        // places have to stand until LoadFont has run, so they are removed only after it.
        host::fonts::InstallPlaces(
            {empty, c.system_font ? "/usr/share/fonts/truetype/open-sans" : empty / "missing"});
        HeadlessImGui imgui(1280, 720);
        // Needs the context above and has to run before BuildFonts, or the font would miss the
        // atlas.
        framedata::LoadFont();
        host::fonts::RemovePlaces();
        EXPECT_EQ(framedata::Font() != nullptr, c.system_font);
        imgui.BuildFonts();
        Play(100, "AA", "AA");
        // Dear ImGui sizes a window that fits its content from the frame before, so the first
        // frame only lets it settle and the second is measured.
        ASSERT_NE(imgui.Frame("##brux_framedata"), nullptr);
        ImGuiWindow* shown = imgui.Frame("##brux_framedata");
        ASSERT_NE(shown, nullptr);
        // The bottom edge is at 0.87 * 720 = 626.4 and the centre at half of 1280; one pixel of
        // slack covers rounding to whole pixels.
        EXPECT_NEAR(shown->Pos.y + shown->Size.y, 0.87f * 720, 1.0f);
        EXPECT_NEAR(shown->Pos.x + shown->Size.x / 2, 640.0f, 1.0f);
        EXPECT_GT(shown->Size.x, 0.0f);
        // Hidden by F7: no window.
        framedata::SetActive(false);
        EXPECT_EQ(imgui.Frame("##brux_framedata"), nullptr);
        framedata::SetActive(true);
    }
    std::filesystem::remove_all(empty);
}

TEST_F(FrameData, TheNoticeShowsForTwoAndAHalfSecondsOnTheTestClock) {
    // Installed before any key, so that the notice's start is taken on the clock that Advance
    // moves.
    host::clock::InstallManualClock();
    HeadlessImGui imgui(1280, 720);
    framedata::LoadFont();
    imgui.BuildFonts();
    Play(1, "A", "A");
    // F7 hides the overlay and F8 then replaces F7's notice: the notice has to show without the
    // overlay and carry the latest text.
    framedata::OnKey(nullptr, window::WM_KEYDOWN, F7, 0);
    framedata::OnKey(nullptr, window::WM_KEYDOWN, F8, 0);
    EXPECT_NE(imgui.Frame("##brux_framedata_notice"), nullptr);
    EXPECT_EQ(imgui.Frame("##brux_framedata"), nullptr);
    char text[framedata::NOTICE_CHARS];
    ASSERT_TRUE(framedata::NoticeShowing(text));
    EXPECT_STREQ(text, "F8: the dummy blocks");
    // The limit is inclusive: at exactly NOTICE_NS the notice still shows, one nanosecond later it
    // is gone.
    host::clock::Advance(framedata::NOTICE_NS);
    EXPECT_NE(imgui.Frame("##brux_framedata_notice"), nullptr);
    host::clock::Advance(1);
    EXPECT_EQ(imgui.Frame("##brux_framedata_notice"), nullptr);
    host::clock::RemoveManualClock();
}

} // namespace
