#pragma once

// TQKO on edition B's fixture game (tests/fixtures/game): an install whose fake toolchain hands
// out TQKO-game.so and whose assets are the fixture's image, started as a child process.

#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "tests/programs/install.h"

namespace tqko_game {

struct Game {
    programs::Install install;

    Game() : install("TQKO", true, "TQKO-game.so", "fixture-games/TQKO/assets") {}

    // The picture is the game's own size: the frame rate does not hang on the desktop's.
    pid_t spawn(const std::string& env) const {
        return install.spawn("--autostart", "BRUX_RESOLUTION=640x480 " + env);
    }
    // Runs it to its end with `env`, under a time-out; its exit code.
    int run(const std::string& env, int seconds = 120) const {
        const std::string line =
            "cd '" + install.folder.path.string() +
            "' && XBE_HEADLESS=1 SDL_AUDIODRIVER=dummy BRUX_RESOLUTION=640x480 " + env +
            " timeout " + std::to_string(seconds) + " ./TQKO --autostart >/dev/null 2>&1";
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string log() const { return install.log(); }
    std::filesystem::path path(const char* name) const { return install.folder.path / name; }
};

// A versus fight between characters 3 and 11 that ends after `frames` fight frames, then the
// game's end two seconds later.
inline std::string versus(int frames) {
    return "TQKO_AUTOPILOT=versus TQKO_P1=ko04 TQKO_P2=ko12 TQKO_GAME_QUIT_AFTER=1 "
           "TQKO_GAME_FIGHT_FRAMES=" +
           std::to_string(frames);
}

} // namespace tqko_game
