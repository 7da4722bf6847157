#include "runtime/kernel/dispatcher.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "host/threads/spin_mutex.h"
#include "host/threads/wake_word.h"
#include "runtime/kernel/guest_time.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/object_journal.h"
#include "runtime/kernel/object_status.h"
#include "runtime/kernel/thread.h"

namespace kernel {
namespace {

// A cross-core wake costs tens of microseconds; most guest round trips answer within a few.
std::atomic<int64_t> g_spin_ns{DEFAULT_WAIT_SPIN.count()};

// Under the lock: the threads in a wait with a time-out, which a new time source concerns.
std::vector<Thread*>& TimedWaiters() {
    static auto* waiters = new std::vector<Thread*>; // never destroyed, as the lock
    return *waiters;
}

// Set when the list below is destroyed at the thread's exit: a record ended later in that exit (a
// plain host thread's, which abandons its mutants) wakes its waiters at once instead.
thread_local bool t_deferred_wakes_gone = false;

// Sleeping threads woken under the lock by the calling thread, woken for real once it releases
// the lock; each held so that it outlives its wake.
struct DeferredWakes {
    std::vector<std::shared_ptr<Object>> list;
    ~DeferredWakes() { t_deferred_wakes_gone = true; }
};
thread_local DeferredWakes t_deferred_wakes;

// Takes `object` for `thread`, on its own host thread or on the one whose signal satisfied its
// wait; true when it was an abandoned mutant.
bool ConsumeLocked(Object& object, Thread* thread) {
    switch (object.kind) {
    case ObjectKind::Event:
    case ObjectKind::Timer:
        if (!object.notification) {
            JournalTakeLocked(object, *thread);
            object.signal_state = 0;
            WriteHeaderStateLocked(object);
        }
        return false;
    case ObjectKind::Semaphore:
        JournalTakeLocked(object, *thread);
        object.signal_state -= 1;
        WriteHeaderStateLocked(object);
        return false;
    case ObjectKind::Mutant: {
        JournalTakeLocked(object, *thread);
        const bool was_abandoned = object.abandoned;
        object.abandoned = false;
        if (object.owner != thread) {
            object.owner = thread;
            object.recursion = 0;
            thread->owned_mutants.push_back(object.shared_from_this());
        }
        object.recursion += 1;
        object.signal_state = 1 - static_cast<int32_t>(object.recursion);
        WriteHeaderStateLocked(object);
        return was_abandoned;
    }
    default:
        return false;
    }
}

void UnlinkLocked(WaitBlock& block) {
    for (const auto& object : block.objects) {
        auto& list = object->waiters;
        list.erase(std::remove(list.begin(), list.end(), &block), list.end());
    }
}

// Satisfies `block` when its objects allow it now; fills its status.
bool TrySatisfyLocked(WaitBlock& block) {
    const auto count = static_cast<uint32_t>(block.objects.size());
    if (block.wait_all) {
        for (const auto& object : block.objects) {
            if (!IsSatisfiedLocked(*object, block.thread)) {
                return false;
            }
        }
        bool abandoned = false;
        for (const auto& object : block.objects) {
            abandoned |= ConsumeLocked(*object, block.thread);
        }
        block.status = abandoned ? STATUS_ABANDONED_WAIT_0 : STATUS_WAIT_0;
        block.satisfied = true;
        return true;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (IsSatisfiedLocked(*block.objects[i], block.thread)) {
            const bool abandoned = ConsumeLocked(*block.objects[i], block.thread);
            block.status = (abandoned ? STATUS_ABANDONED_WAIT_0 : STATUS_WAIT_0) + i;
            block.satisfied = true;
            return true;
        }
    }
    return false;
}

// Runs the thread's queued APCs without the lock; the caller holds `guard`.
bool RunApcsUnlocked(std::unique_lock<DispatcherMutex>& guard, Thread* thread) {
    guard.unlock();
    const bool ran = Thread::RunApcs(thread);
    guard.lock();
    return ran;
}

uint32_t WaitLocked(std::unique_lock<DispatcherMutex>& guard,
                    std::span<const std::shared_ptr<Object>> objects, bool wait_all,
                    int64_t deadline_ns, bool alertable) {
    Thread* self = WaitingThread();
    WaitBlock block;
    block.thread = self;
    block.objects = objects;
    block.wait_all = wait_all;

    for (;;) {
        if (alertable && !self->apcs.empty()) {
            RunApcsUnlocked(guard, self);
            return STATUS_USER_APC;
        }
        if (!objects.empty() && TrySatisfyLocked(block)) {
            return block.status;
        }
        if (deadline_ns != NO_DEADLINE && GuestNowNs() >= deadline_ns) {
            return STATUS_TIMEOUT;
        }
        for (const auto& object : objects) {
            object->waiters.push_back(&block);
        }
        self->waiting = &block;
        self->wait_alertable = alertable;
        const bool timed = deadline_ns != NO_DEADLINE;
        if (timed) {
            TimedWaiters().push_back(self);
        }
        bool timed_out = false;
        while (!block.satisfied && !(alertable && !self->apcs.empty())) {
            if (!timed) {
                SleepLocked(guard, *self, -1);
                continue;
            }
            const int64_t now = GuestNowNs();
            if (now >= deadline_ns) {
                timed_out = true;
                break;
            }
            SleepLocked(guard, *self, HostWaitSlice(deadline_ns, now).count());
        }
        if (timed) {
            auto& waiters = TimedWaiters();
            waiters.erase(std::find(waiters.begin(), waiters.end(), self));
        }
        self->waiting = nullptr;
        self->wait_alertable = false;
        if (block.satisfied) {
            return block.status;
        }
        UnlinkLocked(block);
        if (timed_out) {
            return STATUS_TIMEOUT;
        }
        // An APC arrived: the loop head runs it.
    }
}

// A thread another thread suspended stops here, at the end of its next kernel wait.
void HonourSuspensionLocked(std::unique_lock<DispatcherMutex>& guard, Thread* self) {
    while (self->suspend_count > 0) {
        SleepLocked(guard, *self, -1);
    }
}

} // namespace

void DispatcherMutex::unlock() {
    m_lock.unlock();
    // Popped one at a time: dropping the last reference to a thread may take the lock again.
    if (t_deferred_wakes_gone) {
        return;
    }
    std::vector<std::shared_ptr<Object>>& wakes = t_deferred_wakes.list;
    while (!wakes.empty()) {
        std::shared_ptr<Object> object = std::move(wakes.back());
        wakes.pop_back();
        host::threads::WakeSleepers(static_cast<Thread&>(*object).wake_word, 1);
    }
}

DispatcherMutex& DispatcherLock() {
    static auto* lock = new DispatcherMutex; // never destroyed: detached threads use it to the end
    return *lock;
}

void WakeThreadLocked(Thread& thread) {
    // The sleeper marks itself before its last look at the word, so one of the two sees the other.
    thread.wake_word.fetch_add(1, std::memory_order_seq_cst);
    if (thread.sleeping.load(std::memory_order_seq_cst) == 0) {
        return;
    }
    std::shared_ptr<Object> held;
    if (!t_deferred_wakes_gone) {
        held = thread.weak_from_this().lock();
    }
    if (held) {
        t_deferred_wakes.list.push_back(std::move(held));
    } else {
        // Its last reference is going, or this thread is past its list: woken under the lock.
        host::threads::WakeSleepers(thread.wake_word, 1);
    }
}

void SleepLocked(std::unique_lock<DispatcherMutex>& guard, Thread& self, int64_t timeout_ns) {
    const uint32_t seen = self.wake_word.load(std::memory_order_relaxed);
    guard.unlock();
    const int64_t spin = g_spin_ns.load(std::memory_order_relaxed);
    if (!host::threads::SpinWhileEqual(self.wake_word, seen,
                                       timeout_ns < 0 ? spin : std::min(spin, timeout_ns))) {
        self.sleeping.store(1, std::memory_order_seq_cst);
        if (self.wake_word.load(std::memory_order_seq_cst) == seen) {
            host::threads::SleepWhileEqual(self.wake_word, seen, timeout_ns);
        }
        self.sleeping.store(0, std::memory_order_relaxed);
    }
    guard.lock();
}

void WakeTimedWaiters() {
    std::lock_guard guard(DispatcherLock());
    for (Thread* thread : TimedWaiters()) {
        WakeThreadLocked(*thread);
    }
}

void SetWaitSpin(std::chrono::nanoseconds spin) {
    g_spin_ns.store(std::max<int64_t>(spin.count(), 0), std::memory_order_relaxed);
}

bool IsSatisfiedLocked(const Object& object, const Thread* thread) {
    if (object.kind == ObjectKind::Mutant) {
        return object.owner == nullptr || object.owner == thread;
    }
    return object.signal_state > 0;
}

void SignalObjectLocked(Object& object) {
    WriteHeaderStateLocked(object);
    // Oldest waiter first; a satisfied block leaves every list it was on.
    for (size_t i = 0; i < object.waiters.size();) {
        WaitBlock* block = object.waiters[i];
        if (!IsSatisfiedLocked(object, block->thread)) {
            if (object.kind == ObjectKind::Mutant || object.signal_state <= 0) {
                break;
            }
            ++i;
            continue;
        }
        if (TrySatisfyLocked(*block)) {
            UnlinkLocked(*block);
            WakeThreadLocked(*block->thread);
            i = 0;
            if (!IsSatisfiedLocked(object, nullptr) && object.kind != ObjectKind::Mutant) {
                break;
            }
        } else {
            ++i;
        }
    }
}

void WriteHeaderStateLocked(const Object& object) {
    if (object.header == 0) {
        return;
    }
    guest::Write<int32_t>(object.header + 4, object.signal_state);
}

uint32_t WaitForObjects(std::span<const std::shared_ptr<Object>> objects, bool wait_all,
                        const int64_t* timeout, bool alertable) {
    if (objects.size() > MAXIMUM_WAIT_OBJECTS) {
        return STATUS_INVALID_PARAMETER;
    }
    for (const auto& object : objects) {
        if (!object) {
            return STATUS_INVALID_HANDLE;
        }
    }
    const int64_t deadline = WaitDeadlineNs(timeout);
    std::unique_lock guard(DispatcherLock());
    const uint32_t status = WaitLocked(guard, objects, wait_all, deadline, alertable);
    HonourSuspensionLocked(guard, WaitingThread());
    return status;
}

uint32_t DelayExecution(const int64_t* timeout, bool alertable) {
    const int64_t deadline = WaitDeadlineNs(timeout);
    std::unique_lock guard(DispatcherLock());
    const uint32_t status = WaitLocked(guard, {}, false, deadline, alertable);
    HonourSuspensionLocked(guard, WaitingThread());
    return status == STATUS_TIMEOUT ? STATUS_SUCCESS : status;
}

} // namespace kernel
