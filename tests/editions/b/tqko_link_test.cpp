// TQKO on edition B's fixture game under the launcher link (its command and status files): start
// lines naming a fighter edition B does not have.

#include <gtest/gtest.h>

#include "tests/editions/b/tqko_game.h"
#include "tests/netplay/link/fake_launcher.h"
#include "tests/netplay/two_games.h"

namespace {

using namespace std::chrono_literals;

// Start lines naming a fighter edition B's game does not offer: each name is refused with its
// line, and the player takes the fighter under the cursor.
TEST(TqkoLink, AStartLineNamingAFighterTQKOLacksIsRefusedWithItsLine) {
    struct Case {
        const char* p1;
        const char* line;
    };
    const Case cases[] = {
        {"ko99", "error: autopilot: unknown character ko99 for P1"},
        // Character 21 stands in no slot of the select grid.
        {"ko22", "error: autopilot: KO22 (21) cannot be picked at character select; P1 takes the "
                 "cursor's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p1);
        tqko_game::Game game;
        FakeLauncher launcher(game.install.folder.path);
        two_games::Processes processes;
        processes.pids.push_back(game.spawn(launcher.env()));
        ASSERT_TRUE(launcher.waitFor("ready", "", processes.pids[0], 60s)) << game.log();
        launcher.send(std::string("start game=tqko mode=quorl seed=5 p1=") + c.p1 +
                      " p2=ko12 rounds=3 match=x1");
        const auto give_up = std::chrono::steady_clock::now() + 120s;
        while (game.log().find("dbg: game: fight set up") == std::string::npos &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(20ms);
        }
        const std::string log = game.log();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        // P1's cursor stays on the first slot: character 20.
        EXPECT_NE(log.find("dbg: game: fight set up, characters 20 vs 11, "), std::string::npos)
            << log;
    }
}

} // namespace
