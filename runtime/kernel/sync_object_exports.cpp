// The guest's event, semaphore, mutant, handle and critical-section exports.

#include <cstring>

#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/export_support.h"
#include "runtime/kernel/handles.h"
#include "runtime/kernel/headers.h"
#include "runtime/kernel/object_exports.h"
#include "runtime/kernel/object_status.h"
#include "runtime/kernel/sync_objects.h"
#include "runtime/kernel/thread.h"
#include "runtime/shell/log.h"

namespace kernel {
namespace {

constexpr uint32_t DUPLICATE_CLOSE_SOURCE = 1;
constexpr uint32_t CRITICAL_SECTION_BYTES = 28;
// The three words of a section follow the 16 bytes of its event header, and the owner word ends it
// at byte 28.
constexpr uint32_t CS_LOCK_COUNT = 16;
constexpr uint32_t CS_RECURSION = 20;
constexpr uint32_t CS_OWNER = 24;

// Writes a fresh dispatcher header the way the console's initialisers do.
bool WriteHeader(uint32_t header, uint8_t type, uint8_t size_words, int32_t state) {
    // Starts as zeros, so the bytes not set below overwrite whatever the guest memory held before.
    uint8_t bytes[HEADER_BYTES] = {};
    bytes[0] = type;
    bytes[2] = size_words;
    std::memcpy(bytes + 4, &state, 4);
    return guest::WriteBytes(header, bytes, HEADER_BYTES);
}

// Null stands for both an unknown handle and an object of another kind; StatusForMissing tells the
// two apart. The returned pointer keeps the object alive for the rest of the call, even if another
// thread closes the handle meanwhile.
std::shared_ptr<Object> HandleOfKind(uint32_t handle, ObjectKind kind) {
    auto object = ReferenceHandle(handle);
    return object && object->kind == kind ? object : nullptr;
}

// Meant for use after HandleOfKind has returned null: if the handle still resolves, the kind was
// what did not match.
uint32_t StatusForMissing(uint32_t handle) {
    return ReferenceHandle(handle) ? STATUS_OBJECT_TYPE_MISMATCH : STATUS_INVALID_HANDLE;
}

// NtCreateEvent(handle out, attributes, type 0 notification / 1 synchronization, initial state)
void ntCreateEvent(X86Context& c, uint8_t*) {
    const uint32_t type = guest::Arg(c, 2);
    if (type > 1) {
        c.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    bool existed = false;
    // Only the low byte of the initial state counts, as the argument is a one-byte boolean: 0x100
    // reads as false.
    auto event = FindOrAddNamed(ObjectAttributesName(guest::Arg(c, 1)),
                                MakeEvent(type == 0, (guest::Arg(c, 3) & 0xFF) != 0), existed);
    c.eax = ReturnNewHandle(guest::Arg(c, 0), std::move(event), existed);
}

// Shared body of the handle-based event calls. The operation takes the dispatcher lock itself, so
// the lock must not be held here. has_previous is false for a call without a second argument,
// where reading Arg 1 would pick up an unrelated stack word.
void EventCall(X86Context& c, int32_t (*operation)(const std::shared_ptr<Object>&),
               bool has_previous) {
    const auto event = HandleOfKind(guest::Arg(c, 0), ObjectKind::Event);
    if (!event) {
        c.eax = StatusForMissing(guest::Arg(c, 0));
        return;
    }
    const int32_t previous = operation(event);
    if (has_previous) {
        WriteOptional32(guest::Arg(c, 1), static_cast<uint32_t>(previous));
    }
    c.eax = STATUS_SUCCESS;
}

void ntSetEvent(X86Context& c, uint8_t*) {
    EventCall(c, SetEvent, true);
}
void ntPulseEvent(X86Context& c, uint8_t*) {
    EventCall(c, PulseEvent, true);
}
void ntClearEvent(X86Context& c, uint8_t*) {
    EventCall(c, ResetEvent, false);
}

// NtQueryEvent(handle, {type, state} out)
void ntQueryEvent(X86Context& c, uint8_t*) {
    const auto event = HandleOfKind(guest::Arg(c, 0), ObjectKind::Event);
    if (!event) {
        c.eax = StatusForMissing(guest::Arg(c, 0));
        return;
    }
    uint32_t info[2];
    {
        // Held only while the values are copied; the write to guest memory comes after the lock is
        // released.
        std::lock_guard guard(DispatcherLock());
        // Turns the flag back into the type number that ntCreateEvent accepts.
        info[0] = event->notification ? 0 : 1;
        info[1] = static_cast<uint32_t>(event->signal_state);
    }
    c.eax = guest::WriteBytes(guest::Arg(c, 1), info, sizeof(info)) ? STATUS_SUCCESS
                                                                    : STATUS_ACCESS_VIOLATION;
}

// NtCreateSemaphore(handle out, attributes, initial count, maximum count)
void ntCreateSemaphore(X86Context& c, uint8_t*) {
    const auto initial = static_cast<int32_t>(guest::Arg(c, 2));
    const auto maximum = static_cast<int32_t>(guest::Arg(c, 3));
    // MakeSemaphore stores what it is given, so the range is checked here: 2 of 2 is accepted, 3
    // of 2 is refused.
    if (maximum <= 0 || initial < 0 || initial > maximum) {
        c.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    bool existed = false;
    auto semaphore = FindOrAddNamed(ObjectAttributesName(guest::Arg(c, 1)),
                                    MakeSemaphore(initial, maximum), existed);
    c.eax = ReturnNewHandle(guest::Arg(c, 0), std::move(semaphore), existed);
}

// NtReleaseSemaphore(handle, count, previous count out)
void ntReleaseSemaphore(X86Context& c, uint8_t*) {
    const auto semaphore = HandleOfKind(guest::Arg(c, 0), ObjectKind::Semaphore);
    if (!semaphore) {
        c.eax = StatusForMissing(guest::Arg(c, 0));
        return;
    }
    int32_t previous = 0;
    c.eax = ReleaseSemaphore(semaphore, static_cast<int32_t>(guest::Arg(c, 1)), &previous);
    // A refused release leaves the guest's previous-count word untouched.
    if (c.eax == STATUS_SUCCESS) {
        WriteOptional32(guest::Arg(c, 2), static_cast<uint32_t>(previous));
    }
}

// NtQuerySemaphore(handle, {count, maximum} out)
void ntQuerySemaphore(X86Context& c, uint8_t*) {
    const auto semaphore = HandleOfKind(guest::Arg(c, 0), ObjectKind::Semaphore);
    if (!semaphore) {
        c.eax = StatusForMissing(guest::Arg(c, 0));
        return;
    }
    uint32_t info[2];
    {
        // One lock for both reads, so that the count and the maximum belong to the same moment.
        std::lock_guard guard(DispatcherLock());
        info[0] = static_cast<uint32_t>(semaphore->signal_state);
        info[1] = static_cast<uint32_t>(semaphore->limit);
    }
    c.eax = guest::WriteBytes(guest::Arg(c, 1), info, sizeof(info)) ? STATUS_SUCCESS
                                                                    : STATUS_ACCESS_VIOLATION;
}

// NtCreateMutant(handle out, attributes, initial owner)
void ntCreateMutant(X86Context& c, uint8_t*) {
    bool existed = false;
    const bool owned = (guest::Arg(c, 2) & 0xFF) != 0;
    auto mutant = FindOrAddNamed(ObjectAttributesName(guest::Arg(c, 1)),
                                 MakeMutant(owned ? WaitingThread() : nullptr), existed);
    c.eax = ReturnNewHandle(guest::Arg(c, 0), std::move(mutant), existed);
}

// NtReleaseMutant(handle, previous count out)
void ntReleaseMutant(X86Context& c, uint8_t*) {
    const auto mutant = HandleOfKind(guest::Arg(c, 0), ObjectKind::Mutant);
    if (!mutant) {
        c.eax = StatusForMissing(guest::Arg(c, 0));
        return;
    }
    int32_t previous = 0;
    c.eax = ReleaseMutant(mutant, &previous);
    if (c.eax == STATUS_SUCCESS) {
        WriteOptional32(guest::Arg(c, 1), static_cast<uint32_t>(previous));
    }
}

// NtQueryMutant(handle, {count, owned by caller, abandoned} out)
void ntQueryMutant(X86Context& c, uint8_t*) {
    const auto mutant = HandleOfKind(guest::Arg(c, 0), ObjectKind::Mutant);
    if (!mutant) {
        c.eax = StatusForMissing(guest::Arg(c, 0));
        return;
    }
    // Zeroed because only bytes 0 to 5 are filled, while all eight go to the guest.
    uint8_t info[8] = {};
    {
        std::lock_guard guard(DispatcherLock());
        // 1 when free, 0 when held once, and one less for each further acquisition: a mutant held
        // three times reads -2.
        const int32_t count = mutant->signal_state;
        std::memcpy(info, &count, 4);
        // The null test keeps a free mutant from counting as the caller's when WaitingThread has
        // no thread to return.
        info[4] = mutant->owner != nullptr && mutant->owner == WaitingThread() ? 1 : 0;
        info[5] = mutant->abandoned ? 1 : 0;
    }
    c.eax = guest::WriteBytes(guest::Arg(c, 1), info, sizeof(info)) ? STATUS_SUCCESS
                                                                    : STATUS_ACCESS_VIOLATION;
}

// NtClose(handle)
void ntClose(X86Context& c, uint8_t*) {
    c.eax = CloseHandle(guest::Arg(c, 0)) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

// NtDuplicateObject(source handle, target handle out, options)
void ntDuplicateObject(X86Context& c, uint8_t*) {
    const uint32_t source = guest::Arg(c, 0);
    // The new handle names the same object, not a copy, so a signal through one handle is seen
    // through the other.
    auto object = ReferenceHandle(source);
    if (!object) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    c.eax = ReturnNewHandle(guest::Arg(c, 1), std::move(object));
    // The source is closed only once the new handle has been delivered, so a failed call leaves
    // the caller with a working source handle. The current-thread constant is left out of the
    // closing.
    if (c.eax == STATUS_SUCCESS && (guest::Arg(c, 2) & DUPLICATE_CLOSE_SOURCE) != 0 &&
        source != CURRENT_THREAD_HANDLE) {
        CloseHandle(source);
    }
}

// ObReferenceObjectByHandle(handle, object type, object out): the object's guest header.
void obReferenceObjectByHandle(X86Context& c, uint8_t*) {
    const auto object = ReferenceHandle(guest::Arg(c, 0));
    if (!object) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    // The guest receives the address of a header, which it can then hand to the Ke calls; these
    // find the object again through ObjectForHeader.
    const uint32_t header = HeaderForObject(object);
    if (header == 0) {
        c.eax = STATUS_INSUFFICIENT_RESOURCES;
        return;
    }
    c.eax = guest::Write32(guest::Arg(c, 2), header) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

// The bindings hold the references; the guest's counting changes nothing on the host.
void obfReferenceObject(X86Context&, uint8_t*) {}
void obfDereferenceObject(X86Context&, uint8_t*) {}

// KeInitializeEvent(event, type, state)
void keInitializeEvent(X86Context& c, uint8_t*) {
    const uint32_t header = guest::Arg(c, 0);
    const uint32_t type = guest::Arg(c, 1);
    const bool state = (guest::Arg(c, 2) & 0xFF) != 0;
    // The header goes first: if the guest memory cannot be written, no host object is bound to
    // that address. The size of 4 words is the bare 16-byte header.
    if (!WriteHeader(header, type == 0 ? HEADER_NOTIFICATION_EVENT : HEADER_SYNCHRONIZATION_EVENT,
                     4, state ? 1 : 0)) {
        return;
    }
    BindHeader(header, MakeEvent(type == 0, state));
}

// The Ke calls return the previous state in eax, where the Nt calls return a status. A header
// without an object answers 0, the same as an event that was clear.
int32_t HeaderEventCall(uint32_t header, int32_t (*operation)(const std::shared_ptr<Object>&)) {
    const auto object = ObjectForHeader(header);
    return object ? operation(object) : 0;
}

void keSetEvent(X86Context& c, uint8_t*) {
    c.eax = static_cast<uint32_t>(HeaderEventCall(guest::Arg(c, 0), SetEvent));
}
void keResetEvent(X86Context& c, uint8_t*) {
    c.eax = static_cast<uint32_t>(HeaderEventCall(guest::Arg(c, 0), ResetEvent));
}
void kePulseEvent(X86Context& c, uint8_t*) {
    c.eax = static_cast<uint32_t>(HeaderEventCall(guest::Arg(c, 0), PulseEvent));
}

// KeInitializeSemaphore(semaphore, count, limit)
void keInitializeSemaphore(X86Context& c, uint8_t*) {
    const uint32_t header = guest::Arg(c, 0);
    const auto count = static_cast<int32_t>(guest::Arg(c, 1));
    const auto limit = static_cast<int32_t>(guest::Arg(c, 2));
    // The size is 5 words because the limit follows the 16-byte header. The object is bound only
    // after both writes succeed.
    if (!WriteHeader(header, HEADER_SEMAPHORE, 5, count) ||
        !guest::Write32(header + SEMAPHORE_LIMIT_OFFSET, static_cast<uint32_t>(limit))) {
        return;
    }
    BindHeader(header, MakeSemaphore(count, limit));
}

// KeReleaseSemaphore(semaphore, increment, adjustment, wait): the previous count.
void keReleaseSemaphore(X86Context& c, uint8_t*) {
    const auto semaphore = ObjectForHeader(guest::Arg(c, 0));
    int32_t previous = 0;
    const uint32_t status =
        ReleaseSemaphore(semaphore, static_cast<int32_t>(guest::Arg(c, 2)), &previous);
    if (status != STATUS_SUCCESS) {
        logMessage(3, "kernel: KeReleaseSemaphore of %08X failed (%08X)", guest::Arg(c, 0), status);
    }
    c.eax = static_cast<uint32_t>(previous);
}

// KeInitializeMutant(mutant, initial owner)
void keInitializeMutant(X86Context& c, uint8_t*) {
    const uint32_t header = guest::Arg(c, 0);
    const bool owned = (guest::Arg(c, 1) & 0xFF) != 0;
    // The state is 0 when owned and 1 when free, the same values MakeMutant gives the host object,
    // so header and object start out equal.
    if (!WriteHeader(header, HEADER_MUTANT, 8, owned ? 0 : 1)) {
        return;
    }
    BindHeader(header, MakeMutant(owned ? WaitingThread() : nullptr));
}

// KeReleaseMutant(mutant, increment, abandoned, wait): the previous count.
void keReleaseMutant(X86Context& c, uint8_t*) {
    const auto mutant = ObjectForHeader(guest::Arg(c, 0));
    int32_t previous = 0;
    const uint32_t status = ReleaseMutant(mutant, &previous);
    if (status != STATUS_SUCCESS) {
        logMessage(3, "kernel: KeReleaseMutant of %08X failed (%08X)", guest::Arg(c, 0), status);
    }
    c.eax = static_cast<uint32_t>(previous);
}

// Critical sections: a synchronization event header, then lock count (-1 free), recursion count
// and owner, the console's layout, so that guest code may look at them.
uint32_t OwnerToken() {
    Thread* thread = WaitingThread();
    return thread->block != 0 ? thread->block : 0x80000000u | thread->id;
}

// Gives a host pointer to the guest's own word, so that the atomic operations act on the memory
// the guest sees. Call SectionReachable first.
int32_t* LockCount(uint32_t section) {
    return guest::AtomicWord<int32_t>(section + CS_LOCK_COUNT); // the section was checked
}

// Checks the whole section once, so the callers can leave later reads and writes unchecked. The
// multiple-of-4 rule is there for the atomic operations on the lock count, which need an aligned
// word.
bool SectionReachable(uint32_t section) {
    if (memory::IsCommitted(section, CRITICAL_SECTION_BYTES) && section % 4 == 0) {
        return true;
    }
    logMessage(3, "kernel: critical section at %08X is not in guest memory", section);
    return false;
}

void rtlInitializeCriticalSection(X86Context& c, uint8_t*) {
    const uint32_t section = guest::Arg(c, 0);
    if (!SectionReachable(section)) {
        return;
    }
    WriteHeader(section, HEADER_SYNCHRONIZATION_EVENT, 4, 0);
    // -1 means free: the first entry raises it to 0, which is how Enter knows that it got the
    // section.
    guest::Write32(section + CS_LOCK_COUNT, 0xFFFFFFFF);
    guest::Write32(section + CS_RECURSION, 0);
    guest::Write32(section + CS_OWNER, 0);
    // A synchronization event, so each signal from Leave lets a single waiter through.
    BindHeader(section, MakeEvent(false, false));
}

// Every entry adds one to the lock count, whether it acquires, nests or waits. Say A enters (0)
// and B follows (1) and waits; when A leaves, the count falls to 0, which tells Leave that someone
// is waiting. B wakes as the next holder and does not touch the count again, since its entry is
// already in it.
void rtlEnterCriticalSection(X86Context& c, uint8_t*) {
    const uint32_t section = guest::Arg(c, 0);
    if (!SectionReachable(section)) {
        return;
    }
    const uint32_t me = OwnerToken();
    if (__atomic_add_fetch(LockCount(section), 1, __ATOMIC_ACQ_REL) != 0) {
        // Can be read without a lock: in these calls a thread's token is written only by that
        // thread, so a match means the caller holds the section already.
        if (guest::ReadOr<uint32_t>(section + CS_OWNER) == me) {
            guest::Write32(section + CS_RECURSION,
                           guest::ReadOr<uint32_t>(section + CS_RECURSION) + 1);
            return;
        }
        const auto event = ObjectForHeader(section);
        WaitForObjects({&event, 1}, false, nullptr, false);
    }
    // Reached by a first entry and by a woken waiter alike. Leave has cleared both words by then,
    // so they are set afresh.
    guest::Write32(section + CS_OWNER, me);
    guest::Write32(section + CS_RECURSION, 1);
}

void rtlLeaveCriticalSection(X86Context& c, uint8_t*) {
    const uint32_t section = guest::Arg(c, 0);
    if (!SectionReachable(section)) {
        return;
    }
    const uint32_t recursion = guest::ReadOr<uint32_t>(section + CS_RECURSION) - 1;
    guest::Write32(section + CS_RECURSION, recursion);
    // A nested entry added one to the lock count as well, so an inner leave takes one off but
    // wakes nobody. After two entries by one thread the count is 1 and the recursion 2; the first
    // leave makes them 0 and 1, the second -1 and 0.
    if (recursion != 0) {
        __atomic_sub_fetch(LockCount(section), 1, __ATOMIC_ACQ_REL);
        return;
    }
    // Must come before the count drops. Once the count is -1 another thread can enter and write
    // its token, and a later clear would erase it.
    guest::Write32(section + CS_OWNER, 0);
    // -1 means nobody else has entered; 0 or more counts the waiting threads. A waiter that has
    // raised the count but not yet begun its wait is not missed, because the event stays signalled
    // until a wait consumes it.
    if (__atomic_sub_fetch(LockCount(section), 1, __ATOMIC_ACQ_REL) >= 0) {
        SetEvent(ObjectForHeader(section));
    }
}

void rtlTryEnterCriticalSection(X86Context& c, uint8_t*) {
    const uint32_t section = guest::Arg(c, 0);
    c.eax = 0;
    if (!SectionReachable(section)) {
        return;
    }
    const uint32_t me = OwnerToken();
    int32_t expected = -1;
    // Moves the count from -1 to 0 or leaves it alone. A plain increment that failed would look
    // like a waiter, and Leave would then signal an event that nobody waits for.
    if (__atomic_compare_exchange_n(LockCount(section), &expected, 0, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        guest::Write32(section + CS_OWNER, me);
        guest::Write32(section + CS_RECURSION, 1);
        c.eax = 1;
    } else if (guest::ReadOr<uint32_t>(section + CS_OWNER) == me) {
        // Same bookkeeping as a nested Enter, so that Leave can undo either kind of entry.
        __atomic_add_fetch(LockCount(section), 1, __ATOMIC_ACQ_REL);
        guest::Write32(section + CS_RECURSION, guest::ReadOr<uint32_t>(section + CS_RECURSION) + 1);
        c.eax = 1;
    }
}

} // namespace

// The last number is the count of stack arguments. Under stdcall the callee removes them, so it
// has to match what the guest pushes even where a handler reads fewer: KeSetEvent is given three
// and reads one.
void RegisterSyncObjectExports() {
    RegisterFunction("NtCreateEvent", ntCreateEvent, CC::Stdcall, 4);
    RegisterFunction("NtSetEvent", ntSetEvent, CC::Stdcall, 2);
    RegisterFunction("NtPulseEvent", ntPulseEvent, CC::Stdcall, 2);
    RegisterFunction("NtClearEvent", ntClearEvent, CC::Stdcall, 1);
    RegisterFunction("NtQueryEvent", ntQueryEvent, CC::Stdcall, 2);
    RegisterFunction("NtCreateSemaphore", ntCreateSemaphore, CC::Stdcall, 4);
    RegisterFunction("NtReleaseSemaphore", ntReleaseSemaphore, CC::Stdcall, 3);
    RegisterFunction("NtQuerySemaphore", ntQuerySemaphore, CC::Stdcall, 2);
    RegisterFunction("NtCreateMutant", ntCreateMutant, CC::Stdcall, 3);
    RegisterFunction("NtReleaseMutant", ntReleaseMutant, CC::Stdcall, 2);
    RegisterFunction("NtQueryMutant", ntQueryMutant, CC::Stdcall, 2);
    RegisterFunction("NtClose", ntClose, CC::Stdcall, 1);
    RegisterFunction("NtDuplicateObject", ntDuplicateObject, CC::Stdcall, 3);
    RegisterFunction("ObReferenceObjectByHandle", obReferenceObjectByHandle, CC::Stdcall, 3);
    // Fastcall passes the first arguments in registers, so there are no stack arguments to count.
    RegisterFunction("ObfReferenceObject", obfReferenceObject, CC::Fastcall, 0);
    RegisterFunction("ObfDereferenceObject", obfDereferenceObject, CC::Fastcall, 0);
    RegisterFunction("KeInitializeEvent", keInitializeEvent, CC::Stdcall, 3);
    RegisterFunction("KeSetEvent", keSetEvent, CC::Stdcall, 3);
    RegisterFunction("KeResetEvent", keResetEvent, CC::Stdcall, 1);
    RegisterFunction("KePulseEvent", kePulseEvent, CC::Stdcall, 3);
    RegisterFunction("KeInitializeSemaphore", keInitializeSemaphore, CC::Stdcall, 3);
    RegisterFunction("KeReleaseSemaphore", keReleaseSemaphore, CC::Stdcall, 4);
    RegisterFunction("KeInitializeMutant", keInitializeMutant, CC::Stdcall, 2);
    RegisterFunction("KeReleaseMutant", keReleaseMutant, CC::Stdcall, 4);
    RegisterFunction("RtlInitializeCriticalSection", rtlInitializeCriticalSection, CC::Stdcall, 1);
    RegisterFunction("RtlEnterCriticalSection", rtlEnterCriticalSection, CC::Stdcall, 1);
    RegisterFunction("RtlLeaveCriticalSection", rtlLeaveCriticalSection, CC::Stdcall, 1);
    RegisterFunction("RtlTryEnterCriticalSection", rtlTryEnterCriticalSection, CC::Stdcall, 1);
}

} // namespace kernel
