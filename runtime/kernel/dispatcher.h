#pragma once

// The dispatcher: one lock for every kernel wait, and a wake-up word of its own for each waiting
// thread. Signals satisfy the waiters their kind allows at the moment of the signal (one for a
// synchronization event or a released mutant, as many as the released count for a semaphore,
// all for a notification event) and wake only the threads they satisfied. Other wakes are aimed
// as well: an APC queued to an alertable waiter, a suspend or resume, a change of the time
// source (timed waiters re-read guest time). A waiter spins a few microseconds before it sleeps,
// since a wake that crosses cores costs far more than the round trip it waits for.
//
// Lock order: the dispatcher lock is taken after no other kernel lock and is never held while
// guest code runs or an object is destroyed.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "host/threads/spin_mutex.h"
#include "runtime/kernel/object.h"

namespace kernel {

// Spins a few microseconds before it sleeps: it is held only briefly, and a taker that slept
// would cost a cross-core wake on every hand-over between two waiting threads. The wakes made
// under it go out once it is released: a thread woken while its waker still held the lock would
// run (on one core, at once) only to sleep again on the lock.
class DispatcherMutex {
public:
    void lock() { m_lock.lock(); }
    bool try_lock() { return m_lock.try_lock(); }
    void unlock();

private:
    host::threads::SpinMutex m_lock;
};
DispatcherMutex& DispatcherLock();

// One waiting thread's request, linked into the waiter list of each of its objects.
struct WaitBlock {
    Thread* thread = nullptr;
    std::span<const std::shared_ptr<Object>> objects;
    bool wait_all = false;
    bool satisfied = false;
    uint32_t status = 0;
};

// Under the lock. True when `thread` could take `object` now.
bool IsSatisfiedLocked(const Object& object, const Thread* thread);

// Under the lock, after `object` became signalled (or more signalled): hands it to the waiters its
// kind allows, writes the guest header and wakes the threads it satisfied.
void SignalObjectLocked(Object& object);

// Under the lock: wakes `thread` so that it tests its wait (or suspension) again; a sleeping
// thread is woken when the lock is released.
void WakeThreadLocked(Thread& thread);

// Under the lock, which it releases while asleep: sleeps the calling `self` until a wake, or at
// most `timeout_ns` (negative: no limit). The caller re-tests what it waits for.
void SleepLocked(std::unique_lock<DispatcherMutex>& guard, Thread& self, int64_t timeout_ns);

// Wakes every thread in a timed wait; called when the time source changes.
void WakeTimedWaiters();

// How long a waiter spins before it sleeps (0: never; for benchmarks). The default covers a
// round trip between two guest threads, which then never sleep.
inline constexpr std::chrono::nanoseconds DEFAULT_WAIT_SPIN{8'000};
void SetWaitSpin(std::chrono::nanoseconds spin);

// Under the lock: copies the signal state into the bound guest header, when there is one.
void WriteHeaderStateLocked(const Object& object);

// Waits until one (wait_all false) or all objects can be taken, takes them and returns
// STATUS_WAIT_0 + index (STATUS_ABANDONED_WAIT_0 + index for an abandoned mutant). Time-out in
// 100 ns units of guest time: null waits for ever, negative is relative, positive an absolute
// system time, 0 only tests; STATUS_TIMEOUT when it passes. An alertable wait of a thread with
// queued APCs runs them and returns STATUS_USER_APC. Call without the dispatcher lock.
uint32_t WaitForObjects(std::span<const std::shared_ptr<Object>> objects, bool wait_all,
                        const int64_t* timeout, bool alertable);

// Sleeps for a time-out as above (no objects): STATUS_SUCCESS, or STATUS_USER_APC when alertable
// and an APC ran.
uint32_t DelayExecution(const int64_t* timeout, bool alertable);

} // namespace kernel
