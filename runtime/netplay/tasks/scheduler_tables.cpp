/*
 * Holds the one instance of the scheduler's state and hands out references, so that run hooks and
 * snapshot change the same objects.
 */
#include "runtime/netplay/tasks/scheduler_internal.h"

namespace tasks::detail {
namespace {

std::unordered_map<uint32_t, uint32_t> g_task_map;
Slot g_slots[SLOT_COUNT];
uint32_t* g_running_task = nullptr;
int g_running_slot = -1;

} // namespace

std::unordered_map<uint32_t, uint32_t>& TaskMap() {
    return g_task_map;
}

Slot* Slots() {
    return g_slots;
}

uint32_t*& RunningTask() {
    return g_running_task;
}

int& RunningSlot() {
    return g_running_slot;
}

} // namespace tasks::detail
