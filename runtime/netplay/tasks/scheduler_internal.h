#pragma once

// The scheduler's file-static state, shared by its run hooks and its snapshot.

#include <cstdint>
#include <unordered_map>

#include "runtime/netplay/tasks/scheduler.h"

namespace tasks::detail {

std::unordered_map<uint32_t, uint32_t>& TaskMap();
Slot* Slots();
// The running task's address (null when none runs) and its slot (-1 in mode C): saved and
// restored around every run, so runs may nest.
uint32_t*& RunningTask();
int& RunningSlot();
inline bool TaskRunning() {
    return RunningTask() != nullptr;
}

} // namespace tasks::detail
