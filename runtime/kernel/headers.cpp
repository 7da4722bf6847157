/*
 * Ties dispatcher headers in guest memory to host objects, with a table from header address to
 * object and serial. A lookup compares the stamp in guest memory with the table entry; when they
 * disagree it builds a new object from the header's fields and binds that. Both this path and
 * explicit binding go through one function that takes a serial, stamps the header, swaps the table
 * entry and journals the change, all under the dispatcher lock. Objects that began without a
 * header get one allocated on demand.
 */
#include "runtime/kernel/headers.h"

#include <cstring>
#include <unordered_map>

#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/object_journal.h"
#include "runtime/kernel/sync_objects.h"
#include "runtime/kernel/thread.h"
#include "runtime/kernel/timers.h"

namespace kernel {
namespace {

constexpr char STAMP_TAG[4] = {'K', 'O', 'B', 'J'};

struct Bindings {
    std::unordered_map<uint32_t, HeaderBinding> entries;
    // Starts at 1, since 0 is the serial of an empty binding.
    uint32_t next_serial = 1;
};

Bindings& Table() {
    static auto* bindings = new Bindings; // never destroyed: detached threads use it to the end
    return *bindings;
}

bool HeaderReachable(uint32_t header) {
    // The upper bound keeps header + 16 from wrapping past 32 bits in the offsets added later.
    return header != 0 && header <= 0xFFFFFFFF - HEADER_BYTES &&
           memory::IsCommitted(header, HEADER_BYTES);
}

// A host object that matches what the guest wrote into the header.
std::shared_ptr<Object> MakeFromHeader(uint32_t header) {
    const uint8_t type = guest::ReadOr<uint8_t>(header);
    const auto state = static_cast<int32_t>(guest::ReadOr<uint32_t>(header + 4));
    switch (type) {
    case HEADER_NOTIFICATION_EVENT:
    case HEADER_SYNCHRONIZATION_EVENT:
        return MakeEvent(type == HEADER_NOTIFICATION_EVENT, state > 0);
    case HEADER_SEMAPHORE: {
        // The limit lies just past the 16 bytes already checked, so it needs its own check; when
        // it is not committed, the current count serves as the limit.
        const int32_t limit =
            memory::IsCommitted(header + SEMAPHORE_LIMIT_OFFSET, 4)
                ? static_cast<int32_t>(guest::ReadOr<uint32_t>(header + SEMAPHORE_LIMIT_OFFSET))
                : state;
        return MakeSemaphore(state, limit);
    }
    case HEADER_MUTANT:
        return MakeMutant(nullptr);
    case HEADER_NOTIFICATION_TIMER:
    case HEADER_SYNCHRONIZATION_TIMER: {
        auto timer = MakeTimer(type == HEADER_NOTIFICATION_TIMER);
        timer->signal_state = state > 0 ? 1 : 0;
        return timer;
    }
    default: {
        // Waited on like a notification object whose state the guest set.
        auto other = std::make_shared<Object>(ObjectKind::Other, true);
        other->signal_state = state > 0 ? 1 : 0;
        return other;
    }
    }
}

// Binds under the lock and stamps the header; the previous binding is handed back.
HeaderBinding BindLocked(uint32_t header, std::shared_ptr<Object> object) {
    auto& table = Table();
    const uint32_t previous_serial = table.next_serial;
    const uint32_t serial = table.next_serial++;
    // After serial 0xFFFFFFFF the counter wraps to 0 and is moved on to 1.
    if (table.next_serial == 0) {
        table.next_serial = 1;
    }
    object->header = header;
    guest::WriteBytes(header + 8, STAMP_TAG, sizeof(STAMP_TAG));
    guest::Write32(header + 12, serial);
    HeaderBinding previous = ReplaceBindingLocked(header, HeaderBinding{serial, object});
    // The journal gets the serial counter as it was before this binding, along with the replaced
    // binding, so an undo can restore both.
    JournalBindingLocked(header, previous, previous_serial);
    WriteHeaderStateLocked(*object);
    return previous;
}

} // namespace

// Kinds without a header type of their own are shown as notification events.
uint8_t HeaderTypeOf(const Object& object) {
    switch (object.kind) {
    case ObjectKind::Event:
        return object.notification ? HEADER_NOTIFICATION_EVENT : HEADER_SYNCHRONIZATION_EVENT;
    case ObjectKind::Semaphore:
        return HEADER_SEMAPHORE;
    case ObjectKind::Mutant:
        return HEADER_MUTANT;
    case ObjectKind::Timer:
        return object.notification ? HEADER_NOTIFICATION_TIMER : HEADER_SYNCHRONIZATION_TIMER;
    case ObjectKind::Thread:
        return HEADER_THREAD;
    default:
        return HEADER_NOTIFICATION_EVENT;
    }
}

std::shared_ptr<Object> ObjectForHeader(uint32_t header) {
    if (!HeaderReachable(header)) {
        return nullptr;
    }
    HeaderBinding previous; // released after the lock
    std::lock_guard guard(DispatcherLock());
    auto& entries = Table().entries;
    const auto found = entries.find(header);
    // All three must agree: an entry for this address, the tag, and the serial. If a header
    // stamped with serial 7 is copied over one bound with serial 9, the tag still matches but the
    // serial does not, and the header is bound anew.
    if (found != entries.end() &&
        std::memcmp(guest::ReadableBytes(header + 8, 4), STAMP_TAG, 4) == 0 &&
        guest::ReadOr<uint32_t>(header + 12) == found->second.serial) {
        return found->second.object;
    }
    auto object = MakeFromHeader(header);
    previous = BindLocked(header, object);
    return object;
}

void BindHeader(uint32_t header, std::shared_ptr<Object> object) {
    if (!object || !HeaderReachable(header)) {
        return;
    }
    // Declared before the guard so that the replaced object is released after the lock is dropped.
    HeaderBinding previous;
    std::lock_guard guard(DispatcherLock());
    previous = BindLocked(header, std::move(object));
}

// The lock is not held during the allocation, so the object is checked for a header twice: once to
// avoid allocating, and again before binding.
uint32_t HeaderForObject(const std::shared_ptr<Object>& object) {
    if (!object) {
        return 0;
    }
    {
        std::lock_guard guard(DispatcherLock());
        if (object->header != 0) {
            return object->header;
        }
    }
    // Room for the largest header-led body the guest may read (a semaphore's limit, a mutant's
    // owner words, a timer's due time).
    constexpr uint32_t BODY_BYTES = 48;
    const uint32_t header = memory::AllocateSystem(BODY_BYTES, 16);
    if (header == 0) {
        return 0;
    }
    guest::Write<uint8_t>(header, HeaderTypeOf(*object));
    // The size byte counts 32-bit words: 48 bytes give 12.
    guest::Write<uint8_t>(header + 2, BODY_BYTES / 4);
    HeaderBinding previous;
    std::lock_guard guard(DispatcherLock());
    if (object->header != 0) {
        // Another thread gave it one meanwhile.
        memory::FreeSystem(header);
        return object->header;
    }
    if (object->kind == ObjectKind::Semaphore) {
        guest::Write32(header + SEMAPHORE_LIMIT_OFFSET, static_cast<uint32_t>(object->limit));
    }
    previous = BindLocked(header, object);
    return header;
}

size_t BindingCount() {
    std::lock_guard guard(DispatcherLock());
    return Table().entries.size();
}

// Swaps the table entry only; the guest's stamp is left alone. A binding without an object removes
// the entry.
HeaderBinding ReplaceBindingLocked(uint32_t header, HeaderBinding binding) {
    auto& entries = Table().entries;
    HeaderBinding previous;
    const auto found = entries.find(header);
    if (found != entries.end()) {
        previous = std::move(found->second);
        // The old object may have been bound to another header since, and then its header field
        // must stay as it is.
        if (previous.object && previous.object->header == header) {
            previous.object->header = 0;
        }
    }
    if (binding.object) {
        // Set after the old object's field was cleared, so binding the same object to the same
        // header again leaves it with its address.
        binding.object->header = header;
        entries[header] = std::move(binding);
    } else if (found != entries.end()) {
        entries.erase(found);
    }
    return previous;
}

void SetBindingSerialLocked(uint32_t next) {
    Table().next_serial = next;
}

} // namespace kernel
