// Peers of other editions meet TQN through the real meeting: a TQB on edition A's fixture game
// and a TQKO on edition B's, whose setup words are their editions'. TQN takes only the frame
// counters from a peer's words: it names the setups that differ with its lines, the games part at
// the match's first frame, and TQN names that desync too.

#include <gtest/gtest.h>

#include "tests/editions/a/tqb_game.h"
#include "tests/editions/b/tqko_game.h"
#include "tests/editions/c/tqn_game.h"
#include "tests/netplay/two_games.h"
#include "tests/programs/install.h"

namespace {

using namespace std::chrono_literals;

TEST(TqnMeeting, TQNNamesThePartingSetupsOfAPeerOfAnotherEdition) {
    struct Case {
        const char* peer;
        std::string peer_env;
        const char* line;
    };
    const Case cases[] = {
        {"TQB", tqb_game::versus(300),
         "error: netplay: match setups differ: theirs mode 1 3 vs 11, ours mode 6 3 vs 11"},
        {"TQKO", tqko_game::versus(300), "error: netplay: match setups differ: theirs mode "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer);
        fixture_game_test::Side ours("TQN");
        const std::string prefix = c.peer;
        const programs::Install peer(prefix, true, prefix + "-game.so",
                                     "fixture-games/" + prefix + "/assets");
        const uint16_t peer_port = two_games::freePort();
        const std::string peer_env =
            "BRUX_RESOLUTION=640x480 " + prefix + "_NET_MODE=rollback " + prefix + "_NET_SIDE=0 " +
            prefix + "_NET_BIND=" + std::to_string(peer_port) + " " + prefix +
            "_NET_PEER=127.0.0.1:" + std::to_string(ours.port) + " " + c.peer_env;
        two_games::Processes processes;
        processes.pids = {peer.spawn("--autostart", peer_env),
                          ours.game.spawn(ours.env(1, peer_port, tqn_game::versus(300)))};
        ASSERT_TRUE(processes.waitAll(200s)) << peer.log() << ours.game.log();
        const std::string log = ours.game.log();
        for (const char* line :
             {c.line, "error: netplay: DESYNC at frame 0 ", "dbg: game: the match is over"}) {
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        }
    }
}

} // namespace
