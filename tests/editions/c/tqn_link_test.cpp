// TQN on edition C's fixture game under the launcher link (its command and status files): a
// netplay kart race from a start line whose result comes from the race's places, a rematch
// through the adapter's rematch, start lines naming a fighter, kart or track the game does not
// have, refused, and a Rodado Practice (sparring) match that refills both fighters alike and
// whose frame captured at frame 330 shows the name plates over the HUD bars and the rank badges
// beside the timer as the reference picture does.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tests/editions/c/tqn_game.h"
#include "tests/netplay/link/fake_launcher.h"
#include "tests/netplay/two_games.h"
#include "tests/programs/pictures.h"

namespace {

using namespace std::chrono_literals;
using programs::count;

using fixture_game_test::expectSameFrames;

// Two TQN, each with its launcher side of the link.
struct LinkedPair : fixture_game_test::LinkedPair {
    LinkedPair() : fixture_game_test::LinkedPair("TQN", "tqn") {}
};

// The last status line of `launcher` that starts with "result " and names `match`.
std::string resultOf(const FakeLauncher& launcher, const std::string& match) {
    const auto& seen = launcher.seen;
    const auto result = std::find_if(seen.rbegin(), seen.rend(), [&](const std::string& s) {
        return s.rfind("result ", 0) == 0 && s.find(" match=" + match) != std::string::npos;
    });
    return result == seen.rend() ? std::string() : *result;
}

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
    LinkedPair pair;
    pair.spawn("");
    ASSERT_TRUE(bothShow(pair.launchers, "ready", "", 60s)) << pair.logs();
    pair.start("mode=motor delay=1 seed=4242 p1=n03 p2=n06 stage=45 match=m1 p1_name=Ann "
               "p2_name=Bo");
    ASSERT_TRUE(bothShow(pair.launchers, "result ", " match=m1", 120s)) << pair.logs();
    for (const auto& game : pair.games) {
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
        EXPECT_EQ(count(log, "autopilot: kart select\n"), 2u) << log;
        // Kart n03 is kart 2, n06 kart 5; the start's track.
        EXPECT_EQ(count(log, "dbg: game: race set up, karts 2 vs 5, track 45"), 2u) << log;
        EXPECT_EQ(log.find("DESYNC"), std::string::npos) << log;
        const std::string* nets[2] = {&first[side], &second[side]};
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
    EXPECT_EQ(lastPlaces(first[0]), lastPlaces(first[1]));
    EXPECT_EQ(lastPlaces(second[0]), lastPlaces(second[1]));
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

TEST(TqnLink, ARodadoPracticeMatchOfTQNRefillsAlikeAndShowsPlatesAndBadges) {
    LinkedPair pair;
    const TempFolder ranks;
    ASSERT_TRUE(pictures::writeBadge(ranks.path / "gold.png", 16, 16, {230, 180, 40}));
    ASSERT_TRUE(pictures::writeBadge(ranks.path / "wide.png", 48, 16, {60, 200, 220}));
    pair.spawn("BRUX_RANKS_DIR='" + ranks.path.string() + "'", true,
               "XBE_CAPTURE_DIR=captures TQN_NET_CAPTURE_AT=330");
    ASSERT_TRUE(bothShow(pair.launchers, "ready", "", 60s)) << pair.logs();
    pair.start("mode=sparring delay=2 seed=4242 p1=n03 p2=n11 match=s1 p1_name=Ann p2_name=Bo "
               "p1_rank=gold p2_rank=wide");
    ASSERT_TRUE(bothShow(pair.launchers, "sparring_over", " match=s1", 120s)) << pair.logs();
    std::string logs[2];
    for (int side = 0; side < 2; ++side) {
        logs[side] = pair.games[side].log();
        EXPECT_NE(logs[side].find("sparring: Rodado Practice on"), std::string::npos) << logs[side];
        EXPECT_NE(logs[side].find("ranks: P1 gold, P2 wide beside the timer"), std::string::npos)
            << logs[side];
    }
    expectSameFrames(pair.netLog(0, "s1"), pair.netLog(1, "s1"), 600);
    const size_t refills = count(logs[0], "back to full (");
    EXPECT_GT(refills, 0u) << logs[0];
    EXPECT_EQ(count(logs[1], "back to full ("), refills) << logs[1];

    std::filesystem::path folder;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(pair.games[1].path("captures"), error)) {
        folder = entry.path();
    }
    ASSERT_FALSE(folder.empty()) << logs[1];
    const std::string picture = readText(folder / "window.bmp");
    // Kept for people to look at.
    const std::filesystem::path kept =
        std::filesystem::path(std::getenv("BRUX_TEST_BIN")) / ".." / "test-artifacts";
    std::filesystem::create_directories(kept, error);
    std::filesystem::copy_file(folder / "window.bmp", kept / "tqn-sparring-window.bmp",
                               std::filesystem::copy_options::overwrite_existing, error);
    const std::string reference = readText(std::filesystem::path(std::getenv("BRUX_SOURCE_DIR")) /
                                           "tests/fixtures/game/tqn/sparring.png");
    // The band of the HUD: the plates, the badges, the bars and the timer. The fighters above it
    // may stand a frame apart: a capture takes the frame presented after the one it was asked at.
    EXPECT_EQ(pictures::farChannels(picture, reference, 2, 0, 372), 0u)
        << "window.bmp differs from tests/fixtures/game/tqn/sparring.png; " << folder;
}

} // namespace
