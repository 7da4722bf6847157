#pragma once

// The dispatcher: one lock and one condition variable for every kernel wait. Signals satisfy the
// waiters their kind allows at the moment of the signal (one for a synchronization event or a
// released mutant, as many as the released count for a semaphore, all for a notification event),
// then, when one was satisfied, wake every waiter, which tests its own wait block again.
//
// Lock order: the dispatcher lock is taken after no other kernel lock and is never held while
// guest code runs or an object is destroyed.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "runtime/kernel/object.h"

namespace kernel {

std::mutex& DispatcherLock();
std::condition_variable& DispatcherCondition();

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
// kind allows, writes the guest header and wakes all waiters.
void SignalObjectLocked(Object& object);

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
