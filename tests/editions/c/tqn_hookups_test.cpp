// TQN's hook-ups on the fixture game as the launcher reaches them: a start line the game plays
// offline, with the test arena, the launcher's volumes and the event log set at start-up, then a
// park back to the main menu; and a Rodado Practice match that player 2's BACK ends on both PCs.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "tests/editions/c/tqn_game.h"
#include "tests/netplay/link/fake_launcher.h"
#include "tests/netplay/two_games.h"

namespace {

using namespace std::chrono_literals;

// The text of `log` from `from` on; empty when `from` is not in it.
std::string after(const std::string& log, const std::string& from) {
    const size_t at = log.find(from);
    return at == std::string::npos ? std::string() : log.substr(at + from.size());
}

TEST(TqnHookUps, TQNPlaysALauncherStartWithItsStartUpHookUpsAndParksAtTheMainMenu) {
    tqn_game::Game game;
    FakeLauncher launcher(game.install.folder.path);
    two_games::Processes processes;
    processes.pids = {game.spawn(launcher.env() +
                                 " BRUX_TEST_ARENA=9 BRUX_VOLUME_MUSIC=40 BRUX_VOLUME_VOICES=120"
                                 " TQN_EVENT_LOG=1 TQN_GAME_FIGHT_FRAMES=300")};
    const pid_t pid = processes.pids[0];
    ASSERT_TRUE(launcher.waitFor("ready", "", pid, 60s)) << game.log();
    launcher.send("start game=tqn seed=1 match=o1 mode=quorl p1=n03 p2=n11");
    // The match begins as the game counts its fight's setup, and ends with the game's result.
    EXPECT_TRUE(launcher.waitFor("in_match", " match=o1", pid, 60s)) << game.log();
    EXPECT_TRUE(launcher.waitFor("result winner=", " match=o1", pid, 60s)) << game.log();
    launcher.send("park");
    EXPECT_TRUE(launcher.waitFor("ready", "", pid, 60s)) << game.log();
    const std::string log = game.log();
    const std::string parked = after(log, "link: back to the main menu");

    struct Case {
        const char* hook_up;
        const std::string& text;
        const char* line;
    };
    const Case cases[] = {
        // The frame-start callback of BRUX_TEST_ARENA: without it the start's seed picks arena 7.
        {"test arena", log, "dbg: game: fight set up, characters 3 vs 11, arena 9, mode 6"},
        // Music at 40 % and voices at 120 % of edition C's 0.75; the others at 100 %.
        {"volumes", log, "dbg: game: volumes 0.300 0.750 0.750 0.750 0.900"},
        {"event hooks", log, " fight setup #1, mode 6, characters 3 vs 11, arena 9"},
        // The park's state switch to the main menu, at a frame start, and the game's menu.
        {"back to the main menu", parked, " state switch to 0019F3D0 (priority 3)"},
        {"the main menu again", parked, " main menu #2"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(c.text.find(c.line), std::string::npos) << c.hook_up << ": " << c.line << "\n"
                                                          << log;
    }
}

// Player 2 holds BACK in a Rodado Practice match: both PCs leave it at the same frame, and both
// launchers hear that the practice is over.
TEST(TqnHookUps, TQNsBackEndsARodadoPracticeMatchOnBothPCsAtOneFrame) {
    fixture_game_test::LinkedPair pair("TQN", "tqn");
    pair.spawn("", false, "TQN_INPUT=4:BACK:1");
    ASSERT_TRUE(bothShow(pair.launchers, "ready", "", 60s)) << pair.logs();
    pair.start("mode=sparring delay=2 seed=4242 p1=n03 p2=n11 match=s1");
    ASSERT_TRUE(bothShow(pair.launchers, "sparring_over", " match=s1", 120s)) << pair.logs();
    static const std::regex back("netplay: P2 pressed BACK at frame ([0-9]+)");
    std::string frames[2];
    for (int side = 0; side < 2; ++side) {
        const std::string log = pair.games[side].log();
        std::smatch found;
        ASSERT_TRUE(std::regex_search(log, found, back)) << log;
        frames[side] = found.str(1);
    }
    EXPECT_EQ(frames[0], frames[1]);
    EXPECT_GT(std::stoul(frames[0]), 0u);
}

// Practice: player 1 walks up to the dummy and kicks it down (the fixture's pad, by frames); with
// TQN_FRAMEDATA_TECH set, the dummy's knockdown hook arms its tech roll as it lands.
TEST(TqnHookUps, TQNsPracticeDummyLandsFromAKnockdownThroughItsHook) {
    tqn_game::Game game;
    EXPECT_EQ(game.run("BRUX_TRAINING=1 TQN_FRAMEDATA_TECH=1 TQN_GAME_TEST_PRACTICE_PAD=kick"), 0)
        << game.log();
    const std::string log = game.log();
    EXPECT_NE(log.find("framedata: the dummy lands from a knockdown it can roll out of, "),
              std::string::npos)
        << log;
}

} // namespace
