/*
 * Copies the task map, the slot table and the suspended fiber stacks out and back as one unit, so
 * that a map entry, its slot and its stack still belong together after a restore.
 */
#include "runtime/netplay/tasks/scheduler.h"

#include "runtime/netplay/tasks/fiber.h"
#include "runtime/netplay/tasks/scheduler_internal.h"
#include "runtime/shell/log.h"

namespace tasks {

void Snapshot(SchedulerState& state) {
    if (detail::TaskRunning() || sfiber::Current() != -1) {
        logMessage(3, "tasks: snapshot while a task runs");
    }
    sfiber::Save(state.fiber_stacks);
    state.entries.assign(detail::TaskMap().begin(), detail::TaskMap().end());
    state.slots.assign(detail::Slots(), detail::Slots() + SLOT_COUNT);
}

void Restore(const SchedulerState& state) {
    if (detail::TaskRunning() || sfiber::Current() != -1) {
        logMessage(3, "tasks: restore while a task runs");
        return;
    }
    sfiber::Load(state.fiber_stacks);
    detail::TaskMap().clear();
    detail::TaskMap().insert(state.entries.begin(), state.entries.end());
    for (int i = 0; i < SLOT_COUNT; ++i) {
        // A state with fewer slots, such as a default one, leaves the remaining entries free
        // instead of keeping what they held.
        detail::Slots()[i] = i < static_cast<int>(state.slots.size()) ? state.slots[i] : Slot{};
    }
}

int FiberCount() {
    return static_cast<int>(detail::TaskMap().size());
}

} // namespace tasks
