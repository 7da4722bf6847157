#pragma once

// An edition's runtime on its fixture game (tests/fixtures/game): an install whose fake toolchain
// hands out <program>-game.so and whose assets are the fixture's image, started as a child
// process; one side of a netplay match between two such games, two games under the launcher
// link, and the netplay lines of a log for a failure's message.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "tests/netplay/link/fake_launcher.h"
#include "tests/netplay/two_games.h"
#include "tests/programs/install.h"

namespace fixture_game_test {

struct Game {
    std::string program;
    programs::Install install;

    // Another library or game folder makes a game built wrong.
    Game(const std::string& program, const std::string& library, const std::string& assets)
        : program(program), install(program, true, library, assets) {}
    explicit Game(const std::string& program)
        : Game(program, program + "-game.so", "fixture-games/" + program + "/assets") {}

    // The picture is the game's own size: the frame rate does not hang on the desktop's.
    pid_t spawn(const std::string& env, bool headless = true) const {
        return install.spawn("--autostart", "BRUX_RESOLUTION=640x480 " + env, headless);
    }
    // Runs it to its end with `env`; its exit code.
    int run(const std::string& env, int seconds = 120) const {
        const std::string line =
            "cd '" + install.folder.path.string() +
            "' && XBE_HEADLESS=1 SDL_AUDIODRIVER=dummy BRUX_RESOLUTION=640x480 " + env +
            " timeout " + std::to_string(seconds) + " ./" + program +
            " --autostart >/dev/null 2>&1";
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string log() const { return install.log(); }
    std::filesystem::path path(const char* name) const { return install.folder.path / name; }
};

// The netplay lines of a game's log but the frame statistics, for a failure's message.
inline std::string netplayLines(const std::string& log) {
    std::istringstream in(log);
    std::string text, kept;
    while (std::getline(in, text)) {
        if (text.find("netplay: ") != std::string::npos &&
            text.find(" rollbacks, ") == std::string::npos &&
            text.find("dropped a datagram") == std::string::npos) {
            kept += text + "\n";
        }
    }
    return kept;
}

// One side of a netplay match from the environment.
struct Side {
    Game game;
    uint16_t port = two_games::freePort();

    explicit Side(const std::string& program) : game(program) {}
    std::string netLog() const { return readText(game.path("net.log")); }
    std::string env(int side, uint16_t peer, const std::string& extra) const {
        const std::string& p = game.program;
        return p + "_NET_MODE=rollback " + p + "_NET_SIDE=" + std::to_string(side) + " " + p +
               "_NET_BIND=" + std::to_string(port) + " " + p +
               "_NET_PEER=127.0.0.1:" + std::to_string(peer) + " " + p +
               "_NET_LOG=" + game.path("net.log").string() + " " + p +
               "_GAME_INPUT_SEED=" + std::to_string(101 + side) + " " + extra;
    }
};

// Both sides played the match to its end in sync, with rollbacks and with frames run again, and
// agree on at least `frames` frames.
inline void expectInSync(const Side& zero, const Side& one, size_t frames) {
    for (const Side* side : {&zero, &one}) {
        const std::string log = side->game.log();
        EXPECT_NE(log.find("netplay: match 1 in sync with rollback, 1 frame of delay"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("netplay: leaving the match in sync at frame "), std::string::npos)
            << log;
        EXPECT_EQ(log.find("DESYNC"), std::string::npos) << log;
        EXPECT_EQ(log.find("netplay: match setups differ"), std::string::npos) << log;
        static const std::regex rollbacks("netplay: frame [0-9]+: ([1-9][0-9]*) rollbacks, ");
        EXPECT_TRUE(std::regex_search(log, rollbacks)) << log;
    }
    EXPECT_GE(two_games::expectAgreeingFrames(zero.netLog(), one.netLog()), frames)
        << netplayLines(zero.game.log()) << netplayLines(one.game.log());
    EXPECT_GT(programs::count(zero.netLog(), " again "), 0u);
}

// Two games, each with its launcher side of the link; killed when a test fails half-way.
struct LinkedPair {
    Game games[2];
    FakeLauncher launchers[2] = {FakeLauncher(games[0].install.folder.path),
                                 FakeLauncher(games[1].install.folder.path)};
    uint16_t ports[2] = {two_games::freePort(), two_games::freePort()};
    two_games::Processes processes;
    std::string game_word; // the start line's game

    LinkedPair(const std::string& program, const std::string& game_word)
        : games{Game(program), Game(program)}, game_word(game_word) {}

    // With `scripted`, each side's pad plays a script of its own from the fight's first frame
    // (no neutral frames first), so the computer never thinks and every run of the match plays
    // alike whatever seed the two games agree on.
    void spawn(const std::string& env, bool scripted = false, const std::string& side_1_env = "") {
        const std::string& p = games[0].program;
        for (int side = 0; side < 2; ++side) {
            const std::string script = scripted
                                           ? " " + p + "_NET_NO_INTRO=1 " + p +
                                                 "_GAME_INPUT_SEED=" + std::to_string(101 + side)
                                           : "";
            processes.pids.push_back(games[side].spawn(
                launchers[side].env() + " " + p + "_GAME_FIGHT_FRAMES=600 " + p + "_NET_LOG='" +
                games[side].path("net-{side}-{match}.log").string() + "' " + env + script + " " +
                (side == 1 ? side_1_env : "")));
        }
    }
    void start(const std::string& words) {
        for (int side = 0; side < 2; ++side) {
            launchers[side].send("start game=" + game_word + " side=" + std::to_string(side + 1) +
                                 " local_port=" + std::to_string(ports[side]) +
                                 " remote=127.0.0.1:" + std::to_string(ports[1 - side]) + " " +
                                 words);
        }
    }
    std::string netLog(int side, const char* match) const {
        return readText(games[side].install.folder.path /
                        ("net-" + std::to_string(side) + "-" + match + ".log"));
    }
    std::string logs() const { return games[0].log() + games[1].log(); }

    // Each side's netplay log of a start's match (m1) and of its rematch (m2), which the start's
    // log goes on with.
    struct Played {
        std::string first[2], second[2];
    };
    // Both games ready, the start with `words` (match m1) played to its result, then the
    // adapter's rematch (m2, another seed) once each game has left the first.
    void playAndRematch(const std::string& words, Played& played) {
        using namespace std::chrono_literals;
        spawn("");
        ASSERT_TRUE(bothShow(launchers, "ready", "", 60s)) << logs();
        start(words + " match=m1 p1_name=Ann p2_name=Bo");
        ASSERT_TRUE(bothShow(launchers, "result ", " match=m1", 120s)) << logs();
        for (const Game& game : games) {
            const auto give_up = std::chrono::steady_clock::now() + 30s;
            while (game.log().find("netplay: leaving the match") == std::string::npos &&
                   std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(20ms);
            }
        }
        for (int side = 0; side < 2; ++side) {
            played.first[side] = netLog(side, "m1");
        }
        for (FakeLauncher& launcher : launchers) {
            launcher.send("rematch match=m2 seed=77");
        }
        ASSERT_TRUE(bothShow(launchers, "result ", " match=m2", 120s)) << logs();
        for (int side = 0; side < 2; ++side) {
            played.second[side] = netLog(side, "m1").substr(played.first[side].size());
        }
    }
};

// The link's last result line for `match`, or an empty text.
inline std::string resultOf(const FakeLauncher& launcher, const std::string& match) {
    const auto& seen = launcher.seen;
    const auto result = std::find_if(seen.rbegin(), seen.rend(), [&](const std::string& s) {
        return s.rfind("result ", 0) == 0 && s.find(" match=" + match) != std::string::npos;
    });
    return result == seen.rend() ? std::string() : *result;
}

// The frames both games ran to the end: the same state on each.
inline void expectSameFrames(const std::string& first, const std::string& second,
                             uint32_t at_least) {
    const auto a = two_games::lines(first);
    const auto b = two_games::lines(second);
    ASSERT_FALSE(a.empty() || b.empty());
    const uint32_t last = std::min(a.rbegin()->first, b.rbegin()->first);
    EXPECT_GE(last, at_least);
    for (uint32_t frame = 0; frame < last; ++frame) {
        ASSERT_TRUE(a.count(frame) && b.count(frame)) << "frame " << frame;
        ASSERT_EQ(a.at(frame).state, b.at(frame).state) << "frame " << frame;
    }
}

} // namespace fixture_game_test
