// A rollback puts a timer back as the journal thread found it: armed or not, with its due time,
// period and DPC, as well as its signal state.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "runtime/kernel/clock.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/journal.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/object_status.h"
#include "runtime/kernel/timers.h"
#include "tests/kernel_objects/test_support.h"

namespace kernel {
namespace {

// Guest clock in nanoseconds that moves only when a test adds to it. It is atomic, so a timer
// thread may read it through TestSource while a test moves it.
std::atomic<uint64_t> g_guest_ns{0};

uint64_t TestSource() {
    return g_guest_ns.load();
}

// Negative because a negative due time counts from now: 5 * MS is -50'000 units of 100 ns, which
// is 5 ms.
constexpr int64_t MS = -10'000; // one millisecond from now, in relative 100 ns units

class TimerJournal : public ::testing::Test {
protected:
    // The clock is set before the source is installed, so the first reading is 1 s and not what
    // the previous test left.
    void SetUp() override {
        ASSERT_TRUE(memory::Reserve());
        g_guest_ns = 1'000'000'000;
        SetTimeSource(TestSource);
    }
    // The journal ends before the cancels, so they are not recorded as part of a frame. A test may
    // have ended the journal already; this second End() must do no harm.
    void TearDown() override {
        journal::End();
        // Nothing may fire once the test's timers are gone.
        for (const auto& timer : timers) {
            CancelTimer(timer);
        }
        SetTimeSource(nullptr);
    }

    std::shared_ptr<Timer> make() { return timers.emplace_back(MakeTimer(true)); }

    // Takes the snapshot under the dispatcher lock and returns it by value, so it can be compared
    // after the lock is released.
    static TimerArming arming(const Timer& timer) {
        std::lock_guard guard(DispatcherLock());
        return ArmingLocked(timer);
    }
    static int32_t state(const Timer& timer) {
        std::lock_guard guard(DispatcherLock());
        return timer.signal_state;
    }

    std::vector<std::shared_ptr<Timer>> timers;
};

// Due times are compared exactly, which works because no caller moves the clock between its two
// snapshots.
void ExpectSameArming(const TimerArming& actual, const TimerArming& expected) {
    EXPECT_EQ(actual.armed, expected.armed);
    EXPECT_EQ(actual.due_ns, expected.due_ns);
    EXPECT_EQ(actual.period_ms, expected.period_ms);
    EXPECT_EQ(actual.dpc, expected.dpc);
}

TEST_F(TimerJournal, RollbackPutsBackTheArmingTheFramesChanged) {
    using Step = std::function<void(const std::shared_ptr<Timer>&)>;
    const Step none = [](const auto&) {};
    // The two set steps differ in due time, period and last argument, so a rollback that misses
    // one of these values shows up in the "set again" case.
    const Step set_periodic = [](const auto& timer) { SetTimer(timer, 1000 * MS, 50, 0); };
    const Step set_once = [](const auto& timer) { SetTimer(timer, 5 * MS, 0, 0x2000); };
    const Step cancel = [](const auto& timer) { CancelTimer(timer); };
    struct Case {
        const char* name;
        Step before;              // before the journal begins
        std::vector<Step> frames; // one step in each of frames 2, 3, ...
    };
    const Case cases[] = {
        {"set", none, {set_once}},
        {"set again", set_periodic, {set_once}},
        {"cancelled", set_periodic, {cancel}},
        {"set, then cancelled a frame later", none, {set_once, cancel}},
        {"cancelled, then set a frame later", set_periodic, {cancel, set_once}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto timer = make();
        c.before(timer);
        const TimerArming before = arming(*timer);
        const int32_t state_before = state(*timer);

        // Frame 1 stays without changes and the steps start in frame 2, so Rollback(2) has to undo
        // them all. In the last case frame 2 cancels and frame 3 sets 5 ms; the result must be the
        // periodic arming from before frame 2, not the cancelled state between the two.
        journal::Begin(1);
        uint32_t frame = 2;
        for (const Step& step : c.frames) {
            journal::Advance(frame++);
            step(timer);
        }
        journal::Rollback(2);
        ExpectSameArming(arming(*timer), before);
        EXPECT_EQ(state(*timer), state_before);
        journal::End();
    }
}

TEST_F(TimerJournal, TimerArmedAgainByARollbackFiresAtItsOldDueTime) {
    const auto timer = make();
    SetTimer(timer, 1000 * MS, 0, 0);
    journal::Begin(1);
    journal::Advance(2);
    ASSERT_TRUE(CancelTimer(timer));
    journal::Rollback(2);
    // The timer was set for 1000 ms at clock 1'000'000'000. This step reaches 1'999'000'000, 1 ms
    // short, and the next one lands exactly on the due time.
    g_guest_ns += 999'000'000;
    const std::shared_ptr<Object> object = timer;
    // A zero timeout makes the wait a plain query: it returns at once, and STATUS_TIMEOUT means
    // not signalled yet.
    const int64_t poll = 0;
    EXPECT_EQ(WaitForObjects({&object, 1}, false, &poll, false), STATUS_TIMEOUT);
    g_guest_ns += 1'000'000;
    EXPECT_TRUE(testing::EventuallyLocked([&] { return timer->signal_state == 1; }));
    EXPECT_FALSE(arming(*timer).armed) << "a one-shot timer disarms when it fires";
}

TEST_F(TimerJournal, RollbackOfAFiredTimerDisarmsAndClearsIt) {
    const auto timer = make();
    journal::Begin(1);
    journal::Advance(2);
    SetTimer(timer, 20 * MS, 10, 0);
    g_guest_ns += 20'000'000;
    // Waits until the timer has really fired, or the rollback would have no signal to clear. Its
    // 10 ms period keeps it armed after firing, so the disarming checked below comes from the
    // rollback.
    ASSERT_TRUE(testing::EventuallyLocked([&] { return timer->signal_state == 1; }));
    journal::Rollback(2);
    EXPECT_FALSE(arming(*timer).armed);
    EXPECT_EQ(state(*timer), 0);
}

TEST_F(TimerJournal, CommittedFramesAndOtherThreadsAreNotUndone) {
    const auto committed = make();
    const auto other = make();
    journal::Begin(1);
    journal::Advance(2);
    SetTimer(committed, 5 * MS, 0, 0);
    const TimerArming set = arming(*committed);
    // Joined at once, so the other thread's change is complete before the commit and the rollback.
    std::thread([&] { SetTimer(other, 7 * MS, 3, 0); }).join();
    journal::Advance(3);
    // Settles frame 2, so the Rollback(2) that follows must leave the arming made in it alone.
    journal::Commit(3);
    journal::Rollback(2);
    ExpectSameArming(arming(*committed), set);
    const TimerArming by_other = arming(*other);
    EXPECT_TRUE(by_other.armed);
    EXPECT_EQ(by_other.period_ms, 3u);
}

} // namespace
} // namespace kernel
