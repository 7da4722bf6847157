/*
 * Checks the netplay side of the game adapter by writing known words into fixture guest memory,
 * calling one function and reading the result back. It covers the fighter and state hashes, the
 * exchange of match setups, the seeding, the input words and the blocks used for checks. Tests
 * that need a fighter call fighter() first, which hangs a cleared record on the player's pointer;
 * without it the hash is 0 and the text says none. setup() numbers its words from a base, so a
 * value read back tells which side it came from.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editions/b/game_state.h"
#include "editions/b/netplay_adapter.h"
#include "runtime/training/game_adapter.h"
#include "tests/editions/b/edition_b_fixture.h"

namespace {

using edition_b::EditionBTest;
using edition_b::LogLines;
using namespace edition_b;

class EditionBNetplay : public EditionBTest {
protected:
    uint32_t fighter(uint32_t player) {
        const uint32_t record = Contiguous(FIGHTER_RECORD_BYTES);
        std::memset(guesttest::At(record), 0, FIGHTER_RECORD_BYTES);
        guesttest::Put(game::FIGHTER_RECORDS[player], record);
        return record;
    }
    // FNV-1a over the record's dwords, leaving out the dwords at `skipped`.
    static uint32_t reference(uint32_t record, std::vector<uint32_t> skipped) {
        // One step is taken per dword, not per byte, and the product wraps at 32 bits. A skipped
        // dword takes no step at all, which differs from folding in a zero, since that still
        // multiplies.
        uint32_t hash = FNV_BASIS;
        for (uint32_t offset = 0; offset < FIGHTER_RECORD_BYTES; offset += 4) {
            if (std::find(skipped.begin(), skipped.end(), offset) == skipped.end()) {
                hash = (hash ^ guesttest::Get<uint32_t>(record + offset)) * 16777619u;
            }
        }
        return hash;
    }
    static std::vector<uint32_t> setup(uint32_t option_base, uint32_t layout_base) {
        // The options sit in words 6 to 10 and the button layout starts at word 13. The other
        // words stay 0.
        std::vector<uint32_t> words(MATCH_SETUP_WORDS, 0);
        for (uint32_t i = 0; i < 5; ++i) {
            words[6 + i] = option_base + i;
        }
        for (uint32_t i = 0; i < LAYOUT_WORDS; ++i) {
            words[13 + i] = layout_base + i;
        }
        return words;
    }
    static std::vector<uint32_t> options() {
        std::vector<uint32_t> values;
        for (uint32_t address : OPTIONS) {
            values.push_back(guesttest::Get<uint32_t>(address));
        }
        return values;
    }
    static uint32_t layoutWord(uint32_t player, uint32_t i) {
        return guesttest::Get<uint32_t>(LAYOUTS[player] + 4 * i);
    }
};

TEST_F(EditionBNetplay, TheFighterHashLeavesOutAddressesAndNonZeroMarks) {
    const uint32_t record = fighter(0);
    const uint32_t zeros = FighterHash(0);
    EXPECT_EQ(zeros, reference(record, {}));
    // A value left out hashes as if its dword were not there; one folded in changes the hash.
    const struct {
        uint32_t offset, value;
        bool folded;
    } cases[] = {
        {8, 0x00010000, false}, {8, 0x03FFFFFF, false}, {8, 0x80000000, false},
        {8, 0x0000FFFF, true},  {8, 0x04000000, true},  {0xE0, 5, false},
        {0xE1C, 5, false},      {0xE4, 5, true},
    };
    for (const auto& c : cases) {
        guesttest::Put(record + c.offset, c.value);
        const uint32_t expected = c.folded ? reference(record, {}) : reference(record, {c.offset});
        EXPECT_EQ(FighterHash(0), expected) << std::hex << c.offset << " " << c.value;
        // Even a value left out moves the hash away from that of the cleared record, because the
        // zero it replaced had been folded in.
        EXPECT_NE(FighterHash(0), zeros) << std::hex << c.offset << " " << c.value;
        // Each case must differ from the cleared record in one dword only, so the zero goes back
        // before the next.
        guesttest::Put(record + c.offset, 0u);
    }
    // A zero at +0xE0 is folded like any other dword.
    EXPECT_NE(zeros, reference(record, {0xE0}));
}

TEST_F(EditionBNetplay, MissingFightersHashToFixedValuesAndReadNone) {
    EXPECT_EQ(FighterHash(0), 0u);
    EXPECT_EQ(FighterHash(1), 0u);
    char text[64];
    GameAdapter::DescribeFighters(text, sizeof text);
    EXPECT_STREQ(text, "P1 none, P2 none");
    guesttest::Put<uint32_t>(game::FIGHTER_RECORDS[0], 0x00FF0000); // not committed
    // A pointer that is set but cannot be read gives the starting value of the hash, with nothing
    // folded in, and so differs from the 0 of a missing fighter.
    EXPECT_EQ(FighterHash(0), FNV_BASIS);
    // A size of 1 has room for the terminator alone, so the text is cut to nothing.
    GameAdapter::DescribeFighters(text, 1);
    EXPECT_STREQ(text, "");
}

TEST_F(EditionBNetplay, TheFighterTextNamesTheMove) {
    const uint32_t record = fighter(1);
    const uint32_t move = Contiguous(64);
    // The 11 bytes are Punch, the control byte, rest and the closing zero. The name shown stops at
    // the control byte.
    std::memcpy(guesttest::At(move), "Punch\x01rest", 11);
    guesttest::Put<uint32_t>(record + 0x144, 7);
    guesttest::Put<uint32_t>(record + 0x9F0, move);
    // The text gives the distance between this address and the move's start, 0x1C, in hex. Of the
    // state word 0x12345 only the low 16 bits are shown, as 2345.
    guesttest::Put<uint32_t>(record + 0x9F8, move + 0x1C);
    guesttest::Put<uint32_t>(record + 0x194, 0x12345);
    char text[64];
    GameAdapter::DescribeFighters(text, sizeof text);
    EXPECT_STREQ(text, "P1 none, P2 7 Punch+1C state 2345");
}

TEST_F(EditionBNetplay, SideOneTakesTheOptionsAndPlayer1sLayoutFromThePeer) {
    const std::vector<uint32_t> ours = setup(100, 1000);
    const std::vector<uint32_t> theirs = setup(200, 2000);
    LogLines log;
    GameAdapter::CompareMatchSetups(guest.context, 1, ours, theirs, nullptr);
    EXPECT_EQ(options(), (std::vector<uint32_t>{200, 201, 202, 203, 204}));
    EXPECT_EQ(layoutWord(0, 0), 2000u);
    // Word 50 of the layout is word 13 + 50 = 63 of the setup, the last of its 64, so this catches
    // a copy that stops short.
    EXPECT_EQ(layoutWord(0, 50), 2050u);
    EXPECT_EQ(layoutWord(1, 0), 1000u);
    EXPECT_EQ(layoutWord(1, 50), 1050u);
    EXPECT_EQ(log.starting("netplay: rounds 200 (ours was 0)").size(), 1u);
    // Both counters lead the larger by 4096.
    EXPECT_EQ(guesttest::Get<uint32_t>(game::FRAME_COUNTERS[0]), 4096u);
}

TEST_F(EditionBNetplay, APeerSetupThatIsNotWholeOrOutOfRangeChangesNothing) {
    for (uint32_t i = 0; i < 5; ++i) {
        guesttest::Put<uint32_t>(OPTIONS[i], 7);
    }
    guesttest::Put<uint32_t>(LAYOUTS[0], 77);
    std::vector<uint32_t> short_peer = setup(200, 2000);
    // The cut falls behind the options and before the layout. The options would still be readable,
    // but a setup that is not whole is refused altogether.
    short_peer.resize(13);
    {
        LogLines log;
        GameAdapter::CompareMatchSetups(guest.context, 1, setup(100, 1000), short_peer, nullptr);
        EXPECT_EQ(options(), (std::vector<uint32_t>{7, 7, 7, 7, 7}));
        EXPECT_EQ(layoutWord(0, 0), 77u);
        EXPECT_EQ(layoutWord(1, 0), 1000u) << "our own layout still goes to player 2";
        EXPECT_EQ(log.starting("netplay: the peer's"),
                  (std::vector<std::string>{"3 netplay: the peer's setup has 13 words, not 64: its "
                                            "options and button layout are not taken"}));
    }
    std::vector<uint32_t> big = setup(200, 2000);
    // Word 7 is the second option, the round time, and 0x10000 is 65536. Only this option is
    // refused: it keeps the 7 written at the start, while the other four are taken.
    big[7] = 0x10000;
    LogLines log;
    GameAdapter::CompareMatchSetups(guest.context, 1, setup(100, 1000), big, nullptr);
    EXPECT_EQ(options(), (std::vector<uint32_t>{200, 7, 202, 203, 204}));
    EXPECT_EQ(log.starting("netplay: the peer's round time (65536) is out of range").size(), 1u);
}

TEST_F(EditionBNetplay, TheLayoutSentFollowsThePorts) {
    guesttest::Put<uint32_t>(LAYOUTS[0], 11);
    guesttest::Put<uint32_t>(LAYOUTS[1], 22);
    const struct {
        uint32_t p1_port, p2_port, first_word;
    } cases[] = {{0, 1, 11}, {0, 0, 11}, {1, 0, 22}, {2, 3, 11}};
    // Only {1, 0}, where port 0 belongs to player 2 alone, sends player 2's layout. With both
    // players on port 0 player 1 goes first, and with neither there player 1's is sent as well.
    for (const auto& c : cases) {
        guesttest::Put(PORTS[0], c.p1_port);
        guesttest::Put(PORTS[1], c.p2_port);
        std::vector<uint32_t> words;
        GameAdapter::BuildMatchSetup(words);
        ASSERT_EQ(words.size(), MATCH_SETUP_WORDS);
        EXPECT_EQ(words[13], c.first_word) << c.p1_port << " " << c.p2_port;
    }
}

// The fake below is a plain function and cannot capture anything, so the test passes it the
// address to return through this global.
uint32_t g_thread_block = 0;
void threadBlock(X86Context& context, uint8_t*) {
    guest::Return(context, g_thread_block, 0);
}

TEST_F(EditionBNetplay, SeedingWritesTheThreadSeedOnlyIntoCommittedMemory) {
    fixture::SetFake(0x001CA1EE, threadBlock);
    const uint32_t block = Contiguous(64);
    const struct {
        uint32_t returned;
        bool written;
    } cases[] = {{block, true}, {0, false}, {0x00FF0000, false}};
    for (const auto& c : cases) {
        g_thread_block = c.returned;
        // Both words are set again for each case, so a seed left by the case before cannot pass
        // for a new one and the cleared SEEDED_WORD must come from this call.
        guesttest::Put<uint32_t>(block + 20, 0);
        guesttest::Put<uint32_t>(SEEDED_WORD, 9);
        const uint32_t seedings = fixture::Calls(SEED_FUNCTION);
        GameAdapter::SeedGame(guest.context, 0xC0FFEE);
        EXPECT_EQ(fixture::Calls(SEED_FUNCTION), seedings + 1);
        EXPECT_EQ(guesttest::Get<uint32_t>(SEEDED_WORD), 0u);
        EXPECT_EQ(guesttest::Get<uint32_t>(block + 20), c.written ? 0xC0FFEEu : 0u)
            << std::hex << c.returned;
    }
    GameAdapter::StopDeterministicRandom();
}

TEST_F(EditionBNetplay, InputGoesIntoThePortsRecordAndStickWord) {
    uint32_t size = 0;
    EXPECT_EQ(GameAdapter::InputArea(3, size), INPUT_AREA);
    EXPECT_EQ(size, 64u);
    GameAdapter::WriteInput(2, 0x0F, 0xABCD, 0x05);
    // Port 2's words begin 24 bytes into the area and its stick word 8 bytes into the stick words.
    // The third word, 0x0A, holds the bits set in 0x0F but not in 0x05.
    EXPECT_EQ(guesttest::Get<uint32_t>(INPUT_AREA + 24), 0x05u);
    EXPECT_EQ(guesttest::Get<uint32_t>(INPUT_AREA + 28), 0x0Fu);
    EXPECT_EQ(guesttest::Get<uint32_t>(INPUT_AREA + 32), 0x0Au);
    EXPECT_EQ(guesttest::Get<uint32_t>(STICK_WORDS + 8), 0xABCDu);
}

TEST_F(EditionBNetplay, TheStateHashAndBlocksOfAKnownFight) {
    const uint32_t p1 = fighter(0);
    fighter(1);
    guesttest::Put<uint32_t>(p1 + 0x144, 3);
    guesttest::Put(game::HEALTH[0], guesttest::FloatBits(1.0f));
    guesttest::Put(game::HEALTH[1], guesttest::FloatBits(0.5f));
    guesttest::Put<uint32_t>(game::CHARACTERS[0], 3);
    guesttest::Put<uint32_t>(game::CHARACTERS[1], 5);
    guesttest::Put<uint32_t>(game::MODE_WORD, 1);
    guesttest::Put<uint32_t>(game::ROUND_WORD, 2);
    guesttest::Put<uint32_t>(game::TIME_WORD, 60);
    // A fixed number with no second computation beside it: hashing other words, or the same ones
    // in another order, makes this fail.
    EXPECT_EQ(GameAdapter::StateHash(), 0xE6A53994u);
    std::vector<GuestBlock> blocks;
    GameAdapter::AddCheckBlocks(blocks);
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].address, p1);
    EXPECT_EQ(blocks[2].address, 0x0042C700u);
    EXPECT_EQ(blocks[3].size, 48u);
    uint32_t start = 0, end = 0;
    GameAdapter::DumpRange(start, end);
    EXPECT_EQ(start, 0x0024A000u);
    EXPECT_EQ(end, 0x00432000u);
}

} // namespace
