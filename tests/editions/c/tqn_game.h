#pragma once

// TQN on edition C's fixture game (tests/fixtures/game): an install whose fake toolchain hands
// out TQN-game.so and whose assets are the fixture's image, started as a child process.

#include <string>

#include "tests/editions/fixture_game.h"

namespace tqn_game {

struct Game : fixture_game_test::Game {
    // Another library or game folder makes a game built wrong.
    explicit Game(const std::string& library = "TQN-game.so",
                  const std::string& assets = "fixture-games/TQN/assets")
        : fixture_game_test::Game("TQN", library, assets) {}
};

// A versus fight between characters 3 and 11 that ends after `frames` fight frames, then the
// game's end two seconds later.
inline std::string versus(int frames) {
    return "TQN_AUTOPILOT=versus TQN_P1=N03 TQN_P2=N11 TQN_GAME_QUIT_AFTER=1 "
           "TQN_GAME_FIGHT_FRAMES=" +
           std::to_string(frames);
}

// A kart race of karts 3 and 6 on track 45 that ends after `frames` race frames at the latest.
inline std::string race(int frames) {
    return "TQN_AUTOPILOT=motor TQN_P1=3 TQN_P2=6 TQN_TRACK=45 TQN_GAME_QUIT_AFTER=1 "
           "TQN_GAME_FIGHT_FRAMES=" +
           std::to_string(frames);
}

} // namespace tqn_game
