#include <gtest/gtest.h>

#include <vector>

#include "runtime/training/detrandom/detrandom.h"
#include "runtime/training/game_adapter.h"
#include "tests/editions/b/edition_b_fixture.h"

extern "C" void sub_001308B0(X86Context&, uint8_t*);

namespace {

using edition_b::EditionBTest;
using guesttest::Pops;

constexpr uint32_t WRAPPED = 0x001308B0;

// What the wrapped game function saw: the depth, the key and a keyed draw, then a nested call of
// the wrapper from inside it.
struct Seen {
    uint32_t depth, key, draw;
};
std::vector<Seen> g_seen;
bool g_nest = false;

void wrapped(X86Context& context, uint8_t* base) {
    g_seen.push_back({detrandom::Depth(), detrandom::ThreadKey(),
                      detrandom::NextThreadKey(detrandom::ThreadKey())});
    if (g_nest) {
        g_nest = false;
        context.esp -= 4;
        guesttest::Put<uint32_t>(context.esp, 0x00130990); // a call from inside the function
        sub_001308B0(context, base);
    }
    guest::Pop(context, 0);
}

void throwInside(X86Context&, uint8_t*) {
    throw X86Resume{0x00100000, 0};
}

class KeyWrapper : public EditionBTest {
protected:
    void SetUp() override {
        EditionBTest::SetUp();
        fixture::SetFake(WRAPPED, wrapped);
        g_seen.clear();
        g_nest = false;
    }
    void TearDown() override {
        GameAdapter::StopDeterministicRandom();
        EditionBTest::TearDown();
    }
};

TEST_F(KeyWrapper, TheOutermostCallNamesTheThreadsKeyForTheKeyedDraws) {
    GameAdapter::StartDeterministicRandom(1234, 7);
    g_nest = true;
    guest.callHook(sub_001308B0, {}, Pops::AtOnce(), 0x00045678);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].depth, 1u);
    EXPECT_EQ(g_seen[1].depth, 2u);
    // The nested call keeps the outer call's key, and the keyed draws count on under it.
    EXPECT_EQ(g_seen[0].key, 0x00045678u);
    EXPECT_EQ(g_seen[1].key, 0x00045678u);
    for (uint32_t counter = 0; counter < 2; ++counter) {
        EXPECT_EQ(g_seen[counter].draw,
                  detrandom::ThreadKeyValue(detrandom::Mix(1234, 7, 0, 0x00045678, counter)));
    }
    EXPECT_EQ(detrandom::Depth(), 0u);
    EXPECT_EQ(fixture::Calls(WRAPPED), 2u);
}

TEST_F(KeyWrapper, TheDepthUnwindsWhenTheGamesFunctionThrows) {
    fixture::SetFake(WRAPPED, throwInside);
    guest.push({}, 0x00044444);
    EXPECT_THROW(sub_001308B0(guest.context, guest.base()), X86Resume);
    EXPECT_EQ(detrandom::Depth(), 0u);
    EXPECT_EQ(detrandom::ThreadKey(), 0x00044444u);
}

} // namespace
