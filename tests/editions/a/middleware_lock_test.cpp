/*
 * Takes and gives back the middleware lock through the edition's hooks and checks who holds it,
 * what is logged and how the guest stack is left. The hooks run on the test's own thread and on
 * short-lived second threads, since ownership belongs to a thread. Most lock tests end by having
 * another thread take the lock, which would block if an entry were still held. The last test is
 * about a polled start wait and uses a manual host clock.
 */
#include <gtest/gtest.h>

#include <thread>

#include "host/clock/clock.h"
#include "runtime/training/aio/middleware_lock.h"
#include "tests/editions/a/edition_a_fixture.h"

extern "C" {
void sub_002427D0(X86Context&, uint8_t*);
void sub_002483C0(X86Context&, uint8_t*);
void sub_00248470(X86Context&, uint8_t*);
void sub_00242A90(X86Context&, uint8_t*);
void sub_002483E0(X86Context&, uint8_t*);
void sub_00248490(X86Context&, uint8_t*);
void sub_00243350(X86Context&, uint8_t*);
void sub_00224BD0(X86Context&, uint8_t*);
void sub_0024BB10(X86Context&, uint8_t*);
void sub_002406F0(X86Context&, uint8_t*);
}

namespace {

using edition_a::EditionATest;
using edition_a::LogLines;
using edition_a::PopWords;
using guesttest::Pops;

// Asks about the calling thread only: 1 while it has the lock, and 0 on another thread even while
// the first still holds it.
uint32_t held(GuestCall& guest) {
    return guest.callHook(sub_0024BB10, {}, Pops::AtOnce());
}

// Another thread takes and gives back the lock: it returns only when the lock is free.
void lockElsewhere() {
    // Joined at once, so a lock that was never given back shows as a hang here.
    std::thread([] {
        GuestCall other;
        other.callHook(sub_002427D0, {}, Pops::Forwarded(0));
        EXPECT_EQ(held(other), 1u);
        other.callHook(sub_00242A90, {}, Pops::Forwarded(0));
        EXPECT_EQ(held(other), 0u);
    }).join();
}

TEST_F(EditionATest, AnUnlockOnAThreadWithoutTheLockReleasesNothing) {
    guest.callHook(sub_002483C0, {}, Pops::Forwarded(0));
    const unsigned long holder = cri::Holder();
    EXPECT_NE(holder, 0u);
    LogLines log;
    std::thread([] {
        GuestCall other;
        // Six calls go past the limit of four log lines, while the game's function is still
        // counted six times.
        for (int i = 0; i < 6; ++i) {
            other.callHook(sub_002483E0, {}, Pops::Forwarded(0));
        }
        EXPECT_EQ(held(other), 0u);
    }).join();
    EXPECT_EQ(fixture::Calls(0x002483E0), 6u) << "the game's own unlock still runs";
    EXPECT_EQ(log.starting("cri:").size(), 4u) << "the first four are logged";
    EXPECT_EQ(cri::Holder(), holder);
    EXPECT_EQ(held(guest), 1u);
    // One unlock by the owner is enough to free the lock, so the six foreign ones left its depth
    // alone.
    guest.callHook(sub_002483E0, {}, Pops::Forwarded(0));
    EXPECT_EQ(cri::Holder(), 0u);
    lockElsewhere();
}

// Two entries stay open and two give the lock back before they return: the depth goes 1, 2, stays
// 2 after the next two calls, then 1 and 0 with the two unlocks.
TEST_F(EditionATest, NestedEntriesBalance) {
    guest.callHook(sub_002427D0, {}, Pops::Forwarded(0));
    guest.callHook(sub_00248470, {}, Pops::Forwarded(0));
    guest.callHook(sub_00243350, {}, Pops::Forwarded(0));
    guest.callHook(sub_00224BD0, {}, Pops::Forwarded(0));
    EXPECT_EQ(held(guest), 1u);
    guest.callHook(sub_00248490, {}, Pops::Forwarded(0));
    EXPECT_EQ(held(guest), 1u);
    guest.callHook(sub_00242A90, {}, Pops::Forwarded(0));
    EXPECT_EQ(held(guest), 0u);
    EXPECT_EQ(cri::Holder(), 0u);
    lockElsewhere();
}

// A locked entry's game function that is left by a resume (or a task's exit) unwinds through
// the hook.
bool g_saw_lock = false;
void resumeElsewhere(X86Context& context, uint8_t*) {
    g_saw_lock = cri::HeldHere();
    throw X86Resume{0x00011000, context.esp + 4};
}

TEST_F(EditionATest, ALockedEntryLeftByAnExceptionGivesTheLockBack) {
    fixture::SetFake(0x00243350, resumeElsewhere);
    guest.push({});
    // Called directly and not through callHook, so that the exception passes from the fake through
    // the hook to this check.
    EXPECT_THROW(sub_00243350(guest.context, guest.base()), X86Resume);
    EXPECT_TRUE(g_saw_lock) << "the game's function ran under the lock";
    EXPECT_FALSE(cri::HeldHere());
    EXPECT_EQ(cri::Holder(), 0u);
    lockElsewhere();
}

TEST_F(EditionATest, EveryLockHookLeavesTheStackAsTheGamesFunctionDoes) {
    const X86Func pairs[][2] = {
        {sub_002427D0, sub_00242A90},
        {sub_002483C0, sub_002483E0},
        {sub_00248470, sub_00248490},
    };
    // In the same order as the hooks above, because one index picks both the hook and the address
    // to fake.
    const uint32_t functions[][2] = {
        {0x002427D0, 0x00242A90}, {0x002483C0, 0x002483E0}, {0x00248470, 0x00248490}};
    for (size_t i = 0; i < 3; ++i) {
        fixture::SetFake(functions[i][0], PopWords<1>);
        fixture::SetFake(functions[i][1], PopWords<1>);
        guest.callHook(pairs[i][0], {0x1234}, Pops::Forwarded(1));
        guest.callHook(pairs[i][1], {0x1234}, Pops::Forwarded(1));
    }
    // These two take two argument words and need no matching unlock call.
    for (uint32_t function : {0x00243350u, 0x00224BD0u}) {
        fixture::SetFake(function, PopWords<2>);
    }
    guest.callHook(sub_00243350, {1, 2}, Pops::Forwarded(2));
    guest.callHook(sub_00224BD0, {1, 2}, Pops::Forwarded(2));
    EXPECT_EQ(held(guest), 0u);
}

uint32_t g_start_argument = 0;
void startAfterFlag(X86Context& context, uint8_t*) {
    g_start_argument = guest::Arg(context, 0);
    guest::Return(context, 0x5A, 1);
}

// The manual clock moves only when the wait itself advances it, so the time that passed is exactly
// what the hook slept: at least 50 steps of 2 ms. The raiser may notice late, hence a lower bound
// and a check for whole steps.
TEST_F(EditionATest, TheStartWaitPollsTheFlagOnTheHostClock) {
    Commit(0x004A0000, 0x1000);
    fixture::SetFake(0x001ED067, startAfterFlag);
    host::clock::InstallManualClock();
    const uint64_t start = host::clock::SteadyNs();
    // The flag comes up once 100 ms passed on the host clock.
    std::atomic<bool> done{false};
    std::thread raiser([&] {
        while (!done.load() && host::clock::SteadyNs() - start < 100'000'000) {
            std::this_thread::yield();
        }
        guesttest::Put<uint32_t>(0x004A0AA0, 1);
    });
    EXPECT_EQ(guest.callHook(sub_002406F0, {}, Pops::AtOnce()), 0x5Au);
    const uint64_t waited = host::clock::SteadyNs() - start;
    // Ends the raiser's loop even if the wait came back early. Without it the clock would stand
    // still and the join would never return.
    done = true;
    raiser.join();
    host::clock::RemoveManualClock();
    EXPECT_GE(waited, 100'000'000u);
    EXPECT_EQ(waited % 2'000'000, 0u) << "in steps of 2 ms";
    EXPECT_EQ(guesttest::Get<uint32_t>(0x004A0AA4), 1u);
    EXPECT_EQ(g_start_argument, 0xF0000001u);
}

} // namespace
