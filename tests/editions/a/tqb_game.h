#pragma once

// TQB on edition A's fixture game (tests/fixtures/game): an install whose fake toolchain hands
// out TQB-game.so and whose assets are the fixture's image, started as a child process.

#include <string>

#include "tests/editions/fixture_game.h"

namespace tqb_game {

struct Game : fixture_game_test::Game {
    // Another library or game folder makes a game built wrong.
    explicit Game(const std::string& library = "TQB-game.so",
                  const std::string& assets = "fixture-games/TQB/assets")
        : fixture_game_test::Game("TQB", library, assets) {}
};

// A versus fight between characters 3 and 11 that ends after `frames` fight frames, then the
// game's end two seconds later.
inline std::string versus(int frames) {
    return "TQB_AUTOPILOT=versus TQB_P1=B03 TQB_P2=B11 TQB_GAME_QUIT_AFTER=1 "
           "TQB_GAME_FIGHT_FRAMES=" +
           std::to_string(frames);
}

} // namespace tqb_game
