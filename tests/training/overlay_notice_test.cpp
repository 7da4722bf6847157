// The capture notice: F3 posted to the headless main window is counted by the shell's message
// loop, and the next Dear ImGui frame shows the notice only when captures are on. Built twice:
// with XBE_CAPTURE_DIR (CAPTURES_ON 1) and without.

#include <imgui.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "host/window/window.h"
#include "runtime/shell/window.h"
#include "runtime/training/edition_info.h"
#include "runtime/training/overlay/overlay.h"

namespace {

using namespace host::window;

// Posts the messages, then runs the message loop until the close that follows them. The first
// window's Dear ImGui context (with the edition's fonts) stays the one drawn in; a later window's
// own is dropped.
void deliver(std::initializer_list<Message> messages) {
    ImGuiContext* first = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(nullptr);
    ASSERT_TRUE(createMainWindow());
    for (const Message& message : messages) {
        Post(message);
    }
    requestClose();
    runMessageLoop();
    if (first) {
        ImGui::DestroyContext(ImGui::GetCurrentContext());
        ImGui::SetCurrentContext(first);
    }
}

// One headless frame `seconds` after the last; the foreground list's vertex count.
int frame(float seconds = 1.0f / 60.0f) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = seconds;
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::NewFrame();
    overlay::DrawNames(60.0);
    ImGui::Render();
    return ImGui::GetForegroundDrawList()->VtxBuffer.Size;
}

TEST(CaptureNotice, AFirstPressOfF3ShowsItForFiveSecondsAndARepeatAddsNothing) {
    if (!CAPTURES_ON) {
        ::unsetenv("XBE_CAPTURE_DIR");
    }
    Init(true);
    deliver({});
    ASSERT_NE(ImGui::GetCurrentContext(), nullptr);
    editionInfo().onFonts = nullptr; // the overlay font stays the first context's
    const int shown = CAPTURES_ON ? 1 : 0;
    EXPECT_EQ(captureKeyPresses(), 0u);
    EXPECT_EQ(frame(), 0);

    deliver({{WM_KEYDOWN, VK_F3, 1}});
    EXPECT_EQ(captureKeyPresses(), 1u);
    EXPECT_EQ(frame() > 0, shown == 1);
    EXPECT_EQ(frame(4.9f) > 0, shown == 1);
    EXPECT_EQ(frame(0.2f), 0); // five seconds are over

    // A held key's repeats are not counted, and F3 going up is no press.
    deliver({{WM_KEYDOWN, VK_F3, 1 | KEY_REPEAT_BIT}, {WM_KEYUP, VK_F3, 1}});
    EXPECT_EQ(captureKeyPresses(), 1u);
    EXPECT_EQ(frame(), 0);

    deliver({{WM_KEYDOWN, VK_F3, 1}});
    EXPECT_EQ(captureKeyPresses(), 2u);
    EXPECT_EQ(frame() > 0, shown == 1);
    ImGui::DestroyContext();
}

} // namespace

// The notice says who sends the capture: the launcher for a game it started linked, else the
// player, told where the capture went.
TEST(CaptureNotice, SaysWhoSendsTheCapture) {
    EXPECT_EQ(overlay::CaptureNoticeText(true, "/s/captures"),
              "F3: what is on screen was saved; the launcher sends it to the developers with "
              "your log");
    EXPECT_EQ(overlay::CaptureNoticeText(false, "/home/me/captures"),
              "F3: what is on screen was saved in /home/me/captures; to report it, send that and "
              "the game's log to the developers");
}
