#pragma once

// Events, semaphores and mutants. Every operation takes the dispatcher lock itself and may be
// called from any thread, guest or host.

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/kernel/object.h"

namespace kernel {

std::shared_ptr<Object> MakeEvent(bool notification, bool signalled);
std::shared_ptr<Object> MakeSemaphore(int32_t count, int32_t limit);
// A mutant owned once by `owner` when it is not null.
std::shared_ptr<Object> MakeMutant(Thread* owner);

// Signals the event and wakes its waiters; returns the previous state. A null object is ignored.
int32_t SetEvent(const std::shared_ptr<Object>& event);
// Clears the event in the host object and in its guest header; returns the previous state.
int32_t ResetEvent(const std::shared_ptr<Object>& event);
// Releases the waiters a signal would release, then leaves the event clear; previous state.
int32_t PulseEvent(const std::shared_ptr<Object>& event);

// Adds `count` to the semaphore; STATUS_SEMAPHORE_LIMIT_EXCEEDED (count unchanged) when the sum
// passes the limit. `previous` gets the count before, when not null.
uint32_t ReleaseSemaphore(const std::shared_ptr<Object>& semaphore, int32_t count,
                          int32_t* previous);

// Releases one acquisition by the calling thread; STATUS_MUTANT_NOT_OWNED when another thread owns
// it. `previous` gets the signal state before, when not null.
uint32_t ReleaseMutant(const std::shared_ptr<Object>& mutant, int32_t* previous);

// Under the dispatcher lock: the owner ended; each mutant it held becomes free and abandoned. The
// references come back so that the caller drops them after the lock.
[[nodiscard]] std::vector<std::shared_ptr<Object>> AbandonMutantsLocked(Thread& owner);

} // namespace kernel
