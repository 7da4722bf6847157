#include "runtime/kernel/dispatcher.h"

#include <algorithm>
#include <cstring>

#include "runtime/kernel/guest_time.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/object_journal.h"
#include "runtime/kernel/object_status.h"
#include "runtime/kernel/thread.h"

namespace kernel {
namespace {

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
bool RunApcsUnlocked(std::unique_lock<std::mutex>& guard, Thread* thread) {
    guard.unlock();
    const bool ran = Thread::RunApcs(thread);
    guard.lock();
    return ran;
}

uint32_t WaitLocked(std::unique_lock<std::mutex>& guard,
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
        bool timed_out = false;
        while (!block.satisfied && !(alertable && !self->apcs.empty())) {
            if (deadline_ns == NO_DEADLINE) {
                DispatcherCondition().wait(guard);
                continue;
            }
            const int64_t now = GuestNowNs();
            if (now >= deadline_ns) {
                timed_out = true;
                break;
            }
            DispatcherCondition().wait_for(guard, HostWaitSlice(deadline_ns, now));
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
void HonourSuspensionLocked(std::unique_lock<std::mutex>& guard, Thread* self) {
    DispatcherCondition().wait(guard, [&] { return self->suspend_count <= 0; });
}

} // namespace

std::mutex& DispatcherLock() {
    static auto* lock = new std::mutex; // never destroyed: detached threads use it to the end
    return *lock;
}

std::condition_variable& DispatcherCondition() {
    static auto* condition = new std::condition_variable;
    return *condition;
}

bool IsSatisfiedLocked(const Object& object, const Thread* thread) {
    if (object.kind == ObjectKind::Mutant) {
        return object.owner == nullptr || object.owner == thread;
    }
    return object.signal_state > 0;
}

void SignalObjectLocked(Object& object) {
    WriteHeaderStateLocked(object);
    bool satisfied_any = false;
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
            satisfied_any = true;
            i = 0;
            if (!IsSatisfiedLocked(object, nullptr) && object.kind != ObjectKind::Mutant) {
                break;
            }
        } else {
            ++i;
        }
    }
    // Only a satisfied wait block needs its thread awake; the others would test and sleep again.
    if (satisfied_any) {
        DispatcherCondition().notify_all();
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
