/*
 * Checks the random values given to the game when its draw runs inside a hooked wrapper. Fakes
 * stand in for the game's functions, while the calls still enter through the hooks. A value
 * follows from seed, salt, the outermost wrapper's call site as key, and how often that key has
 * drawn since Begin. Begin clears those counts and End turns the values off, after which the fake
 * game's own value comes back.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "editions/c/detrandom.h"
#include "tests/editions/c/edition_c_fixture.h"
#include "tests/editions/wrapped_draws.h"

extern "C" {
void sub_001D6280(X86Context&, uint8_t*);
void sub_002591C0(X86Context&, uint8_t*);
void sub_00259300(X86Context&, uint8_t*);
}

namespace {

using edition_c::EditionCTest;
using guesttest::Pops;

using wrapped_draws::GAME_OWN;

// A wrapper that calls the other wrapper.
void nestedDraw(X86Context& context, uint8_t* base) {
    // Pushes a return address for the inner call, so the nested wrapper has a call site of its
    // own, different from the one the test passes in.
    context.esp -= 4;
    guesttest::Put<uint32_t>(context.esp, 0x00259399);
    sub_002591C0(context, base);
    context.esp += 4;
}

void throwInside(X86Context&, uint8_t*) {
    throw std::runtime_error("the game continues elsewhere");
}

class RandomHooks : public EditionCTest {
protected:
    void SetUp() override {
        EditionCTest::SetUp();
        fixture::SetFake(0x001D6280, wrapped_draws::GameOwn);
        // Inside a wrapper the random function is called from one place after another.
        fixture::SetFake(0x002591C0, wrapped_draws::DrawInside);
        fixture::SetFake(0x00259300, nestedDraw);
        wrapped_draws::Use(sub_001D6280, 0x00259210, 1);
    }
    void TearDown() override {
        // The seeded state outlives a test body, and some tests finish without calling End, so it
        // is ended here before the next test.
        detrandom::End();
        EditionCTest::TearDown();
    }
    uint32_t bare() { return guest.callHook(sub_001D6280, {}, Pops::AtOnce(), 0x00100000); }
    // The values drawn inside the wrapper called from `site`.
    std::vector<uint32_t> wrapped(X86Func wrapper, uint32_t site, uint32_t draws) {
        return wrapped_draws::Wrapped(guest, wrapper, site, draws);
    }
};

// (seed, salt, key, count) -> edition C's value, and edition A's C library draw of the same
// inputs. Computed apart from this code by detrandom_values.py beside this test.
struct Row {
    uint32_t seed;
    // Signed as Begin takes it; Value wants the same bits unsigned, so -1 goes in as 0xFFFFFFFF.
    int32_t salt;
    uint32_t key;
    uint32_t count;
    uint32_t value;
    uint32_t edition_a_call_site;
};
constexpr Row ROWS[] = {
    {0x00000000, 0, 0x00000000, 0, 0x4D197E6F, 0x5819},
    {0x000004D2, -1, 0x0025920A, 0, 0x3F0977C1, 0x4CAF},
    {0xFFFFFFFF, 2147483647, 0xFFFFFFFF, 3, 0x6ACD5F46, 0x4C62},
    {0x00000063, -5, 0x002592F1, 7, 0x7A7BC3CB, 0x243C},
    {0x80000000, 600, 0x00012345, 1, 0x7A42B47A, 0x076F},
};

TEST_F(RandomHooks, ValuesMatchTheIndependentTableThroughTheHook) {
    for (const Row& row : ROWS) {
        const uint32_t value =
            detrandom::Value(row.seed, static_cast<uint32_t>(row.salt), row.key, row.count);
        EXPECT_EQ(value, row.value) << std::hex << row.key;
        EXPECT_NE(value, row.edition_a_call_site);
        detrandom::Begin(row.seed, row.salt);
        // Counts start at 0, so the row's value is the last of count + 1 draws: count 7 takes
        // eight draws from one site.
        const auto drawn = wrapped(sub_002591C0, row.key, row.count + 1);
        ASSERT_EQ(drawn.size(), row.count + 1);
        EXPECT_EQ(drawn.back(), row.value) << std::hex << row.key;
    }
}

TEST_F(RandomHooks, CountsRestartAtEveryBeginWithTheSameValues) {
    detrandom::Begin(77, 12);
    const auto first = wrapped(sub_002591C0, 0x00200000, 2);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first[0], first[1]);
    EXPECT_EQ(first[0], detrandom::Value(77, 12, 0x00200000, 0));
    detrandom::End();
    detrandom::Begin(77, 12);
    EXPECT_EQ(wrapped(sub_002591C0, 0x00200000, 2), first);
    // The outermost wrapper names the key, not the nested one.
    detrandom::Begin(77, 12);
    EXPECT_EQ(wrapped(sub_00259300, 0x00200000, 2), first);
    // Both the outer and the nested wrapper have returned, so their entries and exits must cancel
    // out.
    EXPECT_EQ(detrandom::Depth(), 0u);
}

TEST_F(RandomHooks, TheGameDrawsItselfWhenNoValueApplies) {
    // Off; on but outside every wrapper; after End.
    EXPECT_EQ(wrapped(sub_002591C0, 0x00200000, 1), std::vector<uint32_t>{GAME_OWN});
    detrandom::Begin(5, 1);
    EXPECT_EQ(bare(), GAME_OWN);
    detrandom::End();
    EXPECT_EQ(wrapped(sub_002591C0, 0x00200000, 1), std::vector<uint32_t>{GAME_OWN});
}

TEST_F(RandomHooks, AWrapperLeftByAnExceptionLeavesTheDepth) {
    fixture::SetFake(0x002591C0, throwInside);
    // Called directly so that the exception passes through the hook; a depth left at 1 would make
    // later draws look as if they were still inside a wrapper.
    EXPECT_THROW(sub_002591C0(guest.context, guest.base()), std::runtime_error);
    EXPECT_EQ(detrandom::Depth(), 0u);
}

TEST_F(RandomHooks, AThreadThatDidNotSeedGetsNone) {
    // The join makes sure Begin has finished. Active then holds for this thread too, but the
    // values belong to the thread that called Begin.
    std::thread([] { detrandom::Begin(5, 1); }).join();
    EXPECT_TRUE(detrandom::Active());
    EXPECT_EQ(wrapped(sub_002591C0, 0x00200000, 1), std::vector<uint32_t>{GAME_OWN});
}

TEST_F(RandomHooks, CollidingKeysLandInNeighbouringSlots) {
    // 433 is odd, so keys 2048 apart share their first slot.
    detrandom::Begin(1, 2);
    EXPECT_EQ(detrandom::TakeCount(0x1000), 0u);
    EXPECT_EQ(detrandom::TakeCount(0x1800), 0u);
    EXPECT_EQ(detrandom::TakeCount(0x1000), 1u);
    EXPECT_EQ(detrandom::TakeCount(0x1800), 1u);
    // 0x1000 * 433 is a multiple of 2048, so the first key sits in slot 0; 0x1800 also starts at
    // 0, finds it taken and moves on to slot 1.
    const int32_t first = detrandom::SlotOf(0x1000);
    EXPECT_EQ(first, static_cast<int32_t>((0x1000u * 433u) & 0x7FF));
    EXPECT_EQ(detrandom::SlotOf(0x1800), (first + 1) % 2048);
    detrandom::End();
    EXPECT_EQ(detrandom::SlotOf(0x1000), -1);
}

TEST_F(RandomHooks, AFullTableGivesCountZeroAndKeepsNothing) {
    detrandom::Begin(1, 2);
    for (uint32_t key = 0; key < detrandom::TABLE_SLOTS; ++key) {
        ASSERT_EQ(detrandom::TakeCount(key), 0u);
    }
    // The first key not in the table. Its second 0 shows that the first take was not recorded,
    // while key 7, already stored, still counts on to 1.
    const uint32_t stranger = detrandom::TABLE_SLOTS;
    EXPECT_EQ(detrandom::TakeCount(stranger), 0u);
    EXPECT_EQ(detrandom::TakeCount(stranger), 0u);
    EXPECT_EQ(detrandom::SlotOf(stranger), -1);
    EXPECT_EQ(detrandom::TakeCount(7), 1u);
}

} // namespace
