// Edition A's rank-badge anchor: beside the round timer between the HUD bars, drawn with the
// textures of four HUD objects.

#include <array>
#include <cstring>

#include "editions/a/game_state.h"
#include "editions/a/plates.h"
#include "runtime/kernel/guest_access.h"

namespace {

constexpr float NARROWEST_PLATE = 40.0f;
constexpr float TIMER_HALF_WIDTH = 66.0f;
constexpr float BADGE_DROP = 8.0f; // below the names' baseline
constexpr float BADGE_SIZE = 46.0f;
constexpr std::array<uint32_t, 4> TIMER_HANDLES = {0x00471BA0, 0x00471B98, 0x005FD948, 0x005FD940};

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

namespace ranks {

bool TimerAnchor(BadgeAnchor& anchor) {
    overlay::PlateLayout plates;
    if (game::AtMenus() || !overlay::ReadHudPlacement(edition_a::HUD, plates) ||
        plates.leftEnd - plates.left < NARROWEST_PLATE ||
        plates.right - plates.rightStart < NARROWEST_PLATE) {
        return false;
    }
    const uint32_t w = guest::ReadOr<uint32_t>(edition_a::HUD.widthWord);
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

void InstallTimerAnchor() {
    Install(TimerAnchor);
}

} // namespace ranks
