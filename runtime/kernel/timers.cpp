/*
 * Keeps the armed timers in one process-wide list and fires them from a single detached thread,
 * started by the first arming. Arming, cancelling and restoring change a timer and the list under
 * the dispatcher lock; arming and restoring also wake the thread so that it can work out its next
 * sleep again. On each pass the thread signals the due timers and queues their APCs under the
 * lock, but collects their DPCs and queues those with the lock released. References that leave the
 * list or a timer are mostly handed out of the locked region, so that an object's destructor does
 * not run under the lock.
 */
#include "runtime/kernel/timers.h"

#include <algorithm>
#include <condition_variable>
#include <utility>
#include <vector>

#include "host/threads/threads.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/dpc.h"
#include "runtime/kernel/guest_time.h"
#include "runtime/kernel/object_journal.h"
#include "runtime/shell/diag.h"
#include "runtime/shell/log.h"

namespace kernel {
namespace {

constexpr size_t TIMER_HOST_STACK_BYTES = 256u << 10;

// A timer is in `armed` once while its own `armed` flag is set, and not at all otherwise; code
// that changes one must change the other under the same lock. The list is not sorted, so firing
// and cancelling scan it.
struct TimerQueue {
    std::condition_variable_any wake; // used with the dispatcher lock
    std::vector<std::shared_ptr<Timer>> armed;
    bool started = false;
};

TimerQueue& Queue() {
    static auto* queue = new TimerQueue; // never destroyed: detached threads use it to the end
    return *queue;
}

// Guest 100 ns units of the time a timer fired, as its APC and DPC arguments carry it.
uint64_t FireTime100ns(int64_t due_ns) {
    return static_cast<uint64_t>(due_ns / 100);
}

// Copied values rather than a timer reference: once the lock is dropped the timer may be set
// again, cancelled or released.
struct DueDpc {
    uint32_t dpc;
    uint64_t fired;
};

// Under the lock: fires the due timers, returns the earliest remaining due time. DPCs are queued
// by the caller once the lock is released.
int64_t FireDueLocked(int64_t now, std::vector<DueDpc>& dpcs) {
    auto& armed = Queue().armed;
    int64_t earliest = NO_DEADLINE;
    for (size_t i = 0; i < armed.size();) {
        Timer& timer = *armed[i];
        if (timer.due_ns > now) {
            earliest = std::min(earliest, timer.due_ns);
            ++i;
            continue;
        }
        // Taken before a period moves due_ns on, so the guest is told when the timer was due, not
        // when this thread got to it.
        const uint64_t fired = FireTime100ns(timer.due_ns);
        timer.signal_state = 1;
        SignalObjectLocked(timer);
        if (timer.dpc != 0) {
            dpcs.push_back({timer.dpc, fired});
        }
        if (timer.apc_routine != 0 && timer.apc_thread) {
            Apc apc;
            apc.routine = timer.apc_routine;
            apc.arguments[0] = timer.apc_context;
            apc.arguments[1] = static_cast<uint32_t>(fired);
            apc.arguments[2] = static_cast<uint32_t>(fired >> 32);
            apc.argument_count = 3;
            QueueApcLocked(*timer.apc_thread, std::move(apc));
        }
        if (timer.period_ms != 0) {
            // The next due time counts from the last one, so lateness does not add up. If that has
            // passed too, the missed periods are skipped: due at 100 ms with a period of 10 ms, a
            // pass at 104 ms gives 110 ms, but a pass at 135 ms gives 145 ms after one firing.
            timer.due_ns += int64_t{timer.period_ms} * 1'000'000;
            if (timer.due_ns <= now) {
                timer.due_ns = now + int64_t{timer.period_ms} * 1'000'000;
            }
            earliest = std::min(earliest, timer.due_ns);
            ++i;
        } else {
            // The flag goes first because the erase may release the last reference to the timer.
            // The index stays, as the next entry moves into this place.
            timer.armed = false;
            armed.erase(armed.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return earliest;
}

void TimerThreadBody() {
    diag::RegisterThread("timer", nullptr);
    auto& queue = Queue();
    std::unique_lock guard(DispatcherLock());
    std::vector<DueDpc> dpcs;
    for (;;) {
        const int64_t now = GuestNowNs();
        const int64_t next = FireDueLocked(now, dpcs);
        if (!dpcs.empty()) {
            guard.unlock();
            for (const DueDpc& due : dpcs) {
                QueueDpc(due.dpc, static_cast<uint32_t>(due.fired),
                         static_cast<uint32_t>(due.fired >> 32));
            }
            dpcs.clear();
            guard.lock();
            // Timers may have been set or cancelled while the lock was free, and a notify sent
            // then found no waiter, so `next` is stale and the list is scanned again before
            // sleeping.
            continue;
        }
        if (next == NO_DEADLINE) {
            queue.wake.wait(guard);
        } else {
            // The clock is read again because firing took time. Waking early does no harm: the
            // next pass finds nothing due and sleeps again.
            queue.wake.wait_for(guard, HostWaitSlice(next, GuestNowNs()));
        }
    }
}

// The common path of both setters. A timer that is already armed keeps its one place in the list
// and only gets new values. A null timer gives false.
bool Arm(const std::shared_ptr<Timer>& timer, int64_t due_100ns, uint32_t period_ms, uint32_t dpc,
         uint32_t apc_routine, uint32_t apc_context) {
    if (!timer) {
        return false;
    }
    const int64_t due = WaitDeadlineNs(&due_100ns);
    std::shared_ptr<Thread> previous_apc_thread; // released after the lock
    bool start = false;
    bool was_armed;
    {
        std::lock_guard guard(DispatcherLock());
        auto& queue = Queue();
        was_armed = timer->armed;
        // Both journal calls come before the first write, while the timer still holds its earlier
        // state and arming.
        JournalStateLocked(*timer);
        JournalArmingLocked(*timer);
        timer->signal_state = 0;
        WriteHeaderStateLocked(*timer);
        timer->due_ns = due;
        timer->period_ms = period_ms;
        timer->dpc = dpc;
        timer->apc_routine = apc_routine;
        timer->apc_context = apc_context;
        // Moved out even when no new APC is given, so setting a timer without one also lets go of
        // the thread an earlier arming held.
        previous_apc_thread = std::move(timer->apc_thread);
        if (apc_routine != 0) {
            timer->apc_thread =
                std::static_pointer_cast<Thread>(WaitingThread()->shared_from_this());
        }
        if (!timer->armed) {
            timer->armed = true;
            queue.armed.push_back(timer);
        }
        // Read and set under the lock, so two threads arming at once cannot both start the timer
        // thread. The start itself waits until the lock is released.
        start = !queue.started;
        queue.started = true;
        queue.wake.notify_one();
    }
    if (start && !host::threads::Start("timer", TIMER_HOST_STACK_BYTES, TimerThreadBody)) {
        logMessage(3, "kernel: the timer thread could not start");
    }
    return was_armed;
}

} // namespace

Timer::Timer(bool is_notification) : Object(ObjectKind::Timer, is_notification) {}

std::shared_ptr<Timer> MakeTimer(bool notification) {
    return std::make_shared<Timer>(notification);
}

bool SetTimer(const std::shared_ptr<Timer>& timer, int64_t due_100ns, uint32_t period_ms,
              uint32_t dpc) {
    // The zeros matter: setting a timer this way drops an APC from an earlier arming, just as the
    // APC variant drops an earlier DPC.
    return Arm(timer, due_100ns, period_ms, dpc, 0, 0);
}

bool SetTimerWithApc(const std::shared_ptr<Timer>& timer, int64_t due_100ns, uint32_t period_ms,
                     uint32_t apc_routine, uint32_t apc_context) {
    return Arm(timer, due_100ns, period_ms, 0, apc_routine, apc_context);
}

bool CancelTimer(const std::shared_ptr<Timer>& timer) {
    if (!timer) {
        return false;
    }
    // Declared before the guard, so it is destroyed after it and the list's reference is released
    // without the lock.
    std::shared_ptr<Timer> dropped;
    std::lock_guard guard(DispatcherLock());
    if (!timer->armed) {
        return false;
    }
    JournalArmingLocked(*timer);
    timer->armed = false;
    auto& armed = Queue().armed;
    const auto found = std::find(armed.begin(), armed.end(), timer);
    if (found != armed.end()) {
        dropped = std::move(*found);
        armed.erase(found);
    }
    return true;
}

TimerArming ArmingLocked(const Timer& timer) {
    // Positional: the order must follow the fields of TimerArming.
    return {timer.armed,       timer.due_ns,      timer.period_ms, timer.dpc,
            timer.apc_routine, timer.apc_context, timer.apc_thread};
}

void RestoreArmingLocked(Timer& timer, TimerArming arming,
                         std::vector<std::shared_ptr<Object>>& dropped) {
    auto& queue = Queue();
    // The list changes only when the flag does, so restoring an armed timer over an armed one
    // cannot enter it twice. This must run before timer.armed is overwritten below.
    if (timer.armed != arming.armed) {
        auto self = std::static_pointer_cast<Timer>(timer.shared_from_this());
        if (arming.armed) {
            queue.armed.push_back(std::move(self));
        } else {
            const auto found = std::find(queue.armed.begin(), queue.armed.end(), self);
            if (found != queue.armed.end()) {
                dropped.push_back(std::move(*found));
                queue.armed.erase(found);
            }
        }
    }
    timer.armed = arming.armed;
    timer.due_ns = arming.due_ns;
    timer.period_ms = arming.period_ms;
    timer.dpc = arming.dpc;
    timer.apc_routine = arming.apc_routine;
    timer.apc_context = arming.apc_context;
    dropped.push_back(std::exchange(timer.apc_thread, std::move(arming.apc_thread)));
    // A timer armed again was armed before, so the timer thread runs; its due time may have passed.
    queue.wake.notify_one();
}

} // namespace kernel
