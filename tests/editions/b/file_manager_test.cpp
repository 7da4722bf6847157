/*
 * Tests draining the game's file manager, which means running its step until its command slot is
 * clear and the thread has no queued completion. A fake step clears the slot after a chosen number
 * of calls. DrainLoader is checked directly, then the pass loop with its limit, then the frame
 * hook that drains while the journal is on.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "host/clock/clock.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/journal.h"
#include "runtime/kernel/thread.h"
#include "runtime/training/game_adapter.h"
#include "tests/editions/b/edition_b_fixture.h"

extern "C" void sub_00022F90(X86Context&, uint8_t*);

namespace aio {
bool DrainPasses(X86Context& context);
}

namespace {

using edition_b::EditionBTest;
using edition_b::LogLines;
using guesttest::Pops;

// This word holds the address of the slot, not the command, so a rest test reads guest memory
// twice.
constexpr uint32_t COMMAND_SLOT_WORD = 0x0031CCCC;
constexpr uint32_t STEP = 0x001665A0;

// A command slot whose command the step takes: `steps_to_rest` steps clear it.
uint32_t g_slot = 0;
int g_steps_left = 0;
void fileManagerStep(X86Context& context, uint8_t*) {
    // command(3) leaves the slot set for two steps and clears it on the third.
    if (--g_steps_left <= 0) {
        guesttest::Put<uint32_t>(g_slot, 0);
    }
    guest::Pop(context, 0);
}

class FileManager : public EditionBTest {
protected:
    void SetUp() override {
        EditionBTest::SetUp();
        host::clock::InstallManualClock();
        fixture::SetFake(STEP, fileManagerStep);
        // The slot lies in guest memory that is set up for each test, so its address must be taken
        // and published again each time.
        g_slot = Contiguous(16);
        guesttest::Put(COMMAND_SLOT_WORD, g_slot);
    }
    void TearDown() override {
        host::clock::RemoveManualClock();
        EditionBTest::TearDown();
    }
    void command(int steps) {
        guesttest::Put<uint32_t>(g_slot, 1);
        g_steps_left = steps;
    }
    // Runs `body` on a thread with a kernel thread record and its own guest context.
    template <class Body>
    static void onGuestThread(Body body) {
        std::promise<void> done;
        auto thread = kernel::StartHostThread("drain", [&](X86Context& context) {
            body(context);
            done.set_value();
        });
        // Checked before the wait, because without a thread nothing would ever fulfil the promise.
        // The wait itself keeps the caller's locals alive while the body uses them by reference.
        ASSERT_NE(thread, nullptr);
        done.get_future().wait();
    }
};

TEST_F(FileManager, ADrainOfNoTimeAnswersWhetherTheManagerRests) {
    EXPECT_TRUE(GameAdapter::DrainLoader(guest.context, 0));
    command(1);
    EXPECT_FALSE(GameAdapter::DrainLoader(guest.context, 0));
    EXPECT_EQ(fixture::Calls(STEP), 0u) << "one rest test, no pass";
    EXPECT_TRUE(GameAdapter::DrainLoader(guest.context, 10));
    EXPECT_EQ(fixture::Calls(STEP), 1u);
    // A slot that cannot be read holds no command.
    guesttest::Put<uint32_t>(COMMAND_SLOT_WORD, 0x00FF0000);
    EXPECT_TRUE(GameAdapter::DrainLoader(guest.context, 0));
}

TEST_F(FileManager, AQueuedCompletionOnTheThreadKeepsItBusyUntilItRuns) {
    bool ran = false;
    // Each result starts at the opposite of what is expected, so a body that did not run fails the
    // test.
    bool at_rest = true, drained = false, queued_after = true;
    onGuestThread([&](X86Context& context) {
        kernel::Thread* self = kernel::CurrentThread();
        {
            // The queue is changed under the dispatcher lock, and the inner block releases the
            // lock before the drain starts.
            std::lock_guard hold(kernel::DispatcherLock());
            self->apcs.push_back(kernel::Apc{.host = [&] { ran = true; }});
        }
        at_rest = GameAdapter::DrainLoader(context, 0);
        drained = GameAdapter::DrainLoader(context, 10);
        queued_after = kernel::HasQueuedApcs(*self);
    });
    EXPECT_FALSE(at_rest);
    EXPECT_TRUE(drained);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(queued_after);
}

TEST_F(FileManager, PassesStopAfterTheirLimitWhileACommandStays) {
    // Far more steps than the pass limit. The loop must give up after 4096 steps and answer false,
    // and a later command of three steps must still succeed.
    command(1 << 30);
    EXPECT_FALSE(aio::DrainPasses(guest.context));
    EXPECT_EQ(fixture::Calls(STEP), 4096u);
    command(3);
    EXPECT_TRUE(aio::DrainPasses(guest.context));
}

TEST_F(FileManager, TheFrameHookDrainsOnlyOnTheJournalsThread) {
    command(2);
    guest.callHook(sub_00022F90, {}, Pops::Forwarded(0));
    EXPECT_EQ(fixture::Calls(STEP), 0u) << "journal off";
    journal::Begin(1);
    std::thread([] {
        GuestCall other;
        other.callHook(sub_00022F90, {}, Pops::Forwarded(0));
    }).join();
    EXPECT_EQ(fixture::Calls(STEP), 0u) << "another thread";
    guest.callHook(sub_00022F90, {}, Pops::Forwarded(0));
    journal::End();
    EXPECT_EQ(fixture::Calls(STEP), 2u);
    // The game's own function runs on all three calls, whether or not the hook drains.
    EXPECT_EQ(fixture::Calls(0x00022F90), 3u);
}

} // namespace
