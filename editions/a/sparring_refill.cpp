// Edition A's sparring hook-up: both players' health words, refilled at frame start.

#include "editions/a/framedata.h"
#include "editions/a/game_state.h"
#include "runtime/training/sparring/sparring.h"
#include "runtime/training/training_features.h"

namespace edition_a {

namespace {

constexpr uint32_t HEALTH_WORDS[2] = {0x00620FD0, 0x0062103C};

} // namespace

void RefillSparringHealth(uint64_t) {
    if (sparring::IsOn()) {
        sparring::RefillHealth(HEALTH_WORDS[0], HEALTH_WORDS[1], !game::AtMenus());
    }
}

} // namespace edition_a
