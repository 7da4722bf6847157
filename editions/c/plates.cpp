// Edition C's name plates and rank badges: both placed from the HUD bars, the badges beside the
// round timer drawn with the bars' own textures; and the arena the jukebox plays for.

#include "editions/c/plates.h"

#include "editions/c/game_state.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/training/overlay/timer_anchor.h"

namespace edition_c {

namespace {

constexpr uint32_t TIMER_HANDLES[] = {HUD.p1Handle, HUD.p2Handle};
constexpr overlay::TimerPlacement TIMER = {
    .halfWidth = 32.0f, .badgeSize = 48.0f, .handles = TIMER_HANDLES};

} // namespace

bool PlacePlates(overlay::PlateLayout& layout) {
    if (game::AtMenus() || !overlay::ReadHudPlacement(HUD, layout)) {
        return false;
    }
    layout.fade = overlay::ReadFade(FADES);
    return true;
}

bool TimerAnchor(ranks::BadgeAnchor& anchor) {
    return !game::AtMenus() && overlay::AnchorBesideTimer(HUD, TIMER, anchor);
}

int32_t CurrentArena() {
    return guest::ReadOr<int32_t>(game::ARENA_WORD, -1);
}

} // namespace edition_c
