/*
 * Exercises the handle table and the journal that undoes kernel object changes frame by frame. A
 * journal test calls Begin on the thread whose changes are to be recorded, moves on with Advance,
 * changes handles, signal states, ownership or header bindings, and then calls Rollback with a
 * frame number to return to the start of that frame. Commit gives up the ability to undo earlier
 * frames, and End drops all records. Signal state and ownership are shared between threads, so the
 * tests read them under the dispatcher lock.
 */
#include "runtime/kernel/handles.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/headers.h"
#include "runtime/kernel/journal.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/object_journal.h"
#include "runtime/kernel/object_status.h"
#include "runtime/kernel/sync_objects.h"
#include "runtime/kernel/thread.h"
#include "tests/kernel_objects/test_support.h"

namespace kernel {
namespace {

TEST(Handles, ValuesStepByFourAndCloseDropsTheReference) {
    const auto event = MakeEvent(true, false);
    const uint32_t first = CreateHandle(event);
    const uint32_t second = CreateHandle(event);
    EXPECT_GE(first, FIRST_HANDLE);
    EXPECT_EQ(first % 4, 0u);
    EXPECT_EQ(second, first + 4);
    EXPECT_EQ(ReferenceHandle(first), event);
    // One reference is the local variable and one belongs to each of the two handles; the
    // temporary from ReferenceHandle is already gone.
    EXPECT_EQ(event.use_count(), 3);

    EXPECT_TRUE(CloseHandle(first));
    // A closed value names nothing, so a second close fails and must leave the count alone: it is
    // 2 below, not 1.
    EXPECT_FALSE(CloseHandle(first));
    EXPECT_FALSE(ReferenceHandle(first));
    EXPECT_EQ(event.use_count(), 2);
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_EQ(event.use_count(), 1);
}

TEST(Handles, ZeroUnknownAndNullNameNothing) {
    EXPECT_FALSE(ReferenceHandle(0));
    EXPECT_FALSE(ReferenceHandle(0x7FFFFFF0));
    EXPECT_EQ(CreateHandle(nullptr), 0u);
    // A plain host thread has no kernel thread for the current-thread handle.
    EXPECT_FALSE(ReferenceHandle(CURRENT_THREAD_HANDLE));
}

class ObjectJournal : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(memory::Reserve()); }
    // The journal outlives a single test, so it is ended here even when an assertion leaves the
    // test early.
    void TearDown() override { journal::End(); }
};

TEST_F(ObjectJournal, RollbackRestoresHandlesAndCounts) {
    const auto semaphore = MakeSemaphore(1, 10);
    const uint32_t semaphore_handle = CreateHandle(semaphore);
    const size_t handles_before = HandleCount();

    journal::Begin(10);
    journal::Advance(11);
    // Read after Advance, so this is the next handle value as it stood at the start of frame 11,
    // the frame that is undone.
    const uint32_t next_before = NextHandleValue();
    const uint32_t event_handle = CreateHandle(MakeEvent(false, false));
    // The count goes 1 + 2 + 1 = 4, below the limit of 10. Two changes to one object in the same
    // frame must still roll back to the first value, 1, and not to the 3 in between.
    ASSERT_EQ(ReleaseSemaphore(semaphore, 2, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(ReleaseSemaphore(semaphore, 1, nullptr), STATUS_SUCCESS);
    ASSERT_TRUE(CloseHandle(semaphore_handle));
    // One handle was created and one closed, so the count alone cannot show the rollback; the
    // lookups after it do.
    EXPECT_EQ(HandleCount(), handles_before);

    journal::Rollback(11);
    EXPECT_EQ(HandleCount(), handles_before);
    EXPECT_FALSE(ReferenceHandle(event_handle));
    // The closed handle returns under its old value and names the same object, not a new one.
    EXPECT_EQ(ReferenceHandle(semaphore_handle), semaphore);
    {
        std::lock_guard guard(DispatcherLock());
        EXPECT_EQ(semaphore->signal_state, 1);
    }
    // The frame run again hands out the same value.
    EXPECT_EQ(NextHandleValue(), next_before);
    EXPECT_EQ(CreateHandle(MakeEvent(false, false)), event_handle);
    CloseHandle(event_handle);
    CloseHandle(semaphore_handle);
}

TEST_F(ObjectJournal, RollbackKeepsEarlierFramesAndCommitDropsThem) {
    const auto event = MakeEvent(true, false);
    journal::Begin(1);
    SetEvent(event); // frame 1
    journal::Advance(2);
    ResetEvent(event); // frame 2
    journal::Rollback(2);
    {
        std::lock_guard guard(DispatcherLock());
        EXPECT_EQ(event->signal_state, 1) << "state at the start of frame 2";
    }
    // Drops the undo records of the frames before 2. Were frame 1's record still there, the next
    // rollback would clear the event to 0.
    journal::Commit(2);
    journal::Rollback(1); // frame 1 is committed: nothing left to undo
    std::lock_guard guard(DispatcherLock());
    EXPECT_EQ(event->signal_state, 1);
}

TEST_F(ObjectJournal, OtherThreadsAreNotUndone) {
    const auto event = MakeEvent(true, false);
    journal::Begin(5);
    // Only the thread that called Begin is journaled, so this signal is not recorded. Joining
    // first makes sure the change is in place when the rollback runs.
    std::thread other([&] { SetEvent(event); });
    other.join();
    journal::Rollback(5);
    std::lock_guard guard(DispatcherLock());
    EXPECT_EQ(event->signal_state, 1);
}

// The journal thread's wait is satisfied on the thread that signals; what it took is still the
// journal thread's change, while the signal itself stays.
TEST_F(ObjectJournal, RollbackGivesBackWhatAnotherThreadsSignalHandedToTheJournalThread) {
    // A null signal marks the case that needs a helper thread, since a mutant can be released only
    // by the thread that owns it.
    struct Case {
        const char* name;
        std::shared_ptr<Object> object;
        std::function<void(const std::shared_ptr<Object>&)> signal;
    };
    const int64_t poll = 0;
    const Case cases[] = {
        {"synchronization event", MakeEvent(false, false), [](const auto& o) { SetEvent(o); }},
        {"semaphore", MakeSemaphore(0, 4), [](const auto& o) { ReleaseSemaphore(o, 1, nullptr); }},
        {"mutant", MakeMutant(nullptr), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::function<void(const std::shared_ptr<Object>&)> signal = c.signal;
        std::thread holder;
        if (!signal) {
            // Another thread holds the mutant and releases it while the journal thread waits.
            const auto go = MakeEvent(true, false);
            const auto held = MakeEvent(true, false);
            // The object and both events are captured by value because go and held go out of scope
            // at the end of this block while the thread is still running.
            holder = std::thread([&, object = c.object, go, held] {
                WaitForObjects({&object, 1}, false, nullptr, false);
                SetEvent(held);
                WaitForObjects({&go, 1}, false, nullptr, false);
                ReleaseMutant(object, nullptr);
            });
            // The holder must own the mutant before the journal thread waits, or that wait would
            // succeed at once without another thread's help.
            WaitForObjects({&held, 1}, false, nullptr, false);
            signal = [go](const auto&) { SetEvent(go); };
        }
        // Begins after the wait on held, so that the set-up leaves no records in the frame.
        journal::Begin(1);
        std::thread signaller([&] {
            // Signals only once the journal thread is queued, which forces the hand-over to happen
            // on the signalling thread.
            ASSERT_TRUE(testing::WaitersReach(c.object, 1));
            signal(c.object);
        });
        EXPECT_EQ(WaitForObjects({&c.object, 1}, false, nullptr, false), STATUS_WAIT_0);
        signaller.join();
        if (holder.joinable()) {
            holder.join();
        }
        journal::Rollback(1);
        {
            std::lock_guard guard(DispatcherLock());
            // 1 means available in all three cases: the event is set, the semaphore has its 0 + 1
            // unit back, and the mutant is free.
            EXPECT_EQ(c.object->signal_state, 1);
            EXPECT_EQ(c.object->owner, nullptr);
        }
        // The frame run again takes it at once.
        EXPECT_EQ(WaitForObjects({&c.object, 1}, false, &poll, false), STATUS_WAIT_0);
        // The poll above made this thread the owner again, so the mutant is released before the
        // next case.
        if (c.object->kind == ObjectKind::Mutant) {
            EXPECT_EQ(ReleaseMutant(c.object, nullptr), STATUS_SUCCESS);
        }
        // Each case starts its own journal at frame 1, so the records of this one must not carry
        // over.
        journal::End();
    }
}

TEST_F(ObjectJournal, RollbackGivesBackAMutantTheFrameTook) {
    const auto mutant = MakeMutant(nullptr);
    const int64_t poll = 0;
    journal::Begin(3);
    ASSERT_EQ(WaitForObjects({&mutant, 1}, false, &poll, false), STATUS_WAIT_0);
    journal::Rollback(3);
    {
        std::lock_guard guard(DispatcherLock());
        EXPECT_EQ(mutant->owner, nullptr);
        EXPECT_EQ(mutant->signal_state, 1);
        // Ownership is kept on both sides, in the mutant and in the thread's list, and the
        // rollback must undo both.
        EXPECT_TRUE(WaitingThread()->owned_mutants.empty());
    }
    // A poll from a second thread succeeds only if the mutant is really free; the former owner
    // could acquire it again either way.
    std::thread other([&] {
        EXPECT_EQ(WaitForObjects({&mutant, 1}, false, &poll, false), STATUS_WAIT_0);
        EXPECT_EQ(ReleaseMutant(mutant, nullptr), STATUS_SUCCESS);
    });
    other.join();
}

// The mutant is taken in frame 1 and abandoned when the thread ends in frame 2. Undoing frame 2
// would make the ended thread its owner again, and nobody could then release it, so the rollback
// leaves it free but marked abandoned.
TEST_F(ObjectJournal, MutantOfAJournalThreadThatEndedComesBackFreeAndAbandoned) {
    const auto mutant = MakeMutant(nullptr);
    const int64_t poll = 0;
    const auto thread = StartHostThread("journal", [&](X86Context&) {
        journal::Begin(1);
        EXPECT_EQ(WaitForObjects({&mutant, 1}, false, &poll, false), STATUS_WAIT_0);
        journal::Advance(2); // then ends holding it
    });
    ASSERT_TRUE(thread);
    const std::shared_ptr<Object> ended = thread;
    // The thread object is signalled when the thread ends, so the rollback cannot run ahead of the
    // abandonment.
    ASSERT_EQ(WaitForObjects({&ended, 1}, false, nullptr, false), STATUS_WAIT_0);
    journal::Rollback(2); // to the frame in which it still held the mutant
    {
        std::lock_guard guard(DispatcherLock());
        EXPECT_EQ(mutant->owner, nullptr);
        EXPECT_TRUE(mutant->abandoned);
    }
    EXPECT_EQ(WaitForObjects({&mutant, 1}, false, &poll, false), STATUS_ABANDONED_WAIT_0);
    EXPECT_EQ(ReleaseMutant(mutant, nullptr), STATUS_SUCCESS);
}

TEST_F(ObjectJournal, RollbackUnbindsHeadersTheFrameBound) {
    const uint32_t header = memory::AllocateSystem(16, 16);
    const size_t before = BindingCount();
    journal::Begin(4);
    // The first lookup of a header creates its object and binds the two, which is the change the
    // rollback undoes.
    ASSERT_TRUE(ObjectForHeader(header));
    EXPECT_EQ(BindingCount(), before + 1);
    journal::Rollback(4);
    EXPECT_EQ(BindingCount(), before);
    memory::FreeSystem(header);
}

TEST_F(ObjectJournal, EndForgetsEverything) {
    journal::Begin(1);
    // Creating and closing cancel out in the handle table, yet both leave records in the journal.
    CloseHandle(CreateHandle(MakeEvent(true, false)));
    EXPECT_GT(ObjectJournalSize(), 0u);
    journal::End();
    EXPECT_EQ(ObjectJournalSize(), 0u);
}

} // namespace
} // namespace kernel
