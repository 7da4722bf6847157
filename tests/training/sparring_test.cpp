// The sparring refill on fixture health words in real guest memory, with the refill's own block
// made the way the frame-start callback makes it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/netplay/netplay.h"
#include "runtime/shell/log.h"
#include "runtime/training/sparring/guest_block.h"
#include "runtime/training/sparring/sparring.h"
#include "runtime/training/training_features.h"

namespace {

// NaN compares unequal even to itself, so RefillRules checks healths by bit pattern rather than
// with ==.
const float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();

// Copies the float's representation, so a NaN that was left alone equals its expected value and
// 0.0 differs from -0.0.
uint32_t bits(float value) {
    uint32_t word = 0;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

// Two neighbouring floats in guest memory stand for the players' healths, and the refill's log
// lines are gathered under a lock. The guest block is not freed here, so it outlives a test.
class Sparring : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so memory::Reserve has to succeed again when the
    // memory is already reserved. A failed assertion here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(memory::Reserve());
        sparring::ResetForTests();
        m_health = memory::AllocateSystem(8, 4);
        ASSERT_NE(m_health, 0u);
        setLogSink([this](int, std::string_view text) {
            // rfind from position 0 is a prefix test. It lets "sparring: P1" and "sparring: P2"
            // through and drops the switch's "sparring: Rodado" lines, which startFight would
            // otherwise add.
            if (text.rfind("sparring: P", 0) == 0) {
                std::lock_guard guard(m_lock);
                m_lines.emplace_back(text);
            }
        });
    }
    void TearDown() override {
        // The sink holds `this`, so it has to go before the fixture is destroyed.
        setLogSink({});
        memory::FreeSystem(m_health);
        sparring::ResetForTests();
    }

    uint32_t p1() const { return m_health; }
    uint32_t p2() const { return m_health + 4; }
    void setHealth(float first, float second) const {
        guest::Write(p1(), first);
        guest::Write(p2(), second);
    }
    float health(uint32_t address) const { return guest::ReadOr<float>(address); }
    std::vector<std::string> lines() {
        std::lock_guard guard(m_lock);
        return m_lines;
    }
    void clearLines() {
        std::lock_guard guard(m_lock);
        m_lines.clear();
    }
    // A block and a clean start: full health copied, both counts zero.
    void startFight() {
        // Has to come before the refill call below, which does nothing without a block. A failed
        // assertion leaves only this helper, not the calling test.
        sparring::EnsureGuestBlock(1);
        ASSERT_NE(sparring::GuestBlockAddress(), 0u);
        sparring::SetOn(true);
        setHealth(1.0f, 1.0f);
        // Passing false for the fight makes this step copy 1.0 and zero the counts, so the first
        // fight step after a health change sees a difference.
        sparring::RefillHealthInState(netplay::STATE_ROLLBACK, p1(), p2(), false);
    }

private:
    uint32_t m_health = 0;
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// First in the file: later tests leave the process's block behind.
TEST_F(Sparring, WithNoBlockYetNoGuestMemoryIsTouched) {
    if (sparring::GuestBlockAddress() != 0) {
        GTEST_SKIP() << "an earlier test of this process made the block";
    }
    sparring::SetOn(true);
    setHealth(0.29f, 0.5f);
    // With a block, both refill rules would fire within these 100 steps: 0.29 is below the floor,
    // and 0.5 would stand still for more than 90.
    for (int frame = 0; frame < 100; ++frame) {
        sparring::RefillHealthInState(netplay::STATE_ROLLBACK, p1(), p2(), true);
    }
    EXPECT_EQ(health(p1()), 0.29f);
    EXPECT_EQ(health(p2()), 0.5f);
    EXPECT_TRUE(lines().empty());
}

struct RefillCase {
    const char* name;
    bool on;
    uint32_t netplay_state;
    bool in_fight;
    float p1, p2;
    // The first step sees the health change from the copied 1.0 and counts zero, so n steps give a
    // still count of n - 1. A refill needs a count of 90, hence 91 steps.
    int frames; // steps with the health standing still
    float p1_after, p2_after;
    std::vector<std::string> lines;
};

// The floor is 0.3 and exclusive: 0.29 is refilled at once and 0.3 is not. Zero, negative, NaN and
// full healths are never refilled, however long they stand still.
TEST_F(Sparring, RefillRules) {
    const RefillCase cases[] = {
        {"below the floor",
         true,
         netplay::STATE_ROLLBACK,
         true,
         0.29f,
         0.8f,
         1,
         1.0f,
         0.8f,
         {"sparring: P1's health 0.290 back to full (below the floor)"}},
        {"lockstep too",
         true,
         netplay::STATE_LOCKSTEP,
         true,
         0.8f,
         0.1f,
         1,
         0.8f,
         1.0f,
         {"sparring: P2's health 0.100 back to full (below the floor)"}},
        {"the floor itself stays",
         true,
         netplay::STATE_ROLLBACK,
         true,
         0.3f,
         0.3f,
         1,
         0.3f,
         0.3f,
         {}},
        {"90 frames standing still",
         true,
         netplay::STATE_ROLLBACK,
         true,
         0.6f,
         0.5f,
         90,
         0.6f,
         0.5f,
         {}},
        {"no damage for a while",
         true,
         netplay::STATE_ROLLBACK,
         true,
         0.6f,
         0.5f,
         91,
         1.0f,
         1.0f,
         {"sparring: P1's health 0.600 back to full (no damage for a while)",
          "sparring: P2's health 0.500 back to full (no damage for a while)"}},
        {"knocked out and full are left alone",
         true,
         netplay::STATE_ROLLBACK,
         true,
         0.0f,
         1.0f,
         200,
         0.0f,
         1.0f,
         {}},
        {"NaN is no health",
         true,
         netplay::STATE_ROLLBACK,
         true,
         NOT_A_NUMBER,
         -0.5f,
         200,
         NOT_A_NUMBER,
         -0.5f,
         {}},
        {"meeting", true, netplay::STATE_MEETING, true, 0.29f, 0.1f, 200, 0.29f, 0.1f, {}},
        {"no session", true, netplay::STATE_OFF, true, 0.29f, 0.1f, 1, 0.29f, 0.1f, {}},
        {"the mode is off", false, netplay::STATE_ROLLBACK, true, 0.29f, 0.1f, 1, 0.29f, 0.1f, {}},
        {"at the menus", true, netplay::STATE_ROLLBACK, false, 0.29f, 0.5f, 200, 0.29f, 0.5f, {}},
    };
    for (const RefillCase& c : cases) {
        SCOPED_TRACE(c.name);
        sparring::ResetForTests();
        startFight();
        // Follows startFight, which turns the mode on and would undo a case that wants it off.
        sparring::SetOn(c.on);
        setHealth(c.p1, c.p2);
        for (int frame = 0; frame < c.frames; ++frame) {
            sparring::RefillHealthInState(c.netplay_state, p1(), p2(), c.in_fight);
        }
        EXPECT_EQ(bits(health(p1())), bits(c.p1_after));
        EXPECT_EQ(bits(health(p2())), bits(c.p2_after));
        EXPECT_EQ(lines(), c.lines);
        // The fixture's lines outlive a pass of the loop, so leftovers would fail the next case.
        clearLines();
    }
}

TEST_F(Sparring, AtTheMenusBothHealthsAreOnlyCopied) {
    startFight();
    const uint32_t block = sparring::GuestBlockAddress();
    setHealth(0.6f, 0.5f);
    for (int frame = 0; frame < 50; ++frame) {
        sparring::RefillHealthInState(netplay::STATE_ROLLBACK, p1(), p2(), true);
    }
    // The guest block holds P1's and P2's copied healths at 0 and 4 and their still counts at 8
    // and 12. Of the 50 steps the first only notices the change from 1.0, which leaves 49.
    EXPECT_EQ(guest::ReadOr<uint32_t>(block + 8), 49u);
    // Both values are below the floor, so a step in a fight would refill them.
    setHealth(0.29f, 0.25f);
    sparring::RefillHealthInState(netplay::STATE_ROLLBACK, p1(), p2(), false);
    EXPECT_EQ(health(p1()), 0.29f);
    EXPECT_EQ(guest::ReadOr<float>(block), 0.29f);
    EXPECT_EQ(guest::ReadOr<float>(block + 4), 0.25f);
    EXPECT_EQ(guest::ReadOr<uint32_t>(block + 8), 0u);
    EXPECT_EQ(guest::ReadOr<uint32_t>(block + 12), 0u);
}

TEST_F(Sparring, AHitRestartsTheStillCount) {
    startFight();
    setHealth(0.6f, 1.0f);
    // These 80 steps leave a count of 79. If the hit did not restart it, the refill would come
    // early in the next loop; restarted, its 90 steps reach only 89 and the single step after them
    // gives 90.
    for (int frame = 0; frame < 80; ++frame) {
        sparring::RefillHealthInState(netplay::STATE_ROLLBACK, p1(), p2(), true);
    }
    setHealth(0.55f, 1.0f);
    for (int frame = 0; frame < 90; ++frame) {
        sparring::RefillHealthInState(netplay::STATE_ROLLBACK, p1(), p2(), true);
    }
    EXPECT_EQ(health(p1()), 0.55f);
    sparring::RefillHealthInState(netplay::STATE_ROLLBACK, p1(), p2(), true);
    EXPECT_EQ(health(p1()), 1.0f);
}

TEST_F(Sparring, AfterFortyLinesTheRefillsGoOnQuietly) {
    startFight();
    // The low health is set again each round because the refill has just overwritten it. All 45
    // rounds must refill, though the log stops at the limit.
    for (int refill = 0; refill < 45; ++refill) {
        setHealth(0.2f, 1.0f);
        sparring::RefillHealthInState(netplay::STATE_ROLLBACK, p1(), p2(), true);
        ASSERT_EQ(health(p1()), 1.0f) << refill;
    }
    EXPECT_EQ(lines().size(), sparring::LOGGED_REFILLS_LIMIT);
}

TEST_F(Sparring, AnUnreadableHealthWordIsLeftAlone) {
    startFight();
    setHealth(0.2f, 0.2f);
    // P1's address lies in an uncommitted page. P2 must still be refilled, and the page must not
    // become committed by the attempt.
    sparring::RefillHealthInState(netplay::STATE_ROLLBACK, 0x00001000, p2(), true);
    EXPECT_EQ(health(p2()), 1.0f);
    EXPECT_FALSE(memory::IsCommitted(0x00001000));
}

TEST(SparringSwitch, LogsOnlyChanges) {
    sparring::ResetForTests();
    std::vector<std::string> lines;
    // The sink writes to a local vector, so it is removed before the comparison and before the
    // vector goes away. It has no prefix filter, because the switch's own lines are wanted here.
    setLogSink([&](int, std::string_view text) { lines.emplace_back(text); });
    sparring::SetOn(true);
    sparring::SetOn(true);
    EXPECT_TRUE(sparring::IsOn());
    sparring::SetOn(false);
    setLogSink({});
    EXPECT_EQ(lines, (std::vector<std::string>{"sparring: Rodado Practice on",
                                               "sparring: Rodado Practice off"}));
}

} // namespace
