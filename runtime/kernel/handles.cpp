/*
 * Maps 32-bit guest handles to shared host objects through one process-wide table, guarded by the
 * dispatcher lock. Creating and closing a handle each report to the object journal under that
 * lock. The functions ending in Locked change the table without reporting or locking, so undoing a
 * change does not journal it again.
 */
#include "runtime/kernel/handles.h"

#include <unordered_map>

#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/object_journal.h"
#include "runtime/kernel/thread.h"

namespace kernel {
namespace {

struct HandleTable {
    std::unordered_map<uint32_t, std::shared_ptr<Object>> entries;
    uint32_t next = FIRST_HANDLE;
};

HandleTable& Table() {
    static auto* table = new HandleTable; // never destroyed: detached threads use it to the end
    return *table;
}

// Steps to the next candidate and wraps to the first handle at the top: 0xFFFFEFFC + 4 is
// 0xFFFFF000, which becomes 0x1000.
uint32_t Advance(uint32_t value) {
    value += HANDLE_STEP;
    // Stay clear of the pseudo handles at the top (0xFFFFFFFE, 0xFFFFFFFF).
    return value >= 0xFFFFF000 || value < FIRST_HANDLE ? FIRST_HANDLE : value;
}

} // namespace

uint32_t CreateHandle(std::shared_ptr<Object> object) {
    if (!object) {
        return 0;
    }
    std::lock_guard guard(DispatcherLock());
    auto& table = Table();
    const uint32_t previous_next = table.next;
    uint32_t value = table.next;
    // After a wrap the candidate may still be open, so taken values are skipped; the bound is the
    // number of values in the range, which ends the search when all are in use.
    for (size_t tries = 0; table.entries.count(value) != 0; ++tries) {
        if (tries > (0xFFFFF000u - FIRST_HANDLE) / HANDLE_STEP) {
            return 0;
        }
        value = Advance(value);
    }
    table.entries.emplace(value, std::move(object));
    table.next = Advance(value);
    JournalHandleCreatedLocked(value, previous_next);
    return value;
}

std::shared_ptr<Object> ReferenceHandle(uint32_t handle) {
    // The pseudo handle has no table entry and is resolved from the calling thread without the
    // lock.
    if (handle == CURRENT_THREAD_HANDLE) {
        Thread* thread = CurrentThread();
        return thread ? thread->shared_from_this() : nullptr;
    }
    if (handle == 0) {
        return nullptr;
    }
    std::lock_guard guard(DispatcherLock());
    auto& entries = Table().entries;
    const auto found = entries.find(handle);
    return found == entries.end() ? nullptr : found->second;
}

bool CloseHandle(uint32_t handle) {
    // Declared before the guard, so it is destroyed after it and an object's destructor cannot run
    // under the lock.
    std::shared_ptr<Object> dropped; // released after the lock
    std::lock_guard guard(DispatcherLock());
    auto& entries = Table().entries;
    const auto found = entries.find(handle);
    if (found == entries.end()) {
        return false;
    }
    dropped = std::move(found->second);
    entries.erase(found);
    JournalHandleClosedLocked(handle, dropped);
    return true;
}

size_t HandleCount() {
    std::lock_guard guard(DispatcherLock());
    return Table().entries.size();
}

uint32_t NextHandleValue() {
    std::lock_guard guard(DispatcherLock());
    return Table().next;
}

std::shared_ptr<Object> EraseHandleLocked(uint32_t handle) {
    auto& entries = Table().entries;
    const auto found = entries.find(handle);
    if (found == entries.end()) {
        return nullptr;
    }
    auto object = std::move(found->second);
    entries.erase(found);
    return object;
}

void InsertHandleLocked(uint32_t handle, std::shared_ptr<Object> object) {
    Table().entries[handle] = std::move(object);
}

void SetNextHandleLocked(uint32_t next) {
    Table().next = next;
}

} // namespace kernel
