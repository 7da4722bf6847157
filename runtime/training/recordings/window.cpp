// The recordings window, drawn with Dear ImGui in the renderer's frame from the published view.

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "runtime/training/framedata/framedata.h"
#include "runtime/training/recordings/module.h"
#include "runtime/training/recordings/recordings.h"

namespace record {

namespace {

// The size of Dear ImGui's built-in font, the base for scaling when framedata has no font to
// offer.
constexpr float DEFAULT_FONT_PIXELS = 13.0f;
const ImVec4 GREY(0.75f, 0.75f, 0.75f, 1.0f);
const ImVec4 RED(1.0f, 0.3f, 0.3f, 1.0f);
const ImVec4 GREEN(0.45f, 0.9f, 0.45f, 1.0f);
const ImVec4 NOTICE_YELLOW(1.0f, 0.9f, 0.5f, 1.0f);
// NoInputs lets the mouse through to the game, and the window takes its size from its text on each
// frame.
constexpr ImGuiWindowFlags WINDOW_FLAGS =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoInputs;

// The one meeting point of the game thread, which writes the view, and the render thread, which
// reads it. `view` is touched only with `lock` held.
struct Exchange {
    std::mutex lock;
    RecordView view;
};

Exchange& exchange() {
    static Exchange e;
    return e;
}

// 3600 frames are one minute at 60 a second.
int minutes(int32_t frames) {
    return frames / 3600;
}

double secondsOfMinute(int32_t frames) {
    return static_cast<double>(frames % 3600) / 60.0;
}

// The mark before REC or PLAY, sized to the font, then the item spacing.
void markSpace(float s, float h) {
    // Shapes added to the draw list take no room in the layout. This empty item reserves it, a
    // little wider than the circle (0.6 of the font size) and the triangle (0.54).
    ImGui::Dummy(ImVec2(0.66f * s, s));
    ImGui::SameLine(0.0f, 0.3f * h);
}

void drawRecording(const RecordView& v, float s, float h) {
    // The mark's corner has to be read before markSpace moves the cursor past it.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 0.3f * s, at.y + 0.5f * s), 0.3f * s,
                                                ImGui::GetColorU32(RED));
    markSpace(s, h);
    ImGui::TextColored(RED, "REC");
    ImGui::SameLine(0.0f, h);
    // The seconds are padded to four characters: 312 frames read as 0:05.2.
    ImGui::Text("slot %d   %d:%04.1f / 0:30", v.currentSlot + 1, minutes(v.position),
                secondsOfMinute(v.position));
    ImGui::SameLine(0.0f, h);
    ImGui::TextColored(GREY, "F9 stops");
}

void drawPlaying(const RecordView& v, float s, float h) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddTriangleFilled(
        ImVec2(at.x, at.y + 0.2f * s), ImVec2(at.x + 0.54f * s, at.y + 0.5f * s),
        ImVec2(at.x, at.y + 0.8f * s), ImGui::GetColorU32(GREEN));
    markSpace(s, h);
    ImGui::TextColored(GREEN, "PLAY");
    ImGui::SameLine(0.0f, h);
    const char* word = PlaybackWord(v.playbackMode);
    if (v.waitingForDummy) {
        ImGui::Text("slot %d   %s, when the dummy is free", v.playingSlot + 1, word);
    } else {
        // Clamped so that a view with a slot number out of range cannot index past `lengths`.
        const int32_t length = v.lengths[std::clamp(v.playingSlot, 0, int32_t(SLOT_COUNT) - 1)];
        ImGui::Text("slot %d   %d:%04.1f / %d:%04.1f   %s", v.playingSlot + 1, minutes(v.position),
                    secondsOfMinute(v.position), minutes(length), secondsOfMinute(length), word);
    }
    ImGui::SameLine(0.0f, h);
    ImGui::TextColored(GREY, "F10 stops");
}

void drawIdle(const RecordView& v, float h) {
    ImGui::TextColored(GREY, "Record the dummy: F9");
    ImGui::SameLine(0.0f, h);
    ImGui::TextColored(GREY, "Play: F10");
    ImGui::SameLine(0.0f, h);
    const int32_t slot = std::clamp(v.currentSlot, 0, int32_t(SLOT_COUNT) - 1);
    char text[48];
    if (v.lengths[slot] > 0) {
        std::snprintf(text, sizeof text, "slot %d/%d (%.1f s)", slot + 1, int(SLOT_COUNT),
                      v.lengths[slot] / 60.0);
    } else {
        std::snprintf(text, sizeof text, "slot %d/%d (empty)", slot + 1, int(SLOT_COUNT));
    }
    ImGui::TextColored(GREY, "F11: %s", text);
    ImGui::SameLine(0.0f, h);
    ImGui::TextColored(GREY, "F12: %s", PlaybackWord(v.playbackMode));
}

} // namespace

void PublishView(const RecordView& view) {
    Exchange& e = exchange();
    // Held only for the copy, so neither thread waits for the other's drawing or game work.
    std::lock_guard guard(e.lock);
    e.view = view;
}

RecordView View() {
    Exchange& e = exchange();
    std::lock_guard guard(e.lock);
    return e.view;
}

void DrawWindow() {
    // One copy serves the whole window, so every value shown comes from the same step.
    const RecordView v = View();
    // Recording and playing show throughout a fight. Idle, which includes settling, shows only
    // while a recent key, notice or fight start keeps `showWindow` set.
    if (!v.active || (v.mode == int32_t(RecordMode::Idle) && !v.showWindow)) {
        return;
    }
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The text height follows the screen: 27 pixels at a height of 1080, and 13 at the least,
    // reached below 520.
    const float h = std::max(display.y / 40.0f, 13.0f);
    // The pivot centres the window sideways and hangs it from its top edge, so it grows downwards
    // when a notice is added.
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.225f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.0f));
    ImGui::SetNextWindowBgAlpha(0.55f);
    ImFont* font = framedata::Font();
    if (font) {
        ImGui::PushFont(font);
    }
    ImGui::Begin("##brux_record", nullptr, WINDOW_FLAGS);
    // Dividing by the font's base size makes the text `h` pixels high: 27 / 13, about 2.08, with
    // the built-in font.
    ImGui::SetWindowFontScale(h / (font ? framedata::FontSize : DEFAULT_FONT_PIXELS));
    // Read after the scale is set, since the marks are sized to the scaled font.
    const float s = ImGui::GetFontSize();
    if (v.mode == int32_t(RecordMode::Recording)) {
        drawRecording(v, s, h);
    } else if (v.mode == int32_t(RecordMode::Playing)) {
        drawPlaying(v, s, h);
    } else {
        drawIdle(v, h);
    }
    if (v.notice[0] != '\0') {
        ImGui::TextColored(NOTICE_YELLOW, "%s", v.notice);
    }
    ImGui::SetWindowFontScale(1.0f);
    ImGui::End();
    // Tests the same pointer as the push, so the font stack stays balanced with or without a font.
    if (font) {
        ImGui::PopFont();
    }
}

} // namespace record
