/*
 * Lays out a fight, a chess game or a puzzle in fixture guest memory, calls the edition's static
 * adapter functions on it and checks the hashes, block lists, texts and guest words that come out.
 * The tests of a meeting build this game's setup words, change a few to play the other side, and
 * have the two lists compared, which may write guest memory, the log or a file. What the adapter
 * keeps between calls outlives a test, so teardown clears the agreed width and stops the
 * deterministic random numbers.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "editions/a/netplay_adapter.h"
#include "runtime/training/detrandom/detrandom.h"
#include "runtime/training/game_adapter.h"
#include "runtime/training/screenwidth/screenwidth.h"
#include "tests/editions/a/edition_a_fixture.h"
#include "tests/editions/a/fixture_image.h"

namespace {

using namespace edition_a;
using namespace edition_a::image;
using edition_a::LogLines;

class NetplayAdapter : public ::testing::Test {
protected:
    // The pages have to be committed before the fight is written into them.
    void SetUp() override {
        fixture::LoadGameCode("TQB");
        fixture::ResetFakes();
        CommitAll();
        WriteFight();
    }
    void TearDown() override {
        screenwidth::Clear();
        GameAdapter::StopDeterministicRandom();
        DecommitAll();
        fixture::ResetFakes();
    }
    // Compares our words with `theirs` as `side`; the lines the file got.
    std::string compare(int side, const std::vector<uint32_t>& theirs) {
        // Built from guest memory at the time of the call, so a test must set its own side's words
        // before it calls this.
        std::vector<uint32_t> ours;
        GameAdapter::BuildMatchSetup(ours);
        std::FILE* file = std::tmpfile();
        X86Context context;
        GameAdapter::CompareMatchSetups(context, side, ours, theirs, file);
        std::string text(4096, '\0');
        // A stream that was written has to be repositioned before it is read.
        std::rewind(file);
        // Keeps at most 4096 bytes and shrinks the string to what was really read.
        text.resize(std::fread(text.data(), 1, text.size(), file));
        std::fclose(file);
        return text;
    }
    // Our own setup words. A test uses them as the other side's, so that only the words it then
    // changes differ.
    static std::vector<uint32_t> words() {
        std::vector<uint32_t> built;
        GameAdapter::BuildMatchSetup(built);
        return built;
    }
};

// The cases sit on the edges of the rule: 0x00010000 to 0x03FFFFFF and values with the top bit set
// are left out of the hash, while 0x0000FFFF, 0x04000000, 0x7FFFFFFF and zero count.
TEST_F(NetplayAdapter, AddressLikeAndNegativeDwordsNeverChangeAFighterHash) {
    const uint32_t at = FIGHTERS[0] + 4 * 9; // a word of small value
    Put32(at, 0x00010000);
    // The word holds a left-out value here, so this is the hash without it. A case that equals it
    // was skipped too, and one that differs was hashed.
    const uint32_t skipped = FighterHash(0);
    struct Case {
        uint32_t value;
        bool hashed;
    };
    const Case cases[] = {
        {0x00400000, false}, {0xBF800000, false}, {0x03FFFFFF, false}, {0x80000000, false},
        {0x0000FFFF, true},  {0x04000000, true},  {0, true},           {0x7FFFFFFF, true},
    };
    for (const Case& c : cases) {
        Put32(at, c.value);
        EXPECT_EQ(FighterHash(0) != skipped, c.hashed) << std::hex << c.value;
    }
}

// Zero stands for no fighter at all. A pointer to memory that can't be read in full gives the FNV
// start value, as nothing was added to it.
TEST_F(NetplayAdapter, AMissingRecordHashesToZeroAndAnUncommittedOneToTheBasis) {
    PutPlayer(0, PLAYER_FIGHTER, 0);
    EXPECT_EQ(FighterHash(0), 0u);
    PutPlayer(0, PLAYER_FIGHTER, 0x00900000);
    EXPECT_EQ(FighterHash(0), FNV_BASIS);
    // Its last byte on a page that is not committed.
    PutPlayer(0, PLAYER_FIGHTER, 0x00702C00);
    EXPECT_EQ(FighterHash(0), FNV_BASIS);
}

// Fixed images keep their hashes: a change of any rule shows here.
TEST_F(NetplayAdapter, TheFixturesKeepTheirHashes) {
    // The fight's value was computed apart from this code.
    EXPECT_EQ(GameAdapter::StateHash(), 0xA0FCCCDDu) << "fight";
    WriteSpecial(game::MODE_CHESS);
    EXPECT_EQ(GameAdapter::StateHash(), 0x624137ADu) << "chess";
    EXPECT_EQ(ModeBlocksHash(), 0xE72EE15Cu) << "chess";
    WriteSpecial(game::MODE_PUZZLE);
    EXPECT_EQ(GameAdapter::StateHash(), 0xDA7AAA41u) << "puzzle";
}

TEST_F(NetplayAdapter, ABlockCountsOnlyWhenItsWholeRangeIsCommitted) {
    WriteSpecial(game::MODE_CHESS);
    std::vector<GuestBlock> blocks;
    GameAdapter::AddCheckBlocks(blocks);
    // Two fighters, the options, the record, the board and 34 team blocks.
    ASSERT_EQ(blocks.size(), 3u + 2 + 34);
    // The order is part of the check: fighters at 0 and 1, options at 2, the record at 3 and the
    // board at 4.
    EXPECT_EQ(blocks[4].address, CHESS_BOARD);
    const uint32_t whole = ModeBlocksHash();
    // The board's middle page goes: its first and last bytes are still there.
    memory::Decommit(0x00721000, 0x1000);
    blocks.clear();
    GameAdapter::AddCheckBlocks(blocks);
    EXPECT_EQ(blocks.size(), 3u + 1 + 34);
    EXPECT_NE(ModeBlocksHash(), whole);
    // Only has to come back: the hash must not touch the missing page. Its value isn't checked.
    GameAdapter::StateHash();
    // The board is whole again for the dump list, which leaves out the two fighters and the
    // options: 36 blocks.
    memory::Commit(0x00721000, 0x1000, memory::PAGE_READWRITE);
    std::vector<GuestBlock> dump;
    GameAdapter::AddDumpBlocks(dump);
    EXPECT_EQ(dump.size(), 1u + 1 + 34);
}

// The puzzle's record and the eight blocks it names, each checked at its own size, in the
// record's order.
TEST_F(NetplayAdapter, ThePuzzleChecksItsRecordAndEachOfItsBlocksAtItsSize) {
    WriteSpecial(game::MODE_PUZZLE);
    struct Part {
        uint32_t offset, size;
    };
    const Part parts[] = {{0x4C, 2240}, {0x50, 2240}, {0x54, 1364}, {0x58, 1364},
                          {0x5C, 40},   {0x60, 40},   {0x64, 40},   {0x68, 40}};
    std::vector<GuestBlock> want = {{PUZZLE_RECORD, 328}};
    // Each block gets a page of its own. The first seven take 0x00720000 to 0x00726000 and the
    // eighth goes to 0x00712000, which is committed below for this test alone.
    uint32_t page = 0x00720000;
    for (const Part& part : parts) {
        // Puts the block's last byte on the last byte of its page: 2240 bytes on page 0x00720000
        // start at 0x00720740.
        const uint32_t block = page + 0x1000 - part.size;
        Put32(PUZZLE_RECORD + part.offset, block);
        want.push_back({block, part.size});
        page = page == 0x00726000 ? 0x00712000 : page + 0x1000;
    }
    memory::Commit(0x00712000, 0x1000, memory::PAGE_READWRITE);
    std::vector<GuestBlock> blocks;
    GameAdapter::AddCheckBlocks(blocks);
    // The three blocks common to all modes come first, so the puzzle's begin at index 3.
    ASSERT_EQ(blocks.size(), 3u + want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(blocks[3 + i].address, want[i].address) << i;
        EXPECT_EQ(blocks[3 + i].size, want[i].size) << i;
    }
    std::vector<GuestBlock> dump;
    GameAdapter::AddDumpBlocks(dump);
    EXPECT_EQ(dump.size(), want.size());
    memory::Decommit(0x00712000, 0x1000);
}

TEST_F(NetplayAdapter, TheFightersTextIsCutAtItsSizeAndTerminated) {
    char text[200];
    GameAdapter::DescribeFighters(text, 160);
    const std::string full = text;
    EXPECT_EQ(full, "P1 3 state 0102 phase 2 routine 0000ABCD, P2 7 state 0103 phase 3 routine "
                    "0000ABCD");
    // The size includes the terminator. 1 leaves an empty text, 41 exactly the first fighter's 40
    // characters, 42 adds the comma, and the full length of 82 loses the last digit.
    for (size_t size : {size_t{1}, size_t{20}, size_t{41}, size_t{42}, full.size()}) {
        // Filled with a letter so that a missing terminator would show as extra text.
        std::memset(text, 'x', sizeof text);
        GameAdapter::DescribeFighters(text, size);
        EXPECT_EQ(std::string(text), full.substr(0, size - 1)) << size;
    }
    // A routine record whose serial is not the fighter's names no routine; no record is none.
    Put32(ROUTINE_RECORD + 4, 40);
    PutPlayer(1, PLAYER_FIGHTER, 0);
    GameAdapter::DescribeFighters(text, sizeof text);
    EXPECT_STREQ(text, "P1 3 state 0102 phase 2 routine 00000000, P2 none");
}

TEST_F(NetplayAdapter, TheStateTextNamesTheCountersHashesAndTwister) {
    std::FILE* file = std::tmpfile();
    GameAdapter::WriteStateText(file);
    char text[400] = {};
    std::rewind(file);
    // Reads one byte less than the zeroed buffer holds, which keeps the text terminated.
    std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    char expected[400];
    // The fighters' hashes are worked out anew, so this checks the layout of the text and not
    // fixed hash values.
    std::snprintf(expected, sizeof expected,
                  "health 0.75 0.5 counters 100 100 fighters %08X %08X mt 630 600D5EED wins 0 1 "
                  "task 00181000 side %08X puzzle 0 0 0 0",
                  FighterHash(0), FighterHash(1), FNV_BASIS);
    EXPECT_STREQ(text, expected);
}

TEST_F(NetplayAdapter, StartAndBackAreFoundOnceAndKeptOutOfTheButtons) {
    // START is bit 3 and BACK bit 9, together 0x208.
    EXPECT_EQ(GameAdapter::LogicalStartBack(), (1u << 3) | (1u << 9));
    Put32(INPUT_RECORDS + 16, 0x8000FFFF);
    uint32_t buttons = 0;
    uint32_t sticks = 0;
    EXPECT_EQ(GameAdapter::InputButtons(buttons, sticks), 0x807F807Fu);
    // 0xFFFF without 0x208 is 0xFDF7. Bit 31 of the record's word is dropped as well.
    EXPECT_EQ(buttons, 0x0000FDF7u);
    EXPECT_EQ(sticks, 0x807F807Fu);
    EXPECT_TRUE(GameAdapter::BackHeld());
    Put32(INPUT_RECORDS + 16, 1u << 12 | 1u << 3); // the analog BACK and START: not BACK
    EXPECT_FALSE(GameAdapter::BackHeld());
    // Kept: a changed map changes nothing.
    Put32(BUTTON_MAP + 8 * 5 + 4, 16);
    // Bit 3 is still taken out and bit 12 still passes, as before the map was changed.
    GameAdapter::InputButtons(buttons, sticks);
    EXPECT_EQ(buttons, 1u << 12);
}

// The record is port 1's, one record length after port 0's. The first word keeps its bits and
// gains 0x2, and the word at 8 becomes the port's device address, 0x00630100.
TEST_F(NetplayAdapter, WrittenInputsFillThePortsRecord) {
    const uint32_t record = INPUT_RECORDS + INPUT_RECORD_BYTES;
    Put32(record, 0x00000101);
    GameAdapter::WriteInput(1, 0x0000020C, 0x20E07F80, 0x00000004);
    EXPECT_EQ(Get32(record), 0x00000103u);
    EXPECT_EQ(Get32(record + 8), 0x00630100u);
    EXPECT_EQ(Get32(record + 12), 0x00000004u);
    EXPECT_EQ(Get32(record + 16), 0x0000020Cu);
    // The buttons without those of the last argument: 0x20C less 0x004 leaves 0x208.
    EXPECT_EQ(Get32(record + 20), 0x00000208u);
    EXPECT_EQ(Get32(record + 24), 0x20E07F80u);
    // Goes to port 0's record, at the offset where the sticks are.
    GameAdapter::SetFrameInputWord(0x12345678);
    EXPECT_EQ(Get32(INPUT_RECORDS + 24), 0x12345678u);
}

// Setup words 3 and 4 are the two frame counters. Each counter is set to the larger of both sides'
// values plus 4096: 5000 against 100 gives 9096, and 5000 against 10000 gives 14096.
TEST_F(NetplayAdapter, CountersMoveAheadOfBothAndAGameAheadGoesBack) {
    LogLines log;
    Put32(FRAME_COUNTERS[1], 10000);
    std::vector<uint32_t> theirs = words();
    theirs[3] = 5000;
    theirs[4] = 5000;
    const std::vector<uint32_t> ours = {4, 3, 7, 100, 10000};
    X86Context context;
    GameAdapter::CompareMatchSetups(context, 0, ours, theirs, nullptr);
    EXPECT_EQ(Get32(FRAME_COUNTERS[0]), 9096u);
    EXPECT_EQ(Get32(FRAME_COUNTERS[1]), 14096u);
    // Memory is now ahead of the setup words passed in: 10000 and 14096 against an agreed 9096 for
    // both. Only this second call moves counters back, so the log line is expected once.
    Put32(FRAME_COUNTERS[0], 10000);
    GameAdapter::CompareMatchSetups(context, 0, {4, 3, 7, 100, 100}, theirs, nullptr);
    EXPECT_EQ(Get32(FRAME_COUNTERS[0]), 9096u);
    EXPECT_EQ(log.starting("netplay: this game's frame counters go back from 10000 and 14096 to "
                           "the match's 9096 and 9096")
                  .size(),
              1u);
}

TEST_F(NetplayAdapter, TheChessMeetingTakesOnlyTheOtherPlayersPiecesAndTellsTheFile) {
    WriteSpecial(game::MODE_CHESS);
    std::vector<uint32_t> theirs = words();
    // Words 6 to 10 are P1's pieces and 11 to 15 P2's. We are side 0, so the 46 to 50 offered for
    // P1 are ignored, and P2's pieces become 51 to 55.
    for (uint32_t i = 6; i < 16; ++i) {
        theirs[i] = 40 + i;
    }
    const std::string file = compare(0, theirs);
    for (uint32_t piece = 0; piece < CHESS_PIECE_COUNT; ++piece) {
        EXPECT_EQ(Get32(CHESS_PIECES[0] + 4 * piece), piece);
        EXPECT_EQ(Get32(CHESS_PIECES[1] + 4 * piece), 51 + piece);
    }
    EXPECT_NE(file.find("# P2's chess piece 0 is 51 (ours was 10)\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("# P1's"), std::string::npos) << file;
    EXPECT_NE(file.find("# P1 plays from port 0, P2 from port 1 (ports 0 and 1 drive 00630000 and "
                        "00630100)\n"),
              std::string::npos)
        << file;
}

// Chess and puzzle meetings settle on the smaller of the two widths, such as 640 from 854 and 640.
// A fight agrees none. It comes after two meetings that did agree one, so its 0 also shows that an
// earlier width isn't carried over.
TEST_F(NetplayAdapter, EachMeetingAgreesItsOwnWidth) {
    struct Case {
        uint32_t mode;
        uint32_t ours, theirs;
        uint32_t agreed;
    };
    // In turn: a chess meeting, the second chess mode, a fight, the puzzle.
    const Case cases[] = {
        {game::MODE_CHESS, 854, 640, 640},
        {game::MODE_CHESS_2, 854, 854, 854},
        {4, 640, 854, 0},
        {game::MODE_PUZZLE, 1280, 854, 854},
    };
    for (const Case& c : cases) {
        WriteSpecial(c.mode);
        // Set before the words are built, since they carry our width at index 21.
        Put32(SCREEN_WIDTH_WORD, c.ours);
        std::vector<uint32_t> theirs = words();
        theirs[21] = c.theirs;
        compare(1, theirs);
        EXPECT_EQ(screenwidth::Agreed(), c.agreed) << c.mode;
    }
}

TEST_F(NetplayAdapter, TheOptionsAndCostumesAreOnlyLogged) {
    LogLines log;
    std::vector<uint32_t> theirs = words();
    // Words 16 to 18 are round time, blood and death traps. Two of them differ here, and the line
    // is expected twice.
    theirs[16] = 60;
    theirs[18] = 1;
    // The first player's costume, which the log shows in hex as 10.
    theirs[19] = 0x10;
    compare(1, theirs);
    EXPECT_EQ(log.starting("netplay: the games' options differ (round time, blood, death traps: "
                           "theirs 60 0 1)")
                  .size(),
              2u);
    EXPECT_EQ(log.starting("netplay: the costumes differ (theirs 10 and 0, ours 0 and 0)").size(),
              1u);
    // Guest memory keeps our own values: these differences are told but not settled.
    EXPECT_EQ(Get32(ROUND_TIME), 0u);
    EXPECT_EQ(Get32(PLAYER_RECORDS[0] + PLAYER_COSTUME), 0u);
}

// Stands in for the game's seed function: it stores its argument where the test can read it and
// pops that one word.
void seed(X86Context& context, uint8_t*) {
    Put32(0x0046C000, guest::Arg(context, 0));
    guest::Return(context, 0, 1);
}

TEST_F(NetplayAdapter, SeedingCallsTheGameClearsItsWordAndStartsTheNumbers) {
    fixture::SetFake(SEED_FUNCTION, seed);
    // Not zero beforehand, so that the zero below proves the word was cleared.
    Put32(SEEDED_WORD, 9);
    GuestCall guest;
    GameAdapter::SeedGame(guest.context, 0xC0FFEE);
    EXPECT_EQ(Get32(0x0046C000), 0xC0FFEEu);
    EXPECT_EQ(Get32(SEEDED_WORD), 0u);
    EXPECT_TRUE(detrandom::OnBeginningThread());
}

// Modes 9 and 10 count as one match in both directions, while any other change among the cases
// leaves it. A menu or select state leaves the match even when the mode stayed the same.
TEST_F(NetplayAdapter, TheMatchIsLeftWhenTheModeChangesOrTheGameIsAtItsMenus) {
    struct Case {
        uint32_t kept, now;
        uint32_t state;
        bool left;
    };
    const Case cases[] = {
        {4, 4, 0x00181000, false},
        {4, 5, 0x00181000, true},
        {9, 10, 0x00181000, false},
        {10, 9, 0x00181000, false},
        {9, 4, 0x00181000, true},
        {4, 4, game::MAIN_MENU_STATE, true},
        {6, 6, game::SELECT_STATES[1], true},
    };
    for (const Case& c : cases) {
        Put32(game::MODE_WORD, c.kept);
        // Remembers the mode in memory at this moment, so it has to run before the new mode is
        // written.
        GameAdapter::NoteMatchMode();
        Put32(game::MODE_WORD, c.now);
        Put32(game::ACTIVE_STATE_WORD, c.state);
        EXPECT_EQ(GameAdapter::MatchLeft(), c.left) << c.kept << " " << c.now;
    }
}

TEST_F(NetplayAdapter, TheSummaryHoldsRoundsModeAndTheSpecialGamesResults) {
    Put32(CHESS_RESULT, 1);
    Put32(PUZZLE_RESULT_COUNTER, 12);
    Put32(PUZZLE_WINNER, 2);
    MatchSummary summary;
    GameAdapter::ReadMatchSummary(summary);
    // Round wins 0 and 1, mode 4, the chess result, then the puzzle's counter and winner. The
    // other ten words must be zero. The chess and puzzle results are reported even though the mode
    // is a plain fight.
    const uint32_t expected[16] = {0, 1, 4, 1, 12, 2};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), summary.words));
    EXPECT_EQ(GameAdapter::DescribeMatchSetup(), "mode 4, 3 vs 7");
}

} // namespace
