/*
 * Keeps an undo log of kernel object changes in one deque, oldest entry first. The
 * Journal...Locked functions append entries tagged with the current frame; Undo pops them from the
 * back and applies each one's old values, while Commit discards from the front without applying
 * anything. A generation number, compared with the marks stored in objects and timers, limits
 * state and arming entries to the first change in a frame. The hooks take the dispatcher lock
 * themselves, whereas the ...Locked functions rely on the caller holding it.
 */
#include "runtime/kernel/object_journal.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/handles.h"
#include "runtime/kernel/headers.h"
#include "runtime/kernel/journal.h"
#include "runtime/kernel/thread.h"
#include "runtime/kernel/timers.h"

namespace kernel {
namespace {

enum class EntryType : uint8_t { State, Arming, HandleCreated, HandleClosed, Binding };

// One undoable change; `type` decides which of the fields below carry meaning. A HandleCreated
// entry leaves `object` null, because undoing it fetches the object from the handle table.
struct Entry {
    uint32_t frame = 0;
    EntryType type = EntryType::State;
    uint32_t key = 0;   // handle or header address
    uint32_t value = 0; // previous next handle, or previous binding serial
    // Binding entries: the serial counter to put back, separate from the serial of the previous
    // binding in `value`.
    uint32_t serial_counter = 0;
    std::shared_ptr<Object> object;
    // State entries.
    int32_t signal_state = 0;
    uint32_t recursion = 0;
    bool abandoned = false;
    // A counted reference, unlike Object::owner, so the recorded owner can still be examined at
    // undo time even if it has ended.
    std::shared_ptr<Object> owner;
    // Arming entries.
    TimerArming arming;
};

struct ObjectJournal {
    std::deque<Entry> entries;
    uint64_t generation = 1; // changes whenever the journal moves to another frame
    // The journal thread's record, compared by address while it lives; never owned here.
    const Thread* thread = nullptr;
    // Expires with the thread, so that a later thread allocated at the same address is not
    // mistaken for the journal thread.
    std::weak_ptr<Object> thread_alive;
};

ObjectJournal& Journal() {
    static auto* journal = new ObjectJournal; // never destroyed: detached threads use it to the end
    return *journal;
}

bool Recording() {
    return journal::IsJournalThread();
}

// Copies the fields as they are now, so it has to run before the change it protects. Marks start
// at 0 and the generation at 1, so a new object's first change is recorded.
void RecordStateLocked(Object& object) {
    auto& journal = Journal();
    if (object.journal_mark == journal.generation) {
        return; // one entry per object and frame: the oldest state is the one to restore
    }
    object.journal_mark = journal.generation;
    Entry entry;
    entry.frame = journal::CurrentFrame();
    entry.type = EntryType::State;
    entry.object = object.shared_from_this();
    entry.signal_state = object.signal_state;
    entry.recursion = object.recursion;
    entry.abandoned = object.abandoned;
    if (object.owner != nullptr) {
        entry.owner = object.owner->shared_from_this();
    }
    journal.entries.push_back(std::move(entry));
}

// Puts back a recorded state. References that may be the last ones go into `dropped`, for the
// caller to release once the lock is gone.
void RestoreStateLocked(Entry& entry, std::vector<std::shared_ptr<Object>>& dropped) {
    Object& object = *entry.object;
    if (object.kind == ObjectKind::Mutant) {
        auto* old_owner = static_cast<Thread*>(entry.owner.get());
        if (old_owner != nullptr && old_owner->terminated) {
            // The owner ended since (only the journal thread's own ownership is recorded, so this
            // is a journal thread that ended and a rollback run by another). A frame run again
            // cannot hand the mutant back to it, and its end, which abandons what it holds, has
            // passed: owned by it the mutant would block every waiter for good. Free and
            // abandoned is the state its end left, so waiters see the abandonment as before.
            old_owner = nullptr;
            entry.recursion = 0;
            entry.signal_state = 1;
            entry.abandoned = true;
        }
        // Object::owner and the owner's owned_mutants list must agree, so the mutant leaves the
        // present owner's list and joins the old owner's before the pointer changes.
        if (object.owner != old_owner) {
            if (object.owner != nullptr) {
                auto& owned = object.owner->owned_mutants;
                const auto self = object.shared_from_this();
                owned.erase(std::remove(owned.begin(), owned.end(), self), owned.end());
            }
            if (old_owner != nullptr) {
                old_owner->owned_mutants.push_back(object.shared_from_this());
            }
            object.owner = old_owner;
        }
        object.recursion = entry.recursion;
        object.abandoned = entry.abandoned;
    }
    object.signal_state = entry.signal_state;
    // Other threads may be waiting on the object by now, so a state that is signalled again has to
    // go through the signalling path; otherwise only the guest header needs updating.
    if (IsSatisfiedLocked(object, nullptr)) {
        SignalObjectLocked(object);
    } else {
        WriteHeaderStateLocked(object);
    }
    dropped.push_back(std::move(entry.owner));
}

// Reverts all entries of `frame` and later. Newest first matters: if two creations recorded
// next-handle values 0x10 and then 0x14, undoing sets 0x14 first and ends at 0x10.
void Undo(uint32_t frame) {
    std::vector<std::shared_ptr<Object>> dropped; // released after the lock
    std::lock_guard guard(DispatcherLock());
    auto& journal = Journal();
    while (!journal.entries.empty() && journal.entries.back().frame >= frame) {
        Entry entry = std::move(journal.entries.back());
        journal.entries.pop_back();
        switch (entry.type) {
        case EntryType::State:
            RestoreStateLocked(entry, dropped);
            break;
        case EntryType::Arming:
            RestoreArmingLocked(static_cast<Timer&>(*entry.object), std::move(entry.arming),
                                dropped);
            break;
        case EntryType::HandleCreated:
            dropped.push_back(EraseHandleLocked(entry.key));
            SetNextHandleLocked(entry.value);
            break;
        case EntryType::HandleClosed:
            // The entry's reference kept the closed object alive, so the same object returns under
            // the same handle value.
            InsertHandleLocked(entry.key, entry.object);
            break;
        case EntryType::Binding: {
            // The previous object may be null, which puts back a header that was bound to nothing.
            HeaderBinding previous{entry.value, entry.object};
            dropped.push_back(ReplaceBindingLocked(entry.key, std::move(previous)).object);
            SetBindingSerialLocked(entry.serial_counter);
            break;
        }
        }
        // `entry` is destroyed under the lock at the end of each pass, so its reference is moved
        // out first.
        dropped.push_back(std::move(entry.object));
    }
    // Makes the marks left by the undone entries stale; otherwise changes in the frame run again
    // would be taken as already recorded.
    journal.generation += 1;
}

// Forgets entries older than `frame`: with entries of frames 8, 9 and 10, Commit(10) drops the
// first two and keeps the last. The loop relies on entries lying in frame order.
void Commit(uint32_t frame) {
    // Declared before the guard, so it is destroyed after the unlock and object destructors run
    // without the dispatcher lock.
    std::deque<Entry> dropped;
    std::lock_guard guard(DispatcherLock());
    auto& entries = Journal().entries;
    while (!entries.empty() && entries.front().frame < frame) {
        dropped.push_back(std::move(entries.front()));
        entries.pop_front();
    }
}

// Starts a new generation, so an object marked in the last frame gets a fresh entry at its next
// change. When called on the journal thread, it also notes which Thread that is, for
// JournalTakeLocked.
void OnFrame() {
    Thread* self = journal::IsJournalThread() ? WaitingThread() : nullptr;
    std::lock_guard guard(DispatcherLock());
    auto& journal = Journal();
    journal.generation += 1;
    if (self != nullptr) {
        journal.thread = self;
        journal.thread_alive = self->shared_from_this();
    }
}

// Discards the log without undoing it. The generation still advances, since live objects may carry
// marks for entries that no longer exist.
void Reset() {
    std::deque<Entry> dropped;
    std::lock_guard guard(DispatcherLock());
    dropped.swap(Journal().entries);
    Journal().generation += 1;
    Journal().thread = nullptr;
    Journal().thread_alive.reset();
}

// Hooks the four functions into the journal during static initialisation; the constant exists only
// for that side effect.
[[maybe_unused]] const bool REGISTERED = [] {
    journal::Register({OnFrame, Undo, Commit, Reset});
    return true;
}();

} // namespace

void JournalStateLocked(Object& object) {
    if (!Recording()) {
        return;
    }
    RecordStateLocked(object);
}

// Records if either the taker or the running thread is the journal thread. The address comparison
// counts only while thread_alive has not expired.
void JournalTakeLocked(Object& object, const Thread& taker) {
    const auto& journal = Journal();
    const bool taker_is_journal_thread =
        journal::IsEnabled() && &taker == journal.thread && !journal.thread_alive.expired();
    if (!taker_is_journal_thread && !Recording()) {
        return;
    }
    RecordStateLocked(object);
}

void JournalArmingLocked(Timer& timer) {
    if (!Recording()) {
        return;
    }
    auto& journal = Journal();
    // Timers carry a mark of their own for arming, apart from journal_mark, so one frame can hold
    // both a State and an Arming entry for the same timer.
    if (timer.arming_mark == journal.generation) {
        return;
    }
    timer.arming_mark = journal.generation;
    Entry entry;
    entry.frame = journal::CurrentFrame();
    entry.type = EntryType::Arming;
    entry.object = timer.shared_from_this();
    entry.arming = ArmingLocked(timer);
    journal.entries.push_back(std::move(entry));
}

// Needs no mark: each creation is a separate step, and undoing each one moves the next-handle
// value back by that step.
void JournalHandleCreatedLocked(uint32_t handle, uint32_t previous_next) {
    if (!Recording()) {
        return;
    }
    Entry entry;
    entry.frame = journal::CurrentFrame();
    entry.type = EntryType::HandleCreated;
    entry.key = handle;
    entry.value = previous_next;
    Journal().entries.push_back(std::move(entry));
}

void JournalHandleClosedLocked(uint32_t handle, const std::shared_ptr<Object>& object) {
    if (!Recording()) {
        return;
    }
    Entry entry;
    entry.frame = journal::CurrentFrame();
    entry.type = EntryType::HandleClosed;
    entry.key = handle;
    entry.object = object;
    Journal().entries.push_back(std::move(entry));
}

// Stores the binding that was replaced, with its serial and object, plus the counter's earlier
// value, so that undoing restores both the binding and the numbering.
void JournalBindingLocked(uint32_t header, const HeaderBinding& previous,
                          uint32_t previous_serial) {
    if (!Recording()) {
        return;
    }
    Entry entry;
    entry.frame = journal::CurrentFrame();
    entry.type = EntryType::Binding;
    entry.key = header;
    entry.value = previous.serial;
    entry.serial_counter = previous_serial;
    entry.object = previous.object;
    Journal().entries.push_back(std::move(entry));
}

size_t ObjectJournalSize() {
    std::lock_guard guard(DispatcherLock());
    return Journal().entries.size();
}

} // namespace kernel
