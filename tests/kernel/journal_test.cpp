/*
 * Checks the journal that lets a range of frames be undone, and the memory allocators that record
 * their work in it. Begin opens a session, Advance starts the next frame, Rollback(n) undoes frame
 * n and everything after it, and Commit(n) makes the frames before n final. Within a session,
 * allocations by the journal thread are undone by a rollback, while its frees wait until their
 * frame is final or the session ends. The first tests record the order of the hooks; the later
 * ones look at block sizes, page states and memory contents after each step.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/kernel/journal.h"
#include "runtime/kernel/memory.h"

namespace {

// Shared by all recorders. Registered parts stay registered after End, so later sessions add to it
// too, and a test that compares it has to clear it first.
std::vector<std::string> events;

journal::Part recorder(const std::string& name) {
    return {
        .onFrame =
            [name] {
                events.push_back(name + ".frame@" + std::to_string(journal::CurrentFrame()));
            },
        .undo =
            [name](uint32_t frame) { events.push_back(name + ".undo" + std::to_string(frame)); },
        .commit =
            [name](uint32_t frame) { events.push_back(name + ".commit" + std::to_string(frame)); },
        .reset = [name] { events.push_back(name + ".reset"); },
    };
}

TEST(JournalTest, HooksRunInTheirOrder) {
    journal::Register(recorder("a"));
    journal::Register(recorder("b"));
    journal::Register({}); // empty hooks are skipped

    journal::Advance(3); // off: nothing happens
    journal::Rollback(3);
    journal::Commit(3);
    journal::End();
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(journal::IsEnabled());

    const uint32_t sessions = journal::SessionCount();
    journal::Begin(10);
    EXPECT_TRUE(journal::IsEnabled());
    EXPECT_TRUE(journal::IsJournalThread());
    EXPECT_NE(journal::SessionCount(), sessions);
    journal::Advance(11);
    journal::Advance(12);
    // Goes back over frames 12 and 11 with a single undo call per part, in reverse order of
    // registration, and then starts frame 11 again with the onFrame hooks in normal order.
    journal::Rollback(11);
    EXPECT_EQ(journal::CurrentFrame(), 11u);
    journal::Commit(11);
    journal::End();
    EXPECT_FALSE(journal::IsEnabled());
    EXPECT_FALSE(journal::IsJournalThread());
    EXPECT_EQ(events, (std::vector<std::string>{"a.frame@10", "b.frame@10", "a.frame@11",
                                                "b.frame@11", "a.frame@12", "b.frame@12",
                                                "b.undo11", "a.undo11", "a.frame@11", "b.frame@11",
                                                "a.commit11", "b.commit11", "a.reset", "b.reset"}));

    events.clear();
    const uint32_t second = journal::SessionCount();
    journal::Begin(1);
    // The first session ends with reset alone, without undo or commit, before frame 5 starts.
    journal::Begin(5); // a journal that is on ends first
    EXPECT_NE(journal::SessionCount(), second);
    EXPECT_EQ(events, (std::vector<std::string>{"a.frame@1", "b.frame@1", "a.reset", "b.reset",
                                                "a.frame@5", "b.frame@5"}));
    journal::End();
}

TEST(JournalTest, OnlyTheThreadThatBeganIsTheJournalThread) {
    journal::Begin(1);
    // Starts as true, so the check fails unless the thread really stored false.
    bool other = true;
    std::thread([&] { other = journal::IsJournalThread(); }).join();
    EXPECT_FALSE(other);
    EXPECT_TRUE(journal::IsJournalThread());
    journal::End();
}

class MemoryJournalTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(memory::Reserve()); }
    // Ends a session that a test left open, so that it cannot reach the next test; without one,
    // End does nothing.
    void TearDown() override { journal::End(); }
    static uint32_t contiguous() { return memory::AllocateContiguous(0x1000, 0, 0xFFFFFFFF, 0); }
};

TEST_F(MemoryJournalTest, AnUnjournaledAllocationSurvivesTheRollbackOfItsFrame) {
    journal::Begin(200);
    journal::Advance(201);
    uint32_t kept = 0;
    {
        // While this object lives, the thread does not count as the journal thread, so the
        // allocation leaves no entry for the rollback to undo.
        const journal::Unjournaled off;
        EXPECT_FALSE(journal::IsJournalThread());
        kept = contiguous();
    }
    EXPECT_TRUE(journal::IsJournalThread());
    const uint32_t undone = contiguous();
    journal::Rollback(201);
    EXPECT_EQ(memory::ContiguousSize(kept), 0x1000u);
    EXPECT_EQ(memory::ContiguousSize(undone), 0u);
    journal::End();
    // No rollback or End gives this block back, so the test frees it itself.
    memory::FreeContiguous(kept);
}

TEST_F(MemoryJournalTest, RolledBackAllocationsAreFreeAgain) {
    const uint32_t before = contiguous();
    journal::Begin(100);
    journal::Advance(101);
    const uint32_t in_frame = contiguous();
    const uint32_t system = memory::AllocateSystem(64, 16);
    journal::Advance(102);
    const uint32_t later = contiguous();
    journal::Rollback(102); // the block of frame 101 stays
    EXPECT_EQ(memory::ContiguousSize(later), 0u);
    EXPECT_EQ(memory::ContiguousSize(in_frame), 0x1000u);
    // Now frame 101 goes as well, and with it both the contiguous and the system block made there.
    journal::Rollback(101);
    EXPECT_EQ(memory::ContiguousSize(in_frame), 0u);
    EXPECT_EQ(memory::SystemSize(system), 0u);
    EXPECT_EQ(memory::ContiguousSize(before), 0x1000u); // older than the journal
    // A frame that runs again must get the same addresses as the first time, or the replayed guest
    // would differ from the original run.
    EXPECT_EQ(contiguous(), in_frame);                  // handed out again, the same way
}

TEST_F(MemoryJournalTest, CommittedAllocationsAreNoLongerUndone) {
    journal::Begin(1);
    const uint32_t kept = contiguous();
    journal::Advance(2);
    const uint32_t undone = contiguous();
    journal::Commit(2); // frame 1 is final
    // Goes back to frame 1, yet only the block of frame 2 is undone, because the commit dropped
    // the entries of frame 1.
    journal::Rollback(1);
    EXPECT_EQ(memory::ContiguousSize(kept), 0x1000u);
    EXPECT_EQ(memory::ContiguousSize(undone), 0u);
}

TEST_F(MemoryJournalTest, FreedBlocksAreNotReusedBeforeCommit) {
    const uint32_t block = contiguous();
    const uint32_t system = memory::AllocateSystem(32, 16);
    journal::Begin(1);
    journal::Advance(2);
    memory::FreeContiguous(block);
    memory::FreeSystem(system);
    memory::FreeContiguous(block); // a second free while the first waits
    // The block keeps its size and its address stays taken while the free waits; a rollback could
    // not return it to the guest if someone else had got it meanwhile.
    EXPECT_EQ(memory::ContiguousSize(block), 0x1000u);
    EXPECT_NE(contiguous(), block);
    EXPECT_NE(memory::AllocateSystem(32, 16), system);
    journal::Rollback(2); // the restored guest owns the block again: the free is forgotten
    // Would carry out a free from frame 2 if the rollback had left one behind.
    journal::Commit(3);
    EXPECT_EQ(memory::ContiguousSize(block), 0x1000u);

    journal::Advance(3);
    memory::FreeContiguous(block);
    memory::FreeSystem(system);
    journal::Commit(3); // frame 3 can still be undone
    EXPECT_EQ(memory::ContiguousSize(block), 0x1000u);
    // Commit(4) makes frame 3 final, and only then do the two frees take effect.
    journal::Advance(4);
    journal::Commit(4);
    EXPECT_EQ(memory::ContiguousSize(block), 0u);
    EXPECT_EQ(memory::SystemSize(system), 0u);
}

TEST_F(MemoryJournalTest, EndCarriesOutDeferredFrees) {
    const uint32_t block = contiguous();
    journal::Begin(1);
    const uint32_t in_journal = contiguous();
    memory::FreeContiguous(block);
    journal::End();
    EXPECT_EQ(memory::ContiguousSize(block), 0u);
    EXPECT_EQ(memory::ContiguousSize(in_journal), 0x1000u); // kept: the journal is over
    journal::Begin(5);
    // Frame 1 is where the old session made in_journal, so a leftover entry would be undone here
    // and free the block.
    journal::Rollback(1); // a new session has no entries of the old one
    EXPECT_EQ(memory::ContiguousSize(in_journal), 0x1000u);
}

TEST_F(MemoryJournalTest, OtherThreadsAllocateAndFreeAtOnce) {
    const uint32_t shared = contiguous();
    journal::Begin(7);
    uint32_t from_other = 0;
    // The journal belongs to the thread that called Begin. Another thread's free takes effect at
    // once, and its allocation is not undone by the rollback. The join makes from_other ready to
    // read.
    std::thread([&] {
        from_other = contiguous();
        memory::FreeContiguous(shared);
    }).join();
    EXPECT_EQ(memory::ContiguousSize(shared), 0u);
    journal::Rollback(7);
    EXPECT_EQ(memory::ContiguousSize(from_other), 0x1000u);
}

} // namespace

namespace {

constexpr uint32_t PAGE = memory::PAGE_BYTES;

// A committed reservation made before the journal, filled with `fill`.
uint32_t committedRegion(uint32_t bytes, uint8_t fill) {
    // A base of 0 leaves the choice of address to AllocateVirtual, which writes it back. Called
    // while a journal is on, the reservation belongs to the current frame.
    uint32_t base = 0;
    uint32_t size = bytes;
    EXPECT_EQ(memory::AllocateVirtual(base, size, memory::MEM_RESERVE | memory::MEM_COMMIT,
                                      memory::PAGE_READWRITE),
              0u);
    std::memset(memory::GuestBase() + base, fill, bytes);
    return base;
}

uint32_t freeVirtual(uint32_t base, uint32_t size, uint32_t type) {
    return memory::FreeVirtual(base, size, type);
}

// Takes copies, so callers can pass expressions such as base + PAGE and do not see what
// AllocateVirtual writes back.
uint32_t commitVirtual(uint32_t base, uint32_t size) {
    return memory::AllocateVirtual(base, size, memory::MEM_COMMIT, memory::PAGE_READWRITE);
}

TEST_F(MemoryJournalTest, ReservationsOfARolledBackFrameAreReleased) {
    journal::Begin(1);
    journal::Advance(2);
    // Made in frame 2, so the rollback must release the reservation itself and not just decommit
    // its pages; the query below tells the two apart.
    const uint32_t base = committedRegion(3 * PAGE, 1);
    journal::Rollback(2);
    EXPECT_FALSE(memory::IsCommitted(base));
    memory::VirtualInfo info;
    ASSERT_EQ(memory::QueryVirtual(base, info), 0u);
    EXPECT_EQ(info.state, memory::MEM_FREE);
}

TEST_F(MemoryJournalTest, ReleasesWaitForTheirCommit) {
    const uint32_t base = committedRegion(2 * PAGE, 7);
    journal::Begin(1);
    journal::Advance(2);
    // Size 0 releases the whole reservation. From here on the guest gets the answers of a released
    // region, so a second release and a commit fail, although the pages and their bytes are kept
    // for a rollback.
    ASSERT_EQ(freeVirtual(base, 0, memory::MEM_RELEASE), 0u);
    EXPECT_TRUE(memory::IsCommitted(base, 2 * PAGE));                  // still there for a rollback
    EXPECT_EQ(freeVirtual(base, 0, memory::MEM_RELEASE), 0xC00000A0u); // released already
    EXPECT_EQ(commitVirtual(base, PAGE), 0xC0000018u);
    journal::Rollback(2);
    EXPECT_EQ(memory::GuestBase()[base], 7);
    // Works again because the rollback cancelled the first release. This one is from frame 2 and
    // takes effect with Commit(3).
    ASSERT_EQ(freeVirtual(base, 0, memory::MEM_RELEASE), 0u);
    journal::Advance(3);
    journal::Commit(3);
    EXPECT_FALSE(memory::IsCommitted(base));
}

TEST_F(MemoryJournalTest, ACommitAfterADeferredDecommitGetsZeroPagesThatStay) {
    const uint32_t base = committedRegion(3 * PAGE, 0xAB);
    uint8_t* m = memory::GuestBase();
    journal::Begin(1);
    journal::Advance(2);
    // Pages 1 and 2 are decommitted in frame 2, but only on record. Page 1 is committed again in
    // frame 3 and page 2 is not, so they must part ways once frame 2 is final.
    ASSERT_EQ(freeVirtual(base + PAGE, 2 * PAGE, memory::MEM_DECOMMIT), 0u);
    EXPECT_EQ(m[base + PAGE], 0xAB); // kept until frame 2 is final
    journal::Advance(3);
    // The page never really went away, so the commit has to clear it; otherwise the guest would
    // see the old 0xAB.
    ASSERT_EQ(commitVirtual(base + PAGE, PAGE), 0u);
    EXPECT_EQ(m[base + PAGE], 0); // what a decommit and a commit give
    EXPECT_EQ(m[base + 2 * PAGE], 0xAB);
    journal::Advance(4);
    journal::Commit(3); // the decommit is final, the commit of frame 3 is not
    EXPECT_TRUE(memory::IsCommitted(base + PAGE));
    EXPECT_FALSE(memory::IsCommitted(base + 2 * PAGE));
    EXPECT_TRUE(memory::IsCommitted(base));

    journal::Rollback(3); // frame 3 runs again and commits the page again
    // Dirties the page to show that the repeated commit clears it again, even though the decommit
    // of frame 2 is already final.
    m[base + PAGE] = 0xCD;
    ASSERT_EQ(commitVirtual(base + PAGE, PAGE), 0u);
    EXPECT_EQ(m[base + PAGE], 0);
    journal::Advance(4);
    journal::Commit(4);
    // Neither Commit(4) nor End may still carry out the old decommit on page 1, which is in use
    // again.
    journal::End();
    EXPECT_TRUE(memory::IsCommitted(base + PAGE));
    EXPECT_EQ(m[base], 0xAB);
}

TEST_F(MemoryJournalTest, EndCarriesOutDeferredDecommits) {
    const uint32_t base = committedRegion(2 * PAGE, 3);
    journal::Begin(1);
    // Covers only the first page, so the second must remain committed after End.
    ASSERT_EQ(freeVirtual(base, PAGE, memory::MEM_DECOMMIT), 0u);
    EXPECT_TRUE(memory::IsCommitted(base));
    journal::End();
    EXPECT_FALSE(memory::IsCommitted(base));
    EXPECT_TRUE(memory::IsCommitted(base + PAGE));
}

// The pool lives in the window the rollback engine restores: with the window's bytes put back as
// the engine does, a rolled-back frame leaves the game's pool exactly as it was.
TEST_F(MemoryJournalTest, PoolBlocksOfARolledBackFrameAreFreeAndTheirBytesAsBefore) {
    const auto inWindow = [](uint32_t address) {
        // One comparison checks both ends: an address below the window wraps to a huge unsigned
        // number and fails too.
        return address - memory::PHYSICAL_WINDOW < memory::PHYSICAL_BYTES;
    };
    const uint32_t kept = memory::AllocatePool(40);
    ASSERT_TRUE(inWindow(kept));
    uint8_t* base = memory::GuestBase();
    std::memset(base + kept, 0x5A, 40);

    journal::Begin(1);
    journal::Advance(2);
    // Copied at the start of frame 2, before its allocations and writes; the test uses this copy
    // to play the engine's part.
    std::vector<uint8_t> window(base + memory::PHYSICAL_WINDOW,
                                base + memory::PHYSICAL_WINDOW + memory::PHYSICAL_BYTES);
    const uint32_t made = memory::AllocatePool(100);
    const uint32_t large = memory::AllocatePool(100 * 1024); // an arena of its own
    ASSERT_TRUE(inWindow(made));
    ASSERT_TRUE(inWindow(large));
    std::memset(base + made, 0x11, 100);
    std::memset(base + kept, 0x22, 40);
    EXPECT_TRUE(memory::FreePool(kept));
    // A request for 40 bytes reports a size of 48.
    EXPECT_EQ(memory::PoolSize(kept), 48u); // the free waits for the frame's commit
    EXPECT_NE(memory::AllocatePool(40), kept);

    journal::Rollback(2);
    // The rollback undoes the allocations and the waiting free, but the contents come back only
    // with this copy: kept holds 0x22 before it and 0x5A after.
    std::memcpy(base + memory::PHYSICAL_WINDOW, window.data(), window.size());
    EXPECT_EQ(memory::PoolSize(made), 0u);
    EXPECT_EQ(memory::PoolSize(large), 0u);
    EXPECT_EQ(memory::ContiguousSize(large), 0u); // its arena is given back
    EXPECT_EQ(memory::PoolSize(kept), 48u);
    EXPECT_EQ(base[kept], 0x5A);
    EXPECT_EQ(memory::AllocatePool(100), made); // the frame runs again the same way

    EXPECT_FALSE(memory::FreePool(kept + 16)); // inside a block: no block starts there
    EXPECT_FALSE(memory::FreePool(0x00400000));
    // With the session over, the next free takes effect at once instead of waiting for a commit.
    journal::End();
    EXPECT_TRUE(memory::FreePool(kept));
    EXPECT_EQ(memory::PoolSize(kept), 0u);
}

} // namespace
