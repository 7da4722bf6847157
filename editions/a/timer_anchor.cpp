// Edition A's rank-badge anchor: beside the round timer between the HUD bars, drawn with the
// textures of four HUD objects.

#include "runtime/training/overlay/timer_anchor.h"
#include "editions/a/game_state.h"
#include "editions/a/plates.h"

namespace {

constexpr uint32_t TIMER_HANDLES[] = {0x00471BA0, 0x00471B98, 0x005FD948, 0x005FD940};
constexpr overlay::TimerPlacement TIMER = {
    .halfWidth = 66.0f, .badgeSize = 46.0f, .handles = TIMER_HANDLES};

} // namespace

namespace ranks {

bool TimerAnchor(BadgeAnchor& anchor) {
    return !game::AtMenus() && overlay::AnchorBesideTimer(edition_a::HUD, TIMER, anchor);
}

void InstallTimerAnchor() {
    Install(TimerAnchor);
}

} // namespace ranks
