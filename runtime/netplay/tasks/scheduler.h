#pragma once

// The guest task scheduler's host state as part of the guest state: which task owns which fiber,
// the slots and every suspended fiber's stack. Snapshot and Restore run on the main guest thread
// at the top of a frame, when no task runs.

#include <cstdint>
#include <utility>
#include <vector>

struct X86Context;

namespace tasks {

// One task that owns a fiber, or a free slot (fiber -1).
struct Slot {
    int fiber = -1;
    int caller = -1;
    X86Context* context = nullptr;
    uint32_t task = 0;
    uint8_t mode = 'C';
    uint32_t initial_esp = 0;
    bool finished = false;
    bool exited = false;
    bool alive_after_hook = false;
    bool resumed_elsewhere = false;
    uint32_t resume_address = 0;
    uint32_t resume_esp = 0;
};

inline constexpr int SLOT_COUNT = 256;

struct SchedulerState {
    std::vector<uint8_t> fiber_stacks;                  // in the format of sfiber::Save
    std::vector<std::pair<uint32_t, uint32_t>> entries; // task, slot
    std::vector<Slot> slots;
};

void Snapshot(SchedulerState& state);
void Restore(const SchedulerState& state);
// Tasks that own a fiber.
int FiberCount();

} // namespace tasks
