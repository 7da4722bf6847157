/*
 * Exercises the rollback engine by writing marked words into guest memory, closing frames,
 * restoring to an earlier one and checking which words went back. Each fixture test starts with
 * frame 1 open. Writes made while it is open are logged under it, and restoring to frame N brings
 * back memory as it was before N's first write, so N has to be opened again before it is run
 * again. The later tests cover what is kept through a restore: other threads' writes, noted host
 * writes, host-state blocks and excluded bytes. Others check the switch between the two tracking
 * mechanisms and the wait for the renderer. Tests talk to the journal through two globals, since
 * its callbacks are registered once for the suite.
 */
#include "runtime/netplay/rollback/rollback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/write_watch/write_watch.h"
#include "runtime/files/file_system.h"
#include "runtime/gpu/d3d/hook_globals.h"
#include "runtime/gpu/device_state.h"
#include "runtime/gpu/threaded.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/journal.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/x86_context.h"
#include "tests/gpu/call_log_backend.h"

namespace {

constexpr uint32_t USER = 0x00400000;
constexpr uint32_t USER_PAGES = 16;
constexpr uint32_t STACK = 0x00600000;
constexpr uint32_t STACK_BYTES = 0x10000;
constexpr uint32_t WINDOW = 0x80000000;
// A second view of the memory at WINDOW: a word written at ALIAS + x is read back at WINDOW + x,
// so a write through either one has to be logged for both.
constexpr uint32_t ALIAS = 0xF0000000;

// Turns a guest address into a host pointer without any check. A store through it is a plain
// memory write, so the engine learns of it from the page tracking alone and not from a runtime
// call.
uint8_t* Host(uint32_t address) {
    return memory::GuestBase() + address;
}

uint32_t Word(uint32_t address) {
    uint32_t value = 0;
    std::memcpy(&value, Host(address), sizeof(value));
    return value;
}

void SetWord(uint32_t address, uint32_t value) {
    std::memcpy(Host(address), &value, sizeof(value));
}

// This run's tracking scheme: the kernel's write watch, or mprotect when BRUX_ROLLBACK_TRACKING
// asks for it (ctest runs every test both ways).
bool ForcedProtection() {
    // Only the exact text "mprotect" selects protection. With the variable unset or holding
    // anything else, the tests expect the write watch.
    const char* value = std::getenv("BRUX_ROLLBACK_TRACKING");
    return value != nullptr && std::string(value) == "mprotect";
}

std::string ExpectedMechanism() {
    return ForcedProtection() ? "mprotect" : "userfaultfd";
}

// The write-watch run of a kernel without the watch has nothing to test.
#define SKIP_WITHOUT_THE_SCHEME()                                                                  \
    do {                                                                                           \
        std::string why;                                                                           \
        if (!ForcedProtection() && !host::write_watch::Available(&why)) {                          \
            GTEST_SKIP() << "no write watch on this kernel: " << why;                              \
        }                                                                                          \
    } while (0)

// Runs `body` on a second thread counted as one of the game's threads, as the kernel tells the
// engine when the game starts and ends one.
void OnGameThread(const std::function<void()>& body) {
    // The count goes up before the thread starts and down only after it is joined, so the whole
    // body runs while a game thread is counted. The join also makes the order of writes fixed:
    // whatever the caller writes next comes after the body's writes.
    rollback::OnGuestThreads(1);
    std::thread(body).join();
    rollback::OnGuestThreads(0);
}

// Commits seen by the journal, to check that dropped logs commit it.
std::vector<uint32_t> g_commits;
// Called by the journal's rollback, which a restore makes before it writes pages back.
std::function<void()> g_on_journal_rollback;

class RollbackTest : public ::testing::Test {
protected:
    // Guest space is reserved and the journal part registered once for all tests of the suite. The
    // callbacks therefore outlive any one test and reach it only through the globals, and the undo
    // hook is checked first because most tests leave it empty.
    static void SetUpTestSuite() {
        ASSERT_TRUE(memory::Reserve());
        journal::Part part;
        part.commit = [](uint32_t frame) { g_commits.push_back(frame); };
        part.undo = [](uint32_t) {
            if (g_on_journal_rollback) {
                g_on_journal_rollback();
            }
        };
        journal::Register(part);
    }

    void SetUp() override {
        // A skip here returns from SetUp, and GoogleTest then leaves out the test body but still
        // runs TearDown, so Disarm is also called when nothing was armed.
        SKIP_WITHOUT_THE_SCHEME();
        ASSERT_TRUE(memory::Commit(USER, USER_PAGES * memory::PAGE_BYTES, memory::PAGE_READWRITE));
        ASSERT_TRUE(memory::Commit(STACK, STACK_BYTES, memory::PAGE_READWRITE));
        // Zeroed before arming, so the clearing belongs to no frame's log and zero is the value
        // that a restore to frame 1 must bring back.
        std::memset(Host(USER), 0, USER_PAGES * memory::PAGE_BYTES);
        context.esp = STACK + STACK_BYTES - 0x100;
        g_commits.clear();
        // Arming opens frame 1 itself, which is why the tests write straight away and call
        // NextFrame only from frame 2 on.
        ASSERT_TRUE(rollback::Arm(context, 1));
        ASSERT_EQ(rollback::TrackingMechanism(), ExpectedMechanism());
    }

    void TearDown() override {
        rollback::Disarm();
        memory::Decommit(USER, USER_PAGES * memory::PAGE_BYTES);
        memory::Decommit(STACK, STACK_BYTES);
        // The window is not decommitted like the other ranges, so its first megabyte is cleared by
        // hand for the next test. This comes after Disarm, when writes are no longer tracked. A
        // test that writes beyond WINDOW + 0xFFFFF would leave its values behind.
        std::memset(Host(WINDOW), 0, 1 << 20);
    }

    // Closing has to come first, as it ends the log of the running frame; writes made after the
    // open are logged under the new number.
    void NextFrame(uint32_t frame) {
        rollback::CloseFrame();
        rollback::OpenFrame(frame, context);
    }

    X86Context context;
};

TEST_F(RollbackTest, RestoreBringsEveryKeptFrameBack) {
    // Frame f writes the value f into a few pages (user space, the window, the stack).
    const uint32_t addresses[] = {USER + 8, USER + 0x3000, WINDOW + 0x2000, STACK + 0x100};
    for (uint32_t frame = 1; frame <= 6; ++frame) {
        if (frame > 1) {
            NextFrame(frame);
        }
        for (const uint32_t address : addresses) {
            SetWord(address, frame);
        }
    }
    rollback::CloseFrame();
    // Restoring to 5 undoes frames 6 and 5 and leaves the 4 that frame 4 wrote. Frame 5 is then
    // run again without writes, so the restore to 3 goes through an empty log before it undoes 4
    // and 3 and leaves 2.
    for (const uint32_t back : {5u, 3u}) {
        ASSERT_TRUE(rollback::RestoreFrame(back, context));
        for (const uint32_t address : addresses) {
            EXPECT_EQ(Word(address), back - 1) << std::hex << address;
        }
        rollback::OpenFrame(back, context);
        rollback::CloseFrame();
    }
    EXPECT_EQ(rollback::OldestFrame(), 1u);
    // Frame 40 was never opened, so there is no log to go back to and the restore reports failure.
    EXPECT_FALSE(rollback::RestoreFrame(40, context));
    const rollback::Stats stats = rollback::GetStats();
    EXPECT_GT(stats.faults, 0u);
    // Each fault copied one whole 4096-byte page, however few bytes were written to it.
    EXPECT_EQ(stats.bytes_logged, stats.faults * 4096);
}

TEST_F(RollbackTest, APageWrittenEveryFrameThroughEitherViewComesBackFromEveryKeptFrame) {
    // One window page written each frame through the view of the frame's parity, and a user page;
    // then frames run again after a restore, and restores to frames before and after it.
    const uint32_t page = 0x7000;
    const auto write = [&](uint32_t frame, uint32_t value) {
        // Odd frames write through the window and even ones through the alias, so neighbouring
        // logs hold the same page reached by different views.
        SetWord((frame % 2 ? WINDOW : ALIAS) + page, value);
        SetWord(USER + 0x20, value);
    };
    for (uint32_t frame = 1; frame <= 6; ++frame) {
        if (frame > 1) {
            NextFrame(frame);
        }
        write(frame, frame);
    }
    rollback::CloseFrame();
    ASSERT_TRUE(rollback::RestoreFrame(4, context));
    EXPECT_EQ(Word(WINDOW + page), 3u);
    EXPECT_EQ(Word(USER + 0x20), 3u);
    rollback::OpenFrame(4, context);
    // The second run of frame 4 writes only the window page. The user word therefore keeps frame
    // 3's value, which is why the restore to 5 expects 40 in one place and 3 in the other.
    SetWord(ALIAS + page, 40);
    NextFrame(5);
    write(5, 50);
    rollback::CloseFrame();
    ASSERT_TRUE(rollback::RestoreFrame(5, context));
    EXPECT_EQ(Word(WINDOW + page), 40u) << "a write after a restore is tracked";
    EXPECT_EQ(Word(USER + 0x20), 3u);
    rollback::OpenFrame(5, context);
    rollback::CloseFrame();
    // Goes back over an empty frame 5, the second run of frame 4 and the first runs of 3 and 2:
    // the window word passes from 40 to 3, then 2, then 1.
    ASSERT_TRUE(rollback::RestoreFrame(2, context));
    EXPECT_EQ(Word(ALIAS + page), 1u);
    EXPECT_EQ(Word(USER + 0x20), 1u);
}

TEST_F(RollbackTest, RestoreToTheOldestLeavesNoLogAndPendingWritesGoToTheNextOne) {
    SetWord(USER, 1);
    NextFrame(2);
    SetWord(USER, 2);
    rollback::CloseFrame();
    ASSERT_TRUE(rollback::RestoreFrame(1, context));
    EXPECT_EQ(Word(USER), 0u);
    // Restoring to the oldest frame uses up all the logs, and the oldest frame is then reported as
    // 0.
    EXPECT_EQ(rollback::OldestFrame(), 0u);
    SetWord(USER + 4, 7); // between the restore and the open: kept for the next log
    rollback::OpenFrame(1, context);
    SetWord(USER, 1);
    rollback::CloseFrame();
    ASSERT_TRUE(rollback::RestoreFrame(1, context));
    // The 7 was written while no frame was open, yet it is undone with frame 1: the page's copy in
    // the new log dates from before that write.
    EXPECT_EQ(Word(USER + 4), 0u);
    EXPECT_EQ(Word(USER), 0u);
}

// Sixteen logs are kept. Frames 1 to 16 fit and commit nothing; frame 17 pushes out frame 1, and
// the journal is told 2, the oldest frame that can still be restored. Frame 1 can then no longer
// be reached.
TEST_F(RollbackTest, SeventeenLogsDropTheOldestAndCommitTheJournal) {
    for (uint32_t frame = 2; frame <= 16; ++frame) {
        NextFrame(frame);
    }
    rollback::CloseFrame();
    EXPECT_TRUE(g_commits.empty());
    rollback::OpenFrame(17, context);
    rollback::CloseFrame();
    EXPECT_EQ(rollback::OldestFrame(), 2u);
    EXPECT_EQ(g_commits, std::vector<uint32_t>{2});
    EXPECT_FALSE(rollback::RestoreFrame(1, context));
}

TEST_F(RollbackTest, AliasWriteIsLoggedAtTheLowAddress) {
    SetWord(ALIAS + 0x5000, 0x1234);
    EXPECT_EQ(Word(WINDOW + 0x5000), 0x1234u);
    SetWord(WINDOW + 0x5004, 0x5678); // the same page: already writable in both views
    rollback::CloseFrame();
    ASSERT_TRUE(rollback::RestoreFrame(1, context));
    EXPECT_EQ(Word(WINDOW + 0x5000), 0u);
    EXPECT_EQ(Word(ALIAS + 0x5004), 0u);
    // Two writes through two views of one page cost a single fault, so the first must have opened
    // the page in both views and made the only copy.
    EXPECT_EQ(rollback::GetStats().faults, 1u);
}

TEST_F(RollbackTest, ForeignWritesSurviveRestores) {
    // Another thread's first write to a window page the main thread never wrote makes the page
    // foreign; below the window only its 8 bytes are kept, the rest of the page rolls back.
    NextFrame(2);
    SetWord(USER + 0x100, 5);
    OnGameThread([] {
        SetWord(WINDOW + 0x9000, 0xAAAA);
        SetWord(USER + 0x1200, 0xBBBB);
        SetWord(USER + 0x1204, 0xCCCC);
    });
    // The main thread writes to the window page after the other thread has made it foreign, so
    // this value stays too. In the user page written below, only the other thread's own bytes are
    // exempt and the 6 is undone.
    SetWord(WINDOW + 0x9008, 0xDDDD);
    SetWord(USER + 0x1100, 6);
    rollback::CloseFrame();
    ASSERT_TRUE(rollback::RestoreFrame(2, context));
    EXPECT_EQ(Word(WINDOW + 0x9000), 0xAAAAu);
    EXPECT_EQ(Word(WINDOW + 0x9008), 0xDDDDu) << "a foreign page is never restored";
    EXPECT_EQ(Word(USER + 0x1200), 0xBBBBu);
    EXPECT_EQ(Word(USER + 0x1204), 0xCCCCu);
    EXPECT_EQ(Word(USER + 0x1100), 0u);
    EXPECT_EQ(Word(USER + 0x100), 0u);
    // Only the window page counts as foreign; the user page with 8 kept bytes does not.
    EXPECT_EQ(rollback::GetStats().foreign_pages, 1u);

    uint8_t page[4096];
    std::memset(page, 0xFF, sizeof(page));
    // Clears the foreign bytes in a copy of the page, leaving the rest as it was. The other thread
    // wrote at USER + 0x1200 and USER + 0x1204, so offsets 0x200 to 0x207 become zero and their
    // neighbours stay 0xFF.
    rollback::MaskForeignBytes(USER + 0x1000, page);
    EXPECT_EQ(page[0x1FF], 0xFF);
    for (uint32_t i = 0x200; i < 0x208; ++i) {
        EXPECT_EQ(page[i], 0) << i;
    }
    EXPECT_EQ(page[0x208], 0xFF);
}

TEST_F(RollbackTest, HostWritesAndNotedWrites) {
    struct Case {
        const char* name;
        bool other_thread;
        bool noted;
        uint32_t expected_after_restore;
        bool main_wrote_first = false; // the page's copy is from before this write too
        bool guest_access = false;     // a plain runtime write through guest_access
    };
    const Case cases[] = {
        {"file read on the main thread rolls back", false, false, 0},
        {"file read on another thread is foreign", true, false, 0x77},
        {"noted runtime write survives", false, true, 0x77},
        {"file read after the main thread's write rolls both back", false, false, 0, true},
        {"runtime write on another thread survives", true, false, 0x77, false, true},
        {"runtime write on the main thread rolls back", false, false, 0, false, true},
    };
    uint32_t frame = 1;
    for (const Case& c : cases) {
        NextFrame(++frame);
        // Cases are 16 bytes apart in the same page: frame 2 uses USER + 0x8020 and frame 3 uses
        // USER + 0x8030. A word that one case keeps must therefore not disturb the page's rollback
        // in the next.
        const uint32_t address = USER + 0x8000 + frame * 0x10;
        if (c.main_wrote_first) {
            SetWord(address + 8, 0x66);
        }
        const auto write = [&] {
            if (c.noted) {
                SetWord(address, 0x77);
                // The note follows the plain write and covers just its 4 bytes, which turns a
                // main-thread write that would roll back into one that is kept.
                rollback::NoteHostWrite(address, 4);
            } else if (c.guest_access) {
                ASSERT_TRUE(guest::Write32(address, 0x77));
            } else {
                const uint32_t value = 0x77;
                ASSERT_TRUE(files::WriteGuest(address, &value, sizeof(value)));
            }
        };
        if (c.other_thread) {
            // This thread is not announced through OnGuestThreads. Its writes go through runtime
            // functions, and those alone have to mark the bytes as another thread's.
            std::thread(write).join();
        } else {
            write();
        }
        rollback::CloseFrame();
        ASSERT_TRUE(rollback::RestoreFrame(frame, context)) << c.name;
        EXPECT_EQ(Word(address), c.expected_after_restore) << c.name;
        EXPECT_EQ(Word(address + 8), 0u) << c.name;
        // A restore leaves no frame open, so the frame is opened again for the next case's
        // NextFrame to close.
        rollback::OpenFrame(frame, context);
    }
    rollback::OnHostWrite(USER, 0); // nothing
}

TEST_F(RollbackTest, CaptureNamesTheWrittenPages) {
    rollback::SetCapture(true);
    // The range ends where the window begins, so the write to WINDOW below is tracked but left out
    // of the captured pages.
    rollback::SetCaptureRange(0, 0x80000000);
    NextFrame(2);
    SetWord(USER + 0x2000, 9);
    SetWord(WINDOW, 9);
    rollback::CloseFrame();
    std::vector<uint32_t> pages;
    std::vector<uint8_t> after, before;
    // Gives the page addresses with their contents after and before the frame, 4096 bytes for each
    // page. The first byte is the low byte of the word written, hence 9 after and 0 before.
    rollback::GetFramePages(pages, after, &before);
    rollback::SetCapture(false);
    ASSERT_EQ(pages, std::vector<uint32_t>{USER + 0x2000});
    ASSERT_EQ(after.size(), 4096u);
    EXPECT_EQ(after[0], 9);
    EXPECT_EQ(before[0], 0);
}

TEST_F(RollbackTest, CommitsAndDecommitsChangeWhatIsTracked) {
    const uint32_t fresh = 0x00700000;
    ASSERT_TRUE(memory::Commit(fresh, 4096, memory::PAGE_READWRITE));
    SetWord(fresh, 3); // tracked since its commit
    rollback::CloseFrame();
    ASSERT_TRUE(rollback::RestoreFrame(1, context));
    EXPECT_EQ(Word(fresh), 0u);
    rollback::OpenFrame(1, context);
    memory::Decommit(fresh, 4096);
    // The window is tracked from arming on, so a commit notice for it must not disturb that: the
    // write that follows still has to be logged and undone.
    rollback::OnCommit(WINDOW, 4096, false); // the window is ignored
    SetWord(WINDOW + 0x100, 1);
    rollback::CloseFrame();
    ASSERT_TRUE(rollback::RestoreFrame(1, context));
    EXPECT_EQ(Word(WINDOW + 0x100), 0u);
}

TEST_F(RollbackTest, TheSystemRangeIsTrackedWithItsForeignRule) {
    // Blocks of the system range (stacks, thread blocks, system memory), committed before arming
    // and after it.
    rollback::Disarm();
    // Both blocks must exist before Arm is called, as that is when the host-state block is set
    // apart from what is tracked. The block allocated after arming has to be picked up through its
    // commit instead.
    const uint32_t before_arming = memory::AllocateSystem(2 * 4096, 4096);
    const uint32_t host_state = memory::AllocateHostState(2 * 4096, 4096);
    ASSERT_NE(before_arming, 0u);
    ASSERT_NE(host_state, 0u);
    ASSERT_TRUE(rollback::Arm(context, 1));
    const uint32_t after_arming = memory::AllocateSystem(64 * 4096, 4096);
    ASSERT_NE(after_arming, 0u);
    struct Case {
        const char* name;
        uint32_t address;
        bool other_thread;
        uint32_t expected_after_restore;
    };
    const Case cases[] = {
        {"a block committed before arming rolls back", before_arming + 0x10, false, 0},
        {"a block committed after arming rolls back", after_arming + 0x3010, false, 0},
        {"another thread's page stays foreign", after_arming + 0x8010, true, 0x55},
        {"a host-state block is left alone", host_state + 0x1010, false, 0x55},
    };
    uint32_t frame = 1;
    for (const Case& c : cases) {
        NextFrame(++frame);
        const auto write = [&] { SetWord(c.address, 0x55); };
        if (c.other_thread) {
            OnGameThread(write);
        } else {
            write();
        }
        SetWord(c.address + 4, 0x66); // the main thread after the other one
        rollback::CloseFrame();
        ASSERT_TRUE(rollback::RestoreFrame(frame, context)) << c.name;
        EXPECT_EQ(Word(c.address), c.expected_after_restore) << c.name;
        // The second word shares its page with the first. Where the page rolls back it returns to
        // 0; in a foreign or host-state page the main thread's 0x66 stays as well.
        EXPECT_EQ(Word(c.address + 4), c.expected_after_restore == 0 ? 0u : 0x66u) << c.name;
        rollback::OpenFrame(frame, context);
    }
    EXPECT_EQ(rollback::GetStats().foreign_pages, 1u);
    rollback::Disarm();
    memory::FreeSystem(before_arming);
    memory::FreeSystem(host_state);
    memory::FreeSystem(after_arming);
    EXPECT_TRUE(memory::HostStateBlocks().empty());
    ASSERT_TRUE(rollback::Arm(context, 1));
}

// A renderer whose clears wait at a gate and read a guest word when they are replayed.
class GatedRenderer : public gpu::testing::CallLogBackend {
public:
    explicit GatedRenderer(uint32_t watched) : m_watched(watched) {}
    void Clear(const gpu::DeviceState& state, uint32_t n, const int32_t* rects, uint32_t flags,
               uint32_t colour, float z, uint32_t stencil) override {
        CallLogBackend::Clear(state, n, rects, flags, colour, z, stencil);
        std::unique_lock hold(m_lock);
        m_signal.wait(hold, [&] { return m_open; });
        // The word is read only once the gate is open, so the value shows what guest memory held
        // at that moment. It is stored before the replayed flag, so whoever sees the flag set can
        // rely on it.
        seen = guest::ReadOr<uint32_t>(m_watched);
        replayed = true;
    }
    void Open() {
        {
            // The flag changes under the lock, so a waiter cannot miss the signal between testing
            // the flag and going to sleep. The gate never closes again, and opening it twice does
            // no harm.
            std::lock_guard hold(m_lock);
            m_open = true;
        }
        m_signal.notify_all();
    }

    std::atomic<uint32_t> seen{0};
    std::atomic<bool> replayed{false};

private:
    uint32_t m_watched;
    std::mutex m_lock;
    std::condition_variable m_signal;
    bool m_open = false;
};

TEST_F(RollbackTest, ARestoreWaitsForTheRendererBeforeWritingPagesBack) {
    auto inner = std::make_unique<GatedRenderer>(USER + 0x40);
    // Taken before the recorder gets ownership. Moving the unique_ptr does not move the object, so
    // the reference holds until the recorder is destroyed at the end of the test.
    GatedRenderer& gated = *inner;
    auto recorder = std::make_unique<gpu::Threaded>(std::move(inner));
    ASSERT_TRUE(gpu::SetRenderer(recorder.get()));
    rollback::Disarm(); // host-state blocks are left alone from the next arming on
    ASSERT_TRUE(rollback::Arm(context, 1));
    SetWord(USER + 0x40, 1);
    NextFrame(2);
    SetWord(USER + 0x40, 2);
    // The recorder's staging ring is host state: a restore leaves it alone.
    const uint32_t ring = recorder->StagingBase();
    SetWord(ring + 0x2000, 0x99);
    gpu::DeviceState state;
    gpu::ResetDeviceState(state);
    recorder->Clear(state, 0, nullptr, 1, 0, 1.0f, 0);
    bool replayed_at_rollback = false;
    // Runs inside RestoreFrame, before pages are written back, and records whether the queued
    // clear had finished by then. It captures locals by reference, so it has to be removed before
    // the test returns.
    g_on_journal_rollback = [&] {
        replayed_at_rollback = gated.replayed.load();
        gated.Open(); // never left waiting when the restore did not wait
    };
    // The gate opens while the restore waits; a restore that did not wait finds it closed.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gated.Open();
    });
    rollback::CloseFrame();
    ASSERT_TRUE(rollback::RestoreFrame(2, context));
    opener.join();
    recorder->BlockUntilIdle();
    g_on_journal_rollback = nullptr;
    EXPECT_TRUE(replayed_at_rollback);
    // The clear belongs to frame 2 and must see that frame's 2. Reading 1 would mean that the
    // restore had put the old page back under a renderer still at work.
    EXPECT_EQ(gated.seen.load(), 2u) << "the clear ran after the page was written back";
    EXPECT_EQ(Word(USER + 0x40), 1u);
    EXPECT_EQ(Word(ring + 0x2000), 0x99u);
    rollback::OpenFrame(2, context);
    // The renderer was registered as a raw pointer while the test kept ownership, so it is taken
    // out of use before it is destroyed.
    EXPECT_EQ(gpu::TakeRenderer(), recorder.get());
    recorder.reset();
}

TEST_F(RollbackTest, AGameThreadSwitchesToProtectionUntilAFrameClosesWithoutIt) {
    if (ForcedProtection()) {
        GTEST_SKIP() << "the write watch's run only";
    }
    SetWord(USER + 0x10, 1); // first writes: from the next frame on the watch has these pages
    SetWord(WINDOW + 0x3000, 1);
    NextFrame(2);
    SetWord(USER + 0x10, 2);     // seen only by the watch so far
    SetWord(WINDOW + 0x3000, 2); // likewise, in the window
    // Announcing a game thread in mid-frame switches the mechanism at once. The writes of 2 that
    // only the watch has seen must be carried into frame 2's log, or the restore to 2 could not
    // bring back 1.
    rollback::OnGuestThreads(1);
    EXPECT_STREQ(rollback::TrackingMechanism(), "mprotect");
    SetWord(USER + 0x14, 3); // the page was logged by the switch: a fault, no new copy
    std::thread([] { SetWord(WINDOW + 0xA000, 0xAAAA); }).join();
    rollback::OnGuestThreads(0);
    EXPECT_STREQ(rollback::TrackingMechanism(), "mprotect") << "until the frame's close";
    SetWord(USER + 0x2010, 4);
    NextFrame(3);
    EXPECT_STREQ(rollback::TrackingMechanism(), "userfaultfd");
    SetWord(USER + 0x10, 5);
    SetWord(WINDOW + 0x3000, 5);
    NextFrame(4);
    SetWord(USER + 0x10, 6); // the watch's again
    rollback::CloseFrame();
    ASSERT_TRUE(rollback::RestoreFrame(3, context));
    EXPECT_EQ(Word(USER + 0x10), 2u);
    // A second restore directly after the first, with no frame opened between: the first undid
    // frames 4 and 3, and this one undoes frame 2.
    ASSERT_TRUE(rollback::RestoreFrame(2, context));
    EXPECT_EQ(Word(USER + 0x10), 1u);
    EXPECT_EQ(Word(USER + 0x14), 0u);
    EXPECT_EQ(Word(USER + 0x2010), 0u);
    EXPECT_EQ(Word(WINDOW + 0x3000), 1u);
    EXPECT_EQ(Word(WINDOW + 0xA000), 0xAAAAu) << "the game thread's page is foreign";
    EXPECT_EQ(rollback::GetStats().foreign_pages, 1u);
}

TEST_F(RollbackTest, GuestCodeOnAnotherThreadKeepsMprotectUntilTheNextArming) {
    if (ForcedProtection()) {
        GTEST_SKIP() << "the write watch's run only";
    }
    rollback::OnGuestCall(); // the main thread: nothing changes
    EXPECT_STREQ(rollback::TrackingMechanism(), "userfaultfd");
    SetWord(USER + 0x10, 1);
    // The thread is not counted through OnGuestThreads; the guest call from a thread other than
    // the main one is what forces the switch. The earlier write of 1 still has to be in frame 1's
    // log afterwards.
    std::thread([] {
        rollback::OnGuestCall();
        SetWord(WINDOW + 0x6000, 0xAAAA); // as the guest code would
    }).join();
    EXPECT_STREQ(rollback::TrackingMechanism(), "mprotect");
    // Closing a frame brings the watch back after a counted game thread has ended, but not here:
    // protection stays until Disarm and a new Arm.
    NextFrame(2);
    EXPECT_STREQ(rollback::TrackingMechanism(), "mprotect");
    rollback::CloseFrame();
    ASSERT_TRUE(rollback::RestoreFrame(1, context));
    EXPECT_EQ(Word(USER + 0x10), 0u);
    EXPECT_EQ(Word(WINDOW + 0x6000), 0xAAAAu);
    rollback::OpenFrame(1, context);
    rollback::Disarm();
    ASSERT_TRUE(rollback::Arm(context, 1));
    EXPECT_STREQ(rollback::TrackingMechanism(), "userfaultfd");
}

// Does not use the fixture, because it checks the unarmed state and arms by itself. It writes only
// to the window, so it needs no user or stack pages.
TEST(RollbackArmTest, ArmingTwiceChangesNothingAndNoGuestSpaceFails) {
    SKIP_WITHOUT_THE_SCHEME();
    ASSERT_TRUE(memory::Reserve());
    X86Context context;
    EXPECT_FALSE(rollback::IsArmed());
    ASSERT_TRUE(rollback::Arm(context, 5));
    EXPECT_EQ(rollback::TrackingMechanism(), ExpectedMechanism());
    // Arming while armed succeeds but keeps the first call's frame, so the oldest frame is 5 and
    // not 9.
    EXPECT_TRUE(rollback::Arm(context, 9));
    EXPECT_EQ(rollback::OldestFrame(), 5u);
    rollback::Exclude(WINDOW + 0x40000, 16); // only from the next arming
    rollback::CloseFrame();
    rollback::OpenFrame(6, context);
    SetWord(WINDOW + 0x40000, 1);
    rollback::CloseFrame();
    ASSERT_TRUE(rollback::RestoreFrame(6, context));
    // The exclusion was asked for while armed and is not in force yet, so the 1 is still rolled
    // back.
    EXPECT_EQ(Word(WINDOW + 0x40000), 0u);
    rollback::Disarm();
    EXPECT_FALSE(rollback::IsArmed());
    SetWord(WINDOW + 0x40000, 2); // writable again

    ASSERT_TRUE(rollback::Arm(context, 1));
    // The same address after a new arming: its 16 excluded bytes now keep the 3, although the
    // frame was restored.
    SetWord(WINDOW + 0x40000, 3);
    rollback::CloseFrame();
    ASSERT_TRUE(rollback::RestoreFrame(1, context));
    EXPECT_EQ(Word(WINDOW + 0x40000), 3u) << "excluded bytes are never rolled back";
    EXPECT_EQ(Word(WINDOW + 0x40010), 0u);
    rollback::Disarm();
}

} // namespace
