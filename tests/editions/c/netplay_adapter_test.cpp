/*
 * Checks what the netplay adapter computes from guest memory: kart and fighter hashes, race
 * places, the state text, the blocks to check or dump and the match setup words. Tests lay out
 * records with the fixture's helpers, choose a mode with setMode and compare the result with a
 * value built on the test's side. Race data enters the summary, the state hash and the blocks only
 * in a kart race, even while a race record exists. Other tests cover what the adapter writes back,
 * such as seeds, frame counters and inputs.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "editions/c/detrandom.h"
#include "editions/c/netplay_adapter.h"
#include "runtime/netplay/session.h"
#include "runtime/training/adapter/fnv.h"
#include "runtime/training/game_adapter.h"
#include "tests/editions/c/race_fixture.h"

extern "C" void sub_0007B650(X86Context&, uint8_t*);

namespace {

using namespace edition_c;
using guesttest::Get;
using guesttest::Pops;
using guesttest::Put;

constexpr uint32_t SEED_FUNCTION = 0x001D6070;
constexpr uint32_t PAD_RECORD_FUNCTION = 0x0007B650;

class EditionCNetplay : public RaceTest {
protected:
    // Seeding leaves detrandom active and the pad record test leaves g_state at STATE_ROLLBACK, so
    // both are switched off before the base fixture goes down.
    void TearDown() override {
        detrandom::End();
        netplay::g_state.store(netplay::STATE_OFF);
        RaceTest::TearDown();
    }
    // Goes through a temporary file because WriteStateText takes a FILE pointer. At most 511 bytes
    // come back, and the checks on the end of the text depend on it being no longer than that.
    static std::string stateText() {
        std::FILE* file = std::tmpfile();
        GameAdapter::WriteStateText(file);
        std::rewind(file);
        char text[512] = {};
        const size_t got = std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
        return std::string(text, got);
    }
    static std::vector<uint32_t> built() {
        std::vector<uint32_t> words;
        GameAdapter::BuildMatchSetup(words);
        return words;
    }
    // Returns the log lines of one comparison. CompareMatchSetups also writes the guest's frame
    // counters and pad records, so a second call in the same test starts from changed memory,
    // while ours and theirs stay as passed.
    std::vector<std::string> compare(const std::vector<uint32_t>& ours,
                                     const std::vector<uint32_t>& theirs,
                                     std::FILE* file = nullptr) {
        LogLines log;
        GameAdapter::CompareMatchSetups(guest.context, 0, ours, theirs, file);
        return log.lines();
    }
    static bool has(const std::vector<std::string>& lines, const std::string& part) {
        for (const std::string& line : lines) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(EditionCNetplay, TheKartHashLeavesOutTwoDwordsAndAStaleEntry) {
    const uint32_t record = race();
    const uint32_t kart_record = kart(record, 3, 0, 4);
    Put(kart_record + 100, 7u);
    const uint32_t hash = netplay::KartHash(record, 3);
    EXPECT_EQ(hash, ReferenceFold(adapter::FNV_BASIS, kart_record, KART_RECORD_BYTES, {340, 372}));
    struct Case {
        uint32_t offset;
        bool counts;
    };
    // Neighbours such as 336, 344 and 376 must change the hash, so a skip wider than one dword
    // would show.
    for (const Case& c : {Case{340, false}, Case{372, false}, Case{336, true}, Case{344, true},
                          Case{376, true}, Case{1252, true}}) {
        Put(kart_record + c.offset, 0x1234u);
        EXPECT_EQ(netplay::KartHash(record, 3) != hash, c.counts) << c.offset;
        // Back to zero, so that each case differs from the first hash by one dword.
        Put(kart_record + c.offset, 0u);
    }
    // An entry whose serial the record no longer carries counts as empty, as do empty slots.
    Put(kart_record + KART_SERIAL, 0x52u);
    EXPECT_EQ(netplay::KartHash(record, 3), 0u);
    EXPECT_EQ(netplay::KartHash(record, 4), 0u);
    EXPECT_EQ(netplay::KartHash(record, 9), 0u);
}

TEST_F(EditionCNetplay, ARacePlaceIsTheBestPlaceOfThePlayersKarts) {
    const uint32_t record = race();
    // The third argument is the player's index: slot 0 belongs to player 2, slots 1 and 2 to
    // player 1.
    kart(record, 0, 1, 2);
    kart(record, 1, 0, 5);
    kart(record, 2, 0, 6);
    const uint32_t stale = kart(record, 4, 1, 3);
    // A serial of 0 no longer matches the race record, which makes slot 4 stale.
    Put(stale + KART_SERIAL, 0u);
    struct Case {
        const char* name;
        std::initializer_list<uint32_t> slots;
        uint32_t player_1, player_2;
    };
    // The list gives the slot at each place, first place first. In the first row slot 0 wins for
    // player 2, and player 1 has places 2 and 3, of which 2 counts. An invalid or stale slot still
    // uses up its place: with {9, 1, 0} player 1 is second, not first. A result of 0 means
    // unplaced.
    const Case cases[] = {
        {"player 1 holds two places", {0, 2, 1}, 2, 1},
        {"a slot above 7 is no kart", {9, 1, 0}, 2, 3},
        {"a stale kart holds no place", {4, 0, 1}, 3, 2},
        {"nobody placed", {}, 0, 0},
    };
    for (const Case& c : cases) {
        places(record, c.slots);
        EXPECT_EQ(netplay::RacePlace(record, 0), c.player_1) << c.name;
        EXPECT_EQ(netplay::RacePlace(record, 1), c.player_2) << c.name;
    }
    // Until the race knows its places there are none.
    places(record, {1, 0});
    // The record's first dword carries RACE_PLACES_KNOWN; with it cleared, the listed slots are
    // ignored. A record address of 0 also gives place 0.
    Put(record, 0u);
    EXPECT_EQ(netplay::RacePlace(record, 0), 0u);
    EXPECT_EQ(netplay::RacePlace(0, 0), 0u);
}

TEST_F(EditionCNetplay, TheSummaryHasRaceWordsOnlyInARaceWithItsRecord) {
    setMode(game::MODE_KART_RACE);
    Put(game::PLAYER_RECORDS[0] + game::PLAYER_ROUND_WINS, 2u);
    Put(game::WINNER_WORD, 1u);
    // The mode already says kart race, but there is no race record yet, so words 4 to 6 stay 0.
    MatchSummary without;
    GameAdapter::ReadMatchSummary(without);
    EXPECT_EQ(without.words[0], 2u);
    EXPECT_EQ(without.words[2], game::MODE_KART_RACE);
    EXPECT_EQ(without.words[3], 1u);
    for (uint32_t i = 4; i < 7; ++i) {
        EXPECT_EQ(without.words[i], 0u) << i;
    }
    const uint32_t record = race();
    kart(record, 0, 1, 2);
    kart(record, 1, 0, 5);
    places(record, {0, 1});
    MatchSummary with;
    GameAdapter::ReadMatchSummary(with);
    // Word 4 says the places are known, and words 5 and 6 hold the places of players 1 and 2.
    // Player 1's slot 1 came second, player 2's slot 0 first.
    EXPECT_EQ(with.words[4], 1u);
    EXPECT_EQ(with.words[5], 2u);
    EXPECT_EQ(with.words[6], 1u);
    // The race record is still in memory; the mode alone takes the race words out.
    setMode(game::MODE_VERSUS);
    MatchSummary fight;
    GameAdapter::ReadMatchSummary(fight);
    EXPECT_EQ(fight.words[5], 0u);
}

TEST_F(EditionCNetplay, SeedingInARaceWritesTheVariant) {
    setMode(game::MODE_KART_RACE);
    Put(game::TWISTER_AFTER_INDEX, 9u);
    uint32_t seen = 0;
    static uint32_t* s_seen;
    // The fake captures nothing, so it reports through a static pointer, set on each run to that
    // run's local.
    s_seen = &seen;
    fixture::SetFake(SEED_FUNCTION, [](X86Context& context, uint8_t*) {
        *s_seen = guest::Arg(context, 0);
        guest::Pop(context, 0);
    });
    GameAdapter::SeedGame(guest.context, 1234567);
    EXPECT_EQ(seen, 1234567u);
    EXPECT_EQ(Get<uint32_t>(game::RACE_VARIANT), 7u);
    EXPECT_EQ(Get<uint32_t>(game::TWISTER_AFTER_INDEX), 0u);
    EXPECT_TRUE(detrandom::Active());
    // Outside the race the variant is the game's.
    setMode(game::MODE_VERSUS);
    GameAdapter::SeedGame(guest.context, 1234568);
    EXPECT_EQ(Get<uint32_t>(game::RACE_VARIANT), 7u);
}

TEST_F(EditionCNetplay, OutsideARaceTheStateTextEndsWithAnEmptyRace) {
    setMode(game::MODE_VERSUS);
    // A race record exists, so the empty race at the end of the text comes from the mode.
    race();
    Put(game::PLAYER_RECORDS[0] + game::PLAYER_HEALTH, guesttest::FloatBits(0.5f));
    Put(game::TWISTER_INDEX, 625u);
    Put(game::TWISTER_STATE + 4, 0xABCDu);
    const std::string text = stateText();
    // rfind with position 0 matches at the start or not at all, so this is a prefix test. The last
    // word of the prefix is the one stored at TWISTER_STATE + 4.
    EXPECT_EQ(text.rfind("health 0.5 0 counters 0 0 fighters 00000000 00000000 mt 625 0000ABCD", 0),
              0u)
        << text;
    const std::string tail = "race 00000000 0 0";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

TEST_F(EditionCNetplay, InARaceTheStateTextListsTheKarts) {
    setMode(game::MODE_KART_RACE);
    const uint32_t record = race();
    kart(record, 0, 1, 2);
    kart(record, 1, 0, 5);
    places(record, {0, 1});
    const std::string text = stateText();
    char race_part[64];
    // Slot 0 belongs to player 2 and finished first, so the places print as 2 for player 1 and 1
    // for player 2. Slot 2 is empty and hashes to 0, as do the last two slots checked below.
    std::snprintf(race_part, sizeof race_part, "race %08X 2 1 karts %08X %08X 00000000",
                  netplay::RaceHash(), netplay::KartHash(record, 0), netplay::KartHash(record, 1));
    EXPECT_NE(text.find(race_part), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 18), " 00000000 00000000") << text;
}

TEST_F(EditionCNetplay, TheFighterHashLeavesOutAddressLikeDwords) {
    EXPECT_EQ(FighterHash(0), 0u);
    EXPECT_EQ(FighterHash(1), 0u);
    char text[160];
    GameAdapter::DescribeFighters(text, sizeof text);
    EXPECT_STREQ(text, "P1 none, P2 none");
    const uint32_t record = fighter(0);
    const uint32_t zeros = FighterHash(0);
    EXPECT_EQ(zeros, ReferenceFold(adapter::FNV_BASIS, record, game::FIGHTER_RECORD_BYTES));
    struct Case {
        uint32_t value;
        bool counts;
    };
    // A value left out hashes as if its dword were not there; one folded in is hashed whole.
    for (const Case& c : {Case{0x10000, false}, Case{0x3FFFFFF, false}, Case{0x80000000, false},
                          Case{0xFFFF, true}, Case{0x4000000, true}}) {
        Put(record + 3196, c.value);
        // The cases sit on edges: 0x10000 and 0x3FFFFFF are left out, while their neighbours
        // 0xFFFF and 0x4000000 count. 0x80000000 is left out too. A zero dword is folded in, as
        // the blank record shows, so leaving a dword out is not the same as hashing it as 0.
        const uint32_t expected =
            c.counts
                ? ReferenceFold(adapter::FNV_BASIS, record, game::FIGHTER_RECORD_BYTES)
                : ReferenceFold(adapter::FNV_BASIS, record, game::FIGHTER_RECORD_BYTES, {3196});
        EXPECT_EQ(FighterHash(0), expected) << std::hex << c.value;
        Put(record + 3196, 0u);
    }
}

TEST_F(EditionCNetplay, TheFighterTextNamesStatePhaseAndRoutine) {
    const uint32_t record = fighter(1);
    Put(game::PLAYER_RECORDS[1] + game::PLAYER_CHARACTER, 12u);
    Put(record + 0x388, 0x1A2Bu);
    Put(record + 0x380, 3u);
    const uint32_t routine = Contiguous(64);
    // The routine is reached in two steps: the player record holds an address, and the dword 0x30
    // past it is the number printed.
    Put(routine + 0x30, 0x00123456u);
    Put(game::PLAYER_RECORDS[1] + game::PLAYER_ROUTINE, routine);
    char text[160];
    GameAdapter::DescribeFighters(text, sizeof text);
    EXPECT_STREQ(text, "P1 none, P2 12 state 1A2B phase 3 routine 00123456");
    // A short buffer keeps what fits and stays terminated.
    char shorter[12];
    // Twelve bytes hold eleven characters and the terminator.
    GameAdapter::DescribeFighters(shorter, sizeof shorter);
    EXPECT_STREQ(shorter, "P1 none, P2");
}

TEST_F(EditionCNetplay, ARaceRecordWithAMissingMiddlePageIsNotRead) {
    // 4220 bytes over three pages, the middle one not committed: its ends are.
    constexpr uint32_t RECORD = 0x00600FF0;
    // The record ends at 0x00600FF0 + 4220 = 0x0060206C, so testing its first and last byte alone
    // would wrongly accept it.
    Commit(0x00600000, 0x1000);
    Commit(0x00602000, 0x1000);
    Put(game::RACE_RECORD_WORD, RECORD);
    // The flag lies in the committed first page, so the place of 0 below comes from the gap and
    // not from unknown places.
    Put<uint32_t>(RECORD, RACE_PLACES_KNOWN);
    setMode(game::MODE_KART_RACE);
    uint32_t expected = adapter::FNV_BASIS;
    // A record that cannot be read still folds one 0 for each slot, instead of giving the plain 0
    // of a fight.
    for (uint32_t slot = 0; slot < KART_SLOTS; ++slot) {
        expected = adapter::FoldWord(expected, 0);
    }
    EXPECT_EQ(netplay::RaceHash(), expected);
    EXPECT_EQ(netplay::RacePlace(RECORD, 0), 0u);
    std::vector<GuestBlock> blocks;
    GameAdapter::AddCheckBlocks(blocks);
    // The list keeps its full length: three blocks that a fight has too, one for the race record
    // and one per kart slot, with address 0 where no kart can be read.
    ASSERT_EQ(blocks.size(), 3u + 1u + KART_SLOTS);
    for (size_t i = 4; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].address, 0u) << i;
    }
    EXPECT_NE(stateText().find("race "), std::string::npos);
}

TEST_F(EditionCNetplay, TheRaceTakesPartInTheHashAndTheBlocksOnlyInARace) {
    const uint32_t record = race();
    const uint32_t kart_record = kart(record, 5, 0, 1);
    setMode(game::MODE_VERSUS);
    EXPECT_EQ(netplay::RaceHash(), 0u);
    std::vector<GuestBlock> fight_blocks;
    GameAdapter::AddCheckBlocks(fight_blocks);
    EXPECT_EQ(fight_blocks.size(), 3u);
    std::vector<GuestBlock> dump;
    GameAdapter::AddDumpBlocks(dump);
    EXPECT_TRUE(dump.empty());

    setMode(game::MODE_KART_RACE);
    const uint32_t before = GameAdapter::StateHash();
    Put(kart_record + 200, 9u);
    EXPECT_NE(GameAdapter::StateHash(), before);
    std::vector<GuestBlock> blocks;
    GameAdapter::AddCheckBlocks(blocks);
    ASSERT_EQ(blocks.size(), 3u + 1u + KART_SLOTS);
    EXPECT_EQ(blocks[2].address, game::CHECKED_BLOCK);
    EXPECT_EQ(blocks[2].size, game::CHECKED_BLOCK_BYTES);
    EXPECT_EQ(blocks[3].address, record);
    EXPECT_EQ(blocks[3].size, RACE_RECORD_BYTES);
    // Kart blocks follow in slot order from index 4, so slot 5 is at 9, and the empty slot 0 at 4
    // has address 0.
    EXPECT_EQ(blocks[4 + 5].address, kart_record);
    EXPECT_EQ(blocks[4].address, 0u);
    GameAdapter::AddDumpBlocks(dump);
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_EQ(dump[0].address, record);
}

TEST_F(EditionCNetplay, TheSetupHasFifteenWordsWithTheTrackInARace) {
    setMode(game::MODE_KART_RACE);
    Put(game::ARENA_WORD, 4u);
    Put(game::TRACK_WORD, 44u);
    // Kart entries are 12 bytes apart, so this is entry 3 and comes out as W_KARTS + 3.
    Put(game::RACE_KARTS + 12 * 3, 8u);
    Put(game::PLAYER_RECORDS[1] + game::PLAYER_COSTUME, 3u);
    const std::vector<uint32_t> race_words = built();
    ASSERT_EQ(race_words.size(), MATCH_SETUP_WORDS);
    // W_ARENA is shared: in a race it carries TRACK_WORD's 44, in versus ARENA_WORD's 4.
    EXPECT_EQ(race_words[W_ARENA], 44u);
    EXPECT_EQ(race_words[W_KARTS + 3], 8u);
    EXPECT_EQ(race_words[W_COSTUMES + 1], 3u);
    EXPECT_EQ(GameAdapter::DescribeMatchSetup(), "mode 7, karts 0 vs 0, track 44");
    setMode(game::MODE_VERSUS);
    EXPECT_EQ(built()[W_ARENA], 4u);
    EXPECT_EQ(GameAdapter::DescribeMatchSetup(), "mode 6, 0 vs 0, arena 4");
}

TEST_F(EditionCNetplay, APeerOfSixteenWordsIsComparedOnItsFirstFifteen) {
    setMode(game::MODE_VERSUS);
    const std::vector<uint32_t> ours = built();
    std::vector<uint32_t> theirs = ours;
    // Gives both comparisons a difference to report, so that equal logs are not just empty ones.
    theirs[W_ROUND_TIME] = 60;
    std::vector<uint32_t> longer = theirs;
    longer.push_back(0xFFFFFFFF);
    const auto from_fifteen = compare(ours, theirs);
    const auto from_sixteen = compare(ours, longer);
    EXPECT_EQ(from_fifteen, from_sixteen);
    EXPECT_TRUE(has(from_sixteen, "3 netplay: the games' options differ"));
}

TEST_F(EditionCNetplay, ARaceWhoseTrackDiffersPartsWithoutTheFightsLines) {
    setMode(game::MODE_KART_RACE);
    std::vector<uint32_t> ours = built();
    std::vector<uint32_t> theirs = ours;
    theirs[W_ARENA] = 12;
    theirs[W_KARTS + 1] = 3;
    std::FILE* file = std::tmpfile();
    const auto lines = compare(ours, theirs, file);
    EXPECT_TRUE(has(lines, "3 netplay: the arenas or tracks differ (theirs 12, ours 0): the games "
                           "will part"));
    EXPECT_TRUE(has(lines, "3 netplay: player 2's kart differs (theirs 3, ours 0)"));
    // The search is for a part of a line, and this part does not occur in the arenas or tracks
    // line that a race does log.
    EXPECT_FALSE(has(lines, "netplay: the arenas differ"));
    EXPECT_FALSE(has(lines, "round time"));
    std::rewind(file);
    char text[128] = {};
    ASSERT_NE(std::fgets(text, sizeof text, file), nullptr);
    std::fclose(file);
    EXPECT_STREQ(text, "# arenas differ: theirs 12, ours 0\n");
    // In a fight both arena lines come, and the options are reported.
    setMode(game::MODE_VERSUS);
    // The mode is among the setup words, so both sides are built again after the change.
    ours = built();
    theirs = ours;
    theirs[W_ARENA] = 12;
    const auto fight = compare(ours, theirs);
    EXPECT_TRUE(has(fight, "3 netplay: the arenas differ (theirs 12, ours 0)"));
    EXPECT_TRUE(has(fight, "3 netplay: the arenas or tracks differ"));
    EXPECT_TRUE(has(fight, "4 netplay: round time 0 s, blood 0, death traps off"));
}

TEST_F(EditionCNetplay, OnlyTheFrameCountersAreTakenFromThePeer) {
    setMode(game::MODE_VERSUS);
    Put(game::FRAME_COUNTERS[0], 100u);
    Put(game::FRAME_COUNTERS[1], 9000u);
    Put(game::ROUND_TIME, 90u);
    // Ports 0 and 2 name pad records of their own; port 1 none.
    Put(game::INPUT_RECORDS + game::INPUT_PAD_RECORD, 0x00777000u);
    Put(game::INPUT_RECORDS + 64 + game::INPUT_PAD_RECORD, 0x00777100u);
    std::vector<uint32_t> ours = built();
    std::vector<uint32_t> theirs = ours;
    // Each counter becomes the larger of the two plus 4096: 100 against 500 gives 4596, and 9000
    // against 20 gives 13096. Both PCs thus reach the same number.
    theirs[W_COUNTERS] = 500;
    theirs[W_COUNTERS + 1] = 20;
    theirs[W_ROUND_TIME] = 30;
    theirs[W_CHARACTERS] = 5;
    const auto lines = compare(ours, theirs);
    EXPECT_EQ(Get<uint32_t>(game::FRAME_COUNTERS[0]), 500u + 4096u);
    EXPECT_EQ(Get<uint32_t>(game::FRAME_COUNTERS[1]), 9000u + 4096u);
    EXPECT_EQ(Get<uint32_t>(game::ROUND_TIME), 90u);
    EXPECT_TRUE(has(lines, "3 netplay: match setups differ: theirs mode 6 5 vs 0, ours mode 6 0 "
                           "vs 0"));
    for (uint32_t port = 0; port < 4; ++port) {
        const uint32_t pad_record =
            Get<uint32_t>(game::INPUT_RECORDS + 32 * port + game::INPUT_PAD_RECORD);
        // Ports that named a pad record are switched to the default one; ports with 0 keep 0.
        EXPECT_EQ(pad_record, port == 0 || port == 2 ? game::DEFAULT_PAD_RECORD : 0u) << port;
    }
}

TEST_F(EditionCNetplay, ThePadRecordHookHandsTheDefaultRecordWhileAMatchMeetsOrRuns) {
    struct Case {
        uint32_t state;
        bool replaced;
    };
    for (const Case& c : {Case{netplay::STATE_OFF, false}, Case{netplay::STATE_CONFIGURED, false},
                          Case{netplay::STATE_MEETING, true}, Case{netplay::STATE_LOCKSTEP, true},
                          Case{netplay::STATE_DESYNC, false}, Case{netplay::STATE_ENDED, false},
                          Case{netplay::STATE_ROLLBACK, true}}) {
        // Three states hand over the default record: meeting, lockstep and rollback. After a
        // desync or the end, the game's own argument goes through again.
        netplay::g_state.store(c.state);
        static uint32_t s_seen;
        fixture::SetFake(PAD_RECORD_FUNCTION, [](X86Context& context, uint8_t*) {
            s_seen = guest::Arg(context, 1);
            guest::Pop(context, 2);
        });
        guest.callHook(sub_0007B650, {1, 0x00777000}, Pops::Forwarded(2));
        EXPECT_EQ(s_seen, c.replaced ? game::DEFAULT_PAD_RECORD : 0x00777000u) << c.state;
    }
}

TEST_F(EditionCNetplay, InputsAreWrittenIntoThePortsRecords) {
    Put(game::INPUT_RECORDS + 32, 0x10u);
    // The last argument goes to offset 12 and is taken out of the buttons for offset 20: 0x20C
    // without 0x4 is 0x208. The first dword keeps its 0x10 and gains 0x2.
    GameAdapter::WriteInput(1, 0x0000020C, 0x20E07F80, 0x00000004);
    const uint32_t record = game::INPUT_RECORDS + 32;
    EXPECT_EQ(Get<uint32_t>(record), 0x12u);
    EXPECT_EQ(Get<uint32_t>(record + 12), 0x4u);
    EXPECT_EQ(Get<uint32_t>(record + 16), 0x20Cu);
    EXPECT_EQ(Get<uint32_t>(record + 20), 0x208u);
    EXPECT_EQ(Get<uint32_t>(record + 24), 0x20E07F80u);
    uint32_t size = 0;
    EXPECT_EQ(GameAdapter::InputArea(1, size), record);
    EXPECT_EQ(size, 32u);
    // Lands at offset 24 of port 0's record, the same offset at which WriteInput stored 0x20E07F80
    // for port 1.
    GameAdapter::SetFrameInputWord(0x807F807F);
    EXPECT_EQ(Get<uint32_t>(game::INPUT_RECORDS + 24), 0x807F807Fu);
}

} // namespace
