// The frame-data window and the key notice, drawn with Dear ImGui in the renderer's frame, and
// the overlay's font.

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "host/fonts/fonts.h"
#include "runtime/shell/log.h"
#include "runtime/training/framedata/framedata.h"
#include "runtime/training/framedata/module.h"

namespace framedata {

namespace {

// Divisor for the window's font scale when no overlay font was loaded.
constexpr float DEFAULT_FONT_PIXELS = 13.0f;
const ImVec4 GREY(0.75f, 0.75f, 0.75f, 1.0f);
const ImVec4 WHITE(1.0f, 1.0f, 1.0f, 1.0f);
const ImVec4 GREEN(0.45f, 0.9f, 0.45f, 1.0f);
const ImVec4 RED(1.0f, 0.45f, 0.4f, 1.0f);
// The windows take no input or focus from the game, and their position is not saved because the
// constructor sets it every frame.
constexpr ImGuiWindowFlags WINDOW_FLAGS =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoInputs;

// Stays null until LoadFont succeeds; the atlas owns the font, so it is not freed here.
std::atomic<ImFont*> g_font{nullptr};

// Values are seen from the attacker's side: positive means it can act before the defender.
const ImVec4& advantageColour(int32_t value) {
    return value > 0 ? GREEN : value < 0 ? RED : WHITE;
}

// Begins one of the two windows: placed near the bottom, scaled to the display height.
class OverlayWindow {
public:
    // Position, background and font must be set before Begin. The line height follows the display:
    // 1080 pixels give about 31.8, hence a scale of about 0.66 on the 48-pixel font, and below 476
    // pixels the floor of 14 applies.
    explicit OverlayWindow(const char* name) {
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        m_spacing = std::max(display.y / 34.0f, 14.0f);
        ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.87f), ImGuiCond_Always,
                                ImVec2(0.5f, 1.0f));
        ImGui::SetNextWindowBgAlpha(0.55f);
        ImFont* font = Font();
        if (font) {
            ImGui::PushFont(font);
        }
        m_pushed = font != nullptr;
        ImGui::Begin(name, nullptr, WINDOW_FLAGS);
        // The scale belongs to the current window, so it can be set only after Begin.
        ImGui::SetWindowFontScale(m_spacing / (font ? FontSize : DEFAULT_FONT_PIXELS));
    }
    // Undoes the constructor in reverse order; End is due whatever Begin returned, and the font
    // pushed before Begin is popped after End.
    ~OverlayWindow() {
        ImGui::SetWindowFontScale(1.0f);
        ImGui::End();
        if (m_pushed) {
            ImGui::PopFont();
        }
    }
    OverlayWindow(const OverlayWindow&) = delete;
    OverlayWindow& operator=(const OverlayWindow&) = delete;

    // The next item on this line, `spacing` apart.
    void nextOnLine() const { ImGui::SameLine(0.0f, m_spacing); }

private:
    float m_spacing = 14.0f;
    bool m_pushed = false;
};

// The text is checked before the window is built, so no empty box appears once the notice has run
// out.
void drawNotice() {
    char text[NOTICE_CHARS];
    if (!NoticeShowing(text)) {
        return;
    }
    const OverlayWindow window("##brux_framedata_notice");
    ImGui::Text("%s", text);
}

// Each option is read once, so the test and the word shown agree even if a key changes it
// meanwhile. Option 0, the default, shows nothing.
void drawDummyOptions(const OverlayWindow& window) {
    const int32_t block = flags().blockOption;
    const int32_t tech = flags().techOption;
    if (block != 0) {
        window.nextOnLine();
        ImGui::TextColored(GREY, "The dummy %s (F8)", BlockWord(block));
    }
    if (tech != 0) {
        window.nextOnLine();
        ImGui::TextColored(GREY, "%s (F6)", TechWord(tech));
    }
}

void drawResult(const OverlayWindow& window, const MoveResult& r, bool spar_mode) {
    if (r.name[0] != '\0') {
        ImGui::TextColored(GREY, "%s", r.name);
    }
    // A total of 0 means conclude found no end frame, so recovery is unknown too and both are left
    // out.
    if (r.total != 0) {
        ImGui::Text("Startup %d   Active %s   Recovery %d   Total %d", r.startup, r.active,
                    r.recovery, r.total);
    } else {
        ImGui::Text("Startup %d   Active %s", r.startup, r.active);
    }
    if (r.contactKind == 0) {
        ImGui::TextColored(GREY, "Whiff");
        if (r.hasOther) {
            ImGui::SameLine();
            ImGui::TextColored(GREY, "(%d more to %s)", r.other, r.otherAction);
        }
    } else {
        const char* contact = ContactWord(r.contactKind);
        // The sign is always printed, as in "On block -3" or, for a lower bound, "On hit >= +4"; a
        // question mark stands for an unknown advantage.
        if (r.hasAdvantage) {
            ImGui::TextColored(advantageColour(r.advantage), "%s %s%+d", contact,
                               r.atLeast ? ">= " : "", r.advantage);
        } else {
            ImGui::TextColored(WHITE, "%s ?", contact);
        }
        if (r.hasOther) {
            ImGui::SameLine();
            ImGui::TextColored(advantageColour(r.other), "(%+d to %s)", r.other, r.otherAction);
        }
        // A single contact is mentioned only if it did not come on the first active frame, such as
        // startup 5 with contact on frame 7.
        if (r.hits == 1 && r.lastContact != r.startup) {
            ImGui::SameLine();
            ImGui::TextColored(GREY, "(on frame %d)", r.lastContact);
        } else if (r.hits >= 2) {
            ImGui::SameLine();
            ImGui::TextColored(GREY, "(%d hits, last on frame %d)", r.hits, r.lastContact);
        }
    }
    // OnKey ignores F6 and F8 in this mode, so their options are not shown.
    if (!spar_mode) {
        drawDummyOptions(window);
    }
}

} // namespace

ImFont* Font() {
    return g_font.load();
}

void LoadFont() {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // Dear ImGui uses the atlas's first font when none is pushed, so the default goes in first and
    // text outside the overlay keeps its look.
    if (atlas->Fonts.empty()) {
        atlas->AddFontDefault();
    }
    const std::filesystem::path path = host::fonts::Find("segoeuib.ttf");
    ImFont* font = nullptr;
    if (!path.empty()) {
        font = atlas->AddFontFromFileTTF(path.string().c_str(), FontSize);
    }
    if (!font) {
        logMessage(2, "framedata: no overlay font; Dear ImGui's default font is used");
    }
    g_font = font;
}

void DrawOverlay(double) {
    const Flags& f = flags();
    if (!f.overlayEnabled || !f.overlayActive) {
        // With the main window hidden, a key press in practice still needs an answer on screen;
        // while it is shown, the window itself displays the options.
        if (f.practiceOn) {
            drawNotice();
        }
        return;
    }
    // This is a copy taken under the result mutex, so a move published while drawing cannot mix
    // into the text.
    const MoveResult result = LastResult();
    const bool spar_mode = f.sparMode;
    const OverlayWindow window("##brux_framedata");
    if (result.valid) {
        drawResult(window, result, spar_mode);
    } else if (spar_mode) {
        ImGui::TextColored(GREY, "Frame data: attack (F7 hides it)");
    } else {
        ImGui::TextColored(GREY, "Frame data: attack with player 1");
        window.nextOnLine();
        ImGui::TextColored(GREY, "F8: the dummy %s", BlockWord(f.blockOption));
        window.nextOnLine();
        ImGui::TextColored(GREY, "F6: it %s", TechWord(f.techOption));
    }
}

} // namespace framedata
