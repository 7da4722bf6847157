#pragma once

// Kernel timers, run by the kernel's timer thread: at its due time (guest time) a timer becomes
// signalled, queues its DPC to the "dpc" thread and its APC to the thread that set it, and is
// armed again when it has a period.

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/kernel/object.h"
#include "runtime/kernel/thread.h"

namespace kernel {

// How a timer is armed, as the journal saves and restores it.
struct TimerArming {
    bool armed = false;
    int64_t due_ns = 0; // guest time
    uint32_t period_ms = 0;
    uint32_t dpc = 0; // guest DPC queued when it fires, 0 for none
    uint32_t apc_routine = 0;
    uint32_t apc_context = 0;
    std::shared_ptr<Thread> apc_thread;
};

class Timer : public Object {
public:
    explicit Timer(bool notification);

    // Under the dispatcher lock.
    bool armed = false;
    int64_t due_ns = 0; // guest time
    uint32_t period_ms = 0;
    uint32_t dpc = 0; // guest DPC queued when it fires, 0 for none
    uint32_t apc_routine = 0;
    uint32_t apc_context = 0;
    std::shared_ptr<Thread> apc_thread;
    uint64_t arming_mark = 0; // journal generation in which the arming was last recorded
};

std::shared_ptr<Timer> MakeTimer(bool notification);

// Arms the timer (clearing its state) for a due time in 100 ns units, negative relative and
// positive absolute system time, with a period in milliseconds (0: once) and a guest DPC (0: none).
// Returns whether it was armed before.
bool SetTimer(const std::shared_ptr<Timer>& timer, int64_t due_100ns, uint32_t period_ms,
              uint32_t dpc);

// As SetTimer, and when it fires queues `apc_routine`(apc_context, low, high time words) to the
// calling thread.
bool SetTimerWithApc(const std::shared_ptr<Timer>& timer, int64_t due_100ns, uint32_t period_ms,
                     uint32_t apc_routine, uint32_t apc_context);

// Disarms the timer; returns whether it was armed.
bool CancelTimer(const std::shared_ptr<Timer>& timer);

// Under the dispatcher lock, for the journal: the timer's arming now, and putting an earlier one
// back (into the timer thread's queue or out of it). References the timer no longer holds go to
// `dropped`, to be released after the lock.
TimerArming ArmingLocked(const Timer& timer);
void RestoreArmingLocked(Timer& timer, TimerArming arming,
                         std::vector<std::shared_ptr<Object>>& dropped);

} // namespace kernel
