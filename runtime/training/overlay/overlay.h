#pragma once

// Name plates: both players' names written over the game's own health bars, faded in once the
// bars hold still and out with the game's screen fades, a long name shrunk to fit its bar. The
// same overlay shows a notice for five seconds after F3 when frame captures are on, and loads the
// overlay's display font. The edition supplies one placement callback, usually built on the two
// readers here. `overlay::SetPlayerNames` and `GetPlayerNames` are declared with the link's
// setters in training_features.h.
//
// Threads: UpdatePlates runs on the game thread at the top of each frame and SetPlayerNames on the
// link thread; both write under the names mutex. DrawNames runs on the render thread inside the
// overlay lock, copies under the names mutex and draws without it.

#include <cstdint>
#include <string>

struct ImFont;

namespace overlay {

// The placement callback's output, in a 640 by 480 virtual screen. Zeros with `fade` 1 before
// each call.
struct PlateLayout {
    float left = 0;       // player 1's plate starts here
    float leftEnd = 0;    // and ends here
    float rightStart = 0; // player 2's plate spans rightStart to right
    float right = 0;
    float baseline = 0; // the bottom line of both names
    float fade = 1;     // 0 to 1; 1 fully visible
};

// Where an edition keeps its two HUD bars. Each handle is a pointer word followed by the serial
// word its object must carry.
struct HudPlacement {
    uint32_t p1Handle = 0;
    uint32_t p2Handle = 0;
    uint32_t widthWord = 0; // the game's screen width
    float inset = 0;
    float lift = 0;
    float gap = 0;
};

// Where an edition keeps its screen fades: two list heads (0 for none) and offsets inside the
// listed objects.
struct FadeSource {
    uint32_t list1 = 0;
    uint32_t list2 = 0;
    uint32_t sizeOffset = 0;
    uint32_t materialOffset = 0;
    uint32_t alphaOffset = 0;
};

using PlacementCallback = bool (*)(PlateLayout& layout);

// Stores the callback, reads the test names (TEST_NAMES, split at the first "|") and registers
// UpdatePlates at every frame start. Once, at the edition's static start-up.
void Install(PlacementCallback placement);

// Fills left, leftEnd, rightStart, right and baseline from the bars; false when they cannot be
// read (also for a non-finite coordinate) or the baseline is not above 0.
bool ReadHudPlacement(const HudPlacement& hud, PlateLayout& layout);

// 1 - a / 255 for the largest fade alpha a over both lists (1 without any).
float ReadFade(const FadeSource& source);

// The top of a game frame: the placement, held still for three frames, then 15 fade steps.
void UpdatePlates(uint64_t frame);

// After the frame-data font: the display font at 64 px (the default font first when the atlas is
// empty); Font() stays null when no font file loads.
void LoadFonts(void* window);
ImFont* Font();

// Inside the renderer's Dear ImGui frame: the capture notice, then the plates.
void DrawNames(double frames_per_second);

// XBE_CAPTURE_DIR's text (null: unset) to whether frame captures are on.
bool ParseCaptureEnabled(const char* value);
// What F3's notice says: a game the launcher started (and links to) has its capture sent by the
// launcher; any other tells where the capture went, for the player to send it.
std::string CaptureNoticeText(bool launcher_linked, const std::string& capture_root);

// What DrawNames would show: the last shown layout while visible.
struct Shown {
    bool visible = false;
    PlateLayout layout;
};
Shown ShownPlates();

// Tests: forgets the names, the test names, the smoothing and the callback.
void ResetForTests();

} // namespace overlay

namespace edition {

// The font callback of every edition: the frame-data font, then the overlay's.
void LoadFonts(void* window);
// The overlay callback of every edition: the plates and notice, the frame data, the recordings.
void DrawOverlay(double frames_per_second);

} // namespace edition
