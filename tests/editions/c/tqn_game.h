#pragma once

// TQN on edition C's fixture game (tests/fixtures/game): an install whose fake toolchain hands
// out TQN-game.so and whose assets are the fixture's image, started as a child process.

#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "tests/programs/install.h"

namespace tqn_game {

struct Game {
    programs::Install install;

    explicit Game(const std::string& library = "TQN-game.so",
                  const std::string& assets = "fixture-games/TQN/assets")
        : install("TQN", true, library, assets) {}

    // The picture is the game's own size: the frame rate does not hang on the desktop's.
    pid_t spawn(const std::string& env, bool headless = true) const {
        return install.spawn("--autostart", "BRUX_RESOLUTION=640x480 " + env, headless);
    }
    // Runs it to its end with `env`; its exit code.
    int run(const std::string& env, int seconds = 120) const {
        const std::string line =
            "cd '" + install.folder.path.string() +
            "' && XBE_HEADLESS=1 SDL_AUDIODRIVER=dummy BRUX_RESOLUTION=640x480 " + env +
            " timeout " + std::to_string(seconds) + " ./TQN --autostart >/dev/null 2>&1";
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string log() const { return install.log(); }
    std::filesystem::path path(const char* name) const { return install.folder.path / name; }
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
