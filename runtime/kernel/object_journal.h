#pragma once

// The kernel objects' part of the guest-state journal. While the journal runs, what the journal
// thread does to handles, header bindings and object states is recorded, so that a rollback to a
// frame puts them back as they were at its start (a frame run again then hands out the same
// handle values) and a commit drops what can no longer be undone. Changes by other threads take
// effect for good; what a wait of the journal thread takes counts as its own change, even when
// another thread's signal satisfied the wait. Every function here is called with the dispatcher
// lock held.

#include <cstdint>
#include <memory>

#include "runtime/kernel/object.h"

namespace kernel {

struct HeaderBinding;
class Thread;
class Timer;

// Before a change of the object's signal state, owner, recursion or abandoned flag.
void JournalStateLocked(Object& object);
// Before `taker` takes the object in a wait. A signal satisfies waits on the signalling thread,
// so this records when the taker is the journal thread, whichever thread runs it.
void JournalTakeLocked(Object& object, const Thread& taker);
// Before the journal thread arms or disarms a timer: its due time, period, DPC and APC.
void JournalArmingLocked(Timer& timer);
// After a handle was created; `previous_next` is the next-handle value before it.
void JournalHandleCreatedLocked(uint32_t handle, uint32_t previous_next);
// After a handle was closed.
void JournalHandleClosedLocked(uint32_t handle, const std::shared_ptr<Object>& object);
// After a header was bound; `previous` is what it was bound to before (possibly nothing).
void JournalBindingLocked(uint32_t header, const HeaderBinding& previous, uint32_t previous_serial);

// How many entries the journal holds, for tests.
size_t ObjectJournalSize();

} // namespace kernel
