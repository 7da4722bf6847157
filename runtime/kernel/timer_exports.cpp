// The guest's timer and DPC exports.

#include <cstring>

#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/dpc.h"
#include "runtime/kernel/export_support.h"
#include "runtime/kernel/guest_time.h"
#include "runtime/kernel/handles.h"
#include "runtime/kernel/headers.h"
#include "runtime/kernel/object_exports.h"
#include "runtime/kernel/object_status.h"
#include "runtime/kernel/timers.h"

namespace kernel {
namespace {

// Size of the guest's timer record, which KeInitializeTimerEx clears whole and states in its
// header as 10 words.
constexpr uint32_t TIMER_BYTES = 40;

std::shared_ptr<Timer> TimerOfHandle(uint32_t handle) {
    auto object = ReferenceHandle(handle);
    // The kind check is what makes the static cast below valid; a handle to another kind of object
    // counts as invalid.
    if (!object || object->kind != ObjectKind::Timer) {
        return nullptr;
    }
    return std::static_pointer_cast<Timer>(std::move(object));
}

// Finds a timer the guest keeps in its own memory, through the binding KeInitializeTimerEx made.
// When there is none, the Ke calls below return 0.
std::shared_ptr<Timer> TimerOfHeader(uint32_t header) {
    auto object = ObjectForHeader(header);
    if (!object || object->kind != ObjectKind::Timer) {
        return nullptr;
    }
    return std::static_pointer_cast<Timer>(std::move(object));
}

int64_t Join(uint32_t low, uint32_t high) {
    // Widens the high half before shifting, then reads the whole as signed. Low 0xFFFFD8F0 with
    // high 0xFFFFFFFF gives -10,000, by NT convention a time 1 ms from now in 100 ns units.
    return static_cast<int64_t>((uint64_t{high} << 32) | low);
}

// NtCreateTimer(handle out, attributes, type 0 notification / 1 synchronization)
void ntCreateTimer(X86Context& c, uint8_t*) {
    const uint32_t type = guest::Arg(c, 2);
    if (type > 1) {
        c.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    bool existed = false;
    // The new timer is built before the name is looked up. If the name is taken, `existed` comes
    // back true and is passed on with the handle, so that the guest can be told.
    auto timer =
        FindOrAddNamed(ObjectAttributesName(guest::Arg(c, 1)), MakeTimer(type == 0), existed);
    c.eax = ReturnNewHandle(guest::Arg(c, 0), std::move(timer), existed);
}

// NtSetTimerEx(handle, due time, APC routine, APC mode, APC context, resume, period, previous
// state out)
void ntSetTimerEx(X86Context& c, uint8_t*) {
    const auto timer = TimerOfHandle(guest::Arg(c, 0));
    if (!timer) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    const GuestTimeout due = ReadTimeout(guest::Arg(c, 1));
    if (!due.present) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    // Read before the timer is set, because setting it may change the state the guest asks for.
    // The lock is released again before SetTimerWithApc is called.
    int32_t previous_state;
    {
        std::lock_guard guard(DispatcherLock());
        previous_state = timer->signal_state;
    }
    const auto period = static_cast<int32_t>(guest::Arg(c, 6));
    // Refused before the timer is touched, so a negative period leaves an earlier setting in
    // force.
    if (period < 0) {
        c.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    // The APC mode and resume arguments (3 and 5) are not used.
    SetTimerWithApc(timer, due.value, static_cast<uint32_t>(period), guest::Arg(c, 2),
                    guest::Arg(c, 4));
    WriteOptional32(guest::Arg(c, 7), static_cast<uint32_t>(previous_state));
    c.eax = STATUS_SUCCESS;
}

// NtCancelTimer(handle, current state out)
void ntCancelTimer(X86Context& c, uint8_t*) {
    const auto timer = TimerOfHandle(guest::Arg(c, 0));
    if (!timer) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    // Cancelled first, so the state read below is the one after the cancel.
    CancelTimer(timer);
    int32_t state;
    {
        std::lock_guard guard(DispatcherLock());
        state = timer->signal_state;
    }
    WriteOptional32(guest::Arg(c, 1), static_cast<uint32_t>(state));
    c.eax = STATUS_SUCCESS;
}

// NtQueryTimer(handle, {remaining time, state} out)
void ntQueryTimer(X86Context& c, uint8_t*) {
    const auto timer = TimerOfHandle(guest::Arg(c, 0));
    if (!timer) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    // Eight bytes of remaining time, one byte of state and three of padding, which stay zero.
    uint8_t info[12] = {};
    {
        std::lock_guard guard(DispatcherLock());
        // Nanoseconds become 100 ns units: a timer due in 2,500,000 ns reports 25,000. One that is
        // overdue or not armed reports 0, never a negative time.
        const int64_t remaining =
            timer->armed ? std::max<int64_t>(timer->due_ns - GuestNowNs(), 0) / 100 : 0;
        std::memcpy(info, &remaining, 8);
        info[8] = timer->signal_state > 0 ? 1 : 0;
    }
    c.eax = guest::WriteBytes(guest::Arg(c, 1), info, sizeof(info)) ? STATUS_SUCCESS
                                                                    : STATUS_ACCESS_VIOLATION;
}

// KeInitializeTimerEx(timer, type)
void keInitializeTimerEx(X86Context& c, uint8_t*) {
    const uint32_t header = guest::Arg(c, 0);
    const bool notification = guest::Arg(c, 1) == 0;
    // Clearing comes first, since it would wipe the header fields written below. If the memory
    // cannot be written, no timer is bound and later calls on this address do not find one from
    // here.
    if (!guest::FillBytes(header, 0, TIMER_BYTES)) {
        return;
    }
    guest::Write<uint8_t>(header,
                          notification ? HEADER_NOTIFICATION_TIMER : HEADER_SYNCHRONIZATION_TIMER);
    guest::Write<uint8_t>(header + 2, TIMER_BYTES / 4);
    BindHeader(header, MakeTimer(notification));
}

// KeSetTimer(timer, due time low, high, DPC)
void keSetTimer(X86Context& c, uint8_t*) {
    const auto timer = TimerOfHeader(guest::Arg(c, 0));
    // The period of 0 makes it fire once. The null check comes first, so SetTimer never gets a
    // missing timer.
    c.eax = timer && SetTimer(timer, Join(guest::Arg(c, 1), guest::Arg(c, 2)), 0, guest::Arg(c, 3))
                ? 1
                : 0;
}

// KeSetTimerEx(timer, due time low, high, period, DPC)
void keSetTimerEx(X86Context& c, uint8_t*) {
    const auto timer = TimerOfHeader(guest::Arg(c, 0));
    const auto period = static_cast<int32_t>(guest::Arg(c, 3));
    // A negative period returns 0 without setting the timer. The period comes before the DPC in
    // the guest's arguments, but is passed to SetTimer in the same order.
    c.eax = timer && period >= 0 &&
                    SetTimer(timer, Join(guest::Arg(c, 1), guest::Arg(c, 2)),
                             static_cast<uint32_t>(period), guest::Arg(c, 4))
                ? 1
                : 0;
}

// KeCancelTimer(timer): whether it was armed.
void keCancelTimer(X86Context& c, uint8_t*) {
    const auto timer = TimerOfHeader(guest::Arg(c, 0));
    c.eax = timer && CancelTimer(timer) ? 1 : 0;
}

// KeInitializeDpc(DPC, routine, context)
void keInitializeDpc(X86Context& c, uint8_t*) {
    InitializeDpc(guest::Arg(c, 0), guest::Arg(c, 1), guest::Arg(c, 2));
}

// KeInsertQueueDpc(DPC, argument 1, argument 2): whether it was queued.
void keInsertQueueDpc(X86Context& c, uint8_t*) {
    c.eax = QueueDpc(guest::Arg(c, 0), guest::Arg(c, 1), guest::Arg(c, 2)) ? 1 : 0;
}

// KeRemoveQueueDpc(DPC): whether it was queued.
void keRemoveQueueDpc(X86Context& c, uint8_t*) {
    c.eax = RemoveDpc(guest::Arg(c, 0)) ? 1 : 0;
}

} // namespace

void RegisterTimerExports() {
    RegisterFunction("NtCreateTimer", ntCreateTimer, CC::Stdcall, 3);
    // Counts all eight stack words, including the two the handler ignores, because stdcall removes
    // them all.
    RegisterFunction("NtSetTimerEx", ntSetTimerEx, CC::Stdcall, 8);
    RegisterFunction("NtCancelTimer", ntCancelTimer, CC::Stdcall, 2);
    RegisterFunction("NtQueryTimer", ntQueryTimer, CC::Stdcall, 2);
    RegisterFunction("KeInitializeTimerEx", keInitializeTimerEx, CC::Stdcall, 2);
    // The 64-bit due time takes two stack words, so three parameters after the timer's address
    // would be miscounted as two: timer, low, high and DPC make 4, and the period makes 5 below.
    RegisterFunction("KeSetTimer", keSetTimer, CC::Stdcall, 4);
    RegisterFunction("KeSetTimerEx", keSetTimerEx, CC::Stdcall, 5);
    RegisterFunction("KeCancelTimer", keCancelTimer, CC::Stdcall, 1);
    RegisterFunction("KeInitializeDpc", keInitializeDpc, CC::Stdcall, 3);
    RegisterFunction("KeInsertQueueDpc", keInsertQueueDpc, CC::Stdcall, 3);
    RegisterFunction("KeRemoveQueueDpc", keRemoveQueueDpc, CC::Stdcall, 1);
}

} // namespace kernel
