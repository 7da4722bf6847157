// TQN on edition C's fixture game under the launcher link (its command and status files): a
// netplay kart race from a start line whose result comes from the race's places, a rematch
// through the adapter's rematch, and start lines naming a fighter, kart or track the game does
// not have, refused.

#include <gtest/gtest.h>

#include <regex>

#include "tests/editions/c/tqn_game.h"
#include "tests/netplay/link/fake_launcher.h"
#include "tests/netplay/two_games.h"

namespace {

using namespace std::chrono_literals;
using programs::count;

using fixture_game_test::LinkedPair;
using fixture_game_test::resultOf;

// The places of the last frame line of a netplay log: "p1 p2".
std::string lastPlaces(const std::string& net) {
    static const std::regex places(" race [0-9A-F]{8} ([0-8]) ([0-8])");
    std::string last;
    for (std::sregex_iterator at(net.begin(), net.end(), places), end; at != end; ++at) {
        last = (*at).str(1) + " " + (*at).str(2);
    }
    return last;
}

TEST(TqnLink, TwoTQNRaceAStartLinesKartRaceAndARematchWhoseResultsComeFromThePlaces) {
    LinkedPair pair("TQN", "tqn");
    LinkedPair::Played played;
    ASSERT_NO_FATAL_FAILURE(
        pair.playAndRematch("mode=motor delay=1 seed=4242 p1=n03 p2=n06 stage=45", played));
    for (int side = 0; side < 2; ++side) {
        const std::string log = pair.games[side].log();
        SCOPED_TRACE(side);
        EXPECT_EQ(count(log, "autopilot: settle\n"), 1u) << log;
        EXPECT_EQ(count(log, "autopilot: kart select\n"), 2u) << log;
        // Kart n03 is kart 2, n06 kart 5; the start's track.
        EXPECT_EQ(count(log, "dbg: game: race set up, karts 2 vs 5, track 45"), 2u) << log;
        EXPECT_EQ(log.find("DESYNC"), std::string::npos) << log;
        const std::string* nets[2] = {&played.first[side], &played.second[side]};
        const char* matches[2] = {"m1", "m2"};
        for (int i = 0; i < 2; ++i) {
            const std::string places = lastPlaces(*nets[i]);
            ASSERT_EQ(places.size(), 3u) << matches[i];
            const int winner = places[0] < places[2] ? 1 : 2;
            EXPECT_EQ(resultOf(pair.launchers[side], matches[i])
                          .rfind("result winner=" + std::to_string(winner) + " ", 0),
                      0u)
                << places << " " << resultOf(pair.launchers[side], matches[i]);
        }
    }
    EXPECT_EQ(resultOf(pair.launchers[0], "m1"), resultOf(pair.launchers[1], "m1"));
    EXPECT_EQ(lastPlaces(played.first[0]), lastPlaces(played.first[1]));
    EXPECT_EQ(lastPlaces(played.second[0]), lastPlaces(played.second[1]));
}

// The autopilot would walk the select screens to something else: the start is refused with a
// line naming what the game lacks, and the next start is taken.
TEST(TqnLink, TQNRefusesAStartNamingAFighterKartOrTrackTheGameLacks) {
    tqn_game::Game game;
    FakeLauncher launcher(game.install.folder.path);
    two_games::Processes processes;
    processes.pids = {game.spawn(launcher.env())};
    ASSERT_TRUE(launcher.waitFor("ready", "", processes.pids[0], 60s)) << game.log();
    struct Case {
        const char* words;
        const char* line;
    };
    const Case cases[] = {
        {"mode=quorl p1=n03 p2=zz9", "link: the start's P2 fighter zz9 is not in the game"},
        {"mode=motor p1=kx p2=n06 stage=45", "link: the start's P1 kart kx is not in the game"},
        {"mode=motor p1=n03 p2=n06 stage=99", "link: the start's track 99 is not in the game"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        launcher.send(std::string("start game=tqn seed=1 match=x ") + c.words);
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        while (game.log().find(c.line) == std::string::npos &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_NE(game.log().find(c.line), std::string::npos) << game.log();
        EXPECT_TRUE(launcher.waitFor("error the autopilot did not take the start", "",
                                     processes.pids[0], 10s))
            << game.log();
    }
    EXPECT_EQ(game.log().find("autopilot: settle"), std::string::npos) << game.log();
    // The same start with words the game has is taken.
    launcher.send("start game=tqn seed=1 match=ok mode=motor p1=n03 p2=n06 stage=45");
    EXPECT_TRUE(launcher.waitFor("starting match=ok", "", processes.pids[0], 30s)) << game.log();
}

} // namespace
