/*
 * Covers events, semaphores, mutants, waits on several objects, APCs and delays, mostly with real
 * host threads. The usual pattern is to start a waiter, hold back until it is queued on the
 * object, then signal, so that the signal meets a blocked thread and not one still on its way. A
 * signal hands the object to its waiters at once, under the dispatcher lock, so queue lengths and
 * signal states can be checked before the released threads run. Polling with a zero time-out then
 * shows what is left to take, and a successful poll takes it.
 */
#include "runtime/kernel/sync_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/object_status.h"
#include "runtime/kernel/thread.h"
#include "tests/kernel_objects/test_support.h"

namespace kernel {
namespace {

using testing::WaitersReach;

// A zero time-out tests the object and returns without blocking.
constexpr int64_t POLL = 0;

// Without a time-out it waits for as long as it takes, so each such wait needs a signal or an APC,
// or the later join hangs.
uint32_t WaitOne(const std::shared_ptr<Object>& object, const int64_t* timeout = nullptr,
                 bool alertable = false) {
    return WaitForObjects({&object, 1}, false, timeout, alertable);
}

struct EventCase {
    bool notification;
    // A synchronization event lets one waiter through and clears itself; a notification event lets
    // all of them through and stays set.
    size_t released_by_one_signal;
};

class EventRelease : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventRelease, OneSignalReleasesWhatTheKindAllows) {
    const auto event = MakeEvent(GetParam().notification, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            EXPECT_EQ(WaitOne(event), STATUS_WAIT_0);
            released.fetch_add(1);
        });
    }
    // With only one thread queued, the second could arrive after the signal and the counts below
    // would mean nothing.
    ASSERT_TRUE(WaitersReach(event, 2));

    // Returns the state before the signal, which was clear.
    EXPECT_EQ(SetEvent(event), 0);
    {
        // The signal itself decides who is released, before any waiter runs again.
        std::lock_guard guard(DispatcherLock());
        // Two were queued: 2 - 1 = 1 stays for a synchronization event, 2 - 2 = 0 for a
        // notification event.
        EXPECT_EQ(event->waiters.size(), 2 - GetParam().released_by_one_signal);
        EXPECT_EQ(event->signal_state, GetParam().notification ? 1 : 0);
    }
    ASSERT_TRUE(testing::EventuallyLocked(
        [&] { return released.load() == static_cast<int>(GetParam().released_by_one_signal); }));
    // The first signal was used up by one waiter; the other needs its own, or the join below never
    // returns.
    if (!GetParam().notification) {
        SetEvent(event);
    }
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(released.load(), 2);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventRelease,
                         ::testing::Values(EventCase{false, 1}, EventCase{true, 2}),
                         [](const auto& info) {
                             return info.param.notification ? "Notification" : "Synchronization";
                         });

TEST(Event, PulseReleasesCurrentWaitersAndLeavesItClear) {
    const auto event = MakeEvent(true, false);
    std::thread waiter([&] { EXPECT_EQ(WaitOne(event), STATUS_WAIT_0); });
    ASSERT_TRUE(WaitersReach(event, 1));
    EXPECT_EQ(PulseEvent(event), 0);
    waiter.join();
    // A notification event that had only been set would still satisfy this poll; the pulse cleared
    // it again.
    EXPECT_EQ(WaitOne(event, &POLL), STATUS_TIMEOUT);
}

TEST(Event, ResetReturnsThePreviousState) {
    const auto event = MakeEvent(true, true);
    EXPECT_EQ(ResetEvent(event), 1);
    EXPECT_EQ(ResetEvent(event), 0);
    EXPECT_EQ(SetEvent(nullptr), 0); // a handle that names nothing is skipped
}

TEST(Semaphore, LimitRefusesAndLeavesTheCount) {
    const auto semaphore = MakeSemaphore(0, 2);
    int32_t previous = -1;
    EXPECT_EQ(ReleaseSemaphore(semaphore, 2, &previous), STATUS_SUCCESS);
    EXPECT_EQ(previous, 0);
    // 2 + 1 exceeds the limit of 2, so nothing is added, not even in part. The three polls below
    // confirm it: two succeed and the third times out.
    EXPECT_EQ(ReleaseSemaphore(semaphore, 1, &previous), STATUS_SEMAPHORE_LIMIT_EXCEEDED);
    EXPECT_EQ(ReleaseSemaphore(semaphore, 0, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(WaitOne(semaphore, &POLL), STATUS_WAIT_0);
    EXPECT_EQ(WaitOne(semaphore, &POLL), STATUS_WAIT_0);
    EXPECT_EQ(WaitOne(semaphore, &POLL), STATUS_TIMEOUT);
}

TEST(Semaphore, ReleaseOfTwoWakesTwoOfThreeWaiters) {
    const auto semaphore = MakeSemaphore(0, 10);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            EXPECT_EQ(WaitOne(semaphore), STATUS_WAIT_0);
            released.fetch_add(1);
        });
    }
    ASSERT_TRUE(WaitersReach(semaphore, 3));
    ReleaseSemaphore(semaphore, 2, nullptr);
    {
        std::lock_guard guard(DispatcherLock());
        EXPECT_EQ(semaphore->waiters.size(), 1u);
        // Both units went straight to the two released waiters, so none is left in the count for a
        // newcomer to take first.
        EXPECT_EQ(semaphore->signal_state, 0);
    }
    ReleaseSemaphore(semaphore, 1, nullptr);
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(released.load(), 3);
}

TEST(Mutant, OwnerMayAcquireAgainAndMustReleaseAsOften) {
    const auto mutant = MakeMutant(nullptr);
    EXPECT_EQ(WaitOne(mutant, &POLL), STATUS_WAIT_0);
    // The state of a mutant is 1 when free and falls by one with each acquisition, here 1, 0, -1.
    // The owner is not blocked by its own hold.
    EXPECT_EQ(WaitOne(mutant, &POLL), STATUS_WAIT_0);
    std::thread other([&] {
        EXPECT_EQ(WaitOne(mutant, &POLL), STATUS_TIMEOUT);
        EXPECT_EQ(ReleaseMutant(mutant, nullptr), STATUS_MUTANT_NOT_OWNED);
    });
    other.join();

    int32_t previous = 0;
    EXPECT_EQ(ReleaseMutant(mutant, &previous), STATUS_SUCCESS);
    // The state before this release: 1 - 2 acquisitions = -1. It is now 0, so the mutant is still
    // held once.
    EXPECT_EQ(previous, -1);
    std::thread still_owned([&] { EXPECT_EQ(WaitOne(mutant, &POLL), STATUS_TIMEOUT); });
    still_owned.join();
    EXPECT_EQ(ReleaseMutant(mutant, &previous), STATUS_SUCCESS);
    // The state was 0 and becomes 1, which frees the mutant for other threads.
    EXPECT_EQ(previous, 0);
    std::thread now_free([&] {
        EXPECT_EQ(WaitOne(mutant, &POLL), STATUS_WAIT_0);
        EXPECT_EQ(ReleaseMutant(mutant, nullptr), STATUS_SUCCESS);
    });
    now_free.join();
}

TEST(Mutant, OwnerThatEndsAbandonsIt) {
    const auto mutant = MakeMutant(nullptr);
    std::thread owner([&] { EXPECT_EQ(WaitOne(mutant, &POLL), STATUS_WAIT_0); });
    // The abandonment is part of the thread's end, so the poll must come after the join; before it
    // the mutant could still be held.
    owner.join();
    EXPECT_EQ(WaitOne(mutant, &POLL), STATUS_ABANDONED_WAIT_0);
    // Taken once as abandoned; from then on it is an ordinary mutant of this thread.
    EXPECT_EQ(WaitOne(mutant, &POLL), STATUS_WAIT_0);
    // Two releases for two acquisitions: the one that reported the abandonment counts like any
    // other.
    EXPECT_EQ(ReleaseMutant(mutant, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(ReleaseMutant(mutant, nullptr), STATUS_SUCCESS);
}

TEST(Mutant, WaiterGetsItWhenTheOwnerEndsWhileItWaits) {
    const auto mutant = MakeMutant(nullptr);
    const auto go = MakeEvent(true, false);
    std::thread owner([&] {
        EXPECT_EQ(WaitOne(mutant, &POLL), STATUS_WAIT_0);
        WaitOne(go);
    });
    // Without this the waiter could reach the free mutant first, and would then get STATUS_WAIT_0
    // with nothing abandoned.
    ASSERT_TRUE(testing::EventuallyLocked([&] { return mutant->owner != nullptr; }));
    std::thread waiter([&] {
        EXPECT_EQ(WaitOne(mutant), STATUS_ABANDONED_WAIT_0);
        EXPECT_EQ(ReleaseMutant(mutant, nullptr), STATUS_SUCCESS);
    });
    ASSERT_TRUE(WaitersReach(mutant, 1));
    // Lets the owner's function return without a release; ending the thread passes the mutant to
    // the queued waiter and marks the wait as abandoned.
    SetEvent(go);
    owner.join();
    waiter.join();
}

TEST(WaitAll, TakesAllOrNothing) {
    const auto event = MakeEvent(false, true);
    const auto semaphore = MakeSemaphore(0, 1);
    const std::shared_ptr<Object> both[] = {event, semaphore};

    EXPECT_EQ(WaitForObjects(both, true, &POLL, false), STATUS_TIMEOUT);
    {
        std::lock_guard guard(DispatcherLock());
        EXPECT_EQ(event->signal_state, 1) << "a failed wait-all must not take the event";
    }

    std::thread waiter(
        [&] { EXPECT_EQ(WaitForObjects(both, true, nullptr, false), STATUS_WAIT_0); });
    // The waiter is now blocked on the semaphore alone. The event is already set but must stay
    // untaken until both can be taken together.
    ASSERT_TRUE(WaitersReach(semaphore, 1));
    ReleaseSemaphore(semaphore, 1, nullptr);
    waiter.join();
    std::lock_guard guard(DispatcherLock());
    EXPECT_EQ(event->signal_state, 0);
    EXPECT_EQ(semaphore->signal_state, 0);
    // A wait-all queues on each of its objects, so its entry must also leave the event, which was
    // not the one signalled last.
    EXPECT_TRUE(event->waiters.empty());
}

TEST(WaitAny, ReturnsTheIndexOfTheFirstSignalledObject) {
    const auto first = MakeEvent(false, false);
    const auto second = MakeEvent(false, true);
    const auto third = MakeEvent(false, true);
    const std::shared_ptr<Object> objects[] = {first, second, third};
    // The first object is clear, so index 1 wins. That takes the synchronization event, so the
    // next poll finds index 2 and the last one finds nothing.
    EXPECT_EQ(WaitForObjects(objects, false, &POLL, false), STATUS_WAIT_0 + 1);
    EXPECT_EQ(WaitForObjects(objects, false, &POLL, false), STATUS_WAIT_0 + 2);
    EXPECT_EQ(WaitForObjects(objects, false, &POLL, false), STATUS_TIMEOUT);
}

TEST(Wait, RefusesTooManyObjectsAndEmptyOnes) {
    // One set event repeated once more than allowed; any shorter list would succeed at once, so
    // the refusal can come only from the length.
    std::vector<std::shared_ptr<Object>> many(MAXIMUM_WAIT_OBJECTS + 1, MakeEvent(true, true));
    EXPECT_EQ(WaitForObjects(many, false, &POLL, false), STATUS_INVALID_PARAMETER);
    const std::shared_ptr<Object> none[] = {nullptr};
    EXPECT_EQ(WaitForObjects(none, false, &POLL, false), STATUS_INVALID_HANDLE);
}

TEST(Apc, AlertableWaitRunsItOnTheWaiterAndReturnsTheApcStatus) {
    const auto event = MakeEvent(false, false);
    std::atomic<Thread*> waiter_record{nullptr};
    std::thread::id ran_on;
    std::thread waiter([&] {
        // Stored before the wait begins, so the pointer is valid once the thread shows up in the
        // event's queue.
        waiter_record = WaitingThread();
        EXPECT_EQ(WaitOne(event, nullptr, true), STATUS_USER_APC);
    });
    ASSERT_TRUE(WaitersReach(event, 1));
    Apc apc;
    apc.host = [&] { ran_on = std::this_thread::get_id(); };
    // Taken before the join, after which a std::thread no longer reports the id of its thread.
    const std::thread::id waiter_id = waiter.get_id();
    QueueApc(*waiter_record.load(), std::move(apc));
    waiter.join();
    EXPECT_EQ(ran_on, waiter_id);
    std::lock_guard guard(DispatcherLock());
    // The APC ends the wait without a signal, and the waiter must not stay queued on the event.
    EXPECT_TRUE(event->waiters.empty());
}

TEST(Apc, WaitThatIsNotAlertableKeepsWaiting) {
    const auto event = MakeEvent(false, false);
    std::atomic<Thread*> waiter_record{nullptr};
    std::atomic<bool> ran{false};
    std::thread waiter([&] {
        waiter_record = WaitingThread();
        EXPECT_EQ(WaitOne(event), STATUS_WAIT_0);
        EXPECT_FALSE(ran.load());
        // The APC stayed queued through the whole wait and runs only here. The second call finds
        // the queue empty and returns false.
        EXPECT_TRUE(Thread::RunApcs(WaitingThread()));
        EXPECT_FALSE(Thread::RunApcs(WaitingThread()));
    });
    ASSERT_TRUE(WaitersReach(event, 1));
    Apc apc;
    apc.host = [&] { ran = true; };
    QueueApc(*waiter_record.load(), std::move(apc));
    {
        // Queuing the APC must not take the thread out of the event's wait list.
        std::lock_guard guard(DispatcherLock());
        EXPECT_EQ(event->waiters.size(), 1u);
    }
    SetEvent(event);
    waiter.join();
    EXPECT_TRUE(ran.load());
}

TEST(Apc, RunApcsOfAnotherThreadRunsNothing) {
    std::atomic<Thread*> record{nullptr};
    std::thread other([&] { record = WaitingThread(); });
    other.join();
    EXPECT_FALSE(Thread::RunApcs(nullptr));
    EXPECT_FALSE(Thread::RunApcs(record.load()));
}

TEST(Delay, ReturnsSuccessAfterItsTime) {
    const int64_t two_ms = -20'000;
    const auto start = std::chrono::steady_clock::now();
    // 20,000 units of 100 ns are 2 ms. A delay that runs its course is a success, not a time-out.
    // Only the lower bound is checked, as the host may wake the thread late.
    EXPECT_EQ(DelayExecution(&two_ms, false), STATUS_SUCCESS);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2));
}

} // namespace
} // namespace kernel
