// Edition B's name plates and rank badges: both placed from the game's two health bars, which it
// names through handles checked by their serial words; every object is read only when committed.

#include "editions/b/plates.h"

#include <algorithm>

#include "editions/b/game_state.h"
#include "runtime/kernel/guest_access.h"

namespace edition_b {

namespace {

constexpr int32_t NARROWEST_SCREEN = 320;
constexpr int32_t WIDEST_SCREEN = 2048;
constexpr uint32_t BAR_BYTES = 0x34; // serial +4, x +0x14, y +0x18, its object +0x30
constexpr uint32_t BAR_X = 0x14;
constexpr uint32_t BAR_Y = 0x18;
constexpr uint32_t BAR_OBJECT = 0x30;
constexpr uint32_t OBJECT_WIDTH = 0x54;
constexpr uint32_t OBJECT_BYTES = 0x58;
constexpr uint32_t TEXTURE_HOLDER = 0x10;
constexpr uint32_t TEXTURE_WORD = 0x34;
constexpr float INSET = 30;
constexpr float GAP = 33;
constexpr float LIFT = 44;
constexpr float TIMER_HALF = 31;
constexpr float BADGE_SIZE = 40;

// The object a handle names when it carries the handle's serial and `bytes` of it are committed.
uint32_t named(uint32_t handle, uint32_t bytes) {
    uint32_t words[2];
    if (!guest::ReadBytes(handle, words, sizeof words) || words[0] == 0 ||
        !guest::ReadableBytes(words[0], bytes) || guest::Word(words[0] + 4) != words[1]) {
        return 0;
    }
    return words[0];
}

struct Bar {
    uint32_t address = 0;
    uint32_t object = 0; // at +0x30
    int32_t x = 0, y = 0;
};

// A bar with its object committed over `object_bytes`.
bool readBar(int player, uint32_t object_bytes, Bar& bar) {
    bar.address = named(BAR_HANDLES[player], BAR_BYTES);
    if (bar.address == 0) {
        return false;
    }
    bar.object = guest::Word(bar.address + BAR_OBJECT);
    if (bar.object == 0 || !guest::ReadableBytes(bar.object, object_bytes)) {
        return false;
    }
    bar.x = guest::ReadOr<int32_t>(bar.address + BAR_X);
    bar.y = guest::ReadOr<int32_t>(bar.address + BAR_Y);
    return true;
}

// The screen width when the fight's HUD shows, else 0.
int32_t hudWidth() {
    const int32_t width = guest::ReadOr<int32_t>(SCREEN_WIDTH_WORD);
    if (game::AtMenus() || width < NARROWEST_SCREEN || width > WIDEST_SCREEN) {
        return 0;
    }
    return width;
}

// The texture a timer part is drawn with: +0x34 of the object at the given object's +0x10.
uint32_t texture(uint32_t object) {
    if (object == 0) {
        return 0;
    }
    const uint32_t holder = guest::Word(object + TEXTURE_HOLDER);
    return holder != 0 && guest::ReadableBytes(holder, TEXTURE_WORD + 4)
               ? guest::Word(holder + TEXTURE_WORD)
               : 0;
}

} // namespace

bool PlacePlates(overlay::PlateLayout& layout) {
    const int32_t width = hudWidth();
    Bar bars[2];
    if (width == 0 || !readBar(0, BAR_BYTES, bars[0]) || !readBar(1, OBJECT_BYTES, bars[1])) {
        return false;
    }
    const float w = static_cast<float>(width);
    const float k = 640.0f / w;
    const float p2_width = static_cast<float>(guest::Word(bars[1].object + OBJECT_WIDTH));
    layout.left = (static_cast<float>(bars[0].x) + INSET) * k;
    layout.leftEnd = (w / 2 - GAP) * k;
    layout.rightStart = (w / 2 + GAP) * k;
    layout.right = (static_cast<float>(bars[1].x) + p2_width - INSET) * k;
    layout.baseline = 480.0f - (static_cast<float>(std::max(bars[0].y, bars[1].y)) + LIFT);
    layout.fade = overlay::ReadFade(FADES);
    return layout.baseline > 0;
}

bool TimerAnchor(ranks::BadgeAnchor& anchor) {
    const int32_t width = hudWidth();
    Bar p1, p2;
    if (width == 0 || !readBar(0, TEXTURE_WORD + 4, p1)) {
        return false;
    }
    // Player 2's bar only raises the line when it reads.
    const int32_t y = readBar(1, BAR_BYTES, p2) ? std::max(p1.y, p2.y) : p1.y;
    const float w = static_cast<float>(width);
    anchor.width = static_cast<uint32_t>(width);
    anchor.timerLeft = w / 2 - TIMER_HALF;
    anchor.timerRight = w / 2 + TIMER_HALF;
    anchor.top = 482.0f - (static_cast<float>(y) + LIFT);
    anchor.size = BADGE_SIZE;
    anchor.timerTextures = {texture(named(TIMER_HANDLES[0], TEXTURE_HOLDER + 4)),
                            texture(named(TIMER_HANDLES[1], TEXTURE_HOLDER + 4)),
                            texture(p1.address), 0};
    return anchor.top > 0 && anchor.timerTextures[2] != 0;
}

} // namespace edition_b
