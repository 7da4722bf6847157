// The guest's wait and delay exports.

#include <thread>
#include <vector>

#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/export_support.h"
#include "runtime/kernel/handles.h"
#include "runtime/kernel/headers.h"
#include "runtime/kernel/object_exports.h"
#include "runtime/kernel/object_status.h"
#include "runtime/kernel/sync_objects.h"

namespace kernel {
namespace {

constexpr uint32_t WAIT_ALL = 0;
constexpr uint32_t WAIT_ANY = 1;

// Only the low byte of the argument slot counts, as a guest BOOLEAN is one byte and the rest of
// its stack word may hold leftovers: 0x00000001 is true, 0x00000100 is false.
bool Flag(uint32_t word) {
    return (word & 0xFF) != 0;
}

// The shared end of the wait exports. The wait type is checked before the time-out is read, so a
// bad type gives STATUS_INVALID_PARAMETER even when the time-out address is bad as well.
uint32_t Wait(std::span<const std::shared_ptr<Object>> objects, uint32_t wait_type,
              uint32_t timeout_address, bool alertable) {
    if (wait_type != WAIT_ALL && wait_type != WAIT_ANY) {
        return STATUS_INVALID_PARAMETER;
    }
    const GuestTimeout timeout = ReadTimeout(timeout_address);
    if (!timeout.readable) {
        return STATUS_ACCESS_VIOLATION;
    }
    return WaitForObjects(objects, wait_type == WAIT_ALL, timeout.pointer(), alertable);
}

// Reads `count` guest words at `array` into objects, by handle or by header.
bool ReadObjects(uint32_t count, uint32_t array, bool by_handle,
                 std::vector<std::shared_ptr<Object>>& objects, uint32_t& status) {
    // Checked before memory is touched, which also bounds the reserve below.
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
        status = STATUS_INVALID_PARAMETER;
        return false;
    }
    // The product is taken in 64 bits so that it cannot wrap. The whole array is tested once, 12
    // bytes for three entries, which is why the result of each read below is not looked at.
    if (!memory::IsCommitted(array, uint64_t{count} * 4)) {
        status = STATUS_ACCESS_VIOLATION;
        return false;
    }
    objects.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t word = 0;
        guest::Read32(array + 4 * i, word);
        auto object = by_handle ? ReferenceHandle(word) : ObjectForHeader(word);
        // One bad entry fails the whole call, and the status depends on how the entries name their
        // objects. Those already taken stay in `objects` until the caller returns.
        if (!object) {
            status = by_handle ? STATUS_INVALID_HANDLE : STATUS_INVALID_PARAMETER;
            return false;
        }
        // The vector's references keep the objects alive for as long as the guest thread waits on
        // them.
        objects.push_back(std::move(object));
    }
    return true;
}

// KeWaitForSingleObject(object, reason, mode, alertable, time-out)
void keWaitForSingleObject(X86Context& c, uint8_t*) {
    const auto object = ObjectForHeader(guest::Arg(c, 0));
    if (!object) {
        c.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    // A single object is passed as a span of one. The reason and mode arguments are not read.
    c.eax = Wait({&object, 1}, WAIT_ANY, guest::Arg(c, 4), Flag(guest::Arg(c, 3)));
}

// KeWaitForMultipleObjects(count, objects, type, reason, mode, alertable, time-out, blocks)
void keWaitForMultipleObjects(X86Context& c, uint8_t*) {
    std::vector<std::shared_ptr<Object>> objects;
    // c.eax serves as the status output: on failure it already holds the guest's return value, and
    // on success the wait below overwrites it.
    if (!ReadObjects(guest::Arg(c, 0), guest::Arg(c, 1), false, objects, c.eax)) {
        return;
    }
    c.eax = Wait(objects, guest::Arg(c, 2), guest::Arg(c, 6), Flag(guest::Arg(c, 5)));
}

// NtWaitForSingleObject(handle, alertable, time-out)
void ntWaitForSingleObject(X86Context& c, uint8_t*) {
    const auto object = ReferenceHandle(guest::Arg(c, 0));
    if (!object) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    c.eax = Wait({&object, 1}, WAIT_ANY, guest::Arg(c, 2), Flag(guest::Arg(c, 1)));
}

// NtWaitForSingleObjectEx(handle, mode, alertable, time-out)
void ntWaitForSingleObjectEx(X86Context& c, uint8_t*) {
    const auto object = ReferenceHandle(guest::Arg(c, 0));
    if (!object) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    c.eax = Wait({&object, 1}, WAIT_ANY, guest::Arg(c, 3), Flag(guest::Arg(c, 2)));
}

// NtWaitForMultipleObjectsEx(count, handles, type, mode, alertable, time-out)
void ntWaitForMultipleObjectsEx(X86Context& c, uint8_t*) {
    std::vector<std::shared_ptr<Object>> objects;
    if (!ReadObjects(guest::Arg(c, 0), guest::Arg(c, 1), true, objects, c.eax)) {
        return;
    }
    c.eax = Wait(objects, guest::Arg(c, 2), guest::Arg(c, 5), Flag(guest::Arg(c, 4)));
}

// NtSignalAndWaitForSingleObjectEx(signal handle, wait handle, mode, alertable, time-out)
void ntSignalAndWaitForSingleObjectEx(X86Context& c, uint8_t*) {
    // Both handles are resolved before anything is signalled, so a bad wait handle leaves the
    // first object unchanged.
    const auto signal = ReferenceHandle(guest::Arg(c, 0));
    const auto object = ReferenceHandle(guest::Arg(c, 1));
    if (!signal || !object) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    uint32_t status = STATUS_SUCCESS;
    // Only events, semaphores and mutants can be signalled here. SetEvent has no status to report,
    // so `status` keeps its initial success; the two releases can fail.
    switch (signal->kind) {
    case ObjectKind::Event:
        SetEvent(signal);
        break;
    case ObjectKind::Semaphore:
        status = ReleaseSemaphore(signal, 1, nullptr);
        break;
    case ObjectKind::Mutant:
        status = ReleaseMutant(signal, nullptr);
        break;
    default:
        status = STATUS_OBJECT_TYPE_MISMATCH;
        break;
    }
    // A failed signal ends the call with its own status, and the wait does not begin.
    if (status != STATUS_SUCCESS) {
        c.eax = status;
        return;
    }
    c.eax = Wait({&object, 1}, WAIT_ANY, guest::Arg(c, 4), Flag(guest::Arg(c, 3)));
}

// KeDelayExecutionThread(mode, alertable, interval)
void keDelayExecutionThread(X86Context& c, uint8_t*) {
    const GuestTimeout interval = ReadTimeout(guest::Arg(c, 2));
    if (!interval.readable) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    c.eax = DelayExecution(interval.pointer(), Flag(guest::Arg(c, 1)));
}

void ntYieldExecution(X86Context& c, uint8_t*) {
    // Gives up the host thread's time slice. The guest gets success whether or not another thread
    // ran.
    std::this_thread::yield();
    c.eax = STATUS_SUCCESS;
}

} // namespace

// The last number is the export's argument count. With stdcall the callee removes its arguments
// from the stack, so the count must cover those a handler does not read: KeWaitForMultipleObjects
// leaves its eighth, the wait blocks, unread, yet all 32 bytes have to go.
void RegisterWaitExports() {
    RegisterFunction("KeWaitForSingleObject", keWaitForSingleObject, CC::Stdcall, 5);
    RegisterFunction("KeWaitForMultipleObjects", keWaitForMultipleObjects, CC::Stdcall, 8);
    RegisterFunction("NtWaitForSingleObject", ntWaitForSingleObject, CC::Stdcall, 3);
    RegisterFunction("NtWaitForSingleObjectEx", ntWaitForSingleObjectEx, CC::Stdcall, 4);
    RegisterFunction("NtWaitForMultipleObjectsEx", ntWaitForMultipleObjectsEx, CC::Stdcall, 6);
    RegisterFunction("NtSignalAndWaitForSingleObjectEx", ntSignalAndWaitForSingleObjectEx,
                     CC::Stdcall, 5);
    RegisterFunction("KeDelayExecutionThread", keDelayExecutionThread, CC::Stdcall, 3);
    RegisterFunction("NtYieldExecution", ntYieldExecution, CC::Stdcall, 0);
}

} // namespace kernel
