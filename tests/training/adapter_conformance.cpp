// The conformance suite of a game adapter: what every edition's adapter must hold, whatever its
// game.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "runtime/kernel/guest_access.h"
#include "runtime/training/edition_info.h"
#include "runtime/training/game_adapter.h"
#include "tests/training/adapter_conformance.h"

namespace {

struct AdapterConformance : ::testing::Test {
    // The fixture lays guest memory out again before each test, so inputs written or a return to
    // the menus in one test don't decide the result of the next.
    void SetUp() override { PrepareAdapterFixture(); }
};

TEST_F(AdapterConformance, TheTagIsTheEditionsTag) {
    EXPECT_STREQ(GameAdapter::Tag(), editionInfo().tag);
}

TEST_F(AdapterConformance, TheSetupListReplacesTheCallersAndFitsAReady) {
    // A hundred marker words are more than the 64 allowed, so an adapter that appended to the
    // caller's list or kept its length would fail. The second call starts from three other words,
    // and equal results show that the list doesn't depend on what was passed in.
    std::vector<uint32_t> words(100, 0xDEADBEEF);
    GameAdapter::BuildMatchSetup(words);
    EXPECT_LE(words.size(), 64u);
    std::vector<uint32_t> again = {1, 2, 3};
    GameAdapter::BuildMatchSetup(again);
    EXPECT_EQ(again, words);
    EXPECT_FALSE(GameAdapter::DescribeMatchSetup().empty());
    // A shorter and a longer peer list are compared without harm.
    X86Context context;
    std::vector<uint32_t> shorter(words.begin(), words.begin() + words.size() / 2);
    std::vector<uint32_t> longer = words;
    // Only the added places get the value 7; a setup list that already has 64 words stays equal to
    // its copy. These two comparisons have no expectations of their own: returning normally is the
    // whole check.
    longer.resize(64, 7);
    GameAdapter::CompareMatchSetups(context, 0, words, shorter, nullptr);
    GameAdapter::CompareMatchSetups(context, 1, words, longer, nullptr);
}

TEST_F(AdapterConformance, TheFightersTextIsTerminatedAndNeverWrittenPastItsSize) {
    // Size 0 allows no write at all, size 1 has room for the terminator alone, and 160 leaves 40
    // guard bytes in the 200-byte buffer.
    for (size_t size : {size_t{0}, size_t{1}, size_t{160}}) {
        char text[200];
        std::memset(text, 0x5A, sizeof text);
        GameAdapter::DescribeFighters(text, size);
        // The fill byte isn't zero, so even a lone terminator written at text[size] is caught.
        for (size_t i = size; i < sizeof text; ++i) {
            ASSERT_EQ(text[i], 0x5A) << "size " << size << " wrote at " << i;
        }
        if (size > 0) {
            // The search is bounded by size because a missing terminator would send strlen past
            // the buffer. Size 0 is left out, having no place for one.
            EXPECT_NE(std::memchr(text, 0, size), nullptr) << size;
        }
    }
}

TEST_F(AdapterConformance, InputAreasLieWithin64CommittedBytes) {
    for (uint32_t port : {0u, 1u}) {
        // Starting from 0 makes an adapter that never sets the size fail the first check below.
        uint32_t size = 0;
        const uint32_t area = GameAdapter::InputArea(port, size);
        EXPECT_GT(size, 0u);
        EXPECT_LE(size, 64u);
        EXPECT_NE(guest::ReadableBytes(area, size), nullptr) << port;
    }
}

TEST_F(AdapterConformance, TheStateHashHoldsWhileGuestMemoryDoes) {
    const uint32_t first = GameAdapter::StateHash();
    // Reading the game for the log, the checks and the summary changes nothing.
    char text[160];
    GameAdapter::DescribeFighters(text, sizeof text);
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    GameAdapter::WriteStateText(sink);
    std::fclose(sink);
    MatchSummary summary;
    GameAdapter::ReadMatchSummary(summary);
    std::vector<GuestBlock> blocks;
    GameAdapter::AddCheckBlocks(blocks);
    EXPECT_EQ(GameAdapter::StateHash(), first);
    // And a fighter's change shows.
    ASSERT_FALSE(blocks.empty());
    // The first check block must be part of what StateHash covers, or the flipped bit below would
    // go unnoticed. The emptiness assertion above has to come before this indexing.
    uint8_t* bytes = guest::WritableBytes(blocks[0].address, blocks[0].size);
    ASSERT_NE(bytes, nullptr);
    // XOR changes the byte whatever it holds, and the same XOR restores it: 0x41 becomes 0x01,
    // then 0x41 again. The last hash must then match the first, so it follows the contents and not
    // the number of calls.
    bytes[0] ^= 0x40;
    EXPECT_NE(GameAdapter::StateHash(), first);
    bytes[0] ^= 0x40;
    EXPECT_EQ(GameAdapter::StateHash(), first);
}

TEST_F(AdapterConformance, BlockEntriesAreCommittedOrSkipped) {
    std::vector<GuestBlock> check;
    GameAdapter::AddCheckBlocks(check);
    std::vector<GuestBlock> dump;
    GameAdapter::AddDumpBlocks(dump);
    uint32_t start = 0;
    uint32_t end = 0;
    GameAdapter::DumpRange(start, end);
    EXPECT_LT(start, end);
    check.insert(check.end(), dump.begin(), dump.end());
    for (const GuestBlock& block : check) {
        // The sum is taken in 64 bits because it would wrap in 32: 0xFFFFFFF0 plus 0x20 would give
        // 0x10 and pass. A block ending exactly at the top of the address space is allowed.
        EXPECT_LE(uint64_t{block.address} + block.size, 0x100000000ull);
        // A block may be absent as a whole, but not in part: once its first byte is readable, the
        // full size must be too.
        const bool skipped = block.address == 0 || block.size == 0 ||
                             guest::ReadableBytes(block.address, 1) == nullptr;
        const bool committed = guest::ReadableBytes(block.address, block.size) != nullptr;
        EXPECT_TRUE(skipped || committed) << std::hex << block.address << " " << block.size;
    }
}

TEST_F(AdapterConformance, WrittenInputsReachTheInputAreaAndTheMatchIsLeftAtTheMenu) {
    GameAdapter::NoteMatchMode();
    EXPECT_FALSE(GameAdapter::MatchLeft());
    uint32_t size = 0;
    const uint32_t area = GameAdapter::InputArea(1, size);
    std::vector<uint8_t> before(size);
    ASSERT_TRUE(guest::ReadBytes(area, before.data(), size));
    // The comparison with the earlier bytes means something only if the fixture leaves port 1's
    // area holding an input other than this one.
    GameAdapter::WriteInput(1, 0x0000020C, 0x20E07F80, 0x00000004);
    std::vector<uint8_t> after(size);
    ASSERT_TRUE(guest::ReadBytes(area, after.data(), size));
    EXPECT_NE(after, before);
    // All bits start set, so an InputButtons that left the value alone would fail both mask checks
    // below.
    uint32_t buttons = 0xFFFFFFFF;
    uint32_t sticks = 0;
    GameAdapter::InputButtons(buttons, sticks);
    EXPECT_EQ(buttons & GameAdapter::LogicalStartBack(), 0u);
    EXPECT_EQ(buttons & 0x80000000u, 0u);
    ReturnFixtureToMenu();
    EXPECT_TRUE(GameAdapter::MatchLeft());
}

} // namespace
