/*
 * Checks that the game's random draws are replaced by values computed from a seed, a salt, a key
 * and a counter, and that they otherwise come from the game's own functions. The C library hook is
 * keyed by its caller's address. The generator hook answers with computed values only inside one
 * of two wrapper hooks, keyed by the wrapper's caller. Fakes returning fixed values stand behind
 * the hooks, so a result shows who produced it. StartDeterministicRandom resets the counters, and
 * TearDown switches the mode off again.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/netplay/session.h"
#include "runtime/training/detrandom/detrandom.h"
#include "runtime/training/game_adapter.h"
#include "tests/editions/a/edition_a_fixture.h"
#include "tests/editions/wrapped_draws.h"

extern "C" {
void sub_0029B8AC(X86Context&, uint8_t*);
void sub_0014BFB0(X86Context&, uint8_t*);
void sub_001BC190(X86Context&, uint8_t*);
void sub_001BC2D0(X86Context&, uint8_t*);
}

namespace {

using edition_a::EditionATest;
using edition_a::PopWords;
using guesttest::Pops;

using wrapped_draws::GAME_OWN;

// A fixed answer that marks a draw as the C library's own, in the results and in the tally.
constexpr uint32_t CRT_OWN = 0x1234;

void crtOwn(X86Context& context, uint8_t*) {
    guest::Return(context, CRT_OWN, 0);
}

class RandomHooks : public EditionATest {
protected:
    void SetUp() override {
        EditionATest::SetUp();
        fixture::SetFake(0x0029B8AC, crtOwn);
        fixture::SetFake(0x0014BFB0, wrapped_draws::GameOwn);
        // Inside a key wrapper the game's generator is called from one place.
        fixture::SetFake(0x001BC190, wrapped_draws::DrawInside);
        fixture::SetFake(0x001BC2D0, wrapped_draws::DrawInside);
        // Names the generator hook and the address it is called from inside a wrapper. That
        // address is not the key: the draws below are keyed by the site passed to wrapped().
        wrapped_draws::Use(sub_0014BFB0, 0x001BC1F0, 0);
    }
    void TearDown() override {
        // The mode is global, so it is stopped here even when a test has left it running.
        GameAdapter::StopDeterministicRandom();
        EditionATest::TearDown();
    }
    // The site becomes the return address on the guest stack, which the hook uses as the key.
    uint32_t crt(uint32_t site) { return guest.callHook(sub_0029B8AC, {}, Pops::AtOnce(), site); }
    // The values drawn inside the wrapper called from `site`.
    std::vector<uint32_t> wrapped(X86Func wrapper, uint32_t site, uint32_t draws) {
        return wrapped_draws::Wrapped(guest, wrapper, site, draws);
    }
};

// (seed, salt, key, counter) -> the C library's and the game generator's value. Computed apart
// from this code by detrandom_values.py beside this test.
struct Row {
    uint32_t seed;
    int32_t salt;
    uint32_t key;
    // Number of earlier draws with the same key since the start, so 0 is the first draw.
    uint32_t counter;
    uint32_t call_site;
    uint32_t thread_key;
};
// The rows take in the extremes: all zero, all bits set with the largest salt, negative salts and
// a seed with only its top bit set.
constexpr Row ROWS[] = {
    {0x00000000, 0, 0x00000000, 0, 0x5819, 0x4D197E6F},
    {0x000004D2, -1, 0x0029C001, 0, 0x438E, 0x3791379D},
    {0xFFFFFFFF, 2147483647, 0xFFFFFFFF, 3, 0x4C62, 0x6ACD5F46},
    {0x00000063, -5, 0x001BC19A, 7, 0x4FE3, 0x406D9B0C},
    {0x80000000, 600, 0x00012345, 1, 0x076F, 0x7A42B47A},
};

TEST_F(RandomHooks, DrawsMatchTheIndependentTableThroughBothHooks) {
    for (const Row& row : ROWS) {
        const auto constant = detrandom::CALL_SITE_CONSTANT;
        // Tests the formula by itself first, so a wrong hook can be told from a wrong formula.
        EXPECT_EQ(detrandom::CallSiteValue(
                      detrandom::Mix(row.seed, row.salt, constant, row.key, row.counter)),
                  row.call_site);
        GameAdapter::StartDeterministicRandom(row.seed, row.salt);
        uint32_t value = 0;
        // Runs counter + 1 times, as the counter starts at 0: the row with counter 7 draws eight
        // times and compares the last value.
        for (uint32_t i = 0; i <= row.counter; ++i) {
            value = crt(row.key);
        }
        EXPECT_EQ(value, row.call_site) << std::hex << row.key;
        // A second start puts the counters back, so the wrapped draws begin at 0 again with the
        // same seed and salt.
        GameAdapter::StartDeterministicRandom(row.seed, row.salt);
        const auto drawn = wrapped(sub_001BC190, row.key, row.counter + 1);
        ASSERT_EQ(drawn.size(), row.counter + 1);
        EXPECT_EQ(drawn.back(), row.thread_key) << std::hex << row.key;
    }
}

TEST_F(RandomHooks, TheSameKeyDrawsAnewAndBeginRepeatsTheFrame) {
    GameAdapter::StartDeterministicRandom(77, 12);
    // A braced list is evaluated from left to right, so sites[0] is the first draw and sites[1]
    // the second.
    const uint32_t sites[2] = {crt(0x00100000), crt(0x00100000)};
    const auto keyed = wrapped(sub_001BC2D0, 0x00200000, 2);
    EXPECT_NE(sites[0], sites[1]);
    EXPECT_NE(keyed[0], keyed[1]);
    GameAdapter::StartDeterministicRandom(77, 12);
    EXPECT_EQ(crt(0x00100000), sites[0]);
    EXPECT_EQ(crt(0x00100000), sites[1]);
    EXPECT_EQ(wrapped(sub_001BC2D0, 0x00200000, 2), keyed);
    // Another frame (salt) draws other numbers.
    GameAdapter::StartDeterministicRandom(77, 13);
    EXPECT_NE(crt(0x00100000), sites[0]);
}

TEST_F(RandomHooks, OutsideTheWrappersAndOnOtherThreadsTheGameDraws) {
    GameAdapter::StartDeterministicRandom(5, 1);
    // Depth 0: the game's own generator.
    EXPECT_EQ(guest.callHook(sub_0014BFB0, {}, Pops::AtOnce()), GAME_OWN);
    EXPECT_EQ(detrandom::Depth(), 0u);
    // Another guest thread, inside a wrapper too, and its C library's rand().
    const uint32_t tally = netplay::g_tally_count.load();
    std::vector<uint32_t> other;
    uint32_t other_crt = 0;
    // The mode was started on the test's thread and does not reach this one. Joining before the
    // checks makes the results safe to read.
    std::thread([&] {
        GuestCall thread_call;
        other = wrapped_draws::Wrapped(thread_call, sub_001BC190, 0x00300000, 2);
        other_crt = thread_call.callHook(sub_0029B8AC, {}, Pops::AtOnce());
    }).join();
    EXPECT_EQ(other, (std::vector<uint32_t>{GAME_OWN, GAME_OWN}));
    EXPECT_EQ(other_crt, CRT_OWN);
    EXPECT_EQ(netplay::g_tally_count.load(), tally + 1);
    EXPECT_EQ(netplay::g_tally_last.load(), CRT_OWN);
}

TEST_F(RandomHooks, WhileOffAllThreeHooksAreTheGamesFunctions) {
    GameAdapter::StartDeterministicRandom(5, 1);
    GameAdapter::StopDeterministicRandom();
    const uint32_t tally = netplay::g_tally_count.load();
    EXPECT_EQ(crt(0x00100000), CRT_OWN);
    EXPECT_EQ(netplay::g_tally_count.load(), tally + 1);
    EXPECT_EQ(wrapped(sub_001BC190, 0x00200000, 2), (std::vector<uint32_t>{GAME_OWN, GAME_OWN}));
    // The wrapper's own function still runs exactly once; the hook surrounds it and does not
    // replace it.
    EXPECT_EQ(fixture::Calls(0x001BC190), 1u);
    EXPECT_EQ(detrandom::Depth(), 0u);
}

// The key is the outermost wrapper's return address, and the depth comes back to 0 also when the
// game's function leaves by an exception.
void throwInside(X86Context&, uint8_t*) {
    throw X86Resume{0x00100000, 0};
}

TEST_F(RandomHooks, TheDepthUnwindsWhenTheGamesFunctionThrows) {
    fixture::SetFake(0x001BC190, throwInside);
    // The hook is entered directly, without callHook, so the return address that becomes the key
    // is pushed by hand.
    guest.push({}, 0x00444444);
    EXPECT_THROW(sub_001BC190(guest.context, guest.base()), X86Resume);
    EXPECT_EQ(detrandom::Depth(), 0u);
    // Unwinding restores the depth but leaves the last key in place.
    EXPECT_EQ(detrandom::ThreadKey(), 0x00444444u);
}

} // namespace
