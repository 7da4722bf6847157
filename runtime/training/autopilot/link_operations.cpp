// The autopilot's side of the launcher link: a start's request and the game adapter's hold-point
// operations, the same in every edition that drives its menus.

#include "runtime/training/autopilot/autopilot.h"
#include "runtime/training/game_adapter.h"

namespace autopilot {

Request RequestFrom(const StartRequest& start) {
    Request request;
    request.mode = START_MODES.mode(start.mode);
    request.words[0] = start.characters[0];
    request.words[1] = start.characters[1];
    request.unlock = true;
    request.side = start.online && !start.watch ? start.side : -1;
    request.watch = start.watch;
    if (!start.online) {
        return request;
    }
    for (const HandPickedMode& mode : START_MODES.hand_picked) {
        if (start.mode != mode.word) {
            continue;
        }
        for (int player = 0; player < 2; ++player) {
            request.hand_pick[player] = start.characters[player].empty();
            request.costume_flags[player] = mode.costumes ? start.extras[player] : -1;
        }
        break;
    }
    return request;
}

} // namespace autopilot

namespace GameAdapter {

bool AtHoldPoint() {
    return autopilot::AtHold();
}

void ReleaseHold() {
    autopilot::Go();
}

void AutopilotToMenu() {
    autopilot::BackToMenu();
}

bool AutopilotBusy() {
    return autopilot::IsBusy();
}

bool IsKnownMode(std::string_view mode) {
    return autopilot::START_MODES.mode(mode) >= 0;
}

} // namespace GameAdapter
