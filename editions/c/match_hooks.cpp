// Edition C's match hooks: the game's volume levels, the picks noted at each match setup, the
// sparring refill on both players' health, and the fighter fix-ups.

#include "editions/c/game_state.h"
#include "editions/c/match_setup.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/game_code.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/game_adapter.h"
#include "runtime/training/sparring/sparring.h"
#include "runtime/training/training_features.h"
#include "runtime/training/volume/game_volumes.h"

namespace game {

namespace {

constexpr float VOLUME_BASE = 0.75f;
constexpr uint32_t FIXED_WORDS[2] = {40, 44};
constexpr uint32_t FIXED_OBJECT_BYTES = 48;

void refillSparringHealth(uint64_t) {
    if (sparring::IsOn()) {
        sparring::RefillHealth(PLAYER_RECORDS[0] + PLAYER_HEALTH, PLAYER_RECORDS[1] + PLAYER_HEALTH,
                               !AtMenus());
    }
}

} // namespace

void InitFrameHooks() {
    volume::BindGameVolumes(match::OPTIONS_BLOCK, VOLUME_BASE);
    GameAdapter::AddMatchSetupHook(launcher_link::CaptureMatchPicks);
    hooks::AddFrameStart(refillSparringHealth);
}

// Before the game's function: the object's two words at +40 and +44 become -1.
void FixFighterObject(X86Context& context) {
    const uint32_t object = guest::Arg(context, 0);
    if (object == 0 || !memory::IsCommitted(object, FIXED_OBJECT_BYTES)) {
        return;
    }
    for (const uint32_t offset : FIXED_WORDS) {
        if (guest::ReadOr<int32_t>(object + offset) != -1) {
            guest::Write<int32_t>(object + offset, -1);
        }
    }
}

} // namespace game

extern "C" {

void sub_002A93AE(X86Context& context, uint8_t* guest_base) {
    game::FixFighterObject(context);
    OWN_FUNCTION(002A93AE)(context, guest_base);
}

void sub_002A95A2(X86Context& context, uint8_t* guest_base) {
    game::FixFighterObject(context);
    OWN_FUNCTION(002A95A2)(context, guest_base);
}

} // extern "C"
