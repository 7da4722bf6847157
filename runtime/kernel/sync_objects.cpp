/*
 * Creates the host objects for events, semaphores and mutants and changes their signal state. A
 * change to an existing object follows one order under the dispatcher lock: journal while the old
 * state still stands, set the new state, then signal the object, or just refresh its guest header
 * when there is nothing to wake. The release functions make all their checks before the first
 * change, so a refused call alters nothing. Mutants are also listed in their owner thread, and
 * that list must stay in step with the owner field.
 */
#include "runtime/kernel/sync_objects.h"

#include <algorithm>

#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/object_journal.h"
#include "runtime/kernel/object_status.h"
#include "runtime/kernel/thread.h"

namespace kernel {

std::shared_ptr<Object> MakeEvent(bool notification, bool signalled) {
    auto event = std::make_shared<Object>(ObjectKind::Event, notification);
    event->signal_state = signalled ? 1 : 0;
    return event;
}

std::shared_ptr<Object> MakeSemaphore(int32_t count, int32_t limit) {
    auto semaphore = std::make_shared<Object>(ObjectKind::Semaphore);
    semaphore->signal_state = count;
    semaphore->limit = limit;
    return semaphore;
}

std::shared_ptr<Object> MakeMutant(Thread* owner) {
    auto mutant = std::make_shared<Object>(ObjectKind::Mutant);
    mutant->signal_state = 1;
    if (owner != nullptr) {
        // The new mutant is still private, but the owner's list is shared and needs the lock.
        std::lock_guard guard(DispatcherLock());
        mutant->owner = owner;
        mutant->recursion = 1;
        mutant->signal_state = 0;
        // The list holds a reference, so an owned mutant outlives its handles and
        // AbandonMutantsLocked can find it.
        owner->owned_mutants.push_back(mutant);
    }
    return mutant;
}

int32_t SetEvent(const std::shared_ptr<Object>& event) {
    if (!event) {
        return 0;
    }
    std::lock_guard guard(DispatcherLock());
    const int32_t previous = event->signal_state;
    JournalStateLocked(*event);
    event->signal_state = 1;
    SignalObjectLocked(*event);
    return previous;
}

int32_t ResetEvent(const std::shared_ptr<Object>& event) {
    if (!event) {
        return 0;
    }
    std::lock_guard guard(DispatcherLock());
    const int32_t previous = event->signal_state;
    JournalStateLocked(*event);
    event->signal_state = 0;
    WriteHeaderStateLocked(*event);
    return previous;
}

int32_t PulseEvent(const std::shared_ptr<Object>& event) {
    if (!event) {
        return 0;
    }
    std::lock_guard guard(DispatcherLock());
    const int32_t previous = event->signal_state;
    JournalStateLocked(*event);
    event->signal_state = 1;
    SignalObjectLocked(*event);
    // The lock is held from the signal to this line, so a wait that begins later finds the event
    // clear.
    event->signal_state = 0;
    WriteHeaderStateLocked(*event);
    return previous;
}

uint32_t ReleaseSemaphore(const std::shared_ptr<Object>& semaphore, int32_t count,
                          int32_t* previous) {
    if (!semaphore || semaphore->kind != ObjectKind::Semaphore) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    if (count <= 0) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard guard(DispatcherLock());
    // Added in 64 bits: 2147483647 plus 1 is compared as 2147483648 instead of wrapping below the
    // limit. Past the check the sum fits 32 bits again.
    const int64_t sum = int64_t{semaphore->signal_state} + count;
    if (sum > semaphore->limit) {
        return STATUS_SEMAPHORE_LIMIT_EXCEEDED;
    }
    if (previous != nullptr) {
        *previous = semaphore->signal_state;
    }
    JournalStateLocked(*semaphore);
    semaphore->signal_state = static_cast<int32_t>(sum);
    SignalObjectLocked(*semaphore);
    return STATUS_SUCCESS;
}

uint32_t ReleaseMutant(const std::shared_ptr<Object>& mutant, int32_t* previous) {
    if (!mutant || mutant->kind != ObjectKind::Mutant) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    Thread* self = WaitingThread();
    std::lock_guard guard(DispatcherLock());
    if (mutant->owner != self) {
        return STATUS_MUTANT_NOT_OWNED;
    }
    if (previous != nullptr) {
        *previous = mutant->signal_state;
    }
    JournalStateLocked(*mutant);
    mutant->recursion -= 1;
    // Held twice, the state is -1; one release leaves recursion 1 and state 0, the next gives 0
    // and 1, which is free.
    mutant->signal_state = 1 - static_cast<int32_t>(mutant->recursion);
    if (mutant->recursion == 0) {
        mutant->owner = nullptr;
        auto& owned = self->owned_mutants;
        owned.erase(std::remove(owned.begin(), owned.end(), mutant), owned.end());
        // Only the last release signals. The caller's reference keeps the mutant alive after the
        // list has dropped its own.
        SignalObjectLocked(*mutant);
    } else {
        WriteHeaderStateLocked(*mutant);
    }
    return STATUS_SUCCESS;
}

std::vector<std::shared_ptr<Object>> AbandonMutantsLocked(Thread& owner) {
    std::vector<std::shared_ptr<Object>> owned;
    // Empties the thread's list in one step, and the loop then runs over a local list that
    // signalling cannot change.
    owned.swap(owner.owned_mutants);
    for (const auto& mutant : owned) {
        JournalStateLocked(*mutant);
        mutant->owner = nullptr;
        mutant->recursion = 0;
        // Set before the signal, so that the mark is in place when a waiter is woken.
        mutant->abandoned = true;
        mutant->signal_state = 1;
        SignalObjectLocked(*mutant);
    }
    return owned;
}

} // namespace kernel
