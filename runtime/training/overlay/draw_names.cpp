// Drawing the plates and the capture notice in the renderer's Dear ImGui frame, and loading the
// overlay's font.

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/fonts/fonts.h"
#include "runtime/shell/display_size.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/shell/window.h"
#include "runtime/training/overlay/overlay.h"
#include "runtime/training/overlay/plate_state.h"
#include "runtime/training/ranks/ranks.h"

namespace {

constexpr float FONT_PIXELS = 64.0f;
// Windows font files, the first that loads wins.
constexpr const char* FONT_FILES[] = {"seguibli.ttf", "segoeuiz.ttf", "segoeuib.ttf"};

constexpr double NOTICE_SECONDS = 5.0;
constexpr float NOTICE_WIDTH_SHARE = 0.9f; // of the display's width, at most
constexpr ImU32 NOTICE_BACKGROUND = IM_COL32(0, 0, 0, 190);
constexpr ImU32 NOTICE_TEXT_COLOUR = IM_COL32(255, 255, 255, 255);

constexpr float VIRTUAL_WIDTH = 640.0f;
constexpr float VIRTUAL_HEIGHT = 480.0f;
constexpr float NAME_PIXELS = 19.0f; // at 480 lines
constexpr uint8_t NAME_SHADE = 245;
constexpr int OUTLINE_ALPHA = 230; // of 255

// Null until LoadFonts has found a display font; drawingFont then falls back to Dear ImGui's
// current one.
std::atomic<ImFont*> g_font{nullptr};

// Render thread only (under the overlay lock).
uint32_t g_presses_seen = 0;
// Below any Dear ImGui time, so no notice shows before the first key press.
double g_notice_until = -1.0;

ImFont* drawingFont() {
    ImFont* font = g_font.load();
    return font ? font : ImGui::GetFont();
}

bool captureEnabled() {
    // The switch is read on the first call only; a later change has no effect.
    static const bool enabled = overlay::ParseCaptureEnabled(switchValue("CAPTURE_DIR"));
    return enabled;
}

const std::string& noticeText() {
    // Built once and kept, so the c_str() pointer that drawNotice takes stays valid.
    static const std::string text = [] {
        const char* linked = launcherValue("NET");
        const char* root = switchValue("CAPTURE_DIR");
        return overlay::CaptureNoticeText(linked && std::string(linked) == "1", root ? root : "");
    }();
    return text;
}

void drawNotice() {
    if (!captureEnabled()) {
        return;
    }
    const uint32_t presses = captureKeyPresses();
    // Compared with the last count seen, so several presses between two frames give one notice,
    // and a press while it shows restarts its five seconds.
    if (presses != g_presses_seen) {
        g_presses_seen = presses;
        g_notice_until = ImGui::GetTime() + NOTICE_SECONDS;
    }
    if (ImGui::GetTime() >= g_notice_until) {
        return;
    }
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // A fortieth of the display's height, but at least 14 pixels: 27 at 1080 lines, and 14 rather
    // than 12 at 480.
    const float s = std::max(display.y / 40.0f, 14.0f);
    ImFont* font = drawingFont();
    const char* text = noticeText().c_str();
    // A long capture folder wraps rather than runs off the screen.
    const float wrap = display.x * NOTICE_WIDTH_SHARE;
    // Measured with the same wrap width that AddText gets below, so the box fits the wrapped text.
    const ImVec2 size = font->CalcTextSizeA(s, FLT_MAX, wrap, text);
    const float pad = s / 3.0f;
    const float x = std::round((display.x - size.x) / 2.0f);
    const float y = std::round(s);
    // The foreground list lies over all Dear ImGui windows, while the names go to the background
    // list behind them.
    ImDrawList* list = ImGui::GetForegroundDrawList();
    list->AddRectFilled(ImVec2(x - pad, y - pad), ImVec2(x + size.x + pad, y + size.y + pad),
                        NOTICE_BACKGROUND, pad);
    list->AddText(font, s, ImVec2(x, y), NOTICE_TEXT_COLOUR, text, nullptr, wrap);
}

// One name, its left edge at x (player 1) or its right edge there (player 2), its bottom at y.
void drawName(const std::string& name, float plate_width, float x, bool right_aligned, float y,
              float scale_y, ImU32 text, ImU32 outline) {
    ImFont* font = drawingFont();
    float f = NAME_PIXELS * scale_y;
    ImVec2 size = font->CalcTextSizeA(f, FLT_MAX, 0.0f, name.c_str());
    // A name too wide for its plate is shrunk in proportion: 300 pixels on a 240-pixel plate
    // scales the font by 0.8. It is measured again because the right edge and the bottom are
    // placed from the size. The test against 0 guards the division.
    if (size.x > plate_width && size.x > 0) {
        f *= plate_width / size.x;
        size = font->CalcTextSizeA(f, FLT_MAX, 0.0f, name.c_str());
    }
    const float o = std::max(f / 12.0f, 1.0f);
    const ImVec2 at(std::round(right_aligned ? x - size.x : x), std::round(y - size.y));
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    const float offsets[8][2] = {{-o, -o}, {o, -o}, {-o, o}, {o, o},
                                 {-o, 0},  {o, 0},  {0, -o}, {0, o}};
    // Eight copies shifted by `o` form the outline; they are drawn first so that the name itself
    // lies on top.
    for (const auto& offset : offsets) {
        list->AddText(font, f, ImVec2(at.x + offset[0], at.y + offset[1]), outline, name.c_str());
    }
    list->AddText(font, f, at, text, name.c_str());
}

void drawPlates() {
    overlay::PlateCopy copy = overlay::CopyPlates();
    if (!copy.visible || (copy.p1.empty() && copy.p2.empty())) {
        return;
    }
    overlay::PlateLayout& layout = copy.layout;
    ranks::FitNamePlates(layout.leftEnd, layout.rightStart);

    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float aspect = isWideDisplay() ? 16.0f / 9.0f : 4.0f / 3.0f;
    // The largest picture of this aspect that fits the display, centred by gx and gy. At 1920x1080
    // a 4:3 picture is 1440 wide with gx 240; at 1280x1024 a wide one is limited by the width, 720
    // high with gy 152.
    const float gw = std::min(aspect * display.y, display.x);
    const float gh = gw / aspect;
    const float gx = (display.x - gw) / 2.0f;
    const float gy = (display.y - gh) / 2.0f;
    // Separate scales, because the 640x480 layout is stretched on a wide picture: at 1920x1080 sx
    // is 3 and sy 2.25, which makes a name 42.75 pixels high before any shrinking.
    const float sx = gw / VIRTUAL_WIDTH;
    const float sy = gh / VIRTUAL_HEIGHT;

    // Clamped so that a fade outside 0 to 1 cannot spill into the other colour bytes. A fade of
    // 0.5 gives alpha 128.
    const int alpha = static_cast<int>(std::lround(std::clamp(layout.fade, 0.0f, 1.0f) * 255.0f));
    if (alpha == 0) {
        return;
    }
    const ImU32 text = IM_COL32(NAME_SHADE, NAME_SHADE, NAME_SHADE, alpha);
    // The outline fades along with the text: at alpha 128 it gets 128 * 230 / 255, which is 115.
    const ImU32 outline = IM_COL32(0, 0, 0, alpha * OUTLINE_ALPHA / 255);
    const float y = layout.baseline * sy + gy;
    if (!copy.p1.empty()) {
        drawName(copy.p1, (layout.leftEnd - layout.left) * sx, layout.left * sx + gx, false, y, sy,
                 text, outline);
    }
    if (!copy.p2.empty()) {
        // Player 2's plate is anchored at its right edge, so a short name sits against the outer
        // side as player 1's does.
        drawName(copy.p2, (layout.right - layout.rightStart) * sx, layout.right * sx + gx, true, y,
                 sy, text, outline);
    }
}

} // namespace

namespace overlay {

// Unset and empty both mean off.
bool ParseCaptureEnabled(const char* value) {
    return value != nullptr && *value != '\0';
}

std::string CaptureNoticeText(bool launcher_linked, const std::string& capture_root) {
    if (launcher_linked) {
        return "F3: what is on screen was saved; the launcher sends it to the developers with "
               "your log";
    }
    return "F3: what is on screen was saved in " + capture_root +
           "; to report it, send that and the game's log to the developers";
}

ImFont* Font() {
    return g_font.load();
}

void LoadFonts(void*) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // Dear ImGui takes the atlas's first font as its default, so the built-in one is added first;
    // otherwise the display font would become the default for all other text.
    if (atlas->Fonts.empty()) {
        atlas->AddFontDefault();
    }
    ImFont* font = nullptr;
    for (const char* name : FONT_FILES) {
        const std::filesystem::path path = host::fonts::Find(name);
        if (!path.empty()) {
            font = atlas->AddFontFromFileTTF(path.string().c_str(), FONT_PIXELS);
        }
        // A file that is missing or fails to load leaves `font` null, and the next name is tried.
        if (font) {
            break;
        }
    }
    if (!font) {
        logMessage(2, "overlay: no display font; Dear ImGui's current font is used");
    }
    g_font = font;
}

// The order of the two calls does not decide what covers what, since they draw to different lists.
void DrawNames(double) {
    drawNotice();
    drawPlates();
}

} // namespace overlay
