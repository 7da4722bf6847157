// Edition C's costume colours on the select screen: two players on the same character in the
// same costume and colours are told apart, and a pick made holding LT takes the costume's other
// colours.

#include "editions/c/autopilot.h"
#include "editions/c/autopilot_state.h"
#include "editions/c/game_state.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/log.h"
#include "runtime/training/pads/pads.h"

namespace colours {

void AvoidClash() {
    using namespace autopilot::c;
    if (game::SelectScreen() == 0) {
        return;
    }
    const uint32_t character = Word(game::PLAYER_RECORDS[0] + game::PLAYER_CHARACTER);
    if (character != Word(game::PLAYER_RECORDS[1] + game::PLAYER_CHARACTER)) {
        return;
    }
    uint32_t costume[2] = {}, colours[2] = {};
    for (int player = 0; player < 2; ++player) {
        if (!ScreenWord(SCREEN_COSTUME[player], costume[player]) ||
            !ScreenWord(SCREEN_COLOURS[player], colours[player])) {
            return;
        }
    }
    if (costume[0] != costume[1] || colours[0] != colours[1]) {
        return;
    }
    WriteScreenWord(SCREEN_COLOURS[1], colours[0] == 0 ? 1 : 0);
    logMessage(4,
               "colours: both players have character %u in the same costume and colours: P2 the "
               "other colours",
               character);
}

} // namespace colours

extern "C" {

// The game's pick on the select screen (its first argument points to a port word).
void sub_00207930(X86Context& context, uint8_t* guest_base) {
    using namespace autopilot::c;
    const uint32_t port_pointer = guest::Arg(context, 0);
    uint32_t before[2];
    for (int player = 0; player < 2; ++player) {
        before[player] = SelectState(player);
    }
    OWN_FUNCTION(00207930)(context, guest_base);
    uint32_t port = 0;
    const bool port_known = port_pointer != 0 && guest::Read(port_pointer, port);
    for (int player = 0; player < 2; ++player) {
        if (before[player] >= 2 || SelectState(player) < 2) {
            continue;
        }
        const uint32_t player_port = Word(game::PLAYER_RECORDS[player] + game::PLAYER_PORT);
        const uint32_t held_on = port_known && port < 4 ? port : player_port;
        if (held_on > 3 || !pads::HoldsLt(held_on)) {
            continue;
        }
        WriteScreenWord(SCREEN_COLOURS[player], 1);
        logMessage(4, "colours: P%d picked holding LT: the costume's other colours", player + 1);
    }
}

} // extern "C"
