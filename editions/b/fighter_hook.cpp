// Edition B's per-fighter update: the hit spheres of the string hits, the frame data's attack
// frame while the overlay measures, then the game's own update.

#include "editions/b/fighters.h"
#include "editions/b/framedata.h"
#include "editions/b/rules.h"
#include "runtime/shell/game_code.h"
#include "runtime/training/framedata/framedata.h"

extern "C" {

void sub_000547B0(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(000547B0);
    combos::ScaleHitSpheres(context);
    if (framedata::OverlayActive()) {
        const uint32_t acting = edition_b::ReadableRecord(edition_b::ACTING_FIGHTER);
        const int player = edition_b::PlayerOf(acting);
        if (player >= 0) {
            framedata::NoteAttackFrame(player);
            edition_b::FrameData().position[player] =
                edition_b::FighterWord(acting, edition_b::fighter::POSITION);
        }
    }
    own(context, guest_base);
}

} // extern "C"
