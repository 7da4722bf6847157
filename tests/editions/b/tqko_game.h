#pragma once

// TQKO on edition B's fixture game (tests/fixtures/game): an install whose fake toolchain hands
// out TQKO-game.so and whose assets are the fixture's image, started as a child process.

#include <string>

#include "tests/editions/fixture_game.h"

namespace tqko_game {

struct Game : fixture_game_test::Game {
    Game() : fixture_game_test::Game("TQKO") {}
};

// A versus fight between the characters named that ends after `frames` fight frames, then the
// game's end two seconds later.
inline std::string versusOf(int frames, const char* p1, const char* p2) {
    return std::string("TQKO_AUTOPILOT=versus TQKO_P1=") + p1 + " TQKO_P2=" + p2 +
           " TQKO_GAME_QUIT_AFTER=1 TQKO_GAME_FIGHT_FRAMES=" + std::to_string(frames);
}

// The same between characters 3 and 11.
inline std::string versus(int frames) {
    return versusOf(frames, "ko04", "ko12");
}

} // namespace tqko_game
