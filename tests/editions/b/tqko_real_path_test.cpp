// What TQKO hooks up at start-up, seen on edition B's fixture game: the capture timer's
// frame-start callback, the test arena, the game's volume levels from the launcher's
// percentages, BACK ending a sparring match for both players, and a rule fix changing the
// fixture's fight.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/editions/b/tqko_game.h"
#include "tests/editions/fixture_game.h"

namespace {

using namespace std::chrono_literals;

// One versus fight with every start-up variable these hook-ups read; each row is a line its
// hook-up leaves in the log when it reached the game.
TEST(TqkoRealPath, TQKOsStartUpHookUpsReachTheFixtureFight) {
    const fixture_game_test::Game game("TQKO");
    EXPECT_EQ(game.run(tqko_game::versus(240) +
                       " TQKO_CAPTURE=0 XBE_CAPTURE_DIR=captures BRUX_TEST_ARENA=5 "
                       "BRUX_VOLUME_MUSIC=50 BRUX_VOLUME_EFFECTS=150 BRUX_VOLUME_VOICES=0"),
              0);
    const std::string log = game.log();
    struct Row {
        const char* hook_up;
        const char* line;
    };
    const Row rows[] = {
        // capture::OnFrame, from the frame start after the first fight setup.
        {"capture timer", "d3d12: frame captured to "},
        // The forced arena, put where the arena choice takes it from.
        {"test arena", "dbg: game: fight set up, characters 3 vs 11, arena 5, mode 1"},
        // Music 50 %, effects 150 % (the levels stop at 1), voices 0 % (they stop at 0.0005).
        {"volumes", "dbg: game: volumes 0.450 0.900 0.900 1.000 0.001"},
    };
    for (const Row& row : rows) {
        EXPECT_NE(log.find(row.line), std::string::npos) << row.hook_up << "\n" << log;
    }
}

struct LinkedPair : fixture_game_test::LinkedPair {
    LinkedPair() : fixture_game_test::LinkedPair("TQKO", "tqko") {}
};

// BackHeld: player 1 holds BACK a few seconds into a sparring match; both games leave at the
// same frame and the launchers hear the match is over.
TEST(TqkoRealPath, HoldingBackEndsATQKOSparringMatchForBoth) {
    LinkedPair pair;
    for (int side = 0; side < 2; ++side) {
        pair.processes.pids.push_back(
            pair.games[side].spawn(pair.launchers[side].env() + " TQKO_NET_LOG='" +
                                   pair.games[side].path("net-{side}-{match}.log").string() + "'" +
                                   (side == 0 ? " TQKO_INPUT=3:BACK:1" : "")));
    }
    ASSERT_TRUE(bothShow(pair.launchers, "ready", "", 60s)) << pair.logs();
    pair.start("mode=sparring delay=2 seed=4242 p1=ko04 p2=ko12 match=s1 p1_name=Ann p2_name=Bo");
    ASSERT_TRUE(bothShow(pair.launchers, "sparring_over", " match=s1", 120s)) << pair.logs();
    std::string frames[2];
    for (int side = 0; side < 2; ++side) {
        const std::string log = pair.games[side].log();
        const size_t at = log.find("netplay: P1 pressed BACK at frame ");
        ASSERT_NE(at, std::string::npos) << log;
        frames[side] = log.substr(at, log.find('\n', at) - at);
    }
    EXPECT_EQ(frames[0], frames[1]);
}

// Edition B's rule fixes, where the fixture's fight calls the game's functions behind them: the
// knockdown landing (the game keeps a fighter that was knocked down from blocking for a while
// after it is up; the fix lets it block again at once, and ends the combo the frame-start combo
// tracking carried), Vessa's special (her kick), held back
// while the opponent is already deep in a combo, and the hit state, where Haldo's opponent is
// seen with no hits while the game counts one more (so its combos never grow past one hit).
TEST(TqkoRules, TQKOsRuleFixesChangeTheFixtureFight) {
    struct Fight {
        const char *p1, *p2;
        std::string log;
    };
    Fight fights[] = {{"ko04", "ko12", {}}, {"ko21", "ko04", {}}};
    for (Fight& fight : fights) {
        const fixture_game_test::Game game("TQKO");
        EXPECT_EQ(game.run(tqko_game::versusOf(1800, fight.p1, fight.p2)), 0) << fight.p1;
        fight.log = game.log();
    }
    struct Row {
        int fight;
        const char* line;
        bool shown;
    };
    const Row rows[] = {
        {0, " lands from a knockdown it can tech roll out of: it may block again", true},
        // The combo tracking at each frame start carried the knockdown's hits to the landing.
        {0, " lands from a knockdown it can tech roll out of: its combo ends", true},
        {0, " is up, it may block at once", true},
        {0, " is up, it may block in a while", false},
        {0, "rules: Vessa's Kelvane may come out: the opponent is at ", true},
        {0, "rules: Vessa's Kelvane held back: the opponent is in a ", true},
        // Haldo (P1) against character 3: P2's combos stay at one hit, P1's still grow.
        {1, "game: P2 is in a 2 hit combo", false},
        {1, "game: P1 is in a 2 hit combo", true},
    };
    for (const Row& row : rows) {
        const std::string& log = fights[row.fight].log;
        EXPECT_EQ(log.find(row.line) != std::string::npos, row.shown)
            << fights[row.fight].p1 << " vs " << fights[row.fight].p2 << ": " << row.line << "\n"
            << log;
    }
}

} // namespace
