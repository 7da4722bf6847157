// Edition C's name plates and rank badges: both placed from the HUD bars, the badges beside the
// round timer drawn with the bars' own textures; and the arena the jukebox plays for.

#include "editions/c/plates.h"

#include <array>
#include <cstring>

#include "editions/c/game_state.h"
#include "runtime/kernel/guest_access.h"

namespace edition_c {

namespace {

constexpr float NARROWEST_PLATE = 40.0f;
constexpr float TIMER_HALF_WIDTH = 32.0f;
constexpr float BADGE_DROP = 8.0f; // below the names' baseline
constexpr float BADGE_SIZE = 48.0f;
constexpr std::array<uint32_t, 2> TIMER_HANDLES = {HUD.p1Handle, HUD.p2Handle};

// An object: serial +4, its picture +0x10; a picture's texture +0x34.
constexpr uint32_t OBJECT_BYTES = 0x38;
constexpr uint32_t OBJECT_SERIAL = 4;
constexpr uint32_t OBJECT_PICTURE = 0x10;
constexpr uint32_t PICTURE_TEXTURE = 0x34;

// The texture the handle's object is drawn with, 0 when any step cannot be read.
uint32_t textureOf(uint32_t handle) {
    uint32_t words[2];
    if (!guest::ReadBytes(handle, words, sizeof words)) {
        return 0;
    }
    const uint8_t* object = guest::ReadableBytes(words[0], OBJECT_BYTES);
    if (object == nullptr) {
        return 0;
    }
    uint32_t serial;
    uint32_t picture;
    std::memcpy(&serial, object + OBJECT_SERIAL, 4);
    std::memcpy(&picture, object + OBJECT_PICTURE, 4);
    const uint8_t* picture_bytes = guest::ReadableBytes(picture, OBJECT_BYTES);
    if (serial != words[1] || picture_bytes == nullptr) {
        return 0;
    }
    uint32_t texture;
    std::memcpy(&texture, picture_bytes + PICTURE_TEXTURE, 4);
    return texture;
}

} // namespace

bool PlacePlates(overlay::PlateLayout& layout) {
    if (game::AtMenus() || !overlay::ReadHudPlacement(HUD, layout)) {
        return false;
    }
    layout.fade = overlay::ReadFade(FADES);
    return true;
}

bool TimerAnchor(ranks::BadgeAnchor& anchor) {
    overlay::PlateLayout plates;
    if (game::AtMenus() || !overlay::ReadHudPlacement(HUD, plates) ||
        plates.leftEnd - plates.left < NARROWEST_PLATE ||
        plates.right - plates.rightStart < NARROWEST_PLATE) {
        return false;
    }
    const uint32_t w = guest::ReadOr<uint32_t>(HUD.widthWord);
    const float half = static_cast<float>(w) / 2.0f;
    anchor.width = w;
    anchor.timerLeft = half - TIMER_HALF_WIDTH;
    anchor.timerRight = half + TIMER_HALF_WIDTH;
    anchor.top = plates.baseline + BADGE_DROP;
    anchor.size = BADGE_SIZE;
    for (size_t i = 0; i < TIMER_HANDLES.size(); ++i) {
        anchor.timerTextures[i] = textureOf(TIMER_HANDLES[i]);
    }
    return anchor.timerTextures[0] != 0;
}

int32_t CurrentArena() {
    return guest::ReadOr<int32_t>(game::ARENA_WORD, -1);
}

} // namespace edition_c
