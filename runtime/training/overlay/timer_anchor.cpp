/*
 * Works out where badges stand on either side of a round timer and which textures that timer is
 * drawn with. AnchorBesideTimer takes the bars' layout from ReadHudPlacement, centres the timer on
 * the guest's screen width and follows each handle through textureOf. A handle that cannot be
 * followed yields texture 0, and only the first handle's texture decides the result.
 */
#include "runtime/training/overlay/timer_anchor.h"

#include <cstring>

#include "runtime/kernel/guest_access.h"

namespace overlay {

namespace {

constexpr float NARROWEST_PLATE = 40.0f;
constexpr float BADGE_DROP = 8.0f; // below the names' baseline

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
    // The object's size serves for the picture too: its texture word at 0x34 ends exactly at 0x38.
    const uint8_t* picture_bytes = guest::ReadableBytes(picture, OBJECT_BYTES);
    if (serial != words[1] || picture_bytes == nullptr) {
        return 0;
    }
    uint32_t texture;
    std::memcpy(&texture, picture_bytes + PICTURE_TEXTURE, 4);
    return texture;
}

} // namespace

bool AnchorBesideTimer(const HudPlacement& hud, const TimerPlacement& timer,
                       ranks::BadgeAnchor& anchor) {
    PlateLayout plates;
    if (!ReadHudPlacement(hud, plates) || plates.leftEnd - plates.left < NARROWEST_PLATE ||
        plates.right - plates.rightStart < NARROWEST_PLATE) {
        return false;
    }
    const uint32_t w = guest::ReadOr<uint32_t>(hud.widthWord);
    // With a width of 640 and a half width of 40, the timer spans 280 to 360.
    const float half = static_cast<float>(w) / 2.0f;
    anchor.width = w;
    anchor.timerLeft = half - timer.halfWidth;
    anchor.timerRight = half + timer.halfWidth;
    anchor.top = plates.baseline + BADGE_DROP;
    anchor.size = timer.badgeSize;
    for (size_t i = 0; i < timer.handles.size() && i < anchor.timerTextures.size(); ++i) {
        anchor.timerTextures[i] = textureOf(timer.handles[i]);
    }
    // The anchor is already filled in by now, so a caller must go by the result and not by its
    // contents.
    return anchor.timerTextures[0] != 0;
}

} // namespace overlay
