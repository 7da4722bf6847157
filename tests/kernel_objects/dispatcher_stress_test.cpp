// Many threads mixing every kind of wait on shared objects: whatever the interleaving, counts
// and owners must add up at the end and every thread must get out of its waits.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "runtime/kernel/clock.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/object_status.h"
#include "runtime/kernel/sync_objects.h"
#include "runtime/kernel/thread.h"

namespace kernel {
namespace {

constexpr int THREADS = 8;
constexpr int OPERATIONS = 100'000;
// One semaphore as busy as a mutant, one that lets two in.
constexpr std::array<int32_t, 2> SEMAPHORE_COUNTS = {1, 2};
constexpr int64_t SHORT_TIMEOUT = -2'000; // 200 us of guest time
// Only a thread that is stuck takes this long; the test cannot end cleanly then.
constexpr auto STUCK_AFTER = std::chrono::seconds(120);

// Guest time during the test: the main thread moves it on. Two sources reading the same clock,
// so that switching between them changes the source without changing the time.
std::atomic<uint64_t> g_guest_ns{1'000'000'000};
uint64_t SourceA() {
    return g_guest_ns.load();
}
uint64_t SourceB() {
    return g_guest_ns.load();
}

struct Shared {
    std::array<std::shared_ptr<Object>, 2> mutants{MakeMutant(nullptr), MakeMutant(nullptr)};
    std::array<std::shared_ptr<Object>, 2> semaphores{
        MakeSemaphore(SEMAPHORE_COUNTS[0], SEMAPHORE_COUNTS[0]),
        MakeSemaphore(SEMAPHORE_COUNTS[1], SEMAPHORE_COUNTS[1])};
    std::shared_ptr<Object> sync_event = MakeEvent(false, false);
    std::shared_ptr<Object> notification_event = MakeEvent(true, false);

    // What the mutants guard: a flag a second owner would find set, and a plain counter.
    std::array<std::atomic<bool>, 2> inside{};
    std::array<int64_t, 2> guarded{};
    std::array<std::atomic<int64_t>, 2> acquisitions{};
    std::array<std::atomic<int32_t>, 2> tokens_held{};
    std::atomic<int64_t> event_sets{0};
    std::atomic<int64_t> event_takes{0};
    std::atomic<int64_t> exclusion_faults{0};
    std::atomic<int64_t> bad_statuses{0};

    std::array<std::atomic<Thread*>, THREADS> records{};
    std::array<std::atomic<int64_t>, THREADS> apcs_queued{};
    std::array<std::atomic<int64_t>, THREADS> apcs_ran{};
    std::array<std::atomic<int>, THREADS> last_operation{};
    std::atomic<int> finished{0};
    std::atomic<int> operations{0};
};

class Worker {
public:
    Worker(Shared& shared, int index) : m_shared(shared), m_index(index), m_random(index + 1) {}

    void Run(std::barrier<>& start, std::barrier<>& quiet) {
        m_self = WaitingThread();
        m_shared.records[m_index] = m_self;
        start.arrive_and_wait();
        while (m_shared.operations.fetch_add(1) < OPERATIONS) {
            const int operation = static_cast<int>(m_random() % 8);
            m_shared.last_operation[m_index] = operation;
            Step(operation);
        }
        // Nobody queues after this point: what was queued to this thread runs now.
        quiet.arrive_and_wait();
        const int64_t poll = 0;
        while (WaitForObjects({}, false, &poll, true) == STATUS_USER_APC) {
        }
        {
            std::lock_guard guard(DispatcherLock());
            EXPECT_TRUE(m_self->owned_mutants.empty()) << "thread " << m_index;
        }
        m_shared.finished.fetch_add(1);
    }

private:
    uint32_t WaitOne(const std::shared_ptr<Object>& object, const int64_t* timeout,
                     bool alertable = false) {
        return WaitForObjects({&object, 1}, false, timeout, alertable);
    }

    void Expect(bool good) {
        if (!good) {
            m_shared.bad_statuses.fetch_add(1);
        }
    }

    void Enter(int mutant) {
        if (m_shared.inside[mutant].exchange(true)) {
            m_shared.exclusion_faults.fetch_add(1);
        }
        {
            std::lock_guard guard(DispatcherLock());
            Expect(m_shared.mutants[mutant]->owner == m_self);
        }
        m_shared.guarded[mutant] += 1;
        m_shared.acquisitions[mutant].fetch_add(1);
        m_shared.inside[mutant].store(false);
    }

    void TakeToken(int semaphore) {
        if (m_shared.tokens_held[semaphore].fetch_add(1) >= SEMAPHORE_COUNTS[semaphore]) {
            m_shared.exclusion_faults.fetch_add(1);
        }
    }

    void ReturnToken(int semaphore) {
        m_shared.tokens_held[semaphore].fetch_sub(1);
        Expect(ReleaseSemaphore(m_shared.semaphores[semaphore], 1, nullptr) == STATUS_SUCCESS);
    }

    // A thread that holds something waits only with a time-out, so the mix cannot deadlock and
    // every wait without one must end: a lost wake-up shows as a stuck thread.
    void Step(int operation) {
        const int which = static_cast<int>(m_random() % 2);
        switch (operation) {
        case 0: { // one mutant, taken twice by its owner
            Expect(WaitOne(m_shared.mutants[which], nullptr) == STATUS_WAIT_0);
            const int64_t poll = 0;
            Expect(WaitOne(m_shared.mutants[which], &poll) == STATUS_WAIT_0);
            Enter(which);
            Expect(ReleaseMutant(m_shared.mutants[which], nullptr) == STATUS_SUCCESS);
            Expect(ReleaseMutant(m_shared.mutants[which], nullptr) == STATUS_SUCCESS);
            break;
        }
        case 1: { // both mutants and a semaphore at once
            const std::shared_ptr<Object> objects[] = {m_shared.mutants[0], m_shared.mutants[1],
                                                       m_shared.semaphores[which]};
            Expect(WaitForObjects(objects, true, nullptr, false) == STATUS_WAIT_0);
            TakeToken(which);
            Enter(0);
            Enter(1);
            ReturnToken(which);
            Expect(ReleaseMutant(m_shared.mutants[1], nullptr) == STATUS_SUCCESS);
            Expect(ReleaseMutant(m_shared.mutants[0], nullptr) == STATUS_SUCCESS);
            break;
        }
        case 2: { // a semaphore token
            const uint32_t status = WaitOne(m_shared.semaphores[which], nullptr);
            Expect(status == STATUS_WAIT_0);
            TakeToken(which);
            std::this_thread::yield(); // held a while, so that others queue behind
            ReturnToken(which);
            break;
        }
        case 3: // the synchronization event, set
            SetEvent(m_shared.sync_event);
            m_shared.event_sets.fetch_add(1);
            break;
        case 4: { // a mutant, a semaphore and the event together, with a time-out
            const std::shared_ptr<Object> objects[] = {
                m_shared.mutants[which], m_shared.semaphores[which], m_shared.sync_event};
            const uint32_t status = WaitForObjects(objects, true, &SHORT_TIMEOUT, false);
            Expect(status == STATUS_WAIT_0 || status == STATUS_TIMEOUT);
            if (status == STATUS_WAIT_0) {
                m_shared.event_takes.fetch_add(1);
                TakeToken(which);
                Enter(which);
                ReturnToken(which);
                Expect(ReleaseMutant(m_shared.mutants[which], nullptr) == STATUS_SUCCESS);
            }
            break;
        }
        case 5: { // either event, with a time-out; the notification one flips now and then
            if (m_random() % 4 == 0) {
                (m_random() % 2 ? SetEvent : ResetEvent)(m_shared.notification_event);
            }
            const std::shared_ptr<Object> objects[] = {m_shared.sync_event,
                                                       m_shared.notification_event};
            const uint32_t status = WaitForObjects(objects, false, &SHORT_TIMEOUT, false);
            Expect(status == STATUS_WAIT_0 || status == STATUS_WAIT_0 + 1 ||
                   status == STATUS_TIMEOUT);
            if (status == STATUS_WAIT_0) {
                m_shared.event_takes.fetch_add(1);
            }
            break;
        }
        case 6: { // an APC to another thread
            const int target =
                (m_index + 1 + static_cast<int>(m_random() % (THREADS - 1))) % THREADS;
            Apc apc;
            Shared& shared = m_shared;
            Thread* record = m_shared.records[target];
            apc.host = [&shared, record, target] {
                if (WaitingThread() != record) {
                    shared.exclusion_faults.fetch_add(1);
                }
                shared.apcs_ran[target].fetch_add(1);
            };
            m_shared.apcs_queued[target].fetch_add(1);
            QueueApc(*record, std::move(apc));
            break;
        }
        default: { // an alertable wait or delay that only an APC or the time-out ends
            const std::shared_ptr<Object> never = m_private;
            const uint32_t status =
                which ? WaitOne(never, &SHORT_TIMEOUT, true) : DelayExecution(&SHORT_TIMEOUT, true);
            Expect(status == STATUS_USER_APC || status == STATUS_TIMEOUT ||
                   status == STATUS_SUCCESS);
            break;
        }
        }
    }

    Shared& m_shared;
    int m_index;
    std::minstd_rand m_random;
    Thread* m_self = nullptr;
    std::shared_ptr<Object> m_private = MakeEvent(false, false);
};

TEST(DispatcherStress, CountsAndOwnersAddUpAndNoThreadIsLeftWaiting) {
    Shared shared;
    SetTimeSource(SourceA);
    std::barrier start(THREADS);
    std::barrier quiet(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&shared, &start, &quiet, i] { Worker(shared, i).Run(start, quiet); });
    }
    // Guest time moves on in steps; each step also switches the source, which wakes the timed
    // waiters to read the time again.
    const auto give_up = std::chrono::steady_clock::now() + STUCK_AFTER;
    for (uint64_t step = 0; shared.finished.load() < THREADS; ++step) {
        g_guest_ns.fetch_add(50'000);
        SetTimeSource(step % 2 ? SourceA : SourceB);
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        if (std::chrono::steady_clock::now() > give_up) {
            for (int i = 0; i < THREADS; ++i) {
                std::fprintf(stderr, "thread %d: last operation %d\n", i,
                             shared.last_operation[i].load());
            }
            ADD_FAILURE() << "threads stuck in their waits";
            std::fflush(nullptr);
            std::_Exit(1); // they hold the objects on this stack: no clean way out
        }
    }
    for (auto& thread : threads) {
        thread.join();
    }
    SetTimeSource(nullptr);

    EXPECT_EQ(shared.exclusion_faults.load(), 0);
    EXPECT_EQ(shared.bad_statuses.load(), 0);
    std::lock_guard guard(DispatcherLock());
    for (int i = 0; i < 2; ++i) {
        const Object& mutant = *shared.mutants[i];
        EXPECT_EQ(mutant.owner, nullptr);
        EXPECT_EQ(mutant.recursion, 0u);
        EXPECT_EQ(mutant.signal_state, 1);
        EXPECT_TRUE(mutant.waiters.empty());
        EXPECT_EQ(shared.guarded[i], shared.acquisitions[i].load());
        EXPECT_EQ(shared.semaphores[i]->signal_state, SEMAPHORE_COUNTS[i]);
        EXPECT_EQ(shared.tokens_held[i].load(), 0);
        EXPECT_TRUE(shared.semaphores[i]->waiters.empty());
    }
    EXPECT_GT(shared.acquisitions[0].load(), 0);
    // A set either releases one waiter or leaves the event set; it never releases two.
    EXPECT_LE(shared.event_takes.load() + shared.sync_event->signal_state,
              shared.event_sets.load());
    EXPECT_TRUE(shared.sync_event->waiters.empty());
    EXPECT_TRUE(shared.notification_event->waiters.empty());
    for (int i = 0; i < THREADS; ++i) {
        EXPECT_EQ(shared.apcs_ran[i].load(), shared.apcs_queued[i].load()) << "thread " << i;
    }
}

} // namespace
} // namespace kernel
