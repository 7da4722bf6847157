// Which wakes reach a waiting thread: only what concerns its own wait.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "runtime/kernel/clock.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/object_status.h"
#include "runtime/kernel/sync_objects.h"
#include "runtime/kernel/thread.h"
#include "tests/kernel_objects/test_support.h"

namespace kernel {
namespace {

// A clock that stands still. ChangeTimeSource installs it just to cause a change, and the value
// itself is not compared anywhere here.
uint64_t FixedTime() {
    return 5'000'000'000;
}

// The one-element view points at the caller's shared_ptr, so that pointer must stay alive until
// the wait returns.
uint32_t WaitOne(const std::shared_ptr<Object>& object, const int64_t* timeout, bool alertable) {
    return WaitForObjects({&object, 1}, false, timeout, alertable);
}

// `wakes` is the expected result: whether `act` changes the waiter's wake word.
struct WakeCase {
    const char* name;
    bool timed;
    bool alertable;
    std::function<void(Thread& waiter)> act;
    bool wakes;
};

class WaiterWake : public ::testing::TestWithParam<WakeCase> {};

TEST_P(WaiterWake, ReachesOnlyTheThreadItConcerns) {
    const WakeCase& param = GetParam();
    const auto own = MakeEvent(false, false);
    std::atomic<Thread*> record{nullptr};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        // Published before the first wait, so once WaitersReach has seen the waiter the pointer is
        // set.
        record = WaitingThread();
        // Units are 100 ns and a negative value is relative. A minute keeps expiry from passing
        // for a wake.
        const int64_t long_timeout = -600'000'000; // 60 s
        // An APC can end the wait early, so the thread waits again until told to stop.
        while (!done.load()) {
            WaitOne(own, param.timed ? &long_timeout : nullptr, param.alertable);
        }
    });
    ASSERT_TRUE(testing::WaitersReach(own, 1));
    uint32_t before;
    {
        std::lock_guard guard(DispatcherLock());
        before = record.load()->wake_word.load();
    }
    param.act(*record.load());
    {
        std::lock_guard guard(DispatcherLock());
        EXPECT_EQ(record.load()->wake_word.load() != before, param.wakes);
    }
    // The flag must precede the signal. A waiter that took the signal while the flag was still
    // false would wait again, and no second signal follows.
    done = true;
    SetEvent(own);
    waiter.join();
}

void SignalAnotherWaiter(Thread&) {
    const auto other = MakeEvent(false, false);
    std::thread second([&] { EXPECT_EQ(WaitOne(other, nullptr, false), STATUS_WAIT_0); });
    // The signal must release a thread that really waits, not be found already set.
    ASSERT_TRUE(testing::WaitersReach(other, 1));
    SetEvent(other);
    second.join();
}

void QueueEmptyApc(Thread& waiter) {
    Apc apc;
    apc.host = [] {};
    QueueApc(waiter, std::move(apc));
}

void ChangeTimeSource(Thread&) {
    SetTimeSource(FixedTime);
    // Takes the fixed clock out again before the next case runs.
    SetTimeSource(nullptr);
}

void SuspendAndResume(Thread& waiter) {
    SuspendThread(waiter);
    ResumeThread(waiter);
}

// The same act appears with opposite expectations, so the difference can come only from how the
// waiter waits.
INSTANTIATE_TEST_SUITE_P(
    Causes, WaiterWake,
    ::testing::Values(WakeCase{"SignalOfAnotherObject", false, true, SignalAnotherWaiter, false},
                      WakeCase{"ApcToAnAlertableWait", false, true, QueueEmptyApc, true},
                      WakeCase{"ApcToAWaitThatIsNotAlertable", false, false, QueueEmptyApc, false},
                      WakeCase{"TimeSourceForAWaitWithoutTimeOut", false, false, ChangeTimeSource,
                               false},
                      WakeCase{"TimeSourceForATimedWait", true, false, ChangeTimeSource, true},
                      WakeCase{"SuspendAndResume", false, false, SuspendAndResume, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kernel
