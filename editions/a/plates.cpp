// Edition A's name-plate placement: nothing at the menus, else the HUD bars and the screen fades.

#include "editions/a/plates.h"

#include "editions/a/game_state.h"

namespace edition_a {

bool PlacePlates(overlay::PlateLayout& layout) {
    if (game::AtMenus() || !overlay::ReadHudPlacement(HUD, layout)) {
        return false;
    }
    layout.fade = overlay::ReadFade(FADES);
    return true;
}

} // namespace edition_a
