// Two TQKO on edition B's fixture game under the launcher link (its command and status files): a
// netplay fight from a start line and a rematch through the adapter's rematch, each seeded from
// the match; and start lines naming a fighter edition B does not have.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/editions/b/tqko_game.h"
#include "tests/netplay/link/fake_launcher.h"
#include "tests/netplay/two_games.h"

namespace {

using namespace std::chrono_literals;
using programs::count;

// Two TQKO, each with its launcher side of the link; killed when a test fails half-way.
struct LinkedPair {
    tqko_game::Game games[2];
    FakeLauncher launchers[2] = {FakeLauncher(games[0].install.folder.path),
                                 FakeLauncher(games[1].install.folder.path)};
    uint16_t ports[2] = {two_games::freePort(), two_games::freePort()};
    two_games::Processes processes;

    void spawn(const std::string& env) {
        for (int side = 0; side < 2; ++side) {
            processes.pids.push_back(games[side].spawn(
                launchers[side].env() + " TQKO_GAME_FIGHT_FRAMES=600 TQKO_NET_LOG='" +
                games[side].path("net-{side}-{match}.log").string() + "' " + env));
        }
    }
    void start(const std::string& words) {
        for (int side = 0; side < 2; ++side) {
            launchers[side].send("start game=tqko side=" + std::to_string(side + 1) +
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
};

// The frames both games ran to the end: the same state on each.
void expectSameFrames(const std::string& first, const std::string& second, uint32_t at_least) {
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

// The link's last result line for `match`, or an empty text.
std::string resultOf(const FakeLauncher& launcher, const std::string& match) {
    const auto& seen = launcher.seen;
    const auto result = std::find_if(seen.rbegin(), seen.rend(), [&](const std::string& s) {
        return s.rfind("result ", 0) == 0 && s.find(" match=" + match) != std::string::npos;
    });
    return result == seen.rend() ? std::string() : *result;
}

// Nobody plays the pads: the computer thinks for both sides on the game's random numbers, which
// only the match's seed (SeedGame; edition B hooks none of its random functions) makes alike.
TEST(TqkoLink, TwoTQKOPlayAStartLinesFightAndARematchSeededFromTheMatch) {
    LinkedPair pair;
    pair.spawn("");
    ASSERT_TRUE(bothShow(pair.launchers, "ready", "", 60s)) << pair.logs();
    pair.start("mode=quorl delay=1 seed=4242 p1=ko04 p2=ko12 rounds=3 match=m1 p1_name=Ann "
               "p2_name=Bo");
    ASSERT_TRUE(bothShow(pair.launchers, "result ", " match=m1", 120s)) << pair.logs();
    for (const tqko_game::Game& game : pair.games) {
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        while (game.log().find("netplay: leaving the match") == std::string::npos &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(20ms);
        }
    }
    const std::string first[2] = {pair.netLog(0, "m1"), pair.netLog(1, "m1")};
    for (FakeLauncher& launcher : pair.launchers) {
        launcher.send("rematch match=m2 seed=77");
    }
    ASSERT_TRUE(bothShow(pair.launchers, "result ", " match=m2", 120s)) << pair.logs();
    const std::string second[2] = {pair.netLog(0, "m1").substr(first[0].size()),
                                   pair.netLog(1, "m1").substr(first[1].size())};
    for (int side = 0; side < 2; ++side) {
        const std::string log = pair.games[side].log();
        SCOPED_TRACE(side);
        EXPECT_EQ(count(log, "autopilot: settle\n"), 1u) << log;
        EXPECT_EQ(count(log, "dbg: game: fight set up, characters 3 vs 11, arena "), 2u) << log;
        EXPECT_EQ(count(log, "netplay: match setups differ"), 0u) << log;
        EXPECT_EQ(log.find("DESYNC"), std::string::npos) << log;
        for (const char* match : {"m1", "m2"}) {
            const std::string result = resultOf(pair.launchers[side], match);
            EXPECT_NE(result.find(" p1_char=3."), std::string::npos) << result;
            EXPECT_NE(result.find(" p2_char=11."), std::string::npos) << result;
        }
    }
    expectSameFrames(first[0], first[1], 600);
    expectSameFrames(second[0], second[1], 600);
    // The rematch's seed is another: its fight is another.
    const auto one = two_games::lines(first[0]);
    const auto other = two_games::lines(second[0]);
    ASSERT_TRUE(one.count(300) && other.count(300));
    EXPECT_NE(one.at(300).state, other.at(300).state);
}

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
