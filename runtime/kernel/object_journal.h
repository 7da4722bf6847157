#pragma once

// The kernel objects' part of the guest-state journal. While the journal runs, what the journal
// thread does to handles, header bindings and object states is recorded, so that a rollback to a
// frame puts them back as they were at its start (a frame run again then hands out the same
// handle values) and a commit drops what can no longer be undone. Changes by other threads take
// effect for good. Every function here is called with the dispatcher lock held.

#include <cstdint>
#include <memory>

#include "runtime/kernel/object.h"

namespace kernel {

struct HeaderBinding;
class Timer;

// Before a change of the object's signal state, owner, recursion or abandoned flag.
void JournalStateLocked(Object& object);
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
